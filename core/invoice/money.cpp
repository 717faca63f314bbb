#include "core/invoice/money.h"

#include <limits>
#include <optional>

namespace pimo::invoice::money {
namespace {

constexpr unsigned __int128 kMantissaLimit = (static_cast<unsigned __int128>(1) << 96) - 1;
constexpr int kMaxScale = 28;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

MoneyError error_of(MoneyError::Kind kind) {
  MoneyError e;
  e.kind = kind;
  return e;
}

MoneyError parse_error(std::string_view text) {
  MoneyError e = error_of(MoneyError::Kind::parse);
  e.text = std::string(text);
  return e;
}

// Sign, digits and at most one point; at least one digit. Returns the
// magnitude, the sign and the scale.
struct Plain {
  unsigned __int128 magnitude = 0;
  bool negative = false;
  int scale = 0;
};

std::optional<Plain> parse_plain(std::string_view text) {
  Plain out;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) out.negative = text[i++] == '-';
  bool point = false;
  bool digits = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits = true;
    out.magnitude = out.magnitude * 10 + static_cast<unsigned>(c - '0');
    if (out.magnitude > kMantissaLimit) return std::nullopt;
    if (point && ++out.scale > kMaxScale) return std::nullopt;
  }
  if (!digits) return std::nullopt;
  return out;
}

Decimal to_decimal(const Plain& p) {
  const auto m = static_cast<__int128>(p.magnitude);
  return Decimal{p.negative ? -m : m, p.scale};
}

// Mantissa with an exponent: "1.2e3", "-5E-1". Scale is the written places
// minus the exponent, at least 0 (the mantissa then takes the zeros).
std::optional<Decimal> parse_scientific(std::string_view text) {
  const auto e = text.find_first_of("eE");
  if (e == std::string_view::npos) return std::nullopt;
  auto base = parse_plain(text.substr(0, e));
  if (!base) return std::nullopt;
  auto exp_text = text.substr(e + 1);
  bool negative = false;
  if (!exp_text.empty() && (exp_text[0] == '+' || exp_text[0] == '-')) {
    negative = exp_text[0] == '-';
    exp_text.remove_prefix(1);
  }
  if (exp_text.empty() || exp_text.size() > 4) return std::nullopt;
  int exponent = 0;
  for (char c : exp_text) {
    if (c < '0' || c > '9') return std::nullopt;
    exponent = exponent * 10 + (c - '0');
  }
  if (negative) exponent = -exponent;
  int scale = base->scale - exponent;
  auto magnitude = base->magnitude;
  while (scale < 0) {
    if (magnitude > kMantissaLimit / 10) return std::nullopt;
    magnitude *= 10;
    ++scale;
  }
  if (scale > kMaxScale) return std::nullopt;
  return to_decimal(Plain{magnitude, base->negative, scale});
}

}  // namespace

std::expected<Currency, std::string> Currency::from_iso4217(std::string_view text) {
  if (text.size() != 3) return std::unexpected(std::string(text));
  std::array<char, 3> upper{};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!is_ascii_letter(text[i])) return std::unexpected(std::string(text));
    upper[i] = ascii_upper(text[i]);
  }
  const std::string_view code(upper.data(), 3);
  for (const auto& c : kNamedCurrencies)
    if (c.iso == code) return Currency(c.code);
  Currency other(CurrencyCode::Other);
  other.other_ = upper;
  return other;
}

std::string Currency::to_iso4217() const {
  if (code_ == CurrencyCode::Other) {
    // The letters were checked when stored; any other byte would read as
    // the replacement character, which the open variant never holds.
    std::string out(other_.data(), 3);
    for (auto& c : out) c = ascii_upper(c);
    return out;
  }
  return std::string(kNamedCurrencies[static_cast<std::size_t>(code_)].iso);
}

int Currency::exponent() const {
  if (code_ == CurrencyCode::Other) return 2;
  return kNamedCurrencies[static_cast<std::size_t>(code_)].exponent;
}

std::string MoneyError::message() const {
  switch (kind) {
    case Kind::parse:
      if (text.empty()) return "Invalid decimal: empty.";
      return "Invalid decimal: unknown character in `" + text + "`.";
    case Kind::too_many_places:
      return currency + " allows " + std::to_string(exponent) + " decimal places, the amount has " +
             std::to_string(places);
    case Kind::out_of_range:
      return "amount out of range";
  }
  return "amount out of range";
}

std::expected<Decimal, MoneyError> parse_decimal(std::string_view text) {
  if (auto plain = parse_plain(text)) return to_decimal(*plain);
  if (auto scientific = parse_scientific(text)) return *scientific;
  return std::unexpected(parse_error(text));
}

std::expected<Money, MoneyError> Money::from_decimal(Decimal value, Currency currency) {
  const int exponent = currency.exponent();
  if (value.scale > exponent) {
    MoneyError e = error_of(MoneyError::Kind::too_many_places);
    e.currency = currency.to_iso4217();
    e.places = value.scale;
    e.exponent = exponent;
    return std::unexpected(e);
  }
  __int128 minor = value.mantissa;
  for (int i = value.scale; i < exponent; ++i) minor *= 10;  // at most 2 steps on a 96-bit mantissa
  if (minor > std::numeric_limits<std::int64_t>::max() || minor < std::numeric_limits<std::int64_t>::min())
    return std::unexpected(error_of(MoneyError::Kind::out_of_range));
  return Money{static_cast<std::int64_t>(minor), currency};
}

std::expected<Money, MoneyError> Money::from_decimal_str(std::string_view text, Currency currency) {
  auto decimal = parse_decimal(text);
  if (!decimal) return std::unexpected(decimal.error());
  return from_decimal(*decimal, currency);
}

}  // namespace pimo::invoice::money
