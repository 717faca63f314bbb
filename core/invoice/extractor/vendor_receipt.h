// What the six vendor receipt extractors share: the cheap probe by sender
// domain and subject, the deep probe by order-id and brand facts of the
// body, amount searches over body and subject, and the refund sign. The
// vendors differ only in the tables each passes in.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "core/invoice/extractor/interface.h"
#include "core/invoice/money.h"

namespace pimo::invoice::extractor::vendor_receipt {

// A test on a text and its ASCII-lower-cased copy.
using TextTest = bool (*)(std::string_view text, std::string_view lower);

struct CheapRule {
  std::span<const std::string_view> domains;
  // "sender_domain_" + the vendor word.
  std::string_view domain_reason;
  TextTest subject_test;
  ProbeResult subject_hit;
};

struct DeepRule {
  // The vendor's id pattern: a match anywhere in the body is the id fact.
  const re2::RE2* id_pattern;
  TextTest brand_test;
  ProbeResult both;
  ProbeResult id_only;
  ProbeResult brand_only;
};

// Sender domain (lower-cased, otherwise as written) on the vendor's domains:
// 9000 with the domain reason; else the subject test; else no match.
ProbeResult probe_cheap(const ExtractInput& input, const CheapRule& rule);
// Without a body, no match; otherwise the score of the facts found.
ProbeResult probe_deep(const ExtractInput& input, const DeepRule& rule);

// Whether the text holds one of the words as written.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words);
// Whether the ASCII-lower-cased text holds one of the words.
bool lower_contains_any(std::string_view text, std::initializer_list<std::string_view> words);

// Group `group` of the first match, or none.
std::optional<std::string> first_group(const re2::RE2& re, std::string_view text, int group);
// In the body, else in the subject.
std::optional<std::string> first_group_in(const re2::RE2& re, std::string_view body,
                                          std::optional<std::string_view> subject, int group);

// A yuan amount of the body, any amount of the body, a yuan amount of the
// subject, any amount of the subject: the first found.
std::optional<money::Money> cny_amount_first(std::string_view body, std::optional<std::string_view> subject);
// Any amount of the body, else of the subject.
std::optional<money::Money> any_amount(std::string_view body, std::optional<std::string_view> subject);
// A positive amount made negative; zero and negative amounts unchanged.
money::Money refunded(money::Money amount);

// A refund or cancellation test on the subject (when present) or the body:
// a hit in either counts.
inline bool subject_or_body(bool (*test)(std::string_view), std::optional<std::string_view> subject,
                            std::string_view body) {
  return (subject && test(*subject)) || test(body);
}

}  // namespace pimo::invoice::extractor::vendor_receipt
