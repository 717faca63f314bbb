// The Microsoft Outlook / Office 365 provider: its adapter, descriptor and default endpoints.
#pragma once

#include "core/provider/adapter.h"

namespace pimo::provider::microsoft {

inline constexpr ProviderDescriptor kDescriptor{
    36700160, "outlook_defaults", {false, true, true, true}, ProviderKind::Microsoft};
inline constexpr DefaultEndpoints kDefaultEndpoints{
    "outlook.office365.com", "smtp.office365.com", 993, 587, ImapSecurity::Ssl, false};

class MicrosoftAdapter final : public ProviderAdapter {
 public:
  const ProviderDescriptor& descriptor() const override { return kDescriptor; }
  const DefaultEndpoints* default_endpoints() const override { return &kDefaultEndpoints; }
  // Adding a Microsoft account is refused; no sync engine serves the kind.
  const strategy::ProviderSyncStrategy* sync_strategy() const override { return nullptr; }
};

extern const MicrosoftAdapter MICROSOFT_ADAPTER;

}  // namespace pimo::provider::microsoft
