// Where the core's HTTPS peers live: Google's OAuth 2.0 endpoints, the Gmail
// REST interface and the enterprise-mail administration interface.
//
// Builds compiled with PIMO_TEST_ENDPOINT_OVERRIDES (the developer and test
// builds; release packaging turns it off) take an origin from the process
// environment instead: "PIMO_TEST_GOOGLE_ORIGIN" for all four Google
// addresses (the test fake serves every path on one origin) and
// "PIMO_TEST_TENCENT_ADMIN_ORIGIN" for the administration interface. An
// override must be an https origin on 127.0.0.1, ::1 or localhost; anything
// else is refused with a warning and the real address stays. The values are
// read at every use, so a test may point them elsewhere between requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pimo::endpoints {

inline constexpr std::string_view kGoogleOriginOverride = "PIMO_TEST_GOOGLE_ORIGIN";
inline constexpr std::string_view kTencentAdminOriginOverride = "PIMO_TEST_TENCENT_ADMIN_ORIGIN";

// Full URLs (no query).
std::string google_authorization_endpoint();  // .../o/oauth2/v2/auth
std::string google_token_endpoint();          // .../token
std::string google_userinfo_endpoint();       // .../v1/userinfo
// The Gmail REST origin ("https://host[:port]", no trailing slash); paths
// such as "/gmail/v1/users/me/profile" are appended.
std::string gmail_api_origin();
// The enterprise-mail administration origin; "/cgi-bin/..." is appended.
std::string tencent_admin_origin();

// The origin an override text stands for ("https://host[:port]", a
// trailing "/" dropped), or nothing when it is not an https origin on a
// loopback name.
std::optional<std::string> loopback_https_origin(std::string_view text);

}  // namespace pimo::endpoints
