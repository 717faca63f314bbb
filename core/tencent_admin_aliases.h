// The enterprise-mail alias import: with an administrator's corporation id
// and secret (kept per account in the keyring), the organisation's
// administration interface lists the aliases of the account's address, and
// the chosen ones become sending identities of the account.
//
// The secret travels in the token request's query because the interface
// requires it; no URL of these calls is logged (the HTTP client logs URLs
// without their query), and no error text or reply carries the secret or
// the access token.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/handler_support_fwd.h"
#include "core/provider/endpoints.h"
#include "core/record.h"

namespace pimo::tencent_admin_aliases {

// The enterprise-mail service's servers.
inline constexpr std::string_view kEnterpriseImapHost = "imap.exmail.qq.com";
inline constexpr std::string_view kEnterpriseSmtpHost = "smtp.exmail.qq.com";

// Whether an account with these custom endpoints is an enterprise-mail
// account (both hosts are the service's, compared with provider::hosts_match);
// false without custom endpoints.
bool supports(const std::optional<provider::ProviderEndpoints>& custom_endpoints);

enum class Action : std::uint8_t { status, preview, import, disconnect };
const record::Enumeration<Action>& record_enum(record::Tag<Action>);

std::string_view to_string(Action action);

// Reads "action" from the command's already parsed parameters: any word but
// the four fails with the unknown-variant text (no line or column).
record::Result<Action> read_action(const nlohmann::json& value);

// The command parameters: exactly these five keys.
struct Request {
  std::string account_id;
  Action action = Action::status;
  std::optional<std::string> corp_id;
  std::optional<std::string> corp_secret;
  std::optional<std::vector<std::string>> emails;
  bool operator==(const Request&) const = default;
};
const record::Schema<Request>& record_schema(record::Tag<Request>);
// Reads the parameter object strictly (unknown keys, wrong types and
// unknown actions fail).
record::Result<Request> read_request(const nlohmann::json& params);

// The keyring item's secret, compact JSON in this field order.
struct Credentials {
  std::string account_email;
  std::string corp_id;
  std::string corp_secret;
  bool operator==(const Credentials&) const = default;
};
const record::Schema<Credentials>& record_schema(record::Tag<Credentials>);

struct TokenResponse {
  std::int64_t errcode = 0;
  std::optional<std::string> access_token;
  bool operator==(const TokenResponse&) const = default;
};
const record::Schema<TokenResponse>& record_schema(record::Tag<TokenResponse>);

struct MemberResponse {
  std::int64_t errcode = 0;
  std::optional<std::string> userid;
  std::optional<std::vector<std::string>> slaves;
  bool operator==(const MemberResponse&) const = default;
};
const record::Schema<MemberResponse>& record_schema(record::Tag<MemberResponse>);

inline constexpr std::int64_t kRateLimitedErrcode = 45009;
inline constexpr std::size_t kMaxEmails = 128;
inline constexpr std::size_t kMaxEmailBytes = 320;
inline constexpr std::size_t kMaxAccessTokenBytes = 4'096;

// The command's failures, by provider code ("TENCENT_ADMIN_" + the word,
// "ACCOUNT_NOT_FOUND" for account_not_found).
enum class Failure : std::uint8_t {
  request_invalid,
  account_not_found,
  unsupported,
  not_configured,
  keychain_unavailable,
  connection_failed,
  access_denied,
  rate_limited,
  response_invalid,
  import_failed,
};
std::string_view provider_code(Failure failure);
// Domain and provider code; request_invalid carries 400; no debug message.
errors::ErrorEnvelope failure_envelope(Failure failure);

template <class T>
using Result = std::expected<T, Failure>;

// The keyring namespace (read at each call) + ".tencent_admin_aliases".
std::string keychain_service();

// None without "corpId" and "corpSecret"; the checked credentials when both
// are given, valid and the action is "preview"; request_invalid otherwise.
Result<std::optional<Credentials>> new_credentials(const Request& request, std::string_view account_email);

// Blocking keyring calls. load: none without an item; keychain_unavailable
// when the store fails, the text is no Credentials, or they were given for
// another address.
Result<std::optional<Credentials>> load(std::string_view account_id, std::string_view account_email);
Result<void> store(std::string_view account_id, const Credentials& credentials);
// A missing item is no failure; the text of any other failure is
// "Tencent administrator credential cleanup failed".
std::expected<void, std::string> delete_credentials(std::string_view account_id);

// The member's aliases, lower-cased, sorted, without the account's own
// address.
Result<std::vector<std::string>> member_aliases(const MemberResponse& member, std::string_view account_email);

// Creates a receive-only identity for every chosen alias that is not one
// yet, in one transaction; answers how many were created. Chosen addresses
// outside the alias list: request_invalid; storage failures: import_failed.
Result<std::uint64_t> import_aliases(db::Connection& conn, std::string_view account_id,
                                     const std::vector<std::string>& chosen, const std::vector<std::string>& aliases,
                                     const environment::Environment& env);

// Makes the account's identities that an earlier import stored as sending
// identities (the exact marker it wrote, nothing the user changed since)
// receive-only, as imports now store them; answers how many changed. A row
// changed more than a few seconds after it was created is the user's.
Result<std::uint64_t> correct_imported_aliases(db::Connection& conn, std::string_view account_id,
                                               const environment::Environment& env);

// The four actions; "status", "preview" and "import" of a supported account
// first correct earlier imports. Emits "account.identitiesChanged" after an import that
// created identities or a correction that changed some.
boost::asio::awaitable<Result<nlohmann::json>> run_command(Request request);
// run_command under the process-wide enterprise-alias lock.
boost::asio::awaitable<Result<nlohmann::json>> handle_request(Request request);
// "account.identities.tencentAdmin".
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_command(const nlohmann::json& params);

}  // namespace pimo::tencent_admin_aliases
