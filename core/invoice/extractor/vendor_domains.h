// The sender domains of invoice platforms and vendors, one table for every
// extractor that recognises mail by who sent it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace pimo::invoice::extractor::vendor_domains {

enum class Platform {
  // The Baiwang invoice platform: its notification mails carry number and
  // seller of an invoice but no amount.
  baiwang,
  // The two e-invoice services of the Piaotong platform.
  piaotong,
  // Vendors whose receipt mail has an extractor of its own.
  didi,
  apple,
  ctrip,
  amazon,
  stripe,
  meituan,
};

// The public domains of a platform.
std::span<const std::string_view> domains(Platform platform);

// Whether the sender domain (trimmed, trailing dots removed, ASCII letters
// lower-cased) is one of the domains or a subdomain of one.
bool sender_in(std::optional<std::string_view> sender_domain, std::span<const std::string_view> domains);

// Whether the sender domain, ASCII letters lower-cased and otherwise as
// written (no trimming, a trailing dot kept), is one of the domains or ends
// with a dot and one of them.
bool sender_exactly_in(std::optional<std::string_view> sender_domain, std::span<const std::string_view> domains);

inline bool sender_is(std::optional<std::string_view> sender_domain, Platform platform) {
  return sender_in(sender_domain, domains(platform));
}

}  // namespace pimo::invoice::extractor::vendor_domains
