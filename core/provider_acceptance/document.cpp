#include "core/provider_acceptance/document.h"

#include <algorithm>

#include "core/sync_runtime_diagnostics.h"

namespace pimo::provider_acceptance {

std::uint64_t captured_at_unix_ms() { return sync_runtime_diagnostics::unix_now_ms(); }

nlohmann::json error_output(std::string_view code, bool retryable) {
  nlohmann::json out = nlohmann::json::object();
  out["capturedAtUnixMs"] = captured_at_unix_ms();
  out["errorCode"] = std::string(code);
  out["ok"] = false;
  out["retryable"] = retryable;
  out["schemaVersion"] = 1;
  return out;
}

std::string encode_output(const nlohmann::json& document) {
  // nlohmann's objects are ordered maps of std::string (byte order); its
  // indented form writes every member and element on its own line, empty
  // containers as "{}" and "[]", the short escapes and \u00xx for the other
  // control characters, and (without ensure_ascii) UTF-8 as is. Text that is
  // not UTF-8 throws in the strict mode.
  try {
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    return std::string(kEncodeFailedDocument);
  }
}

}  // namespace pimo::provider_acceptance
