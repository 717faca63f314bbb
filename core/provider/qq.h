// The QQ Mail provider (also Foxmail addresses): its adapter, descriptor and default endpoints.
#pragma once

#include "core/provider/adapter.h"

namespace pimo::provider::qq {

inline constexpr ProviderDescriptor kDescriptor{52428800, "imap_common", {true, true, true, true}, ProviderKind::Qq};
inline constexpr DefaultEndpoints kDefaultEndpoints{"imap.qq.com", "smtp.qq.com", 993, 465, ImapSecurity::Ssl, false};

class QqAdapter final : public ProviderAdapter {
 public:
  const ProviderDescriptor& descriptor() const override { return kDescriptor; }
  const DefaultEndpoints* default_endpoints() const override { return &kDefaultEndpoints; }
};

extern const QqAdapter QQ_ADAPTER;

}  // namespace pimo::provider::qq
