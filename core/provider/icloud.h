// The iCloud Mail provider: its adapter, descriptor and default endpoints.
#pragma once

#include "core/provider/adapter.h"

namespace pimo::provider::icloud {

// The size limit is 20 MiB: 20 * 1024 * 1024 = 20971520 bytes.
inline constexpr ProviderDescriptor kDescriptor{
    20971520, "imap_common", {true, true, true, true}, ProviderKind::ICloud};
// IMAP uses implicit TLS on 993, but SMTP port 587 means STARTTLS, since a preset's SMTP security
// follows from its port.
inline constexpr DefaultEndpoints kDefaultEndpoints{
    "imap.mail.me.com", "smtp.mail.me.com", 993, 587, ImapSecurity::Ssl, false};

// Supplies only data; the base class builds endpoints from this preset and provides the folder
// roles and IMAP strategy.
class ICloudAdapter final : public ProviderAdapter {
 public:
  const ProviderDescriptor& descriptor() const override { return kDescriptor; }
  const DefaultEndpoints* default_endpoints() const override { return &kDefaultEndpoints; }
};

extern const ICloudAdapter ICLOUD_ADAPTER;

}  // namespace pimo::provider::icloud
