/*
 * Recognises white space in UTF-8 and converts decimal and hexadecimal text, working on bytes
 * without any locale. The white-space scan decodes just the one character at the given position
 * and tests its code point. The parsers accept a text whole or return nothing, so a caller never
 * sees a partial value.
 */
#include "core/text_scan.h"

namespace pimo::text {

bool is_unicode_white_space(std::uint32_t cp) {
  if (cp >= 0x09 && cp <= 0x0D) return true;
  switch (cp) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::size_t unicode_white_space_length(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  // Unsigned, because a negative char would spoil the masks and shifts with its sign bits.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(pos);
  if (c < 0x80) return is_unicode_white_space(c) ? 1 : 0;
  if ((c & 0xE0) == 0xC0 && pos + 1 < s.size() && (b(pos + 1) & 0xC0) == 0x80) {
    const std::uint32_t cp = ((c & 0x1Fu) << 6) | (b(pos + 1) & 0x3Fu);
    // The lower bound refuses overlong forms: C0 A0 decodes to 0x20 but does not count as a space.
    return cp >= 0x80 && is_unicode_white_space(cp) ? 2 : 0;
  }
  if ((c & 0xF0) == 0xE0 && pos + 2 < s.size() && (b(pos + 1) & 0xC0) == 0x80 && (b(pos + 2) & 0xC0) == 0x80) {
    const std::uint32_t cp = ((c & 0x0Fu) << 12) | ((b(pos + 1) & 0x3Fu) << 6) | (b(pos + 2) & 0x3Fu);
    return cp >= 0x800 && is_unicode_white_space(cp) ? 3 : 0;
  }
  // Four-byte characters end here too, since the highest white-space code point is U+3000.
  return 0;
}

std::optional<std::uint64_t> parse_plus_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Tested after the sign is removed, so a lone "+" is refused as well.
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, as unsigned overflow would wrap silently. At 1844674407370955161
    // a next digit of 5 still fits and gives the maximum, while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

std::optional<std::string> parse_hex(std::string_view hex) {
  // An empty text passes and gives an empty string, not none.
  if (hex.size() % 2 != 0) return std::nullopt;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]);
    const int lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "4F" gives 4 * 16 + 15 = 79, the byte 'O'.
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

}  // namespace pimo::text
