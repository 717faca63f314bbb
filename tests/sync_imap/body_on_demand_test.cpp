/*
 * Checks how a message's stored IMAP address is read and range-checked, which mailboxes are
 * searched when it no longer holds, and what a fetch leaves behind when its deadline ends it. The
 * address tests call the query functions directly on a local database filled with SQL. The
 * deadline test instead holds the account's lock before the fetch starts, so that the fetch can
 * only wait until time runs out.
 */
#include "core/sync_imap/body_on_demand.h"

#include <gtest/gtest.h>

#include "core/background_sync.h"
#include "core/body_fetch.h"
#include "core/runtime.h"
#include "core/sync_imap/body_address.h"
#include "support/schema_support.h"

namespace pimo::sync_imap {
namespace {

using namespace std::chrono_literals;

class BodyAddressStore : public ::testing::Test {
 protected:
  void SetUp() override { db_ = std::make_unique<test::TestDb>(test::database_at(db::kLatestSchemaVersion)); }
  void exec(const std::string& sql) {
    auto done = test::exec_sql(db_->get(), sql);
    ASSERT_TRUE(done) << done.error();
  }
  // Both columns and values are tails that start with a comma and must match in number. A column
  // left out takes its schema default.
  void message(const std::string& id, const std::string& columns, const std::string& values) {
    exec("INSERT INTO mail_messages (message_id, thread_id, account_id, folder" + columns + ") VALUES ('" + id +
         "', 't', 'a', 'receipts'" + values + ")");
  }
  // The retired argument is pasted in as raw SQL: "NULL" for a mailbox in use, a number for a
  // retirement time.
  void mailbox(const std::string& name, const std::string& folder, std::int64_t last_sync,
               const std::string& retired = "NULL", const std::string& account = "a") {
    exec("INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, last_sync_ms, dynamic_retired_at_ms) "
         "VALUES ('" + account + "', '" + name + "', '" + folder + "', " + std::to_string(last_sync) + ", " + retired +
         ")");
  }
  std::vector<std::string> relocation(const std::string& last = "INBOX", const std::string& folder = "Receipts") {
    auto found = imap_body_relocation_mailboxes(*db_->conn, "a", last, folder);
    EXPECT_TRUE(found) << found.error();
    std::vector<std::string> names;
    if (found) {
      for (const auto& c : *found) names.push_back(c.mailbox + ":" + c.logical_folder);
    }
    return names;
  }
  std::unique_ptr<test::TestDb> db_;
};

TEST_F(BodyAddressStore, LookupNeedsACompleteAddressAndReadsDefaults) {
  message("full", ", imap_mailbox, imap_uid, imap_uidvalidity, imap_body_materialized, rfc_message_id, imap_identity_hash",
          ", 'INBOX', 7, 99, 1, '<m@x>', 'abc'");
  message("defaults", ", imap_mailbox, imap_uid, imap_uidvalidity", ", 'Archive', 8, 100");
  message("no-uid", ", imap_mailbox, imap_uidvalidity", ", 'INBOX', 99");
  message("text-uid", ", imap_mailbox, imap_uid, imap_uidvalidity", ", 'INBOX', 'seven', 99");

  // The outer result says whether the query worked, the inner one whether the row holds a complete
  // address.
  auto full = lookup_imap_body_address(*db_->conn, "a", "full");
  ASSERT_TRUE(full && *full);
  EXPECT_EQ(**full, (CachedImapBodyAddress{"receipts", "INBOX", 7, 99, 1, "<m@x>", "abc"}));
  auto defaults = lookup_imap_body_address(*db_->conn, "a", "defaults");
  ASSERT_TRUE(defaults && *defaults);
  EXPECT_EQ(**defaults, (CachedImapBodyAddress{"receipts", "Archive", 8, 100, 0, "", std::nullopt}));
  for (const auto& [account, message] : {std::pair{"a", "no-uid"}, std::pair{"other", "full"}}) {
    auto none = lookup_imap_body_address(*db_->conn, account, message);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none) << message;
  }
  // SQLite keeps 'seven' as text even in an integer column. That is an error, unlike the missing
  // UID above, which counts as no address.
  auto text = lookup_imap_body_address(*db_->conn, "a", "text-uid");
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("lookup IMAP body address: ")) << text.error();

  // The limits 0 and 2^32 - 1 pass; one step beyond either is refused for the UID. In the last row
  // both values are bad, and the UID is reported.
  const std::tuple<std::int64_t, std::int64_t, std::string> ranges[] = {
      {0, 0, ""},
      {4'294'967'295, 4'294'967'295, ""},
      {4'294'967'296, 1, "invalid persisted IMAP UID"},
      {-1, 1, "invalid persisted IMAP UID"},
      {1, -1, "invalid persisted IMAP UIDVALIDITY"},
      {4'294'967'296, -1, "invalid persisted IMAP UID"},
  };
  for (const auto& [uid, validity, failure] : ranges) {
    CachedImapBodyAddress address;
    address.uid = uid;
    address.uid_validity = validity;
    auto checked = checked_imap_address(address);
    EXPECT_EQ(checked ? "" : checked.error(), failure) << uid << " " << validity;
  }
}

TEST_F(BodyAddressStore, RelocationMailboxesInPreferenceOrder) {
  mailbox("Old", "custom", 1);
  mailbox("Archive", "archive", 50);
  mailbox("All Mail", "all", 10);
  mailbox("Receipts", "receipts", 5);
  mailbox("INBOX", "inbox", 2);
  mailbox("__internal", "inbox", 900);
  mailbox("Retired", "receipts", 900, "123");
  mailbox("Newer", "custom", 60);
  mailbox("Elsewhere", "archive", 999, "NULL", "b");
  // The internal, retired and other-account rows have the newest sync times, so they would show up
  // if not filtered out. Role comes before time: All Mail (10) precedes Archive (50), while the
  // custom mailboxes go newest first, 60 before 1.
  EXPECT_EQ(relocation(), (std::vector<std::string>{"INBOX:inbox", "Receipts:receipts", "All Mail:all",
                                                    "Archive:archive", "Newer:custom", "Old:custom"}));

  // Names that differ in case only: the first in query order stays.
  mailbox("inbox", "custom", 70);
  // Seven rows qualify but six names remain: "inbox", synced at 70, comes before "INBOX", synced
  // at 2, which is dropped as its duplicate.
  EXPECT_EQ(relocation("Receipts", "nothing").front(), "Receipts:receipts");
  EXPECT_EQ(relocation("Receipts", "nothing")[3], "inbox:custom");
  EXPECT_EQ(relocation("Receipts", "nothing").size(), 6u);

  for (int i = 0; i < 6; ++i) mailbox("Extra" + std::to_string(i), "custom", 100 + i);
  // Twelve distinct names are cut to eight. Four preferred mailboxes lead, then Extra5 down to
  // Extra2; Extra1, Extra0, Newer and Old fall off.
  auto eight = relocation();
  ASSERT_EQ(eight.size(), 8u);
  EXPECT_EQ(eight[4], "Extra5:custom");
  EXPECT_EQ(eight[7], "Extra2:custom");
}

// Runs the IMAP road under a total deadline on a runtime of its own.
mail::BodyFetchResult fetch_within(std::chrono::milliseconds limit, bool skip_pause) {
  // The coroutine reads its captures through the closure object, so the closure must outlive it.
  auto run = [limit, skip_pause]() -> boost::asio::awaitable<mail::BodyFetchResult> {
    // An asio awaitable does not start until awaited, so the road's work falls inside the
    // deadline.
    auto road = materialize_full_body_on_demand("acct-held", "m1", skip_pause);
    co_return co_await mail::within_total_deadline(limit, std::move(road));
  };
  return runtime::run_blocking_future<mail::BodyFetchResult>(run);
}

TEST(ImapBodyRoad, ADroppedRoadLeavesNoPauseAndNoPermit) {
  auto lock = background_sync::account_sync_lock("acct-held");
  for (bool skip_pause : {false, true}) {
    SCOPED_TRACE(skip_pause);
    // Taken anew in both rounds, so the second also shows that the first left the lock free.
    auto held = background_sync::AccountSyncLock::try_acquire(lock);
    ASSERT_TRUE(held);
    auto result = fetch_within(50ms, skip_pause);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), sync_types::SyncError::network("BODY_FETCH_DEADLINE_EXCEEDED"));
    EXPECT_FALSE(background_sync::is_worker_paused("acct-held"));
    held->release();
    EXPECT_TRUE(background_sync::AccountSyncLock::try_acquire(lock)) << "the dropped road took no permit";
  }
}

}  // namespace
}  // namespace pimo::sync_imap
