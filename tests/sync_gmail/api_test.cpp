// The Gmail handle, the authorised send with its single renewal and its
// cancellation, and the mapping of Gmail error answers; the sends run
// against the Google fake with a signed-in account.
#include "core/sync_gmail/api.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/gmail_read.h"
#include "core/sync_gmail/reconcile_run.h"
#include "support/eventually.h"
#include "support/gmail_account.h"

namespace pimo {
namespace {

namespace asio = boost::asio;
using sync_gmail::api::GmailApi;
using sync_gmail::api::ReceiveContext;
using sync_gmail::api::SendResult;
using sync_types::SyncError;

// Zero, one or two slashes around the join must all come out as one, and an empty path still
// leaves the base ending in a single slash.
TEST(GmailApiHandle, JoinsPathsWithExactlyOneSlash) {
  GmailApi api;
  const struct {
    const char* base;
    const char* path;
    const char* url;
  } cases[] = {
      {"https://g.test/gmail/v1", "users/me/profile", "https://g.test/gmail/v1/users/me/profile"},
      {"https://g.test/gmail/v1", "/users/me/profile", "https://g.test/gmail/v1/users/me/profile"},
      {"https://g.test/gmail/v1//", "//users/me/profile", "https://g.test/gmail/v1/users/me/profile"},
      {"https://g.test/gmail/v1/", "", "https://g.test/gmail/v1/"},
  };
  for (const auto& c : cases) {
    api.api_base = c.base;
    EXPECT_EQ(api.url(c.path), c.url) << c.base << " + " << c.path;
  }
}

TEST(GmailApiHandle, ProductionUsesGooglesOriginAndTheGmailPolicy) {
  ::unsetenv("PIMO_TEST_GOOGLE_ORIGIN");
  auto api = GmailApi::production("acc1");
  EXPECT_EQ(api.api_base, "https://gmail.googleapis.com/gmail/v1");
  EXPECT_EQ(api.batch_endpoint, std::optional<std::string>("https://gmail.googleapis.com/batch/gmail/v1"));
  EXPECT_EQ(api.account_id, std::optional<std::string>("acc1"));
  EXPECT_EQ(api.pacing_key, "acc1");
  // Compared by address: the handle has to point at the shared Google client, not at another
  // client with equal settings.
  EXPECT_EQ(api.http, &http_client::google());
  EXPECT_EQ(api.retry_policy.base_delay_ms, 500u);
  EXPECT_EQ(api.retry_policy.max_delay_ms, 30'000u);
  EXPECT_EQ(api.attempt_limit, 5u);
}

// Builds a response without any network. `over` sets body_over_limit, which one row of the table
// below combines with an otherwise recognised reason.
http_client::Response answer(long status, std::string body = {}, bool over = false) {
  http_client::Response r;
  r.status = status;
  r.body = std::move(body);
  r.body_over_limit = over;
  return r;
}

// A Google error body in which only the reason varies, so 403 rows built with it differ in nothing
// else.
std::string forbidden(std::string_view reason) {
  return R"({"error":{"code":403,"errors":[{"domain":"global","reason":")" + std::string(reason) + R"("}]}})";
}

// The 403 rows show when a reason counts. It is matched by exact case, so "DomainPolicy" gets the
// general GMAIL_AUTHORIZATION_DENIED, as do an unlisted reason, a reason that is not a string, a
// body that is not JSON and a body over its limit. Among the other statuses, 408 and the 5xx rows
// become network errors, 418 and 302 become other errors, and 599, which has no standard phrase,
// keeps just its number.
TEST(GmailHttpFailure, MapsEachStatusAndForbiddenReason) {
  std::string large = forbidden("domainPolicy");
  // The spaces go in before the last closing brace, so the body stays valid JSON and is exactly
  // 70,000 bytes long. Its reason is the one that maps to GMAIL_DOMAIN_POLICY_DENIED in a short
  // body, so the general denial expected for it comes from its size alone.
  large.insert(large.size() - 1, std::string(70'000 - large.size(), ' '));
  const struct {
    http_client::Response response;
    SyncError expected;
  } cases[] = {
      {answer(401), SyncError::auth_denied("GMAIL_AUTHENTICATION")},
      {answer(403, forbidden("insufficientPermissions")), SyncError::auth_denied("GMAIL_REQUIRED_SCOPE_MISSING")},
      {answer(403, forbidden("domainPolicy")), SyncError::auth_denied("GMAIL_DOMAIN_POLICY_DENIED")},
      {answer(403, forbidden("DomainPolicy")), SyncError::auth_denied("GMAIL_AUTHORIZATION_DENIED")},
      {answer(403, forbidden("serviceDisabled")), SyncError::auth_denied("GMAIL_API_UNAVAILABLE")},
      {answer(403, forbidden("accessNotConfigured")), SyncError::auth_denied("GMAIL_API_UNAVAILABLE")},
      {answer(403, forbidden("rateLimitExceeded")), SyncError::auth_denied("GMAIL_AUTHORIZATION_DENIED")},
      {answer(403, R"({"error":{"errors":[{"reason":7}]}})"), SyncError::auth_denied("GMAIL_AUTHORIZATION_DENIED")},
      {answer(403, "<html>denied</html>"), SyncError::auth_denied("GMAIL_AUTHORIZATION_DENIED")},
      {answer(403, large), SyncError::auth_denied("GMAIL_AUTHORIZATION_DENIED")},
      {answer(403, forbidden("domainPolicy"), true), SyncError::auth_denied("GMAIL_AUTHORIZATION_DENIED")},
      {answer(404), SyncError::history_gone()},
      {answer(408), SyncError::network("HTTP 408 Request Timeout")},
      {answer(429), SyncError::rate_limited()},
      {answer(500), SyncError::network("HTTP 500 Internal Server Error")},
      {answer(503), SyncError::network("HTTP 503 Service Unavailable")},
      {answer(599), SyncError::network("HTTP 599")},
      {answer(418), SyncError::other("HTTP 418 I'm a teapot")},
      {answer(302), SyncError::other("HTTP 302 Found")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sync_gmail::map_gmail_http_failure(c.response), c.expected)
        << c.response.status << " " << c.response.body.substr(0, 80);
  }
}

// ---- Against the Google fake ----------------------------------------------

class GmailSendTest : public test::GmailAccountTest {
 protected:
  void SetUp() override {
    test::GmailAccountTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the set-up would go on without a working account.
    if (HasFatalFailure()) return;
    token_ = access_token();
    ASSERT_FALSE(token_.empty());
    api_ = GmailApi::production(account_id());
    // The baselines are taken last, so requests made while signing in do not count against the
    // test.
    tokens_before_ = token_requests();
    profiles_before_ = all_profile_requests();
  }

  http_client::Request profile_request(const GmailApi& api) {
    http_client::Request r;
    r.url = api.url("users/me/profile");
    return r;
  }

  // Blocks the test thread until the coroutine has finished, which is why the lambda may capture
  // `api` and `context` by reference. The token handed over is the one read in SetUp, so a test
  // that provokes a renewal starts from the old token.
  SendResult send(const GmailApi& api, ReceiveContext context = {}) {
    auto body = [&]() -> asio::awaitable<SendResult> {
      co_return co_await sync_gmail::api::send_authorized(profile_request(api), api, token_, context);
    };
    return runtime::run_blocking_future<SendResult>(body);
  }

  // Profile requests since the sign-in.
  std::size_t profile_requests() { return all_profile_requests() - profiles_before_; }
  // Counts over the fake's whole request log, sign-in included; profile_requests subtracts the
  // baseline from it.
  std::size_t all_profile_requests() {
    std::size_t n = 0;
    for (const auto& r : peers().google_requests()) n += r.path == "/gmail/v1/users/me/profile" ? 1 : 0;
    return n;
  }

  // With `times` 1 only the first profile request is refused and the resend gets through; with -1
  // the rule stays in force, so the resend is refused too.
  void reject_profile(int times) {
    test::GoogleRule rule;
    rule.path = "/gmail/v1/users/me/profile";
    rule.status = 401;
    rule.times = times;
    peers().google_rule(rule);
  }

  std::string token_;
  GmailApi api_;
  std::size_t tokens_before_ = 0;
  std::size_t profiles_before_ = 0;
};

TEST_F(GmailSendTest, SendsTheBearerTokenAndAnswersAnyStatus) {
  auto ok = send(api_);
  ASSERT_TRUE(ok.has_value()) << ok.error().debug_message();
  EXPECT_EQ(ok->status, 200);
  auto seen = peers().google_requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().headers["authorization"], "Bearer " + token_);

  test::GoogleRule rule;
  rule.path = "/gmail/v1/users/me/profile";
  rule.status = 503;
  peers().google_rule(rule);
  auto unavailable = send(api_);
  ASSERT_TRUE(unavailable.has_value());
  // An HTTP error status still counts as a completed send: the result holds the response, and
  // turning it into a SyncError is left to map_gmail_http_failure.
  EXPECT_EQ(unavailable->status, 503);
  EXPECT_EQ(sync_gmail::map_gmail_http_failure(*unavailable).debug_message(),
            "network: HTTP 503 Service Unavailable");
  // Neither the 200 nor the 503 may cost a token request; a renewal is expected only after a 401.
  EXPECT_EQ(token_requests(), tokens_before_);
}

// A 100 MB profile answer, its length announced or not, fails the read at
// the profile's cap instead of being downloaded; the next read succeeds.
TEST_F(GmailSendTest, AHugeAnswerFailsAtItsCapAndTheNextReadSucceeds) {
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced" : "chunked");
    test::GoogleRule rule;
    rule.path = "/gmail/v1/users/me/profile";
    rule.body = nlohmann::json::object();
    rule.huge_body = 104'857'600;
    // A chunked answer carries no total length, so in this pass the cap can only take effect while
    // the body is being read.
    if (!announced) rule.headers = {{"Transfer-Encoding", "chunked"}};
    peers().google_rule(rule);
    // The log grows over both passes, so its present size is the index of the request about to be
    // made.
    const std::size_t before = peers().google_requests().size();
    auto body = [this]() -> asio::awaitable<std::expected<std::string, SyncError>> {
      co_return co_await sync_gmail::read_gmail_profile_history_id(api_, token_);
    };
    auto read = runtime::run_blocking_future<std::expected<std::string, SyncError>>(body);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), SyncError::parse(std::string(sync_gmail::api::kAnswerTooLarge)));
    std::int64_t taken = -1;
    // The client can give up before the fake has recorded how much it wrote. A negative count
    // means the figure is not there yet, so the log is polled until it turns up.
    EXPECT_TRUE(test::eventually([&] {
      const auto seen = peers().google_requests();
      if (seen.size() > before) taken = seen[before].body_bytes_written;
      return taken >= 0;
    }));
    // The full body is 100 x 1,048,576 bytes, so staying below 1,048,576 means that less than a
    // hundredth of it was written before the transfer stopped. An error returned only after
    // reading everything would fail here.
    EXPECT_LT(taken, 1'048'576);
    // Each call of `body` starts a new coroutine, so the same read can be repeated, this time
    // against the fake's normal answer.
    auto next = runtime::run_blocking_future<std::expected<std::string, SyncError>>(body);
    ASSERT_TRUE(next.has_value()) << next.error().debug_message();
  }
}

TEST_F(GmailSendTest, A401RenewsTheTokenOnceAndSendsTheRequestAgain) {
  reject_profile(1);
  auto renewed = send(api_);
  ASSERT_TRUE(renewed.has_value()) << renewed.error().debug_message();
  EXPECT_EQ(renewed->status, 200);
  EXPECT_EQ(token_requests(), tokens_before_ + 1);
  auto seen = peers().google_requests();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back().path, "/gmail/v1/users/me/profile");
  // token_ still holds the token from SetUp, so a different header shows that the resend carried
  // the renewed one.
  EXPECT_NE(seen.back().headers["authorization"], "Bearer " + token_);
}

TEST_F(GmailSendTest, A401AfterTheRenewalIsAnsweredAndMapsToAuthentication) {
  reject_profile(-1);
  auto rejected = send(api_);
  ASSERT_TRUE(rejected.has_value()) << rejected.error().debug_message();
  EXPECT_EQ(rejected->status, 401);
  EXPECT_EQ(sync_gmail::map_gmail_http_failure(*rejected), SyncError::auth_denied("GMAIL_AUTHENTICATION"));
  // One token request and two profile requests show that the renewal is not repeated in a loop:
  // the first 401 triggers it, and the second is handed back as an ordinary response.
  EXPECT_EQ(token_requests(), tokens_before_ + 1);
  EXPECT_EQ(profile_requests(), 2u);
}

TEST_F(GmailSendTest, AFailedRenewalAnswersItsEnvelope) {
  reject_profile(1);
  // The first 401 forces a renewal, and this rule makes the token endpoint refuse it. In OAuth,
  // invalid_grant means the refresh token itself is no longer accepted, so trying again would not
  // help.
  test::GoogleRule refuse;
  refuse.method = "POST";
  refuse.path = "/token";
  refuse.status = 400;
  refuse.body = nlohmann::json{{"error", "invalid_grant"}, {"error_description", "Token has been revoked."}};
  peers().google_rule(refuse);

  // Calls gmail_read directly because its error carries the domain code checked below, whereas
  // send_authorized answers with a SyncError.
  auto body = [this]() -> asio::awaitable<gmail_read::ReadResult> {
    co_return co_await gmail_read::authorized_get(profile_request(api_), account_id(), token_);
  };
  auto direct = runtime::run_blocking_future<gmail_read::ReadResult>(body);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().domain_code, "AUTH_TOKEN_EXPIRED");
  // Only the refused request went out; without a new token there is nothing to repeat it with.
  EXPECT_EQ(profile_requests(), 1u);
}

// The same failed connection is reached by three routes, each with its own fixed code: a send with
// an account id, a send without one, and a direct authorized_get. The two sends compare the whole
// error, and the direct call checks that the protocol code and debug message are empty, so socket
// or TLS wording leaking into any of them would fail the test.
TEST_F(GmailSendTest, TransportFailuresKeepNoTransportText) {
  const std::string untrusted = "https://127.0.0.1:" + std::to_string(peers().untrusted_port());
  GmailApi api = api_;
  api.api_base = untrusted + "/gmail/v1";

  auto through_account = send(api);
  ASSERT_FALSE(through_account.has_value());
  EXPECT_EQ(through_account.error(), SyncError::network("CREDENTIAL_NETWORK_UNAVAILABLE"));

  api.account_id.reset();
  auto without_account = send(api);
  ASSERT_FALSE(without_account.has_value());
  EXPECT_EQ(without_account.error(), SyncError::network("GMAIL_READ_NETWORK_UNAVAILABLE"));

  auto body = [&]() -> asio::awaitable<gmail_read::ReadResult> {
    http_client::Request r;
    r.url = untrusted + "/gmail/v1/users/me/profile";
    co_return co_await gmail_read::authorized_get(std::move(r), account_id(), token_);
  };
  auto direct = runtime::run_blocking_future<gmail_read::ReadResult>(body);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().domain_code, "NETWORK_TIMEOUT");
  EXPECT_EQ(direct.error().provider_code, std::optional<std::string>("GMAIL_READ_NETWORK_UNAVAILABLE"));
  EXPECT_FALSE(direct.error().http_or_proto_code.has_value());
  EXPECT_FALSE(direct.error().debug_message.has_value());
  EXPECT_TRUE(direct.error().retryable);
}

TEST_F(GmailSendTest, ACancelledReceiveSendsNothingAndStopsATransferInFlight) {
  ReceiveContext context{runtime::CancellationToken()};
  // Cancelled before the send starts, so not a single profile request may reach the fake.
  context.cancellation->cancel();
  EXPECT_EQ(send(api_, context).error(), SyncError::cancelled());
  EXPECT_EQ(profile_requests(), 0u);

  test::GoogleRule stall;
  stall.path = "/gmail/v1/users/me/profile";
  stall.delay_ms = 8'000;
  peers().google_rule(stall);
  ReceiveContext running{runtime::CancellationToken()};
  // The thread cancels its own copy of the token, which works because copies share one
  // cancellation state. The 300 ms pause gives the request time to go out and wait on the delayed
  // answer.
  std::thread canceller([token = *running.cancellation] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    token.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto stopped = send(api_, running);
  // Joined before the thread object goes out of scope, since destroying a joinable std::thread
  // ends the process.
  canceller.join();
  EXPECT_EQ(stopped.error(), SyncError::cancelled());
  // The fake holds its answer back for 8 s and the cancellation comes after about 0.3 s, so a
  // return within 6 s cannot be due to the answer arriving, and a slow machine still has more than
  // 5 s to spare.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
}

}  // namespace
}  // namespace pimo
