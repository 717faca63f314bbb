// The extractors' shared text toolbox: the white-space and digit rules of
// the fixed patterns, amounts, HTML bodies, document text and dates.
#include <gtest/gtest.h>

#include "core/invoice/extractor/document_text.h"
#include "core/invoice/extractor/regex_common.h"

namespace pimo::invoice::extractor {
namespace {

using money::Currency;
using money::CurrencyCode;
using money::Money;

bool matches(std::string_view pattern, std::string_view text) {
  auto syntax = regex_common::to_re2_syntax(pattern);
  EXPECT_TRUE(syntax) << pattern;
  re2::RE2 re(*syntax);
  EXPECT_TRUE(re.ok()) << pattern << ": " << re.error();
  return regex_common::contains(re, text);
}

TEST(InvoiceTextHelpers, PatternClassesAreDecidedOnce) {
  struct Row {
    std::string_view pattern, text;
    bool expected;
  };
  const Row rows[] = {
      // \s is Unicode white space, also inside a class.
      {"^a\\sb$", "a\u3000b", true},
      {"^a\\sb$", "a\u00A0b", true},
      {"^a[：:\\s]b$", "a\u3000b", true},
      {"^a\\Sb$", "a\u3000b", false},
      {"^a\\Sb$", "a字b", true},
      // [\s\S] is any character, line breaks included.
      {"^a[\\s\\S]{2}b$", "a\n字b", true},
      // \d and \b are ASCII.
      {"^\\d$", "\u0663", false},
      {"^\\d$", "７", false},
      {"\\b12\\b", "字12字", true},
      {"\\bab\\b", "éabé", true},
      {"\\b(\\d{4}-\\d{4})\\b", "x1234-5678x", false},
  };
  for (const auto& r : rows) EXPECT_EQ(matches(r.pattern, r.text), r.expected) << r.pattern << " / " << r.text;
  EXPECT_FALSE(regex_common::to_re2_syntax("[a\\S]"));
}

TEST(InvoiceTextHelpersDeathTest, AFixedPatternThatDoesNotCompileStopsWithItsExpectation) {
  static const regex_common::FixedPattern broken("(unclosed", "broken pattern expectation");
  EXPECT_DEATH((void)broken.get(), "broken pattern expectation");
}

TEST(InvoiceTextHelpers, ParseAmount) {
  struct Row {
    std::string_view text;
    std::optional<Money> expected;
  };
  auto usd = Currency(CurrencyCode::USD);
  const Row rows[] = {
      {"Total US$1,234.50", Money{123450, usd}},
      {"Paid $ 12", Money{1200, usd}},
      {"¥1,000 charged", Money{1000, Currency(CurrencyCode::JPY)}},
      // Three places are too many for EUR: the next match is tried.
      {"€1.234 then £5.10", Money{510, Currency(CurrencyCode::GBP)}},
      {"HK$88.8", Money{8880, Currency(CurrencyCode::HKD)}},
      {"NT$100", Money{100, Currency(CurrencyCode::TWD)}},
      {"CHF 20.00", Money{2000, Currency(CurrencyCode::CHF)}},
      {"XYZ 7", Money{700, *Currency::from_iso4217("XYZ")}},
      {"20.00 USD", std::nullopt},
      {"no money here 42", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(regex_common::parse_amount(r.text), r.expected) << r.text;
}

TEST(InvoiceTextHelpers, ParseCnyAmountTakesOnlyTheFirstMatch) {
  auto cny = [](std::int64_t minor) { return std::optional<Money>(Money{minor, Currency(CurrencyCode::CNY)}); };
  struct Row {
    std::string_view text;
    std::optional<Money> expected;
  };
  const Row rows[] = {
      {"¥1,280.00", cny(128000)},
      {"￥5", cny(500)},
      {"¥ 1,280.00", std::nullopt},
      {"合计金额：88.5", cny(8850)},
      {"共 300 元", cny(30000)},
      {"RMB 12.30", cny(1230)},
      {"金额:12.3456 后 ¥5.00", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(regex_common::parse_cny_amount(r.text), r.expected) << r.text;
}

TEST(InvoiceTextHelpers, SymbolsAndReceiptNumbers) {
  EXPECT_EQ(regex_common::symbol_to_currency("C$"), Currency(CurrencyCode::CAD));
  EXPECT_EQ(regex_common::symbol_to_currency("A$"), Currency(CurrencyCode::AUD));
  EXPECT_EQ(regex_common::symbol_to_currency("S$"), Currency(CurrencyCode::SGD));
  EXPECT_EQ(regex_common::symbol_to_currency("R$"), std::nullopt);
  EXPECT_EQ(regex_common::find_receipt_number("Receipt #2024-0042 paid"), "2024-0042");
  EXPECT_EQ(regex_common::find_receipt_number("12024-0042"), std::nullopt);
}

TEST(InvoiceTextHelpers, StripHtmlAndBody) {
  EXPECT_EQ(regex_common::strip_html_tags("<a href=\"x\">Pay</a>"), " Pay  x");
  EXPECT_EQ(regex_common::strip_html_tags("a&amp;lt;b&nbsp;&quot;c&quot;"), "a<b \"c\"");
  EXPECT_EQ(regex_common::strip_html_tags("<p\nclass=x>T</p><IMG SRC='i.png'>"), " T   i.png");
  ExtractInput in;
  std::string_view html = "<b>hi</b>";
  in.body_html = html;
  EXPECT_EQ(regex_common::body_text_or_stripped_html(in), " hi ");
  in.body_text = "";
  EXPECT_EQ(regex_common::body_text_or_stripped_html(in), " hi ");
  in.body_text = "plain a < b";
  EXPECT_EQ(regex_common::body_text_or_stripped_html(in), "plain a < b");
  EXPECT_EQ(regex_common::body_text_or_stripped_html(ExtractInput{}), std::nullopt);
}

TEST(InvoiceTextHelpers, EnoughTextAndCleaning) {
  EXPECT_FALSE(document_text::has_enough_text("一二三四五六七   \u3000\t\x01"));
  EXPECT_TRUE(document_text::has_enough_text("一二三四五六七八"));
  EXPECT_EQ(document_text::clean_text(std::string("a\0b", 3)), "ab");
  std::string big(2'000'000, 'x');
  big.replace(1'048'575, 3, "字");
  auto cut = document_text::clean_text(big);
  EXPECT_EQ(cut.size(), 1'048'575u);
  EXPECT_EQ(document_text::append_body("text", std::string("short")), "text");
  EXPECT_EQ(document_text::append_body("text", std::string("long enough body")), "text\n\nlong enough body");
  EXPECT_TRUE(document_text::contains_any_folded({"RECEIPT"}, "Your Receipt"));
  EXPECT_TRUE(document_text::contains_any_folded({"ÉTÉ"}, "un Été chaud"));
  EXPECT_FALSE(document_text::contains_any_folded({"bill"}, "invoice"));
}

TEST(InvoiceTextHelpers, BlobNamesAndDates) {
  const std::string hex(64, 'a');
  EXPECT_EQ(document_text::blob_sha256_from_path("/blobs/ab/" + hex), hex);
  EXPECT_EQ(document_text::blob_sha256_from_path("/blobs/" + std::string(32, 'A') + std::string(32, 'f')),
            std::string(32, 'A') + std::string(32, 'f'));
  EXPECT_EQ(document_text::blob_sha256_from_path("/blobs/" + hex.substr(1)), std::nullopt);
  EXPECT_EQ(document_text::blob_sha256_from_path("/blobs/" + hex + "a"), std::nullopt);
  EXPECT_EQ(document_text::blob_sha256_from_path("/blobs/g" + hex.substr(1)), std::nullopt);
  EXPECT_EQ(document_text::blob_sha256_from_path(std::nullopt), std::nullopt);
  EXPECT_EQ(document_text::epoch_ms_at_utc8_midnight(2024, 3, 1), 1'709'222'400'000);
  EXPECT_EQ(document_text::epoch_ms_at_utc8_midnight(2024, 2, 29), 1'709'136'000'000);
  EXPECT_EQ(document_text::epoch_ms_at_utc8_midnight(2023, 2, 29), std::nullopt);
  EXPECT_EQ(document_text::epoch_ms_at_utc8_midnight(2024, 2, 30), std::nullopt);
  EXPECT_EQ(document_text::epoch_ms_at_utc8_midnight(2024, 13, 1), std::nullopt);
}

}  // namespace
}  // namespace pimo::invoice::extractor
