/*
 * Runs coroutines against the total deadline of a body fetch, then checks how credential errors
 * and rejected answers become SyncErrors and how a message id is put into the URL. The deadline
 * tests go through run, which puts a given coroutine under within_total_deadline and blocks until
 * there is a result. That result is a bool or an error, so a false value and a failure are
 * different outcomes. The remaining tests are plain calls.
 */
#include "core/body_fetch.h"

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime.h"
#include "support/log_capture.h"

namespace pimo::mail {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using sync_types::SyncError;

// Sets the flag when the road's frame goes, however it goes.
struct Held {
  std::shared_ptr<bool> released;
  ~Held() {
    if (released) *released = true;
  }
};

BodyFetchResult run(std::optional<std::chrono::milliseconds> limit, std::function<asio::awaitable<BodyFetchResult>()> road) {
  auto body = [&]() -> asio::awaitable<BodyFetchResult> {
    // Only creates the coroutine: an asio::awaitable does not start until it is awaited or
    // spawned, so nothing of the road has run when it is handed over.
    auto started = road();
    co_return co_await within_total_deadline(limit, std::move(started));
  };
  return runtime::run_blocking_future<BodyFetchResult>(body);
}

TEST(BodyFetchDeadline, TheRoadIsLookedAtBeforeTheDeadline) {
  // The road ends in the wake-up in which the deadline has already passed:
  // it never gave the timer a turn, and it wins.
  auto busy = []() -> asio::awaitable<BodyFetchResult> {
    // Blocks the thread instead of suspending the coroutine, for 60 ms against a limit of 10 ms.
    std::this_thread::sleep_for(60ms);
    co_return true;
  };
  EXPECT_EQ(run(10ms, busy), BodyFetchResult(true));

  // No representable deadline: no limit.
  auto quick_false = []() -> asio::awaitable<BodyFetchResult> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
    co_await timer.async_wait(asio::use_awaitable);
    co_return false;
  };
  // Adding milliseconds::max() to the current time would overflow the clock, so it has to be
  // treated like nullopt. The 20 ms timer makes the road really suspend before it ends.
  EXPECT_EQ(run(std::chrono::milliseconds::max(), quick_false), BodyFetchResult(false));
  EXPECT_EQ(run(std::nullopt, quick_false), BodyFetchResult(false));
}

TEST(BodyFetchDeadline, APassedDeadlineDropsTheRoadFirst) {
  test::LogCapture log;
  auto released = std::make_shared<bool>(false);
  // The coroutine reads released through the lambda object, which lives in run's road for the
  // whole call. held is built before the wait, so destroying the suspended frame sets the flag.
  auto stuck = [released]() -> asio::awaitable<BodyFetchResult> {
    Held held{released};
    asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
    co_await timer.async_wait(asio::use_awaitable);
    co_return true;
  };
  const auto start = std::chrono::steady_clock::now();
  auto result = run(30ms, stuck);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Tests for an error, not for a false value; error() may be read only after this.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), SyncError::network("BODY_FETCH_DEADLINE_EXCEEDED"));
  EXPECT_EQ(result.error().failure_kind(), "serverTimeout");
  EXPECT_TRUE(*released) << "the road's frame is gone before the deadline failure is answered";
  auto lines = log.matching("pimo::mail::body", "message body materialization exceeded its total deadline");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].message.find("error_class=BODY_FETCH_TIMEOUT"), std::string::npos);
  EXPECT_NE(lines[0].message.find("diagnostic_code=TOTAL_DEADLINE_EXCEEDED"), std::string::npos);
  EXPECT_NE(lines[0].message.find("deadline_ms=30"), std::string::npos);
}

TEST(BodyFetchErrors, CredentialEnvelopesAndRejectedAnswers) {
  auto envelope = [](std::string domain, std::optional<std::string> provider, std::optional<std::string> debug) {
    errors::ErrorEnvelope e;
    e.domain_code = std::move(domain);
    e.provider_code = std::move(provider);
    e.debug_message = std::move(debug);
    return std::optional<errors::ErrorEnvelope>(std::move(e));
  };
  // The domain code picks the kind of error. The text is the provider code if there is one, else
  // the debug message, else the fallback: TLS_CODE wins over "ignored", while "timed out" is used
  // because no provider code is given. A rate limit carries no text.
  const std::pair<std::optional<errors::ErrorEnvelope>, SyncError> cases[] = {
      {std::nullopt, SyncError::other("fallback")},
      {envelope("NETWORK_TIMEOUT", std::nullopt, "timed out"), SyncError::network("timed out")},
      {envelope("NETWORK_TLS_FAIL", "TLS_CODE", "ignored"), SyncError::network("TLS_CODE")},
      {envelope("RATE_LIMITED", "X", "y"), SyncError::rate_limited()},
      {envelope("LOCAL_DB_CORRUPT", std::nullopt, std::nullopt), SyncError::db("fallback")},
      {envelope("AUTH_OAUTH_REVOKED", "REVOKED", std::nullopt), SyncError::auth_denied("REVOKED")},
      {envelope("AUTH_MFA_REQUIRED", std::nullopt, "mfa"), SyncError::auth_denied("mfa")},
      {envelope("NOT_FOUND", "ACCOUNT_NOT_FOUND", std::nullopt), SyncError::other("ACCOUNT_NOT_FOUND")},
      {envelope("VALIDATION_FAILED", std::nullopt, std::nullopt), SyncError::other("fallback")},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(body_sync_error_from_envelope(given, "fallback"), expected) << expected.debug_repr();
  }

  const std::string text = "Gmail full-message request was rejected with HTTP ";
  EXPECT_EQ(gmail_full_message_rejection(401), SyncError::auth_denied(text + "401"));
  EXPECT_EQ(gmail_full_message_rejection(403), SyncError::auth_denied(text + "403"));
  EXPECT_EQ(gmail_full_message_rejection(429), SyncError::rate_limited());
  EXPECT_EQ(gmail_full_message_rejection(500), SyncError::network(text + "500"));
  EXPECT_EQ(gmail_full_message_rejection(599), SyncError::network(text + "599"));
  // 408 is a request timeout in HTTP, yet it becomes other, like 302, and not network as the 5xx
  // statuses do.
  EXPECT_EQ(gmail_full_message_rejection(408), SyncError::other(text + "408"));
  EXPECT_EQ(gmail_full_message_rejection(302), SyncError::other(text + "302"));
}

TEST(BodyFetchUrl, TheMessageIdIsOnePathSegment) {
  EXPECT_EQ(gmail_full_message_url("https://g", "18c2f0a1b2c3d4e5"),
            "https://g/gmail/v1/users/me/messages/18c2f0a1b2c3d4e5?format=full");
  EXPECT_EQ(gmail_full_message_url("https://g", "../labels?x#y"),
            "https://g/gmail/v1/users/me/messages/..%2Flabels%3Fx%23y?format=full");
  // An id of just two dots is a dot segment, which URL normalisation would remove together with
  // the segment before it, so here the dots are encoded. In ..%2Flabels and a.b they are part of a
  // longer segment and stay.
  EXPECT_EQ(gmail_full_message_url("https://g", ".."), "https://g/gmail/v1/users/me/messages/%2E%2E?format=full");
  EXPECT_EQ(gmail_full_message_url("https://g", "a.b"), "https://g/gmail/v1/users/me/messages/a.b?format=full");
}

}  // namespace
}  // namespace pimo::mail
