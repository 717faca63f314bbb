// Sync passes run in this process against the peers' Dovecot, beside the
// account's receive worker and other users of its connection lane: a pass
// that leaves due user mailboxes for later wakes the worker, and a pass
// gives the lane up between two mailboxes when someone else waits for it.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "core/background_sync.h"
#include "core/imap_client/lanes.h"
#include "core/sync_imap/sync_pass.h"
#include "support/eventually.h"
#include "support/imap_bridge_account.h"
#include "support/imap_fakes.h"

namespace pimo::sync_imap {
namespace {

namespace asio = boost::asio;
namespace bs = background_sync;
using namespace std::chrono_literals;

class SyncImapPassWorker : public test::ImapBridgeAccountTest {
 protected:
  // A worker that takes no wakes itself: the test reads them off its
  // channel.
  void SetUp() override {
    test::ImapBridgeAccountTest::SetUp();
    if (HasFatalFailure()) return;
    bs::set_worker_body([this](bs::WorkerContext ctx) -> asio::awaitable<void> {
      {
        std::lock_guard lock(mutex_);
        wakes_ = ctx.wakes;
      }
      auto never = std::make_shared<bs::WakeChannel>();
      (void)co_await bs::wait_for_wake(never, ctx.token, bs::Clock::now() + 1h);
    });
    bs::spawn_worker(account_);
    ASSERT_TRUE(test::eventually([&] {
      std::lock_guard lock(mutex_);
      return wakes_ != nullptr;
    }));
  }
  void TearDown() override {
    bs::stop_worker(account_);
    bs::set_worker_body(nullptr);
    test::ImapBridgeAccountTest::TearDown();
  }
  // The wakes sent to the worker since the last call.
  int wakes_taken() {
    std::lock_guard lock(mutex_);
    int n = 0;
    while (wakes_->try_receive()) ++n;
    return n;
  }
  SyncResult pass() { return run_locked_account_sync(account_, std::nullopt); }
  // The user mailboxes whose last sync is not older than `since_ms`.
  std::vector<test::Row> synced_since(std::int64_t since_ms) {
    return rows("SELECT mailbox FROM imap_mailbox_state WHERE mailbox LIKE 'Box%' AND last_sync_ms >= " +
                std::to_string(since_ms) + " ORDER BY mailbox");
  }
  imap_client::ImapConnectionRequest lane_request() {
    return {"127.0.0.1", static_cast<std::uint16_t>(peers().imap_tls_port()), false, false, user_.email,
            user_.password};
  }

  std::mutex mutex_;
  std::shared_ptr<bs::WakeChannel> wakes_;
};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string box_name(int n) { return "Box" + std::string(n < 10 ? "0" : "") + std::to_string(n); }

std::vector<test::Row> boxes(std::initializer_list<int> numbers) {
  std::vector<test::Row> out;
  for (int n : numbers) out.push_back({box_name(n)});
  return out;
}

TEST_F(SyncImapPassWorker, DueUserMailboxesPastTheQuotaWakeTheWorker) {
  for (int i = 0; i < 12; ++i) doveadm({"mailbox", "create", "-u", user_.name, box_name(i)});
  // Never synced: the first eight by name; the other four wait and the
  // worker comes back at once for them.
  auto start = now_ms();
  ASSERT_TRUE(pass());
  EXPECT_EQ(synced_since(start), boxes({0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(wakes_taken(), 1);
  start = now_ms();
  ASSERT_TRUE(pass());
  EXPECT_EQ(synced_since(start), boxes({8, 9, 10, 11}));
  EXPECT_EQ(wakes_taken(), 0);

  // Due again, synced this many minutes ago: the eight least recently
  // synced go first, ties by name.
  const std::pair<int, int> ages[] = {{11, 30}, {10, 30}, {9, 20}, {3, 20}, {0, 10}, {1, 10},
                                      {2, 10},  {4, 10},  {5, 10}, {6, 10}, {7, 6},  {8, 6}};
  start = now_ms();
  for (auto [box, minutes] : ages)
    sql("UPDATE imap_mailbox_state SET last_sync_ms = " + std::to_string(start - minutes * 60'000) +
        " WHERE mailbox = '" + box_name(box) + "'");
  ASSERT_TRUE(pass());
  EXPECT_EQ(synced_since(start), boxes({0, 1, 2, 3, 4, 9, 10, 11}));
  EXPECT_EQ(wakes_taken(), 1);
  start = now_ms();
  ASSERT_TRUE(pass());
  EXPECT_EQ(synced_since(start), boxes({5, 6, 7, 8}));
  EXPECT_EQ(wakes_taken(), 0);
  EXPECT_EQ(value("SELECT last_sync_status FROM account_state"), "ok");
}

TEST_F(SyncImapPassWorker, APassGivesTheLaneUpToAWaiterBetweenMailboxes) {
  {
    auto warm = pass();
    ASSERT_TRUE(warm) << warm.error().debug_message();
  }
  const auto request = lane_request();
  auto coordinator = imap_client::connection_coordinator(request, request.login);
  // Held here while the pass queues for it.
  auto held = test::run_io<imap_client::deadlines::Outcome<imap_client::AsyncLock::Hold>>(
      [&] { return imap_client::wait_for_lane(coordinator, std::nullopt); });
  ASSERT_TRUE(held.completed());

  const int logins_before = peers().imap_logins(user_.name);
  std::atomic<bool> pass_done{false};
  SyncResult result;
  std::thread passing([&] {
    result = pass();
    pass_done = true;
  });
  ASSERT_TRUE(test::eventually([&] { return coordinator->lane.has_waiters(); }));

  // Queued behind the pass, then the lane goes to the pass; the pass hands
  // it over once its listing is done and takes it back after this user.
  bool waiter_served = false;
  bool pass_running_when_served = false;
  test::run_io<int>([&]() -> asio::awaitable<int> {
    auto ex = co_await asio::this_coro::executor;
    auto waiter = [&]() -> asio::awaitable<void> {
      auto turn = co_await imap_client::wait_for_lane(coordinator, std::nullopt);
      waiter_served = turn.completed();
      pass_running_when_served = !pass_done;
      asio::steady_timer hold_it(co_await asio::this_coro::executor, 100ms);
      co_await hold_it.async_wait(asio::use_awaitable);
    };
    asio::co_spawn(ex, waiter, asio::detached);
    co_await asio::post(ex, asio::use_awaitable);  // the waiter is in the queue now
    held.value->release();
    while (!waiter_served) {
      asio::steady_timer poll(ex, 5ms);
      co_await poll.async_wait(asio::use_awaitable);
    }
    co_return 0;
  });
  passing.join();
  ASSERT_TRUE(result) << result.error().debug_message();
  EXPECT_TRUE(waiter_served);
  EXPECT_TRUE(pass_running_when_served);
  // The session before the hand-over and the one after it.
  ASSERT_TRUE(test::eventually([&] { return peers().imap_logins(user_.name) >= logins_before + 2; }, 5s));
  std::this_thread::sleep_for(300ms);  // a late log line would count
  EXPECT_EQ(peers().imap_logins(user_.name), logins_before + 2);
  EXPECT_EQ(value("SELECT COUNT(*) FROM imap_mailbox_state WHERE last_error IS NOT NULL"), "0");
  EXPECT_EQ(value("SELECT last_sync_status FROM account_state"), "ok");
}

}  // namespace
}  // namespace pimo::sync_imap
