#include "core/invoice/extractor/vendor_receipt.h"

#include "core/invoice/extractor/document_text.h"
#include "core/invoice/extractor/regex_common.h"
#include "core/invoice/extractor/vendor_domains.h"
#include "core/text.h"

namespace pimo::invoice::extractor::vendor_receipt {

ProbeResult probe_cheap(const ExtractInput& input, const CheapRule& rule) {
  if (vendor_domains::sender_exactly_in(input.sender_domain, rule.domains)) return {rule.domain_reason, 9000};
  if (auto subject = document_text::mail_subject(input)) {
    auto lower = text::ascii_lower(*subject);
    if (rule.subject_test(*subject, lower)) return rule.subject_hit;
  }
  return ProbeResult::no_match();
}

ProbeResult probe_deep(const ExtractInput& input, const DeepRule& rule) {
  auto body = regex_common::body_text_or_stripped_html(input);
  if (!body) return ProbeResult::no_match();
  bool id = regex_common::contains(*rule.id_pattern, *body);
  bool brand = rule.brand_test(*body, text::ascii_lower(*body));
  if (id && brand) return rule.both;
  if (id) return rule.id_only;
  if (brand) return rule.brand_only;
  return ProbeResult::no_match();
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (text.find(w) != std::string_view::npos) return true;
  return false;
}

bool lower_contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return contains_any(text::ascii_lower(text), words);
}

std::optional<std::string> first_group(const re2::RE2& re, std::string_view text, int group) {
  regex_common::Groups g;
  if (!regex_common::find(re, text, 0, g)) return std::nullopt;
  auto v = regex_common::group_text(g, group);
  if (!v) return std::nullopt;
  return std::string(*v);
}

std::optional<std::string> first_group_in(const re2::RE2& re, std::string_view body,
                                          std::optional<std::string_view> subject, int group) {
  if (auto found = first_group(re, body, group)) return found;
  if (subject) return first_group(re, *subject, group);
  return std::nullopt;
}

std::optional<money::Money> cny_amount_first(std::string_view body, std::optional<std::string_view> subject) {
  if (auto a = regex_common::parse_cny_amount(body)) return a;
  if (auto a = regex_common::parse_amount(body)) return a;
  if (!subject) return std::nullopt;
  if (auto a = regex_common::parse_cny_amount(*subject)) return a;
  return regex_common::parse_amount(*subject);
}

std::optional<money::Money> any_amount(std::string_view body, std::optional<std::string_view> subject) {
  if (auto a = regex_common::parse_amount(body)) return a;
  if (!subject) return std::nullopt;
  return regex_common::parse_amount(*subject);
}

money::Money refunded(money::Money amount) {
  if (amount.minor > 0) amount.minor = -amount.minor;
  return amount;
}

}  // namespace pimo::invoice::extractor::vendor_receipt
