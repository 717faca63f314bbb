// The store writes of a body fetched on demand and of a proven relocation,
// on a migrated database seeded by the sync's own message writer: what
// they write, the addresses they refuse, and a failure at each step leaving
// the store as it was.
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "core/mail/attachments.h"
#include "core/sync_imap/body_persistence.h"
#include "core/sync_imap/message_content.h"
#include "core/sync_imap/message_persistence.h"
#include "support/fake_environment.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace pimo::sync_imap {
namespace {

using imap_client::FetchedAttachmentMetadata;
using imap_client::FetchedMessage;
using test::Row;

// The clock during seeding. It differs from the later time, so an updated_at_ms equal to kLater
// proves that the call under test wrote the row.
constexpr std::int64_t kSynced = 1'800'000'000'000;
constexpr std::int64_t kLater = kSynced + 60'000;

// A thread update that leaves a deferred foreign-key violation behind, so
// that the transaction fails at its commit.
constexpr const char* kOrphanAtCommit =
    "CREATE TEMP TABLE commit_parent (id TEXT PRIMARY KEY); "
    "CREATE TEMP TABLE commit_child (ref TEXT REFERENCES commit_parent(id) DEFERRABLE INITIALLY DEFERRED); "
    "CREATE TEMP TRIGGER fail_step AFTER UPDATE ON mail_threads BEGIN INSERT INTO commit_child VALUES ('orphan'); END";
// Runs once the failed call is over. The trigger goes first because it writes into the child
// table, and the child goes before the parent it refers to.
constexpr const char* kOrphanAtCommitGone =
    "DROP TRIGGER fail_step; DROP TABLE commit_child; DROP TABLE commit_parent";

// A message as a sync pass without bodies sees it: raw holds the headers and their closing blank
// line, and the attachments come from the server's structure.
FetchedMessage metadata(std::uint32_t uid, std::string headers, std::vector<FetchedAttachmentMetadata> attachments) {
  FetchedMessage m;
  m.uid = uid;
  m.raw = std::move(headers);
  // The date grows with the UID, one millisecond for each, so message 2 is later than message 1
  // and represents their thread.
  m.internal_date = kSynced - 100'000 + uid;
  // Gives 1001 to 1003 for the seeded messages, which cannot be confused with the 5,000 that
  // store() writes.
  m.rfc822_size = 1'000 + uid;
  m.attachments = std::move(attachments);
  return m;
}

class SyncImapBodyStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is set before anything is written, since the writers take their update times from
    // it.
    set_clock(kSynced);
    db_ = std::make_unique<test::TestDb>(test::database_at(db::kLatestSchemaVersion));
    // Thread "m1@pimo.test": a message with a PDF known from its
    // BODYSTRUCTURE and a later reply that represents the thread.
    // Thread "m3@pimo.test": one message with an image.
    const std::vector<FetchedMessage> synced = {
        metadata(1, "From: Bob <bob@pimo.test>\r\nSubject: Hello\r\nMessage-ID: <m1@pimo.test>\r\n\r\n",
                 {{"report.pdf", "application/pdf", "2", "base64", 4'096}}),
        metadata(2,
                 "From: Ann <ann@pimo.test>\r\nSubject: Re: Hello\r\nMessage-ID: <m2@pimo.test>\r\n"
                 "References: <m1@pimo.test>\r\n\r\n",
                 {}),
        metadata(3, "From: Carol <carol@pimo.test>\r\nSubject: Photos\r\nMessage-ID: <m3@pimo.test>\r\n\r\n",
                 {{"photo.png", "image/png", "2", "base64", 2'048}}),
    };
    auto projection = message_content::project_fetched_messages("a", "inbox", "INBOX", 7, synced, kSynced);
    // A message that could not be projected would be missing from the rows without an error, and
    // the tests would run on an incomplete store.
    ASSERT_TRUE(projection.failed_uids.empty());
    for (const auto& row : projection.rows) {
      auto stored = persist_parsed_row(conn(), row);
      ASSERT_TRUE(stored) << stored.error().debug_message();
    }
    // The full-text entries are brought up to date for both threads, so that dump() starts from a
    // state in which index and tables agree.
    auto fts = db::refresh_thread_fts_targets(conn(), "a", {"m1@pimo.test", "m3@pimo.test"});
    ASSERT_TRUE(fts) << fts.error();
    // Moved only after all seeding is done; rows with the earlier time are then known to be
    // untouched.
    set_clock(kLater);
  }
  void set_clock(std::int64_t ms) {
    // ms is captured by value because the environment keeps the function after this call has
    // returned.
    env_.set_wall_clock([ms] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)); });
  }
  db::Connection& conn() { return *db_->conn; }
  std::vector<Row> rows(const std::string& sql) { return test::query_rows(db_->get(), sql); }
  std::string value(const std::string& sql) { return test::query_value(db_->get(), sql); }
  void exec(const std::string& sql) {
    auto done = test::exec_sql(db_->get(), sql);
    ASSERT_TRUE(done) << done.error() << "\n" << sql;
  }
  // Everything these writes may touch, as text.
  std::string dump() {
    // Two dumps are compared as strings, so the order of the rows has to be fixed. Selecting all
    // columns makes a change in a column that no test names show up as well.
    std::string out;
    for (const char* table : {"mail_messages", "mail_threads", "mail_attachments"})
      for (const auto& row : rows(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2")) {
        out += table;
        for (const auto& v : row) out += "|" + v;
        out += "\n";
      }
    // The full-text table is read by named columns and is part of the comparison, because a
    // rollback has to restore it along with the ordinary tables.
    for (const auto& row : rows("SELECT thread_id, subject, snippet, body FROM mail_threads_fts ORDER BY 1"))
      out += "fts|" + row[0] + "|" + row[1] + "|" + row[2] + "|" + row[3] + "\n";
    return out;
  }

  // The message id is made of the UIDVALIDITY, UID and mailbox at the time of the first sync: UID
  // 3 gives "imap:7:3:INBOX". It is a fixed name from then on, while the fields after it say where
  // the message is now.
  static ImapBodyAddress address(std::uint32_t uid) {
    return {"a", "imap:7:" + std::to_string(uid) + ":INBOX", "INBOX", uid, 7};
  }
  // There are three outcomes: an error, false when the address matches no row and nothing was
  // written, and true when the body was stored. The HTML is derived from the text, so one argument
  // fills both columns.
  std::expected<bool, std::string> store(const ImapBodyAddress& at, std::string text = "Fetched body",
                                         std::vector<FetchedAttachmentMetadata> attachments = {},
                                         std::optional<bool> concern = std::nullopt) {
    return persist_materialized_imap_content_with_connection(conn(), at, text, "<p>" + text + "</p>", attachments,
                                                             5'000, concern);
  }
  // Moves a seeded INBOX message to the folder "archive". The new address takes the UIDVALIDITY
  // before the UID, the reverse of ImapBodyAddress.
  std::expected<void, std::string> relocate(std::uint32_t old_uid, std::string_view mailbox, std::uint32_t uidvalidity,
                                            std::uint32_t uid, std::uint32_t old_uidvalidity = 7) {
    return persist_relocated_imap_body_address_with_connection(conn(), "a", "imap:7:" + std::to_string(old_uid) +
                                                                                 ":INBOX",
                                                               "INBOX", old_uidvalidity, old_uid, "archive", mailbox,
                                                               uidvalidity, uid);
  }

  // A failure injected before a call and taken away after it.
  struct Injection {
    // An empty setup and teardown mean that the arguments of the call are themselves the reason
    // for the refusal.
    const char* name;
    std::string setup;
    std::string teardown;
    std::string error;
  };
  // The call returns its error, or nullopt on success; an unexpected success therefore fails the
  // comparison, as c.error is always set.
  void expect_refused_unchanged(const Injection& c, const std::function<std::optional<std::string>()>& call) {
    SCOPED_TRACE(c.name);
    // Taken before the setup and compared after the teardown, so that the injected trigger or
    // transaction is itself outside the comparison.
    const auto before = dump();
    if (!c.setup.empty()) exec(c.setup);
    const auto error = call();
    // Has to run before the second dump: in the case with an open transaction this is the ROLLBACK
    // that frees the connection again.
    if (!c.teardown.empty()) exec(c.teardown);
    EXPECT_EQ(error, std::optional<std::string>(c.error));
    EXPECT_EQ(dump(), before);
  }

  // Declared before the database and so destroyed after it; the clock outlives everything that may
  // read it.
  test::FakeEnvironment env_;
  std::unique_ptr<test::TestDb> db_;
};

TEST_F(SyncImapBodyStore, TheBodyAttachmentsThreadAndFullTextAreStored) {
  // The photo is at section 2, where the sync has already stored a row, so that row keeps its id.
  // The other two parts are new and are numbered by their place in this list, _att_1 and _att_2.
  const std::vector<FetchedAttachmentMetadata> attachments = {
      {"photo.png", "image/png", "2", "base64", 2'048},
      {"notes.txt", "text/plain", "3", "quoted-printable", 120},
      {"forwarded.eml", "message/rfc822", "4", "7bit", 900},
  };
  // The snippet turns each run of white space into one space: the line feed with two spaces and
  // the tab both become a single one, while the body keeps them.
  auto stored = store(address(3), "Holiday\n  photos\tattached", attachments, true);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(*stored);

  // The size of 5000 replaces the 1003 known from the sync, and the marker given as true is stored
  // as 1.
  EXPECT_EQ(rows("SELECT body_text, body_html, snippet, has_attachment, imap_body_materialized, imap_rfc822_size, "
                 "updated_at_ms, remote_content_auth_concern FROM mail_messages WHERE imap_uid = 3"),
            (std::vector<Row>{{"Holiday\n  photos\tattached", "<p>Holiday\n  photos\tattached</p>",
                               "Holiday photos attached", "1", "1", "5000", std::to_string(kLater), "1"}}));
  EXPECT_EQ(rows("SELECT attachment_id, thread_id, filename, mime_type, size_bytes, gmail_attachment_id, "
                 "imap_body_section, content_transfer_encoding FROM mail_attachments WHERE message_id = "
                 "'imap:7:3:INBOX' ORDER BY 1"),
            (std::vector<Row>{
                {"imap:7:3:INBOX_att_0", "m3@pimo.test", "photo.png", "image/png", "2048", "NULL", "2", "base64"},
                {"imap:7:3:INBOX_att_1", "m3@pimo.test", "notes.txt", "text/plain", "120", "NULL", "3",
                 "quoted-printable"},
                {"imap:7:3:INBOX_att_2", "m3@pimo.test", "forwarded.eml", "message/rfc822", "900", "NULL", "4",
                 "7bit"}}));
  // The message is alone in its thread and so represents it, which is why its snippet becomes that
  // of the thread.
  EXPECT_EQ(rows("SELECT snippet, has_attachment, updated_at_ms FROM mail_threads WHERE thread_id = 'm3@pimo.test'"),
            (std::vector<Row>{{"Holiday photos attached", "1", std::to_string(kLater)}}));
  EXPECT_EQ(value("SELECT snippet FROM mail_threads_fts WHERE thread_id = 'm3@pimo.test'"), "Holiday photos attached");
  // The search is limited to the body column, so a hit on the snippet alone would not pass.
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_threads_fts WHERE mail_threads_fts MATCH 'body:holiday'"), "1");
}

TEST_F(SyncImapBodyStore, ABodyWithoutAttachmentsReplacesTheMetadataListAndKeepsTheThreadSnippet) {
  exec("UPDATE mail_messages SET remote_content_auth_concern = 0 WHERE imap_uid = 1");
  // Read before the store call: this message does not represent the thread, and its new snippet
  // must not replace this one.
  const auto thread_snippet = value("SELECT snippet FROM mail_threads WHERE thread_id = 'm1@pimo.test'");
  // Precondition: without the marker set beforehand, its later value of 0 would prove nothing.
  ASSERT_EQ(value("SELECT has_attachment FROM mail_threads WHERE thread_id = 'm1@pimo.test'"), "1");

  auto stored = store(address(1), "Plain answer");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(*stored);
  // The list of a fetched body is complete, so an empty one removes the PDF row that the sync had
  // stored from metadata.
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_attachments WHERE message_id = 'imap:7:1:INBOX'"), "0");
  // No auth concern given: the stored one stays.
  EXPECT_EQ(rows("SELECT body_text, snippet, has_attachment, remote_content_auth_concern FROM mail_messages "
                 "WHERE imap_uid = 1"),
            (std::vector<Row>{{"Plain answer", "Plain answer", "0", "0"}}));
  // The reply represents the thread: its snippet stays; the attachment
  // marker is the maximum over the thread's messages.
  EXPECT_EQ(rows("SELECT message_id, snippet, has_attachment, updated_at_ms FROM mail_threads "
                 "WHERE thread_id = 'm1@pimo.test'"),
            (std::vector<Row>{{"imap:7:2:INBOX", thread_snippet, "0", std::to_string(kLater)}}));
  // The index covers the bodies of all the thread's messages, so the thread is found by a word
  // from a message that does not represent it.
  EXPECT_EQ(value("SELECT thread_id FROM mail_threads_fts WHERE mail_threads_fts MATCH 'body:answer'"), "m1@pimo.test");

  // Another message of the thread with an attachment keeps the marker.
  exec("UPDATE mail_messages SET has_attachment = 1 WHERE imap_uid = 2");
  // The other message has only its flag set and no attachment row, which shows that the thread's
  // marker is taken from the message flags and not from a count of attachments.
  ASSERT_TRUE(store(address(1), "Plain answer"));
  EXPECT_EQ(value("SELECT has_attachment FROM mail_threads WHERE thread_id = 'm1@pimo.test'"), "1");
}

// A download of a part runs between its row's lookup and its blob link;
// the body of the message may be stored in between (the invoice worker
// fetches it while the reader opens the attachment). The part's row
// survives with its id, so the link lands on it; later bodies keep the link.
TEST_F(SyncImapBodyStore, APartAlreadyStoredKeepsItsRowAndBlobLinkAcrossBodies) {
  const std::string message = "imap:7:1:INBOX";
  // A row under an id of another writer for the same part, beside the sync's.
  exec("INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename, mime_type, "
       "size_bytes, imap_body_section) VALUES ('other', '" + message + "', 'm1@pimo.test', 'a', 'old.txt', "
       "'text/plain', 0, '4'); "
       "INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename, mime_type, "
       "size_bytes, blob_sha256) VALUES ('zip:61:d', '" + message + "', 'm1@pimo.test', 'a', 'in.xml', "
       "'application/xml', 5, 'd')");
  // Plays the first half of a download: the id "_att_0" is looked up here and used again only
  // after the body has been stored.
  auto meta = mail::attachments::lookup_attachment_meta(conn(), "a", message, message + "_att_0");
  ASSERT_TRUE(meta && *meta) << (meta ? "missing" : meta.error());

  // The body lists a new part first and the PDF second.
  const std::vector<FetchedAttachmentMetadata> body = {
      {"notes.txt", "text/plain", "3", "7bit", 120},
      {"report.pdf", "application/pdf", "2", "base64", 5'000},
      {"old.txt", "text/plain", "4", "7bit", 10},
  };
  // The parts are matched to rows by section, not by position. The PDF, second in this list, keeps
  // _att_0, and old.txt at section 4 keeps the id "other".
  ASSERT_TRUE(store(address(1), "Fetched body", body));
  // The second half of the download, with the id from before the body. Were the row deleted and
  // inserted under another id, this link would have nothing to land on.
  auto linked = mail::attachments::link_attachment_blob_in_connection(conn(), std::string(64, 'c'), 3'650,
                                                                      message + "_att_0", "a", message);
  ASSERT_TRUE(linked) << linked.error();

  // notes.txt comes first in the list, but _att_0 belongs to the PDF, so its new row is named
  // after its section instead, _att_s3. The PDF shows 3650, the size of the linked blob, and not
  // the 5,000 that the body declared.
  const std::vector<Row> expected = {
      {message + "_att_0", "report.pdf", "2", std::string(64, 'c'), "3650"},
      {message + "_att_s3", "notes.txt", "3", "NULL", "120"},
      {"other", "old.txt", "4", "NULL", "10"},
      {"zip:61:d", "in.xml", "NULL", "d", "5"},  // unpacked from an archive of the message
  };
  const std::string listed =
      "SELECT attachment_id, filename, imap_body_section, blob_sha256, size_bytes FROM mail_attachments "
      "WHERE message_id = '" + message + "' ORDER BY 1";
  EXPECT_EQ(rows(listed), expected);
  // The same body again changes nothing; one without a part drops its row.
  ASSERT_TRUE(store(address(1), "Fetched body", body));
  // The declared 5,000 must not overwrite the size of a linked blob, and the blob hash has to
  // survive the update of its row.
  EXPECT_EQ(rows(listed), expected);
  ASSERT_TRUE(store(address(1), "Fetched body", {body[1]}));
  // The rows at sections 3 and 4 are gone because the body no longer lists them. The unpacked row
  // stays: it has no section, so a body's part list says nothing about it.
  EXPECT_EQ(rows(listed), (std::vector<Row>{expected[0], expected[3]}));
}

TEST_F(SyncImapBodyStore, AnAddressThatIsNoLongerCurrentWritesNothing) {
  // A new UIDVALIDITY generation between the fetch and the store.
  exec("UPDATE mail_messages SET imap_uidvalidity = 8 WHERE imap_uid = 3");
  // Each case differs from a stored address in one respect, so a check that left out the
  // UIDVALIDITY, the UID, the mailbox or the account would write here. UID 4 has not been seeded
  // at all.
  struct Case {
    const char* name;
    ImapBodyAddress at;
  } cases[] = {
      {"UIDVALIDITY changed", address(3)},
      {"another UID", {"a", "imap:7:1:INBOX", "INBOX", 9, 7}},
      {"another mailbox", {"a", "imap:7:1:INBOX", "Archive", 1, 7}},
      {"another account", {"b", "imap:7:1:INBOX", "INBOX", 1, 7}},
      {"a deleted message", address(4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = dump();
    // An attachment and a verdict are passed along so that a write to either place would show in
    // the dump, not just one to the body.
    auto stored = store(c.at, "Fetched body", {{"x.pdf", "application/pdf", "2", "base64", 1}}, true);
    ASSERT_TRUE(stored) << stored.error();
    // This is an ordinary outcome and not an error: the message has moved on since the fetch, and
    // the caller learns that from the false.
    EXPECT_FALSE(*stored);
    EXPECT_EQ(dump(), before);
  }
}

TEST_F(SyncImapBodyStore, AFailureAtAnyBodyWriteStepLeavesTheStoreUnchanged) {
  // RAISE(ABORT) undoes only the statement that fired the trigger and leaves the transaction open
  // with the earlier steps in it. The dump can therefore be unchanged only if the store rolls back
  // itself.
  auto fail = [](const char* when) {
    return std::string("CREATE TEMP TRIGGER fail_step ") + when + " BEGIN SELECT RAISE(ABORT, 'injected'); END";
  };
  const std::string drop = "DROP TRIGGER fail_step";
  // The cases follow the order of the steps, and each error text begins with the step that failed.
  // RAISE(IGNORE) skips the row without an error, so only the check of the row count can notice
  // it. The full-text case creates the staging table beforehand to have something to put its
  // trigger on; dropping that table removes the trigger too.
  const Injection cases[] = {
      {"a transaction already open", "BEGIN", "ROLLBACK",
       "begin on-demand IMAP body transaction: cannot start a transaction within a transaction"},
      {"message update", fail("BEFORE UPDATE ON mail_messages"), drop, "update on-demand IMAP body: injected"},
      {"message update skipped",
       "CREATE TEMP TRIGGER fail_step BEFORE UPDATE ON mail_messages BEGIN SELECT RAISE(IGNORE); END", drop,
       "update on-demand IMAP body matched 0 rows instead of one"},
      {"attachment delete", fail("BEFORE DELETE ON mail_attachments"), drop,
       "delete on-demand IMAP attachments: injected"},
      {"attachment insert", fail("BEFORE INSERT ON mail_attachments"), drop,
       "insert on-demand IMAP attachment: injected"},
      {"thread update", fail("BEFORE UPDATE ON mail_threads"), drop, "update on-demand IMAP thread: injected"},
      {"full-text rebuild",
       "CREATE TEMP TABLE pimo_fts_target_thread (thread_id TEXT PRIMARY KEY) WITHOUT ROWID; " +
           fail("BEFORE INSERT ON pimo_fts_target_thread"),
       "DROP TABLE IF EXISTS temp.pimo_fts_target_thread",
       "rebuild on-demand IMAP FTS: stage mail thread FTS target: injected"},
      {"commit", kOrphanAtCommit, kOrphanAtCommitGone,
       "commit on-demand IMAP body transaction: FOREIGN KEY constraint failed"},
  };
  // The stored PDF is at section 2: a part at section 3 deletes its row and
  // inserts one; the PDF itself updates its row.
  auto store_at = [&](const char* section) {
    // section is captured by value because the returned function is called after store_at has
    // ended.
    return [&, section]() -> std::optional<std::string> {
      auto stored = store(address(1), "Fetched body", {{"x.pdf", "application/pdf", section, "base64", 1}}, true);
      if (stored) return std::nullopt;
      return stored.error();
    };
  };
  // All of these use section 3, so that one call passes through both the delete and the insert of
  // an attachment.
  for (const auto& c : cases) expect_refused_unchanged(c, store_at("3"));
  expect_refused_unchanged({"attachment update", fail("BEFORE UPDATE ON mail_attachments"), drop,
                            "update on-demand IMAP attachment: injected"},
                           store_at("2"));
  // The store still takes the body afterwards.
  auto stored = store(address(1));
  // An open transaction or a trigger left over from a case above would make this call fail.
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(*stored);
}

TEST_F(SyncImapBodyStore, ARelocationMovesTheRowAndTheThreadItRepresents) {
  // Attachments refer to the message id, which a relocation does not change, so their rows must
  // come out identical.
  const auto attachments_before = rows("SELECT * FROM mail_attachments ORDER BY 1, 2");
  ASSERT_TRUE(relocate(3, "Archive", 9, 40));
  // The id still spells the old address, UIDVALIDITY 7 and UID 3 in INBOX, while the columns hold
  // 9 and 40 in Archive. The address must therefore be read from the columns and not parsed from
  // the id.
  EXPECT_EQ(rows("SELECT message_id, folder, imap_mailbox, imap_uidvalidity, imap_uid, imap_local_identity_stable, "
                 "updated_at_ms, thread_id FROM mail_messages WHERE message_id = 'imap:7:3:INBOX'"),
            (std::vector<Row>{{"imap:7:3:INBOX", "archive", "Archive", "9", "40", "1", std::to_string(kLater),
                               "m3@pimo.test"}}));
  // The folder of a thread is that of the message representing it, here its only one.
  EXPECT_EQ(rows("SELECT folder, updated_at_ms FROM mail_threads WHERE thread_id = 'm3@pimo.test'"),
            (std::vector<Row>{{"archive", std::to_string(kLater)}}));
  EXPECT_EQ(rows("SELECT * FROM mail_attachments ORDER BY 1, 2"), attachments_before);

  // A message that does not represent its thread moves alone.
  ASSERT_TRUE(relocate(1, "Archive", 9, 41));
  EXPECT_EQ(value("SELECT folder FROM mail_messages WHERE message_id = 'imap:7:1:INBOX'"), "archive");
  // The reply, UID 2, represents this thread and is still in the inbox.
  EXPECT_EQ(value("SELECT folder FROM mail_threads WHERE thread_id = 'm1@pimo.test'"), "inbox");

  // The body write follows the new address, not the old one.
  auto at_old = store(address(3));
  ASSERT_TRUE(at_old) << at_old.error();
  // Someone who still holds the old address after the move gets false and writes nothing.
  EXPECT_FALSE(*at_old);
  // The id is the same as before; only mailbox, UID and UIDVALIDITY are those of the new place.
  auto at_new = store({"a", "imap:7:3:INBOX", "Archive", 40, 9});
  ASSERT_TRUE(at_new) << at_new.error();
  EXPECT_TRUE(*at_new);
}

TEST_F(SyncImapBodyStore, RefusedOrFailedRelocationsLeaveTheStoreUnchanged) {
  auto fail = [](const char* when) {
    return std::string("CREATE TEMP TRIGGER fail_step ") + when + " BEGIN SELECT RAISE(ABORT, 'injected'); END";
  };
  const std::string drop = "DROP TRIGGER fail_step";
  // A UID with no row and the right UID under the older UIDVALIDITY 6 give the same error, since
  // both are part of the match.
  struct Case {
    Injection injection;
    std::uint32_t old_uid;
    std::uint32_t old_uidvalidity;
    // The value 2 together with the INBOX and UIDVALIDITY 7 is the address of the reply, which
    // makes the collision; 40 is free.
    std::uint32_t new_uid;
  } cases[] = {
      {{"the new address is another row's", "", "", "verified IMAP relocation collides with an existing cache row"},
       3, 7, 2},
      {{"the old address is no row's", "", "", "IMAP body relocation matched 0 cache rows instead of one"}, 9, 7, 40},
      {{"the old address is of an older generation", "", "",
        "IMAP body relocation matched 0 cache rows instead of one"},
       3, 6, 40},
      {{"a transaction already open", "BEGIN", "ROLLBACK",
        "begin IMAP body relocation: cannot start a transaction within a transaction"},
       3, 7, 40},
      {{"message update", fail("BEFORE UPDATE ON mail_messages"), drop, "persist IMAP body relocation: injected"},
       3, 7, 40},
      {{"thread update", fail("BEFORE UPDATE ON mail_threads"), drop, "update relocated IMAP thread folder: injected"},
       3, 7, 40},
      {{"commit", kOrphanAtCommit, kOrphanAtCommitGone, "commit IMAP body relocation: FOREIGN KEY constraint failed"},
       3, 7, 40},
  };
  for (const auto& c : cases) {
    // The collision case targets the reply's address in the same mailbox.
    const std::string mailbox = c.new_uid == 2 ? "INBOX" : "Archive";
    // The function is called before the loop moves on, so it may hold the case and the mailbox by
    // reference.
    expect_refused_unchanged(c.injection, [&]() -> std::optional<std::string> {
      auto moved = relocate(c.old_uid, mailbox, 7, c.new_uid, c.old_uidvalidity);
      if (moved) return std::nullopt;
      return moved.error();
    });
  }
  // Its own address is no collision.
  EXPECT_TRUE(relocate(3, "INBOX", 7, 3));
}

// Both writes take the write lock when they begin: while a sync pass holds
// it they fail at once at their first step instead of reading first and
// failing halfway on the lock upgrade.
TEST(SyncImapBodyStoreLock, BothWritesTakeTheWriteLockWhenTheyBegin) {
  // The database has to be a file, because two connections must compete for the lock of the same
  // store.
  test::TempDir dir;
  const auto path = dir.path() / "mail_cache.db";
  ASSERT_TRUE(db::create_fresh_database(path));
  auto ours = db::Connection::open(path);
  auto sync = db::Connection::open(path);
  ASSERT_TRUE(ours && sync);
  FetchedMessage m;
  m.uid = 3;
  m.raw = "From: carol@pimo.test\r\nSubject: Photos\r\nMessage-ID: <m3@pimo.test>\r\n\r\n";
  auto projection = message_content::project_fetched_messages("a", "inbox", "INBOX", 7, {m}, kSynced);
  ASSERT_EQ(projection.rows.size(), 1u);
  ASSERT_TRUE(persist_parsed_row(**ours, projection.rows[0]));

  // BEGIN IMMEDIATE takes the write lock at once, without a write, and holds it until the ROLLBACK
  // below.
  ASSERT_TRUE((*sync)->exec("BEGIN IMMEDIATE"));
  auto stored = persist_materialized_imap_content_with_connection(**ours, {"a", "imap:7:3:INBOX", "INBOX", 3, 7},
                                                                  "body", "", {}, 10, std::nullopt);
  ASSERT_FALSE(stored);
  // The prefix names the begin step. With a transaction that took the lock only at its first
  // write, the same error would carry the name of a later step.
  EXPECT_EQ(stored.error(), "begin on-demand IMAP body transaction: database is locked");
  auto moved = persist_relocated_imap_body_address_with_connection(**ours, "a", "imap:7:3:INBOX", "INBOX", 7, 3,
                                                                   "archive", "Archive", 9, 40);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "begin IMAP body relocation: database is locked");
  ASSERT_TRUE((*sync)->exec("ROLLBACK"));

  // The same call as before now succeeds, so the lock was the only obstacle. That it still finds
  // the INBOX address also shows that the refused relocation changed nothing.
  auto after = persist_materialized_imap_content_with_connection(**ours, {"a", "imap:7:3:INBOX", "INBOX", 3, 7},
                                                                 "body", "", {}, 10, std::nullopt);
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(*after);
}

}  // namespace
}  // namespace pimo::sync_imap
