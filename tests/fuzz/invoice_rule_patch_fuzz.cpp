// Fuzz target of the invoice rule patch reader and the money reader: a
// patch that is accepted writes match and action texts that read back to
// the same patch, and every accepted amount stays exact (its minor units
// written back with the currency's places read again to the same value).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/invoice/money.h"
#include "core/invoice/rules.h"

namespace rules = pimo::invoice::rules;
namespace money = pimo::invoice::money;

namespace {

std::string minor_text(std::int64_t minor, int exponent) {
  const bool negative = minor < 0;
  std::string digits = std::to_string(minor);
  if (negative) digits.erase(0, 1);
  if (exponent > 0) {
    if (digits.size() <= static_cast<std::size_t>(exponent)) digits.insert(0, exponent + 1 - digits.size(), '0');
    digits.insert(digits.size() - exponent, ".");
  }
  return (negative ? "-" : "") + digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto patch = rules::parse_patch(input)) {
    const std::string again = R"({"match":)" + patch->match_json + R"(,"action":)" + patch->action_json +
                              R"(,"priority":)" + std::to_string(patch->priority) +
                              (patch->enabled ? R"(,"enabled":true})" : R"(,"enabled":false})");
    auto reread = rules::parse_patch(std::string_view(again));
    if (!reread || *reread != *patch) std::abort();
  }
  for (auto code : {"CNY", "JPY"}) {
    const auto currency = *money::Currency::from_iso4217(code);
    if (auto amount = money::Money::from_decimal_str(input, currency)) {
      auto back = money::Money::from_decimal_str(minor_text(amount->minor, currency.exponent()), currency);
      if (!back || *back != *amount) std::abort();
    }
  }
  return 0;
}
