// The MIME parser (GMime) as the core's modules share it: one-time library
// set-up, and the top-level header fields of a header block or message with
// their decoded values (folding joined, encoded words decoded, raw 8-bit
// text read as UTF-8 or else Latin-1). Every caller that compares decoded
// header values across runs goes through this one parser.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _GMimeParserOptions;

namespace pimo::mime_headers {

// Initialises GMime once per process.
void ensure_gmime();

// The parser options every reader shares: raw 8-bit header text is read as
// UTF-8, or as Latin-1 when it is not valid UTF-8, whatever the locale.
_GMimeParserOptions* parser_options();

// Drops one reference of a GMime (GObject) object; null is ignored.
void unref_object(void* object);

// Holds one reference of a GMime object and drops it when it goes.
template <class T>
struct Owned {
  T* ptr = nullptr;
  explicit Owned(T* p) : ptr(p) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { unref_object(ptr); }
};

struct HeaderField {
  std::string name;   // as written
  std::string value;  // decoded
};

// The top-level header fields in order, or none when the bytes do not parse
// as an Internet message.
std::optional<std::vector<HeaderField>> parse_header_fields(std::string_view bytes);

// The top-level fields whose names are among `names` (ASCII case ignored),
// every one in order, as parse_header_fields gives them. A plain block
// (header_fields::HeaderBlock::plain) is split without building the message
// and only those fields' values are decoded, plain values (is_plain_value)
// without the decoder; any other block takes the full parse.
// `split_here` tells which: when set, the fields are those the quick lookups
// below find in the same bytes.
struct NamedHeaderFields {
  std::vector<HeaderField> fields;
  bool split_here = false;
};
std::optional<NamedHeaderFields> parse_named_header_fields(std::string_view bytes,
                                                           std::span<const std::string_view> names);

// The decoded value of the first top-level field of each wanted name (ASCII
// case ignored; none when absent), without building the message: the fields
// of header_fields::split_header_fields, each value unfolded and decoded by
// the MIME parser's own header decoder. For a plain block these are the
// values parse_header_fields gives.
std::vector<std::optional<std::string>> first_header_values(std::string_view bytes,
                                                            std::span<const std::string_view> names);

// As first_header_values, but each value as written: the bytes after the
// colon up to the field's last line break, folding kept.
std::vector<std::optional<std::string_view>> first_header_raw_values(std::string_view bytes,
                                                                     std::span<const std::string_view> names);

// One raw value unfolded and decoded by the MIME parser's header decoder.
std::string decode_header_value(std::string_view raw);

// The moment a Date value names (RFC 5322, with the obsolete forms the MIME
// parser's date decoder reads), in epoch milliseconds; none when it names
// none.
std::optional<std::int64_t> header_date_ms(std::string_view value);

// True when decoding can change no more than white space: printable ASCII,
// tabs and line breaks, without an encoded word (header_fields::is_plain_value).
bool decodes_to_itself(std::string_view raw);

}  // namespace pimo::mime_headers
