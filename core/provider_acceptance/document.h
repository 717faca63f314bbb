// The audit's result document: the failure of a step, the error document and
// the one text form every document is written in (members in byte order at
// every depth, two spaces a level, UTF-8 as is).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pimo::provider_acceptance {

// The failure of an audit step: an upper-case code and whether the same
// request may succeed later. Never carries the offending value.
struct AuditFailure {
  std::string code;
  bool retryable = false;
  bool operator==(const AuditFailure&) const = default;
};

inline AuditFailure failure(std::string_view code, bool retryable = false) {
  return AuditFailure{std::string(code), retryable};
}

// Stands in for a document that cannot be encoded (58 bytes).
inline constexpr std::string_view kEncodeFailedDocument =
    R"({"schemaVersion":1,"ok":false,"errorCode":"ENCODE_FAILED"})";

// Wall-clock milliseconds since 1970 (0 before it) of the core's environment.
std::uint64_t captured_at_unix_ms();

// {capturedAtUnixMs, errorCode, ok: false, retryable, schemaVersion: 1}.
nlohmann::json error_output(std::string_view code, bool retryable);
inline nlohmann::json error_output(const AuditFailure& f) { return error_output(f.code, f.retryable); }

// The pretty form; kEncodeFailedDocument when the document holds text that is
// not UTF-8 (or anything else that cannot be written).
std::string encode_output(const nlohmann::json& document);

}  // namespace pimo::provider_acceptance
