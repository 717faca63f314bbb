/*
 * Bounds, trims, folds, validates, decodes and quotes UTF-8 held in plain byte strings. The
 * functions share no state, and all but the trim, which returns a view into its input, hand back
 * new values or append to the caller's string. Trimming and collapsing both ask the scanner for
 * the length of the white space at a byte position, so they agree on what a space is. The Unicode
 * case functions first pass their input through the UTF-8 check, and fall back when it fails.
 */
#include "core/text.h"

#include <cstdint>
#include <cstring>

#include <glib.h>

#include "core/text_scan.h"

namespace pimo::text {
namespace {

// Length of the white-space character starting at `pos`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t pos) { return unicode_white_space_length(s, pos); }

}  // namespace

std::string bounded_provider_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The text is longer than the limit here, so text[cut] exists and is the first byte left out.
  // For 61 C3 A9 with limit 2, text[2] is a continuation byte, cut drops to 1, and only "a" is
  // returned.
  std::size_t cut = limit;
  // Step back over continuation bytes so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

std::optional<std::string> bounded_provider_text_if_any(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return bounded_provider_text(*text);
}

bool holds_line_break_or_nul(std::string_view text) {
  // The length 3 is given because a view built from the literal alone would end at its NUL and
  // never search for one.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string collapse_unicode_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_space = false;
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t n = white_space_at(s, pos);
    if (n > 0) {
      // A run is only remembered here, and its space is written once another character follows.
      // White space at the start finds `out` empty and at the end is never followed, so both
      // vanish: "  a \t b " gives "a b".
      pending_space = !out.empty();
      pos += n;
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(s[pos++]);
  }
  return out;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t n = white_space_at(s, start);
    if (n == 0) break;
    start += n;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last character (at most 3 bytes of
    // white space) and test it.
    std::size_t back = 0;
    // The match must have exactly `len` bytes, so that the character ends at `end` and not in the
    // part already trimmed. For 61 C2 A0, one byte (A0) matches nothing, two bytes (C2 A0) match,
    // and `end` goes from 3 to 1.
    for (std::size_t len = 1; len <= 3 && len <= end - start; ++len) {
      if (white_space_at(s, end - len) == len) {
        back = len;
        break;
      }
    }
    if (back == 0) break;
    end -= back;
  }
  return s.substr(start, end - start);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Compared by range and not by locale; bytes from 0x80 up are left alone, so multi-byte
    // characters stay whole.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string unicode_lower(std::string_view text) {
  // GLib's case functions need valid UTF-8 and return a NUL-terminated string, so a NUL inside the
  // text would cut the result short.
  if (!is_valid_utf8(text) || text.find('\0') != std::string_view::npos) return ascii_lower(text);
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  // Copied before the GLib buffer is freed; the result may differ in byte length from the input.
  std::string out = lowered != nullptr ? lowered : ascii_lower(text);
  g_free(lowered);
  return out;
}

std::string unicode_upper(std::string_view text) {
  // Unlike unicode_lower, the fallback changes nothing, not even a-z.
  if (!is_valid_utf8(text) || text.find('\0') != std::string_view::npos) return std::string(text);
  gchar* raised = g_utf8_strup(text.data(), static_cast<gssize>(text.size()));
  std::string out = raised != nullptr ? raised : std::string(text);
  g_free(raised);
  return out;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII eight bytes at a time: a long body is mostly ASCII.
    while (i + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, sizeof word);
      // The mask picks the top bit of each of the eight bytes, so the test does not depend on byte
      // order. On a hit the bytes are checked singly from `i`, which has not moved.
      if ((word & 0x8080808080808080u) != 0) break;
      i += 8;
    }
    // The word loop can stop exactly at the end, where s[i] must not be read.
    if (i == s.size()) break;
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so a sequence cut off by the end of the text
    // is refused before it is read.
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits. C0 AF yields 0x2F, which is below 0x80 and so is
      // refused below as overlong.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The caller must keep `i` below the size of the text, as the first byte is read unchecked.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  char32_t cp = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) {
    const std::size_t at = i + static_cast<std::size_t>(k);
    // A byte past the end reads as 0, which is no continuation byte, so a truncated sequence takes
    // the malformed path.
    const auto c = at < s.size() ? static_cast<unsigned char>(s[at]) : 0;
    if ((c & 0xC0) != 0x80) {
      len = 0;
      break;
    }
    cp = (cp << 6) | static_cast<char32_t>(c & 0x3F);
  }
  if (len == 0) {
    // Moving one byte guarantees progress and lets the following bytes be read afresh: a text
    // ending in E2 82 gives U+FFFD twice.
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC, for example, splits into 2, 2 and 0x2C and is written as E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string backslash_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string debug_quoted(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  // Taken as unsigned so that bytes from 0x80 up are not negative, which would make them pass as
  // control bytes below.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += hex[c >> 4];
          out += hex[c & 15];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace pimo::text
