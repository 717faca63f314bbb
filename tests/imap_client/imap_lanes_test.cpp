// Connection lanes: keys, the shared coordinator, FIFO waiting (and who
// counts as waiting), the queue time-out and the IDLE slot.
#include "core/imap_client/lanes.h"
#include "core/sync_runtime_diagnostics.h"
#include "support/imap_fakes.h"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

namespace ic = pimo::imap_client;
namespace asio = boost::asio;
namespace diag = pimo::sync_runtime_diagnostics;
using pimo::test::run_io;

namespace {

// Builds the connection request for these tests with the fixed password "pw". Host and login are
// passed through unchanged, so a test can vary case and spaces and leave the clean-up to the lane
// key.
ic::ImapConnectionRequest request(std::string host, std::uint16_t port, bool starttls, std::string login) {
  return {std::move(host), port, starttls, false, std::move(login), "pw"};
}

// Requests that differ only in letter case or in spaces around the login must share one
// coordinator, while another port or TLS mode must give another one.
TEST(ImapLanes, KeysAndSharedCoordinators) {
  auto a = request("IMAP.Example.COM", 993, false, "  Bob@Example.com ");
  auto b = request("imap.example.com", 993, false, "bob@example.com");
  // The host is lowercased and the login trimmed and lowercased. The literal is split after some
  // separators because a hex escape takes every hex digit that follows: "\x1f993" would read the
  // digits as part of the escape, and so would "\x1fbob" with its b. "\x1fimap" needs no split, as
  // i is not a hex digit.
  EXPECT_EQ(ic::lane_key(a, a.login), "TLS\x1fimap.example.com\x1f" "993\x1f" "bob@example.com");
  EXPECT_EQ(ic::lane_key(request("h", 143, true, "x"), "x"), "STARTTLS\x1fh\x1f" "143\x1fx");
  auto shared = ic::connection_coordinator(a, a.login);
  EXPECT_EQ(shared, ic::connection_coordinator(b, b.login));
  EXPECT_NE(shared, ic::connection_coordinator(request("imap.example.com", 994, false, "bob@example.com"), "bob@example.com"));
  EXPECT_NE(shared, ic::connection_coordinator(request("imap.example.com", 993, true, "bob@example.com"), "bob@example.com"));

  // Once nothing refers to a coordinator, the next lookup creates a fresh one.
  std::weak_ptr<ic::ImapConnectionCoordinator> weak = shared;
  // This was the last strong reference, so the lookup behind connection_coordinator can hold no
  // owning pointer of its own; if it did, the weak pointer would not expire.
  shared.reset();
  EXPECT_TRUE(weak.expired());
  auto again = ic::connection_coordinator(b, b.login);
  EXPECT_TRUE(again->lane.is_free());
}

TEST(ImapLanes, WaitersAreServedInOrderAndTimeOut) {
  auto coordinator = ic::connection_coordinator(request("fifo.invalid", 993, false, "fifo"), "fifo");
  std::vector<int> order;
  run_io<int>([&]() -> asio::awaitable<int> {
    // No limit is given and the lane is free, so this completes at once. The hold stays in this
    // coroutine until the explicit release below, which keeps everyone else queued.
    auto first = co_await ic::wait_for_lane(coordinator, std::nullopt);
    EXPECT_TRUE(first.completed());
    // A waiter that gave up is not someone waiting.
    auto gave_up = co_await ic::wait_for_lane(coordinator, std::chrono::milliseconds(5));
    EXPECT_EQ(gave_up.ending, ic::deadlines::Ending::TimedOut);
    EXPECT_FALSE(coordinator->lane.has_waiters());
    auto ex = co_await asio::this_coro::executor;
    // Parameters, not captures: the coroutine outlives the loop's lambda.
    auto waiter = [](std::shared_ptr<ic::ImapConnectionCoordinator> c, std::vector<int>* out,
                     int i) -> asio::awaitable<void> {
      // The hold lives in the coroutine frame, so the lane is given back when the waiter ends. The
      // number is pushed only after the lane is obtained, so the vector records the order of
      // service, not the order of arrival.
      auto held = co_await ic::wait_for_lane(c, std::nullopt);
      out->push_back(i);
      // Keeps the lane across a suspension, so the next waiter has to wait for a real release.
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
      co_await pause.async_wait(asio::use_awaitable);
    };
    // The waiters are detached, so nothing here awaits them. The checks after run_io need all
    // three to have finished by the time it returns.
    for (int i = 1; i <= 3; ++i) asio::co_spawn(ex, waiter(coordinator, &order, i), asio::detached);
    // A waiter whose deadline passes leaves the queue without holding it.
    auto late = co_await ic::wait_for_lane(coordinator, std::chrono::milliseconds(10));
    // The first hold is released only further down, so this wait must time out wherever it stands
    // among the three waiters.
    EXPECT_EQ(late.ending, ic::deadlines::Ending::TimedOut);
    EXPECT_TRUE(coordinator->lane.has_waiters());
    // Starts the chain: waiter 1 gets the lane, and the end of each waiter lets the next one in.
    first.value->release();
    co_return 0;
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // All holds are gone by now. A place left behind by either timed-out wait would show up here or
  // in the waiter check.
  EXPECT_TRUE(coordinator->lane.is_free());
  EXPECT_FALSE(coordinator->lane.has_waiters());
}

TEST(ImapLanes, AcquisitionBehindAHolderTimesOut) {
  auto req = request("held.invalid", 993, false, "Holder");
  auto coordinator = ic::connection_coordinator(req, req.login);
  // The outcome owns the hold and outlives this run_io call, so the lane stays taken while the
  // acquisition below runs in a call of its own.
  auto hold = run_io<ic::deadlines::Outcome<ic::AsyncLock::Hold>>([&]() { return ic::wait_for_lane(coordinator, std::nullopt); });
  diag::acceptance_capture::AcceptanceFailureCapture capture;
  // Another spelling of the same host and login. It normalizes to the same key as the holder,
  // which is why it has to queue at all.
  auto other = request("HELD.invalid", 993, false, " holder ");
  // The lambda limits the scaled deadlines to this one acquisition; they end with its scope,
  // before the checks.
  auto r = [&] {
    pimo::test::ScaledDeadlines fast(1, 1000);
    return run_io<ic::ImapResult<ic::ImapConnection>>([&]() { return ic::acquire_connection(other); });
  }();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "imap Network: IMAP connection queue timed out");
  auto failures = capture.contents().failures;
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].stage, diag::SyncFailureStage::connection_queue);
  EXPECT_EQ(failures[0].code, diag::SyncFailureCode::timeout);
  // The deadlines were scaled during the wait, and an exact match holds only if the recorded
  // figure does not follow the real time spent waiting.
  EXPECT_EQ(failures[0].elapsed_ms, 30000u);
  EXPECT_TRUE(hold.value->held());  // the holder is left undisturbed
}

// An acquisition whose caller gives up while it waits (a sync step
// cancelled in the queue) leaves the queue and ends at once; it did not
// wait out the lane's limit, so no queue time-out is recorded.
TEST(ImapLanes, AnAcquisitionCancelledInTheQueueIsNoTimeOut) {
  auto req = request("cancelled.invalid", 993, false, "cancelled");
  auto coordinator = ic::connection_coordinator(req, req.login);
  auto hold = run_io<ic::deadlines::Outcome<ic::AsyncLock::Hold>>([&]() { return ic::wait_for_lane(coordinator, std::nullopt); });
  ASSERT_TRUE(hold.value);
  diag::acceptance_capture::AcceptanceFailureCapture capture;
  const auto started = std::chrono::steady_clock::now();
  auto r = run_io<std::optional<ic::ImapResult<ic::ImapConnection>>>([&]() -> asio::awaitable<std::optional<ic::ImapResult<ic::ImapConnection>>> {
    auto ex = co_await asio::this_coro::executor;
    // The request is a by-value parameter, so the coroutine frame owns it and does not depend on
    // the lambda object or on the caller's variable.
    auto acquire = [](ic::ImapConnectionRequest r) -> asio::awaitable<ic::ImapResult<ic::ImapConnection>> {
      co_return co_await ic::acquire_connection(std::move(r));
    };
    auto pause = [](std::chrono::milliseconds d) -> asio::awaitable<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor, d);
      co_await timer.async_wait(asio::use_awaitable);
    };
    // Deferred operations start only when the group is awaited. The lane is held, so the 50 ms
    // pause finishes first and wait_for_one then cancels the acquisition.
    auto group = asio::experimental::make_parallel_group(asio::co_spawn(ex, acquire(req), asio::deferred),
                                                         asio::co_spawn(ex, pause(std::chrono::milliseconds(50)), asio::deferred));
    // The group completes only after both operations have ended, including the cancelled one, so
    // the acquisition's own result is available here. The bindings are the completion order, the
    // acquisition's exception and result, then the pause's exception.
    auto [order, e0, acquired, e1] = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)order;
    (void)e0;
    (void)e1;
    co_return std::optional<ic::ImapResult<ic::ImapConnection>>(std::move(acquired));
  });
  // Deadlines are not scaled in this test, so an acquisition that ignored the cancellation and
  // waited out the queue limit would exceed this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // Two layers are checked in turn: the optional holds a result, and that result is an error.
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().display(), "imap Network: IMAP connection queue wait cancelled");
  EXPECT_TRUE(capture.contents().failures.empty());
  EXPECT_FALSE(coordinator->lane.has_waiters());
  EXPECT_TRUE(hold.value->held());
}

TEST(ImapLanes, IdleRegistrations) {
  auto coordinator = ic::connection_coordinator(request("idle.invalid", 993, false, "idle"), "idle");
  ic::ImapConnectionCoordinator::interrupt_idle(coordinator);  // nothing registered: nothing happens
  // Held by pointer so that the older registration can be destroyed while the newer one is still
  // alive.
  auto first = std::make_unique<ic::IdleRegistration>(ic::ImapConnectionCoordinator::register_idle(coordinator));
  auto second = ic::ImapConnectionCoordinator::register_idle(coordinator);
  // The slot has room for one session: registering the second cancels the first.
  EXPECT_TRUE(first->token().is_cancelled());
  EXPECT_FALSE(second.token().is_cancelled());
  // If ending the older registration cleared the slot, the interrupt below would find nobody and
  // the second token would stay uncancelled.
  first.reset();  // the newer registration keeps the slot
  ic::ImapConnectionCoordinator::interrupt_idle(coordinator);
  EXPECT_TRUE(second.token().is_cancelled());
}

// An IDLE session can register and take the lane between an acquisition's
// first interrupt and its place in the queue; it is interrupted again once
// the acquisition waits, so the acquisition never waits out the session.
TEST(ImapLanes, AWaitInTheQueueInterruptsAnIdleThatTookTheLaneFirst) {
  auto req = request("late-idle.invalid", 993, false, "late");
  auto coordinator = ic::connection_coordinator(req, req.login);
  ic::ImapConnectionCoordinator::interrupt_idle(coordinator);  // the first interrupt: nothing registered yet
  auto idle = ic::ImapConnectionCoordinator::register_idle(coordinator);
  // Plays the part of the IDLE session's hold on the lane.
  auto held = run_io<ic::deadlines::Outcome<ic::AsyncLock::Hold>>([&]() { return ic::wait_for_lane(coordinator, std::nullopt); });
  ASSERT_TRUE(held.value);
  pimo::test::ScaledDeadlines fast(1, 1000);
  // Read while the scaling is in force; the timed waits below all use this limit.
  const auto limit = ic::deadlines::duration(ic::deadlines::Step::ConnectionQueue);
  auto plain = run_io<ic::deadlines::Outcome<ic::AsyncLock::Hold>>(
      [&]() { return ic::wait_for_lane(coordinator, limit, std::nullopt, false); });
  EXPECT_FALSE(plain.completed());
  EXPECT_FALSE(idle.token().is_cancelled());  // a plain wait leaves IDLE alone
  auto queued = run_io<ic::deadlines::Outcome<ic::AsyncLock::Hold>>(
      [&]() { return ic::wait_for_lane(coordinator, limit, std::nullopt, true); });
  // Interrupting only cancels the token. The lane stays with its holder, which does not react
  // here, so this wait still times out.
  EXPECT_FALSE(queued.completed());
  EXPECT_TRUE(idle.token().is_cancelled());
  held.value->release();
  // A free lane is taken at once, with nothing to interrupt.
  auto again = ic::ImapConnectionCoordinator::register_idle(coordinator);
  // The interrupt flag is set here too, but it matters only when the caller has to queue.
  auto free = run_io<ic::deadlines::Outcome<ic::AsyncLock::Hold>>(
      [&]() { return ic::wait_for_lane(coordinator, limit, std::nullopt, true); });
  EXPECT_TRUE(free.completed());
  EXPECT_FALSE(again.token().is_cancelled());
}

TEST(ImapLanes, AcquisitionInterruptsIdleAndAFailedOpeningFreesTheLane) {
  // Nothing listens on port 1 of loopback.
  auto req = request("127.0.0.1", 1, false, "refused");
  auto coordinator = ic::connection_coordinator(req, req.login);
  // Registered without taking the lane, so the acquisition does not queue. The token must be
  // cancelled all the same, which shows that acquire_connection interrupts IDLE even when the lane
  // is free.
  auto idle = ic::ImapConnectionCoordinator::register_idle(coordinator);
  diag::acceptance_capture::AcceptanceFailureCapture capture;
  auto r = run_io<ic::ImapResult<ic::ImapConnection>>([&]() { return ic::acquire_connection(req); });
  ASSERT_FALSE(r);
  // Only the prefix is compared, because the rest is the system's own wording of the failure.
  EXPECT_TRUE(r.error().message.starts_with("TCP connect to 127.0.0.1:1 failed: ")) << r.error().message;
  EXPECT_EQ(r.error().kind, ic::ImapErrorKind::Network);
  EXPECT_TRUE(idle.token().is_cancelled());
  // The acquisition had the lane while it tried to connect. An error that kept the hold would
  // block every later connection for this key.
  EXPECT_TRUE(coordinator->lane.is_free());
  auto failures = capture.contents().failures;
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].stage, diag::SyncFailureStage::tcp);
  EXPECT_EQ(failures[0].code, diag::SyncFailureCode::network);

  // The .invalid domain is reserved and never resolves, so this fails in name lookup, before any
  // connection attempt.
  auto unresolved = request("no-such-host.invalid", 993, false, "nobody");
  auto u = run_io<ic::ImapResult<ic::ImapConnection>>([&]() { return ic::acquire_connection(unresolved); });
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().message, "TCP connect to no-such-host.invalid:993 failed: could not resolve to any address");
}

}  // namespace
