// The store work of the first sync, history paging and the manifest audit
// on a migrated database: the generation reset (threads shared with another
// mailbox, the Inbox's account-level generation, a failure at each step
// leaving the old generation whole), the metadata failure journal, the
// first-sync state and cursor seed, known UIDs and the local manifests.
#include <chrono>

#include <gtest/gtest.h>

#include "core/db_cache_size.h"
#include "core/sync_imap/first_sync_state.h"
#include "core/sync_imap/generation_reset.h"
#include "core/sync_imap/history_paging.h"
#include "core/sync_imap/page_persistence.h"
#include "core/sync_manifest.h"
#include "support/fake_environment.h"
#include "support/schema_support.h"

namespace pimo::sync_imap {
namespace {

using imap_client::FetchedMessage;

// Milliseconds since the epoch. The fixture pins the wall clock to this value, so a stamp written
// by the code under test can be compared exactly, as last_sync_ms is after a generation reset.
constexpr std::int64_t kNow = 1'800'000'000'000;

// The raw text is headers only, ended by the blank line after Date. extra is pasted in just before
// Date, so it must be whole header lines, each with its own CRLF; without that the Date header
// would run into it.
FetchedMessage message(std::uint32_t uid, const std::string& id, const std::string& extra = {}) {
  FetchedMessage m;
  m.uid = uid;
  m.raw = "From: bob@pimo.test\r\nSubject: S" + std::to_string(uid) + "\r\nMessage-ID: <" + id + ">\r\n" + extra +
          "Date: Mon, 1 Jun 2026 10:00:00 +0000\r\n\r\n";
  // A higher UID is also received later: UID 3 gives kNow - 99'997. The tests that need another
  // order, such as a reply dated kNow, overwrite the field afterwards.
  m.internal_date = kNow - 100'000 + uid;
  m.rfc822_size = 1'000 + uid;
  return m;
}

// Each test gets its own migrated database and a fixed clock. The helpers go through the same
// store functions that a sync uses, and plain SQL is kept for values those functions would not
// write by themselves.
class SyncImapHistoryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set_wall_clock([] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(kNow)); });
    db_ = std::make_unique<test::TestDb>(test::database_at(db::kLatestSchemaVersion));
  }
  db::Connection& conn() { return *db_->conn; }
  std::string value(const std::string& sql) { return test::query_value(db_->get(), sql); }
  std::vector<test::Row> rows(const std::string& sql) { return test::query_rows(db_->get(), sql); }
  // ASSERT_TRUE returns from this helper only, not from the test that called it; the failure is
  // recorded and the test runs on. It also needs a function returning void.
  void exec(const std::string& sql) {
    auto done = test::exec_sql(db_->get(), sql);
    ASSERT_TRUE(done) << done.error();
  }
  // Stores a page and then moves the mailbox's state to it. messages must not be empty, because
  // back() is read. The last message supplies last_uid, not the highest UID: a page of UIDs 2 and
  // 1 records last_uid 1 and uid_next 2.
  void page(const std::string& folder, const std::string& mailbox, std::uint32_t uidvalidity,
            const std::vector<FetchedMessage>& messages) {
    auto stored = persist_imap_page(conn(), "a", folder, mailbox, uidvalidity, messages);
    ASSERT_TRUE(stored) << stored.error().debug_message();
    // This call takes mailbox before folder, while persist_imap_page takes folder before mailbox.
    // Both are strings, so a swap would compile and store the page and its state under different
    // names.
    auto state = write_imap_mailbox_state(conn(), "a", mailbox, folder, uidvalidity, messages.back().uid,
                                          messages.back().uid + 1);
    ASSERT_TRUE(state) << state.error().debug_message();
  }
  // INBOX (generation 7): a thread m1 of two messages, one of them also
  // answered in Archive, a message with an attachment and a receive failure.
  void seed() {
    // The attachment is added by hand because the raw text has only a multipart header and no
    // parts.
    auto pdf = message(3, "m3@pimo.test", "Content-Type: multipart/mixed; boundary=b\r\n");
    pdf.attachments.push_back({"invoice.pdf", "application/pdf", "2", "base64", 4'096});
    // The References header puts UID 2 into the thread of m1, and the Archive message below joins
    // the same thread. That leaves one thread spread over two mailboxes and one thread, m3, that
    // lives in INBOX alone.
    page("inbox", "INBOX", 7, {message(1, "m1@pimo.test"), message(2, "m2@pimo.test", "References: <m1@pimo.test>\r\n"), pdf});
    page("archive", "Archive", 3, {message(1, "a1@pimo.test", "References: <m1@pimo.test>\r\n")});
    // Gives the columns that a reset must clear values other than their cleared ones; otherwise a
    // reset that skipped them would still pass.
    exec("UPDATE imap_mailbox_state SET history_before_uid = 1, history_complete = 1, highest_modseq = 40, "
         "last_reconcile_ms = 5 WHERE mailbox = 'INBOX'");
    exec("INSERT INTO imap_message_failure (account_id, mailbox, uidvalidity, uid, status, error_class, "
         "attempt_count, created_at_ms, updated_at_ms) VALUES ('a', 'INBOX', 7, 9, 'pending', 'mime_parse', 1, 0, 0)");
    exec("INSERT INTO account_state (account_id, imap_uidvalidity, imap_last_uid, updated_at_ms) VALUES ('a', 7, 3, 1)");
  }
  // One text for six tables, so that two states of the store can be compared with a single
  // equality. Sorting by the first two columns makes the result independent of the order of
  // insertion. The full-text table is not in it, so a test that cares about it has to query it as
  // well.
  std::string dump() {
    std::string out;
    for (const char* table : {"mail_messages", "mail_threads", "mail_attachments", "imap_message_failure",
                              "imap_mailbox_state", "account_state"})
      for (const auto& row : rows(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2")) {
        out += table;
        for (const auto& v : row) out += "|" + v;
        out += "\n";
      }
    return out;
  }

  test::FakeEnvironment env_;
  std::unique_ptr<test::TestDb> db_;
};

// The thread markers come from all the thread's messages whether the page
// holds the whole thread or its messages arrive one page each: a seen reply
// with a later INTERNALDATE and a flagged, unseen root with an attachment.
TEST_F(SyncImapHistoryStore, APageInOneGoStoresTheRowsOfOnePagePerMessage) {
  // The two messages of the thread have opposite markers: the root is unseen, flagged and has the
  // attachment, the reply is seen and newest. Markers taken from the newest message alone would
  // come out as 0, 0, 0 instead of 1, 1, 1.
  auto root = message(1, "m1@pimo.test", "Content-Type: multipart/mixed; boundary=b\r\n");
  root.flagged = true;
  root.attachments.push_back({"a.pdf", "application/pdf", "2", "base64", 10});
  auto reply = message(2, "m2@pimo.test", "References: <m1@pimo.test>\r\n");
  reply.seen = true;
  reply.internal_date = kNow;
  auto other = message(3, "m3@pimo.test");
  other.seen = true;
  const std::vector<FetchedMessage> messages{root, reply, other};
  const std::string markers = "SELECT thread_id, message_id, unread, starred, has_attachment, internal_ts "
                              "FROM mail_threads ORDER BY thread_id";
  auto store = [&](bool one_go) {
    // A new database replaces the old one for each run, so the page-by-page run cannot find rows
    // left by the run in one go.
    db_ = std::make_unique<test::TestDb>(test::database_at(db::kLatestSchemaVersion));
    if (one_go) {
      ASSERT_TRUE(persist_imap_page(conn(), "a", "inbox", "INBOX", 7, messages));
    } else {
      // The reply is stored when its root is already in the database, so the thread row has to be
      // worked out again from stored rows and not from the page alone.
      for (const auto& m : messages) ASSERT_TRUE(persist_imap_page(conn(), "a", "inbox", "INBOX", 7, {m}));
    }
  };
  store(true);
  // The full-text rows are joined in rowid order, which means their order of insertion has to
  // match too, not just their contents.
  const auto whole = dump() + test::query_value(db_->get(), "SELECT group_concat(thread_id || body, ';') FROM "
                                                            "(SELECT * FROM mail_threads_fts ORDER BY rowid)");
  // The thread shows message UID 2 and its date kNow because that is the latest one, while its
  // three markers come from UID 1. The single-message thread keeps the date made from its UID.
  EXPECT_EQ(rows(markers), (std::vector<test::Row>{{"m1@pimo.test", "imap:7:2:INBOX", "1", "1", "1",
                                                    std::to_string(kNow)},
                                                   {"m3@pimo.test", "imap:7:3:INBOX", "0", "0", "0",
                                                    std::to_string(kNow - 100'000 + 3)}}));
  store(false);
  EXPECT_EQ(dump() + test::query_value(db_->get(), "SELECT group_concat(thread_id || body, ';') FROM "
                                                   "(SELECT * FROM mail_threads_fts ORDER BY rowid)"),
            whole);
}

// A large page's write raises the connection's page cache only while it
// runs; a size below the current one leaves it.
TEST_F(SyncImapHistoryStore, APageWriteGivesTheCacheSizeBack) {
  // SQLite reads a negative cache_size as KiB and a positive one as pages, so this is 3,000 KiB.
  ASSERT_TRUE(conn().exec("PRAGMA cache_size = -3000"));
  {
    db::CacheSizeScope raised(conn(), page_write_cache_kib(20'000));
    EXPECT_EQ(value("PRAGMA cache_size"), "-40000");
    // Scopes may nest. This one asks for less than the 40,000 KiB in force and changes nothing,
    // and at the end of the block it is destroyed first, before the outer scope puts -3000 back.
    db::CacheSizeScope smaller(conn(), page_write_cache_kib(20));
    EXPECT_EQ(value("PRAGMA cache_size"), "-40000");
  }
  EXPECT_EQ(value("PRAGMA cache_size"), "-3000");
  // The size is capped at 65,536 KiB, however large the write is.
  EXPECT_EQ(page_write_cache_kib(1'000'000), 64 * 1024);
  // The same holds when persist_imap_page does the write itself: the connection's own setting is
  // back once it returns.
  ASSERT_TRUE(persist_imap_page(conn(), "a", "inbox", "INBOX", 7, {message(1, "m1@pimo.test")}));
  EXPECT_EQ(value("PRAGMA cache_size"), "-3000");
}

TEST_F(SyncImapHistoryStore, GenerationResetEmptiesTheMailboxAndRebuildsSharedThreads) {
  seed();
  // The stored rows are of generation 7, and 8 is the UIDVALIDITY the mailbox has now.
  auto removed = reset_imap_generation(conn(), "a", "INBOX", "inbox", 8);
  ASSERT_TRUE(removed) << removed.error().debug_message();
  // Counts messages only: UIDs 1, 2 and 3. The attachment and the journalled failure go as well
  // but are not in the number.
  EXPECT_EQ(*removed, 3u);
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages WHERE imap_mailbox = 'INBOX'"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_attachments"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM imap_message_failure"), "0");
  // m1 lives on through the Archive message; m3 had no other message.
  EXPECT_EQ(rows("SELECT thread_id, message_id FROM mail_threads ORDER BY thread_id"),
            (std::vector<test::Row>{{"m1@pimo.test", "imap:3:1:Archive"}}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_threads_fts WHERE thread_id = 'm3@pimo.test'"), "0");
  // The new generation starts with nothing known: last_uid and uid_next are 0, and the cursor and
  // highest_modseq are NULL and not 0. The row itself stays, stamped with the pinned clock.
  EXPECT_EQ(rows("SELECT uidvalidity, last_uid, history_before_uid, history_complete, uid_next, highest_modseq, "
                 "last_reconcile_ms, last_sync_ms FROM imap_mailbox_state WHERE mailbox = 'INBOX'"),
            (std::vector<test::Row>{{"8", "0", "NULL", "0", "0", "NULL", "0", std::to_string(kNow)}}));
  EXPECT_EQ(rows("SELECT imap_uidvalidity, imap_last_uid FROM account_state"), (std::vector<test::Row>{{"8", "0"}}));

  // Another mailbox's reset leaves the account-level Inbox generation alone,
  // and a mailbox without a row gets one.
  auto sent = reset_imap_generation(conn(), "a", "Sent", "sent", 4);
  ASSERT_TRUE(sent);
  // Nothing was stored for Sent, so zero removed messages is a success and not an error.
  EXPECT_EQ(*sent, 0u);
  EXPECT_EQ(rows("SELECT imap_uidvalidity, imap_last_uid FROM account_state"), (std::vector<test::Row>{{"8", "0"}}));
  EXPECT_EQ(value("SELECT uidvalidity FROM imap_mailbox_state WHERE mailbox = 'Sent'"), "4");
}

TEST_F(SyncImapHistoryStore, AFailedGenerationResetLeavesTheOldGenerationWhole) {
  seed();
  // Taken once for all the cases. Each case must leave the store exactly so, or the next one would
  // start from a damaged seed.
  const auto before = dump();
  struct Case {
    const char* trigger;
    const char* step;
  };
  // Each trigger stops one statement of the reset, and the error must name that step. The two
  // updates of account_state are told apart by their column. The insert trigger on
  // imap_mailbox_state fires although INBOX already has a row, since SQLite runs BEFORE INSERT
  // triggers for an upsert too.
  const Case cases[] = {
      {"BEFORE DELETE ON mail_attachments", "delete invalid IMAP attachments: "},
      {"BEFORE DELETE ON mail_messages", "delete invalid IMAP messages: "},
      {"BEFORE UPDATE OF storage_bytes ON account_state", "keep IMAP stored size: "},
      {"BEFORE DELETE ON imap_message_failure", "delete invalid IMAP failures: "},
      {"BEFORE DELETE ON mail_threads", "clear affected IMAP thread row: "},
      {"BEFORE INSERT ON imap_mailbox_state", "checkpoint IMAP generation reset: "},
      {"BEFORE UPDATE OF imap_uidvalidity ON account_state", "reset legacy IMAP generation: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trigger);
    // RAISE(ABORT) undoes only the statement it stops and leaves an open transaction open. The
    // work of earlier steps is therefore gone only if the reset itself rolls back, which is what
    // the comparison of dumps checks.
    exec(std::string("CREATE TEMP TRIGGER fail_step ") + c.trigger + " BEGIN SELECT RAISE(ABORT, 'injected'); END");
    auto removed = reset_imap_generation(conn(), "a", "INBOX", "inbox", 8);
    // Dropped before the assertions, so that a failed one cannot leave the trigger behind, and so
    // that the next case can use the name again.
    exec("DROP TRIGGER fail_step");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind(), sync_types::SyncError::Kind::Db);
    // Only the start is compared, because the database's own message follows the name of the step.
    EXPECT_TRUE(removed.error().payload().starts_with(c.step)) << removed.error().payload();
    EXPECT_EQ(dump(), before);
  }
}

TEST_F(SyncImapHistoryStore, MetadataFailuresAreJournalledInOneTransactionAndCountAsKnown) {
  page("inbox", "INBOX", 7, {message(5, "m5@pimo.test"), message(6, "m6@pimo.test")});
  auto known = count_known_imap_uids(conn(), "a", "INBOX", 7);
  ASSERT_TRUE(known);
  EXPECT_EQ(*known, 2u);
  // A failure at the second UID keeps the first out too.
  exec("CREATE TEMP TRIGGER fail_step BEFORE INSERT ON imap_message_failure WHEN NEW.uid = 4 "
       "BEGIN SELECT RAISE(ABORT, 'injected'); END");
  // The trigger lets UID 3 in and stops UID 4, so an empty table afterwards shows that the first
  // insert was rolled back with the second.
  auto failed = journal_metadata_failures(conn(), "a", "INBOX", 7, {3, 4});
  exec("DROP TRIGGER fail_step");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().payload().starts_with("record IMAP MIME failure: ")) << failed.error().payload();
  EXPECT_EQ(value("SELECT COUNT(*) FROM imap_message_failure"), "0");

  ASSERT_TRUE(journal_metadata_failures(conn(), "a", "INBOX", 7, {3, 4}));
  // An empty list succeeds and writes nothing; the rows below are still those of UIDs 3 and 4.
  ASSERT_TRUE(journal_metadata_failures(conn(), "a", "INBOX", 7, {}));
  // attempt_count is 1 and not 2, as the failed try before left no row to count up from.
  EXPECT_EQ(rows("SELECT uid, status, error_class, attempt_count FROM imap_message_failure ORDER BY uid"),
            (std::vector<test::Row>{{"3", "pending", "metadata_unavailable", "1"},
                                    {"4", "pending", "metadata_unavailable", "1"}}));
  // Known means stored or journalled: messages 5 and 6 plus failures 3 and 4 make 4.
  known = count_known_imap_uids(conn(), "a", "INBOX", 7);
  ASSERT_TRUE(known);
  EXPECT_EQ(*known, 4u);
  // Another generation counts nothing of these.
  EXPECT_EQ(count_known_imap_uids(conn(), "a", "INBOX", 8).value_or(99), 0u);
}

TEST_F(SyncImapHistoryStore, FirstSyncStateKeepsTheCursorOfItsGenerationOnly) {
  ASSERT_TRUE(write_imap_mailbox_state(conn(), "a", "INBOX", "inbox", 7, 30, 31));
  // A cursor of 0 is not stored. The column stays NULL, so the real value 11 can still be seeded
  // next.
  ASSERT_TRUE(seed_history_cursor(conn(), "a", "INBOX", 0));
  EXPECT_EQ(value("SELECT history_before_uid FROM imap_mailbox_state"), "NULL");
  ASSERT_TRUE(seed_history_cursor(conn(), "a", "INBOX", 11));
  ASSERT_TRUE(seed_history_cursor(conn(), "a", "INBOX", 5));  // an existing cursor never moves
  exec("UPDATE imap_mailbox_state SET highest_modseq = 9, last_reconcile_ms = 3, last_error = 'x'");
  // A second write for the same generation moves last_uid and uid_next and clears last_error, but
  // keeps the cursor 11, the modseq 9 and the reconcile time 3.
  ASSERT_TRUE(write_imap_mailbox_state(conn(), "a", "INBOX", "inbox", 7, 32, 33));
  const char* columns =
      "SELECT uidvalidity, last_uid, uid_next, history_before_uid, highest_modseq, last_reconcile_ms, last_error "
      "FROM imap_mailbox_state";
  EXPECT_EQ(rows(columns), (std::vector<test::Row>{{"7", "32", "33", "11", "9", "3", "NULL"}}));
  // With another UIDVALIDITY the old cursor, modseq and reconcile time mean nothing, as they
  // describe UIDs of generation 7, so the same call now clears them.
  ASSERT_TRUE(write_imap_mailbox_state(conn(), "a", "INBOX", "inbox", 8, 2, 3));
  EXPECT_EQ(rows(columns), (std::vector<test::Row>{{"8", "2", "3", "NULL", "NULL", "0", "NULL"}}));
}

TEST_F(SyncImapHistoryStore, LocalManifests) {
  // Stored as UID 2, then UID 1, so the ascending order of the manifest below cannot come from the
  // order of insertion.
  page("inbox", "INBOX", 7, {message(2, "m2@pimo.test"), message(1, "m1@pimo.test")});
  // A row of generation 6 in the same mailbox, which the load for generation 7 has to leave out.
  page("inbox", "INBOX", 6, {message(9, "old@pimo.test")});
  exec("UPDATE mail_messages SET unread = 0, starred = 1 WHERE imap_uid = 2");
  // The folder is given with spaces and a capital, and the entries carry the plain key "inbox".
  auto local = sync_manifest::load_local_imap_manifest(conn(), "a", "INBOX", " Inbox ", 7);
  ASSERT_TRUE(local) << local.error();
  ASSERT_EQ(local->size(), 2u);
  EXPECT_EQ((*local)[0], sync_manifest::imap_manifest_entry("INBOX", "inbox", 7, 1, false, false));
  // The last two arguments are seen and flagged, the reverse sense of the unread column: UID 2 has
  // unread 0 and starred 1 and is therefore true, true.
  EXPECT_EQ((*local)[1], sync_manifest::imap_manifest_entry("INBOX", "inbox", 7, 2, true, true));

  // A UID has 32 bits, at most 4,294,967,295. Cut down to that size, 5,000,000,000 would turn into
  // 705,032,704, a different message, so the load has to fail instead.
  exec("UPDATE mail_messages SET imap_uid = 5000000000 WHERE imap_uid = 2");
  auto out_of_range = sync_manifest::load_local_imap_manifest(conn(), "a", "INBOX", "inbox", 7);
  ASSERT_FALSE(out_of_range);
  EXPECT_TRUE(out_of_range.error().starts_with("read local IMAP manifest: ")) << out_of_range.error();

  // Covers the label text: 'A, ,B' gives A and B with the blank piece dropped, and NULL gives no
  // labels. g2 is inserted first but comes second in the manifest.
  exec("INSERT INTO mail_messages (message_id, thread_id, account_id, label_ids, unread, starred, internal_ts) "
       "VALUES ('g2', 't1', 'g', 'A, ,B', 1, 0, 20), ('g1', 't1', 'g', NULL, 0, 1, 10)");
  auto gmail = sync_manifest::load_local_gmail_manifest(conn(), "g");
  ASSERT_TRUE(gmail) << gmail.error();
  ASSERT_EQ(gmail->size(), 2u);
  // Here the first flag is unread itself, taken straight from the column, unlike the seen argument
  // of the IMAP entries above.
  EXPECT_EQ((*gmail)[0], (sync_manifest::ManifestEntry{"g1", "t1", {}, false, true, 10}));
  EXPECT_EQ((*gmail)[1], (sync_manifest::ManifestEntry{"g2", "t1", {"A", "B"}, true, false, 20}));
}

}  // namespace
}  // namespace pimo::sync_imap
