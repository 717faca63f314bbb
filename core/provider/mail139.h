// The 139 Mail provider: its adapter, descriptor and default endpoints.
#pragma once

#include "core/provider/adapter.h"

namespace pimo::provider::mail139 {

// The size limit is 50 MiB: 50 * 1024 * 1024 = 52428800 bytes.
inline constexpr ProviderDescriptor kDescriptor{
    52428800, "imap_common", {true, true, true, true}, ProviderKind::Mail139};
// The final true sets requires_imap_id, which to_endpoints carries into the account's settings;
// the 189 and Aliyun presets leave it false.
inline constexpr DefaultEndpoints kDefaultEndpoints{"imap.139.com", "smtp.139.com", 993, 465, ImapSecurity::Ssl, true};

// Supplies only data; endpoints, folder roles and strategy come from the base class.
class Mail139Adapter final : public ProviderAdapter {
 public:
  const ProviderDescriptor& descriptor() const override { return kDescriptor; }
  const DefaultEndpoints* default_endpoints() const override { return &kDefaultEndpoints; }
};

extern const Mail139Adapter MAIL139_ADAPTER;

}  // namespace pimo::provider::mail139
