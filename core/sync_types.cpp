/*
 * Turns credential failures into SyncError values and renders a SyncError as a message, a log form
 * or a category word. from_credential_envelope decides by the domain code and looks at the
 * provider code only for authorization and internal failures. The three renderers read the same
 * kind and payload and change neither, so they can be called in any order.
 */
#include "core/sync_types.h"

#include "core/record.h"
#include "core/text.h"

#include <array>

namespace pimo::sync_types {

namespace {

// Narrows a provider code to the four codes an authorization failure gets here. A missing code and
// an unrecognised one both give the denied code, so a new provider code needs its own line to be
// told apart. For example, "invalid_grant" gives GMAIL_AUTHORIZATION_EXPIRED.
std::string auth_code(const std::optional<std::string>& provider_code) {
  if (!provider_code) return "GMAIL_AUTHORIZATION_DENIED";
  const std::string& p = *provider_code;
  if (p == "invalid_grant" || p == "invalid_token") return "GMAIL_AUTHORIZATION_EXPIRED";
  if (p == "insufficient_scope" || p == "GMAIL_REQUIRED_SCOPE_MISSING") return "GMAIL_REQUIRED_SCOPE_MISSING";
  if (p == "REFRESH_TOKEN_MISSING") return "REFRESH_TOKEN_MISSING";
  return "GMAIL_AUTHORIZATION_DENIED";
}

}  // namespace

SyncError SyncError::from_credential_envelope(std::optional<errors::ErrorEnvelope> envelope) {
  if (!envelope) return other("CREDENTIAL_RESPONSE_INVALID");
  const std::string& d = envelope->domain_code;
  if (d == "RATE_LIMITED") return rate_limited();
  if (d == "LOCAL_DB_BUSY" || d == "LOCAL_DB_LOCKED") return db("CREDENTIAL_STORAGE_UNAVAILABLE");
  if (d == "NETWORK_TIMEOUT" || d == "NETWORK_DNS_FAIL" || d == "NETWORK_TLS_FAIL") {
    return network("CREDENTIAL_NETWORK_UNAVAILABLE");
  }
  // The domain code itself is dropped after the prefix test: the provider code alone decides the
  // payload.
  if (d.starts_with("AUTH_")) return auth_denied(auth_code(envelope->provider_code));
  // An internal failure counts as a store failure only with one of the listed provider codes; with
  // any other, or none, it falls through to the configuration code below.
  if (d == "INTERNAL" && envelope->provider_code) {
    static constexpr std::array<std::string_view, 5> store_codes{
        "KEYCHAIN_READ_FAILED", "ACCOUNT_PERSIST_FAILED", "ACCESS_TOKEN_READ_FAILED", "CREDENTIAL_COMMIT_FAILED",
        "ACCESS_TOKEN_PERSIST_FAILED"};
    for (auto code : store_codes) {
      if (*envelope->provider_code == code) return network("CREDENTIAL_STORE_UNAVAILABLE");
    }
  }
  return other("CREDENTIAL_CONFIGURATION_UNAVAILABLE");
}

std::string SyncError::debug_message() const {
  // The payload may carry a server's text; the whole line keeps to the
  // bound of a reported text.
  auto bounded = [](std::string_view prefix, const std::string& payload) {
    return text::bounded_provider_text(std::string(prefix) + payload);
  };
  switch (kind_) {
    case Kind::Network: return bounded("network: ", payload_);
    case Kind::AuthDenied: return bounded("auth: ", payload_);
    case Kind::RateLimited: return "rate limited";
    case Kind::HistoryGone: return "history watermark expired";
    case Kind::Cancelled: return "cancelled";
    case Kind::Db: return bounded("db: ", payload_);
    case Kind::Parse: return bounded("parse: ", payload_);
    case Kind::Other: return bounded("", payload_);
  }
  return bounded("", payload_);
}

std::string SyncError::debug_repr() const {
  std::string_view name;
  // Cleared for the cases without a payload, so RateLimited prints bare and not as
  // RateLimited("").
  bool with_text = true;
  switch (kind_) {
    case Kind::Network: name = "Network"; break;
    case Kind::AuthDenied: name = "AuthDenied"; break;
    case Kind::RateLimited: name = "RateLimited"; with_text = false; break;
    case Kind::HistoryGone: name = "HistoryGone"; with_text = false; break;
    case Kind::Cancelled: name = "Cancelled"; with_text = false; break;
    case Kind::Db: name = "Db"; break;
    case Kind::Parse: name = "Parse"; break;
    case Kind::Other: name = "Other"; break;
  }
  std::string out(name);
  if (with_text) {
    out += '(';
    record::append_quoted(out, payload_);
    out += ')';
  }
  return out;
}

std::string_view SyncError::failure_kind() const {
  switch (kind_) {
    case Kind::Network:
      // The whole payload must equal one of these codes; any other network payload stays plain
      // "network". The returned views point at string literals, so they outlive the error.
      if (payload_ == "BODY_FETCH_TARGET_CHANGED") return "providerChanged";
      if (payload_ == "BODY_FETCH_DEADLINE_EXCEEDED") return "serverTimeout";
      if (payload_ == "BODY_FETCH_INCOMPLETE_RESPONSE") return "providerIncomplete";
      return "network";
    case Kind::AuthDenied: return "authentication";
    case Kind::RateLimited: return "rateLimited";
    case Kind::HistoryGone: return "provider";
    case Kind::Cancelled: return "cancelled";
    case Kind::Db: return "localStorage";
    case Kind::Parse: return "messageFormat";
    case Kind::Other: return "provider";
  }
  return "provider";
}

}  // namespace pimo::sync_types
