// Base64url (the URL- and filename-safe alphabet, "-" and "_") without padding,
// the standard alphabet with padding, and the loose form of both that message
// body data may come in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pimo::base64url {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);

// Strict decoding: padding ("="), characters outside the alphabet, a
// dangling single character and non-zero trailing bits are refused (nullopt).
std::optional<std::string> decode(std::string_view text);

// The standard alphabet ("+" and "/") with "=" padding (RFC 4648 section 4).
std::string encode_standard(std::string_view bytes);
// The same characters written to `out`, which has room for
// 4 * ceil(size / 3) of them; answers how many were written.
std::size_t encode_standard_to(std::string_view bytes, char* out);
// Strict: canonical padding only, no characters outside the alphabet,
// non-zero trailing bits refused.
std::optional<std::string> decode_standard(std::string_view text);
// The same rules, with what is wrong when refused: "length N is not a
// multiple of 4", "invalid character at offset N", "padding before the
// end at offset N", "non-zero trailing bits".
std::expected<std::string, std::string> decode_standard_checked(std::string_view text);
// What decode_standard_checked would answer, without decoding: the size of
// the bytes, or the same refusal.
std::expected<std::size_t, std::string> check_standard(std::string_view text);

// Decodes `text` where it lies, in one pass: characters of either alphabet
// (mixed too), then "=" padding, complete, partial ("QQ=") or left off.
// Refused (false, and `text` is left in an unspecified state): a dangling
// single character, "=" before the end or past the next multiple of four
// characters, any other character outside both alphabets, non-zero trailing
// bits.
bool decode_any_alphabet_in_place(std::string& text);

}  // namespace pimo::base64url
