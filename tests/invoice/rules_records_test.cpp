/*
 * Checks how RuleMatch is built from JSON that has already been parsed, through its deserialize
 * function. One table compares whole structs, the other the exact error texts. The type check
 * happens here, while rules about content, such as empty lists, are not applied at this stage.
 */
#include "core/invoice/rules.h"

#include <gtest/gtest.h>

namespace pimo::invoice::rules {
namespace {

using nlohmann::json;

TEST(RuleMatch, ReadsPredicatesFromParsedValues) {
  struct Case {
    const char* json;
    RuleMatch want;
  };
  using Strings = std::vector<std::string>;
  // Starts from a match with no predicate set and changes the named fields, so the comparison also
  // proves that the others stay unset.
  auto with = [](auto change) {
    RuleMatch m;
    change(m);
    return m;
  };
  // Null leaves a field unset, but an empty hasTag list is kept as set. The array form fills the
  // fields by position: seven nulls and then "n" reach notesContains, the eighth.
  const Case cases[] = {
      {"{}", {}},
      {R"({"issuerContains": null})", {}},
      {R"({"currency": ["CNY"], "minAmountMinor": 100})", with([](auto& m) {
         m.currency = Strings{"CNY"};
         m.min_amount_minor = 100;
       })},
      {R"({"minAmountMinor": -100, "maxAmountMinor": 9223372036854775807})", with([](auto& m) {
         m.min_amount_minor = -100;
         m.max_amount_minor = 9223372036854775807;
       })},
      {R"({"providerKind": ["gmail", "didi"], "buyerContains": "ACME", "hasTag": [], "notesContains": "trip"})",
       with([](auto& m) {
         m.provider_kind = Strings{"gmail", "didi"};
         m.buyer_contains = "ACME";
         m.has_tag = Strings{};
         m.notes_contains = "trip";
       })},
      {R"([["openai"], "Open"])", with([](auto& m) {
         m.provider_kind = Strings{"openai"};
         m.issuer_contains = "Open";
       })},
      {"[]", {}},
      {R"([null, null, null, null, null, null, null, "n"])", with([](auto& m) { m.notes_contains = "n"; })},
  };
  for (const auto& c : cases) {
    auto r = RuleMatch::deserialize(json::parse(c.json));
    ASSERT_TRUE(r) << c.json << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.json;
  }
}

TEST(RuleMatch, Failures) {
  struct Case {
    const char* json;
    const char* message;
  };
  // The largest i64, 9223372036854775807, is accepted above and one more is refused here. Nine
  // array elements are one too many even when they are null.
  const Case cases[] = {
      {R"({"providerKind": "gmail"})", "invalid type: string \"gmail\", expected a sequence"},
      {R"({"minAmountMinor": 9.5})", "invalid type: floating point `9.5`, expected i64"},
      {R"({"maxAmountMinor": 9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"provider": ["gmail"]})",
       "unknown field `provider`, expected one of `providerKind`, `issuerContains`, `buyerContains`, `currency`, "
       "`minAmountMinor`, `maxAmountMinor`, `hasTag`, `notesContains`"},
      {R"({"hasTag": ["a", null]})", "invalid type: null, expected a string"},
      {R"({"currency": ["CNY", 1]})", "invalid type: integer `1`, expected a string"},
      {"[null, null, null, null, null, null, null, null, null]",
       "invalid length 9, expected fewer elements in array"},
      {R"("gmail")", "invalid type: string \"gmail\", expected struct RuleMatch"},
      {"5", "invalid type: integer `5`, expected struct RuleMatch"},
      {"null", "invalid type: null, expected struct RuleMatch"},
  };
  for (const auto& c : cases) {
    auto r = RuleMatch::deserialize(json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message(), c.message) << c.json;
    // The error carries no position, since a parsed value no longer knows where it stood in the
    // text.
    EXPECT_FALSE(r.error().position());
  }
}

}  // namespace
}  // namespace pimo::invoice::rules
