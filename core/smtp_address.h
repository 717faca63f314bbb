// Mailbox addresses as the SMTP envelope carries them: the bare
// local-part@domain of a sender or recipient text, with a display name and
// angle brackets around it dropped. Pure functions over text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pimo::smtp_client {

struct MailboxAddress {
  std::string local_part;
  std::string domain;

  // local_part + "@" + domain.
  std::string text() const;
  bool operator==(const MailboxAddress&) const = default;
};

// Trims the text; when a "<" stands before the last ">", keeps what lies
// between the first "<" and that ">" (trimmed again); splits at the last
// "@" and trims both sides. The local part must be a dot-atom or a quoted
// string of at most 64 bytes, the domain a host name (labels of letters,
// digits and hyphens, or UTF-8 letters) of at most 255 bytes or an IPv4 or
// "IPv6:" address literal. None when any of that fails.
std::optional<MailboxAddress> parse_mailbox_address(std::string_view text);

// The bare address text of parse_mailbox_address; none when it fails.
std::optional<std::string> normalize_mailbox_address(std::string_view text);

// The two halves' rules on their own (the texts as they stand, untrimmed).
bool is_valid_local_part(std::string_view local_part);
bool is_valid_domain(std::string_view domain);

}  // namespace pimo::smtp_client
