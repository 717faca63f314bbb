// The extractors' shared toolbox for free text: fixed patterns compiled once
// per process, money amounts written with a currency symbol or code, yuan
// amounts, HTML bodies turned into plain text, and receipt numbers.
//
// Pattern texts are written in RE2 syntax with two rules of our own, applied
// by `FixedPattern` before compiling: `\s` (and `\S`) mean Unicode white
// space (the White_Space property, so U+3000 and U+00A0 of CJK PDF text
// count), and `[\s\S]` means any character including line breaks. `\d` and
// `\b` keep RE2's ASCII meaning. Verbose patterns are written without their
// insignificant white space.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "core/invoice/extractor/interface.h"
#include "core/invoice/money.h"

namespace pimo::invoice::extractor::regex_common {

// The pattern text RE2 compiles: `\s`, `\S` and `[\s\S]` rewritten as above.
// A `\S` inside another character class is refused (none).
std::optional<std::string> to_re2_syntax(std::string_view pattern);

// How many fixed patterns this process has compiled (each at most once).
std::uint64_t pattern_compilations();

// One fixed pattern: compiled at its first use (others wait), shared by all
// threads for the life of the process. A pattern that does not compile stops
// the process with its expectation text.
class FixedPattern {
 public:
  FixedPattern(std::string_view pattern, std::string_view expectation) : pattern_(pattern), expectation_(expectation) {}
  FixedPattern(const FixedPattern&) = delete;
  FixedPattern& operator=(const FixedPattern&) = delete;
  const re2::RE2& get() const;
  // The number of a named group (compiled on first use too).
  int group(std::string_view name) const;

 private:
  std::string pattern_;
  std::string expectation_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<re2::RE2> re_;
};

// The groups of one match: [0] is the whole match; a group that took no part
// has a null data pointer.
using Groups = std::vector<re2::StringPiece>;

// The first match at or after `start`; false when there is none.
bool find(const re2::RE2& re, std::string_view text, std::size_t start, Groups& groups);
// Whether the pattern matches anywhere in the text.
bool contains(const re2::RE2& re, std::string_view text);
// A group's text, or none when it took no part.
inline std::optional<std::string_view> group_text(const Groups& groups, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= groups.size() || groups[index].data() == nullptr)
    return std::nullopt;
  return std::string_view(groups[index].data(), groups[index].size());
}

// The first amount written with a currency symbol or a three-letter code
// that converts; later matches are tried when one does not convert.
std::optional<money::Money> parse_amount(std::string_view text);
// The first yuan amount; when the first match does not convert, none.
std::optional<money::Money> parse_cny_amount(std::string_view text);
// "$"/"US$" USD, "€" EUR, "£" GBP, "¥" JPY, "HK$", "NT$", "S$", "A$", "C$".
std::optional<money::Currency> symbol_to_currency(std::string_view symbol);
// Tags become one space each, href/src values are appended, and five
// entities are decoded in a fixed order.
std::string strip_html_tags(std::string_view html);
// The plain body, else the HTML body; stripped when it holds "<" and ">".
std::optional<std::string> body_text_or_stripped_html(const ExtractInput& input);
// The first "dddd-dddd" standing as a word.
std::optional<std::string> find_receipt_number(std::string_view text);

}  // namespace pimo::invoice::extractor::regex_common
