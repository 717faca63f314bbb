// Small text helpers shared by the core's modules.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pimo::text {

// Largest provider text (an answer body, a server's reply, a failure built
// on one) that a reply, a report, the health state or a log line carries, in
// bytes, prefixes included.
inline constexpr std::size_t kProviderTextLimit = 4'096;

// The text cut to at most `limit` bytes at a UTF-8 character boundary: a
// character that would straddle the limit is left out whole.
std::string bounded_provider_text(std::string_view text, std::size_t limit = kProviderTextLimit);
// The same for a text that may be absent.
std::optional<std::string> bounded_provider_text_if_any(const std::optional<std::string>& text);

// Whether the text holds CR, LF or NUL: it cannot stand in one protocol line
// or one header field.
bool holds_line_break_or_nul(std::string_view text);

// Removes leading and trailing Unicode white space (the White_Space
// property: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Bytes that are not
// valid UTF-8 are never removed.
std::string_view trim_unicode(std::string_view text);

// Splits at runs of Unicode white space (as trim_unicode), drops empty
// pieces and joins the rest with one ASCII space.
std::string collapse_unicode_white_space(std::string_view text);

// Well-formed UTF-8: no overlong forms, surrogates or code points past
// U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Lower-cases A-Z only.
std::string ascii_lower(std::string_view text);

// Every letter lower-cased by Unicode's case mapping; text that is not
// valid UTF-8 (or holds a NUL) has A-Z lower-cased only.
std::string unicode_lower(std::string_view text);
// Every letter upper-cased by Unicode's full case mapping ("\u00df" gives
// "SS"); text that is not valid UTF-8 (or holds a NUL) is returned as it is.
std::string unicode_upper(std::string_view text);

// Same length and equal with A-Z compared to a-z.
bool ascii_iequals(std::string_view a, std::string_view b);

// Appends the UTF-8 form of one code point (at most U+10FFFF; the caller
// has refused surrogates and larger values).
void append_utf8(std::string& out, char32_t cp);

// Reads the code point of UTF-8 at `i` and moves `i` past it; a malformed
// byte reads as U+FFFD and moves one byte.
char32_t next_code_point(std::string_view text, std::size_t& i);

// The debug form of a text: in double quotes, with quote, backslash, \n, \r,
// \t and NUL escaped as \" \\ \n \r \t \0 and other control bytes as
// \u{hex}.
std::string debug_quoted(std::string_view text);

// The text in double quotes with '"' and '\' escaped by a backslash and
// every other byte as it is (the quoted strings of mail headers and IMAP).
std::string backslash_quoted(std::string_view text);

}  // namespace pimo::text
