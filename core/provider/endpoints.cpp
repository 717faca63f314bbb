/*
 * Converts security words and presets, compares host names, and recognises a custom account that
 * is really a known provider. Recognition takes the domain from the address, looks up its kind,
 * asks that kind's adapter for the preset and then compares the settings with it. A mismatch at
 * any stage gives no kind, so a partial match is never reported.
 */
#include "core/provider/endpoints.h"

#include <array>
#include <utility>

#include "core/provider/adapter.h"
#include "core/text.h"

namespace pimo::provider {

std::optional<ImapSecurity> imap_security_from_wire(std::string_view text) {
  const std::string word = text::ascii_lower(text::trim_unicode(text));
  if (word == "ssl") return ImapSecurity::Ssl;
  if (word == "starttls") return ImapSecurity::StartTls;
  return std::nullopt;
}

std::string_view as_wire(ImapSecurity security) { return security == ImapSecurity::Ssl ? "ssl" : "starttls"; }

// Copies the host views into owned strings, so the result can be kept and changed apart from the
// constant preset.
ProviderEndpoints DefaultEndpoints::to_endpoints() const {
  return {std::string(imap_host), std::string(smtp_host), imap_port, smtp_port, imap_security, requires_imap_id};
}

namespace {

std::string_view strip_trailing_dots(std::string_view text) {
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

// The provider mail domains that identify a fixed provider.
constexpr std::array<std::pair<std::string_view, ProviderKind>, 11> kMailDomains{{
    {"qq.com", ProviderKind::Qq},
    {"foxmail.com", ProviderKind::Qq},
    {"163.com", ProviderKind::Netease163},
    {"126.com", ProviderKind::Netease163},
    {"yeah.net", ProviderKind::Netease163},
    {"139.com", ProviderKind::Mail139},
    {"189.cn", ProviderKind::Mail189},
    {"aliyun.com", ProviderKind::Aliyun},
    {"icloud.com", ProviderKind::ICloud},
    {"me.com", ProviderKind::ICloud},
    {"mac.com", ProviderKind::ICloud},
}};

}  // namespace

// Trimming comes before the dots are stripped, so " IMAP.139.com. " and "imap.139.com" match.
// ASCII lower-casing keeps the length, which lets the cheap size test run first.
bool hosts_match(std::string_view a, std::string_view b) {
  const std::string_view left = strip_trailing_dots(text::trim_unicode(a));
  const std::string_view right = strip_trailing_dots(text::trim_unicode(b));
  return left.size() == right.size() && text::ascii_lower(left) == text::ascii_lower(right);
}

std::optional<ProviderKind> infer_fixed_provider_from_custom(std::string_view address,
                                                             const ProviderEndpoints& endpoints,
                                                             std::optional<std::string_view> smtp_security) {
  const std::string_view trimmed = text::trim_unicode(address);
  const auto at = trimmed.rfind('@');
  // Needs text on both sides of the last "@": "@qq.com" and "user@" both give none.
  if (at == std::string_view::npos || at == 0 || at + 1 >= trimmed.size()) return std::nullopt;
  const std::string_view rest = strip_trailing_dots(text::trim_unicode(trimmed.substr(at + 1)));
  // A domain made only of dots, as in "user@.", is empty after stripping.
  if (rest.empty()) return std::nullopt;
  const std::string domain = text::ascii_lower(rest);

  std::optional<ProviderKind> kind;
  for (const auto& [name, k] : kMailDomains) {
    // Whole-domain equality, so "mail.qq.com" is not taken for "qq.com". The names in the table
    // are distinct, so at most one entry can set the kind.
    if (domain == name) kind = k;
  }
  if (!kind) return std::nullopt;
  // The preset for the address exactly as received (the NetEase pair
  // follows the address).
  auto preset = adapter_for(*kind).endpoints_for_identity(address);
  if (!preset) return std::nullopt;
  // Hosts are compared loosely, ports and IMAP security exactly. The requires_imap_id flag is not
  // compared, so a difference there does not prevent a match.
  if (!hosts_match(endpoints.imap_host, preset->imap_host) || endpoints.imap_port != preset->imap_port ||
      endpoints.imap_security != preset->imap_security || !hosts_match(endpoints.smtp_host, preset->smtp_host) ||
      endpoints.smtp_port != preset->smtp_port) {
    return std::nullopt;
  }
  // With no SMTP word given, the matching port is enough. A word that is present but blank is
  // still compared below and gives none.
  if (!smtp_security) return kind;
  const std::string word = text::ascii_lower(text::trim_unicode(*smtp_security));
  // The iCloud preset uses port 587, so its word must be "starttls"; Aliyun uses 465 and needs
  // "ssl".
  const std::string_view expected = preset->smtp_port == 465 ? "ssl" : "starttls";
  if (word != expected) return std::nullopt;
  return kind;
}

}  // namespace pimo::provider
