/*
 * Reads top-level mail header fields along two paths: a full GMime parse of the message, and a
 * lighter split by header_fields whose values are decoded one at a time. parse_named_header_fields
 * chooses by the block's plain flag, while the first-value lookups take the split whatever that
 * flag says. Functions that call GMime run ensure_gmime first, because the library must be set up
 * before its other calls. The full parser and the single-value decoder share one options object,
 * so both fall back to the same charsets.
 */
#include "core/mime_headers.h"

#include <gmime/gmime.h>

#include <mutex>

#include "core/header_fields.h"
#include "core/text.h"

namespace pimo::mime_headers {

void ensure_gmime() {
  static std::once_flag once;
  // Concurrent first callers block here until g_mime_init has returned, so none goes on with a
  // half-initialised library.
  std::call_once(once, [] { g_mime_init(); });
}

void unref_object(void* object) {
  if (object != nullptr) g_object_unref(object);
}

GMimeParserOptions* parser_options() {
  static GMimeParserOptions* options = [] {
    ensure_gmime();
    GMimeParserOptions* o = g_mime_parser_options_new();
    // Tried in order, with the null pointer marking the end: a lone byte 0xE9 is not valid UTF-8
    // and so becomes "é" through iso-8859-1.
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
  // The parser holds its own reference, so the stream lives until the parser is released.
  g_object_unref(stream);
  g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
  GMimeMessage* message = g_mime_parser_construct_message(parser, parser_options());
  g_object_unref(parser);
  if (message == nullptr) return std::nullopt;
  std::vector<HeaderField> fields;
  GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(message));
  // A missing list counts as zero fields and gives an empty vector, which callers can tell from
  // the nullopt of a failed parse.
  int count = list != nullptr ? g_mime_header_list_get_count(list) : 0;
  fields.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* name = g_mime_header_get_name(header);
    const char* value = g_mime_header_get_value(header);
    // The name and value pointers belong to the message, so they are copied before it is released
    // below.
    fields.push_back({name != nullptr ? name : "", value != nullptr ? value : ""});
  }
  g_object_unref(message);
  return fields;
}

namespace {

bool is_wanted_header_name(std::string_view name, std::span<const std::string_view> names) {
  for (auto wanted : names)
    if (text::ascii_iequals(name, wanted)) return true;
  return false;
}

}  // namespace

std::optional<NamedHeaderFields> parse_named_header_fields(std::string_view bytes,
                                                           std::span<const std::string_view> names) {
  NamedHeaderFields out;
  const auto block = header_fields::split_header_fields(bytes);
  if (block.plain) {
    out.split_here = true;
    for (const auto& field : block.fields) {
      if (!is_wanted_header_name(field.name, names)) continue;
      out.fields.push_back({std::string(field.name), header_fields::is_plain_value(field.value)
                                                         ? header_fields::plain_value(field.value)
                                                         : decode_header_value(field.value)});
    }
    return out;
  }
  // Only this path can answer nullopt; a plain block without a wanted field gives an empty list
  // instead.
  auto all = parse_header_fields(bytes);
  if (!all) return std::nullopt;
  for (auto& field : *all)
    if (is_wanted_header_name(field.name, names)) out.fields.push_back(std::move(field));
  return out;
}

std::string decode_header_value(std::string_view raw) {
  ensure_gmime();
  // GMime reads up to a terminating NUL, which a string_view need not have, hence the copy.
  std::string text(raw);
  char* unfolded = g_mime_utils_header_unfold(text.c_str());
  char* decoded = g_mime_utils_header_decode_text(parser_options(), unfolded);
  std::string out = decoded != nullptr ? decoded : "";
  g_free(decoded);
  g_free(unfolded);
  return out;
}

bool decodes_to_itself(std::string_view raw) { return header_fields::is_plain_value(raw); }

std::optional<std::int64_t> header_date_ms(std::string_view value) {
  ensure_gmime();
  const std::string text(value);
  GDateTime* date = g_mime_utils_header_decode_date(text.c_str());
  if (date == nullptr) return std::nullopt;
  // The Unix time already accounts for the zone: "Thu, 1 Jan 1970 01:00:10 +0100" gives 10
  // seconds, thus 10000.
  const std::int64_t ms = g_date_time_to_unix(date) * 1000 + g_date_time_get_microsecond(date) / 1000;
  g_date_time_unref(date);
  return ms;
}

std::vector<std::optional<std::string>> first_header_values(std::string_view bytes,
                                                            std::span<const std::string_view> names) {
  auto raw = first_header_raw_values(bytes, names);
  // Slot i answers names[i]; a field that is present but empty yields an empty string, not none.
  std::vector<std::optional<std::string>> values(names.size());
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (raw[i]) values[i] = decode_header_value(*raw[i]);
  return values;
}

std::vector<std::optional<std::string_view>> first_header_raw_values(std::string_view bytes,
                                                                     std::span<const std::string_view> names) {
  std::vector<std::optional<std::string_view>> values(names.size());
  for (const auto& field : header_fields::split_header_fields(bytes).fields)
    for (std::size_t i = 0; i < names.size(); ++i)
      if (!values[i] && text::ascii_iequals(field.name, names[i])) values[i] = field.value;
  return values;
}

}  // namespace pimo::mime_headers
