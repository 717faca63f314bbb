// The actions of the enterprise-mail alias administration command.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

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

}  // namespace pimo::tencent_admin_aliases
