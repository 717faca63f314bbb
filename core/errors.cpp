/*
 * Turns a domain code into the error body of a reply and renders that body as text. One constant
 * table gives each code its wire text, display key and retry flag, and build_error copies these
 * into an ErrorEnvelope beside the caller's optional details. From there the envelope can become a
 * generic JSON value, compact JSON in declared order or a debug string. There is no mutable state,
 * so calls need no order or locking.
 */
#include "core/errors.h"

#include <array>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace pimo::errors {
namespace {

struct CodeInfo {
  std::string_view text;
  std::string_view display_key;
  bool retryable;
};

// The position in this table is the numeric value of the DomainCode, so both lists must keep the
// same order: LocalDbBusy is 16 and finds the seventeenth row. A missing row would still compile
// and leave empty texts at the end, while one too many fails to compile. Wire texts must stay
// distinct because parse_domain_code searches them; display keys may repeat, as "error.internal"
// does.
constexpr std::array<CodeInfo, kDomainCodeCount> kCodes{{
    {"AUTH_TOKEN_EXPIRED", "error.auth.tokenExpired", false},
    {"AUTH_PROVIDER_DENIED", "error.auth.providerDenied", false},
    {"AUTH_SCOPE_INSUFFICIENT", "error.auth.scopeInsufficient", false},
    {"AUTH_OAUTH_REVOKED", "error.auth.oauthRevoked", false},
    {"AUTH_MFA_REQUIRED", "error.auth.mfaRequired", false},
    {"PROTOCOL_IMAP_DISABLED", "error.protocol.imapDisabled", false},
    {"PROTOCOL_SMTP_REJECTED", "error.protocol.smtpRejected", false},
    {"PROTOCOL_SMTP_AUTH", "error.protocol.smtpAuth", false},
    {"PROTOCOL_IMAP_FOLDER_GONE", "error.protocol.imapFolderGone", false},
    {"NETWORK_TIMEOUT", "error.network.timeout", true},
    {"NETWORK_DNS_FAIL", "error.network.dnsFail", true},
    {"NETWORK_TLS_FAIL", "error.network.tlsFail", true},
    {"RATE_LIMITED", "error.network.rateLimited", true},
    {"RESOURCE_QUOTA_EXCEEDED", "error.resource.quotaExceeded", false},
    {"RESOURCE_ATTACHMENT_TOO_LARGE", "error.resource.attachmentTooLarge", false},
    {"LOCAL_DB_LOCKED", "error.local.dbLocked", false},
    {"LOCAL_DB_BUSY", "error.local.dbBusy", true},
    {"LOCAL_DB_CORRUPT", "error.local.dbCorrupt", false},
    {"VALIDATION_FAILED", "error.validation.failed", false},
    {"NOT_FOUND", "error.notFound", false},
    {"INTERNAL", "error.internal", false},
    {"UNKNOWN_METHOD", "error.internal", false},
}};

// at() throws std::out_of_range for a number cast to DomainCode that has no row.
const CodeInfo& info(DomainCode code) { return kCodes.at(static_cast<std::size_t>(code)); }

template <class T>
nlohmann::json optional_value(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

std::string_view domain_code_text(DomainCode code) { return info(code).text; }
std::string_view display_key(DomainCode code) { return info(code).display_key; }
bool is_retryable(DomainCode code) { return info(code).retryable; }

// The match is exact and case-sensitive, and the row index becomes the code, which again relies on
// the table following the enum.
std::optional<DomainCode> parse_domain_code(std::string_view text) {
  for (std::size_t i = 0; i < kCodes.size(); ++i) {
    if (kCodes[i].text == text) return static_cast<DomainCode>(i);
  }
  return std::nullopt;
}

ErrorEnvelope build_error(DomainCode code, std::optional<std::string> provider_code,
                          std::optional<std::int32_t> http_or_proto_code,
                          std::optional<std::string> debug_message) {
  const CodeInfo& c = info(code);
  // A debug message may carry a provider's text: it keeps to the bound of a
  // reported text.
  if (debug_message && debug_message->size() > text::kProviderTextLimit) {
    debug_message = text::bounded_provider_text(*debug_message);
  }
  // The retry flag and display key come from the table, so a caller cannot pair them with a
  // different code. The envelope owns copies of all its texts.
  return ErrorEnvelope{std::string(c.text), std::move(provider_code), http_or_proto_code,
                       c.retryable, std::string(c.display_key), std::move(debug_message)};
}

nlohmann::json to_json_value(const ErrorEnvelope& e) {
  nlohmann::json out = nlohmann::json::object();
  out["domainCode"] = e.domain_code;
  // An absent detail is written as null, not left out, so readers find all six members in any
  // envelope.
  out["providerCode"] = optional_value(e.provider_code);
  out["httpOrProtoCode"] = optional_value(e.http_or_proto_code);
  out["retryable"] = e.retryable;
  out["displayKey"] = e.display_key;
  out["debugMessage"] = optional_value(e.debug_message);
  return out;
}

std::string to_json_declared(const ErrorEnvelope& e) {
  // ordered_json keeps insertion order, so the order of the assignments below is the order of the
  // members in the reply.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["domainCode"] = e.domain_code;
  out["providerCode"] = e.provider_code ? nlohmann::ordered_json(*e.provider_code) : nullptr;
  out["httpOrProtoCode"] =
      e.http_or_proto_code ? nlohmann::ordered_json(*e.http_or_proto_code) : nullptr;
  out["retryable"] = e.retryable;
  out["displayKey"] = e.display_key;
  out["debugMessage"] = e.debug_message ? nlohmann::ordered_json(*e.debug_message) : nullptr;
  // With the replace handler, invalid UTF-8 in a text becomes U+FFFD; the default handler would
  // throw and the error reply would be lost.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string debug_string(const ErrorEnvelope& e) {
  // Renders an optional as None or Some(...): 429 gives Some(429), and a text is quoted and
  // escaped as a JSON string.
  auto opt = [](const auto& v) -> std::string {
    if (!v) return "None";
    // The branch is chosen at compile time because std::to_string has no overload for a
    // std::string.
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>) {
      return "Some(" + nlohmann::json(*v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
    } else {
      return "Some(" + std::to_string(*v) + ")";
    }
  };
  // Texts pass through the JSON writer so that quotes and control characters inside them cannot
  // break up the one-line form.
  return "ErrorEnvelope { domain_code: " + nlohmann::json(e.domain_code).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         ", provider_code: " + opt(e.provider_code) +
         ", http_or_proto_code: " + opt(e.http_or_proto_code) +
         ", retryable: " + (e.retryable ? "true" : "false") +
         ", display_key: " + nlohmann::json(e.display_key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         ", debug_message: " + opt(e.debug_message) + " }";
}

}  // namespace pimo::errors
