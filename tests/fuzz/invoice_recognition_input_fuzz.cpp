// Fuzz target of what the text recognition of invoice documents reads from
// a file's bytes before any library decodes them, and of what it does with
// the texts that come back: any input reads without fault; only GIF bytes
// declare GIF pixels, never fewer than the screen's; trimming keeps a part
// of the text, is idempotent and drops no non-blank character; a cut is a
// prefix, and a text no longer than the limit stays whole; the reading
// order gives every kept line exactly once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "PimoMac/invoices/InvoiceRecognitionParts.h"

using namespace pimo::ui::recognition;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const ImageKind kind = imageKindOf(input);
  const auto gif = gifDeclaredPixels(input);
  if (gif.has_value() != (kind == ImageKind::gif && size >= 13)) std::abort();
  if (gif) {
    auto le16 = [&](std::size_t at) { return std::uint64_t{data[at]} | std::uint64_t{data[at + 1]} << 8; };
    if (*gif < le16(6) * le16(8)) std::abort();
  }

  const std::string_view trimmed = trimBlank(input);
  if (trimmed.data() < input.data() || trimmed.data() + trimmed.size() > input.data() + input.size()) std::abort();
  if (trimBlank(trimmed) != trimmed) std::abort();
  if (nonBlankCount(trimmed, size + 1) != nonBlankCount(input, size + 1)) std::abort();
  if (nonBlankCount(input, 8) > 8) std::abort();

  const std::size_t limit = size == 0 ? 0 : data[0] % 64;
  const std::string cut = cutToGraphemes(input, limit);
  if (!input.starts_with(cut)) std::abort();
  if (cutToGraphemes(input, size) != input) std::abort();

  // Lines from the bytes: five bytes of box, then up to three of text.
  std::vector<RecognisedLine> lines;
  for (std::size_t at = 0; at + 8 <= size; at += 8)
    lines.push_back({data[at] * 8, data[at + 1] * 8 + data[at + 2], data[at + 3],
                     std::string(input.substr(at + 5, data[at + 4] % 4))});
  const int height = size > 0 ? data[size - 1] * 16 : 0;
  std::vector<std::string> kept;
  for (const auto& line : lines)
    if (!line.text.empty() && line.height >= kMinimumLineHeight * std::max(height, 1)) kept.push_back(line.text);
  std::vector<std::string> ordered = linesInReadingOrder(lines, height);
  std::sort(kept.begin(), kept.end());
  std::sort(ordered.begin(), ordered.end());
  if (kept != ordered) std::abort();
  return 0;
}
