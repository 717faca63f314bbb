// The historical scan loop and one shard's processing over a real database
// file, with the shard work or the page scan replaced and the wall clock in
// the test's hands: the limits of 4 tasks and 2 per account, the back-off
// after a task asks for rest, wakes, settling of idle runs, cancellation,
// and what a page or a failure of each class leaves in the tables.
#include "core/invoice/historical_scan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/db.h"
#include "core/invoice/historical_scan_store.h"
#include "support/accounts.h"
#include "support/eventually.h"
#include "support/fake_environment.h"
#include "support/imap_fakes.h"
#include "support/store_fixture.h"

namespace pimo::invoice::historical_scan {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using sync_types::SyncError;

constexpr std::int64_t kStart = 1'750'000'000'000;

asio::awaitable<void> pause_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Shard work held until the test lets it end, with the answer it gives.
struct HeldWork {
  std::mutex mutex;
  std::set<std::string> running;
  std::vector<std::string> started;
  std::map<std::string, bool> released;  // shard id -> the rest flag
};

asio::awaitable<bool> held_process(std::shared_ptr<HeldWork> work, ConnectionSource connections, ClaimedShard shard) {
  {
    std::lock_guard lock(work->mutex);
    work->running.insert(shard.shard_id);
    work->started.push_back(shard.shard_id);
  }
  std::optional<bool> rest;
  while (!rest) {
    {
      std::lock_guard lock(work->mutex);
      if (auto found = work->released.find(shard.shard_id); found != work->released.end()) rest = found->second;
    }
    if (!rest) co_await pause_for(2ms);
  }
  // The shard's window is done.
  if (auto conn = connections())
    (void)(*conn)->execute("UPDATE invoice_scan_shards SET status = 'completed', lease_until_ms = 0 WHERE shard_id = ?1",
                           shard.shard_id);
  {
    std::lock_guard lock(work->mutex);
    work->running.erase(shard.shard_id);
  }
  co_return *rest;
}

class HistoricalScanLoop : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    test::use_accounts(dir.path(), {});
    env.set_wall_clock([this] {
      ++clock_reads;
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(now.load()));
    });
    ctx.connections = [p = pool] { return p->get(); };
    ctx.scan_page = [this](ClaimedShard shard, provider::ProviderKind) { return scripted_page(std::move(shard)); };
    ctx.process = [w = work](const ScanContext& c, ClaimedShard shard) {
      return held_process(w, c.connections, std::move(shard));
    };
  }
  void TearDown() override {
    stop();
    set_scan_timing_for_tests({});
  }
  void start() {
    auto body = [token = token, c = ctx]() { return run_loop(token, c); };
    loop = runtime::spawn_task(std::move(body));
  }
  void stop() {
    token.cancel();
    if (loop) {
      EXPECT_TRUE(runtime::wait_until_finished({*loop}, 10s));
    }
    loop.reset();
  }
  void run_row(const std::string& id, const std::string& status = "running") {
    exec("INSERT INTO invoice_scan_runs (run_id, account_ids_json, received_after_ms, received_before_ms, time_zone, "
         "status, created_at_ms, updated_at_ms) VALUES ('" + id + "', '[]', 0, 1, 'UTC', '" + status + "', 1, 1)");
  }
  void shard_row(const std::string& id, const std::string& account, std::int64_t before,
                 const std::string& run = "run") {
    exec("INSERT INTO invoice_scan_shards (shard_id, run_id, account_id, folder, received_after_ms, "
         "received_before_ms, created_at_ms, updated_at_ms) VALUES ('" + id + "', '" + run + "', '" + account +
         "', 'inbox', 0, " + std::to_string(before) + ", 1, 1)");
  }
  std::set<std::string> running() {
    std::lock_guard lock(work->mutex);
    return work->running;
  }
  std::vector<std::string> started() {
    std::lock_guard lock(work->mutex);
    return work->started;
  }
  void release(const std::string& shard, bool rest = false) {
    std::lock_guard lock(work->mutex);
    work->released[shard] = rest;
  }
  std::string text(const std::string& sql) {
    auto v = c().query_optional_text(sql);
    return v && *v ? **v : "<null>";
  }

  // The page scan of process_shard: what `page` says, after `scan_delay`
  // and then until `scan_until` holds (polled, for at most 10 s), with
  // `during_scan` run in between.
  asio::awaitable<std::expected<ScanPage, SyncError>> scripted_page(ClaimedShard) {
    if (scan_delay.count() > 0) co_await pause_for(scan_delay);
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         scan_until && !scan_until() && std::chrono::steady_clock::now() < deadline;)
      co_await pause_for(2ms);
    if (during_scan) during_scan();
    co_return page;
  }
  bool process(ClaimedShard shard) {
    ScanContext direct = ctx;
    direct.process = {};
    return test::run_io<bool>([&]() { return process_shard(direct, shard); });
  }
  ClaimedShard claim() {
    auto claimed = claim_next_shard(c(), now.load(), "[]");
    EXPECT_TRUE(claimed && *claimed);
    return claimed && *claimed ? **claimed : ClaimedShard{};
  }

  test::FakeEnvironment env;
  std::atomic<std::int64_t> now{kStart};
  std::atomic<int> clock_reads{0};
  std::shared_ptr<HeldWork> work = std::make_shared<HeldWork>();
  ScanContext ctx;
  runtime::CancellationToken token;
  std::optional<runtime::TaskHandle> loop;
  std::expected<ScanPage, SyncError> page = ScanPage{};
  std::chrono::milliseconds scan_delay{0};
  std::function<bool()> scan_until;
  std::function<void()> during_scan;
};

TEST_F(HistoricalScanLoop, FourShardsRunAtOnceAndTheFifthWaitsForOneToEnd) {
  run_row("run");
  for (int i = 0; i < 5; ++i) shard_row("s" + std::to_string(i), std::string(1, char('a' + i)), 100 - i);
  start();
  ASSERT_TRUE(test::eventually([&] { return running().size() == 4; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(running(), (std::set<std::string>{"s0", "s1", "s2", "s3"}));
  release("s1");
  ASSERT_TRUE(test::eventually([&] { return running().count("s4") == 1; }));
  EXPECT_EQ(running().size(), 4u);

  // Cancelling the core aborts the running tasks and claims nothing more.
  stop();
  EXPECT_EQ(started().size(), 5u);
  EXPECT_EQ(text("SELECT COUNT(*) FROM invoice_scan_shards WHERE status = 'running'"), "4");
}

TEST_F(HistoricalScanLoop, TwoShardsPerAccountAndOneWhileTheAccountRests) {
  run_row("run");
  for (int i = 0; i < 4; ++i) shard_row("s" + std::to_string(i), "acc", 100 - i);
  start();
  ASSERT_TRUE(test::eventually([&] { return running().size() == 2; }));
  EXPECT_EQ(running(), (std::set<std::string>{"s0", "s1"}));

  // s0 asks for rest: with s1 still running the account may not start
  // another shard for 600,000 ms.
  // The rest starts when the loop takes in the shard's end, by the loop's
  // clock, so the clock moves only after that: after the end the loop reads
  // it for the rest and then for the pass, and at most one read of a claim
  // begun before the end can come first.
  const int reads = clock_reads.load();
  release("s0", true);
  ASSERT_TRUE(test::eventually([&] { return running() == std::set<std::string>{"s1"}; }));
  ASSERT_TRUE(test::eventually([&] { return clock_reads.load() >= reads + 2; }));
  exec("UPDATE invoice_scan_shards SET lease_until_ms = 9000000000000000000 WHERE status = 'running'");
  now += 599'999;
  ctx.wake.wake();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(running(), std::set<std::string>{"s1"});

  // Past the back-off the account has its two again.
  now += 2;
  ctx.wake.wake();
  ASSERT_TRUE(test::eventually([&] { return running() == std::set<std::string>{"s1", "s2"}; }));

  // While it rests but runs nothing, one shard may start.
  release("s2", true);
  ASSERT_TRUE(test::eventually([&] { return running() == std::set<std::string>{"s1"}; }));
  release("s1");
  ASSERT_TRUE(test::eventually([&] { return running() == std::set<std::string>{"s3"}; }));
}

TEST_F(HistoricalScanLoop, AWakeEndsTheIdleSleepAndIdleRunsSettle) {
  // A run without shards is settled at the first idle pass.
  run_row("empty", "queued");
  start();
  ASSERT_TRUE(test::eventually([&] { return text("SELECT status FROM invoice_scan_runs") == "completed"; }));
  // Nothing is due: the loop sleeps its 300 s until a wake (given a moment
  // to reach its sleep first).
  std::this_thread::sleep_for(300ms);
  run_row("run");
  shard_row("s0", "acc", 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(started().empty());
  ctx.wake.wake();
  ASSERT_TRUE(test::eventually([&] { return started().size() == 1; }, 5s));
}

TEST_F(HistoricalScanLoop, APageFailureIsRecordedByItsClass) {
  set_scan_timing_for_tests(ScanTiming{});
  struct Case {
    SyncError error;
    std::string shard_status;
    std::int64_t next_attempt;
    std::string run_status;
    std::int64_t completed, failed;
  };
  const Case cases[] = {
      {SyncError::auth_denied("refused"), "failed", kStart + 30'000, "completed_with_errors", 1, 1},
      {SyncError::network("reset"), "pending", kStart + 30'000, "running", 0, 0},
      {SyncError::parse("bad"), "pending", kStart + 30'000, "running", 0, 0},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM invoice_scan_runs");
    run_row("run", "queued");
    shard_row("s0", "gone-account", 1);
    page = std::unexpected(c.error);
    EXPECT_TRUE(process(claim()));
    EXPECT_EQ(text("SELECT status || ' ' || attempts || ' ' || next_attempt_at_ms || ' ' || last_error_code FROM "
                   "invoice_scan_shards"),
              c.shard_status + " 1 " + std::to_string(c.next_attempt) + " " + failure_class(c.error));
    EXPECT_EQ(text("SELECT status || ' ' || completed_shards || ' ' || failed_messages FROM invoice_scan_runs"),
              c.run_status + " " + std::to_string(c.completed) + " " + std::to_string(c.failed));
  }
  // A shard already at 4 attempts (a retried range) fails for good.
  exec("DELETE FROM invoice_scan_runs");
  run_row("run");
  shard_row("s0", "acc", 1);
  exec("UPDATE invoice_scan_shards SET attempts = 4");
  page = std::unexpected(SyncError::network("reset"));
  EXPECT_TRUE(process(claim()));
  EXPECT_EQ(text("SELECT status FROM invoice_scan_shards"), "failed");
}

TEST_F(HistoricalScanLoop, APageIsCommittedWithTheLeaseKeptAlive) {
  set_scan_timing_for_tests(ScanTiming{.lease_renewal = 20ms});
  run_row("run", "queued");
  shard_row("s0", "acc", 1);
  struct Case {
    ScanPage page;
    bool rest;
    std::string shard;
  };
  const Case cases[] = {
      {ScanPage{{"m1", "m2"}, 10, 0, "7"}, false, "pending 7 10 2"},
      {ScanPage{{"m3"}, 4, 1, std::nullopt}, true, "completed 7 14 4"},
  };
  for (const auto& c : cases) {
    page = c.page;
    const auto shard = claim();
    // While the page is scanned the clock moves on; the keeper renews the
    // lease from the new time. The scan lasts until the renewal is seen (a
    // loaded machine may take longer than a few renewal periods for the
    // first one); a keeper that never renews leaves the old lease, 1,000 ms
    // short, after the wait.
    now += 1'000;
    const std::string renewed = std::to_string(now.load() + kLeaseMs);
    scan_delay = 120ms;
    scan_until = [this, renewed] { return text("SELECT lease_until_ms FROM invoice_scan_shards") == renewed; };
    std::string lease_seen;
    during_scan = [&] {
      lease_seen = text("SELECT lease_until_ms FROM invoice_scan_shards");
    };
    (void)job_queue::jobs_added().take();
    EXPECT_EQ(process(shard), c.rest);
    EXPECT_EQ(lease_seen, std::to_string(now.load() + kLeaseMs));
    // The page's candidates wake the worker.
    EXPECT_TRUE(job_queue::jobs_added().take());
    EXPECT_EQ(text("SELECT status || ' ' || COALESCE(cursor, '7') || ' ' || examined_messages || ' ' || "
                   "candidate_messages FROM invoice_scan_shards"),
              c.shard);
  }
  EXPECT_EQ(text("SELECT COUNT(*) FROM invoice_jobs"), "3");
  EXPECT_EQ(text("SELECT status || ' ' || failed_messages || ' ' || last_error_code FROM invoice_scan_runs"),
            "running 1 CANDIDATE_BODY_FETCH_FAILED");
}

TEST_F(HistoricalScanLoop, APageOfARunCancelledDuringTheScanIsDiscarded) {
  set_scan_timing_for_tests(ScanTiming{.lease_renewal = 10ms});
  run_row("run");
  shard_row("s0", "acc", 1);
  page = ScanPage{{"m1"}, 3, 0, std::nullopt};
  scan_delay = 50ms;
  during_scan = [&] {
    auto conn = pool->get();
    ASSERT_TRUE(conn);
    auto done = control_run(conn->get(), "run", "cancel", now.load());
    EXPECT_TRUE(done && *done);
  };
  EXPECT_FALSE(process(claim()));
  EXPECT_EQ(text("SELECT status FROM invoice_scan_shards"), "cancelled");
  EXPECT_EQ(text("SELECT examined_messages FROM invoice_scan_runs"), "0");
  EXPECT_EQ(text("SELECT COUNT(*) FROM invoice_jobs"), "0");
}

}  // namespace
}  // namespace pimo::invoice::historical_scan
