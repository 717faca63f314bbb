// The text of a candidate document: the text of a PDF or image through the
// recognition callback the application registered, else the mail body; and
// the small text rules the extractors share (enough text, cleaning, folded
// word tests, blob names, invoice dates).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/invoice/extractor/interface.h"

namespace pimo::invoice::extractor::document_text {

inline constexpr std::size_t kMaxTextBytes = 1'048'576;
// The engine stored with recognised text; the stored value stays as it was
// first written so that older libraries read the same.
inline constexpr std::string_view kRecognitionEngine = "apple_pdfkit_vision";

struct DocumentText {
  std::string text;
  // kRecognitionEngine for recognised text; none for the mail body alone.
  std::optional<std::string_view> engine;
  bool operator==(const DocumentText&) const = default;
};

// The document text of one pipeline run, taken once: every probe and
// extraction of the run that asks for it gets the first answer, so the
// recognition callback runs at most once per document and run.
class TextMemo {
 public:
  template <class F>
  const std::optional<DocumentText>& get(F&& compute) {
    std::call_once(once_, [&] { value_ = compute(); });
    return value_;
  }

 private:
  std::once_flag once_;
  std::optional<DocumentText> value_;
};

// The recognised text of a PDF or image (with the usable body appended), else
// the usable body, else none. Answers from the input's memo when it has one.
std::optional<DocumentText> extract_document_text(const ExtractInput& input);

// The document is a PDF or an image: MIME "application/pdf" (any case), a
// MIME beginning "image/", or a file name ending ".pdf" (any case).
bool is_pdf_or_image(const ExtractInput& input);
// The mail's subject, when the input has one.
std::optional<std::string_view> mail_subject(const ExtractInput& input);

// At least 8 characters that are neither Unicode white space nor control
// characters.
bool has_enough_text(std::string_view text);
// Without NUL characters, cut to at most 1 MiB at a character boundary.
std::string clean_text(std::string_view text);
// The text, "\n\n" and the body when the body has enough text; cleaned.
std::string append_body(std::string_view text, const std::optional<std::string>& body);
// Whether the Unicode-lower-cased text holds any lower-cased word.
bool contains_any_folded(std::initializer_list<std::string_view> words, std::string_view text);
// The blob file name when it is exactly 64 ASCII hexadecimal digits (case
// kept), else none.
std::optional<std::string> blob_sha256_from_path(std::optional<std::string_view> path);
// 00:00 of a calendar date at UTC+08:00 in epoch milliseconds; none for a
// date that does not exist.
std::optional<std::int64_t> epoch_ms_at_utc8_midnight(std::int64_t year, std::int64_t month, std::int64_t day);

}  // namespace pimo::invoice::extractor::document_text
