/*
 * Fills a database with thread, message and mailbox rows and checks what the two loaders make of
 * them for one account. A separate test turns fixed counts into JSON without a database. The store
 * tests share only the fixture, which opens a new database at the latest schema version for each
 * test, so rows never carry over.
 */
#include "core/mail/folder_stats.h"

#include <gtest/gtest.h>

#include "support/schema_support.h"

namespace pimo::mail::folder_stats {
namespace {

class FolderStatsStore : public ::testing::Test {
 protected:
  void SetUp() override { db_ = std::make_unique<test::TestDb>(test::database_at(db::kLatestSchemaVersion)); }
  void exec(const std::string& sql) {
    auto done = test::exec_sql(db_->get(), sql);
    ASSERT_TRUE(done) << done.error();
  }
  std::unique_ptr<test::TestDb> db_;
};

TEST_F(FolderStatsStore, CountsPerFolderAndStarred) {
  exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id, unread, starred) VALUES "
       "('a', 'inbox', 't1', 'm', 0, 1), ('a', 'inbox', 't2', 'm', 1, 0)");
  // Archive has no row in mail_threads, so its counts of 1 come from m4 alone. The message of
  // account b must stay out, or inbox would report 4 messages instead of 3.
  exec("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, unread) VALUES "
       "('m1', 't1', 'a', 'inbox', 1), ('m2', 't1', 'a', 'inbox', 1), ('m3', 't2', 'a', 'inbox', 0), "
       "('m4', 't2', 'a', 'Archive', 1), ('x', 'tx', 'b', 'inbox', 1)");
  auto counts = load_folder_counts(*db_->conn, "a");
  ASSERT_TRUE(counts) << counts.error();
  ASSERT_EQ(counts->size(), 3u);
  auto check = [&](const std::string& key, std::int64_t unread, std::int64_t total, std::int64_t messages) {
    const auto& c = counts->at(key);
    EXPECT_EQ(std::tuple(c.unread, c.total, c.message_total), std::tuple(unread, total, messages)) << key;
  };
  check("inbox", 1, 2, 3);
  check("Archive", 1, 1, 1);
  // t1 is starred and its thread row read: counted, not as unread.
  check("starred", 0, 1, 2);
  auto none = load_folder_counts(*db_->conn, "nobody");
  ASSERT_TRUE(none);
  // An account without rows is no error and still gets one entry.
  EXPECT_EQ(none->size(), 1u);
}

TEST_F(FolderStatsStore, TrackedImapFoldersNewestSyncWins) {
  // The first two rows differ only in letter case and merge under the lower-case key, where sync
  // 20 beats 10. Old synced later but is retired, and INBOX has no imap: prefix, so neither is
  // returned.
  exec("INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, uidvalidity, last_uid, last_sync_ms, "
       "history_complete, dynamic_retired_at_ms) VALUES "
       "('a', 'Projects', 'imap:Projects', 1, 1, 10, 0, NULL), "
       "('a', 'projects-new', 'IMAP:projects', 2, 1, 20, 1, NULL), "
       "('a', 'Old', 'imap:old', 3, 1, 30, 1, 5), "
       "('a', 'INBOX', 'inbox', 4, 1, 40, 1, NULL)");
  auto folders = load_dynamic_imap_folders(*db_->conn, "a");
  ASSERT_TRUE(folders) << folders.error();
  ASSERT_EQ(folders->size(), 1u);
  EXPECT_EQ(folders->at("imap:projects").mailbox, "projects-new");
  EXPECT_TRUE(folders->at("imap:projects").history_complete);
}

// The counts are unread 1, total 2 and messages 3. Absent optional values leave their keys out
// instead of writing null, and keys come out alphabetically, so whole texts can be compared.
TEST(FolderStatJson, OptionalKeys) {
  const FolderCounts counts{1, 2, 3};
  EXPECT_EQ(folder_stat_json("inbox", counts, std::nullopt, std::nullopt, std::nullopt).dump(),
            R"({"folder":"inbox","messageTotal":3,"total":2,"unread":1})");
  EXPECT_EQ(folder_stat_json("imap:x", counts, std::nullopt, std::string("X"), true).dump(),
            R"({"displayName":"X","folder":"imap:x","historyComplete":true,"messageTotal":3,"total":2,"unread":1})");
  // Remote totals without a history flag hide the separate flag.
  EXPECT_EQ(folder_stat_json("inbox", counts, RemoteFolderTotals{9, 4, std::nullopt}, std::nullopt, true).dump(),
            R"({"folder":"inbox","messageTotal":3,"remoteMessageTotal":9,"remoteUnreadTotal":4,"total":2,"unread":1})");
}

}  // namespace
}  // namespace pimo::mail::folder_stats
