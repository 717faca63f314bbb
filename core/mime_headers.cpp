#include "core/mime_headers.h"

#include <gmime/gmime.h>

#include <mutex>

#include "core/text.h"

namespace pimo::mime_headers {

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

void unref_object(void* object) {
  if (object != nullptr) g_object_unref(object);
}

GMimeParserOptions* parser_options() {
  static GMimeParserOptions* options = [] {
    ensure_gmime();
    GMimeParserOptions* o = g_mime_parser_options_new();
    const char* charsets[] = {"UTF-8", "iso-8859-1", nullptr};
    g_mime_parser_options_set_fallback_charsets(o, charsets);
    return o;
  }();
  return options;
}

std::optional<std::vector<HeaderField>> parse_header_fields(std::string_view bytes) {
  ensure_gmime();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_object_unref(stream);
  g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
  GMimeMessage* message = g_mime_parser_construct_message(parser, parser_options());
  g_object_unref(parser);
  if (message == nullptr) return std::nullopt;
  std::vector<HeaderField> fields;
  GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(message));
  int count = list != nullptr ? g_mime_header_list_get_count(list) : 0;
  fields.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* name = g_mime_header_get_name(header);
    const char* value = g_mime_header_get_value(header);
    fields.push_back({name != nullptr ? name : "", value != nullptr ? value : ""});
  }
  g_object_unref(message);
  return fields;
}

namespace {

// The end of the line starting at `pos` (the index after its LF, or the end).
std::size_t line_end(std::string_view s, std::size_t pos) {
  auto nl = s.find('\n', pos);
  return nl == std::string_view::npos ? s.size() : nl + 1;
}

}  // namespace

std::string decode_header_value(std::string_view raw) {
  ensure_gmime();
  std::string text(raw);
  char* unfolded = g_mime_utils_header_unfold(text.c_str());
  char* decoded = g_mime_utils_header_decode_text(parser_options(), unfolded);
  std::string out = decoded != nullptr ? decoded : "";
  g_free(decoded);
  g_free(unfolded);
  return out;
}

bool decodes_to_itself(std::string_view raw) {
  for (unsigned char c : raw)
    if (!(c >= 0x20 && c < 0x7F) && c != '\t' && c != '\r' && c != '\n') return false;
  return raw.find("=?") == std::string_view::npos;
}

std::vector<std::optional<std::string>> first_header_values(std::string_view bytes,
                                                            std::span<const std::string_view> names) {
  auto raw = first_header_raw_values(bytes, names);
  std::vector<std::optional<std::string>> values(names.size());
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (raw[i]) values[i] = decode_header_value(*raw[i]);
  return values;
}

std::vector<std::optional<std::string_view>> first_header_raw_values(std::string_view bytes,
                                                                     std::span<const std::string_view> names) {
  std::vector<std::optional<std::string_view>> values(names.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = line_end(bytes, pos);
    std::string_view line = bytes.substr(pos, end - pos);
    if (line == "\r\n" || line == "\n") break;
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) break;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name.empty() || name.find_first_of(" \t\r\n") != std::string_view::npos) break;
    // The field runs on over the lines that start with a blank.
    std::size_t field_end = end;
    while (field_end < bytes.size() && (bytes[field_end] == ' ' || bytes[field_end] == '\t'))
      field_end = line_end(bytes, field_end);
    for (std::size_t i = 0; i < names.size(); ++i)
      if (!values[i] && text::ascii_iequals(name, names[i])) {
        std::string_view raw = bytes.substr(pos + colon + 1, field_end - pos - colon - 1);
        while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.remove_suffix(1);
        values[i] = raw;
      }
    pos = field_end;
  }
  return values;
}

}  // namespace pimo::mime_headers
