// The actions of the enterprise-mail alias administration command.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/record.h"

namespace pimo::tencent_admin_aliases {

enum class Action : std::uint8_t { status, preview, import, disconnect };
const record::Enumeration<Action>& record_enum(record::Tag<Action>);

std::string_view to_string(Action action);

// Reads "action" from the command's already parsed parameters: any word but
// the four fails with the unknown-variant text (no line or column).
record::Result<Action> read_action(const nlohmann::json& value);

}  // namespace pimo::tencent_admin_aliases
