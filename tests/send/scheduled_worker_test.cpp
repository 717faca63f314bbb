// The scheduled-send worker's passes with every step scripted and the
// clock injected: what it waits for and how long, the pauses after
// failures, cancellation in each wait, one item per pass, and the
// hold-backs of items that cannot move.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>
#include <variant>

#include "core/send.h"
#include "core/send/scheduled_worker.h"

namespace pimo::send {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using Next = std::expected<std::optional<NextSendWork>, std::string>;
using Claim = std::expected<std::optional<OutboxPayloadRow>, std::string>;

// Due times are absolute milliseconds on the same scale as Script::now, so now + 4'000 lies four
// seconds ahead and 0 is long overdue.
NextSendWork send_item(std::string id, std::int64_t due) { return {std::move(id), due, NextSendWork::Kind::Send}; }
NextSendWork check_item(std::string id, std::int64_t due) {
  return {std::move(id), due, NextSendWork::Kind::SentReconciliation};
}

// Steps that answer from scripts and record what the worker did. The
// worker is cancelled when a script runs out.
struct Script {
  // Cancelling this token is what makes run() return. Only next_work and wait do so, when their
  // script is empty or a scripted wait end says Cancelled.
  runtime::CancellationToken token;
  // This clock stands still: a wait that ends as Elapsed does not advance it. Tests can therefore
  // compare hold-back times with now + 30'000 exactly.
  std::int64_t now = 1'000'000;
  std::deque<Next> picks;
  std::deque<Claim> claims;
  std::deque<SentCheckEnd> checks;
  std::deque<WorkerWaitEnd> wait_ends;
  std::set<std::string> flying;

  std::vector<std::string> log;
  std::vector<WorkerWait> waits;
  // One entry per pick, in order, so holds[2] is what the worker held back when it asked for the
  // third time.
  std::vector<NotBeforeTimes> holds;
  std::vector<OutboxStateUpdate> records;

  ScheduledSendSteps steps() {
    ScheduledSendSteps s;
    s.now = [this] { return now; };
    // Always recovers nothing. It logs only so that tests can see that recovery precedes the pick
    // in each pass.
    s.recover = [this](std::int64_t) -> boost::asio::awaitable<std::expected<int, std::string>> {
      log.push_back("recover");
      co_return 0;
    };
    s.next_work = [this](NotBeforeTimes held) -> boost::asio::awaitable<Next> {
      log.push_back("pick");
      holds.push_back(std::move(held));
      // With the token cancelled here the loop ends before it waits, which is why the log of a
      // used-up script ends with "pick" and not with "wait".
      if (picks.empty()) {
        token.cancel();
        co_return Next(std::nullopt);
      }
      Next next = std::move(picks.front());
      picks.pop_front();
      co_return next;
    };
    // There is no check for an empty script: a test must supply one claim for each pick that
    // reaches its claim, as front() on an empty deque is undefined. The same holds for checks
    // below.
    s.claim = [this](std::string id, std::int64_t) -> boost::asio::awaitable<Claim> {
      log.push_back("claim " + id);
      Claim claim = std::move(claims.front());
      claims.pop_front();
      co_return claim;
    };
    s.reconcile = [this](std::string id) -> boost::asio::awaitable<SentCheckEnd> {
      log.push_back("check " + id);
      const SentCheckEnd end = checks.front();
      checks.pop_front();
      co_return end;
    };
    // The payload is ignored. The attempt count is logged, to show that the number on the claimed
    // row reaches the send unchanged.
    s.attempt = [this](json, std::string id, std::int64_t attempts) -> boost::asio::awaitable<void> {
      log.push_back("send " + id + " " + std::to_string(attempts));
      co_return;
    };
    s.record = [this](OutboxStateUpdate update) -> boost::asio::awaitable<void> {
      log.push_back("record " + update.queue_id);
      records.push_back(std::move(update));
      co_return;
    };
    s.in_flight = [this](const std::string& id) { return flying.contains(id); };
    // No time passes here. The requested wait is recorded and the next scripted end is returned at
    // once, so a wait of an hour costs nothing.
    s.wait = [this](runtime::CancellationToken, WorkerWait wait) -> boost::asio::awaitable<WorkerWaitEnd> {
      waits.push_back(wait);
      log.push_back("wait");
      if (wait_ends.empty()) {
        token.cancel();
        co_return WorkerWaitEnd::Cancelled;
      }
      const WorkerWaitEnd end = wait_ends.front();
      wait_ends.pop_front();
      // The token has to agree with the answer, as the loop may look at either one to see that it
      // should stop.
      if (end == WorkerWaitEnd::Cancelled) token.cancel();
      co_return end;
    };
    return s;
  }

  // Blocks until the loop ends, so the steps may keep pointers to this Script. The body is a named
  // local because a coroutine lambda reads its captures from the closure, which must outlive the
  // whole run.
  void run() {
    std::function<boost::asio::awaitable<bool>()> body = [this]() -> boost::asio::awaitable<bool> {
      co_await scheduled_send_loop(token, steps());
      co_return true;
    };
    // A fatal assertion returns from run() only. The calling test goes on to its own checks
    // afterwards.
    ASSERT_TRUE(runtime::run_blocking_future<bool>(body));
  }
};

// A payload of nullopt stands for a row that was claimed but holds nothing to send, unlike a claim
// that returns an error.
OutboxPayloadRow payload_row(std::string id, std::optional<json> payload, std::int64_t attempts = 0) {
  return OutboxPayloadRow{std::move(id), "queued", std::move(payload), attempts};
}

// The pause is 30'000 ms doubled once per check: 9 checks give 30'000 * 512 = 15'360'000, while 10
// would give 30'720'000 and are cut to 21'600'000. Negative counts act like zero, and 1'000 shows
// that the doubling does not overflow.
TEST(ScheduledSendBackoff, DoublesFromThirtySecondsUpToSixHours) {
  const struct {
    std::int64_t checks;
    std::int64_t backoff;
  } rows[] = {{-3, 30'000}, {0, 30'000}, {1, 60'000}, {3, 240'000}, {9, 15'360'000}, {10, 21'600'000},
              {11, 21'600'000}, {1'000, 21'600'000}};
  for (const auto& r : rows) EXPECT_EQ(sent_check_backoff_ms(r.checks), r.backoff) << r.checks;
  // The hold-back after n failures in a row starts at the same base.
  EXPECT_EQ(worker_hold_back_ms(1), 30'000);
  // Failures are counted from one and checks from zero, so two failures give the pause of one
  // check.
  EXPECT_EQ(worker_hold_back_ms(2), 60'000);
  EXPECT_EQ(worker_hold_back_ms(40), 21'600'000);
}

// The first wait ends with a wake and starts a whole new pass, recovery included. The second finds
// no scripted end and cancels the worker.
TEST(ScheduledSendLoop, AnEmptyOutboxWaitsForAWakeWithoutATimer) {
  Script s;
  s.picks = {Next(std::nullopt), Next(std::nullopt)};
  s.wait_ends = {WorkerWaitEnd::Woken};
  s.run();
  EXPECT_EQ(s.log, (std::vector<std::string>{"recover", "pick", "wait", "recover", "pick", "wait"}));
  // No duration means no time limit, and true lets a wake end the wait. The pauses after failures
  // carry false instead.
  EXPECT_EQ(s.waits[0], (WorkerWait{std::nullopt, true}));
}

TEST(ScheduledSendLoop, AnItemNotYetDueIsAwaitedUntilItsTimeOrAWake) {
  Script s;
  // A wake during the wait reads the queue again; the timer goes on with
  // the item read.
  s.picks = {Next(send_item("sq_late", s.now + 3'600'000)), Next(send_item("sq_soon", s.now + 4'000))};
  // The two ends lead to different steps: Woken goes back to recovery and a new pick, while
  // Elapsed claims the item already in hand without picking again.
  s.wait_ends = {WorkerWaitEnd::Woken, WorkerWaitEnd::Elapsed};
  s.claims = {Claim(payload_row("sq_soon", json{{"to", "a@b.test"}}, 2))};
  s.run();
  EXPECT_EQ(s.waits[0], (WorkerWait{milliseconds(3'600'000), true}));
  EXPECT_EQ(s.waits[1], (WorkerWait{milliseconds(4'000), true}));
  EXPECT_EQ(s.log, (std::vector<std::string>{"recover", "pick", "wait", "recover", "pick", "wait", "claim sq_soon",
                                             "send sq_soon 2", "recover", "pick"}));
}

TEST(ScheduledSendLoop, OneItemPerPassAndFailuresPause) {
  Script s;
  // Five passes: two sends, a failed queue read, a failed claim and a failed check. Only the last
  // three are followed by a wait, so work that succeeds goes straight on to the next pass.
  s.picks = {Next(send_item("sq_a", s.now)), Next(send_item("sq_b", s.now)), Next(std::unexpected("disk")),
             Next(send_item("sq_c", s.now)), Next(check_item("sq_d", s.now))};
  // The third claim fails with a plain read error. It lacks the invalid-payload prefix, so the
  // item is not recorded as failed and the worker just pauses.
  s.claims = {Claim(payload_row("sq_a", json::object())), Claim(payload_row("sq_b", json::object())),
              Claim(std::unexpected(std::string("read scheduled-send claim: locked")))};
  s.checks = {SentCheckEnd::CountedError};
  s.wait_ends = {WorkerWaitEnd::Elapsed, WorkerWaitEnd::Elapsed, WorkerWaitEnd::Elapsed};
  s.run();
  // Each of the first five rows is one full pass, and none holds more than one claim or check. The
  // last row is the pick that finds the script used up.
  EXPECT_EQ(s.log, (std::vector<std::string>{"recover", "pick", "claim sq_a", "send sq_a 0",  //
                                             "recover", "pick", "claim sq_b", "send sq_b 0",  //
                                             "recover", "pick", "wait",                       //
                                             "recover", "pick", "claim sq_c", "wait",         //
                                             "recover", "pick", "check sq_d", "wait",         //
                                             "recover", "pick"}));
  // Each kind of failure has its own pause, and false keeps a wake from cutting it short.
  EXPECT_EQ(s.waits[0], (WorkerWait{kQueueReadPause, false}));
  EXPECT_EQ(s.waits[1], (WorkerWait{kClaimReadPause, false}));
  EXPECT_EQ(s.waits[2], (WorkerWait{kReconcileErrorPause, false}));
  // A counted check moves the item back on its row: no hold-back.
  EXPECT_TRUE(s.holds.back().empty());
}

TEST(ScheduledSendLoop, CancellationDuringAnyWaitEndsTheWorkerAtOnce) {
  // One case for each place where the loop can wait. The clock stands at 1'000'000, so an item due
  // at 2'000'000 has to be awaited, while one due at 0 is handled at once and reaches its failure
  // pause.
  const struct {
    const char* name;
    Next pick;
    std::optional<Claim> claim;
    std::optional<SentCheckEnd> check;
  } cases[] = {
      {"wake", Next(std::nullopt), std::nullopt, std::nullopt},
      {"due time", Next(send_item("sq_x", 2'000'000)), std::nullopt, std::nullopt},
      {"queue pause", Next(std::unexpected("disk")), std::nullopt, std::nullopt},
      {"claim pause", Next(send_item("sq_x", 0)), Claim(std::unexpected(std::string("locked"))), std::nullopt},
      {"check pause", Next(check_item("sq_x", 0)), std::nullopt, SentCheckEnd::UncountedError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    // The second pick is a spare: a worker that went on after the cancelled wait would take it and
    // log more steps.
    s.picks = {c.pick, Next(std::nullopt)};
    if (c.claim) s.claims = {*c.claim};
    if (c.check) s.checks = {*c.check};
    s.wait_ends = {WorkerWaitEnd::Cancelled};
    s.run();
    EXPECT_EQ(s.log.back(), "wait");
    EXPECT_EQ(s.waits.size(), 1u);
  }
}

TEST(ScheduledSendLoop, ItemsThatCannotMoveAreHeldBackInsteadOfPickedEveryPass) {
  Script s;
  s.flying = {"sq_flying"};
  // Pass by pass: a check that fails uncounted, a claim with an unreadable payload, an item in
  // flight, a claim without a payload, and the first item again, now due after its hold-back of 30
  // s.
  s.picks = {Next(check_item("sq_nosource", s.now)), Next(send_item("sq_garbled", s.now)),
             Next(send_item("sq_flying", s.now)), Next(send_item("sq_empty", s.now)),
             Next(check_item("sq_nosource", s.now + 30'000))};
  s.checks = {SentCheckEnd::UncountedError, SentCheckEnd::Answered};
  // The kInvalidScheduledPayload prefix tells a payload that can never be read from a passing read
  // error. With it the item is recorded as failed, without it the worker only pauses.
  s.claims = {Claim(std::unexpected(std::string(kInvalidScheduledPayload) + "syntax error")),
              Claim(payload_row("sq_empty", std::nullopt))};
  // Two waits are expected: the pause after the uncounted check and the wait until the first item
  // is due again. A third one would find no end and cancel the worker early.
  s.wait_ends = {WorkerWaitEnd::Elapsed, WorkerWaitEnd::Elapsed};
  s.run();
  // Nothing is sent: the garbled and the empty item fail, the flying one is
  // never claimed.
  for (const auto& line : s.log) EXPECT_FALSE(line.starts_with("send ")) << line;
  EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "claim sq_flying"), 0);
  ASSERT_EQ(s.records.size(), 2u);
  EXPECT_EQ(s.records[0].queue_id, "sq_garbled");
  EXPECT_EQ(s.records[0].status, "failed");
  // The claim's error text is stored unchanged, prefix included.
  EXPECT_EQ(s.records[0].last_error, std::string(kInvalidScheduledPayload) + "syntax error");
  EXPECT_EQ(s.records[0].failure_domain_code, "VALIDATION_FAILED");
  EXPECT_EQ(s.records[1].queue_id, "sq_empty");
  EXPECT_EQ(s.records[1].last_error, std::string(kNoRecoverablePayload));
  EXPECT_EQ(s.records[1].failure_domain_code, "VALIDATION_FAILED");
  // The picks after each failure carry the hold-backs: 30 s from now.
  const NotBeforeTimes& held = s.holds[4];
  EXPECT_EQ(held.at("sq_nosource"), s.now + 30'000);
  EXPECT_EQ(held.at("sq_garbled"), s.now + 30'000);
  EXPECT_EQ(held.at("sq_flying"), s.now + 30'000);
  // A check that answered clears its hold-back.
  EXPECT_FALSE(s.holds.back().contains("sq_nosource"));
}

// An item whose pass leaves it as it was (here a Sent check that answers
// but leaves no trace on the row) would be due first again at once, pass
// after pass, and the send due behind it would never come: picked again
// unchanged, it is held back, and the others go first.
TEST(ScheduledSendLoop, AnItemThatDoesNotMoveNeverHoldsBackTheOthers) {
  Script s;
  // The first two picks have the same id and due time, which is how the worker sees that its pass
  // changed nothing.
  s.picks = {Next(check_item("sq_broken", s.now - 5)), Next(check_item("sq_broken", s.now - 5)),
             Next(send_item("sq_due", s.now)), Next(check_item("sq_broken", s.now + 30'000))};
  // The second answer stays unused, because the repeated item is held back before it is checked
  // again. The expected log has a pass with nothing after its pick.
  s.checks = {SentCheckEnd::Answered, SentCheckEnd::Answered};
  s.claims = {Claim(payload_row("sq_due", json::object()))};
  s.wait_ends = {WorkerWaitEnd::Cancelled};
  s.run();
  EXPECT_EQ(s.log, (std::vector<std::string>{"recover", "pick", "check sq_broken",  //
                                             "recover", "pick",                     //
                                             "recover", "pick", "claim sq_due", "send sq_due 0",  //
                                             "recover", "pick", "wait"}));
  ASSERT_GE(s.holds.size(), 3u);
  // The hold-back is already in place for the third pick, the one that lets sq_due through.
  EXPECT_EQ(s.holds[2].at("sq_broken"), s.now + 30'000);
  // An item that did move (a new due time) is not held back.
  Script moved;
  // The due time moves from now - 10 to now - 5. Both are overdue, but the change alone is enough
  // for the item to be claimed again.
  moved.picks = {Next(send_item("sq_retry", moved.now - 10)), Next(send_item("sq_retry", moved.now - 5))};
  moved.claims = {Claim(payload_row("sq_retry", json::object())), Claim(payload_row("sq_retry", json::object(), 1))};
  moved.run();
  EXPECT_EQ(std::count(moved.log.begin(), moved.log.end(), "claim sq_retry"), 2);
}

// The wake is one object shared by the whole process. A permit left by earlier code would end the
// first wait too early, so it is cleared before the test and again after it.
TEST(ScheduledSendWake, AWaitEndsAtItsDeadlineAtAWakeOrAtCancellation) {
  auto& wake = scheduled_send_wake();
  wake.clear_permit();
  // The limit counts from the moment the body runs, so every call gets its full time.
  auto run = [&wake](runtime::CancellationToken token, milliseconds limit) {
    std::function<boost::asio::awaitable<runtime::WakeResult>()> body = [&wake, token, limit] {
      return wake.wait_until(token, std::chrono::steady_clock::now() + limit);
    };
    return runtime::run_blocking_future<runtime::WakeResult>(body);
  };
  runtime::CancellationToken token;
  EXPECT_EQ(run(token, milliseconds(30)), runtime::WakeResult::Deadline);
  wake.notify_one();  // kept as the permit
  // The stored permit ends this wait at once. The limit of 60 s would only be felt if the permit
  // had been lost.
  EXPECT_EQ(run(token, milliseconds(60'000)), runtime::WakeResult::Woken);
  token.cancel();
  wake.notify_one();
  // Both a permit and a cancellation are present, and the cancellation wins.
  EXPECT_EQ(run(token, milliseconds(60'000)), runtime::WakeResult::Cancelled);
  wake.clear_permit();
}

}  // namespace
}  // namespace pimo::send
