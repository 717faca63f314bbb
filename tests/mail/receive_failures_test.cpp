// The reset of an account's failed receives on a real database, and the
// request check of "mail.retryReceiveFailures".
#include "core/mail/receive_failures.h"

#include <gtest/gtest.h>

#include "core/runtime.h"
#include "support/bridge_client.h"
#include "support/fake_environment.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace pimo::mail::receive_failures {
namespace {

using nlohmann::json;
using test::query_rows;

// Covers restarting failed receives for one account, across the Gmail retry table and the IMAP
// failure table. The fixture seeds blocked and pending records for two accounts, and the tests
// compare full row snapshots before and after a reset. Later tests run the clock-based variant on
// a started core and check how the request's account id is read.
class ReceiveFailureReset : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<test::TestDb>(test::database_at(db::kLatestSchemaVersion));
    ASSERT_TRUE(test::exec_sql(
        db_->get(),
        "INSERT INTO gmail_metadata_retry (account_id, message_id, source_kind, status, error_class, attempt_count, "
        "next_attempt_at_ms, created_at_ms, updated_at_ms) VALUES "
        "('acct', 'g1', 'list', 'blocked', 'e', 6, NULL, 1, 1), ('acct', 'g2', 'list', 'blocked', 'e', 9, 50, 1, 1), "
        "('acct', 'g3', 'list', 'pending', 'e', 2, 3600000, 1, 1), ('other', 'g4', 'list', 'blocked', 'e', 5, 7, 1, 1);"
        "INSERT INTO imap_message_failure (account_id, mailbox, uidvalidity, uid, status, error_class, attempt_count, "
        "next_attempt_at_ms, created_at_ms, updated_at_ms) VALUES "
        "('acct', 'INBOX', 7, 1, 'blocked', 'e', 8, NULL, 1, 1), ('acct', 'INBOX', 7, 2, 'pending', 'e', 3, 9000000, 1, 1),"
        "('other', 'INBOX', 7, 3, 'blocked', 'e', 4, 7, 1, 1)"));
  }
  // Both tables are merged into one list, with mailbox and uid joined as the id, so uid 1 in INBOX
  // reads "INBOX1". Including updated_at_ms reveals rows that were touched without any other
  // change.
  std::vector<test::Row> rows() {
    return query_rows(db_->get(),
                      "SELECT account_id, message_id, status, attempt_count, next_attempt_at_ms, updated_at_ms "
                      "FROM gmail_metadata_retry UNION ALL SELECT account_id, mailbox || uid, status, attempt_count, "
                      "next_attempt_at_ms, updated_at_ms FROM imap_message_failure ORDER BY 1, 2");
  }
  std::unique_ptr<test::TestDb> db_;
};

// Three blocked records of "acct" restart (g1, g2 and INBOX1), and all five of its records become
// due at 1000. A restarted Gmail record counts from 0 but an IMAP one from 1, while records
// already pending keep their 2 and 3 attempts. The other account's rows stay as seeded.
TEST_F(ReceiveFailureReset, BlockedRecordsRestartAndEveryPendingOneIsDueNow) {
  auto recovered = reset_receive_failures_in_connection(*db_->conn, "acct", 1'000);
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_EQ(*recovered, (ReceiveFailureRecovery{3, 5, 0}));
  EXPECT_EQ(rows(), (std::vector<test::Row>{{"acct", "INBOX1", "pending", "1", "1000", "1000"},
                                            {"acct", "INBOX2", "pending", "3", "1000", "1000"},
                                            {"acct", "g1", "pending", "0", "1000", "1000"},
                                            {"acct", "g2", "pending", "0", "1000", "1000"},
                                            {"acct", "g3", "pending", "2", "1000", "1000"},
                                            {"other", "INBOX3", "blocked", "4", "7", "1"},
                                            {"other", "g4", "blocked", "5", "7", "1"}}));

  // An account without records is a success with zero counts, not an error.
  auto empty = reset_receive_failures_in_connection(*db_->conn, "nobody", 2'000);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (ReceiveFailureRecovery{0, 0, 0}));
}

// The error prefix shows that the run reached the IMAP schedule step, after the blocked records
// had been changed. Equal snapshots therefore mean that those earlier updates were rolled back
// too.
TEST_F(ReceiveFailureReset, AFailingStepLeavesEveryRecordAsItWas) {
  const auto before = rows();
  // Only the last schedule step touches a pending IMAP record.
  ASSERT_TRUE(test::exec_sql(db_->get(),
                             "CREATE TRIGGER refuse BEFORE UPDATE ON imap_message_failure WHEN OLD.status = 'pending' "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto failed = reset_receive_failures_in_connection(*db_->conn, "acct", 1'000);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("schedule IMAP message retry: ")) << failed.error();
  EXPECT_EQ(rows(), before);
}

TEST(ReceiveFailureResetNow, UsesZeroBeforeTheEpoch) {
  test::TempDir dir;
  test::FakeEnvironment env;
  test::CoreOnRoot core((dir.path() / "root").string());
  ASSERT_EQ(core.init_failure(), "");
  // Five seconds before the epoch would be -5000 ms, and the reset has to use 0 instead.
  env.set_wall_clock([] { return std::chrono::system_clock::time_point(std::chrono::seconds(-5)); });
  {
    auto c = db::conn();
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->get()
                    .exec("INSERT INTO gmail_metadata_retry (account_id, message_id, source_kind, status, error_class, "
                          "attempt_count, next_attempt_at_ms, created_at_ms, updated_at_ms) VALUES "
                          "('a', 'g1', 'history', 'blocked', 'network', 7, NULL, 1, 1), "
                          "('a', 'g3', 'history', 'pending', 'network', 3, 3600000, 1, 1)")
                    .has_value());
  }
  // The reset is a coroutine, so it is wrapped in a callable that the runtime can start while this
  // thread waits for the result.
  std::function<boost::asio::awaitable<std::expected<ReceiveFailureRecovery, std::string>>()> body = [] {
    return reset_receive_failures_now("a");
  };
  auto reset = runtime::run_blocking_future<std::expected<ReceiveFailureRecovery, std::string>>(body);
  ASSERT_TRUE(reset) << reset.error();
  // Only g1 was blocked; g3 was already pending and is merely rescheduled, so it does not count.
  EXPECT_EQ(reset->reset_count, 1u);
  auto c = db::conn();
  ASSERT_TRUE(c.has_value());
  // MAX would still be 3600000 if g3 had kept its old time. It skips NULLs, so a 0 here speaks for
  // the records that have a due time.
  auto due = c->get().query_int64("SELECT MAX(next_attempt_at_ms) FROM gmail_metadata_retry WHERE account_id = 'a'");
  ASSERT_TRUE(due.has_value());
  EXPECT_EQ(*due, 0);
}

TEST(ReceiveFailureRequest, AccountIdIsATrimmedNonBlankText) {
  // value_or turns an unexpected refusal into a plain mismatch.
  EXPECT_EQ(required_account_id(json{{"accountId", "  acct-1\t"}}).value_or(""), "acct-1");
  // A missing key, blank text, a number, null and params that are not an object all get the same
  // refusal. The number 42 is not converted to "42".
  for (const json& params : {json::object(), json{{"accountId", "   "}}, json{{"accountId", 42}},
                             json{{"accountId", nullptr}}, json::array()}) {
    auto refused = required_account_id(params);
    ASSERT_FALSE(refused) << params.dump();
    EXPECT_EQ(refused.error().domain_code, "VALIDATION_FAILED");
    EXPECT_EQ(refused.error().provider_code, "ACCOUNT_ID_REQUIRED");
    EXPECT_EQ(refused.error().http_or_proto_code, 400);
    EXPECT_EQ(refused.error().debug_message, "accountId is required");
  }
}

}  // namespace
}  // namespace pimo::mail::receive_failures
