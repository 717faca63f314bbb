// The core object behind the C bridge.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace pimo::apple_bridge {

inline constexpr const char* kCoreVersion = "0.1.0";

// Result text of a direct file operation: {"data":...,"error":null,"ok":true}
// or {"data":null,"error":{"message":...},"ok":false}, keys in byte order.
std::string file_operation_success(const nlohmann::json& data);
std::string file_operation_failure(const std::string& message);

// Complete reply text of an internal bridge failure.
std::string bridge_error(const std::string& provider_code, const std::string& debug_message);
// Complete reply text of a cancelled request.
std::string cancelled_bridge_response();

// Copies a text into a buffer owned by the receiver (released with
// pimo_string_free).
char* to_c_string(const std::string& text);

}  // namespace pimo::apple_bridge
