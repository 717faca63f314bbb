#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace pimo::text {
namespace {

TEST(TextUtf8, ValidWhereverASequenceFallsBesideRunsOfAscii) {
  const std::pair<std::string, bool> sequences[] = {
      {"\xc3\xa9", true},           {"\xe6\x97\xa5", true},   {"\xf0\x9f\x98\x80", true},
      {"\xc3", false},              {"\xe6\x97", false},      {"\xa9", false},
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xf8\x88\x80\x80\x80", false},
  };
  // Each sequence at every offset of a run of ASCII longer than two words,
  // and cut at the end of the text.
  for (const auto& [sequence, valid] : sequences) {
    for (std::size_t at = 0; at <= 17; ++at) {
      std::string text(at, 'a');
      text += sequence;
      EXPECT_EQ(is_valid_utf8(text), valid) << at;
      EXPECT_EQ(is_valid_utf8(text + std::string(17 - at, 'b')), valid) << at;
    }
  }
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8(std::string(64, '\0')));
}

}  // namespace
}  // namespace pimo::text
