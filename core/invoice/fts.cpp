#include "core/invoice/fts.h"

#include <algorithm>

#include "core/invoice/segmenter.h"

namespace pimo::invoice::fts {
namespace {

bool is_trim_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  // ASCII white space and the ideographic space (U+3000) at either end.
  for (;;) {
    if (!text.empty() && is_trim_space(static_cast<unsigned char>(text.front()))) {
      text.remove_prefix(1);
    } else if (text.starts_with("\xE3\x80\x80")) {
      text.remove_prefix(3);
    } else {
      break;
    }
  }
  for (;;) {
    if (!text.empty() && is_trim_space(static_cast<unsigned char>(text.back()))) {
      text.remove_suffix(1);
    } else if (text.ends_with("\xE3\x80\x80")) {
      text.remove_suffix(3);
    } else {
      break;
    }
  }
  return text;
}

std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string phrase(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

}  // namespace

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string prepare_for_fts(std::string_view text) {
  if (text.empty() || is_ascii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() * 3);
  for (const auto word : segmenter::instance().cut_full(text)) {
    const auto w = trim(word);
    if (w.empty()) continue;
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string prepare_query(std::string_view text) {
  const auto t = trim(text);
  if (t.empty()) return {};
  if (t.find('"') != std::string_view::npos) return std::string(t);
  if (char_count(t) < 3 || is_ascii(t)) return phrase(t);
  std::string out;
  for (const auto word : segmenter::instance().cut_precise(t)) {
    const auto w = trim(word);
    if (w.empty()) continue;
    if (!out.empty()) out += " AND ";
    out += phrase(w);
  }
  return out;
}

}  // namespace pimo::invoice::fts
