// The HTTPS client against the Google fake and the untrusted listener of the
// test peers (the test CA reaches libcurl through SSL_CERT_FILE).
#include "core/http_client.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "core/runtime.h"
#include "core/tls_client.h"
#include "support/eventually.h"
#include "support/peers.h"

namespace pimo {
namespace {

namespace asio = boost::asio;
using test::GoogleRule;

http_client::Result perform(const http_client::Client& client, http_client::Request request) {
  auto body = [&]() -> asio::awaitable<http_client::Result> { co_return co_await client.perform(request); };
  return runtime::run_blocking_future<http_client::Result>(body);
}

class HttpClientTest : public test::PeersTest {
 protected:
  std::string url(std::string_view path) { return peers().google_origin() + std::string(path); }
};

TEST_F(HttpClientTest, GetsStatusHeadersAndBodyAndSendsTheHeadersGiven) {
  const std::string token = peers().google_issue_token();
  http_client::Request request;
  request.url = url("/gmail/v1/users/me/profile");
  request.headers.push_back({"Authorization", "Bearer " + token});
  auto result = perform(http_client::google(), request);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->status, 200);
  EXPECT_NE(result->body.find("\"emailAddress\""), std::string::npos);
  EXPECT_EQ(result->header("content-type").value_or(""), "application/json; charset=UTF-8");
  EXPECT_FALSE(result->body_over_limit);

  auto seen = peers().google_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer " + token);
}

TEST_F(HttpClientTest, PostsAFormBodyInFieldOrder) {
  http_client::Request request;
  request.method = "POST";
  request.url = url("/token");
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = http_client::form_encode({{"grant_type", "refresh_token"}, {"refresh_token", "a b/c"}});
  auto result = perform(http_client::google(), request);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->status, 401);  // the fake knows no such client
  auto seen = peers().google_requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "grant_type=refresh_token&refresh_token=a%20b%2Fc");
}

TEST_F(HttpClientTest, FollowsNoRedirect) {
  GoogleRule rule;
  rule.path = "/moved";
  rule.status = 302;
  rule.body = nlohmann::json::object();
  rule.headers = {{"Location", peers().google_origin() + "/v1/userinfo"}};
  peers().google_rule(rule);
  http_client::Request request;
  request.url = url("/moved");
  auto result = perform(http_client::google(), request);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->status, 302);
  EXPECT_EQ(peers().google_requests().size(), 1u);
}

TEST_F(HttpClientTest, StopsABodyAtTheCapWhileItArrives) {
  GoogleRule rule;
  rule.path = "/big";
  rule.status = 403;
  rule.body = std::string(200'000, 'x');
  // The length comes first: the headers after it are read all the same.
  rule.headers = {{"Content-Length", "200000"}, {"Retry-After", "7"}};
  peers().google_rule(rule);

  struct Case {
    const char* name;
    const http_client::Client* client;
    std::optional<std::size_t> request_cap;
    bool over;
  };
  const Case cases[] = {
      {"request cap", &http_client::google(), http_client::kSmallBodyLimit, true},
      {"enterprise profile cap", &http_client::enterprise(), std::nullopt, true},
      {"google profile cap", &http_client::google(), std::nullopt, true},
      // An error answer keeps its own cap under any larger one.
      {"error answer under a larger cap", &http_client::google(), 300'000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GoogleRule again = rule;
    peers().google_rule(again);
    http_client::Request request;
    request.url = url("/big");
    request.max_body_bytes = c.request_cap;
    auto result = perform(*c.client, request);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->status, 403);
    EXPECT_EQ(result->body_over_limit, c.over);
    EXPECT_EQ(result->header("Retry-After").value_or(""), "7");
    if (c.over) {
      EXPECT_LE(result->body.size(), http_client::kSmallBodyLimit);
    } else {
      EXPECT_EQ(result->body.size(), 200'000u);
    }
  }
}

// A success answer may be as long as the request's own cap, above the
// profile's.
TEST_F(HttpClientTest, ARequestCapReplacesTheProfiles) {
  GoogleRule rule;
  rule.path = "/long";
  rule.body = std::string(200'000, 'x');
  rule.times = 2;
  peers().google_rule(rule);
  http_client::Request request;
  request.url = url("/long");
  request.max_body_bytes = 300'000;
  auto whole = perform(http_client::google(), request);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_FALSE(whole->body_over_limit);
  EXPECT_EQ(whole->body.size(), 200'000u);
  request.max_body_bytes = 100'000;
  auto cut = perform(http_client::google(), request);
  ASSERT_TRUE(cut.has_value()) << cut.error();
  EXPECT_TRUE(cut->body_over_limit);
  EXPECT_LE(cut->body.size(), 100'000u);
}

// A hostile 100 MB answer, its length announced or not, to a request of
// each profile: the client stops at the cap and closes the connection, so
// the peer could write little more than the cap and the kernel's buffers;
// the call ends well within its deadline and the next request on the same
// client succeeds on a new connection.
TEST_F(HttpClientTest, AHugeAnswerIsNotReadPastItsCap) {
  constexpr std::int64_t kHuge = 104'857'600;
  constexpr std::int64_t kMostTaken = 1'048'576;
  struct Case {
    const char* name;
    const http_client::Client* client;
    int status;
    bool announced;
    std::optional<std::size_t> request_cap;
  };
  const Case cases[] = {
      {"google success, announced", &http_client::google(), 200, true, std::nullopt},
      {"google success, chunked", &http_client::google(), 200, false, std::nullopt},
      {"google error, announced", &http_client::google(), 403, true, std::nullopt},
      {"google error, chunked", &http_client::google(), 403, false, std::nullopt},
      {"google error under a listing cap", &http_client::google(), 403, false, 4'194'304},
      {"enterprise success, announced", &http_client::enterprise(), 200, true, std::nullopt},
      {"enterprise success, chunked", &http_client::enterprise(), 200, false, std::nullopt},
      {"enterprise error, chunked", &http_client::enterprise(), 500, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peers().reset();
    GoogleRule huge;
    huge.path = "/huge";
    huge.status = c.status;
    huge.body = nlohmann::json::object();
    huge.huge_body = kHuge;
    if (!c.announced) huge.headers = {{"Transfer-Encoding", "chunked"}};
    peers().google_rule(huge);
    http_client::Request request;
    request.url = url("/huge");
    request.max_body_bytes = c.request_cap;
    const auto started = std::chrono::steady_clock::now();
    auto result = perform(*c.client, request);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->status, c.status);
    EXPECT_TRUE(result->body_over_limit);
    EXPECT_LE(result->body.size(), http_client::kSmallBodyLimit);
    EXPECT_LT(waited, c.client->profile().total_timeout);

    std::int64_t taken = -1;
    std::vector<test::GoogleRequest> seen;
    EXPECT_TRUE(test::eventually([&] {
      seen = peers().google_requests();
      taken = seen.empty() ? -1 : seen.back().body_bytes_written;
      return taken >= 0;
    }));
    EXPECT_LT(taken, kMostTaken);

    http_client::Request next;
    next.url = url("/gmail/v1/users/me/profile");
    next.headers.push_back({"Authorization", "Bearer " + peers().google_issue_token()});
    auto after = perform(*c.client, next);
    ASSERT_TRUE(after.has_value()) << after.error();
    EXPECT_EQ(after->status, 200);
    seen = peers().google_requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1].connection, seen[0].connection);
  }
}

// A streamed body arrives whole in order, past the google profile's
// buffered reads; a refused status opens with its status; dropping a
// stream in the middle stops the transfer.
TEST_F(HttpClientTest, StreamsABodyInChunksAndStopsWhenDropped) {
  std::string big;
  for (int i = 0; i < 300'000; ++i) big.push_back(static_cast<char>('a' + i % 26));
  GoogleRule rule;
  rule.path = "/stream";
  rule.body = big;
  rule.times = 2;
  peers().google_rule(rule);
  GoogleRule refused;
  refused.path = "/refused";
  refused.status = 404;
  peers().google_rule(refused);

  struct Seen {
    long status = 0;
    std::string body;
    std::size_t chunks = 0;
    std::string failure;
  };
  auto read = [&](std::string path, std::size_t stop_after) {
    auto body = [&]() -> asio::awaitable<Seen> {
      http_client::Request request;
      request.url = url(path);
      http_client::use_streaming_download_policy(request);
      Seen seen;
      auto stream = co_await http_client::google().open_stream(std::move(request));
      if (!stream) {
        seen.failure = stream.error();
        co_return seen;
      }
      seen.status = (*stream)->head().status;
      for (;;) {
        auto chunk = co_await (*stream)->next();
        if (!chunk) {
          seen.failure = chunk.error();
          break;
        }
        if (!*chunk) break;
        seen.body += **chunk;
        if (++seen.chunks == stop_after) break;
      }
      co_return seen;
    };
    return runtime::run_blocking_future<Seen>(body);
  };
  Seen whole = read("/stream", 0);
  EXPECT_EQ(whole.failure, "");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, big);
  EXPECT_GT(whole.chunks, 1u);

  Seen dropped = read("/stream", 1);
  EXPECT_EQ(dropped.status, 200);
  EXPECT_LT(dropped.body.size(), big.size());

  Seen missing = read("/refused", 0);
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(missing.body.empty());
}

TEST_F(HttpClientTest, RefusesAnUntrustedCertificateAndPlainHttp) {
  http_client::Request untrusted;
  untrusted.url = "https://127.0.0.1:" + std::to_string(peers().untrusted_port()) + "/";
  auto refused = perform(http_client::google(), untrusted);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();

  http_client::Request plain;
  plain.url = "http://127.0.0.1:" + std::to_string(peers().untrusted_port()) + "/";
  auto http = perform(http_client::google(), plain);
  ASSERT_FALSE(http.has_value());
  EXPECT_NE(http.error().find("http"), std::string::npos) << http.error();
}

// Requests in a row to one origin share a kept-alive connection; one the
// server closes is not reused, and the next request opens a new one.
TEST_F(HttpClientTest, KeepsAConnectionAliveAcrossRequestsAndReplacesAClosedOne) {
  const std::string token = peers().google_issue_token();
  auto profile = [&] {
    http_client::Request request;
    request.url = url("/gmail/v1/users/me/profile");
    request.headers.push_back({"Authorization", "Bearer " + token});
    auto result = perform(http_client::google(), request);
    EXPECT_TRUE(result.has_value() && result->status == 200) << (result ? result->body : result.error());
  };
  for (int i = 0; i < 3; ++i) profile();

  GoogleRule closing;
  closing.path = "/closing";
  closing.body = "bye";
  closing.headers = {{"Connection", "close"}};
  peers().google_rule(closing);
  http_client::Request last;
  last.url = url("/closing");
  auto closed = perform(http_client::google(), last);
  ASSERT_TRUE(closed.has_value()) << closed.error();
  EXPECT_EQ(closed->body, "bye");
  profile();

  auto seen = peers().google_requests();
  ASSERT_EQ(seen.size(), 5u);
  for (const auto& r : seen) EXPECT_NE(r.connection, 0);
  EXPECT_EQ(seen[1].connection, seen[0].connection);
  EXPECT_EQ(seen[2].connection, seen[0].connection);
  EXPECT_EQ(seen[3].connection, seen[0].connection);
  EXPECT_NE(seen[4].connection, seen[3].connection);
}

// A request for a path the fake answers after 5 s, cancelled after 300 ms:
// what the awaiter got and how long it waited.
struct CancelledRequest {
  std::optional<http_client::Result> outcome;
  std::chrono::steady_clock::duration waited{};
};

CancelledRequest cancel_a_slow_request(test::Peers& peers, const std::string& url) {
  GoogleRule slow;
  slow.path = "/slow";
  slow.delay_ms = 20'000;
  peers.google_rule(slow);

  asio::io_context ctx(1);
  asio::cancellation_signal signal;
  CancelledRequest got;
  http_client::Request request;
  request.url = url;
  auto body = [&]() -> asio::awaitable<void> { got.outcome = co_await http_client::google().perform(request); };
  asio::co_spawn(ctx, body(), asio::bind_cancellation_slot(signal.slot(), [](std::exception_ptr) {}));
  asio::steady_timer timer(ctx, std::chrono::milliseconds(300));
  timer.async_wait([&](auto) { signal.emit(asio::cancellation_type::terminal); });
  const auto started = std::chrono::steady_clock::now();
  ctx.run();
  got.waited = std::chrono::steady_clock::now() - started;
  return got;
}

TEST_F(HttpClientTest, ACancelledRequestStopsWaitingAtOnce) {
  auto got = cancel_a_slow_request(peers(), url("/slow"));
  ASSERT_TRUE(got.outcome.has_value());
  ASSERT_FALSE(got.outcome->has_value());
  EXPECT_EQ(got.outcome->error(), "request cancelled");
  // Far less than the 20 s the answer would take, with room for a loaded
  // machine: the cancel did not wait for the server.
  EXPECT_LT(got.waited, std::chrono::seconds(10));
}

// The process leaves while the cancelled request's transfer would still be
// waiting for its answer: the transfer is stopped and cleaned before libcurl
// and OpenSSL tear down, so the exit is clean.
TEST_F(HttpClientTest, ExitRightAfterACancelledRequestIsClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        (void)cancel_a_slow_request(peers(), url("/slow"));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A runtime thread that the core's end gave up on may still be opening a
// connection, reading the trust store, while the process leaves: OpenSSL's
// tables stay through the exit handlers, so the exit is clean.
TEST(TlsClientExit, ExitWhileTheTrustStoreLoadsIsClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        (void)tls_client::verified_context();
        static std::atomic<int> loads{0};
        std::thread([] {
          while (true) {
            asio::ssl::context context(asio::ssl::context::tls_client);
            context.set_default_verify_paths();
            loads.fetch_add(1);
          }
        }).detach();
        while (loads.load() < 2) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HttpClientText, PercentEncodingAndLoggableUrls) {
  struct Case {
    std::string_view in;
    std::string_view encoded;
  };
  const Case cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"alice@gmail.test", "alice%40gmail.test"},
      {"http://127.0.0.1:53682/callback", "http%3A%2F%2F127.0.0.1%3A53682%2Fcallback"},
      {"\xC3\xA9+&=", "%C3%A9%2B%26%3D"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(http_client::percent_encode(c.in), c.encoded) << c.in;
  // One path segment: a segment of dots only would be a dot segment.
  const Case segments[] = {{".", "%2E"},     {"..", "%2E%2E"},     {"...", "%2E%2E%2E"}, {"a..b", "a..b"},
                           {"../x", "..%2Fx"}, {"%2F", "%252F"}, {"", ""}};
  for (const auto& c : segments) EXPECT_EQ(http_client::path_segment(c.in), c.encoded) << c.in;
  EXPECT_EQ(http_client::form_encode({{"a", "1"}, {"b c", "&"}}), "a=1&b%20c=%26");
  EXPECT_EQ(http_client::loggable_url("https://h/p?code=secret#f"), "https://h/p");
  EXPECT_EQ(http_client::loggable_url("https://h/p#f?x"), "https://h/p");
}

}  // namespace
}  // namespace pimo
