/*
 * Checks how currency codes and decimal texts turn into a currency and an amount in minor units,
 * and how refusals are reported. The parsing tests walk tables of inputs, where a row without an
 * expected value stands for a refusal. The amount tests build their currencies through the code
 * parser, so a break there shows up in them too.
 */
#include "core/invoice/money.h"

#include <gtest/gtest.h>

namespace pimo::invoice::money {
namespace {

// Dereferences the result unchecked, so pass only codes that from_iso4217 accepts. An unlisted
// code such as XYZ is fine.
Currency currency(std::string_view code) { return *Currency::from_iso4217(code); }

TEST(InvoiceCurrency, FromIso4217) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> code;  // none: refused
    // Stays Other in refused rows, where it is not compared.
    CurrencyCode variant = CurrencyCode::Other;
  };
  const Case cases[] = {
      {"CNY", "CNY", CurrencyCode::CNY}, {"usd", "USD", CurrencyCode::USD}, {"Cny", "CNY", CurrencyCode::CNY},
      {"twd", "TWD", CurrencyCode::TWD}, {"XYZ", "XYZ", CurrencyCode::Other}, {"xyz", "XYZ", CurrencyCode::Other},
      {"C1Y", std::nullopt},             {"CN", std::nullopt},               {"CNYX", std::nullopt},
      {"", std::nullopt},                {"€UR", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = Currency::from_iso4217(c.text);
    if (!c.code) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), c.text);
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->to_iso4217(), *c.code);
    EXPECT_EQ(got->code(), c.variant) << c.text;
  }
}

// Holds three routes to an exponent together: the table, the Currency and the lookup by code. A
// code outside the table gets 2, and the static_assert also requires that lookup to stay usable at
// compile time.
TEST(InvoiceCurrency, OneExponentTable) {
  for (const auto& named : kNamedCurrencies) {
    const bool whole = named.iso == "JPY" || named.iso == "TWD" || named.iso == "KRW";
    EXPECT_EQ(named.exponent, whole ? 0 : 2) << named.iso;
    EXPECT_EQ(currency(named.iso).exponent(), named.exponent);
    EXPECT_EQ(exponent_for_code(named.iso), named.exponent);
  }
  EXPECT_EQ(currency("XYZ").exponent(), 2);
  static_assert(exponent_for_code("TWD") == 0 && exponent_for_code("ABC") == 2);
}

TEST(InvoiceMoney, FromDecimalText) {
  using Kind = MoneyError::Kind;
  struct Case {
    std::string_view text;
    std::string_view code;
    std::optional<std::int64_t> minor;
    Kind error = Kind::parse;
  };
  // Places are counted as written, after applying the exponent: 12.500 has three and is refused,
  // 1.2e3 has none and gives 1200 * 100 = 120000. The largest 64-bit value is 92233720368547758.07
  // in cents; one cent more is out_of_range, while the long run of nines is already a parse error.
  const Case cases[] = {
      {"12.34", "CNY", 1234},
      {"12.3", "CNY", 1230},
      {"12", "JPY", 12},
      {"1234", "TWD", 1234},
      {"-5.00", "EUR", -500},
      {"+7", "USD", 700},
      {"0.5", "USD", 50},
      {".5", "USD", 50},
      {"1.2e3", "CNY", 120000},
      {"1.234E1", "CNY", 1234},
      {"5e-1", "USD", 50},
      {"92233720368547758.07", "USD", 9223372036854775807},
      {"-92233720368547758.08", "USD", std::numeric_limits<std::int64_t>::min()},
      {"12.5", "JPY", std::nullopt, Kind::too_many_places},
      {"12.345", "USD", std::nullopt, Kind::too_many_places},
      {"12.500", "CNY", std::nullopt, Kind::too_many_places},
      {"1e-3", "CNY", std::nullopt, Kind::too_many_places},
      {"100000000000000000", "CNY", std::nullopt, Kind::out_of_range},
      {"92233720368547758.08", "USD", std::nullopt, Kind::out_of_range},
      {"", "CNY", std::nullopt, Kind::parse},
      {"abc", "CNY", std::nullopt, Kind::parse},
      {"1,000", "CNY", std::nullopt, Kind::parse},
      {"¥12", "CNY", std::nullopt, Kind::parse},
      {" 12", "CNY", std::nullopt, Kind::parse},
      {"1.2.3", "CNY", std::nullopt, Kind::parse},
      {"-", "CNY", std::nullopt, Kind::parse},
      {"e5", "CNY", std::nullopt, Kind::parse},
      {"99999999999999999999999999999", "CNY", std::nullopt, Kind::parse},
  };
  for (const auto& c : cases) {
    auto got = Money::from_decimal_str(c.text, currency(c.code));
    if (c.minor) {
      // ASSERT leaves the test at once, so the value is not read from a refused result.
      ASSERT_TRUE(got) << c.text << ": " << got.error().message();
      EXPECT_EQ(got->minor, *c.minor) << c.text;
      EXPECT_EQ(got->currency, currency(c.code));
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().kind, c.error) << c.text;
    }
  }
}

// Pins the fields a caller can read beside the message, such as the 3 places found and the 2
// allowed for 12.345 USD.
TEST(InvoiceMoney, ErrorTexts) {
  EXPECT_EQ(Money::from_decimal_str("", currency("CNY")).error().message(), "Invalid decimal: empty.");
  auto abc = Money::from_decimal_str("abc", currency("CNY")).error();
  EXPECT_EQ(abc.text, "abc");
  auto places = Money::from_decimal_str("12.345", currency("USD")).error();
  EXPECT_EQ(places.currency, "USD");
  EXPECT_EQ(places.places, 3);
  EXPECT_EQ(places.exponent, 2);
  EXPECT_EQ(places.message(), "USD allows 2 decimal places, the amount has 3");
}

}  // namespace
}  // namespace pimo::invoice::money
