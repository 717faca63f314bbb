/*
 * Splits the query of a link into decoded name and value pairs and looks up one value by name.
 * query_param_value cuts out the text between "?" and "#", query_pairs splits it at "&" and then
 * at the first "=", and form_decode turns each half into raw bytes. Splitting comes before
 * decoding, so an escaped "%26" or "%3D" inside a value is not taken for a separator.
 */
#include "core/invoice/remote_original.h"

#include "core/process_state.h"

namespace pimo::invoice::remote_original {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a space, "%XY" a byte; a "%" without two hex
// digits stays as it is.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a plus sign; it goes straight to the output and so does not
      // become a space.
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::vector<QueryPair> query_pairs(std::string_view encoded_query) {
  std::vector<QueryPair> out;
  while (true) {
    const auto amp = encoded_query.find('&');
    const auto pair = encoded_query.substr(0, amp);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      // "a=b=c" becomes the name "a" with the value "b=c".
      out.push_back({form_decode(pair.substr(0, eq)),
                     eq == std::string_view::npos ? std::nullopt : std::optional(form_decode(pair.substr(eq + 1)))});
    }
    if (amp == std::string_view::npos) return out;
    encoded_query.remove_prefix(amp + 1);
  }
}

std::optional<std::string> query_param_value(std::string_view url, std::string_view name) {
  const auto question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  auto query = url.substr(question + 1);
  for (auto& pair : query_pairs(query.substr(0, query.find('#'))))
    if (pair.name == name) return process_state::lossy_utf8(pair.value.value_or(std::string()));
  return std::nullopt;
}

}  // namespace pimo::invoice::remote_original
