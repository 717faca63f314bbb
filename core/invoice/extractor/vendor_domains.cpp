#include "core/invoice/extractor/vendor_domains.h"

#include <array>
#include <string>

#include "core/text.h"

namespace pimo::invoice::extractor::vendor_domains {
namespace {

constexpr std::array<std::string_view, 1> kBaiwang = {"baiwang.com"};
constexpr std::array<std::string_view, 2> kPiaotong = {"piaotong.cn", "vpiaotong.com"};
// The mainland service, the global brand and the operating company.
constexpr std::array<std::string_view, 3> kDidi = {"didichuxing.com", "didiglobal.com", "xiaojukeji.com"};
constexpr std::array<std::string_view, 1> kApple = {"apple.com"};
// The Chinese site, the international site and Qunar.
constexpr std::array<std::string_view, 3> kCtrip = {"ctrip.com", "trip.com", "qunar.com"};
// United States, China, Germany, France, Italy, Spain, Canada, India, Japan,
// the United Kingdom and Australia.
constexpr std::array<std::string_view, 11> kAmazon = {"amazon.com",   "amazon.cn",    "amazon.de", "amazon.fr",
                                                      "amazon.it",    "amazon.es",    "amazon.ca", "amazon.in",
                                                      "amazon.co.jp", "amazon.co.uk", "amazon.com.au"};
constexpr std::array<std::string_view, 1> kStripe = {"stripe.com"};
constexpr std::array<std::string_view, 2> kMeituan = {"meituan.com", "dianping.com"};

bool matches(std::string_view domain, std::span<const std::string_view> list) {
  for (auto d : list) {
    if (domain == d) return true;
    if (domain.size() > d.size() && domain.ends_with(d) && domain[domain.size() - d.size() - 1] == '.') return true;
  }
  return false;
}

}  // namespace

std::span<const std::string_view> domains(Platform platform) {
  switch (platform) {
    case Platform::baiwang: return kBaiwang;
    case Platform::piaotong: return kPiaotong;
    case Platform::didi: return kDidi;
    case Platform::apple: return kApple;
    case Platform::ctrip: return kCtrip;
    case Platform::amazon: return kAmazon;
    case Platform::stripe: return kStripe;
    case Platform::meituan: return kMeituan;
  }
  return {};
}

bool sender_in(std::optional<std::string_view> sender_domain, std::span<const std::string_view> list) {
  if (!sender_domain) return false;
  auto trimmed = text::trim_unicode(*sender_domain);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  return matches(text::ascii_lower(trimmed), list);
}

bool sender_exactly_in(std::optional<std::string_view> sender_domain, std::span<const std::string_view> list) {
  return sender_domain && matches(text::ascii_lower(*sender_domain), list);
}

}  // namespace pimo::invoice::extractor::vendor_domains
