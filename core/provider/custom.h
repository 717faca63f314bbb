// Custom IMAP/SMTP servers configured by the user: the adapter has no preset;
// a custom account's endpoints are its own stored settings.
#pragma once

#include "core/provider/adapter.h"

namespace pimo::provider::custom {

inline constexpr ProviderDescriptor kDescriptor{std::nullopt, "imap_common", {true, true, true, true},
                                                ProviderKind::Custom};

class CustomAdapter final : public ProviderAdapter {
 public:
  const ProviderDescriptor& descriptor() const override { return kDescriptor; }
  const DefaultEndpoints* default_endpoints() const override { return nullptr; }
  std::optional<ProviderEndpoints> endpoints_for_identity(std::string_view) const override { return std::nullopt; }
};

extern const CustomAdapter CUSTOM_ADAPTER;

}  // namespace pimo::provider::custom
