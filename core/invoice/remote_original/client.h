// The HTTPS conversation with one issuer platform while one candidate link
// is followed: its own cookie store, the public-address rule on every
// connection, no proxy, redirects followed here (never by the transport)
// within 5 addresses and only to hosts the candidate's platform trusts.
//
// Builds compiled with PIMO_TEST_ENDPOINT_OVERRIDES read
// "PIMO_TEST_INVOICE_PLATFORM_CONNECT_TO" (curl connect-to entries
// "HOST:443:127.0.0.1:PORT", comma-separated): those host names go to those
// addresses, and only those exact addresses pass the public-address rule;
// certificates are still verified for the platform's host name. Also
// "PIMO_TEST_INVOICE_REQUEST_TIMEOUT_MS" shortens the 30 s request limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/http_client.h"
#include "core/http_platform.h"
#include "core/invoice/remote_original/detect.h"

namespace pimo::invoice::remote_original {

inline constexpr std::string_view kConnectToOverride = "PIMO_TEST_INVOICE_PLATFORM_CONNECT_TO";
inline constexpr std::string_view kRequestTimeoutOverride = "PIMO_TEST_INVOICE_REQUEST_TIMEOUT_MS";
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.5 "
    "Safari/605.1.15";
inline constexpr std::string_view kAcceptLanguage = "zh-CN,zh;q=0.9,en;q=0.7";
// Addresses one request may visit, the first one included.
inline constexpr int kMaxAddressesPerRequest = 5;

struct PlatformClient {
  std::string platform;  // display name of the candidate's platform
  std::shared_ptr<http_client::CookieStore> cookies;
  http_client::ConnectPolicy policy;
  std::chrono::milliseconds request_timeout{30'000};
};

// The client of one candidate, or "could not create secure invoice
// downloader: " and the cause.
std::expected<PlatformClient, std::string> build_client(std::string_view platform);

// An answer whose body is still to be read, and the address it came from.
struct PlatformResponse {
  std::unique_ptr<http_client::BodyStream> stream;
  Url url;
  const http_client::Response& head() const { return stream->head(); }
};

inline constexpr std::string_view kUntrustedRedirect = "invoice provider redirected to an untrusted host";

// Sends `method` to `url` with `headers` (and `body`, `content_type` for a
// form), following redirects as above. A transport failure is its text
// ("address not allowed" for a refused address); a redirect to an address
// the platform does not trust is `kUntrustedRedirect`; when the addresses
// run out, the redirect answer itself is returned.
boost::asio::awaitable<std::expected<PlatformResponse, std::string>> send(const PlatformClient& client,
                                                                          std::string method, Url url,
                                                                          std::vector<http_client::Header> headers,
                                                                          std::string body = {});

// Reads a whole body within `limit` bytes: a declared length past it is
// "the provider response is larger than the invoice limit", a body passing
// it "the provider response exceeded the invoice limit", a read failure
// "provider response read failed: " and the cause.
boost::asio::awaitable<std::expected<std::string, std::string>> read_limited_body(PlatformResponse& response,
                                                                                 std::size_t limit);

}  // namespace pimo::invoice::remote_original
