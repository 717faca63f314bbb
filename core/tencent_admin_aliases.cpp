#include "core/tencent_admin_aliases.h"

namespace pimo::tencent_admin_aliases {

const record::Enumeration<Action>& record_enum(record::Tag<Action>) {
  static const auto& e = *new record::Enumeration<Action>{"Action",
                                             {{Action::status, "status"},
                                              {Action::preview, "preview"},
                                              {Action::import, "import"},
                                              {Action::disconnect, "disconnect"}}};
  return e;
}

std::string_view to_string(Action action) { return record::enum_text(action); }

record::Result<Action> read_action(const nlohmann::json& value) { return record::from_value<Action>(value); }

bool supports(const std::optional<provider::ProviderEndpoints>& custom_endpoints) {
  return custom_endpoints && provider::hosts_match(custom_endpoints->imap_host, kEnterpriseImapHost) &&
         provider::hosts_match(custom_endpoints->smtp_host, kEnterpriseSmtpHost);
}

}  // namespace pimo::tencent_admin_aliases
