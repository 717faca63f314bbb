// Gmail sign-in: OAuth 2.0 authorisation code with PKCE and a one-time
// state, the Google token and userinfo exchanges, the check that Gmail
// really serves the signed-in account, the account add and the provision
// and refresh of access tokens.
//
// Secrets never reach a log or a reply: tokens only as mask_token previews,
// the client secret only in the token form.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/handler_support_fwd.h"
#include "core/http_client.h"
#include "core/record.h"
#include "core/runtime.h"
#include "core/environment.h"

namespace pimo::account {

using errors::ErrorEnvelope;

template <class T>
using OAuthResult = std::expected<T, ErrorEnvelope>;

// ---- Start and pending sessions -------------------------------------------

inline constexpr std::int64_t kOAuthSessionLifetimeMs = 600'000;
inline constexpr std::string_view kGmailFullMailboxScope = "https://mail.google.com/";
inline constexpr std::string_view kGmailSettingsBasicScope = "https://www.googleapis.com/auth/gmail.settings.basic";
// The five scopes asked for, in order, separated by single spaces.
inline constexpr std::string_view kGmailRequestedScope =
    "openid email profile https://mail.google.com/ https://www.googleapis.com/auth/gmail.settings.basic";

struct OAuthSession {
  std::string identity;
  std::string code_verifier;
  std::string redirect_uri;
  std::optional<std::string> account_id;  // set for a reauthorisation
  std::int64_t created_at_ms = 0;

  bool operator==(const OAuthSession&) const = default;
};

// "account.oauthStart": the reply object (keys "provider", "identity",
// "authUrl", "state", "redirectUri", "expiresInMs", "eventHint") or the
// failure. Synchronous; reads the registry for a reauthorisation.
OAuthResult<nlohmann::json> oauth_start(const nlohmann::json& params);

// Takes the session of `state` out of the store (once). An empty state
// answers nothing without opening the store; otherwise expired sessions are
// purged first.
std::optional<OAuthSession> get_oauth_session(std::string_view state);

// Epoch milliseconds of the core's environment; 0 before the epoch.
inline std::int64_t oauth_now_ms() { return environment::now_millis(); }

// The authorisation URL of one start (endpoint and the ordered query).
std::string gmail_authorization_url(std::string_view client_id, std::string_view redirect_uri, std::string_view state,
                                    std::string_view code_challenge, std::string_view login_hint);
// base64url without padding of SHA-256 of the verifier's text.
std::string pkce_challenge(std::string_view verifier);

// ---- Token endpoint and userinfo -------------------------------------------

// Token and userinfo bodies (success and error alike) are held to this size.
inline constexpr std::size_t kGoogleBodyLimit = http_client::kSmallBodyLimit;

struct GmailTokenResponse {
  std::string access_token;
  std::int64_t expires_in = 0;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
  std::string token_type;
  bool operator==(const GmailTokenResponse&) const = default;
};
const record::Schema<GmailTokenResponse>& record_schema(record::Tag<GmailTokenResponse>);

struct GoogleTokenErrorBody {
  std::optional<std::string> error;
  std::optional<std::string> error_description;
  bool operator==(const GoogleTokenErrorBody&) const = default;
};
const record::Schema<GoogleTokenErrorBody>& record_schema(record::Tag<GoogleTokenErrorBody>);

struct GoogleProfileResponse {
  std::optional<std::string> email;
  std::optional<bool> email_verified;
  std::optional<std::string> name;
  std::optional<std::string> picture;
  bool operator==(const GoogleProfileResponse&) const = default;
};
const record::Schema<GoogleProfileResponse>& record_schema(record::Tag<GoogleProfileResponse>);

using FormFields = std::vector<std::pair<std::string, std::string>>;

// POSTs the form to the token endpoint through the Google client. A
// transport failure answers curl's text.
boost::asio::awaitable<http_client::Result> post_token_request(FormFields fields);

OAuthResult<GmailTokenResponse> read_gmail_token_response(const http_client::Response& response);
errors::DomainCode map_google_error_to_domain(long status, std::optional<std::string_view> error);
// The userinfo reply of an already received response.
OAuthResult<GoogleProfileResponse> read_google_profile_response(const http_client::Result& result);
boost::asio::awaitable<OAuthResult<GoogleProfileResponse>> fetch_google_profile(std::string access_token);
// The scope text to record, or AUTH_SCOPE_INSUFFICIENT naming the missing
// Gmail scopes.
OAuthResult<std::string> validate_gmail_granted_scope(std::optional<std::string_view> granted);

// ---- Capability check ---------------------------------------------------------

ErrorEnvelope gmail_preflight_failure(long status, std::optional<std::string_view> reason, std::string_view label);
// The reason of a refused probe's body: the first error entry that has one;
// nothing for a body past 65,536 bytes or one that does not parse.
std::optional<std::string> preflight_reason(const http_client::Response& response);
// The envelope of one probe's outcome, or nothing when it succeeded.
std::optional<ErrorEnvelope> preflight_outcome(const http_client::Result& result, std::string_view label);
// GET profile ("mail"), then sendAs ("settings"); the first refusal answers.
boost::asio::awaitable<std::expected<void, ErrorEnvelope>> check_gmail_capabilities(std::string access_token);

// ---- Account add, refresh and provision --------------------------------------

// "account.add" for provider "gmail": reply object or failure.
boost::asio::awaitable<OAuthResult<nlohmann::json>> add_gmail_account(nlohmann::json params);

// Writes each previous credential back, or deletes the item when there was
// none. Results are ignored. Blocking.
void restore_oauth_credentials(std::string_view account_id,
                               const std::optional<std::pair<std::string, std::optional<std::int64_t>>>& access_token,
                               const std::optional<std::string>& refresh_token);

// A stored access token is used while now + 60,000 ms < expires_at_ms.
inline constexpr std::int64_t kGmailTokenFreshnessMarginMs = 60'000;
bool gmail_token_is_fresh(std::optional<std::int64_t> expires_at_ms, std::int64_t now_ms);

// The account's refresh lock; dead entries of the map are dropped first.
std::shared_ptr<runtime::AsyncMutex> gmail_token_refresh_lock(std::string_view account_id);
// Live entries of the lock map (tests).
std::size_t gmail_token_refresh_lock_count();

boost::asio::awaitable<OAuthResult<std::string>> ensure_gmail_access_token(std::string account_id);
// After a 401 from Gmail: a token other than `rejected_token`, refreshed
// when needed.
boost::asio::awaitable<OAuthResult<std::string>> refresh_gmail_access_token(std::string account_id,
                                                                            std::string rejected_token);
// The refresh itself ("account.refresh" runs it under the lock).
boost::asio::awaitable<OAuthResult<nlohmann::json>> request_gmail_token(nlohmann::json params);
// The token the refresh has just stored. Blocking.
OAuthResult<std::string> gmail_access_token_after_refresh(std::string_view account_id);

// ---- Command handlers ----------------------------------------------------------

// "account.oauthStart".
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_oauth_start(const nlohmann::json& params);
// "account.refresh": the refresh under the lock of the "accountId" as sent.
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_refresh(const nlohmann::json& params);

}  // namespace pimo::account
