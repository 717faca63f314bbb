/*
 * Builds the addresses of the Google and enterprise-mail services that the core calls. Each public
 * address function takes a built-in origin, or an accepted loopback one that override_origin finds
 * in the process environment, and adds a fixed path where it has one. loopback_https_origin
 * decides what is accepted and rebuilds it in one normal form. Between calls only the names
 * already warned about are kept.
 */
#include "core/endpoints.h"

#include <mutex>
#include <set>

#include <boost/url/parse.hpp>
#include <spdlog/spdlog.h>

#include "core/logging.h"
#include "core/storage_paths.h"
#include "core/text.h"

namespace pimo::endpoints {

namespace {

constexpr std::string_view kGoogleAccountsOrigin = "https://accounts.google.com";
constexpr std::string_view kGoogleOAuthOrigin = "https://oauth2.googleapis.com";
constexpr std::string_view kGoogleOpenIdOrigin = "https://openidconnect.googleapis.com";
constexpr std::string_view kGmailOrigin = "https://gmail.googleapis.com";
constexpr std::string_view kTencentAdminOrigin = "https://api.exmail.qq.com";

// The override origin of `name`, when this build has overrides and the
// value is acceptable. A refused value is reported once per process.
std::optional<std::string> override_origin([[maybe_unused]] std::string_view name) {
#if defined(PIMO_TEST_ENDPOINT_OVERRIDES)
  auto value = storage_paths::process_env(name);
  if (!value || value->empty()) return std::nullopt;
  if (auto origin = loopback_https_origin(*value)) return origin;
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard lock(mutex);
  // The set holds variable names, not values, so a second bad value under the same name stays
  // silent. The lock guards the set, which calls on different threads share.
  if (reported.insert(std::string(name)).second) {
    logging::logger("pimo::http_client")
        .warn("{} refused: only an https origin on 127.0.0.1, ::1 or localhost is allowed; using the real endpoint",
              name);
  }
#endif
  return std::nullopt;
}

std::string google_origin_or(std::string_view real) {
  if (auto o = override_origin(kGoogleOriginOverride)) return *o;
  return std::string(real);
}

}  // namespace

std::optional<std::string> loopback_https_origin(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::nullopt;
  const auto& url = *parsed;
  if (url.scheme() != "https") return std::nullopt;
  if (url.has_userinfo() || url.has_query() || url.has_fragment()) return std::nullopt;
  if (!url.encoded_path().empty() && url.encoded_path() != "/") return std::nullopt;
  const std::string lowered = text::ascii_lower(url.encoded_host());
  // The host is compared without percent-decoding, and an IPv6 host still has its brackets here.
  if (lowered != "127.0.0.1" && lowered != "[::1]" && lowered != "localhost") return std::nullopt;
  std::string origin = "https://" + lowered;
  if (url.has_port()) {
    // port_number() gives 0 for a port that does not fit 16 bits, so ":70000" is refused along
    // with ":" and ":0".
    if (url.port().empty() || url.port_number() == 0) return std::nullopt;
    origin += ":" + std::to_string(url.port_number());
  }
  return origin;
}

std::string google_authorization_endpoint() { return google_origin_or(kGoogleAccountsOrigin) + "/o/oauth2/v2/auth"; }
std::string google_token_endpoint() { return google_origin_or(kGoogleOAuthOrigin) + "/token"; }
std::string google_userinfo_endpoint() { return google_origin_or(kGoogleOpenIdOrigin) + "/v1/userinfo"; }
std::string gmail_api_origin() { return google_origin_or(kGmailOrigin); }

std::string tencent_admin_origin() {
  if (auto o = override_origin(kTencentAdminOriginOverride)) return *o;
  return std::string(kTencentAdminOrigin);
}

}  // namespace pimo::endpoints
