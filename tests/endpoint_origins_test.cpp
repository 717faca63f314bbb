/*
 * Checks which texts count as an HTTPS loopback origin, and that environment variables can point
 * the Google and Tencent endpoints at one. The first test works on the parser alone. The fixture
 * tests set a variable and then call the endpoint functions, which follow the value in force at
 * that call, so one test can step through several values. A refused value leaves the real address
 * in place instead of raising an error.
 */
#include "core/endpoints.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace pimo {
namespace {

TEST(LoopbackOrigin, AcceptsHttpsOnLoopbackNamesOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"https://127.0.0.1:8443/", "https://127.0.0.1:8443"},
      {"https://localhost", "https://localhost"},
      {"https://LOCALHOST:1", "https://localhost:1"},
      {"https://[::1]:9000", "https://[::1]:9000"},
      {"http://127.0.0.1:8443", std::nullopt},
      {"https://example.com", std::nullopt},
      {"https://127.0.0.2", std::nullopt},
      {"https://localhost.example.com", std::nullopt},
      {"https://user@127.0.0.1", std::nullopt},
      {"https://127.0.0.1/prefix", std::nullopt},
      {"https://127.0.0.1?x=1", std::nullopt},
      {"https://127.0.0.1:0", std::nullopt},
      {"127.0.0.1:8443", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(endpoints::loopback_https_origin(c.text), c.origin) << c.text;
}

class EndpointOverride : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so a variable left set would redirect later
  // tests. Googletest runs this even after a failed assertion.
  void TearDown() override {
    ::unsetenv("PIMO_TEST_GOOGLE_ORIGIN");
    ::unsetenv("PIMO_TEST_TENCENT_ADMIN_ORIGIN");
  }
};

TEST_F(EndpointOverride, ReplacesTheOriginOfEveryGoogleEndpointAndKeepsTheRealOnesWhenRefused) {
  ::unsetenv("PIMO_TEST_GOOGLE_ORIGIN");
  EXPECT_EQ(endpoints::google_authorization_endpoint(), "https://accounts.google.com/o/oauth2/v2/auth");
  EXPECT_EQ(endpoints::google_token_endpoint(), "https://oauth2.googleapis.com/token");
  EXPECT_EQ(endpoints::google_userinfo_endpoint(), "https://openidconnect.googleapis.com/v1/userinfo");
  EXPECT_EQ(endpoints::gmail_api_origin(), "https://gmail.googleapis.com");

  ::setenv("PIMO_TEST_GOOGLE_ORIGIN", "https://127.0.0.1:4443", 1);
  // Scheme, host and port are replaced while each path stays as it was.
  EXPECT_EQ(endpoints::google_authorization_endpoint(), "https://127.0.0.1:4443/o/oauth2/v2/auth");
  EXPECT_EQ(endpoints::google_token_endpoint(), "https://127.0.0.1:4443/token");
  EXPECT_EQ(endpoints::google_userinfo_endpoint(), "https://127.0.0.1:4443/v1/userinfo");
  EXPECT_EQ(endpoints::gmail_api_origin(), "https://127.0.0.1:4443");

  ::setenv("PIMO_TEST_GOOGLE_ORIGIN", "https://attacker.example:443", 1);
  // HTTPS is not enough without a loopback host; the case after it has the host but the wrong
  // scheme.
  EXPECT_EQ(endpoints::google_token_endpoint(), "https://oauth2.googleapis.com/token");
  ::setenv("PIMO_TEST_GOOGLE_ORIGIN", "http://127.0.0.1:4443", 1);
  EXPECT_EQ(endpoints::gmail_api_origin(), "https://gmail.googleapis.com");
}

TEST_F(EndpointOverride, TheEnterpriseMailOriginHasItsOwnOverride) {
  ::setenv("PIMO_TEST_GOOGLE_ORIGIN", "https://127.0.0.1:4443", 1);
  EXPECT_EQ(endpoints::tencent_admin_origin(), "https://api.exmail.qq.com");
  ::setenv("PIMO_TEST_TENCENT_ADMIN_ORIGIN", "https://localhost:5443", 1);
  EXPECT_EQ(endpoints::tencent_admin_origin(), "https://localhost:5443");
}

}  // namespace
}  // namespace pimo
