// The Aliyun Mail provider: its adapter, descriptor and default endpoints.
#pragma once

#include "core/provider/adapter.h"

namespace pimo::provider::aliyun {

// The size limit is 50 MiB: 50 * 1024 * 1024 = 52428800 bytes.
inline constexpr ProviderDescriptor kDescriptor{
    52428800, "imap_common", {true, true, true, true}, ProviderKind::Aliyun};
inline constexpr DefaultEndpoints kDefaultEndpoints{
    "imap.aliyun.com", "smtp.aliyun.com", 993, 465, ImapSecurity::Ssl, false};

// Supplies only data. Endpoints, folder roles and the IMAP strategy come from the base class,
// which builds the endpoints from the preset returned here.
class AliyunAdapter final : public ProviderAdapter {
 public:
  const ProviderDescriptor& descriptor() const override { return kDescriptor; }
  const DefaultEndpoints* default_endpoints() const override { return &kDefaultEndpoints; }
};

extern const AliyunAdapter ALIYUN_ADAPTER;

}  // namespace pimo::provider::aliyun
