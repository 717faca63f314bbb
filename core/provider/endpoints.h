// The transport security of an IMAP or SMTP endpoint, the server settings of
// one account, the host comparison, and the recognition of a custom account
// whose settings are exactly those of a known provider.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/provider/provider_kind.h"

namespace pimo::provider {

enum class ImapSecurity : std::uint8_t {
  Ssl = 0,       // implicit TLS, "ssl"
  StartTls = 1,  // plain connection upgraded with STARTTLS, "starttls"
};

// Trims Unicode white space; "ssl" or "starttls" in any ASCII case; anything
// else (the empty text, "tls") gives none.
std::optional<ImapSecurity> imap_security_from_wire(std::string_view text);
std::string_view as_wire(ImapSecurity security);

// The server settings of one account. A preset's SMTP security follows from
// its port: 465 is implicit TLS, any other port STARTTLS.
struct ProviderEndpoints {
  std::string imap_host;
  std::string smtp_host;
  std::uint16_t imap_port = 0;
  std::uint16_t smtp_port = 0;
  ImapSecurity imap_security = ImapSecurity::Ssl;
  bool requires_imap_id = false;

  bool operator==(const ProviderEndpoints&) const = default;
};

// A provider's built-in server settings (constant data).
struct DefaultEndpoints {
  std::string_view imap_host;
  std::string_view smtp_host;
  std::uint16_t imap_port = 993;
  std::uint16_t smtp_port = 465;
  ImapSecurity imap_security = ImapSecurity::Ssl;
  bool requires_imap_id = false;

  ProviderEndpoints to_endpoints() const;
};

// Both names trimmed (Unicode white space) and stripped of every trailing
// dot, then equal in length and equal with ASCII case ignored.
bool hosts_match(std::string_view a, std::string_view b);

// The fixed provider kind whose preset the user's custom settings equal, or
// none. `address` is the account's address as typed; `smtp_security` the
// optional SMTP security word the user entered. Never Gmail, Microsoft or
// Custom.
std::optional<ProviderKind> infer_fixed_provider_from_custom(std::string_view address,
                                                             const ProviderEndpoints& endpoints,
                                                             std::optional<std::string_view> smtp_security);

}  // namespace pimo::provider
