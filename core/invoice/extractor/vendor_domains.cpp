#include "core/invoice/extractor/vendor_domains.h"

#include <array>
#include <string>

#include "core/text.h"

namespace pimo::invoice::extractor::vendor_domains {
namespace {

constexpr std::array<std::string_view, 1> kBaiwang = {"baiwang.com"};

}  // namespace

std::span<const std::string_view> domains(Platform platform) {
  switch (platform) {
    case Platform::baiwang: return kBaiwang;
  }
  return {};
}

bool sender_in(std::optional<std::string_view> sender_domain, std::span<const std::string_view> list) {
  if (!sender_domain) return false;
  auto trimmed = text::trim_unicode(*sender_domain);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  auto domain = text::ascii_lower(trimmed);
  for (auto d : list) {
    if (domain == d) return true;
    if (domain.size() > d.size() && domain.ends_with(d) && domain[domain.size() - d.size() - 1] == '.') return true;
  }
  return false;
}

}  // namespace pimo::invoice::extractor::vendor_domains
