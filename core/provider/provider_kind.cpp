/*
 * Maps provider kinds to wire names and back through one table, which is searched by name in one
 * direction and indexed by the enum's number in the other.
 */
#include "core/provider/provider_kind.h"

#include <array>
#include <utility>

#include "core/text.h"

namespace pimo::provider {

namespace {

// Rows must stay in the order of the enumerators, because as_wire uses the enum value as the
// index: Qq has the value 3, so row 3 must hold "qq".
constexpr std::array<std::pair<ProviderKind, std::string_view>, 9> kWireNames{{
    {ProviderKind::Gmail, "gmail"},
    {ProviderKind::Microsoft, "microsoft"},
    {ProviderKind::Netease163, "netease163"},
    {ProviderKind::Qq, "qq"},
    {ProviderKind::Mail139, "mail139"},
    {ProviderKind::Mail189, "mail189"},
    {ProviderKind::Aliyun, "aliyun"},
    {ProviderKind::ICloud, "icloud"},
    {ProviderKind::Custom, "custom"},
}};

}  // namespace

std::optional<ProviderKind> from_wire(std::string_view text) {
  const std::string lowered = text::ascii_lower(text::trim_unicode(text));
  for (const auto& [kind, name] : kWireNames) {
    if (lowered == name) return kind;
  }
  return std::nullopt;
}

std::string_view as_wire(ProviderKind kind) { return kWireNames[static_cast<std::size_t>(kind)].second; }

bool is_imap_kind(ProviderKind kind) { return kind != ProviderKind::Gmail && kind != ProviderKind::Microsoft; }

}  // namespace pimo::provider
