// The error body of every failed reply, and the one way handlers build it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pimo::errors {

enum class DomainCode : std::uint8_t {
  AuthTokenExpired,
  AuthProviderDenied,
  AuthScopeInsufficient,
  AuthOauthRevoked,
  AuthMfaRequired,
  ProtocolImapDisabled,
  ProtocolSmtpRejected,
  ProtocolSmtpAuth,
  ProtocolImapFolderGone,
  NetworkTimeout,
  NetworkDnsFail,
  NetworkTlsFail,
  RateLimited,
  ResourceQuotaExceeded,
  ResourceAttachmentTooLarge,
  LocalDbLocked,
  LocalDbBusy,
  LocalDbCorrupt,
  ValidationFailed,
  NotFound,
  Internal,
  UnknownMethod,
};

inline constexpr int kDomainCodeCount = 22;

// The wire text of a domain code ("LOCAL_DB_BUSY").
std::string_view domain_code_text(DomainCode code);
// The display key fixed by a domain code ("error.local.dbBusy").
std::string_view display_key(DomainCode code);
// Whether repeating the command later may succeed; fixed by the domain code.
bool is_retryable(DomainCode code);
// Parses a wire text back to a domain code; nullopt for anything else
// (including "CANCELLED", which only the bridge uses).
std::optional<DomainCode> parse_domain_code(std::string_view text);

struct ErrorEnvelope {
  std::string domain_code;
  std::optional<std::string> provider_code;
  std::optional<std::int32_t> http_or_proto_code;
  bool retryable = false;
  std::string display_key;
  std::optional<std::string> debug_message;

  bool operator==(const ErrorEnvelope&) const = default;
};

// A debug message is cut to text::kProviderTextLimit bytes.
ErrorEnvelope build_error(DomainCode code, std::optional<std::string> provider_code,
                          std::optional<std::int32_t> http_or_proto_code,
                          std::optional<std::string> debug_message);

// The six members as a generic JSON value (members come out in byte order
// when serialised with nlohmann::json).
nlohmann::json to_json_value(const ErrorEnvelope& error);
// Compact JSON with the members in declared order (dispatcher replies).
std::string to_json_declared(const ErrorEnvelope& error);
// Debug rendering naming the type and its fields in declared order.
std::string debug_string(const ErrorEnvelope& error);

}  // namespace pimo::errors
