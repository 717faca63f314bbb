// The store transactions of the IMAP sync engine on a migrated database:
// reconciliation of one mailbox (arrivals, threads, attachments, flags,
// expunges, a new UID generation, the refused snapshots, and a failure at
// each write step leaving the store as it was), receive failures and their
// schedule, page persistence, the dynamic mailbox lifecycle, and the
// account's stored size as every writer keeps it.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "core/db_stored_size.h"
#include "core/mail/mutations.h"
#include "core/sync_imap/body_persistence.h"
#include "core/sync_imap/dynamic_mailboxes.h"
#include "core/sync_imap/generation_reset.h"
#include "core/sync_imap/page_persistence.h"
#include "core/sync_imap/reconciliation.h"
#include "core/sync_imap/sync_plan.h"
#include "support/fake_environment.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace pimo::sync_imap {
namespace {

using imap_client::FetchedMessage;
using imap_client::RemoteMailboxSnapshot;

// The fixed present, in milliseconds. It serves both as the environment's clock and as the time
// passed to the store functions, so stored times can be compared exactly.
constexpr std::int64_t kNow = 1'800'000'000'000;

// Builds a fetched message whose arrival time and size follow from its UID. UID 1 arrives at kNow
// - 99,999 and UID 2 one millisecond later, so a higher UID is the newer message unless a test
// sets internal_date itself. body_fetched is not set, so the raw text stands for headers only.
FetchedMessage message(std::uint32_t uid, std::string headers, bool seen = false) {
  FetchedMessage m;
  m.uid = uid;
  m.raw = std::move(headers);
  m.internal_date = kNow - 100'000 + uid;
  m.rfc822_size = 1'000 + uid;
  m.seen = seen;
  return m;
}

FetchedMessage first() {
  return message(1, "From: \"Bob Example\" <bob@pimo.test>\r\nSubject: Hello\r\nMessage-ID: <m1@pimo.test>\r\n"
                    "Date: Mon, 1 Jun 2026 10:00:00 +0000\r\n\r\n");
}
// Joins the thread of first() because the first entry of References names it. The second entry,
// m0, belongs to no stored message and must not decide the thread.
FetchedMessage reply() {
  return message(2, "From: Ann <ann@pimo.test>\r\nSubject: Re: Hello\r\nMessage-ID: <m2@pimo.test>\r\n"
                    "References: <m1@pimo.test> <m0@pimo.test>\r\nDate: Mon, 1 Jun 2026 11:00:00 +0000\r\n\r\n");
}
// A message whose attachment is known from its described structure only: the PDF sits in body
// section 2 with 4,096 bytes, and no body content comes with it.
FetchedMessage with_pdf() {
  auto m = message(3, "From: carol@pimo.test\r\nSubject: Invoice\r\nMessage-ID: <m3@pimo.test>\r\n"
                      "Content-Type: multipart/mixed; boundary=b\r\n\r\n");
  m.attachments.push_back({"invoice.pdf", "application/pdf", "2", "base64", 4'096});
  return m;
}

// Builds a snapshot with complete presence, so stored messages missing from present are stale. A
// UID may be in present without being in fetched: it is still on the server but brings nothing
// new. The unseen count is fixed at 1 whatever the flags say, which shows that the Inbox counters
// come from the server's figures.
RemoteMailboxSnapshot full(std::uint32_t uidvalidity, std::vector<std::uint32_t> present,
                           std::vector<FetchedMessage> fetched, std::uint64_t modseq = 10) {
  RemoteMailboxSnapshot s;
  s.uidvalidity = uidvalidity;
  s.present_uids = std::move(present);
  s.fetched = std::move(fetched);
  s.highest_modseq = modseq;
  s.presence_complete = true;
  s.uid_next = 100;
  // Counted from the member because present has been moved from by now.
  s.exists = static_cast<std::uint32_t>(s.present_uids.size());
  s.unseen = 1;
  // Flags are derived from the fetched messages alone and carry no modification sequence of their
  // own.
  for (const auto& m : s.fetched) s.remote_flags.push_back({m.uid, m.seen, m.flagged, std::nullopt});
  return s;
}

// Two deltas of generation 7 over the stores of the delta tests: one that
// expunges 2 and 8, changes the flags of 3 and brings 10; one that changes
// nothing.
struct Deltas {
  RemoteMailboxSnapshot changes;
  RemoteMailboxSnapshot nothing;
};
// The stores these deltas are applied to know UIDs 1, 2, 3 and 6 as messages and 8 and 9 as
// failures. The changes list 1, 3, 6, 9 and 10 as present, so 2 and 8 have vanished and 10 is new.
Deltas generation_7_deltas() {
  Deltas d;
  d.changes.uidvalidity = 7;
  d.changes.highest_modseq = 12;
  d.changes.condstore_delta = true;
  d.changes.present_uids = {1, 3, 6, 9, 10};
  d.changes.remote_flags = {{3, true, true, 12}};
  d.changes.fetched = {message(10, "From: dan@pimo.test\r\nSubject: New\r\nMessage-ID: <m10@pimo.test>\r\n\r\n")};
  // Copying keeps the generation, the delta mark and the modification sequence 12, so this delta
  // can still move the checkpoint though it brings no rows.
  d.nothing = d.changes;
  // Every known UID is listed, the failed 8 and 9 too; leaving those out would make them vanish.
  d.nothing.present_uids = {1, 2, 3, 6, 8, 9};
  d.nothing.remote_flags.clear();
  d.nothing.fetched.clear();
  return d;
}

// Gives every test its own database at the latest schema and works on account "a". reconcile() and
// dump() are the pair most tests build on: apply a snapshot, then compare the whole store as text.
class SyncImapStore : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set_wall_clock([] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(kNow)); });
    db_ = std::make_unique<test::TestDb>(test::database_at(db::kLatestSchemaVersion));
  }
  db::Connection& conn() { return *db_->conn; }
  std::string value(const std::string& sql) { return test::query_value(db_->get(), sql); }
  std::vector<test::Row> rows(const std::string& sql) { return test::query_rows(db_->get(), sql); }
  // A failed ASSERT leaves only this helper. The test is marked as failed but carries on with its
  // next line.
  void exec(const std::string& sql) {
    auto done = test::exec_sql(db_->get(), sql);
    ASSERT_TRUE(done) << done.error();
  }
  // A mailbox that has no row yet reads as a state and not as an error, which is what lets the
  // first reconciliation of a mailbox go through here.
  MailboxState state(const std::string& mailbox = "INBOX") {
    auto s = read_imap_mailbox_state(conn(), "a", mailbox);
    EXPECT_TRUE(s.has_value());
    return s.value_or(MailboxState{});
  }
  // Reads the stored state anew on every call, so consecutive reconciliations each start from the
  // checkpoint the one before left.
  std::expected<ImapReconcileOutcome, sync_types::SyncError> reconcile(const RemoteMailboxSnapshot& s,
                                                                       const std::string& mailbox = "INBOX",
                                                                       const std::string& folder = "inbox") {
    return reconcile_into_store(conn(), "a", folder, mailbox, state(mailbox), s, kNow);
  }
  // Everything a reconciliation may write, as text.
  std::string dump() {
    std::string out;
    for (const char* table :
         {"mail_messages", "mail_threads", "mail_attachments", "imap_message_failure", "imap_mailbox_state",
          "account_state"}) {
      // Sorting by the first two columns gives equal stores equal text, whatever order their rows
      // were written in.
      for (const auto& row : rows(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2")) {
        out += table;
        for (const auto& v : row) out += "|" + v;
        out += "\n";
      }
    }
    for (const auto& row : rows("SELECT account_id, thread_id, sender, subject FROM mail_threads_fts ORDER BY 2"))
      out += "fts|" + row[0] + "|" + row[1] + "|" + row[2] + "|" + row[3] + "\n";
    return out;
  }
  // What a reconciliation left: the store as text and the outcome's counts.
  struct Written {
    std::string dump;
    std::uint64_t deleted = 0, modified = 0, inserted = 0;
  };
  Written written(const ImapReconcileOutcome& outcome) {
    return {dump(), outcome.deleted, outcome.modified, outcome.inserted};
  }

  test::FakeEnvironment env_;
  std::unique_ptr<test::TestDb> db_;
};

// Three arrivals in an empty store: UIDs 1 and 2 form one thread and UID 3 a thread of its own.
TEST_F(SyncImapStore, FirstReconciliationStoresMessagesThreadsAttachmentsAndCheckpoint) {
  auto outcome = reconcile(full(7, {1, 2, 3}, {first(), reply(), with_pdf()}));
  ASSERT_TRUE(outcome) << outcome.error().debug_message();
  EXPECT_EQ(outcome->inserted, 3u);
  EXPECT_EQ(outcome->notification_targets.size(), 3u);
  EXPECT_EQ(rows("SELECT message_id, folder, sender, sender_email, thread_id FROM mail_messages WHERE imap_uid = 1"),
            (std::vector<test::Row>{{"imap:7:1:INBOX", "inbox", "Bob Example", "bob@pimo.test", "m1@pimo.test"}}));
  EXPECT_EQ(value("SELECT thread_id FROM mail_messages WHERE imap_uid = 2"), "m1@pimo.test");
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_threads WHERE thread_id = 'm1@pimo.test'"), "1");
  // The thread row points at UID 2, the newest of its two messages by one millisecond.
  EXPECT_EQ(value("SELECT message_id FROM mail_threads WHERE thread_id = 'm1@pimo.test'"), "imap:7:2:INBOX");
  // The attachment is known although the body has not been downloaded, so the two columns differ.
  EXPECT_EQ(rows("SELECT imap_body_materialized, has_attachment FROM mail_messages WHERE imap_uid = 3"),
            (std::vector<test::Row>{{"0", "1"}}));
  EXPECT_EQ(rows("SELECT attachment_id, imap_body_section, mime_type FROM mail_attachments"),
            (std::vector<test::Row>{{"imap:7:3:INBOX_att_0", "2", "application/pdf"}}));
  // last_uid is the highest UID received, 3, even though the snapshot's uid_next is 100.
  // history_before_uid is the lowest one, 1, and history stays incomplete because nothing has said
  // yet that older mail is exhausted.
  EXPECT_EQ(rows("SELECT uidvalidity, last_uid, history_before_uid, history_complete, highest_modseq, "
                 "last_reconcile_ms, last_error FROM imap_mailbox_state"),
            (std::vector<test::Row>{{"7", "3", "1", "0", "10", std::to_string(kNow), "NULL"}}));
  // One unread of three is the server's count from the snapshot. Counting the rows would give
  // three unread.
  EXPECT_EQ(rows("SELECT inbox_unread_count, inbox_total_count, imap_uidvalidity, imap_last_uid FROM account_state"),
            (std::vector<test::Row>{{"1", "3", "7", "3"}}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_threads_fts WHERE thread_id = 'm1@pimo.test'"), "1");
}

// The store holds UIDs 1, 2 and 3, and the delta lists 1, 2 and 4. UID 3 goes, along with its
// attachment and its thread, and UID 4 arrives. UIDs 1 and 2 only change flags.
TEST_F(SyncImapStore, ADeltaAppliesFlagsDeletesExpungedMailAndStoresArrivals) {
  ASSERT_TRUE(reconcile(full(7, {1, 2, 3}, {first(), reply(), with_pdf()})));
  RemoteMailboxSnapshot delta;
  delta.uidvalidity = 7;
  delta.highest_modseq = 12;
  delta.condstore_delta = true;
  delta.present_uids = {1, 2, 4};
  // Each entry is UID, seen, flagged and modification sequence. UID 4 has none, so its unread mark
  // must come from the fetched message.
  delta.remote_flags = {{1, true, false, 11}, {2, false, true, 12}};
  delta.fetched = {message(4, "From: dan@pimo.test\r\nSubject: New\r\nMessage-ID: <m4@pimo.test>\r\n\r\n")};
  auto outcome = reconcile(delta);
  ASSERT_TRUE(outcome) << outcome.error().debug_message();
  EXPECT_EQ(outcome->deleted, 1u);
  EXPECT_EQ(outcome->inserted, 1u);
  EXPECT_EQ(outcome->modified, 2u);
  EXPECT_EQ(rows("SELECT imap_uid, unread, starred FROM mail_messages ORDER BY imap_uid"),
            (std::vector<test::Row>{{"1", "0", "0"}, {"2", "1", "1"}, {"4", "1", "0"}}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_attachments"), "0");
  // The thread combines its messages: UID 1 is read and unstarred, but UID 2 is unread and
  // starred, so the thread is both.
  EXPECT_EQ(rows("SELECT unread, starred FROM mail_threads WHERE thread_id = 'm1@pimo.test'"),
            (std::vector<test::Row>{{"1", "1"}}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_threads WHERE thread_id = 'm3@pimo.test'"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_threads_fts WHERE thread_id = 'm3@pimo.test'"), "0");
  // A delta keeps the time of the last full snapshot.
  EXPECT_EQ(rows("SELECT last_uid, highest_modseq, last_reconcile_ms FROM imap_mailbox_state"),
            (std::vector<test::Row>{{"4", "12", std::to_string(kNow)}}));
}

// Server flags that may predate a change of ours still on its way (pending,
// being submitted, to be retried) leave that message and its thread as they
// are; once the change has failed for good the server's flags win.
TEST_F(SyncImapStore, FlagsOfAMessageWithAChangeOnItsWayStayLocal) {
  // UID 3 has a local star waiting to be sent, while the server still reports it unflagged. UID 1
  // has no pending change and serves as the comparison: its flags must follow the server in every
  // round.
  ASSERT_TRUE(reconcile(full(7, {1, 2, 3}, {first(), reply(), with_pdf()})));
  exec("INSERT INTO pending_modify_ops (op_id, account_id, message_id, target_kind, add_label_ids, created_at_ms) "
       "VALUES ('op', 'a', 'imap:7:3:INBOX', 'message', 'STARRED', 0)");
  // The local change is applied to the message and to its thread row, as both must survive the
  // delta.
  exec("UPDATE mail_messages SET starred = 1 WHERE imap_uid = 3");
  exec("UPDATE mail_threads SET starred = 1 WHERE thread_id = 'm3@pimo.test'");
  RemoteMailboxSnapshot delta;
  delta.uidvalidity = 7;
  delta.highest_modseq = 12;
  delta.condstore_delta = true;
  delta.present_uids = {1, 2, 3};
  delta.remote_flags = {{1, true, true, 11}, {3, false, false, 12}};
  // The second value is the star expected on UID 3 afterwards: 1 where the change may still reach
  // the server, 0 where it has ended in failure.
  const std::pair<const char*, const char*> cases[] = {
      {"pending", "1"}, {"submitting", "1"}, {"retryable", "1"}, {"conflicted", "0"}, {"permanent_failure", "0"}};
  for (const auto& [status, starred] : cases) {
    exec(std::string("UPDATE pending_modify_ops SET status = '") + status + "'");
    // Puts UID 1 back to unread and unstarred, so that each round has to apply the server's flags
    // again rather than find them from the round before.
    exec("UPDATE mail_messages SET unread = 1, starred = 0 WHERE imap_uid = 1");
    auto outcome = reconcile(delta);
    ASSERT_TRUE(outcome) << status << ": " << outcome.error().debug_message();
    EXPECT_EQ(rows("SELECT imap_uid, unread, starred FROM mail_messages WHERE imap_uid IN (1, 3) ORDER BY imap_uid"),
              (std::vector<test::Row>{{"1", "0", "1"}, {"3", "1", starred}}))
        << status;
    EXPECT_EQ(value("SELECT starred FROM mail_threads WHERE thread_id = 'm3@pimo.test'"), starred) << status;
    // The rounds that expect 0 have cleared the local star; it is set again so every round starts
    // alike.
    exec("UPDATE mail_messages SET starred = 1 WHERE imap_uid = 3");
    exec("UPDATE mail_threads SET starred = 1 WHERE thread_id = 'm3@pimo.test'");
  }
}

// A delta of the stored generation stages only the vanished UIDs (known
// minus present); the rows it deletes and keeps are those of the full
// present-set form, shown on the same store state with every kind of stale
// row (an expunged message, a row without a generation, a failure whose UID
// vanished, a failure of another generation), with a row of another
// generation or without a UID instead, on a store whose rows all have the
// generation (the stale rows are then reached by UID), and for a delta that
// changes nothing.
TEST_F(SyncImapStore, ADeltaStagesOnlyTheVanishedUidsAndChangesTheSameRows) {
  // The cases refer to these two deltas by reference, so both have to live as long as the test.
  const auto [changes, nothing] = generation_7_deltas();
  struct Case {
    const char* name;
    const RemoteMailboxSnapshot& delta;
    const char* unplace_row_6;  // SQL, or none
    std::vector<test::Row> staged;
    // Counts deleted messages only. Removed failure rows show up in failures_left and in the dump.
    std::uint64_t deleted;
    std::vector<test::Row> uids_left;
    std::vector<test::Row> failures_left;
  };
  // In the first three cases UID 6 is on the server, yet its row does not belong to generation 7
  // as a numbered row, so it is stale and goes with UID 2. In the fourth case row 6 is intact and
  // only UID 2 goes. Failure 8 vanishes and 9 stays. The failure of generation 6 is dropped in
  // every case, even by the delta that changes nothing.
  const Case cases[] = {
      {"every kind of stale row", changes, "UPDATE mail_messages SET imap_uidvalidity = NULL WHERE imap_uid = 6",
       {{"vanished", "2"}, {"vanished", "8"}}, 2,  // UID 2, UID 6
       {{"1"}, {"3"}, {"10"}}, {{"9"}}},
      {"a row of another generation", changes, "UPDATE mail_messages SET imap_uidvalidity = 6 WHERE imap_uid = 6",
       {{"vanished", "2"}, {"vanished", "8"}}, 2, {{"1"}, {"3"}, {"10"}}, {{"9"}}},
      {"a row without a UID", changes, "UPDATE mail_messages SET imap_uid = NULL WHERE imap_uid = 6",
       {{"vanished", "2"}, {"vanished", "8"}}, 2, {{"1"}, {"3"}, {"10"}}, {{"9"}}},
      {"rows all of the generation", changes, nullptr, {{"vanished", "2"}, {"vanished", "8"}}, 1,
       {{"1"}, {"3"}, {"6"}, {"10"}}, {{"9"}}},
      {"nothing changed", nothing, nullptr, {}, 0, {{"1"}, {"2"}, {"3"}, {"6"}}, {{"8"}, {"9"}}},
  };
  struct Result : Written {
    std::vector<test::Row> staged, uids_left, failures_left;
  };
  // Builds the same starting store from scratch for every call, because the two staging forms can
  // only be compared if neither sees what the other wrote.
  auto run = [&](const Case& c, PresenceStaging form) {
    Result out;
    db_ = std::make_unique<test::TestDb>(test::database_at(db::kLatestSchemaVersion));
    EXPECT_TRUE(reconcile(full(7, {1, 2, 3, 6}, {first(), reply(), with_pdf(),
                                                 message(6, "From: f@pimo.test\r\nSubject: Six\r\n\r\n")})));
    if (c.unplace_row_6) exec(c.unplace_row_6);
    // Each string is a generation and a UID, placed as they are into the VALUES list. The third
    // belongs to generation 6 and is stale from the start.
    for (const char* generation_and_uid : {"7, 8", "7, 9", "6, 5"})
      exec(std::string("INSERT INTO imap_message_failure (account_id, mailbox, uidvalidity, uid, status, error_class, "
                       "attempt_count, created_at_ms, updated_at_ms) VALUES ('a', 'INBOX', ") +
           generation_and_uid + ", 'pending', 'mime_parse', 1, 0, 0)");
    // What the transaction stages, seen through triggers on its tables.
    exec("CREATE TEMP TABLE staged (name TEXT, uid INTEGER);"
         "CREATE TEMP TABLE pimo_imap_present_uid (uid INTEGER PRIMARY KEY) WITHOUT ROWID;"
         "CREATE TEMP TABLE pimo_imap_vanished_uid (uid INTEGER PRIMARY KEY) WITHOUT ROWID;"
         "CREATE TEMP TRIGGER log_present AFTER INSERT ON pimo_imap_present_uid "
         "BEGIN INSERT INTO staged VALUES ('present', NEW.uid); END;"
         "CREATE TEMP TRIGGER log_vanished AFTER INSERT ON pimo_imap_vanished_uid "
         "BEGIN INSERT INTO staged VALUES ('vanished', NEW.uid); END;");
    // Called directly because reconcile() does not pass a staging form. The staging tables were
    // created beforehand under the names the transaction uses, since a trigger can only be
    // attached to a table that exists.
    auto outcome = reconcile_into_store(conn(), "a", "inbox", "INBOX", state(), c.delta, kNow, form);
    EXPECT_TRUE(outcome) << outcome.error().debug_message();
    if (!outcome) return out;
    // Assigns only the base part; the three lists that are specific to this test are filled in
    // below.
    static_cast<Written&>(out) = written(*outcome);
    out.staged = rows("SELECT name, uid FROM staged ORDER BY 1, 2");
    out.uids_left = rows("SELECT imap_uid FROM mail_messages ORDER BY 1");
    out.failures_left = rows("SELECT uid FROM imap_message_failure ORDER BY 1");
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto vanished = run(c, PresenceStaging::Auto);
    const auto present = run(c, PresenceStaging::EveryPresentUid);
    EXPECT_EQ(vanished.staged, c.staged);
    // The full form stages one row per present UID: 5 for the delta with changes and 6 for the
    // other. The short form stages 2 and none.
    EXPECT_EQ(present.staged.size(), c.delta.present_uids.size());
    // The central check: both forms must leave the same store, down to each column of the dumped
    // tables.
    EXPECT_EQ(vanished.dump, present.dump);
    EXPECT_EQ(vanished.deleted, c.deleted);
    EXPECT_EQ(present.deleted, c.deleted);
    EXPECT_EQ(vanished.modified, present.modified);
    EXPECT_EQ(vanished.inserted, c.delta.fetched.size());
    EXPECT_EQ(present.inserted, c.delta.fetched.size());
    EXPECT_EQ(vanished.uids_left, c.uids_left);
    EXPECT_EQ(vanished.failures_left, c.failures_left);
  }
}

// The pass reads a mailbox's rows before its server step; the transaction
// takes that read instead of reading the rows again only when the store did
// not change since. On a file store with a second connection: a delta that
// changes nothing and one that changes rows, each on a store left as it was
// (the read is taken: no known-UID read inside the transaction, and the
// delta that changes nothing makes no snapshot table) and on stores changed
// after the read through the same connection or by another one in ways that
// change the stale rows (a row stored, a failure recorded, a row's
// generation cleared). Each writes what the full present-set form writes
// without the read.
TEST_F(SyncImapStore, ARowReadBeforeTheServerStepStandsOnlyWhileTheStoreIsUnchanged) {
  const auto [changes, nothing] = generation_7_deltas();
  // SQLite's data_version moves for commits of other connections and total_changes for those of
  // one's own, so a change on either side needs its own cases.
  enum class By { Nobody, ThisConnection, AnotherConnection };
  struct Case {
    const char* name;
    const RemoteMailboxSnapshot& delta;
    By by;
    const char* change;  // SQL run after the read
    std::uint64_t deleted;
  };
  // UID 7 is not in the present list of the delta that changes nothing, so this row is stale as
  // soon as it is stored. If the earlier read were still used, UID 7 would be unknown and the row
  // would survive.
  const char* const store_row_7 =
      "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, internal_ts, unread, "
      "imap_mailbox, imap_uid, imap_uidvalidity, imap_body_materialized) VALUES ('imap:7:7:INBOX', 't7', 'a', "
      "'inbox', '', 7, 0, 'INBOX', 7, 7, 0)";
  // UID 11 is not present either, so this failure must go. Its cases expect 0 deletions because
  // that count covers messages only, and the comparison of the dumps shows the removal.
  const char* const record_failure_11 =
      "INSERT INTO imap_message_failure (account_id, mailbox, uidvalidity, uid, status, error_class, attempt_count, "
      "created_at_ms, updated_at_ms) VALUES ('a', 'INBOX', 7, 11, 'pending', 'mime_parse', 1, 0, 0)";
  // Row 6 stays in place but no longer counts as a row of generation 7, which makes it stale: one
  // deletion with the delta that changes nothing, two with the other, where UID 2 goes as well.
  const char* const clear_generation_6 = "UPDATE mail_messages SET imap_uidvalidity = NULL WHERE imap_uid = 6";
  const Case cases[] = {
      {"nothing changed, store as read", nothing, By::Nobody, nullptr, 0},
      {"rows changed, store as read", changes, By::Nobody, nullptr, 1},
      {"a row stored through the same connection", nothing, By::ThisConnection, store_row_7, 1},
      {"a row stored by another connection", nothing, By::AnotherConnection, store_row_7, 1},
      {"a failure recorded by another connection", nothing, By::AnotherConnection, record_failure_11, 0},
      {"a generation cleared through the same connection", nothing, By::ThisConnection, clear_generation_6, 1},
      {"a generation cleared by another connection", changes, By::AnotherConnection, clear_generation_6, 2},
  };
  struct Result : Written {
    bool read_known_uids = false, made_tables = false;
  };
  // A second connection can only join a store that is a file. The schema is migrated once in
  // memory, and every run then copies the finished file, which spares a migration for each of the
  // fourteen runs.
  test::TempDir dir;
  const auto migrated = dir.path() / "migrated.db";
  {
    auto made = test::open_memory_db();
    ASSERT_TRUE(test::migrate_to(made, db::kLatestSchemaVersion));
    // VACUUM INTO writes the in-memory database out as a complete database file.
    ASSERT_TRUE(test::exec_sql(made.get(), "VACUUM INTO '" + migrated.string() + "'"));
  }
  int runs = 0;
  auto run = [&](const Case& c, bool with_read) {
    Result out;
    // The counter gives each run a file of its own, so no run meets rows or journal files of
    // another.
    const auto file = dir.path() / ("mail-" + std::to_string(++runs) + ".db");
    std::filesystem::copy_file(migrated, file);
    auto opened = db::Connection::open(file);
    if (!opened) {
      ADD_FAILURE() << opened.error().text();
      return out;
    }
    // Replaces the in-memory database from SetUp, so conn(), exec() and rows() all work on the
    // file from here on.
    db_ = std::make_unique<test::TestDb>(test::TestDb{std::move(*opened)});
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA foreign_keys=ON");
    EXPECT_TRUE(reconcile(full(7, {1, 2, 3, 6}, {first(), reply(), with_pdf(),
                                                 message(6, "From: f@pimo.test\r\nSubject: Six\r\n\r\n")})));
    for (const char* generation_and_uid : {"7, 8", "7, 9", "6, 5"})
      exec(std::string("INSERT INTO imap_message_failure (account_id, mailbox, uidvalidity, uid, status, error_class, "
                       "attempt_count, created_at_ms, updated_at_ms) VALUES ('a', 'INBOX', ") +
           generation_and_uid + ", 'pending', 'mime_parse', 1, 0, 0)");
    // Taken after the starting rows are in and before the change below; that order is the
    // situation under test.
    auto read = read_mailbox_rows_stamped(conn(), "a", "INBOX", 7);
    EXPECT_TRUE(read) << read.error().debug_message();
    if (!read) return out;
    if (c.by == By::ThisConnection) exec(c.change);
    if (c.by == By::AnotherConnection) {
      // This connection lives only inside the block, so its commit is done and it is closed before
      // the reconciliation begins.
      auto other = test::open_file_db(file);
      auto done = test::exec_sql(other.get(), c.change);
      EXPECT_TRUE(done) << done.error();
    }
    std::vector<std::string> statements;
    // Collects the text of every statement the connection starts. It is switched on after the read
    // above, so that read's own statements are not mistaken for reads inside the transaction.
    sqlite3_trace_v2(
        db_->get(), SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void* p, void*) -> int {
          if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p)))
            static_cast<std::vector<std::string>*>(ctx)->emplace_back(sql);
          return 0;
        },
        &statements);
    auto outcome = reconcile_into_store(conn(), "a", "inbox", "INBOX", state(), c.delta, kNow,
                                        with_read ? PresenceStaging::Auto : PresenceStaging::EveryPresentUid,
                                        with_read ? &*read : nullptr);
    // Removes the trace while the vector it writes to still exists, and before written() adds
    // queries of its own.
    sqlite3_trace_v2(db_->get(), 0, nullptr, nullptr);
    EXPECT_TRUE(outcome) << outcome.error().debug_message();
    if (!outcome) return out;
    static_cast<Written&>(out) = written(*outcome);
    for (const auto& sql : statements) {
      // The statements are recognised by how their text begins. If the store's wording changes,
      // these prefixes must follow, or the flags stay false whatever the transaction does.
      out.read_known_uids = out.read_known_uids || sql.starts_with("SELECT imap_uid");
      out.made_tables = out.made_tables || sql.starts_with("CREATE TEMP TABLE");
    }
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shortcut = run(c, true);
    const auto full_form = run(c, false);
    // Two failed runs would return two empty dumps that compare equal, so the dump is checked for
    // content first.
    EXPECT_FALSE(shortcut.dump.empty());
    EXPECT_EQ(shortcut.dump, full_form.dump);
    EXPECT_EQ(shortcut.deleted, c.deleted);
    EXPECT_EQ(full_form.deleted, c.deleted);
    EXPECT_EQ(shortcut.modified, full_form.modified);
    EXPECT_EQ(shortcut.inserted, full_form.inserted);
    // The rows are read again inside the transaction exactly when someone changed the store after
    // the first read.
    EXPECT_EQ(shortcut.read_known_uids, c.by != By::Nobody);
    // Compares addresses, which works because the cases hold references to the two deltas. Only
    // the delta that changes nothing, on an unchanged store, gets by without snapshot tables.
    EXPECT_EQ(shortcut.made_tables, &c.delta != &nothing || c.by != By::Nobody) << "snapshot tables";
  }
}

// The rows the pass reads of a mailbox generation before its server step,
// against the store's own statements for each: the known UIDs (messages
// and failures of the generation with a positive UID), the lowest loaded
// UID, and whether any other row of the mailbox is there.
TEST_F(SyncImapStore, TheMailboxRowsReadAreThoseOfTheGenerationStatements) {
  // Mind the column order of the two lists: messages give the UID before the generation, failures
  // the generation before the UID.
  struct Case {
    const char* name;
    const char* messages;  // (mailbox, uid, uidvalidity) rows of account "a"
    const char* failures;  // (mailbox, uidvalidity, uid) rows of account "a"
    std::uint32_t uidvalidity;
  } cases[] = {
      {"placed rows and failures", "('INBOX', 5, 7), ('INBOX', 1, 7), ('INBOX', 2, 7)", "('INBOX', 7, 5), ('INBOX', 7, 9)",
       7},
      {"rows of other generations or without a UID",
       "('INBOX', 4, 7), ('INBOX', 3, 6), ('INBOX', 2, NULL), ('INBOX', NULL, 7), ('INBOX', 0, 7), ('INBOX', 8, 7)",
       "('INBOX', 6, 3), ('INBOX', 7, 0)", 7},
      {"failures alone", "('Sent', 1, 7)", "('INBOX', 7, 3), ('INBOX', 6, 4)", 7},
      {"only rows of another generation", "('INBOX', 1, 6), ('INBOX', 2, 6)", "('INBOX', 6, 2)", 7},
      {"no generation", "('INBOX', 1, 7)", "('INBOX', 7, 2)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one database, so the rows of the case before are removed first.
    exec("DELETE FROM mail_messages; DELETE FROM imap_message_failure");
    exec(std::string("WITH v(mailbox, uid, generation) AS (VALUES ") + c.messages +
         ") INSERT INTO mail_messages (message_id, thread_id, account_id, imap_mailbox, imap_uid, imap_uidvalidity) "
         "SELECT 'm' || row_number() OVER (), 't' || row_number() OVER (), 'a', mailbox, uid, generation FROM v");
    // The same rows under another account do not count.
    exec("INSERT INTO mail_messages (message_id, thread_id, account_id, imap_mailbox, imap_uid, imap_uidvalidity) "
         "VALUES ('other', 'other', 'b', 'INBOX', 40, 7)");
    exec(std::string("WITH v(mailbox, generation, uid) AS (VALUES ") + c.failures +
         ") INSERT INTO imap_message_failure (account_id, mailbox, uidvalidity, uid, status, error_class, "
         "attempt_count, created_at_ms, updated_at_ms) SELECT 'a', mailbox, generation, uid, 'pending', 'mime_parse', "
         "1, 0, 0 FROM v");
    const std::string g = std::to_string(c.uidvalidity);
    std::vector<std::uint32_t> known;
    // UIDVALIDITY 0 stands for no generation at all: no UID is known, there is no floor, and the
    // mailbox always counts as having unplaced rows.
    if (c.uidvalidity != 0)
      for (const auto& r : rows("SELECT imap_uid FROM mail_messages WHERE account_id = 'a' AND imap_mailbox = 'INBOX' "
                                "AND imap_uidvalidity = " + g + " AND imap_uid > 0 UNION SELECT uid FROM "
                                "imap_message_failure WHERE account_id = 'a' AND mailbox = 'INBOX' AND uidvalidity = " +
                                g + " AND uid > 0 ORDER BY 1"))
        known.push_back(static_cast<std::uint32_t>(std::stoul(r[0])));
    // The condition for a placed row, used for both the floor and the count, so that the two
    // expectations cannot drift apart.
    const std::string placed_rows = "FROM mail_messages WHERE account_id = 'a' AND imap_mailbox = 'INBOX' AND "
                                    "imap_uidvalidity = " + g + " AND imap_uid > 0";
    // MIN over no rows is NULL, which value() returns as the text "NULL".
    const std::string floor = value("SELECT MIN(imap_uid) " + placed_rows);
    // If all rows of the mailbox outnumber the placed ones, at least one lacks the generation or a
    // positive UID. The row in Sent does not count, so the third case is false.
    const bool unplaced =
        c.uidvalidity == 0 || value("SELECT COUNT(*) FROM mail_messages WHERE account_id = 'a' AND imap_mailbox = "
                                    "'INBOX'") != value("SELECT COUNT(*) " + placed_rows);

    auto read = read_mailbox_rows_stamped(conn(), "a", "INBOX", c.uidvalidity);
    ASSERT_TRUE(read) << read.error().debug_message();
    EXPECT_EQ(read->rows.known, known);
    EXPECT_EQ(read->rows.floor ? std::to_string(*read->rows.floor) : "NULL", c.uidvalidity == 0 ? "NULL" : floor);
    EXPECT_EQ(read->rows.unplaced, unplaced);
    // The fallback 99 occurs in none of the cases, so an error cannot pass for a match here or on
    // the next check.
    EXPECT_EQ(known_imap_uids(conn(), "a", "INBOX", c.uidvalidity).value_or(std::vector<std::uint32_t>{99}), known);
    EXPECT_EQ(loaded_imap_uid_floor(conn(), "a", "INBOX", c.uidvalidity).value_or(99), read->rows.floor);
  }
  // A stored UID beyond 32 bits is refused, not cut.
  exec("INSERT INTO mail_messages (message_id, thread_id, account_id, imap_mailbox, imap_uid, imap_uidvalidity) "
       "VALUES ('big', 'big', 'a', 'INBOX', 4294967296, 7)");
  // 4294967296 is 2 to the power of 32. Cut to 32 bits it would become 0, a UID that looks like a
  // row without a place, so the read has to fail instead.
  auto refused = read_mailbox_rows_stamped(conn(), "a", "INBOX", 7);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().payload(), "invalid persisted IMAP message UID");
}

// When UIDVALIDITY changes, the old UIDs mean nothing any more. All three messages of generation 7
// go, as do its attachment and its failure, and only UID 5 of generation 9 is left.
TEST_F(SyncImapStore, ANewGenerationReplacesTheOldOne) {
  ASSERT_TRUE(reconcile(full(7, {1, 2, 3}, {first(), reply(), with_pdf()}), "Archive", "archive"));
  // Marks the history as fully loaded, so the test can see that the new generation starts over:
  // history_before_uid becomes 5, its lowest UID, and history_complete returns to 0.
  exec("UPDATE imap_mailbox_state SET history_complete = 1, history_before_uid = NULL");
  exec("INSERT INTO imap_message_failure (account_id, mailbox, uidvalidity, uid, status, error_class, attempt_count, "
       "created_at_ms, updated_at_ms) VALUES ('a', 'Archive', 7, 9, 'pending', 'mime_parse', 1, 0, 0)");
  auto outcome = reconcile(full(9, {5}, {message(5, "From: e@pimo.test\r\nSubject: Fresh\r\n\r\n")}), "Archive",
                           "archive");
  ASSERT_TRUE(outcome) << outcome.error().debug_message();
  EXPECT_EQ(outcome->deleted, 3u);
  EXPECT_EQ(rows("SELECT message_id FROM mail_messages"), (std::vector<test::Row>{{"imap:9:5:Archive"}}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM imap_message_failure"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_attachments"), "0");
  EXPECT_EQ(rows("SELECT uidvalidity, history_before_uid, history_complete FROM imap_mailbox_state"),
            (std::vector<test::Row>{{"9", "5", "0"}}));
}

// Each snapshot breaks one rule and must be turned down with its exact error, leaving the store as
// it was.
TEST_F(SyncImapStore, RefusedSnapshotsWriteNothing) {
  ASSERT_TRUE(reconcile(full(7, {1}, {first()})));
  const auto before = dump();
  struct Case {
    const char* name;
    RemoteMailboxSnapshot snapshot;
    const char* text;
  };
  // Without complete presence, UIDs of generation 8 cannot show which rows of generation 7 are
  // gone, so they must not replace it.
  RemoteMailboxSnapshot other_generation = full(8, {1}, {first()});
  other_generation.presence_complete = false;
  RemoteMailboxSnapshot delta_without_modseq = full(7, {1}, {});
  delta_without_modseq.condstore_delta = true;
  delta_without_modseq.highest_modseq.reset();
  // This is 2 to the power of 63, one more than the largest integer SQLite can store.
  RemoteMailboxSnapshot huge = full(7, {1}, {}, 9'223'372'036'854'775'808ULL);
  const Case cases[] = {
      {"incremental presence of another generation", other_generation,
       "IMAP incremental presence cannot replace a different UID generation"},
      {"delta without HIGHESTMODSEQ", delta_without_modseq, "IMAP CONDSTORE delta omitted HIGHESTMODSEQ"},
      {"HIGHESTMODSEQ beyond the store", huge, "IMAP HIGHESTMODSEQ exceeds SQLite range"},
  };
  for (const auto& c : cases) {
    auto outcome = reconcile(c.snapshot);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error(), sync_types::SyncError::other(c.text)) << c.name;
    EXPECT_EQ(dump(), before) << c.name;
  }
}

// The delta is composed so that every write step has work to do; a step with nothing to write
// would never fire its trigger, and its case would fail because the reconciliation succeeds.
TEST_F(SyncImapStore, AFailureAtAnyWriteStepLeavesTheStoreUnchanged) {
  ASSERT_TRUE(reconcile(full(7, {1, 2, 3}, {first(), reply(), with_pdf()})));
  exec("INSERT INTO imap_message_failure (account_id, mailbox, uidvalidity, uid, status, error_class, attempt_count, "
       "created_at_ms, updated_at_ms) VALUES ('a', 'INBOX', 7, 8, 'pending', 'mime_parse', 1, 0, 0)");
  const auto before = dump();
  RemoteMailboxSnapshot delta;
  delta.uidvalidity = 7;
  delta.highest_modseq = 12;
  delta.condstore_delta = true;
  // UID 3 is missing, which removes a message, its attachment and its thread. Failure 8 is missing
  // too, which removes a failure row.
  delta.present_uids = {1, 2, 4, 5};
  delta.remote_flags = {{1, true, false, 11}};
  // UID 4 is stored as a message. UID 5 has no header line that can be parsed, so it is recorded
  // as a failure.
  delta.fetched = {message(4, "From: dan@pimo.test\r\nSubject: New\r\n\r\n"), message(5, "garbage no colon\r\n")};
  struct Case {
    const char* trigger;
    const char* step;
  };
  // Each entry pairs the statement to be stopped with the start of the error text, which names the
  // step. A step that is renamed or split needs its entry changed here.
  const Case cases[] = {
      {"BEFORE DELETE ON mail_attachments", "delete stale IMAP attachments: "},
      {"BEFORE DELETE ON mail_messages", "delete stale IMAP messages: "},
      {"BEFORE UPDATE OF storage_bytes ON account_state", "keep IMAP stored size: "},
      {"BEFORE DELETE ON imap_message_failure", "remove stale IMAP failures: "},
      {"BEFORE UPDATE OF unread ON mail_messages", "apply remote IMAP FLAGS: "},
      {"BEFORE INSERT ON mail_messages", "upsert message: "},
      {"BEFORE INSERT ON imap_message_failure", "record IMAP MIME failure: "},
      {"BEFORE DELETE ON mail_threads", "clear affected IMAP thread row: "},
      {"BEFORE UPDATE ON imap_mailbox_state", "checkpoint IMAP reconciliation: "},
      {"BEFORE UPDATE OF inbox_unread_count ON account_state", "checkpoint IMAP Inbox counts: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trigger);
    // RAISE(ABORT) undoes only the statement that fired the trigger and leaves the transaction
    // open. An unchanged dump therefore shows that the reconciliation itself rolled back the steps
    // before it.
    exec(std::string("CREATE TEMP TRIGGER fail_step ") + c.trigger + " BEGIN SELECT RAISE(ABORT, 'injected'); END");
    auto outcome = reconcile(delta);
    // Dropped before the checks, because a failing ASSERT would leave the test here, and because
    // the next case creates a trigger of the same name.
    exec("DROP TRIGGER fail_step");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), sync_types::SyncError::Kind::Db);
    EXPECT_TRUE(outcome.error().payload().starts_with(c.step)) << outcome.error().payload();
    EXPECT_EQ(dump(), before);
  }
  // Without a fault the same delta goes through.
  ASSERT_TRUE(reconcile(delta));
  // UIDs 1, 2 and 4; UID 5 is kept as a failure and not as a message.
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages"), "3");
}

// A message that cannot be parsed is counted as an attempt each time it is received. The first
// attempt schedules the next one a minute later, and the eighth blocks the UID with no further
// time set.
TEST_F(SyncImapStore, UnparsableMessagesAreRetriedOnAScheduleThenBlocked) {
  ASSERT_TRUE(reconcile(full(7, {1}, {first()})));
  RemoteMailboxSnapshot retry = full(7, {1, 2}, {first(), message(2, "garbage no colon\r\n")});
  auto outcome = reconcile(retry);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->incomplete, 1u);
  EXPECT_EQ(outcome->blocked, 0u);
  EXPECT_EQ(rows("SELECT uid, status, error_class, attempt_count, next_attempt_at_ms FROM imap_message_failure"),
            (std::vector<test::Row>{{"2", "pending", "mime_parse", "1", std::to_string(kNow + 60'000)}}));
  // A failed UID counts as known, so the server is asked to retry it.
  auto known = known_imap_uids(conn(), "a", "INBOX", 7);
  ASSERT_TRUE(known);
  EXPECT_EQ(*known, (std::vector<std::uint32_t>{1, 2}));
  // Seven more attempts after the first make eight. The clock stands still, so the count rises
  // with each reception, whether or not the scheduled time has come.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(reconcile(retry));
  EXPECT_EQ(rows("SELECT status, attempt_count, next_attempt_at_ms FROM imap_message_failure"),
            (std::vector<test::Row>{{"blocked", "8", "NULL"}}));
  // Even a blocked UID recovers once the server delivers it in a readable form: the message is
  // stored and its failure row disappears.
  auto parsed = reconcile(full(7, {1, 2}, {message(2, "From: fixed@pimo.test\r\nSubject: ok\r\n\r\n")}));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->incomplete, 0u);
  EXPECT_EQ(value("SELECT COUNT(*) FROM imap_message_failure"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages WHERE imap_uid = 2"), "1");
}

// A page may mix readable and unreadable messages: one is stored, the other recorded as a failure,
// and both are counted.
TEST_F(SyncImapStore, PagePersistenceStoresRowsFailuresAndCounts) {
  auto page = persist_imap_page(conn(), "a", "inbox", "INBOX", 7, {first(), message(2, "garbage no colon\r\n")});
  ASSERT_TRUE(page) << page.error().debug_message();
  EXPECT_EQ(page->inserted, 1u);
  EXPECT_EQ(page->incomplete, 1u);
  // The same UID in the same generation meets its own row, so it counts as updated, and the search
  // index still holds one entry for the thread.
  auto again = persist_imap_page(conn(), "a", "inbox", "INBOX", 7, {first()});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->updated, 1u);
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_threads_fts"), "1");
  exec("CREATE TEMP TRIGGER fail_step BEFORE INSERT ON imap_message_failure BEGIN SELECT RAISE(ABORT, 'x'); END");
  const auto before = dump();
  // The reply could be stored on its own, but recording the failure of UID 9 is made to fail. The
  // unchanged dump shows that a page is written as a whole or not at all.
  auto failed = persist_imap_page(conn(), "a", "inbox", "INBOX", 7, {reply(), message(9, "garbage no colon\r\n")});
  ASSERT_FALSE(failed);
  EXPECT_EQ(dump(), before);
}

// A stored UID clears its own earlier failure and no other: the other UIDs
// of its generation and the same UID of another generation keep theirs, also
// when the page's generation has no failure rows at all.
TEST_F(SyncImapStore, APageClearsOnlyTheFailuresOfTheUidsItStores) {
  const auto garbage = [](std::uint32_t uid) { return message(uid, "garbage no colon\r\n"); };
  ASSERT_TRUE(persist_imap_page(conn(), "a", "inbox", "INBOX", 7, {garbage(2), garbage(9)}));
  ASSERT_TRUE(persist_imap_page(conn(), "a", "inbox", "INBOX", 8, {garbage(2)}));
  auto recovered = persist_imap_page(conn(), "a", "inbox", "INBOX", 7, {first(), reply()});
  ASSERT_TRUE(recovered) << recovered.error().debug_message();
  // The page itself holds no unreadable message; the 1 is UID 9, left over from earlier. The count
  // is therefore of the failures remaining in the generation, not of those met on this page.
  EXPECT_EQ(recovered->incomplete, 1u);
  auto fresh = persist_imap_page(conn(), "a", "inbox", "INBOX", 9, {reply()});
  ASSERT_TRUE(fresh) << fresh.error().debug_message();
  // Generation 9 has no failures, and those of generations 7 and 8 do not count towards it.
  EXPECT_EQ(fresh->incomplete, 0u);
  EXPECT_EQ(rows("SELECT uidvalidity, uid FROM imap_message_failure ORDER BY uidvalidity, uid"),
            (std::vector<test::Row>{{"7", "9"}, {"8", "2"}}));
}

// The thread row follows its messages from page to page: a message stored
// again as read, unflagged and with an earlier date lowers the thread's
// markers and time, and an unread message joining the thread raises them.
TEST_F(SyncImapStore, ThreadMarkersFollowTheirMessagesAcrossPages) {
  // Repeats the arrival time that message() gives a UID, so ts(1) is kNow - 99,999.
  const auto ts = [](std::uint32_t uid) { return std::to_string(kNow - 100'000 + uid); };
  // Reads every thread row, so a second thread created by mistake would fail the comparison as
  // well.
  const auto markers = [&] { return rows("SELECT unread, starred, has_attachment, internal_ts FROM mail_threads"); };
  // The same message as first(), but starred, newer and with an attachment, so that storing it
  // again in its plain form has every marker to lower.
  auto flagged_later = first();
  flagged_later.flagged = true;
  flagged_later.internal_date = kNow;
  flagged_later.attachments.push_back({"a.pdf", "application/pdf", "2", "base64", 10});
  ASSERT_TRUE(persist_imap_page(conn(), "a", "inbox", "INBOX", 7, {flagged_later}));
  EXPECT_EQ(markers(), (std::vector<test::Row>{{"1", "1", "1", std::to_string(kNow)}}));
  auto read = first();
  read.seen = true;
  ASSERT_TRUE(persist_imap_page(conn(), "a", "inbox", "INBOX", 7, {read}));
  // The thread must take its values afresh from the stored message. Keeping the highest values
  // seen would leave the star, the attachment mark and the later time in place.
  EXPECT_EQ(markers(), (std::vector<test::Row>{{"0", "0", "0", ts(1)}}));
  ASSERT_TRUE(persist_imap_page(conn(), "a", "inbox", "INBOX", 7, {read, reply()}));
  EXPECT_EQ(markers(), (std::vector<test::Row>{{"1", "0", "0", ts(2)}}));
}

// Five messages of one thread with one arrival time (INTERNALDATE) and
// Date headers an hour apart, their UIDs not in Date order: the thread row
// shows the newest by Date (its message, sender, subject and snippet, as
// the message's row holds them),
// however the sync writes them: one page, a page each in UID order, the
// page stored again (each row over its stored one), and, once the newest is
// expunged, the next by Date.
TEST_F(SyncImapStore, OneArrivalTimeShowsTheNewestByDateOnTheThreadRow) {
  struct Mail {
    std::uint32_t uid;
    const char* name;
    int hour;
  };
  // By Date the order is UID 2, 4, 5, 1, 3. The newest has neither the lowest nor the highest UID,
  // so choosing by UID at either end would show the wrong message.
  const Mail mails[] = {{1, "Bob", 9}, {2, "Eve", 12}, {3, "Ann", 8}, {4, "Dan", 11}, {5, "Carol", 10}};
  const auto mail = [](const Mail& m, bool seen) {
    FetchedMessage f = message(
        m.uid,
        std::string("From: ") + m.name + " <" + m.name + "@pimo.test>\r\nSubject: Plans from " + m.name +
            "\r\nMessage-ID: <plans-" + std::to_string(m.uid) + "@pimo.test>\r\n" +
            (m.uid == 1 ? "" : "References: <plans-1@pimo.test>\r\n") + "Date: Mon, 1 Jun 2026 " +
            std::to_string(m.hour) + ":00:00 +0000\r\nContent-Type: text/plain\r\n\r\n" + m.name + " writes.\r\n",
        seen);
    // Overrides the time that message() derives from the UID. With all arrivals equal, only the
    // Date header is left to decide.
    f.internal_date = kNow - 50'000;
    return f;
  };
  // Keeps the order in which the UIDs are given, which lets one case store the page backwards.
  const auto page = [&](std::initializer_list<std::uint32_t> uids, bool seen = false) {
    std::vector<FetchedMessage> out;
    for (std::uint32_t uid : uids)
      out.push_back(mail(*std::ranges::find(mails, uid, &Mail::uid), seen));
    return out;
  };
  const auto shown = [&] { return rows("SELECT message_id, sender, subject, snippet FROM mail_threads"); };
  // The message's own row, which the thread row copies, and its sender.
  const auto row_of = [&](const char* id, const char* name) {
    auto message = rows(std::string("SELECT message_id, sender, subject, snippet FROM mail_messages WHERE message_id = '") +
                        id + "'");
    // The snippet is compared with itself, so this checks only id, sender and subject. It is
    // returned with the row so that the thread's snippet can be compared with it.
    EXPECT_EQ(message, (std::vector<test::Row>{{id, name, std::string("Plans from ") + name, message.at(0).at(3)}}));
    return message;
  };
  // The last entry stores all five again in reverse and as read, so each row is written over an
  // existing one, and the thread must still show UID 2.
  const std::vector<std::vector<std::vector<FetchedMessage>>> writes = {
      {page({1, 2, 3, 4, 5})},
      {page({1}), page({2}), page({3}), page({4}), page({5})},
      {page({1, 2, 3, 4, 5}), page({5, 4, 3, 2, 1}, true)},
  };
  for (std::size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE("writes " + std::to_string(i));
    // A fresh database for every way of writing, so none can benefit from a thread row left by
    // another.
    db_ = std::make_unique<test::TestDb>(test::database_at(db::kLatestSchemaVersion));
    for (const auto& messages : writes[i]) ASSERT_TRUE(persist_imap_page(conn(), "a", "inbox", "INBOX", 7, messages));
    EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages"), "5");
    EXPECT_EQ(shown(), row_of("imap:7:2:INBOX", "Eve"));
  }

  db_ = std::make_unique<test::TestDb>(test::database_at(db::kLatestSchemaVersion));
  ASSERT_TRUE(reconcile(full(7, {1, 2, 3, 4, 5}, page({1, 2, 3, 4, 5}))));
  EXPECT_EQ(shown(), row_of("imap:7:2:INBOX", "Eve"));
  RemoteMailboxSnapshot expunged;
  expunged.uidvalidity = 7;
  expunged.highest_modseq = 12;
  expunged.condstore_delta = true;
  // UID 2 is gone. The delta fetches nothing, so the thread row has to be rebuilt from the stored
  // messages, where UID 4 at 11:00 is now the newest.
  expunged.present_uids = {1, 3, 4, 5};
  auto outcome = reconcile(expunged);
  ASSERT_TRUE(outcome) << outcome.error().debug_message();
  EXPECT_EQ(outcome->deleted, 1u);
  EXPECT_EQ(shown(), row_of("imap:7:4:INBOX", "Dan"));
}

// Follows one user mailbox through its states: active, missing from the listing, retired, and
// active again once it is listed.
TEST_F(SyncImapStore, DynamicMailboxesGoMissingRetireAndComeBack) {
  const std::string key = imap_folder_key("a", "Projects");
  exec("INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, uidvalidity, last_uid, last_sync_ms) "
       "VALUES ('a', 'Projects', '" + key + "', 3, 1, " + std::to_string(kNow - 600'000) + ")");
  // The two listings differ only in the last flag of Projects, which decides whether the mailbox
  // counts as there.
  const std::vector<imap_client::ImapSearchMailbox> without = {{"INBOX", "inbox", false, false},
                                                               {"Projects", "other", false, true}};
  const std::vector<imap_client::ImapSearchMailbox> with = {{"INBOX", "inbox", false, false},
                                                            {"Projects", "other", false, false}};
  auto columns = [&] {
    return rows("SELECT dynamic_missing_since_ms, dynamic_missing_probe_failures, dynamic_retired_at_ms "
                "FROM imap_mailbox_state WHERE mailbox = 'Projects'");
  };
  // Listed only with \Flagged: missing.
  ASSERT_TRUE(reconcile_dynamic_mailbox_listing(conn(), "a", without, kNow - 90'000'000));
  EXPECT_EQ(columns(), (std::vector<test::Row>{{std::to_string(kNow - 90'000'000), "0", "NULL"}}));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(write_imap_mailbox_failure(conn(), "a", "Projects", key, "network: lost"));
  // Four failures were written but the counter reads 3, so it stops there.
  EXPECT_EQ(columns()[0][1], "3");
  // A day later without it: retired, and out of the failure count.
  ASSERT_TRUE(reconcile_dynamic_mailbox_listing(conn(), "a", without, kNow));
  EXPECT_EQ(columns()[0][2], std::to_string(kNow));
  EXPECT_EQ(value("SELECT COUNT(*) FROM imap_mailbox_state WHERE dynamic_retired_at_ms IS NULL AND last_error IS NOT NULL"),
            "0");
  // Listed again: active.
  ASSERT_TRUE(reconcile_dynamic_mailbox_listing(conn(), "a", with, kNow + 1));
  // Coming back clears all three columns; a leftover time or count would bring the next retirement
  // closer.
  EXPECT_EQ(columns(), (std::vector<test::Row>{{"NULL", "0", "NULL"}}));
}

// The account's stored size against the full count over its rows after each
// kind of IMAP write, on file stores (the kept figure belongs to a named
// database), beside a neighbour account whose figure stays: the writers keep
// it, so the refresh after them counts nothing again.
TEST_F(SyncImapStore, WritersKeepTheStoredSizeEqualToTheFullCount) {
  const auto with_body = [](std::uint32_t uid, std::string id, std::string subject, std::string body) {
    auto m = message(uid, "From: dan@pimo.test\r\nSubject: " + subject + "\r\nMessage-ID: <" + id +
                              "@pimo.test>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body + "\r\n");
    // Marks the body as downloaded, so its text is stored and becomes part of the size; messages
    // from first() and its siblings bring headers only.
    m.body_fetched = true;
    return m;
  };
  // The message of with_pdf() as it appears after a move: same Message-ID, new UID.
  auto moved_copy = with_pdf();
  moved_copy.uid = 9;
  using Write = std::function<void()>;
  // Builds a delta of generation 7 from the UIDs still there and the arrivals, whose flags are
  // listed too.
  const auto delta = [](std::vector<std::uint32_t> present, std::vector<FetchedMessage> fetched) {
    RemoteMailboxSnapshot d;
    d.uidvalidity = 7;
    d.highest_modseq = 12;
    d.condstore_delta = true;
    d.present_uids = std::move(present);
    d.fetched = std::move(fetched);
    for (const auto& m : d.fetched) d.remote_flags.push_back({m.uid, m.seen, m.flagged, 12});
    return d;
  };
  // A setup is counted before the write.
  const struct {
    const char* name;
    Write write;
    const char* setup = nullptr;
  } cases[] = {
      {"a new message in a delta",
       [&] { ASSERT_TRUE(reconcile(delta({1, 2, 3, 4}, {with_body(4, "m4", "Grüße", "Schöne Grüße aus Köln")}))); }},
      {"an expunged message", [&] { ASSERT_TRUE(reconcile(delta({1, 3}, {}))); }},
      {"the stale rows of a full snapshot", [&] { ASSERT_TRUE(reconcile(full(7, {1}, {}))); }},
      {"stored messages written again",
       [&] { ASSERT_TRUE(reconcile(full(7, {1, 2, 3}, {with_body(1, "m1", "Hello", "a body now"), reply()}))); }},
      {"a page of new messages",
       [&] {
         ASSERT_TRUE(persist_imap_page(conn(), "a", "inbox", "INBOX", 7,
                                       {with_body(20, "m20", "Twenty", "body twenty"), with_body(21, "m21", "", "")}));
       }},
      {"a page with a stored message",
       [&] {
         ASSERT_TRUE(persist_imap_page(conn(), "a", "inbox", "INBOX", 7,
                                       {with_body(1, "m1", "Hello again", "longer than before"), with_body(22, "m22", "x", "y")}));
       }},
      {"a copy the server's message supersedes",
       [&] {
         // The setup has turned the row of UID 2 into a copy without a place on the server.
         // Receiving the reply again must replace that copy, and its longer snippet has to leave
         // the figure with it.
         ASSERT_TRUE(reconcile(delta({1, 2, 3}, {reply()})));
         // Confirms that the copy really was replaced; otherwise the sizes could agree without
         // this path having run.
         ASSERT_EQ(value("SELECT COUNT(*) FROM mail_messages WHERE message_id = 'local-copy'"), "0");
       },
       "UPDATE mail_messages SET imap_uid = NULL, imap_mailbox = NULL, imap_uidvalidity = NULL, "
       "message_id = 'local-copy', snippet = 'the copy''s own snippet' WHERE account_id = 'a' AND imap_uid = 2"},
      {"a new UID generation",
       [&] { ASSERT_TRUE(reset_imap_generation(conn(), "a", "INBOX", "inbox", 8)); }},
      {"a body downloaded",
       [&] {
         // Adds plain text and HTML for UID 1; both count towards the size.
         auto stored = persist_materialized_imap_content_with_connection(
             conn(), {"a", "imap:7:1:INBOX", "INBOX", 1, 7}, "the body, downloaded", "<p>the body, downloaded</p>",
             {}, 2'000, std::nullopt);
         ASSERT_TRUE(stored && *stored);
       }},
      {"a moved message met at its new place",
       [&] {
         // The message is first stored at its new place, so that two rows exist when the move is
         // recorded. The old row is then dropped, and as the setup gave it a snippet of its own,
         // its length cannot be taken from the row that stays.
         ASSERT_TRUE(reconcile(full(7, {9}, {moved_copy}), "Archive", "archive"));
         auto recorded = mail::mutations::record_moved_imap_location_in_connection(
             conn(), "a", "message", "imap:7:3:INBOX", mail::mutations::ImapMovedPlace{"Archive", 7, 9, "archive"}, kNow);
         ASSERT_TRUE(recorded) << recorded.error();
         ASSERT_EQ(value("SELECT COUNT(*) FROM mail_messages WHERE message_id = 'imap:7:3:INBOX'"), "0");
       },
       "UPDATE mail_messages SET snippet = 'the old place''s own snippet' WHERE message_id = 'imap:7:3:INBOX'"},
  };
  test::TempDir dir;
  int full_counts = 0;
  int stores = 0;
  // Returns -1 on failure, a value that no sum of lengths can equal.
  const auto refresh = [&](std::string_view account) {
    auto bytes = db::refresh_storage_bytes(conn(), account, kNow);
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().text());
    return bytes.value_or(-1);
  };
  // Worded so that the trace does not take it for the refresh's own.
  const auto counted = [&](const std::string& account) {
    // LENGTH of a text counts characters and not bytes, so "Grüße" adds 5 although it takes 7
    // bytes in UTF-8. The case with umlauts would expose a writer that adds up bytes.
    return std::stoll(value("SELECT COALESCE(SUM(LENGTH(body_text) + LENGTH(body_html) + LENGTH(snippet) + "
                            "LENGTH(subject)), 0) FROM mail_messages WHERE '" + account + "' = account_id"));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir.path() / ("mail-" + std::to_string(++stores) + ".db");
    ASSERT_TRUE(db::create_fresh_database(file));
    auto opened = db::Connection::open(file);
    ASSERT_TRUE(opened) << opened.error().text();
    db_ = std::make_unique<test::TestDb>(test::TestDb{std::move(*opened)});
    sqlite3_trace_v2(
        db_->get(), SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void* p, void*) -> int {
          const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
          // Recognises the store's full count by the end of its text, so this must be kept in step
          // with the statement that refresh_storage_bytes() runs.
          if (sql != nullptr && std::string_view(sql).ends_with("FROM mail_messages WHERE account_id = ?1"))
            ++*static_cast<int*>(ctx);
          return 0;
        },
        &full_counts);
    ASSERT_TRUE(reconcile(full(7, {1, 2, 3}, {first(), reply(), with_pdf()})));
    // A second account with mail under the same mailbox name, to show that a write for "a" does
    // not touch the figure of "b".
    auto neighbour = reconcile_into_store(conn(), "b", "inbox", "INBOX", read_imap_mailbox_state(conn(), "b", "INBOX").value(),
                                          full(5, {1}, {with_body(1, "b1", "Neighbour", "the neighbour's own")}), kNow);
    ASSERT_TRUE(neighbour) << neighbour.error().debug_message();
    if (c.setup) exec(c.setup);
    // The setup changed rows by plain SQL, which no writer accounts for. Refreshing here makes the
    // kept figure right again before the write under test.
    for (const std::string account : {"a", "b"}) ASSERT_EQ(refresh(account), counted(account));
    const std::int64_t neighbour_bytes = refresh("b");
    c.write();
    // Reset after the write, so only a count made by the next refresh is seen. A writer that
    // merely discarded the figure would still give the right size, but this counter would then
    // read 1.
    full_counts = 0;
    EXPECT_EQ(refresh("a"), counted("a"));
    EXPECT_EQ(full_counts, 0);
    EXPECT_EQ(refresh("b"), neighbour_bytes);
  }
}

// Retiring takes more than a day's absence, enough failed probes and a last error. Each case falls
// short in one of these and must leave the mailbox in place.
TEST_F(SyncImapStore, AMissingMailboxStaysWhileTheRetireRuleIsNotMet) {
  const std::string key = imap_folder_key("a", "Lists");
  struct Case {
    const char* name;
    std::int64_t missing_for_ms;
    int probes;
    const char* last_error;
  };
  // The first case is an hour short of a day despite five probes. The second has two failed
  // probes, where the lifecycle test retires with three. In the third the error text is only
  // blanks, which counts as no error.
  const Case cases[] = {
      {"23 hours, five failed probes", 23 * 3'600'000LL, 5, "network: lost"},
      {"two days, two failed probes", 48 * 3'600'000LL, 2, "network: lost"},
      {"two days, last sync succeeded", 48 * 3'600'000LL, 3, "  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM imap_mailbox_state");
    exec("INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, uidvalidity, last_uid, last_sync_ms, "
         "last_error, dynamic_missing_since_ms, dynamic_missing_probe_failures) VALUES ('a', 'Lists', '" + key +
         "', 3, 1, " + std::to_string(kNow - 1'000) + ", '" + c.last_error + "', " +
         std::to_string(kNow - c.missing_for_ms) + ", " + std::to_string(c.probes) + ")");
    // The listing is empty, so the mailbox is still missing in every case and only the retire rule
    // keeps it.
    ASSERT_TRUE(reconcile_dynamic_mailbox_listing(conn(), "a", {}, kNow));
    EXPECT_EQ(value("SELECT dynamic_retired_at_ms FROM imap_mailbox_state"), "NULL");
  }
}

}  // namespace
}  // namespace pimo::sync_imap
