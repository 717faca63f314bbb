/*
 * Works on bytes and text views with no state kept between calls: it tells an image's format, adds
 * up a GIF's declared pixels, trims, counts and cuts UTF-8 text, and puts recognised lines into
 * reading order. The text functions share one decoder, codePointAt, which moves on by at least one
 * byte whatever it finds, so their loops end even on broken UTF-8. The GIF walk checks lengths
 * before it reads a field and leaves the data blocks to skipSubBlocks.
 */
#include "PimoMac/invoices/InvoiceRecognitionParts.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace pimo::ui::recognition {

namespace {

// The code point at `at` and its length in bytes; a byte that starts no
// well-formed sequence is one character of its own (U+FFFD).
std::pair<char32_t, std::size_t> codePointAt(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  if (lead < 0x80) return {lead, 1};
  const std::size_t length = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > s.size()) return {0xFFFD, 1};
  // The mask drops the length bits. For E3 80 80 it is 0x0F, leaving 3, and two rounds of six bits
  // make U+3000, which isBlank accepts.
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(s[at + i]);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (next & 0x3F);
  }
  return {c, length};
}

// The start of the code point that ends just before `end`.
std::size_t previousStart(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  for (std::size_t back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; ++back)
    --start;
  // A sequence that does not decode to exactly these bytes is its last byte.
  return codePointAt(s, start).second == end - start ? start : end - 1;
}

std::uint16_t le16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The offset after the data sub-blocks that start at `at`, or none when
// they run past the end.
std::optional<std::size_t> skipSubBlocks(std::string_view s, std::size_t at) {
  // A start or a jump beyond the end fails this test and yields none, so callers need not check
  // `at` first.
  while (at < s.size()) {
    const auto size = static_cast<unsigned char>(s[at]);
    ++at;
    if (size == 0) return at;
    at += size;
  }
  return std::nullopt;
}

}  // namespace

ImageKind imageKindOf(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return ImageKind::png;
  if (b.starts_with("\xff\xd8\xff")) return ImageKind::jpeg;
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return ImageKind::gif;
  // The explicit length 4 keeps the NUL byte: read as plain C strings these would shrink to "II*"
  // and "MM".
  if (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4))) return ImageKind::tiff;
  if (b.starts_with("BM") && b.size() >= 26) return ImageKind::bmp;
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return ImageKind::webp;
  return ImageKind::none;
}

std::optional<std::uint64_t> gifDeclaredPixels(std::string_view s) {
  if (imageKindOf(s) != ImageKind::gif || s.size() < 13) return std::nullopt;
  // Widened before multiplying: 65535 by 65535 is 4,294,836,225, too large for the int that two
  // 16-bit values promote to.
  std::uint64_t pixels = std::uint64_t{le16(s, 6)} * le16(s, 8);
  const auto screenFlags = static_cast<unsigned char>(s[10]);
  std::size_t at = 13;
  // The colour table takes 3 bytes for each of 2 to the power n+1 entries, n being the low three
  // flag bits: n = 7 gives 3 << 8 = 768 bytes to skip.
  if (screenFlags & 0x80) at += 3u << ((screenFlags & 0x07) + 1);
  while (at < s.size()) {
    const auto introducer = static_cast<unsigned char>(s[at]);
    if (introducer == 0x3B) break;  // the trailer
    if (introducer == 0x21) {       // an extension: its label, then sub-blocks
      const auto next = skipSubBlocks(s, at + 2);
      if (!next) break;
      at = *next;
    } else if (introducer == 0x2C) {  // an image descriptor
      if (at + 10 > s.size()) break;
      // A frame counts once its descriptor is complete, before its data is walked, so a file cut
      // off inside that data still reports it.
      pixels = saturatingAdd(pixels, std::uint64_t{le16(s, at + 5)} * le16(s, at + 7));
      const auto flags = static_cast<unsigned char>(s[at + 9]);
      at += 10;
      if (flags & 0x80) at += 3u << ((flags & 0x07) + 1);
      // The LZW code size, then the image data's sub-blocks.
      const auto next = skipSubBlocks(s, at + 1);
      if (!next) break;
      at = *next;
    } else {
      break;
    }
  }
  return pixels;
}

bool isBlank(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trimBlank(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, length] = codePointAt(text, begin);
    if (!isBlank(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previousStart(text, end);
    if (!isBlank(codePointAt(text, start).first)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t nonBlankCount(std::string_view text, std::size_t enough) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size() && count < enough;) {
    const auto [c, length] = codePointAt(text, at);
    if (!isBlank(c)) ++count;
    at += length;
  }
  return count;
}

std::string cutToGraphemes(std::string_view text, std::size_t limit) {
  // A cluster holds at least one code point: a text of no more code points
  // than the limit stays whole without asking ICU.
  std::size_t codePoints = 0;
  std::size_t at = 0;
  // Stops one past the limit, which is enough to know the text is longer: with limit 3, a text of
  // 1,000 code points is read up to the fourth.
  while (at < text.size() && codePoints <= limit) {
    at += codePointAt(text, at).second;
    ++codePoints;
  }
  if (codePoints <= limit) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
      ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status), &ubrk_close);
  // ICU calls do nothing once `status` holds a failure, so one check covers both opens. `utext` is
  // declared first and so outlives the iterator that reads it.
  if (U_SUCCESS(status)) ubrk_setUText(breaks.get(), utext.get(), &status);
  if (U_FAILURE(status)) {
    // Without ICU's clusters the cut falls between code points.
    std::size_t end = 0;
    for (std::size_t n = 0; n < limit; ++n) end += codePointAt(text, end).second;
    return std::string(text.substr(0, end));
  }
  int32_t end = ubrk_first(breaks.get());
  for (std::size_t n = 0; n < limit; ++n) {
    const int32_t next = ubrk_next(breaks.get());
    // There can be fewer clusters than code points: with limit 3, two letters each followed by a
    // combining accent are 4 code points but 2 clusters, and the text stays whole.
    if (next == UBRK_DONE) return std::string(text);
    end = next;
  }
  // Boundaries over a UTF-8 UText are byte offsets, so `end` can cut the view directly.
  return std::string(text.substr(0, static_cast<std::size_t>(end)));
}

std::vector<std::string> linesInReadingOrder(std::vector<RecognisedLine> lines, int imageHeight) {
  // At least 1, so `reach` below never falls under the group's own top; a negative height would
  // leave the group empty and the loop standing still.
  const double height = std::max(imageHeight, 1);
  std::erase_if(lines, [&](const RecognisedLine& line) {
    return line.text.empty() || line.height < kMinimumLineHeight * height;
  });
  std::stable_sort(lines.begin(), lines.end(),
                   [](const RecognisedLine& a, const RecognisedLine& b) { return a.top < b.top; });
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (auto group = lines.begin(); group != lines.end();) {
    // Measured from the group's first line, not from the previous one. At height 1000 the reach is
    // 15 pixels: of the tops 100, 112 and 118, the first two form a group and 118 starts the next.
    const double reach = group->top + kLineGrouping * height;
    auto end = std::find_if(group, lines.end(), [&](const RecognisedLine& line) { return line.top > reach; });
    std::stable_sort(group, end, [](const RecognisedLine& a, const RecognisedLine& b) { return a.left < b.left; });
    for (auto line = group; line != end; ++line) out.push_back(std::move(line->text));
    group = end;
  }
  return out;
}

}  // namespace pimo::ui::recognition
