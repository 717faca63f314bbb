// Termination of a core whose five worker groups all honour their
// cancellation. Termination sets the process-wide flag, so this runs in its
// own program.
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
#include "core/worker_registry.h"
#include "support/accounts.h"
#include "support/bridge_client.h"
#include "support/eventually.h"
#include "support/fake_environment.h"
#include "support/temp_dir.h"

namespace {

namespace asio = boost::asio;
namespace bs = pimo::background_sync;
using json = nlohmann::json;
using namespace std::chrono_literals;


// The five bodies counted here are two receive workers, one scheduled-send loop, one Gmail pass
// and one IMAP pass. Each ends by a different route: the first three through their token, the
// passes by polling the shutdown flag. The lambdas refer to locals of this test, so none may run
// after it returns.
TEST(TerminationWithWorkers, EveryGroupThatStopsInTimeIsReportedFinished) {
  pimo::test::TempDir dir;
  PimoCore* core = pimo_core_new((dir.path() / "root").c_str());
  pimo::test::use_accounts(dir.path() / "root", {pimo::test::account_record("gm", "gmail"),
                                                 pimo::test::account_record("im", "aliyun")});
  std::atomic<int> running{0};
  bs::set_account_source({[] { return std::vector<std::string>{"gm", "im"}; }, [](std::string_view) { return true; }});
  bs::set_worker_body([&](bs::WorkerContext ctx) -> asio::awaitable<void> {
    ++running;
    // The hour is far beyond the length of the test, so a result other than Woken comes from the
    // cancelled token and lets the body return.
    while (co_await bs::wait_for_wake(ctx.wakes, ctx.token, bs::Clock::now() + 1h) == bs::WaitResult::Woken) {
    }
  });
  pimo::send::set_scheduled_send_loop([&](pimo::runtime::CancellationToken token) -> asio::awaitable<void> {
    ++running;
    while (co_await pimo::send::scheduled_send_wake().wait(token)) {
    }
  });
  // Draft passes that last until termination has begun and then end.
  auto pass = [&](std::string) -> asio::awaitable<pimo::draft_sync::PassResult> {
    ++running;
    // A pass is given a string and no token, so it can learn of termination only by polling the
    // process-wide flag. The 2 ms timer suspends it between looks instead of holding a thread.
    while (!pimo::runtime::shutdown_requested()) {
      asio::steady_timer t(co_await asio::this_coro::executor, 2ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    co_return pimo::draft_sync::PassSummary{};
  };
  pimo::draft_sync::gmail_draft_workers().set_pass(pass);
  pimo::imap_draft_sync::imap_draft_workers().set_pass(pass);

  // Ensuring the workers also starts the scheduled-send worker.
  bs::ensure_workers_for_known_accounts();
  pimo::draft_sync::wake_gmail_account("gm");
  pimo::imap_draft_sync::wake_imap_account("im");
  // Termination must not begin before all five bodies run: 2 receive + 1 scheduled send + 2 draft
  // passes = 5. A group whose body had not started could otherwise count as finished without
  // having stopped anything.
  ASSERT_TRUE(pimo::test::eventually([&] { return running == 5; }));

  auto report = json::parse(pimo::test::take(pimo_core_prepare_for_termination(core)));
  const auto& data = report["data"];
  EXPECT_EQ(data["graceful"], true) << report.dump();
  EXPECT_EQ(data["timedOut"], false);
  for (const char* flag : {"receiveFinished", "scheduledSendFinished", "gmailDraftsFinished", "imapDraftsFinished",
                           "runtimeTasksFinished"}) {
    EXPECT_EQ(data[flag], true) << flag;
  }
  EXPECT_LT(data["elapsedMs"].get<std::uint64_t>(), 2000u) << report.dump();
  EXPECT_FALSE(pimo::draft_sync::gmail_draft_workers().is_active("gm"));
  EXPECT_FALSE(pimo::imap_draft_sync::imap_draft_workers().is_active("im"));
  pimo_core_free(core);
  bs::reset_for_tests();
  pimo::send::reset_for_tests();
  pimo::draft_sync::gmail_draft_workers().reset_for_tests();
  pimo::imap_draft_sync::imap_draft_workers().reset_for_tests();
}

// Workers registered with the worker registry count towards the report
// member they name: a slot's task that heeds its token finishes in time, one
// that ignores it is aborted at the bound, its group's after-abort runs, and
// its member reads false. Once termination has begun a slot starts nothing.
TEST(TerminationWithWorkers, RegisteredGroupsCountTowardsTheirReportMember) {
  namespace wr = pimo::worker_registry;
  pimo::test::FakeEnvironment env;
  // 400 ms is long enough for a task that heeds its token and far below the 10 s wait of the
  // stubborn one, so the barrier decides the outcome.
  env.set_limits({.termination_barrier = 400ms});
  pimo::test::TempDir dir;
  PimoCore* core = pimo_core_new((dir.path() / "root").c_str());
  // Static storage lets the captureless callbacks below name these, and keeps them alive for the
  // registered groups, which this test does not unregister.
  static wr::TaskSlot heeding, stubborn;
  static std::atomic<bool> aborted_after{false};
  // The first callback asks the slot to stop and passes on the task handle to be awaited, or an
  // empty list if the slot has none. The empty last callback means that this group needs no step
  // after an abort.
  wr::register_group("test.heeding", {std::string(wr::kGmailDraftsFinished),
                                      [] {
                                        std::vector<pimo::runtime::TaskHandle> out;
                                        if (auto t = heeding.stop()) out.push_back(*t);
                                        return out;
                                      },
                                      {}});
  wr::register_group("test.stubborn", {std::string(wr::kScheduledSendFinished),
                                       [] {
                                         std::vector<pimo::runtime::TaskHandle> out;
                                         if (auto t = stubborn.stop()) out.push_back(*t);
                                         return out;
                                       },
                                       [] { aborted_after = true; }});
  ASSERT_TRUE(heeding.start([](pimo::runtime::CancellationToken token) -> asio::awaitable<void> {
    co_await token.wait();
  }));
  // A slot holds one task at a time, so a second start is refused while the first still waits for
  // its token.
  ASSERT_FALSE(heeding.start([](pimo::runtime::CancellationToken) -> asio::awaitable<void> { co_return; }));
  // The token parameter is unnamed, so the body cannot react to it. Left alone, it would end after
  // 10 s.
  ASSERT_TRUE(stubborn.start([](pimo::runtime::CancellationToken) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 10s);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }));
  ASSERT_TRUE(heeding.running() && stubborn.running());

  auto report = json::parse(pimo::test::take(pimo_core_prepare_for_termination(core)));
  const auto& data = report["data"];
  EXPECT_EQ(data["gmailDraftsFinished"], true) << report.dump();
  EXPECT_EQ(data["scheduledSendFinished"], false) << report.dump();
  // One group that misses the bound is enough to make the whole report ungraceful, even though the
  // Gmail member is true.
  EXPECT_EQ(data["graceful"], false);
  EXPECT_TRUE(aborted_after);
  // The report may be returned before the aborted coroutine has unwound, so the slot is polled
  // rather than checked once.
  EXPECT_TRUE(pimo::test::eventually([] { return !stubborn.running(); }, 2s));
  // This slot's task has already finished, so the refusal comes from termination and not from an
  // occupied slot as before.
  EXPECT_FALSE(heeding.start([](pimo::runtime::CancellationToken) -> asio::awaitable<void> { co_return; }));
  pimo_core_free(core);
}

}  // namespace
