// The header-field splitter: where fields and blocks start and end, which
// blocks count as plain, and the values that need no decoder.
#include "core/header_fields.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pimo::header_fields {
namespace {

std::string fields_of(const HeaderBlock& block) {
  std::string out;
  for (const auto& f : block.fields) out += "[" + std::string(f.name) + "|" + std::string(f.value) + "]";
  return out;
}

TEST(HeaderFields, SplitsFieldsAndTellsPlainBlocks) {
  using std::string_literals::operator""s;
  struct Case {
    std::string bytes;
    std::string fields;
    BlockEnd end;
    std::size_t length;
    bool plain;
  } cases[] = {
      {"Subject: a\r\nFrom: b\r\n\r\nbody: x\r\n", "[Subject| a][From| b]", BlockEnd::EmptyLine, 23, true},
      {"Subject: a\nFrom: b\n\nbody", "[Subject| a][From| b]", BlockEnd::EmptyLine, 20, true},
      // Folding kept; the field's last line break dropped; blank-only
      // continuation lines belong to the field.
      {"Subject:  x\r\n y\r\n\t z \r\n \r\nTo:\r\n\r\n", "[Subject|  x\r\n y\r\n\t z \r\n ][To|]", BlockEnd::EmptyLine, 33,
       true},
      {"Subject : spaced\r\nX-A\t: tab\r\n\r\n", "[Subject| spaced][X-A| tab]", BlockEnd::EmptyLine, 31, true},
      {"Subject:a:b\r\n\r\n", "[Subject|a:b]", BlockEnd::EmptyLine, 15, true},
      // 8-bit bytes in a name or a value keep the block plain.
      {"X-\xE9t\xE9: v\r\nSubject: caf\xE9\r\n\r\n", "[X-\xE9t\xE9| v][Subject| caf\xE9]", BlockEnd::EmptyLine, 27, true},
      // A control byte in a value is the decoder's business; in a name the
      // split goes on but the block is not plain.
      {"Subject: a\x01z\r\n\r\n", "[Subject| a\x01z]", BlockEnd::EmptyLine, 16, true},
      {"X\x01Y: c\r\nSubject: s\r\n\r\n", "[X\x01Y| c][Subject| s]", BlockEnd::EmptyLine, 22, false},
      {"X\x7FY: c\r\nSubject: s\r\n\r\n", "[X\x7FY| c][Subject| s]", BlockEnd::EmptyLine, 22, false},
      {"Subject: s\r\nXY\x1F: c\r\n\r\n", "[Subject| s][XY\x1F| c]", BlockEnd::EmptyLine, 22, false},
      // Lines that start no field stop the split.
      {"Subject: s\r\nnot a header\r\nFrom: b\r\n\r\n", "[Subject| s]", BlockEnd::NotAField, 12, false},
      {"Subject: s\r\nX Y: c\r\n\r\n", "[Subject| s]", BlockEnd::NotAField, 12, false},
      {"Subject: s\r\n: empty name\r\n\r\n", "[Subject| s]", BlockEnd::NotAField, 12, false},
      {" folded first\r\nSubject: s\r\n\r\n", "", BlockEnd::NotAField, 0, false},
      {"From me Mon Dec  7 10:00:00 2026\r\nSubject: s\r\n\r\n", "", BlockEnd::NotAField, 0, false},
      {"Subject: s\r\n\r\r\nFrom: b\r\n\r\n", "[Subject| s]", BlockEnd::NotAField, 12, false},
      // No empty line: not plain.
      {"Subject: s\r\nFrom: b", "[Subject| s][From| b]", BlockEnd::EndOfBytes, 19, false},
      {"Subject: s\r\n", "[Subject| s]", BlockEnd::EndOfBytes, 12, false},
      {"", "", BlockEnd::EndOfBytes, 0, false},
      // No field.
      {"\r\nSubject: s\r\n", "", BlockEnd::EmptyLine, 2, false},
      // A NUL or a lone CR anywhere in the block; after it, nothing counts.
      {"Subject: a\0b\r\n\r\n"s, "[Subject| a\0b]"s, BlockEnd::EmptyLine, 16, false},
      {"Subject: a\rb\r\n\r\n", "[Subject| a\rb]", BlockEnd::EmptyLine, 16, false},
      {"Subject: a\r\r\n\r\n", "[Subject| a]", BlockEnd::EmptyLine, 15, false},
      {"Subject: a\r\n\r\nbody\r\0\r"s, "[Subject| a]", BlockEnd::EmptyLine, 14, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto block = split_header_fields(c.bytes);
    EXPECT_EQ(fields_of(block), c.fields);
    EXPECT_EQ(block.end, c.end);
    EXPECT_EQ(block.length, c.length);
    EXPECT_EQ(block.plain, c.plain);
  }
}

TEST(HeaderFields, PlainValues) {
  struct Case {
    std::string raw;
    bool plain;
    std::string value;  // plain_value
  } cases[] = {
      {" plain text", true, "plain text"},
      {"\t  two  \t words \r\n\t", true, "two  \t words"},
      {" folded\r\n over\r\n\tthree", true, "folded over\tthree"},
      {"", true, ""},
      {" \r\n ", true, ""},
      {" =?UTF-8?B?5Lit?=", false, "=?UTF-8?B?5Lit?="},
      {" a =? b", false, "a =? b"},
      {" a = ? b", true, "a = ? b"},
      {" caf\xE9", false, "caf\xE9"},
      {" a\x01", false, "a\x01"},
      {" a\x7F", false, "a\x7F"},
      {" a\x0B", false, "a\x0B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(is_plain_value(c.raw), c.plain);
    EXPECT_EQ(plain_value(c.raw), c.value);
  }
}

}  // namespace
}  // namespace pimo::header_fields
