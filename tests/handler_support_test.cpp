/*
 * Checks the helpers that request handlers share: trimming, reading typed parameters out of a JSON
 * object, and building reply envelopes. The readers report a missing or mistyped value as absent
 * instead of failing, and the reply helpers turn such findings into envelopes with fixed codes and
 * texts.
 */
#include "core/handler_support.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace pimo::handler_support {
namespace {

using nlohmann::json;

TEST(TrimUnicode, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"  a b \t\r\n", "a b"},
      {"\u3000id\u00a0", "id"},
      {"\u2009\u2028x\u205f\u0085", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
      {"\xc3\xa9 ", "\xc3\xa9"},
      {"\xa0x\xa0", "\xa0x\xa0"},  // a stray byte, not U+00A0
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim_unicode(c.in), c.out) << c.in;
}

TEST(ParameterReaders, WrongTypesCountAsAbsent) {
  // `1e2` equals 100 but parses as a floating-point number, so it does not count as an integer.
  // `big` is 2^64 - 1, which fits an unsigned 64-bit value but not an i64; it reads as absent
  // instead of wrapping to -1.
  auto p = json::parse(R"({
    "id": "  acc-1 ", "blank": " \u3000 ", "num": 12, "neg": -3, "frac": 2.5, "exp": 1e2,
    "big": 18446744073709551615, "numText": "10", "flag": true, "flagText": "true",
    "ids": ["a", 1, " b ", "", null, "  ", ["c"]], "notList": "a"
  })");
  EXPECT_EQ(read_trimmed_string(p, "id"), "acc-1");
  EXPECT_EQ(read_raw_string(p, "id"), "  acc-1 ");
  // A string that is blank after trimming counts as absent, so callers need no separate check for
  // emptiness.
  EXPECT_EQ(read_trimmed_string(p, "blank"), std::nullopt);
  EXPECT_EQ(read_trimmed_string(p, "num"), std::nullopt);
  EXPECT_EQ(read_trimmed_string(p, "missing"), std::nullopt);

  EXPECT_EQ(read_i64(p, "num"), 12);
  EXPECT_EQ(read_i64(p, "neg"), -3);
  for (const char* key : {"frac", "exp", "big", "numText", "flag"}) EXPECT_EQ(read_i64(p, key), std::nullopt) << key;

  EXPECT_EQ(read_bool(p, "flag"), true);
  EXPECT_EQ(read_bool(p, "flagText"), std::nullopt);
  EXPECT_EQ(read_bool(p, "num"), std::nullopt);

  // The id list trims its strings and drops blank ones, while the raw list keeps every string
  // unchanged. Both skip elements that are not strings, so positions may shift against the input.
  EXPECT_EQ(read_id_list(p, "ids"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read_raw_string_list(p, "ids"), (std::vector<std::string>{"a", " b ", "", "  "}));
  EXPECT_TRUE(read_id_list(p, "notList").empty());

  // Parameters that are not an object at all behave like an object without the key, even an array
  // containing the text "id".
  for (const json& not_object : {json(nullptr), json::array({"id"}), json("id")}) {
    EXPECT_EQ(field(not_object, "id"), nullptr);
    EXPECT_EQ(read_raw_string(not_object, "id"), std::nullopt);
  }
}

TEST(FailureReplies, CarryTheConventionalCodesAndTexts) {
  struct Case {
    CoreResponseEnvelope reply;
    errors::ErrorEnvelope expected;
  };
  using errors::DomainCode;
  // Expected envelopes come from `build_error`, so the comparison also covers fields the table
  // does not spell out, such as `retryable`.
  auto build = [](DomainCode code, const char* provider, int http, const char* message) {
    return errors::build_error(code, std::string(provider), http, std::string(message));
  };
  const Case cases[] = {
      {empty_object_required("account.retryCleanup", "ACCOUNT_CLEANUP_REQUEST_INVALID"),
       build(DomainCode::ValidationFailed, "ACCOUNT_CLEANUP_REQUEST_INVALID", 400,
             "account.retryCleanup accepts an empty object.")},
      {field_required("accountId"),
       build(DomainCode::ValidationFailed, "FIELD_REQUIRED", 400, "'accountId' is required.")},
      {invalid_args_required("invoiceId"),
       build(DomainCode::ValidationFailed, "INVALID_ARGS", 400, "invoiceId is required")},
      {store_failed(DomainCode::LocalDbBusy, "DB_ERROR", "disk full"),
       build(DomainCode::LocalDbBusy, "DB_ERROR", 500, "disk full")},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.reply.ok);
    EXPECT_FALSE(c.reply.data.has_value());
    ASSERT_TRUE(c.reply.error.has_value());
    EXPECT_EQ(*c.reply.error, c.expected);
  }
  // Provider code and status are the same in both calls; the domain code alone decides whether a
  // retry is offered.
  EXPECT_TRUE(store_failed(DomainCode::LocalDbBusy, "DB_ERROR", "x").error->retryable);
  EXPECT_FALSE(store_failed(DomainCode::LocalDbLocked, "DB_ERROR", "x").error->retryable);

  auto ok = success(json{{"a", 1}});
  EXPECT_TRUE(ok.ok);
  EXPECT_FALSE(ok.error.has_value());
  EXPECT_TRUE(is_empty_object(json::object()));
  // `null` is not taken for an empty object, so a caller has to send `{}`.
  EXPECT_FALSE(is_empty_object(json(nullptr)));
  EXPECT_FALSE(is_empty_object(json::parse(R"({"x":1})")));
}

}  // namespace
}  // namespace pimo::handler_support
