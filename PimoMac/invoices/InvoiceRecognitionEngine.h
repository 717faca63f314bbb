// The text of invoice documents read on this computer: a PDF's own text
// layer where its pages have one, and Chinese and English text recognised
// (tesseract, "chi_sim+eng") in images and in PDF pages without a usable
// text layer. Built as the shared library libpimo_text_recognition.so, which
// `pimo` loads on the first recognition (InvoiceTextRecognition.h) so that
// tesseract, leptonica and poppler never load before its first paint;
// pimo-inspect and the tests link it.
//
//   std::optional<std::string> text = recognizeInvoiceDocument("/path/scan.png");
//
// Invoice files are hostile: every call is bounded (the limits below), reads
// the file once into memory, writes nothing, logs nothing but the
// "pimo.recognition" category's start and end lines (off by default; no
// path, no text), and answers none for anything it cannot read. It runs on
// the calling thread and may be called from many at once: file checks,
// decoding, PDF reading and rendering run in parallel, and recognitions run
// one at a time in the whole process, each behind one lock held from the
// image's hand-over until its lines are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pimo::ui::recognition {

// Files of 1 to kMaxFileBytes bytes are read.
inline constexpr std::int64_t kMaxFileBytes = 20 * 1024 * 1024;
// Images and pages are recognised with their longer side at most this.
inline constexpr int kLongestSide = 2200;
// An image declaring more pixels than this is not decoded (a JPEG counts
// after its decoder's reduction).
inline constexpr std::uint64_t kMaxDeclaredPixels = 40'000'000;
// PDFs of 1 to kMaxPdfPages pages; their first kPagesRead pages are read,
// at most kRecognisedPages of them recognised as images.
inline constexpr int kMaxPdfPages = 64;
inline constexpr int kPagesRead = 16;
inline constexpr int kRecognisedPages = 8;
// A page's text layer is used with at least this many non-blank characters.
inline constexpr std::size_t kUsableTextLayer = 8;
// Rendered pages: at most 3 times their size in points, at most this many
// pixels.
inline constexpr double kMaxRenderScale = 3.0;
inline constexpr std::uint64_t kMaxRenderPixels = 12'000'000;
// A PDF's text is cut to this many user-perceived characters.
inline constexpr std::size_t kMaxPdfGraphemes = 1'048'576;
// One recognition gives up after this long.
inline constexpr int kRecognitionDeadlineMs = 60'000;

// The document's text, or none. `path` is the file system's bytes.
std::optional<std::string> recognizeInvoiceDocument(const std::string& path);

}  // namespace pimo::ui::recognition

// The library's entry for a program that loads it: the text as a new
// NUL-terminated UTF-8 string (free() releases it), or null.
extern "C" __attribute__((visibility("default"))) char* pimo_text_recognition_read(const char* path);
