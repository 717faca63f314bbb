// The MIME parser (GMime) as the core's modules share it: one-time library
// set-up, and the top-level header fields of a header block or message with
// their decoded values (folding joined, encoded words decoded, raw 8-bit
// text read as UTF-8 or else Latin-1). Every caller that compares decoded
// header values across runs goes through this one parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pimo::mime_headers {

// Initialises GMime once per process.
void ensure_gmime();

struct HeaderField {
  std::string name;   // as written
  std::string value;  // decoded
};

// The top-level header fields in order, or none when the bytes do not parse
// as an Internet message.
std::optional<std::vector<HeaderField>> parse_header_fields(std::string_view bytes);

}  // namespace pimo::mime_headers
