// The steps of invoice text recognition that need none of the libraries that
// decode, render and recognise: what kind of image a file's first bytes show,
// how many pixels a GIF declares before anything decodes it, the blank set of
// page texts, the cut of a long text and the reading order of recognised
// lines. Invoice files are hostile input: everything here reads only the
// bytes it is given and trusts no declared length.
//
//   imageKindOf(bytes)                       // ImageKind::png, ... or none
//   gifDeclaredPixels(bytes)                 // the screen and every frame
//   trimBlank("\n  text \u2028")             // "text"
//   nonBlankCount(text, 8) >= 8              // a usable text layer
//   cutToGraphemes(text, 1'048'576)          // whole user-perceived characters
//   linesInReadingOrder(boxes, imageHeight)  // top to bottom, left to right
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pimo::ui::recognition {

enum class ImageKind { none, png, jpeg, gif, tiff, bmp, webp };

// The image format the file's first bytes (its magic) name; none for
// anything else, PDFs included.
ImageKind imageKindOf(std::string_view bytes);

// The pixels a GIF asks a decoder to hold: its logical screen plus every
// image descriptor of the file (a decoder keeps every frame), saturating.
// Reads blocks up to the trailer or the first malformed or truncated one.
// None when the bytes are no GIF.
std::optional<std::uint64_t> gifDeclaredPixels(std::string_view bytes);

// White space and line breaks of any script (Unicode White_Space: tab, LF,
// VT, FF, CR, space, U+0085, the no-break and typographic spaces, U+2028,
// U+2029, U+3000...).
bool isBlank(char32_t c);

// `text` without blank code points at either end. Bytes that are not UTF-8
// count as text.
std::string_view trimBlank(std::string_view text);

// How many code points of `text` are not blank, counting no further than
// `enough`.
std::size_t nonBlankCount(std::string_view text, std::size_t enough);

// The first `limit` user-perceived characters (grapheme clusters) of
// `text`; `text` itself when it is no longer.
std::string cutToGraphemes(std::string_view text, std::size_t limit);

// One recognised line with its box in image pixels (top grows downwards).
struct RecognisedLine {
  int left = 0;
  int top = 0;
  int height = 0;
  std::string text;
};

// Lines closer than this fraction of the image height at their top edges
// are one line of text; lines lower than kMinimumLineHeight of it are noise.
inline constexpr double kLineGrouping = 0.015;
inline constexpr double kMinimumLineHeight = 0.006;

// The texts of `lines` in reading order: lines lower than the minimum
// height and empty ones dropped; the rest sorted by their top edge, grouped
// while a line's top lies within kLineGrouping of the image height of its
// group's first line, each group left to right, groups top to bottom.
std::vector<std::string> linesInReadingOrder(std::vector<RecognisedLine> lines, int imageHeight);

}  // namespace pimo::ui::recognition
