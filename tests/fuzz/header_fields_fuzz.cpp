// Fuzz target of the header-field splitter and the MIME header reader built
// on it: fields lie inside the input with names that hold no blank or line
// break; a plain value's unfolding in a plain block is what the MIME
// parser's decoder gives; and the named fields of the quick split agree
// with the full parse's, byte for byte, on every input (odd blocks take the
// full parse); a Date value reads as a moment or none.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/header_fields.h"
#include "core/mime_headers.h"
#include "core/text.h"

namespace hf = pimo::header_fields;
namespace mh = pimo::mime_headers;

namespace {

constexpr std::array<std::string_view, 7> kNames = {"Subject", "From", "To", "Message-ID", "Date", "References",
                                                    "Delivered-To"};

bool inside(std::string_view part, std::string_view whole) {
  return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto block = hf::split_header_fields(input);
  if (block.length > input.size()) std::abort();
  if (block.plain && (block.end != hf::BlockEnd::EmptyLine || block.fields.empty())) std::abort();
  for (const auto& field : block.fields) {
    if (!inside(field.name, input) || !inside(field.value, input)) std::abort();
    if (field.name.empty() || field.name.find_first_of(" \t\r\n") != std::string_view::npos) std::abort();
    if (block.plain && hf::is_plain_value(field.value) &&
        hf::plain_value(field.value) != mh::decode_header_value(field.value))
      std::abort();
  }
  // The first raw value of each name is the split's first field of it.
  const auto raw = mh::first_header_raw_values(input, kNames);
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    std::optional<std::string_view> want;
    for (const auto& field : block.fields)
      if (pimo::text::ascii_iequals(field.name, kNames[i])) {
        want = field.value;
        break;
      }
    if (raw[i] != want) std::abort();
  }
  const auto quick = mh::parse_named_header_fields(input, kNames);
  const auto full = mh::parse_header_fields(input);
  if (quick.has_value() != full.has_value()) std::abort();
  if (!quick) return 0;
  if (quick->split_here != block.plain) std::abort();
  std::vector<std::pair<std::string_view, std::string_view>> want;
  for (const auto& f : *full)
    for (auto name : kNames)
      if (pimo::text::ascii_iequals(f.name, name)) want.emplace_back(f.name, f.value);
  if (want.size() != quick->fields.size()) std::abort();
  for (std::size_t i = 0; i < want.size(); ++i)
    if (want[i].first != quick->fields[i].name || want[i].second != quick->fields[i].value) std::abort();
  // A Date value reads as a moment or as none, the same each time.
  for (const auto& f : quick->fields)
    if (pimo::text::ascii_iequals(f.name, "Date") && mh::header_date_ms(f.value) != mh::header_date_ms(f.value))
      std::abort();
  return 0;
}
