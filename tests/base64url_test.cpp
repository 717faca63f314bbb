#include "core/base64url.h"

#include <gtest/gtest.h>

namespace pimo::base64url {
namespace {

TEST(Base64Url, RoundTripsWithoutPadding) {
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

}  // namespace
}  // namespace pimo::base64url
