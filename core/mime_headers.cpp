#include "core/mime_headers.h"

#include <gmime/gmime.h>

#include <mutex>

namespace pimo::mime_headers {

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

namespace {

// Raw 8-bit header text is read as UTF-8, or as Latin-1 when it is not
// valid UTF-8, whatever the process locale.
GMimeParserOptions* parser_options() {
  static GMimeParserOptions* options = [] {
    GMimeParserOptions* o = g_mime_parser_options_new();
    const char* charsets[] = {"UTF-8", "iso-8859-1", nullptr};
    g_mime_parser_options_set_fallback_charsets(o, charsets);
    return o;
  }();
  return options;
}

}  // namespace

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

}  // namespace pimo::mime_headers
