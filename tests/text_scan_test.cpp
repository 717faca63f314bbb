// Scanning white space and "+"-signed decimal numbers.
#include "core/text_scan.h"

#include <string>

#include <gtest/gtest.h>

namespace pimo::text {
namespace {

// The expected length counts the bytes of the UTF-8 sequence that starts at pos, and 0 means no
// white space starts there: U+0085 is two bytes long, U+1680 three. A position equal to the text's
// size is allowed and gives 0.
TEST(TextScan, WhiteSpaceLengthAtAPosition) {
  struct Case {
    std::string text;
    std::size_t pos;
    std::size_t length;
  } cases[] = {
      {" a", 0, 1},          {"\t", 0, 1},           {"\r", 0, 1},
      {"a", 0, 0},           {"\x1f", 0, 0},         {"\xc2\x85", 0, 2},
      {"\xc2\xa0", 0, 2},    {"\xc2\xa1", 0, 0},     {"\xe1\x9a\x80", 0, 3},
      {"\xe2\x80\x80", 0, 3}, {"\xe2\x80\x8a", 0, 3}, {"\xe2\x80\x8b", 0, 0},  // U+200B is no white space
      {"\xe2\x80\xaf", 0, 3}, {"\xe2\x81\x9f", 0, 3}, {"\xe3\x80\x80", 0, 3},
      {"\xe3\x80", 0, 0},    // cut short
      {"\xc1\xa0", 0, 0},    // overlong
      {"x ", 1, 1},          {"x", 1, 0},            {"", 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_white_space_length(c.text, c.pos), c.length) << c.text;
}

// The whole text has to be the number, with at most one plus before it. The two long cases sit on
// either side of the 64-bit limit: the maximum parses, and one more gives no value instead of
// wrapping to 0.
TEST(TextScan, PlusDecimal) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"0", 0},
      {"007", 7},
      {"+42", 42},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"\xd9\xa1", std::nullopt},  // an Arabic-Indic digit
  };
  for (const auto& c : cases) EXPECT_EQ(parse_plus_decimal(c.text), c.value) << c.text;
}

TEST(TextScan, Hex) {
  // The explicit length 4 keeps the leading NUL byte, at which a plain literal would end.
  EXPECT_EQ(hex_lower(std::string("\x00\x7f\xff\xa5", 4)), "007fffa5");
  EXPECT_EQ(parse_hex("007fFFa5"), std::string("\x00\x7f\xff\xa5", 4));
  EXPECT_EQ(parse_hex(""), std::string());
  // An odd number of digits fails, as does any character that is no hex digit.
  for (const char* bad : {"0", "abc", "0g", "+1", " 1"}) EXPECT_EQ(parse_hex(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace pimo::text
