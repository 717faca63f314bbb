// Money of the invoice library: an amount is a signed count of its
// currency's minor units. The currency table below is the one table of
// minor-unit exponents for the whole system (the core, its exports and the
// application read it from here): 0 for JPY, TWD and KRW, 2 for the others
// and for any other code.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pimo::invoice::money {

// The named currencies in their fixed order, then the open variant.
enum class CurrencyCode : std::uint8_t { CNY, USD, EUR, GBP, JPY, HKD, TWD, KRW, SGD, AUD, CAD, CHF, Other };

struct NamedCurrency {
  CurrencyCode code;
  std::string_view iso;
  int exponent;
};

inline constexpr std::array<NamedCurrency, 12> kNamedCurrencies = {{
    {CurrencyCode::CNY, "CNY", 2},
    {CurrencyCode::USD, "USD", 2},
    {CurrencyCode::EUR, "EUR", 2},
    {CurrencyCode::GBP, "GBP", 2},
    {CurrencyCode::JPY, "JPY", 0},
    {CurrencyCode::HKD, "HKD", 2},
    {CurrencyCode::TWD, "TWD", 0},
    {CurrencyCode::KRW, "KRW", 0},
    {CurrencyCode::SGD, "SGD", 2},
    {CurrencyCode::AUD, "AUD", 2},
    {CurrencyCode::CAD, "CAD", 2},
    {CurrencyCode::CHF, "CHF", 2},
}};

// Fraction digits of an ISO 4217 code as stored (three upper-case letters):
// the named currency's exponent, 2 for every other code.
constexpr int exponent_for_code(std::string_view iso) {
  for (const auto& c : kNamedCurrencies)
    if (c.iso == iso) return c.exponent;
  return 2;
}

class Currency {
 public:
  constexpr Currency() = default;
  constexpr explicit Currency(CurrencyCode code) : code_(code) {}

  // Exactly three ASCII letters in any case, upper-cased: a named currency
  // or the open variant holding the code. Any other text is refused; the
  // error carries the text unchanged.
  static std::expected<Currency, std::string> from_iso4217(std::string_view text);

  // The three upper-case letters.
  std::string to_iso4217() const;
  int exponent() const;
  CurrencyCode code() const { return code_; }

  bool operator==(const Currency&) const = default;

 private:
  CurrencyCode code_ = CurrencyCode::CNY;
  std::array<char, 3> other_{};  // the open variant's letters
};

struct MoneyError {
  enum class Kind : std::uint8_t {
    parse,           // not a decimal (text carries the input)
    too_many_places, // more fraction digits than the currency allows
    out_of_range,    // minor units past a signed 64-bit integer
  };
  Kind kind = Kind::parse;
  std::string text;  // the unreadable input (parse)
  std::string currency;
  int places = 0;
  int exponent = 0;

  // "Invalid decimal: empty.", "Invalid decimal: unknown character in `abc`.",
  // "USD allows 2 decimal places, the amount has 3", "amount out of range".
  std::string message() const;
  bool operator==(const MoneyError&) const = default;
};

// A fixed-point decimal as written: mantissa and the number of digits after
// the point (trailing zeros included).
struct Decimal {
  __int128 mantissa = 0;
  int scale = 0;
};

struct Money {
  std::int64_t minor = 0;
  Currency currency;

  // The decimal in minor units, never rounded.
  static std::expected<Money, MoneyError> from_decimal(Decimal value, Currency currency);
  // Optional sign, digits with at most one point (no blanks, signs of a
  // currency or group separators); when that fails and the text holds an
  // "e" or "E", scientific notation.
  static std::expected<Money, MoneyError> from_decimal_str(std::string_view text, Currency currency);

  bool operator==(const Money&) const = default;
};

// The decimal reading of from_decimal_str alone: none for an unreadable
// text. Mantissas are bounded to 96 bits and scales to 28 places.
std::expected<Decimal, MoneyError> parse_decimal(std::string_view text);

}  // namespace pimo::invoice::money
