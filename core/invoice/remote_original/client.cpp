/*
 * Sends requests to an invoice platform and follows redirects by hand, so that each new address is
 * checked before it is contacted. build_client sets up the cookie store and connection policy,
 * send uses them for each address it visits, and read_limited_body then collects the body of the
 * answer that send returned. The cookie store is held by shared pointer, so cookies carry over
 * between the addresses of one request and between requests of the same client.
 */
#include "core/invoice/remote_original/client.h"

#include <charconv>
#include <limits>

#include "core/storage_paths.h"
#include "core/text.h"

namespace pimo::invoice::remote_original {

namespace {

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

#if defined(PIMO_TEST_ENDPOINT_OVERRIDES)
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto comma = text.find(',');
    auto item = text::trim_unicode(text.substr(0, comma));
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}
#endif

}  // namespace

std::expected<PlatformClient, std::string> build_client(std::string_view platform) {
  PlatformClient client;
  client.platform = std::string(platform);
  client.cookies = std::make_shared<http_client::CookieStore>();
  if (!client.cookies) return std::unexpected(std::string("could not create secure invoice downloader: no memory"));
  client.policy.public_only = true;
#if defined(PIMO_TEST_ENDPOINT_OVERRIDES)
  if (auto value = storage_paths::process_env(kConnectToOverride)) client.policy.connect_to = split_list(*value);
  if (auto value = storage_paths::process_env(kRequestTimeoutOverride)) {
    long ms = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), ms);
    // The whole text must be a positive number: "500" is taken, while "500ms", "0" and "-1" leave
    // the default limit in place.
    if (ec == std::errc() && end == value->data() + value->size() && ms > 0)
      client.request_timeout = std::chrono::milliseconds(ms);
  }
#endif
  return client;
}

boost::asio::awaitable<std::expected<PlatformResponse, std::string>> send(const PlatformClient& client,
                                                                          std::string method, Url url,
                                                                          std::vector<http_client::Header> headers,
                                                                          std::string body) {
  // Counts the address about to be asked, the first included. With a limit of 5, at most four
  // redirects are followed and the fifth answer is returned whatever its status.
  for (int visited = 1;; ++visited) {
    http_client::GuardedRequest guarded;
    http_client::Request& request = guarded.request;
    request.method = method;
    request.url = std::string(url.buffer());
    request.headers = headers;
    request.headers.push_back({"User-Agent", std::string(kUserAgent)});
    request.body = body;
    request.total_timeout = client.request_timeout;
    guarded.cookies = client.cookies;
    guarded.policy = client.policy;
    auto opened = co_await http_client::open_guarded_stream(http_client::invoice_platform(), std::move(guarded));
    if (!opened) co_return std::unexpected(opened.error());
    // The response gets a copy of the address, because `url` is still needed below to resolve a
    // relative Location.
    PlatformResponse response{std::move(*opened), url};
    const auto& head = response.head();
    if (!is_redirect(head.status)) co_return response;
    auto location = head.header("Location");
    if (!location || visited >= kMaxAddressesPerRequest) co_return response;
    // The trust check comes before the next turn of the loop, so no request reaches a host that
    // the platform does not trust.
    auto next = parse_url_against(*location, url);
    if (!next || !trusted_download_for(client.platform, *next)) co_return std::unexpected(std::string(kUntrustedRedirect));
    // A form is not sent again to the address a 303 (or an older 301/302) names.
    if (head.status == 301 || head.status == 302 || head.status == 303) {
      // 307 and 308 do not get here and repeat the same method and body.
      if (method == "POST") {
        method = "GET";
        body.clear();
      }
    }
    url = std::move(*next);
  }
}

boost::asio::awaitable<std::expected<std::string, std::string>> read_limited_body(PlatformResponse& response,
                                                                                 std::size_t limit) {
  if (auto declared = response.head().declared_length(); declared && *declared > limit)
    co_return std::unexpected(std::string("the provider response is larger than the invoice limit"));
  std::string out;
  while (true) {
    auto chunk = co_await response.stream->next();
    if (!chunk) co_return std::unexpected("provider response read failed: " + chunk.error());
    // A chunk without a value marks the end of the body; a failed read was handled above.
    if (!*chunk) break;
    // Comparing with the room left avoids an overflowing sum, and `out` never exceeds `limit`, so
    // the subtraction cannot wrap. With a limit of 10 and 8 bytes read, a chunk of 3 fails because
    // 3 > 2.
    if ((*chunk)->size() > limit - out.size())
      co_return std::unexpected(std::string("the provider response exceeded the invoice limit"));
    out += **chunk;
  }
  co_return out;
}

}  // namespace pimo::invoice::remote_original
