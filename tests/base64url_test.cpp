/*
 * Checks Base64 encoding and decoding against fixed tables and by round trips over every byte
 * value. The URL-safe pair works without padding, the in-place decoder takes either alphabet, and
 * the standard decoder reports a reason for each refusal. Refusal tables hold one malformed text
 * per row, so a failing row points at the rule that changed.
 */
#include "core/base64url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace pimo::base64url {
namespace {

TEST(Base64Url, RoundTripsWithoutPadding) {
  // Plain lengths 0 to 4 cover each tail length. The last row is picked for its sextets: fb ff fe
  // splits into 62, 63, 63, 62, the values on which the two alphabets differ.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff\xfe", "-__-"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(encode(plain), encoded);
    EXPECT_EQ(decode(encoded), plain) << encoded;
  }
}

TEST(Base64Url, RefusesAnythingButTheCanonicalForm) {
  // Padding, the standard alphabet's "+" and "/", a dangling character,
  // non-zero trailing bits ("Zh" would also be "f"), whitespace.
  for (std::string_view bad : {"Zg==", "Zm8=", "Zm9v+A", "Zm9v/A", "Z", "Zm9vY", "Zh", "Zm9 v"})
    EXPECT_FALSE(decode(bad)) << bad;
}

// Padding is optional but may only fill the last group of four: "Zg" takes up to two "=", "Zm8"
// one and "Zm9v" none. Both alphabets may mix within one text, as in "-/_+".
TEST(Base64AnyAlphabetInPlace, EitherAlphabetWithAnyPaddingUpToTheGroup) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", ""},
      {"Zg", "f"},
      {"Zg=", "f"},
      {"Zg==", "f"},
      {"Zm8", "fo"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg", "foob"},
      {"-__-", "\xfb\xff\xfe"},
      {"+//+", "\xfb\xff\xfe"},
      {"-/_+", "\xfb\xff\xfe"},
      // A dangling character, padding past the group or before the end.
      {"Z", std::nullopt},
      {"Zm9vY", std::nullopt},
      {"Zm9vY=", std::nullopt},
      {"Zg===", std::nullopt},
      {"Zm8==", std::nullopt},
      {"Zm9v=", std::nullopt},
      {"=", std::nullopt},
      {"==", std::nullopt},
      {"Zg=A", std::nullopt},
      // Non-zero trailing bits ("Zh" would also be "f", "Zm9" "fo").
      {"Zh", std::nullopt},
      {"Zm9=", std::nullopt},
      // Characters outside both alphabets.
      {"Zm 9v", std::nullopt},
      {"Zm9v\n", std::nullopt},
      {"Zm9v*A", std::nullopt},
      {"Zm\xc3\xa9v", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // The decoder overwrites its argument, so each row works on a copy and the untouched text
    // stays available for messages.
    std::string decoded = text;
    const bool ok = decode_any_alphabet_in_place(decoded);
    EXPECT_EQ(ok, expected.has_value()) << text;
    if (ok && expected) {
      EXPECT_EQ(decoded, *expected) << text;
    }
  }

  // Every byte value, through many groups, in both encodings.
  std::string bytes;
  for (int round = 0; round < 4; ++round) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  }
  // 1024, 1023 and 1022 bytes leave remainders 1, 0 and 2 modulo 3, so each kind of final group
  // follows hundreds of full ones.
  for (std::size_t size : {bytes.size(), bytes.size() - 1, bytes.size() - 2}) {
    const std::string plain = bytes.substr(0, size);
    for (std::string text : {encode(plain), encode_standard(plain)}) {
      ASSERT_TRUE(decode_any_alphabet_in_place(text)) << size;
      EXPECT_EQ(text, plain) << size;
    }
    // Written in place: the same characters as the returned text.
    std::string in_place((size + 2) / 3 * 4, '?');
    // The caller supplies the whole buffer, padding included: 1024 bytes need (1024 + 2) / 3 * 4 =
    // 1368 characters.
    EXPECT_EQ(encode_standard_to(plain, in_place.data()), in_place.size());
    EXPECT_EQ(in_place, encode_standard(plain)) << size;
  }
}

TEST(Base64Standard, CheckedDecodingNamesWhatIsWrong) {
  // The rows also fix the order of the checks: an 11-character text with "*" at offset 4 is
  // refused for its length. Offsets count from zero over the whole text, not within a group.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"AAA", "length 3 is not a multiple of 4"},
      {"AA-A", "invalid character at offset 2"},
      {"A=AA", "padding before the end at offset 1"},
      {"A===", "padding before the end at offset 1"},
      {"AB==", "non-zero trailing bits"},
      {"AAB=", "non-zero trailing bits"},
      {"AAAAAA-=", "invalid character at offset 6"},
      {"AAAAA_==", "invalid character at offset 5"},
      {"AAAA*AAAAAA", "length 11 is not a multiple of 4"},
      {"AAAAAAAA*AB=", "invalid character at offset 8"},
      {"AAAA=AB=", "padding before the end at offset 4"},
  };
  for (const auto& [text, why] : refused) {
    auto got = decode_standard_checked(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), why) << text;
    EXPECT_FALSE(decode_standard(text)) << text;
    // The check without decoding refuses it for the same reason.
    const auto checked = check_standard(text);
    ASSERT_FALSE(checked) << text;
    EXPECT_EQ(checked.error(), why) << text;
  }
  for (std::string_view bytes : {"", "a", "ab", "abc", "abcd", "\xff\xfe\x00?>", "\xfb\xff"}) {
    const auto text = encode_standard(bytes);
    EXPECT_EQ(decode_standard_checked(text), std::string(bytes)) << text;
    // On success the check returns the decoded size, not the text length: "AA==" would give 1.
    EXPECT_EQ(check_standard(text), bytes.size()) << text;
  }
  EXPECT_EQ(decode_standard_checked("AA=="), std::string(1, '\0'));
}

}  // namespace
}  // namespace pimo::base64url
