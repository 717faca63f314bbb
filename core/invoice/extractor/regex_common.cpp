#include "core/invoice/extractor/regex_common.h"

#include <cstdio>
#include <cstdlib>

namespace pimo::invoice::extractor::regex_common {
namespace {

// The White_Space property as the inside of a character class.
constexpr std::string_view kUnicodeSpaceClass =
    "\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

std::atomic<std::uint64_t> g_compilations{0};

}  // namespace

std::optional<std::string> to_re2_syntax(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 64);
  bool in_class = false;
  std::size_t class_start = 0;  // index in `out` just after the class's "["
  for (std::size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      char n = p[++i];
      if (in_class && n == 's' && p.substr(i - 1, 5) == "\\s\\S]" && out.size() == class_start) {
        // "[\s\S]": any character at all.
        out.resize(class_start - 1);
        out += "(?s:.)";
        i += 3;
        in_class = false;
        continue;
      }
      if (n == 's') {
        if (in_class) out += kUnicodeSpaceClass;
        else out.append("[").append(kUnicodeSpaceClass).append("]");
      } else if (n == 'S') {
        if (in_class) return std::nullopt;
        out.append("[^").append(kUnicodeSpaceClass).append("]");
      } else {
        out += '\\';
        out += n;
      }
      continue;
    }
    if (in_class) {
      // A "]" right after "[" or "[^" is a literal member.
      bool first = out.size() == class_start || (out.size() == class_start + 1 && out.back() == '^');
      if (c == ']' && !first) in_class = false;
      out += c;
      continue;
    }
    out += c;
    if (c == '[') {
      in_class = true;
      class_start = out.size();
    }
  }
  return out;
}

std::uint64_t pattern_compilations() { return g_compilations.load(std::memory_order_relaxed); }

const re2::RE2& FixedPattern::get() const {
  std::call_once(once_, [this] {
    auto text = to_re2_syntax(pattern_);
    if (!text) {
      std::fprintf(stderr, "%s: unsupported pattern %s\n", expectation_.c_str(), pattern_.c_str());
      std::abort();
    }
    re2::RE2::Options options;
    options.set_log_errors(false);
    re_ = std::make_unique<re2::RE2>(*text, options);
    g_compilations.fetch_add(1, std::memory_order_relaxed);
    if (!re_->ok()) {
      std::fprintf(stderr, "%s: %s\n", expectation_.c_str(), re_->error().c_str());
      std::abort();
    }
  });
  return *re_;
}

int FixedPattern::group(std::string_view name) const {
  const auto& names = get().NamedCapturingGroups();
  auto it = names.find(std::string(name));
  return it == names.end() ? -1 : it->second;
}

bool find(const re2::RE2& re, std::string_view text, std::size_t start, Groups& groups) {
  groups.resize(static_cast<std::size_t>(re.NumberOfCapturingGroups()) + 1);
  if (start > text.size()) return false;
  return re.Match(re2::StringPiece(text.data(), text.size()), start, text.size(), re2::RE2::UNANCHORED,
                  groups.data(), static_cast<int>(groups.size()));
}

bool contains(const re2::RE2& re, std::string_view text) {
  return re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

std::optional<money::Currency> symbol_to_currency(std::string_view symbol) {
  using money::CurrencyCode;
  CurrencyCode code;
  if (symbol == "$" || symbol == "US$") code = CurrencyCode::USD;
  else if (symbol == "€") code = CurrencyCode::EUR;
  else if (symbol == "£") code = CurrencyCode::GBP;
  else if (symbol == "¥") code = CurrencyCode::JPY;
  else if (symbol == "HK$") code = CurrencyCode::HKD;
  else if (symbol == "NT$") code = CurrencyCode::TWD;
  else if (symbol == "S$") code = CurrencyCode::SGD;
  else if (symbol == "A$") code = CurrencyCode::AUD;
  else if (symbol == "C$") code = CurrencyCode::CAD;
  else return std::nullopt;
  return money::Currency(code);
}

namespace {

std::string number_text(std::string_view whole, std::optional<std::string_view> frac) {
  std::string out;
  out.reserve(whole.size() + 8);
  for (char c : whole)
    if (c != ',') out += c;
  if (frac) out.append(".").append(*frac);
  return out;
}

}  // namespace

std::optional<money::Money> parse_amount(std::string_view text) {
  // (?x) (?: (?P<sym>HK\$|A\$|US\$|NT\$|S\$|C\$|\$|¥|€|£) \s* | (?P<iso>[A-Z]{3})\s+ )
  //      (?P<whole>\d{1,3}(?:,\d{3})+|\d+) (?:\.(?P<frac>\d{1,4}))?
  static const FixedPattern amount(
      "(?:(?P<sym>HK\\$|A\\$|US\\$|NT\\$|S\\$|C\\$|\\$|¥|€|£)\\s*|(?P<iso>[A-Z]{3})\\s+)"
      "(?P<whole>\\d{1,3}(?:,\\d{3})+|\\d+)(?:\\.(?P<frac>\\d{1,4}))?",
      "valid amount regex");
  static const int sym = amount.group("sym"), iso = amount.group("iso"), whole = amount.group("whole"),
                   frac = amount.group("frac");
  Groups g;
  std::size_t pos = 0;
  while (find(amount.get(), text, pos, g)) {
    pos = static_cast<std::size_t>(g[0].data() - text.data()) + std::max<std::size_t>(g[0].size(), 1);
    std::optional<money::Currency> currency;
    if (auto s = group_text(g, sym)) currency = symbol_to_currency(*s);
    else if (auto code = group_text(g, iso)) {
      auto parsed = money::Currency::from_iso4217(*code);
      if (parsed) currency = *parsed;
    }
    if (!currency) continue;
    auto value = money::Money::from_decimal_str(number_text(*group_text(g, whole), group_text(g, frac)), *currency);
    if (value) return *value;
  }
  return std::nullopt;
}

std::optional<money::Money> parse_cny_amount(std::string_view text) {
  // (?x) (?: (?:￥|¥|RMB\s*|CNY\s*|合计(?:金额)?[:：]?\s*|总计[:：]?\s*|金额[:：]?\s*)
  //          (?P<pre>\d{1,3}(?:,\d{3})+|\d+) (?:\.(?P<pre_frac>\d{1,4}))?
  //      | (?P<post>\d{1,3}(?:,\d{3})+|\d+) (?:\.(?P<post_frac>\d{1,4}))? \s*元 )
  static const FixedPattern cny(
      "(?:(?:￥|¥|RMB\\s*|CNY\\s*|合计(?:金额)?[:：]?\\s*|总计[:：]?\\s*|金额[:：]?\\s*)"
      "(?P<pre>\\d{1,3}(?:,\\d{3})+|\\d+)(?:\\.(?P<pre_frac>\\d{1,4}))?"
      "|(?P<post>\\d{1,3}(?:,\\d{3})+|\\d+)(?:\\.(?P<post_frac>\\d{1,4}))?\\s*元)",
      "valid cny amount regex");
  static const int pre = cny.group("pre"), pre_frac = cny.group("pre_frac"), post = cny.group("post"),
                   post_frac = cny.group("post_frac");
  Groups g;
  if (!find(cny.get(), text, 0, g)) return std::nullopt;
  auto whole = group_text(g, pre);
  auto frac = group_text(g, pre_frac);
  if (!whole) {
    whole = group_text(g, post);
    frac = group_text(g, post_frac);
  }
  if (!whole) return std::nullopt;
  auto value = money::Money::from_decimal_str(number_text(*whole, frac), money::Currency(money::CurrencyCode::CNY));
  if (!value) return std::nullopt;
  return *value;
}

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    auto at = s.find(from, pos);
    if (at == std::string::npos) break;
    out.append(s, pos, at - pos).append(to);
    pos = at + from.size();
  }
  if (pos == 0) return;
  out.append(s, pos);
  s = std::move(out);
}

}  // namespace

std::string strip_html_tags(std::string_view html) {
  static const FixedPattern link("(?i)\\b(?:href|src)\\s*=\\s*[\"']([^\"']+)[\"']", "re");
  static const FixedPattern tag("(?s)<[^>]+>", "re");
  std::vector<std::string_view> links;
  Groups g;
  std::size_t pos = 0;
  while (find(link.get(), html, pos, g)) {
    links.push_back(*group_text(g, 1));
    pos = static_cast<std::size_t>(g[0].data() - html.data()) + std::max<std::size_t>(g[0].size(), 1);
  }
  std::string out;
  out.reserve(html.size());
  pos = 0;
  while (find(tag.get(), html, pos, g)) {
    auto at = static_cast<std::size_t>(g[0].data() - html.data());
    out.append(html.substr(pos, at - pos)).append(" ");
    pos = at + g[0].size();
  }
  out.append(html.substr(pos));
  if (!links.empty()) {
    out += ' ';
    for (std::size_t i = 0; i < links.size(); ++i) {
      if (i) out += ' ';
      out += links[i];
    }
  }
  replace_all(out, "&nbsp;", " ");
  replace_all(out, "&amp;", "&");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  return out;
}

std::optional<std::string> body_text_or_stripped_html(const ExtractInput& input) {
  std::optional<std::string_view> chosen;
  if (input.body_text && !input.body_text->empty()) chosen = input.body_text;
  else if (input.body_html && !input.body_html->empty()) chosen = input.body_html;
  if (!chosen) return std::nullopt;
  if (chosen->find('<') != std::string_view::npos && chosen->find('>') != std::string_view::npos)
    return strip_html_tags(*chosen);
  return std::string(*chosen);
}

std::optional<std::string> find_receipt_number(std::string_view text) {
  static const FixedPattern receipt("\\b(\\d{4}-\\d{4})\\b", "valid regex");
  Groups g;
  if (!find(receipt.get(), text, 0, g)) return std::nullopt;
  return std::string(*group_text(g, 1));
}

}  // namespace pimo::invoice::extractor::regex_common
