// Small text helpers shared by the core's modules.
#pragma once

#include <string>
#include <string_view>

namespace pimo::text {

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

// Same length and equal with A-Z compared to a-z.
bool ascii_iequals(std::string_view a, std::string_view b);

// Appends the UTF-8 form of one code point (at most U+10FFFF; the caller
// has refused surrogates and larger values).
void append_utf8(std::string& out, char32_t cp);

// The debug form of a text: in double quotes, with quote, backslash, \n, \r,
// \t and NUL escaped as \" \\ \n \r \t \0 and other control bytes as
// \u{hex}.
std::string debug_quoted(std::string_view text);

// The text in double quotes with '"' and '\' escaped by a backslash and
// every other byte as it is (the quoted strings of mail headers and IMAP).
std::string backslash_quoted(std::string_view text);

}  // namespace pimo::text
