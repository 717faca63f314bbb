// The 189 Mail provider: its adapter, descriptor and default endpoints.
#pragma once

#include "core/provider/adapter.h"

namespace pimo::provider::mail189 {

// The size limit is 50 MiB: 50 * 1024 * 1024 = 52428800 bytes.
inline constexpr ProviderDescriptor kDescriptor{
    52428800, "imap_common", {true, true, true, true}, ProviderKind::Mail189};
// Port 465 makes SMTP implicit TLS, so a custom account is recognised as this provider only with
// the word "ssl" or none.
inline constexpr DefaultEndpoints kDefaultEndpoints{"imap.189.cn", "smtp.189.cn", 993, 465, ImapSecurity::Ssl, false};

// Supplies only data; endpoints, folder roles and strategy come from the base class.
class Mail189Adapter final : public ProviderAdapter {
 public:
  const ProviderDescriptor& descriptor() const override { return kDescriptor; }
  const DefaultEndpoints* default_endpoints() const override { return &kDefaultEndpoints; }
};

extern const Mail189Adapter MAIL189_ADAPTER;

}  // namespace pimo::provider::mail189
