// The strict JSON reading shared by the model pack's files (the manifest,
// the signed envelope, the delivery configuration, "config.json"): a text
// that must be one JSON object, and members that must be present with one
// JSON type. Failures are English reasons, for diagnostics.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "PimoMac/support/JsonTemplates.h"

namespace pimo::ui::qwen_json {

// The object of a UTF-8 JSON text; "the data is not valid JSON" (a member
// repeated in any object of it included) or "the data is not a JSON object"
// when it is not one.
std::expected<nlohmann::json, std::string> parseObject(std::string_view text);
// The member as a text; the reason when it is absent or not a JSON string.
std::expected<std::string, std::string> requiredText(const nlohmann::json& object, std::string_view key);
// The member as a signed 64-bit integer: a JSON number written without a
// fraction or an exponent, within range.
std::expected<std::int64_t, std::string> requiredInteger(const nlohmann::json& object, std::string_view key);

}  // namespace pimo::ui::qwen_json
