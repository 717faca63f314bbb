/*
 * Turns bytes into base64 text and back, in the URL alphabet without padding and in the standard
 * one with "=". Three compile-time tables map a character to its six bits or to -1, and the choice
 * of table decides which alphabet a decoder takes. The unpadded pair encode and decode also serves
 * encode_standard and decode_standard, which only swap the two differing characters and handle the
 * padding. The remaining functions do their own group arithmetic, four characters to three bytes.
 * The decoders and check_standard refuse text whose unused last bits are not zero.
 */
#include "core/base64url.h"

#include <string>

#include <array>

namespace pimo::base64url {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Indexed by the unsigned byte, so all 256 possible characters have an entry and a lookup needs no
// range check. Anything outside the alphabet, "=" included, stays -1.
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();

// Both alphabets at once: "+" and "-" are 62, "/" and "_" are 63.
constexpr std::array<std::int8_t, 256> kAnyValues = [] {
  std::array<std::int8_t, 256> t = kValues;
  t['+'] = 62;
  t['/'] = 63;
  return t;
}();

// The standard alphabet alone.
constexpr std::array<std::int8_t, 256> kStandardValues = [] {
  std::array<std::int8_t, 256> t = kAnyValues;
  t['-'] = -1;
  t['_'] = -1;
  return t;
}();

std::string length_refusal(std::size_t size) {
  return "length " + std::to_string(size) + " is not a multiple of 4";
}

// The "=" at the end of a standard text, two at most.
std::size_t standard_padding(std::string_view text) {
  // The size test keeps an empty text from being read. A third "=" is left in the body, where the
  // lookup refuses it: "A===" counts two and fails at offset 1.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return padding;
}

// The refusal of the first character from `from` on that is outside the
// standard alphabet, where the caller found one before the padding.
std::string character_refusal(std::string_view text, std::size_t from) {
  // The loop has no end test: it relies on the caller having seen a bad character at or after
  // `from`.
  std::size_t i = from;
  while (kStandardValues[static_cast<unsigned char>(text[i])] >= 0) ++i;
  if (text[i] == '=') return "padding before the end at offset " + std::to_string(i);
  return "invalid character at offset " + std::to_string(i);
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  // Exact length, four thirds rounded up: 1 byte gives 2 characters, 2 give 3, 3 give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  // Without the unsigned cast a byte above 0x7F could sign-extend and spill ones over its
  // neighbours in the 24-bit group.
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string encode(std::span<const std::uint8_t> bytes) {
  return encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> decode(std::string_view text) {
  // One character over a whole group carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  // `acc` may shift old bits out at the top, which is harmless: only the lowest `bits` of it are
  // still unread. For "TQ" the values 19 and 16 give 1232; shifted right by 4 that is 77, "M", and
  // the four bits left are zero. "TR" leaves a 1 there and is refused.
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = kValues[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The bits left over must be zero (canonical encoding).
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string encode_standard(std::string_view bytes) {
  std::string out = encode(bytes);
  for (char& c : out) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (out.size() % 4 != 0) out += '=';
  return out;
}

// The caller provides room for four characters per started group of three bytes. No terminating
// zero is written; the count of characters is returned.
std::size_t encode_standard_to(std::string_view bytes, char* out) {
  static constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  char* p = out;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    // `v` has at most 24 bits, so the top six need no mask.
    p[0] = kStandard[v >> 18];
    p[1] = kStandard[v >> 12 & 63];
    p[2] = kStandard[v >> 6 & 63];
    p[3] = kStandard[v & 63];
    p += 4;
  }
  if (const std::size_t rest = size - i; rest > 0) {
    const std::uint32_t v = std::uint32_t{in[i]} << 16 | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    p[0] = kStandard[v >> 18];
    p[1] = kStandard[v >> 12 & 63];
    p[2] = rest == 2 ? kStandard[v >> 6 & 63] : '=';
    p[3] = '=';
    p += 4;
  }
  return static_cast<std::size_t>(p - out);
}

std::optional<std::string> decode_standard(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string body(text.substr(0, text.size() - padding));
  for (char& c : body) {
    // The URL characters must be refused before the swap below, since decode would accept them. A
    // "=" still in the body is misplaced padding.
    if (c == '-' || c == '_' || c == '=') return std::nullopt;
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return decode(body);
}

std::expected<std::size_t, std::string> check_standard(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(length_refusal(text.size()));
  const std::size_t padding = standard_padding(text);
  const std::size_t body = text.size() - padding;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // Valid values are 0 to 63 and the invalid -1 widens to all ones, so OR-ing them together turns
  // `seen` negative exactly when some character is bad. The offset is searched for only then.
  std::int32_t seen = 0;
  for (std::size_t i = 0; i < body; ++i) seen |= kStandardValues[p[i]];
  if (seen < 0) return std::unexpected(character_refusal(text, 0));
  // The last character's bits past the last byte: two with one "=", four
  // with two.
  if (padding > 0 && (kStandardValues[p[body - 1]] & (padding == 1 ? 0x03 : 0x0F)) != 0)
    return std::unexpected(std::string("non-zero trailing bits"));
  // The size the decoded bytes would have: "TWE=" gives 3 - 1 = 2.
  return text.size() / 4 * 3 - padding;
}

// Refuses with the same messages as check_standard, in the same order: length, then characters,
// then trailing bits.
std::expected<std::string, std::string> decode_standard_checked(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(length_refusal(text.size()));
  const std::size_t padding = standard_padding(text);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  auto value = [p](std::size_t at) -> std::int32_t { return kStandardValues[p[at]]; };
  std::string out(text.size() / 4 * 3 - padding, '\0');
  char* o = out.data();
  // A padded last group is kept out of the loop, because its "=" would look up as -1.
  const std::size_t whole = padding > 0 ? text.size() - 4 : text.size();
  for (std::size_t in = 0; in < whole; in += 4) {
    const std::int32_t a = value(in), b = value(in + 1), c = value(in + 2), d = value(in + 3);
    if ((a | b | c | d) < 0) return std::unexpected(character_refusal(text, in));
    const auto v = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
    *o++ = static_cast<char>(v >> 16);
    *o++ = static_cast<char>(v >> 8 & 0xFF);
    *o++ = static_cast<char>(v & 0xFF);
  }
  if (padding > 0) {
    // "xx==" or "xxx=": one byte or two.
    const std::int32_t a = value(whole), b = value(whole + 1), c = padding == 1 ? value(whole + 2) : 0;
    if ((a | b | c) < 0) return std::unexpected(character_refusal(text, whole));
    if ((padding == 1 ? c & 0x03 : b & 0x0F) != 0) return std::unexpected(std::string("non-zero trailing bits"));
    const auto v = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6);
    *o++ = static_cast<char>(v >> 16);
    if (padding == 1) *o++ = static_cast<char>(v >> 8 & 0xFF);
  }
  return out;
}

// Takes either alphabet, even mixed, with full, partial or no padding. On false the text may
// already be partly overwritten, so the caller must not go on using it as the original.
bool decode_any_alphabet_in_place(std::string& text) {
  std::size_t size = text.size();
  while (size > 0 && text[size - 1] == '=') --size;
  const std::size_t padding = text.size() - size;
  const std::size_t rest = size % 4;
  // Padding may fill up the last group but not exceed it: "TQ", "TQ=" and "TQ==" pass, "TWFu="
  // does not.
  if (rest == 1 || padding > (4 - rest) % 4) return false;
  // Every group is read before its bytes are written, and they are written
  // behind it: three bytes for four characters.
  char* const p = text.data();
  auto value = [p](std::size_t at) -> std::int32_t { return kAnyValues[static_cast<unsigned char>(p[at])]; };
  std::size_t out = 0;
  const std::size_t whole = size - rest;
  for (std::size_t in = 0; in < whole; in += 4) {
    const std::int32_t a = value(in), b = value(in + 1), c = value(in + 2), d = value(in + 3);
    if ((a | b | c | d) < 0) return false;
    const auto v = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
    p[out++] = static_cast<char>(v >> 16);
    p[out++] = static_cast<char>(v >> 8 & 0xFF);
    p[out++] = static_cast<char>(v & 0xFF);
  }
  if (rest == 2) {
    const std::int32_t a = value(whole), b = value(whole + 1);
    if ((a | b) < 0 || (b & 0x0F) != 0) return false;
    p[out++] = static_cast<char>(a << 2 | b >> 4);
  } else if (rest == 3) {
    const std::int32_t a = value(whole), b = value(whole + 1), c = value(whole + 2);
    if ((a | b | c) < 0 || (c & 0x03) != 0) return false;
    const auto v = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6);
    p[out++] = static_cast<char>(v >> 16);
    p[out++] = static_cast<char>(v >> 8 & 0xFF);
  }
  // Shrinks only after the last read, cutting off the leftover characters and padding.
  text.resize(out);
  return true;
}

}  // namespace pimo::base64url
