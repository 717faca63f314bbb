// The NetEase 163 Mail provider (also its 126 and Yeah mail domains): its
// adapter, descriptor, the server pair chosen by the address, and the shared
// classifier of provider failure texts.
#pragma once

#include "core/provider/adapter.h"

namespace pimo::provider::netease163 {

inline constexpr ProviderDescriptor kDescriptor{52428800, "imap_common", {true, true, true, true},
                                                ProviderKind::Netease163};
inline constexpr DefaultEndpoints kDefaultEndpoints{"imap.163.com", "smtp.163.com", 993, 465, ImapSecurity::Ssl, true};
inline constexpr DefaultEndpoints k126Endpoints{"imap.126.com", "smtp.126.com", 993, 465, ImapSecurity::Ssl, true};
inline constexpr DefaultEndpoints kYeahEndpoints{"imap.yeah.net", "smtp.yeah.net", 993, 465, ImapSecurity::Ssl, true};

// The server pair for an address: the 126 pair for "...@126.com", the Yeah
// pair for "...@yeah.net" (ASCII case ignored, the address not trimmed),
// else the 163 pair.
const DefaultEndpoints& endpoints_for_address(std::string_view identity);

// Maps the text of a provider failure (trimmed, ASCII-lower-cased,
// substring tests, first match wins); every adapter's map_error answers it.
MappedProviderError classify_auth_error(std::string_view text);

class Netease163Adapter final : public ProviderAdapter {
 public:
  const ProviderDescriptor& descriptor() const override { return kDescriptor; }
  const DefaultEndpoints* default_endpoints() const override { return &kDefaultEndpoints; }
  std::optional<ProviderEndpoints> endpoints_for_identity(std::string_view identity) const override {
    return endpoints_for_address(identity).to_endpoints();
  }
};

extern const Netease163Adapter NETEASE163_ADAPTER;

}  // namespace pimo::provider::netease163
