// The Gmail provider (synchronised through the Gmail REST interface): its
// adapter, descriptor and folder-role rule. It has no IMAP or SMTP preset.
#pragma once

#include "core/provider/adapter.h"

namespace pimo::provider::gmail {

inline constexpr ProviderDescriptor kDescriptor{26214400, "gmail_labels", {false, true, true, false},
                                                ProviderKind::Gmail};

// Gmail's all-mail folder ("[Gmail]/All Mail", or exactly "All Mail") is
// Archive; any other name follows the common rule.
std::optional<FolderRole> folder_role_from_name(std::string_view name);

class GmailAdapter final : public ProviderAdapter {
 public:
  const ProviderDescriptor& descriptor() const override { return kDescriptor; }
  const DefaultEndpoints* default_endpoints() const override { return nullptr; }
  std::optional<ProviderEndpoints> endpoints_for_identity(std::string_view) const override { return std::nullopt; }
  std::optional<FolderRole> normalize_folder_role(std::string_view name) const override {
    return gmail::folder_role_from_name(name);
  }
  const strategy::ProviderSyncStrategy* sync_strategy() const override { return &strategy::GMAIL_SYNC_STRATEGY; }
};

extern const GmailAdapter GMAIL_ADAPTER;

}  // namespace pimo::provider::gmail
