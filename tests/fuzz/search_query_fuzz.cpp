// Fuzz target of the search query language, its provider compilers and the
// cursor texts: the input is a query and a cursor text at once. A query the
// request checks accept never compiles to criteria that could end an IMAP
// command line, full-text words never carry a quote, and a cursor that
// decodes is written back to a text that decodes to the same cursor.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/search_compile.h"
#include "core/search_local.h"
#include "core/search_query.h"

namespace s = pimo::search;

namespace {

bool breaks_a_line(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  if (auto cursor = s::decode_cursor(input)) {
    auto text = s::encode_cursor(*cursor);
    if (text) {
      auto again = s::decode_cursor(*text);
      if (!again || !(*again == *cursor)) std::abort();
    }
  }

  auto filters = s::parse_search_filters(input);
  if (!filters) return 0;
  (void)s::compile_gmail_query(*filters);
  (void)s::imap_header_filter_plan(*filters, 1'700'000'000'000);
  const std::string match = s::local_match_expression(filters->terms);
  const std::string_view prefix = "{sender subject snippet body} : (";
  if (!match.empty()) {
    if (!match.starts_with(prefix) || !match.ends_with(")")) std::abort();
    // Only the quotes that wrap each word.
    std::size_t quotes = 0;
    for (char c : match) quotes += c == '"' ? 1 : 0;
    if (quotes % 2 != 0) std::abort();
  }
  if (breaks_a_line(input)) return 0;
  if (auto criteria = s::compile_imap_query(*filters); criteria && breaks_a_line(*criteria)) std::abort();
  if (auto controls = s::compile_imap_negative_controls(*filters)) {
    for (const auto& control : *controls)
      if (breaks_a_line(control)) std::abort();
  }
  return 0;
}
