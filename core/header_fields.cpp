/*
 * Cuts a header block into name and value pairs in one forward pass, and unfolds single values on
 * request. The names and values of a split are views into the caller's bytes, which must outlive
 * the HeaderBlock; only plain_value makes a new string. A caller that wants decoded text checks
 * the block's plain flag and is_plain_value before it relies on plain_value.
 */
#include "core/header_fields.h"

#include <cstring>

namespace pimo::header_fields {

namespace {

// The index after the LF that ends the line starting at `pos`, or the end.
std::size_t after_line(std::string_view s, std::size_t pos) {
  const void* nl = std::memchr(s.data() + pos, '\n', s.size() - pos);
  return nl == nullptr ? s.size() : static_cast<std::size_t>(static_cast<const char*>(nl) - s.data()) + 1;
}

bool is_fold_blank(char c) { return c == ' ' || c == '\t'; }

// NUL is left out here because clean_line_ends looks for it across the whole block.
bool is_control_or_del(unsigned char c) { return (c >= 0x01 && c <= 0x1F) || c == 0x7F; }

bool is_header_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// No NUL and no CR but before an LF.
bool clean_line_ends(std::string_view s) {
  if (std::memchr(s.data(), '\0', s.size()) != nullptr) return false;
  // A CR as the very last byte fails too, since no LF can follow it.
  for (std::size_t at = s.find('\r'); at != std::string_view::npos; at = s.find('\r', at + 1))
    if (at + 1 >= s.size() || s[at + 1] != '\n') return false;
  return true;
}

}  // namespace

// Each round moves `pos` past at least one line. For "A: 1\r\n 2\r\n\r\n" the first line ends at 6
// and its continuation at 10, so the value is the 8 bytes from 2, cut to " 1\r\n 2"; the empty
// line then brings the length to 12.
HeaderBlock split_header_fields(std::string_view bytes) {
  HeaderBlock block;
  bool names_clean = true;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t end = after_line(bytes, pos);
    const std::string_view line = bytes.substr(pos, end - pos);
    if (line == "\r\n" || line == "\n") {
      block.end = BlockEnd::EmptyLine;
      pos = end;
      break;
    }
    const std::size_t colon = line.find(':');
    // A line without a colon gets an empty name and stops the split below, so `colon` is a real
    // index wherever the value is cut.
    std::string_view name = colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
    while (!name.empty() && is_fold_blank(name.back())) name.remove_suffix(1);
    bool well_formed = !name.empty();
    for (char c : name) {
      if (is_header_space(c)) well_formed = false;
      if (is_control_or_del(static_cast<unsigned char>(c))) names_clean = false;
    }
    if (!well_formed) {
      // `pos` stays at the start of this line, which keeps the line out of `length`.
      block.end = BlockEnd::NotAField;
      break;
    }
    // The field runs on over the lines that start with a blank.
    std::size_t field_end = end;
    while (field_end < bytes.size() && is_fold_blank(bytes[field_end])) field_end = after_line(bytes, field_end);
    // A line of blanks only, such as " \r\n", is a continuation and does not end the block.
    std::string_view value = bytes.substr(pos + colon + 1, field_end - pos - colon - 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
    block.fields.push_back({name, value});
    pos = field_end;
  }
  block.length = pos;
  block.plain = block.end == BlockEnd::EmptyLine && !block.fields.empty() && names_clean &&
                clean_line_ends(bytes.substr(0, pos));
  return block;
}

bool is_plain_value(std::string_view raw) {
  for (unsigned char c : raw)
    if (!(c >= 0x20 && c < 0x7F) && c != '\t' && c != '\r' && c != '\n') return false;
  return raw.find("=?") == std::string_view::npos;
}

// The blank that starts a continuation line is kept as the separator: " a\r\n b" becomes "a b".
std::string plain_value(std::string_view raw) {
  while (!raw.empty() && is_header_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_header_space(raw.back())) raw.remove_suffix(1);
  std::string out;
  out.reserve(raw.size());
  for (char c : raw)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

}  // namespace pimo::header_fields
