// The storing of remote search hits on a migrated database: new hits become
// messages with their threads and full-text rows, hits the account already
// holds (by immutable identity) answer the existing id without a second row,
// a failure at any step leaves the store as it was, and the write lock is
// taken before the first read.
#include <chrono>

#include <gtest/gtest.h>

#include "core/sync_imap/page_persistence.h"
#include "core/sync_imap/remote_search.h"
#include "support/fake_environment.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace pimo::sync_imap {
namespace {

using imap_client::FetchedMessage;
using sync_types::SyncError;
using Ids = std::vector<std::string>;

// The fixed current time of these tests, in epoch milliseconds.
constexpr std::int64_t kNow = 1'800'000'000'000;

// Builds a header-only message. Date, sender and size are the same for all, so messages differ by
// UID, subject and Message-ID, and the Message-ID without its brackets becomes the thread id.
FetchedMessage message(std::uint32_t uid, const std::string& subject, const std::string& id) {
  FetchedMessage m;
  m.uid = uid;
  m.raw = "From: Ann <ann@pimo.test>\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
          ">\r\nDate: Mon, 1 Jun 2026 10:00:00 +0000\r\n\r\n";
  m.internal_date = kNow - 100'000;
  m.rfc822_size = 2'000;
  return m;
}

// A stored copy of the message at another address: same headers and size,
// so the same immutable identity.
FetchedMessage at_uid(FetchedMessage m, std::uint32_t uid) {
  m.uid = uid;
  return m;
}

// SQLite asks this callback while it prepares a statement. Denying the read of the identity column
// makes the lookup fail, while writing that column is a different action and passes. The null
// checks come first because other actions may pass null names, which a string_view must not be
// built from.
int deny_identity_reads(void*, int action, const char* table, const char* column, const char*, const char*) {
  const bool identity = action == SQLITE_READ && table != nullptr && column != nullptr &&
                        std::string_view(table) == "mail_messages" && std::string_view(column) == "imap_identity_hash";
  return identity ? SQLITE_DENY : SQLITE_OK;
}

// Gives each test a fresh database in which account "a" already holds the report as
// "imap:3:9:Archive". The id is made of the 3 passed on storing, the UID and the mailbox name.
class SyncImapSearchStore : public ::testing::Test {
 protected:
  // A fatal failure in here makes gtest skip the test body, so the tests can rely on the stored
  // report.
  void SetUp() override {
    env_.set_wall_clock([] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(kNow)); });
    db_ = std::make_unique<test::TestDb>(test::database_at(db::kLatestSchemaVersion));
    // The report already sits in Archive.
    ASSERT_TRUE(persist_imap_page(conn(), "a", "archive", "Archive", 3, {at_uid(report_, 9)}));
  }
  db::Connection& conn() { return *db_->conn; }
  std::vector<test::Row> rows(const std::string& sql) { return test::query_rows(db_->get(), sql); }
  // The ASSERT leaves only this helper. The test is marked as failed, but the caller carries on.
  void exec(const std::string& sql) {
    auto done = test::exec_sql(db_->get(), sql);
    ASSERT_TRUE(done) << done.error();
  }
  // The fixed arguments give new hits ids of the form "imap:7:<uid>:INBOX". The result holds one
  // id per hit, in the order of the hits.
  std::expected<Ids, SyncError> store(const std::vector<FetchedMessage>& hits) {
    return persist_search_messages_with_connection(conn(), "a", "inbox", "INBOX", 7, hits);
  }
  // Everything the hit storage may write, as text.
  std::string dump() {
    // Rows are sorted and tagged with their table, so equal contents give equal text whatever
    // order the rows are stored in.
    std::string out;
    for (const char* table : {"mail_messages", "mail_threads", "mail_attachments"})
      for (const auto& row : rows(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2")) {
        out += table;
        for (const auto& v : row) out += "|" + v;
        out += "\n";
      }
    for (const auto& row : rows("SELECT account_id, thread_id, subject FROM mail_threads_fts ORDER BY 2"))
      out += "fts|" + row[0] + "|" + row[1] + "|" + row[2] + "\n";
    return out;
  }

  test::FakeEnvironment env_;
  std::unique_ptr<test::TestDb> db_;
  // This copy has UID 1, but the account knows the message from Archive, so no "imap:7:1:INBOX" is
  // ever expected.
  const FetchedMessage report_ = message(1, "Quarterly report", "q1@pimo.test");
  const FetchedMessage plan_ = message(2, "Quarterly plan", "q2@pimo.test");
};

TEST_F(SyncImapSearchStore, NewHitsAreStoredAndKnownOnesAnswerTheirExistingIds) {
  // The report is known from Archive; the plan is new and comes twice.
  auto ids = store({report_, plan_, at_uid(plan_, 3)});
  ASSERT_TRUE(ids) << ids.error().debug_message();
  // The third hit has the identity of the second, so it answers UID 2's id even though that
  // message was new to the store when the call began.
  EXPECT_EQ(*ids, (Ids{"imap:3:9:Archive", "imap:7:2:INBOX", "imap:7:2:INBOX"}));
  EXPECT_EQ(rows("SELECT message_id, folder, imap_mailbox, imap_uid FROM mail_messages ORDER BY 1"),
            (std::vector<test::Row>{{"imap:3:9:Archive", "archive", "Archive", "9"},
                                    {"imap:7:2:INBOX", "inbox", "INBOX", "2"}}));
  EXPECT_EQ(rows("SELECT thread_id, subject FROM mail_threads_fts WHERE thread_id = 'q2@pimo.test'"),
            (std::vector<test::Row>{{"q2@pimo.test", "Quarterly plan"}}));

  // The same page again writes nothing new.
  const auto before = dump();
  // By now the plan is a known hit too, through its own INBOX row.
  auto again = store({report_, plan_});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (Ids{"imap:3:9:Archive", "imap:7:2:INBOX"}));
  EXPECT_EQ(dump(), before);
}

TEST_F(SyncImapSearchStore, TheNewestCopyOfTheAccountAnswersAKnownHit) {
  // This leaves two copies in account "a" and one in "b". The copy in "b" gets the timestamp 900,
  // above all those used below, so it would win if the lookup did not keep to the account.
  ASSERT_TRUE(persist_imap_page(conn(), "a", "sent", "Sent", 5, {at_uid(report_, 4)}));
  ASSERT_TRUE(persist_imap_page(conn(), "b", "inbox", "INBOX", 7, {at_uid(report_, 1)}));
  exec("UPDATE mail_messages SET internal_ts = 900 WHERE account_id = 'b'");
  // Ids compare as text, so in the tie "imap:5:4:Sent" beats "imap:3:9:Archive" because '5' is
  // greater than '3'.
  struct Case {
    const char* name;
    int archive_ts;
    int sent_ts;
    const char* answer;
  } cases[] = {
      {"the newer copy", 100, 200, "imap:5:4:Sent"},
      {"the other copy newer", 300, 200, "imap:3:9:Archive"},
      {"a tie goes to the greater id", 100, 100, "imap:5:4:Sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both timestamps are set in every round, so no case depends on the one before.
    exec("UPDATE mail_messages SET internal_ts = " + std::to_string(c.archive_ts) +
         " WHERE account_id = 'a' AND imap_mailbox = 'Archive'");
    exec("UPDATE mail_messages SET internal_ts = " + std::to_string(c.sent_ts) +
         " WHERE account_id = 'a' AND imap_mailbox = 'Sent'");
    auto ids = store({report_});
    ASSERT_TRUE(ids) << ids.error().debug_message();
    EXPECT_EQ(*ids, Ids{c.answer});
  }
  // None of the three calls added an INBOX copy for the account.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM mail_messages WHERE imap_mailbox = 'INBOX' AND account_id = 'a'"),
            (std::vector<test::Row>{{"0"}}));
}

TEST_F(SyncImapSearchStore, AFailureAtAnyStepLeavesTheStoreAsItWas) {
  const auto before = dump();
  // `inject` sets up a fault that strikes at one step, `clear` removes it, and `step` is the text
  // the error must start with. For "begin", a transaction is already open, and SQLite does not
  // nest them.
  struct Case {
    const char* name;
    std::function<void()> inject;
    std::function<void()> clear;
    const char* step;
  } cases[] = {
      {"begin", [&] { exec("BEGIN"); }, [&] { exec("ROLLBACK"); }, "begin IMAP search page commit: "},
      {"identity lookup", [&] { sqlite3_set_authorizer(db_->get(), deny_identity_reads, nullptr); },
       [&] { sqlite3_set_authorizer(db_->get(), nullptr, nullptr); }, "dedupe IMAP search projection: "},
      {"message row",
       [&] {
         // RAISE(ABORT) undoes only the failing statement and leaves the transaction open, so the
         // storing code itself has to roll back.
         exec("CREATE TEMP TRIGGER fail_step BEFORE INSERT ON mail_messages BEGIN SELECT RAISE(ABORT, 'x'); END");
       },
       [&] { exec("DROP TRIGGER fail_step"); }, "upsert message: "},
      {"full-text rows",
       [&] {
         // The staging table is created ahead of the call so that a trigger can be put on it.
         // Dropping the table removes the trigger as well.
         exec("CREATE TEMP TABLE pimo_fts_target_thread (thread_id TEXT PRIMARY KEY) WITHOUT ROWID; CREATE TEMP "
              "TRIGGER fail_stage BEFORE INSERT ON pimo_fts_target_thread BEGIN SELECT RAISE(ABORT, 'x'); END");
       },
       [&] { exec("DROP TABLE IF EXISTS temp.pimo_fts_target_thread"); }, "stage mail thread FTS target: "},
      {"commit",
       [&] {
         // The child row refers to a parent that does not exist, but a deferred foreign key is
         // checked only at COMMIT. All earlier steps therefore succeed and the commit fails, with
         // the transaction still open. This needs foreign key enforcement to be on for the
         // connection.
         exec("CREATE TEMP TABLE fail_parent (id INTEGER PRIMARY KEY); CREATE TEMP TABLE fail_child (parent INTEGER "
              "REFERENCES fail_parent(id) DEFERRABLE INITIALLY DEFERRED); CREATE TEMP TRIGGER fail_step AFTER INSERT "
              "ON mail_messages BEGIN INSERT INTO fail_child VALUES (1); END");
       },
       [&] { exec("DROP TRIGGER fail_step; DROP TABLE fail_child; DROP TABLE fail_parent"); },
       "commit IMAP search page: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.inject();
    // The plan goes first because it is new: the known report alone would insert no message and
    // not set off the triggers.
    auto failed = store({plan_, report_});
    // The fault is cleared before any check. A failing ASSERT would otherwise leave it in place,
    // the "begin" case would still have its own transaction open, and `dump` could not read the
    // identity column under the authorizer.
    c.clear();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), SyncError::Kind::Db);
    EXPECT_TRUE(failed.error().payload().starts_with(c.step)) << failed.error().payload();
    // Autocommit is on only when no transaction is open, so this shows that the failed call left
    // none behind.
    EXPECT_TRUE(conn().autocommit());
    EXPECT_EQ(dump(), before);
  }
  // A page that does not parse writes nothing either.
  auto unparsable = plan_;
  // The bad message comes second, so a valid new hit before it must not be kept either.
  unparsable.raw = "garbage no colon\r\n";
  auto refused = store({plan_, unparsable});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), SyncError::parse("IMAP MIME parse failed in a fetched mailbox page"));
  EXPECT_EQ(dump(), before);

  // Without a fault the same page goes through.
  auto ids = store({plan_, report_});
  // The plan gets its INBOX id as a new hit, so the failed rounds left neither rows nor faults
  // behind.
  ASSERT_TRUE(ids) << ids.error().debug_message();
  EXPECT_EQ(*ids, (Ids{"imap:7:2:INBOX", "imap:3:9:Archive"}));
}

// With another writer holding the lock, the transaction fails as it begins
// rather than after its identity lookups, when it would need the lock.
TEST(SyncImapSearchStoreLock, TheWriteLockIsTakenBeforeTheFirstRead) {
  // Two connections must share one database, hence a file. The directory is declared first so that
  // it is destroyed last, after both connections.
  test::TempDir dir;
  const auto path = dir.path() / "mail_cache.db";
  auto opened = db::Connection::open(path);
  ASSERT_TRUE(opened);
  test::TestDb store{std::move(*opened)};
  ASSERT_TRUE(test::migrate_to(store, db::kLatestSchemaVersion));
  auto writer = db::Connection::open(path);
  ASSERT_TRUE(writer);
  // BEGIN IMMEDIATE takes the write lock at once, without a write.
  ASSERT_TRUE((*writer)->exec("BEGIN IMMEDIATE"));
  const std::vector<FetchedMessage> page = {message(2, "Quarterly plan", "q2@pimo.test")};
  auto blocked = persist_search_messages_with_connection(*store.conn, "a", "inbox", "INBOX", 7, page);
  ASSERT_FALSE(blocked);
  // The prefix is what proves the order: a plain BEGIN would succeed here, and the error would
  // then name a later step.
  EXPECT_TRUE(blocked.error().payload().starts_with("begin IMAP search page commit: ")) << blocked.error().payload();
  ASSERT_TRUE((*writer)->exec("ROLLBACK"));
  // With the lock released, the same connection and page succeed, so the refused call left the
  // connection usable.
  auto stored = persist_search_messages_with_connection(*store.conn, "a", "inbox", "INBOX", 7, page);
  ASSERT_TRUE(stored) << stored.error().debug_message();
  EXPECT_EQ(*stored, Ids{"imap:7:2:INBOX"});
}

}  // namespace
}  // namespace pimo::sync_imap
