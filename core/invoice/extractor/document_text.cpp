#include "core/invoice/extractor/document_text.h"

#include <chrono>
#include <filesystem>

#include "core/invoice/extractor/regex_common.h"
#include "core/process_state.h"
#include "core/text.h"
#include "core/text_scan.h"
#include "core/invoice/root_case.h"

namespace pimo::invoice::extractor::document_text {
namespace {

// The code point at `pos` and its length; an invalid byte counts as one
// character of its own.
std::pair<std::uint32_t, std::size_t> code_point_at(std::string_view s, std::size_t pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || pos + len > s.size()) return {0xFFFD, 1};
  std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    auto c = static_cast<unsigned char>(s[pos + i]);
    if ((c >> 6) != 2) return {0xFFFD, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len};
}

std::optional<DocumentText> compute_document_text(const ExtractInput& input) {
  std::optional<std::string> body;
  if (auto raw = regex_common::body_text_or_stripped_html(input)) body = clean_text(*raw);
  if (is_pdf_or_image(input) && input.blob_path && input.blob_path->find('\0') == std::string_view::npos) {
    if (auto recognised = process_state::recognize_document_text(std::filesystem::path(std::string(*input.blob_path)))) {
      auto cleaned = clean_text(*recognised);
      if (has_enough_text(cleaned)) return DocumentText{append_body(cleaned, body), kRecognitionEngine};
    }
  }
  if (body && has_enough_text(*body)) return DocumentText{std::move(*body), std::nullopt};
  return std::nullopt;
}

}  // namespace

std::optional<DocumentText> extract_document_text(const ExtractInput& input) {
  if (input.text_memo) return input.text_memo->get([&] { return compute_document_text(input); });
  return compute_document_text(input);
}

bool is_pdf_or_image(const ExtractInput& input) {
  if (text::ascii_iequals(input.mime, "application/pdf") || input.mime.starts_with("image/")) return true;
  return input.filename && input.filename->size() >= 4 &&
         text::ascii_iequals(input.filename->substr(input.filename->size() - 4), ".pdf");
}

std::optional<std::string_view> mail_subject(const ExtractInput& input) {
  if (input.mail && input.mail->subject) return *input.mail->subject;
  return std::nullopt;
}

bool has_enough_text(std::string_view text) {
  int count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    auto [cp, len] = code_point_at(text, pos);
    pos += len;
    bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    if (!control && !text::is_unicode_white_space(cp) && ++count >= 8) return true;
  }
  return false;
}

std::string clean_text(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kMaxTextBytes));
  for (char c : text)
    if (c != '\0') out += c;
  if (out.size() > kMaxTextBytes) {
    std::size_t cut = kMaxTextBytes;
    // Back up over continuation bytes to the start of the cut character.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

std::string append_body(std::string_view text, const std::optional<std::string>& body) {
  std::string out(text);
  if (body && has_enough_text(*body)) out.append("\n\n").append(*body);
  return clean_text(out);
}

bool contains_any_folded(std::initializer_list<std::string_view> words, std::string_view text) {
  auto folded = root_case::root_lower(text);
  for (auto w : words)
    if (folded.find(root_case::root_lower(w)) != std::string::npos) return true;
  return false;
}

std::optional<std::string> blob_sha256_from_path(std::optional<std::string_view> path) {
  if (!path) return std::nullopt;
  auto name = *path;
  if (auto slash = name.find_last_of('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  if (name.size() != 64) return std::nullopt;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return std::nullopt;
  return std::string(name);
}

std::optional<std::int64_t> epoch_ms_at_utc8_midnight(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (year < -32767 || year > 32767 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)),
                                   std::chrono::month(static_cast<unsigned>(month)),
                                   std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  auto days = std::chrono::sys_days(date).time_since_epoch().count();
  return static_cast<std::int64_t>(days) * 86'400'000 - 8 * 3'600'000;
}

}  // namespace pimo::invoice::extractor::document_text
