/*
 * Flattens a parsed BODYSTRUCTURE tree into a list of attachments or a list of displayable text
 * parts. Both lists come from one recursive walk that builds section paths on the way down and
 * hands leaves to a callback, so a part gets the same number in either list. The callbacks filter
 * what they are given and append to the caller's vector, which is never cleared here.
 */
#include "core/imap_client/body_parts.h"

#include "core/imap_client/attachment_limits.h"
#include "core/imap_client/mime_parameters.h"
#include "core/text.h"

namespace pimo::imap_client {
namespace {

using Kind = BodyStructure::Kind;

// Only the presence of the parameter counts, not its value, so a part with an empty name still
// matches.
bool has_matching_name(const std::vector<BodyParameter>& params, std::string_view wanted) {
  for (const auto& p : params)
    if (match_parameter_name(p.name, wanted).form != ParameterNameMatch::Form::None) return true;
  return false;
}

// Decodes one UTF-8 code point at `pos` (invalid bytes count as one
// character of their own value).
std::uint32_t next_code_point(std::string_view s, std::size_t& pos) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(pos);
  // The length test comes first, so a sequence cut off by the end of the string is never read past
  // its end and falls through to the stray-byte case.
  auto cont = [&](std::size_t n) {
    if (pos + n >= s.size()) return false;
    for (std::size_t i = 1; i <= n; ++i)
      if ((b(pos + i) & 0xC0) != 0x80) return false;
    return true;
  };
  if (c < 0x80) {
    pos += 1;
    return c;
  }
  if ((c & 0xE0) == 0xC0 && cont(1)) {
    // For the bytes C3 A9 this gives (0x03 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = ((c & 0x1Fu) << 6) | (b(pos + 1) & 0x3Fu);
    pos += 2;
    return cp;
  }
  if ((c & 0xF0) == 0xE0 && cont(2)) {
    std::uint32_t cp = ((c & 0x0Fu) << 12) | ((b(pos + 1) & 0x3Fu) << 6) | (b(pos + 2) & 0x3Fu);
    pos += 3;
    return cp;
  }
  if ((c & 0xF8) == 0xF0 && cont(3)) {
    std::uint32_t cp = ((c & 0x07u) << 18) | ((b(pos + 1) & 0x3Fu) << 12) | ((b(pos + 2) & 0x3Fu) << 6) |
                       (b(pos + 3) & 0x3Fu);
    pos += 4;
    return cp;
  }
  // Advancing even on a bad byte keeps the caller's loop finite. The returned marker cannot clash
  // with a decoded character, since four bytes yield at most 0x1FFFFF.
  pos += 1;
  return 0xFFFFFFFFu;  // a stray byte: kept as it is
}

// The last two ranges are the bidirectional embedding, override and isolate controls, which can
// make a name display in a different order from the one it is stored in.
bool is_dropped_character(std::uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// Cleans a file name from the outside: trimmed, surrounding quotes
// stripped, reduced to its last path component, controls and bidirectional
// formatting characters dropped, cut to 1,024 characters, trimmed again.
std::string clean_filename(std::string_view raw) {
  std::string_view s = text::trim_unicode(raw);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  // Either slash counts as a separator whatever the platform: "C:\docs\a.pdf" becomes "a.pdf". A
  // name that ends in a separator becomes empty, and the caller then substitutes a generated one.
  auto sep = s.find_last_of("/\\");
  if (sep != std::string_view::npos) s = s.substr(sep + 1);
  std::string kept;
  kept.reserve(s.size());
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < s.size() && chars < kAttachmentFilenameChars;) {
    std::size_t start = pos;
    std::uint32_t cp = next_code_point(s, pos);
    // Dropped characters do not use up the length limit, while a stray byte is kept and counts as
    // one character.
    if (cp != 0xFFFFFFFFu && is_dropped_character(cp)) continue;
    kept.append(s.substr(start, pos - start));
    ++chars;
  }
  // Dropping a control or cutting at the limit can leave white space at an end that the first trim
  // could not see.
  return std::string(text::trim_unicode(kept));
}

std::string lower_mime_type(const BodyStructure& node) {
  std::string out;
  out.reserve(node.type.size() + 1 + node.subtype.size());
  out += node.type;
  out += '/';
  out += node.subtype;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

template <class Visit>
void walk(const BodyStructure& node, std::string_view path, const Visit& visit_leaf, bool attachments);

// The numbering below a message part that is descended into.
template <class Visit>
void walk_message_body(const BodyStructure& message, std::string_view path, const Visit& visit_leaf,
                       bool attachments) {
  if (message.children.empty()) return;
  const BodyStructure& inner = message.children.front();
  // A multipart directly inside a message adds no level of its own. For a message at "2", the
  // multipart's children become "2.1" and "2.2", and a body that is not multipart becomes "2.1".
  if (inner.kind == Kind::Multipart) {
    walk(inner, path, visit_leaf, attachments);
  } else {
    walk(inner, child_section_path(path, 1), visit_leaf, attachments);
  }
}

template <class Visit>
void walk(const BodyStructure& node, std::string_view path, const Visit& visit_leaf, bool attachments) {
  switch (node.kind) {
    case Kind::Multipart: {
      // Part numbers start at 1. Under an empty root path the children are "1" and "2", and a
      // multipart at "2" numbers its own children "2.1" and "2.2".
      std::uint32_t k = 0;
      for (const auto& child : node.children) walk(child, child_section_path(path, ++k), visit_leaf, attachments);
      return;
    }
    case Kind::Message:
      // An attached message is never descended into. With attachments false it is skipped
      // entirely, so its text does not turn up among the outer message's display parts.
      if (is_attachment_part(node)) {
        if (attachments) visit_leaf(node, path);
        return;
      }
      walk_message_body(node, path, visit_leaf, attachments);
      return;
    case Kind::Basic:
    case Kind::Text: visit_leaf(node, path); return;
  }
}

}  // namespace

std::string child_section_path(std::string_view path, std::uint32_t k) {
  std::string out;
  if (!path.empty()) {
    out.assign(path);
    out.push_back('.');
  }
  out += std::to_string(k);
  return out;
}

// Any one sign is enough, so an inline part with a filename, or a text/plain part with a name, is
// listed as an attachment and left out of the display parts.
bool is_attachment_part(const BodyStructure& node) {
  const auto& d = node.extension.disposition;
  if (d && text::ascii_iequals(d->type, "attachment")) return true;
  if (d && has_matching_name(d->parameters, "filename")) return true;
  return has_matching_name(node.parameters, "name");
}

std::string transfer_encoding_kind(std::string_view encoding) {
  // The five known encodings are spelt in lower case, as is any other token.
  return text::ascii_lower(encoding);
}

void collect_attachment_parts(const BodyStructure& part, std::string_view path,
                              std::vector<FetchedAttachmentMetadata>& out) {
  if (!is_attachment_part(part)) return;
  auto value = mime_parameter_value(part, ParameterList::Disposition, "filename");
  if (!value) value = mime_parameter_value(part, ParameterList::ContentType, "name");
  // Decoding comes before cleaning, so separators and control characters that were hidden by the
  // encoding are removed too.
  std::string filename = value ? clean_filename(decode_encoded_filename(*value)) : std::string();
  // The number is the position in the output list, not a count of unnamed parts: with two entries
  // already collected, the next unnamed part is "attachment-3".
  if (filename.empty()) filename = "attachment-" + std::to_string(out.size() + 1);
  out.push_back({std::move(filename), lower_mime_type(part), path.empty() ? std::string("1") : std::string(path),
                 transfer_encoding_kind(part.fields.encoding), part.fields.octets});
}

void walk_body_structure(const BodyStructure& node, std::string_view path,
                         std::vector<FetchedAttachmentMetadata>& out) {
  auto leaf = [&out](const BodyStructure& part, std::string_view at) { collect_attachment_parts(part, at, out); };
  walk(node, path, leaf, true);
}

void find_display_parts(const BodyStructure& node, std::string_view path, std::vector<DisplayPartMetadata>& out) {
  auto leaf = [&out](const BodyStructure& part, std::string_view at) {
    if (is_attachment_part(part)) return;
    std::string type = lower_mime_type(part);
    if (type != "text/plain" && type != "text/html") return;
    std::optional<std::string> charset;
    // The first charset parameter wins; without one the field stays unset.
    for (const auto& p : part.parameters)
      if (text::ascii_lower(p.name) == "charset") {
        charset = p.value;
        break;
      }
    out.push_back({std::move(type), at.empty() ? std::string("1") : std::string(at), std::move(charset),
                   transfer_encoding_kind(part.fields.encoding), part.fields.octets});
  };
  walk(node, path, leaf, false);
}

}  // namespace pimo::imap_client
