// Termination of a core with background sync workers. Termination sets the
// process-wide flag, so these run in their own program, in this order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <boost/asio/steady_timer.hpp>
#include <nlohmann/json.hpp>

#include "core/background_sync.h"
#include "core/pimo_core.h"
#include "support/bridge_client.h"
#include "support/temp_dir.h"

namespace {

namespace asio = boost::asio;
namespace bs = pimo::background_sync;
using json = nlohmann::json;
using namespace std::chrono_literals;

json terminate(PimoCore* core) { return json::parse(pimo::test::take(pimo_core_prepare_for_termination(core))); }

TEST(TerminationWithWorkers, AWorkerThatIgnoresCancellationIsAbandonedAtTheBound) {
  pimo::test::TempDir dir;
  PimoCore* core = pimo_core_new((dir.path() / "root").c_str());
  std::atomic<bool> unwound{false};
  bs::set_account_source({[] { return std::vector<std::string>{"stubborn"}; }, [](std::string_view) { return true; }});
  bs::set_worker_body([&](bs::WorkerContext) -> asio::awaitable<void> {
    struct Unwind {
      std::atomic<bool>* flag;
      ~Unwind() { *flag = true; }
    } unwind{&unwound};
    // Ignores its token: only aborting the task ends this wait early.
    asio::steady_timer timer(co_await asio::this_coro::executor, 10s);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  });
  bs::spawn_worker("stubborn");
  ASSERT_TRUE(bs::has_live_worker("stubborn"));

  const auto started = std::chrono::steady_clock::now();
  auto report = terminate(core);
  const auto took = std::chrono::steady_clock::now() - started;
  const auto& data = report["data"];
  EXPECT_EQ(report["ok"], true);
  EXPECT_TRUE(report["error"].is_null());
  EXPECT_EQ(data["graceful"], false);
  EXPECT_EQ(data["timedOut"], true);
  EXPECT_EQ(data["receiveFinished"], false);
  EXPECT_EQ(data["activeBridgeRequests"], 0);
  EXPECT_GE(data["elapsedMs"].get<std::uint64_t>(), 8000u);
  EXPECT_LT(took, 9500ms);  // the bound, not the worker's 10 s
  EXPECT_EQ(bs::worker_count(), 0u);
  // The abandoned worker was aborted: it unwinds instead of running on.
  const auto deadline = std::chrono::steady_clock::now() + 1500ms;
  while (!unwound && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(unwound);
  // Nothing starts any more.
  bs::spawn_worker("stubborn");
  EXPECT_EQ(bs::worker_count(), 0u);
  pimo_core_free(core);
  bs::reset_for_tests();
}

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
  EXPECT_EQ(json::parse(pimo::test::take(pimo_core_prepare_for_termination(core)))["data"]["graceful"], true);
  pimo_core_free(core);
}

}  // namespace
