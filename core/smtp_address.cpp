/*
 * Splits sender and recipient text into the two halves of a mailbox address and checks each half
 * by its own grammar. normalize_mailbox_address goes through parse_mailbox_address, which cuts the
 * text and then hands the halves to is_valid_local_part and is_valid_domain. Those two apply the
 * length limits and pick one of two forms each: dot-atom or quoted string, host name or address
 * literal. Nothing is cached or shared, and a failure comes back as nullopt without a reason.
 */
#include "core/smtp_address.h"

#include <arpa/inet.h>

#include <cstring>

#include "core/text.h"

namespace pimo::smtp_client {
namespace {

// All three limits count bytes, not characters: 33 two-byte letters make 66 bytes and are too long
// for a local part.
constexpr std::size_t kLocalPartLimit = 64;
constexpr std::size_t kDomainLimit = 255;
constexpr std::size_t kLabelLimit = 63;

bool is_ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// RFC 5322 atext, with the UTF-8 bytes of RFC 6532.
bool is_atext(unsigned char c) {
  return is_ascii_alnum(c) || c >= 0x80 || std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

bool is_dot_atom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '.') {
      // Reading text[i - 1] is in range because a leading dot was refused above, so i is at least
      // 1 here. "a..b" fails at i = 2.
      if (text[i - 1] == '.') return false;
    } else if (!is_atext(c)) {
      return false;
    }
  }
  return true;
}

// A quoted string of RFC 5321: printable ASCII and spaces, "\" escaping
// one printable character or space, UTF-8 bytes; not empty.
bool is_quoted_string(std::string_view text) {
  if (text.size() < 3 || text.front() != '"' || text.back() != '"') return false;
  const std::string_view inner = text.substr(1, text.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const auto c = static_cast<unsigned char>(inner[i]);
    if (c == '\\') {
      // Stepping over the escaped character keeps an escaped quote from being taken for a bare
      // one. A backslash at the very end of inner would escape the closing quote, so the string is
      // not closed and fails.
      if (++i == inner.size()) return false;
      const auto escaped = static_cast<unsigned char>(inner[i]);
      if (escaped < 0x20 || escaped > 0x7E) return false;
    } else if (c == '"' || c < 0x20 || c == 0x7F) {
      return false;
    }
  }
  return true;
}

bool is_label(std::string_view label) {
  if (label.empty() || label.size() > kLabelLimit || label.front() == '-' || label.back() == '-') return false;
  for (unsigned char c : label)
    if (!is_ascii_alnum(c) && c != '-' && c < 0x80) return false;
  return true;
}

bool is_address_literal(std::string_view text) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  // inet_pton needs a terminated string, hence the copy. "[IPv6:::1]" is read as "::1" after the
  // five-byte tag; the parsed bytes in buffer are not used.
  std::string inner(text.substr(1, text.size() - 2));
  unsigned char buffer[16];
  if (inner.starts_with("IPv6:")) return ::inet_pton(AF_INET6, inner.c_str() + 5, buffer) == 1;
  return ::inet_pton(AF_INET, inner.c_str(), buffer) == 1;
}

}  // namespace

std::string MailboxAddress::text() const { return local_part + "@" + domain; }

bool is_valid_local_part(std::string_view local_part) {
  // The UTF-8 check must come first, since is_atext and is_quoted_string let through bytes from
  // 0x80 up one at a time.
  if (local_part.empty() || local_part.size() > kLocalPartLimit || !text::is_valid_utf8(local_part)) return false;
  return is_dot_atom(local_part) || is_quoted_string(local_part);
}

bool is_valid_domain(std::string_view domain) {
  if (domain.empty() || domain.size() > kDomainLimit) return false;
  // Brackets and colons would fail is_label, so literals branch off before the label loop.
  if (domain.front() == '[') return is_address_literal(domain);
  if (!text::is_valid_utf8(domain)) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = domain.find('.', start);
    if (!is_label(domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start))) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    // After a trailing dot the next label is empty and fails, so "example.com." is refused.
    start = dot + 1;
  }
}

std::optional<MailboxAddress> parse_mailbox_address(std::string_view text) {
  std::string_view value = text::trim_unicode(text);
  const std::size_t open = value.find('<');
  const std::size_t close = value.rfind('>');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    value = text::trim_unicode(value.substr(open + 1, close - open - 1));
  }
  // The last "@" is the separator because a quoted local part may hold one itself:
  // "a@b"@example.com has the local part "a@b", quotes included.
  const std::size_t at = value.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view local = text::trim_unicode(value.substr(0, at));
  const std::string_view domain = text::trim_unicode(value.substr(at + 1));
  if (!is_valid_local_part(local) || !is_valid_domain(domain)) return std::nullopt;
  return MailboxAddress{std::string(local), std::string(domain)};
}

std::optional<std::string> normalize_mailbox_address(std::string_view text) {
  auto parsed = parse_mailbox_address(text);
  if (!parsed) return std::nullopt;
  return parsed->text();
}

}  // namespace pimo::smtp_client
