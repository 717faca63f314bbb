// The changes of the live cleanup ledger and the rule that turns one
// cleanup attempt into the task's new state. The ledger is loaded once per
// process from beside the account store: each test stands alone (ctest runs
// each in its own process).
#include "core/account_cleanup.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/storage_paths.h"
#include "support/temp_dir.h"

namespace pimo::account_cleanup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Points the account store at a fresh directory, which also decides where the ledger lives: the
// same stem with the ending .cleanup.json. The store file itself is never created here, as only
// its path is needed.
class LedgerChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to run before the first ledger call of the test, because the ledger is loaded once
    // and would otherwise come from another place. Only the store path is overridden.
    storage_paths::configure(
        storage_paths::Overrides{std::nullopt, store(), std::nullopt, std::nullopt, std::nullopt});
  }
  fs::path store() const { return root.path() / "account_store.json"; }
  fs::path file() const { return root.path() / "account_store.cleanup.json"; }
  // Reads the file anew on each call, so it shows what was written and not what the process holds
  // in memory. Parsing throws if the file is missing or empty.
  json on_disk() const {
    std::ifstream in(file());
    return json::parse(in);
  }
  test::TempDir root;
};

TEST_F(LedgerChanges, PrepareChecksTheIdAndJournalsEveryOpenStep) {
  // With no file yet, the ledger counts as available and empty. The comparison is on the dumped
  // text, whose keys nlohmann::json sorts by name.
  EXPECT_EQ(status_json().dump(),
            R"({"available":true,"failedTaskCount":0,"lastErrorCode":null,"pendingSteps":[],"pendingTaskCount":0})");
  struct Case {
    std::string id;
    const char* error;
  };
  // Lengths 0 and 257 lie just outside the accepted range of 1 to 256. The last ID holds the two
  // UTF-8 bytes of U+0085, a control character above the ASCII range, so a check for bytes below
  // 0x20 alone would let it through.
  const Case refused[] = {
      {"", "Account cleanup task has an invalid account ID length"},
      {std::string(257, 'a'), "Account cleanup task has an invalid account ID length"},
      {"acc\tone", "Account cleanup task account ID contains control characters"},
      {"acc\x7f", "Account cleanup task account ID contains control characters"},
      {"acc\xc2\x85", "Account cleanup task account ID contains control characters"},
  };
  for (const auto& c : refused) {
    auto prepared = prepare(c.id, true);
    ASSERT_FALSE(prepared) << c.id;
    EXPECT_EQ(prepared.error(), c.error) << c.id;
  }
  EXPECT_FALSE(fs::exists(file()));
  // The longest accepted ID. It is cancelled at once so that the status below shows the steps of
  // acc_qq_1 alone.
  EXPECT_TRUE(prepare(std::string(256, 'a'), true));
  EXPECT_TRUE(cancel_prepared(std::string(256, 'a')));

  ASSERT_TRUE(prepare("acc_qq_1", false));
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // st_mode also holds the file type, so the mask leaves the permission bits: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const json task = on_disk()["tasks"]["acc_qq_1"];
  EXPECT_EQ(task["mail_data_pending"], false);
  EXPECT_EQ(task["attempts"], 0);
  // mailData is missing because prepare was called with false; the four credential steps are open
  // regardless.
  EXPECT_EQ(status_json()["pendingSteps"],
            json::array({"accessToken", "imapPassword", "refreshToken", "tencentAdminCredential"}));
  // No staging file is left beside it.
  std::size_t entries = 0;
  // Each comparison adds 0 or 1, so the sum counts the entries other than the ledger.
  for (const auto& entry : fs::directory_iterator(root.path())) entries += entry.path() != file();
  EXPECT_EQ(entries, 0u);

  // Changes that change nothing write nothing.
  fs::remove(file());
  // The file was just removed, so any write would bring it back. The task of acc_qq_1 is still
  // held in memory.
  EXPECT_TRUE(cancel_prepared("acc_other"));
  EXPECT_TRUE(reconcile_existing_accounts({"acc_other"}));
  EXPECT_FALSE(fs::exists(file()));
  // A stored account's task goes without any delete.
  EXPECT_TRUE(reconcile_existing_accounts({"acc_qq_1"}));
  // The file is back, written from memory, and holds no task.
  EXPECT_TRUE(on_disk()["tasks"].empty());
}

// The limit counts tasks, so a new ID is refused at 1024 while a known one replaces its own entry
// and leaves the size as it was.
TEST_F(LedgerChanges, AFullLedgerRefusesANewAccountButResetsAKnownOne) {
  json tasks = json::object();
  for (int i = 0; i < 1024; ++i) {
    const std::string id = "acc_" + std::to_string(i);
    // tencent_admin_pending is left out, which the reader accepts. Each task carries a failure
    // step, so all of them count as failed at the start.
    tasks[id] = {{"account_id", id},          {"purge_mail_data", false},  {"refresh_token_pending", false},
                 {"access_token_pending", false}, {"imap_password_pending", true}, {"mail_data_pending", false},
                 {"created_at_ms", 1},       {"updated_at_ms", 2},         {"attempts", 3},
                 {"last_failure_steps", json::array({"imapPassword"})}};
  }
  // Written before the first ledger call, since a later write would not be loaded.
  std::ofstream(file()) << json{{"version", 1}, {"tasks", tasks}}.dump();
  auto refused = prepare("acc_new", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Account cleanup ledger reached its 1024-task safety limit");
  ASSERT_TRUE(prepare("acc_7", true));
  const json reset = on_disk()["tasks"]["acc_7"];
  EXPECT_EQ(reset["attempts"], 0);
  EXPECT_EQ(reset["mail_data_pending"], true);
  EXPECT_EQ(reset["last_failure_steps"], json::array());
  EXPECT_EQ(on_disk()["tasks"].size(), 1024u);
  // 1024 failed tasks less acc_7, whose failure steps were cleared by the reset.
  EXPECT_EQ(status_json()["failedTaskCount"], 1023);
}

// A task with its credential steps open, and the mail step too if it purges. The attempts start
// one below the largest value, so a single attempt reaches the limit. The old failure
// "refreshToken" is there to be replaced by the result of the next attempt.
AccountCleanupTask open_task(bool purge) {
  AccountCleanupTask task;
  task.account_id = "a";
  task.purge_mail_data = purge;
  task.refresh_token_pending = task.access_token_pending = task.imap_password_pending = true;
  task.tencent_admin_pending = true;
  task.mail_data_pending = purge;
  task.attempts = std::numeric_limits<std::uint32_t>::max() - 1;
  task.last_failure_steps = {"refreshToken"};
  return task;
}

// An empty result means the step succeeded. The first result belongs to refreshToken, the third to
// imapPassword and the fifth to the mail data, where nullopt means the purge was not run. That is
// fine without a purge, but leaves mailData pending when one was asked for.
TEST(CleanupAttempt, ResultsCloseStepsAndNameTheFailures) {
  const TextResult failed = std::unexpected(std::string("locked"));
  struct Case {
    const char* name;
    bool purge;
    StepResults results;
    std::vector<std::string> pending;
    std::vector<std::string> failures;
    json summary;
  };
  const json rows = {{"mail_messages", 2}};
  const Case cases[] = {
      {"everything done", true, {{}, {}, {}, {}, rows}, {}, {}, {{"deleted", rows}, {"ok", true}}},
      {"two credentials fail", false, {failed, {}, failed, {}, std::nullopt},
       {"refreshToken", "imapPassword"}, {"imapPassword", "refreshToken"}, json::object()},
      {"purge failed", true, {{}, {}, {}, {}, std::unexpected(std::string("disk I/O error"))},
       {"mailData"}, {"mailData"}, {{"error", "disk I/O error"}, {"ok", false}}},
      {"purge not run", true, {{}, {}, {}, {}, std::nullopt},
       {"mailData"}, {"mailData"}, {{"error", "mail data cleanup was not attempted"}, {"ok", false}}},
  };
  for (const auto& c : cases) {
    // apply_results changes the task it is given, so each row starts from a fresh one.
    AccountCleanupTask task = open_task(c.purge);
    const CleanupReport report = apply_results(task, c.results);
    EXPECT_EQ(report.pending_steps, c.pending) << c.name;
    EXPECT_EQ(task.last_failure_steps, c.failures) << c.name;
    EXPECT_EQ(report.mail_data_summary, c.summary) << c.name;
    EXPECT_EQ(report.completed, c.pending.empty()) << c.name;
    // Warnings cover the credential steps; a failed purge is told through the summary instead. Two
    // failed credentials give 2 - 0 = 2 warnings, a failed purge gives 1 - 1 = 0.
    EXPECT_EQ(report.warnings.size(), c.failures.size() - (c.purge && !c.failures.empty() ? 1 : 0)) << c.name;
    EXPECT_EQ(task.attempts, std::numeric_limits<std::uint32_t>::max()) << c.name;
  }
  AccountCleanupTask task = open_task(false);
  auto report = apply_results(task, {{}, {}, failed, {}, std::nullopt});
  EXPECT_EQ(report.warnings, std::vector<std::string>{"imapPassword: locked"});
  // Saturates.
  apply_results(task, {});
  EXPECT_EQ(task.attempts, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace pimo::account_cleanup
