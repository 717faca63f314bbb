// Character-level scanning of UTF-8 text and of decimal numbers, shared by
// the text helpers and the parsers of request texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pimo::text {

// Whether the code point has the Unicode White_Space property: tab to
// carriage return, space, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool is_unicode_white_space(std::uint32_t code_point);

// The byte length of the white-space character that starts at `pos`, or 0
// when the character there is none (or `pos` is past the end). Bytes that
// are not valid UTF-8 are never white space.
std::size_t unicode_white_space_length(std::string_view text, std::size_t pos);

// Decimal digits 0-9 with at most one leading "+" and nothing else, fitting
// 64 unsigned bits; none for an empty text or anything else.
std::optional<std::uint64_t> parse_plus_decimal(std::string_view text);

// The bytes as lower-case hexadecimal digits, two a byte.
std::string hex_lower(std::string_view bytes);
// The bytes of hexadecimal digits of either letter case; none for an odd
// length or any other character.
std::optional<std::string> parse_hex(std::string_view hex);

}  // namespace pimo::text
