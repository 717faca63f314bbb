// Termination of a core with background sync workers. Termination sets the
// process-wide flag, so these run in their own program, in this order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "core/background_sync.h"
#include "core/draft_sync.h"
#include "core/imap_draft_sync.h"
#include "core/pimo_core.h"
#include "core/send.h"
#include "support/accounts.h"
#include "support/fake_environment.h"
#include "support/bridge_client.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace {

namespace asio = boost::asio;
namespace bs = pimo::background_sync;
using json = nlohmann::json;
using namespace std::chrono_literals;
using pimo::test::eventually;

// The call returns its report as text once termination has ended, so the caller blocks for up to
// the barrier. Text that is not JSON makes the parse throw and fails the test.
json terminate(PimoCore* core) { return json::parse(pimo::test::take(pimo_core_prepare_for_termination(core))); }

// Sets its flag when the body holding it unwinds.
struct Unwind {
  // Not owned: the flag must outlive the coroutine frame that holds this object, which is why the
  // test passes statics.
  std::atomic<bool>* flag;
  ~Unwind() { *flag = true; }
};

// Ignores every cancellation: only aborting the task ends this wait early.
asio::awaitable<void> sleep_ignoring_cancellation(std::atomic<bool>* unwound) {
  // Declared before the wait, so it lives in the suspended frame. Its destructor runs whether the
  // wait ends normally or the frame is destroyed by an abort.
  Unwind unwind{unwound};
  asio::steady_timer timer(co_await asio::this_coro::executor, 10s);
  boost::system::error_code ec;
  // redirect_error stores a timer error in ec instead of throwing it, so the body ends normally if
  // the wait is cut short by an error.
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Receive, scheduled send and IMAP drafts each hold a 10 s wait that ignores cancellation, while
// the Gmail pass ends by itself. The report must tell these groups apart, and after it nothing may
// be running, pending or startable.
TEST(TerminationWithWorkers, WorkersThatIgnoreCancellationAreAbandonedAtTheBound) {
  // A short barrier in place of the real 8 s.
  constexpr auto kBarrier = 400ms;
  pimo::test::FakeEnvironment env;
  env.set_limits({.termination_barrier = kBarrier});
  pimo::test::TempDir dir;
  PimoCore* core = pimo_core_new((dir.path() / "root").c_str());
  pimo::test::use_accounts(dir.path() / "root", {pimo::test::account_record("gm", "gmail"),
                                                 pimo::test::account_record("im", "qq")});
  // Static: an abandoned worker may still unwind after a failed check.
  static std::atomic<bool> receive_unwound{false}, send_unwound{false}, imap_unwound{false};
  bs::set_account_source({[] { return std::vector<std::string>{"stubborn"}; }, [](std::string_view) { return true; }});
  // The worker context is unused, so the token in it has no effect on this body.
  bs::set_worker_body(
      [](bs::WorkerContext) -> asio::awaitable<void> { co_await sleep_ignoring_cancellation(&receive_unwound); });
  bs::spawn_worker("stubborn");
  ASSERT_TRUE(bs::has_live_worker("stubborn"));
  pimo::send::set_scheduled_send_loop([](pimo::runtime::CancellationToken) -> asio::awaitable<void> {
    co_await sleep_ignoring_cancellation(&send_unwound);
  });
  pimo::send::ensure_scheduled_send_worker();
  ASSERT_TRUE(pimo::send::scheduled_send_worker_running());
  // The Gmail pass ends once termination has begun, asking for more: only the
  // cancelled token keeps its worker from another pass.
  static std::atomic<bool> gmail_running{false}, imap_running{false};
  pimo::draft_sync::gmail_draft_workers().set_pass(
      [](std::string) -> asio::awaitable<pimo::draft_sync::PassResult> {
        gmail_running = true;
        // Polling the flag makes this pass end shortly after termination begins, well inside the
        // 400 ms barrier, which is what lets its group finish in time.
        while (!pimo::runtime::shutdown_requested()) {
          asio::steady_timer t(co_await asio::this_coro::executor, 2ms);
          co_await t.async_wait(asio::use_awaitable);
        }
        co_return pimo::draft_sync::PassSummary{16, true};
      });
  auto& imap = pimo::imap_draft_sync::imap_draft_workers();
  imap.set_pass([](std::string) -> asio::awaitable<pimo::draft_sync::PassResult> {
    imap_running = true;
    co_await sleep_ignoring_cancellation(&imap_unwound);
    co_return pimo::draft_sync::PassSummary{};
  });
  pimo::draft_sync::wake_gmail_account("gm");
  pimo::imap_draft_sync::wake_imap_account("im");
  // Both passes must be under way before termination starts. The IMAP one must also be running for
  // the next wake to find its worker busy.
  ASSERT_TRUE(eventually(gmail_running, 2s) && eventually(imap_running, 2s));
  // A wake that arrives during a pass is kept as pending instead of starting a second one.
  // Termination has to discard it, or it could call for another pass.
  pimo::imap_draft_sync::wake_imap_account("im");
  ASSERT_TRUE(imap.has_pending_wake("im"));

  // Measured outside the core as well, so the upper bound does not rest on the elapsed time the
  // report gives about itself.
  const auto started = std::chrono::steady_clock::now();
  auto report = terminate(core);
  const auto took = std::chrono::steady_clock::now() - started;
  const auto& data = report["data"];
  // Abandoning workers is an outcome and not an error: the envelope stays ok with a null error,
  // and only the data members tell what failed to stop.
  EXPECT_EQ(report["ok"], true);
  EXPECT_TRUE(report["error"].is_null());
  EXPECT_EQ(data["graceful"], false);
  EXPECT_EQ(data["timedOut"], true);
  EXPECT_EQ(data["receiveFinished"], false);
  EXPECT_EQ(data["scheduledSendFinished"], false);
  EXPECT_EQ(data["gmailDraftsFinished"], true);
  EXPECT_EQ(data["imapDraftsFinished"], false);
  // Runtime tasks are reported apart from the worker groups, so this stays true although three
  // groups were abandoned.
  EXPECT_EQ(data["runtimeTasksFinished"], true);
  EXPECT_EQ(data["activeBridgeRequests"], 0);
  // Three groups never finish by themselves, so termination has to wait out the whole 400 ms
  // before it gives up.
  EXPECT_GE(data["elapsedMs"].get<std::uint64_t>(), static_cast<std::uint64_t>(kBarrier.count()));
  EXPECT_LT(took, kBarrier + 1500ms);  // the bound, not the workers' 10 s
  // The bookkeeping is already cleared when the report returns, although the aborted bodies may
  // still be unwinding, as the waits further down allow for.
  EXPECT_EQ(bs::worker_count(), 0u);
  EXPECT_FALSE(pimo::send::scheduled_send_worker_running());
  EXPECT_EQ(imap.task_count(), 0u);
  EXPECT_FALSE(imap.has_pending_wake("im"));
  // The abandoned workers were aborted: they unwind instead of running on.
  EXPECT_TRUE(eventually(receive_unwound, 1500ms));
  EXPECT_TRUE(eventually(send_unwound, 1500ms));
  EXPECT_TRUE(eventually(imap_unwound, 1500ms));
  // Nothing starts any more.
  bs::spawn_worker("stubborn");
  // Each start below is silently refused rather than reported, so the counts and the running state
  // are what show it.
  EXPECT_EQ(bs::worker_count(), 0u);
  pimo::send::ensure_scheduled_send_worker();
  EXPECT_FALSE(pimo::send::scheduled_send_worker_running());
  pimo::draft_sync::wake_gmail_account("gm");
  EXPECT_EQ(pimo::draft_sync::gmail_draft_workers().task_count(), 0u);
  pimo_core_free(core);
  bs::reset_for_tests();
  pimo::send::reset_for_tests();
  pimo::draft_sync::gmail_draft_workers().reset_for_tests();
  imap.reset_for_tests();
}

// No worker is started here, so no group has anything to wait for. Run after the test above, it
// also shows that a core created with the process-wide flag already set still terminates
// gracefully.
TEST(TerminationWithWorkers, AnIdleCoreEndsGracefullyAtOnce) {
  pimo::test::TempDir dir;
  PimoCore* core = pimo_core_new((dir.path() / "root").c_str());
  auto report = terminate(core);
  const auto& data = report["data"];
  EXPECT_EQ(data["graceful"], true);
  EXPECT_EQ(data["timedOut"], false);
  for (const char* flag : {"receiveFinished", "scheduledSendFinished", "gmailDraftsFinished", "imapDraftsFinished",
                           "runtimeTasksFinished"}) {
    EXPECT_EQ(data[flag], true) << flag;
  }
  EXPECT_LT(data["elapsedMs"].get<std::uint64_t>(), 2000u) << report.dump();
  // Terminating the same core again is allowed and gives a graceful report too.
  EXPECT_EQ(json::parse(pimo::test::take(pimo_core_prepare_for_termination(core)))["data"]["graceful"], true);
  pimo_core_free(core);
}

}  // namespace
