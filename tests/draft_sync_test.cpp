// The Gmail and IMAP draft workers with a test pass. The last test sets the
// process-wide termination flag.
#include "core/draft_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include <boost/asio/steady_timer.hpp>

#include "core/imap_draft_sync.h"
#include "support/accounts.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace pimo::draft_sync {
namespace {

using namespace std::chrono_literals;

using test::eventually;

// A test pass: each pass of an account takes the next scripted result (a
// plain empty pass once the script is used up) and, while `hold` is set,
// waits until it is cleared.
struct TestPass {
  std::mutex mutex;
  std::map<std::string, std::vector<PassResult>> script;
  std::map<std::string, int> passes;
  std::atomic<bool> hold{false};
  std::atomic<int> running{0};

  Pass pass() {
    return [this](std::string id) -> asio::awaitable<PassResult> {
      ++running;
      while (hold) {
        asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
        co_await t.async_wait(asio::use_awaitable);
      }
      PassResult result = PassSummary{};
      {
        std::lock_guard lock(mutex);
        ++passes[id];
        auto& s = script[id];
        if (!s.empty()) {
          result = s.front();
          s.erase(s.begin());
        }
      }
      --running;
      co_return result;
    };
  }
  int count(const std::string& id) {
    std::lock_guard lock(mutex);
    return passes[id];
  }
};

class DraftWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_accounts(dir_.path(), {test::account_record("g", " GMail "), test::account_record("q", "qq"),
                                     test::account_record("c", "custom"), test::account_record("m", "microsoft"),
                                     test::account_record("x", "gmail.com")});
    gmail().set_pass(pass_.pass());
    imap().set_pass(pass_.pass());
  }
  void TearDown() override {
    pass_.hold = false;
    gmail().reset_for_tests();
    imap().reset_for_tests();
  }
  static DraftWorkers& gmail() { return gmail_draft_workers(); }
  static DraftWorkers& imap() { return imap_draft_sync::imap_draft_workers(); }
  // Waits until no worker of the account runs any more.
  static bool ended(DraftWorkers& w, const std::string& id) {
    return eventually([&] { return !w.is_active(id); });
  }

  test::TempDir dir_;
  TestPass pass_;
};

TEST_F(DraftWorkersTest, EachProviderHasItsOwnWorkers) {
  struct Case {
    const char* account;
    int gmail_passes;
    int imap_passes;
  };
  const Case cases[] = {
      {"g", 1, 0},        // Gmail, whatever the case and blanks of its wire name
      {"q", 0, 1},        // IMAP kinds
      {"c", 0, 1},
      {"m", 0, 0},        // Microsoft has no draft worker
      {"x", 0, 0},        // an unknown provider word
      {"nobody", 0, 0},   // an unknown account
  };
  for (const auto& c : cases) {
    wake_gmail_account(c.account);
    imap_draft_sync::wake_imap_account(c.account);
    EXPECT_TRUE(ended(gmail(), c.account) && ended(imap(), c.account)) << c.account;
    EXPECT_EQ(pass_.count(c.account), c.gmail_passes + c.imap_passes) << c.account;
  }
}

TEST_F(DraftWorkersTest, WakesDuringAPassMakeExactlyOneMorePass) {
  pass_.hold = true;
  wake_gmail_account("g");
  ASSERT_TRUE(eventually([&] { return pass_.running == 1; }));
  for (int i = 0; i < 3; ++i) wake_gmail_account("g");
  EXPECT_TRUE(gmail().has_pending_wake("g"));
  EXPECT_EQ(gmail().task_count(), 1u);  // still one worker
  pass_.hold = false;
  ASSERT_TRUE(ended(gmail(), "g"));
  EXPECT_EQ(pass_.count("g"), 2);
  EXPECT_FALSE(gmail().has_pending_wake("g"));
}

TEST_F(DraftWorkersTest, AFullBatchOrARequestForMoreRunsAnotherPass) {
  struct Case {
    const char* name;
    std::vector<PassResult> script;
    int passes;
  };
  const Case cases[] = {
      {"sixteen operations", {PassSummary{16, false}}, 2},
      {"fifteen operations", {PassSummary{15, false}}, 1},
      {"more asked for", {PassSummary{0, true}, PassSummary{3, true}}, 3},
  };
  for (const auto& c : cases) {
    pass_.script["q"] = c.script;
    const int before = pass_.count("q");
    imap_draft_sync::wake_imap_account("q");
    ASSERT_TRUE(ended(imap(), "q")) << c.name;
    EXPECT_EQ(pass_.count("q") - before, c.passes) << c.name;
  }
}

TEST_F(DraftWorkersTest, AFailedPassEndsTheWorkerAndIsLogged) {
  test::LogCapture logs;
  pass_.script["g"] = {std::unexpected(std::string("token refresh failed"))};
  pass_.script["c"] = {std::unexpected(std::string("mailbox gone"))};
  // A wake during the failed pass is consumed by it: no further pass.
  pass_.hold = true;
  wake_gmail_account("g");
  ASSERT_TRUE(eventually([&] { return pass_.running == 1; }));
  wake_gmail_account("g");
  pass_.hold = false;
  ASSERT_TRUE(ended(gmail(), "g"));
  EXPECT_EQ(pass_.count("g"), 1);
  imap_draft_sync::wake_imap_account("c");
  ASSERT_TRUE(ended(imap(), "c"));
  EXPECT_EQ(pass_.count("c"), 1);

  auto gmail_logs = logs.matching("pimo::draft_sync", "Gmail draft synchronization pass stopped");
  ASSERT_EQ(gmail_logs.size(), 1u);
  EXPECT_EQ(gmail_logs[0].level, spdlog::level::warn);
  EXPECT_EQ(gmail_logs[0].message,
            "Gmail draft synchronization pass stopped account_id=g error_class=draft_sync_pass_failed "
            "error=token refresh failed");
  EXPECT_EQ(logs.matching("pimo::imap_draft_sync",
                          "IMAP draft synchronization pass stopped account_id=c "
                          "error_class=imap_draft_sync_pass_failed error=mailbox gone")
                .size(),
            1u);

  // The next wake starts a fresh worker.
  wake_gmail_account("g");
  ASSERT_TRUE(ended(gmail(), "g"));
  EXPECT_EQ(pass_.count("g"), 2);
}

TEST_F(DraftWorkersTest, StoppingCancelsTheWorkersAndForgetsPendingWakes) {
  pass_.hold = true;
  wake_gmail_account("g");
  imap_draft_sync::wake_imap_account("q");
  ASSERT_TRUE(eventually([&] { return pass_.running == 2; }));
  wake_gmail_account("g");
  auto gmail_tasks = gmail().stop_all();
  auto imap_tasks = imap().stop_all();
  EXPECT_EQ(gmail_tasks.size(), 1u);
  EXPECT_EQ(imap_tasks.size(), 1u);
  EXPECT_EQ(gmail().task_count(), 0u);
  EXPECT_FALSE(gmail().has_pending_wake("g"));
  pass_.hold = false;
  // A cancelled worker ends after its pass and does not run another.
  EXPECT_TRUE(runtime::wait_until_finished(gmail_tasks, 5s));
  EXPECT_TRUE(runtime::wait_until_finished(imap_tasks, 5s));
  EXPECT_EQ(pass_.count("g"), 1);
  EXPECT_FALSE(gmail().is_active("g"));
  // Workers started after a stop use the new token.
  wake_gmail_account("g");
  ASSERT_TRUE(ended(gmail(), "g"));
  EXPECT_EQ(pass_.count("g"), 2);
}

// Sets the process-wide termination flag: keep it last.
TEST_F(DraftWorkersTest, NothingStartsOnceTerminationHasBegun) {
  pass_.hold = true;
  imap_draft_sync::wake_imap_account("q");
  ASSERT_TRUE(eventually([&] { return pass_.running == 1; }));
  runtime::request_shutdown();
  imap_draft_sync::wake_imap_account("q");
  EXPECT_FALSE(imap().has_pending_wake("q"));  // no rewake recorded
  wake_gmail_account("g");
  EXPECT_FALSE(gmail().is_active("g"));
  EXPECT_EQ(gmail().task_count(), 0u);
  pass_.hold = false;
  ASSERT_TRUE(ended(imap(), "q"));
  EXPECT_EQ(pass_.count("q"), 1);
  EXPECT_EQ(pass_.count("g"), 0);
}

}  // namespace
}  // namespace pimo::draft_sync
