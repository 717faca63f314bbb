// The store side of the raw export and of empty Trash on a private
// database: the safe file name, the source's metadata lookup, and which
// rows the local Trash purge of an IMAP account takes.
#include <gtest/gtest.h>

#include "core/mail/empty_trash.h"
#include "core/mail/raw.h"
#include "support/schema_support.h"

namespace pimo::mail {
namespace {

// Checks the raw export helpers and the Trash purge without any network. The first tests compare
// pure functions with tables of expected values: file name cleaning and error envelopes. The
// RawStore tests insert rows into a fresh database, run the lookup or the purge on that same
// connection, and query what is left. The last test covers how a list of ids is split into
// batches.
TEST(RawFilename, SafeComponents) {
  // Letters, digits, "-" and "_" pass, and each other character becomes one "_", counted by code
  // point: three 3-byte characters give "___", not nine. The result stops at 80 characters, so 79
  // letters, one wide character and "zz" end in a single "_". Empty input falls back to "source".
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc.DEF_123", "abc_DEF_123"},
      {"<id@host> a,b;c", "_id_host__a_b_c"},
      {"keep-Dashes-09", "keep-Dashes-09"},
      {std::string(100, 'a'), std::string(80, 'a')},
      {std::string(79, 'a') + "\xE5\x90\x8D" + "zz", std::string(79, 'a') + "_"},
      {"", "source"},
      {"\xE4\xB8\xAD\xE6\x96\x87\xE5\x90\x8D", "___"},
      {"a/b\\c d", "a_b_c_d"},
  };
  for (const auto& c : cases) EXPECT_EQ(raw::safe_filename_component(c.in), c.out) << c.in;
}

// Only the network failure is retryable. InvalidData and SizeMismatch share a provider code and
// 502, so the message is what tells them apart.
TEST(RawStreamErrors, EachKindHasItsEnvelope) {
  using Kind = gmail_data_stream::GmailMediaStreamError;
  struct Case {
    Kind kind;
    std::string domain, provider;
    int code;
    std::string message;
    bool retryable;
  } cases[] = {
      {Kind::Network, "NETWORK_TIMEOUT", "GMAIL_RAW_NETWORK", 503, "Gmail media response stream failed", true},
      {Kind::TooLarge, "RESOURCE_ATTACHMENT_TOO_LARGE", "RAW_SOURCE_TOO_LARGE", 413,
       "Gmail media response exceeded the supported size limit", false},
      {Kind::InvalidData, "INTERNAL", "GMAIL_RAW_DECODE", 502,
       "Gmail media response contained invalid Base64url JSON data", false},
      {Kind::Persist, "INTERNAL", "RAW_SOURCE_PERSIST", 500, "Gmail media bytes could not be persisted", false},
      {Kind::SizeMismatch, "INTERNAL", "GMAIL_RAW_DECODE", 502, "Gmail media size did not match provider metadata",
       false},
  };
  for (const auto& c : cases) {
    auto e = raw::map_gmail_raw_stream_error(c.kind);
    EXPECT_EQ(e.domain_code, c.domain);
    EXPECT_EQ(e.provider_code, c.provider);
    EXPECT_EQ(e.http_or_proto_code, c.code);
    EXPECT_EQ(e.debug_message, c.message);
    EXPECT_EQ(e.retryable, c.retryable);
  }
  // The exception's what() text ends up behind the fixed join prefix, and the caller's code is
  // passed through as the provider code.
  auto joined = raw::internal_join("IMAP_RAW_FETCH_JOIN", std::make_exception_ptr(std::runtime_error("boom")));
  EXPECT_EQ(joined.domain_code, "INTERNAL");
  EXPECT_EQ(joined.provider_code, "IMAP_RAW_FETCH_JOIN");
  EXPECT_EQ(joined.http_or_proto_code, 500);
  EXPECT_EQ(joined.debug_message, "spawn_blocking join: boom");
}

class RawStore : public ::testing::Test {
 protected:
  void SetUp() override { db_ = test::database_at(db::kLatestSchemaVersion); }
  // A failed ASSERT leaves only this helper, so the calling test goes on with the rows it has.
  void sql(const std::string& text) {
    auto done = test::exec_sql(db_.get(), text);
    ASSERT_TRUE(done) << done.error();
  }
  std::vector<test::Row> rows(const std::string& text) { return test::query_rows(db_.get(), text); }
  // gmail_id and imap are raw SQL fragments. imap has to supply exactly three values in the column
  // order mailbox, uid, uidvalidity, or the INSERT no longer matches its columns.
  void message(const std::string& id, const std::string& thread, const std::string& folder, const std::string& labels,
               const std::string& gmail_id = "NULL", const std::string& imap = "NULL, NULL, NULL") {
    sql("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, internal_ts, "
        "gmail_message_id, imap_mailbox, imap_uid, imap_uidvalidity) VALUES ('" + id + "', '" + thread + "', 'acct', '" +
        folder + "', '" + labels + "', 1, " + gmail_id + ", " + imap + ")");
  }
  // Writes the list row and its search row together, so a purge that forgets either table is
  // noticed.
  void thread(const std::string& id, const std::string& folder) {
    sql("INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, subject, snippet, time_label, "
        "internal_ts) VALUES ('acct', '" + folder + "', '" + id + "', '', 'a', 's', 'n', 'l', 1);"
        "INSERT INTO mail_threads_fts (account_id, thread_id, sender, subject, snippet, body) VALUES ('acct', '" + id +
        "', 'a', 's', 'n', '')");
  }
  test::TestDb db_;
};

// A NULL or empty provider id falls back to the local message id, so "blank" yields "blank", while
// 'G-1' replaces "gmail". The IMAP address is optional and comes back as mailbox, uid 7 and
// uidvalidity 9.
TEST_F(RawStore, LookupNamesTheProviderIdAndTheImapAddress) {
  message("plain", "t", "inbox", "", "NULL");
  message("blank", "t", "inbox", "", "''");
  message("gmail", "t", "inbox", "", "'G-1'", "'INBOX', 7, 9");
  message("bad", "t", "inbox", "", "NULL", "'INBOX', 'seven', 9");
  using Meta = raw::RawMessageMeta;
  // A failed lookup and an absent row both return nullopt here; the EXPECT inside is what
  // separates them.
  auto found = [&](const std::string& account, const std::string& id) {
    auto meta = raw::lookup_raw_message_meta(*db_.conn, account, id);
    EXPECT_TRUE(meta) << meta.error();
    return meta ? *meta : std::nullopt;
  };
  EXPECT_EQ(found("acct", "plain"), std::optional<Meta>(Meta{"plain", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(found("acct", "blank").value().provider_message_id, "blank");
  EXPECT_EQ(found("acct", "gmail"), std::optional<Meta>(Meta{"G-1", "INBOX", 7, 9}));
  EXPECT_EQ(found("other", "gmail"), std::nullopt);
  // SQLite stores 'seven' as text even in an integer column, so the fault only shows on reading.
  // It must surface as an error, not as a message without an IMAP address.
  auto bad = raw::lookup_raw_message_meta(*db_.conn, "acct", "bad");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("raw source metadata lookup: ")) << bad.error();
}

TEST_F(RawStore, ImapPurgeTakesTheTrashSetAndKeepsMessageLessRowsOutsideTrash) {
  // Labelled TRASH while filed in 'inbox', alone in its thread: both go.
  thread("t-labelled", "inbox");
  message("labelled", "t-labelled", "inbox", "INBOX,TRASH");
  // An attachment row hangs on the purged message, to show that it does not outlive it.
  sql("INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename, mime_type, "
      "size_bytes) VALUES ('labelled_att_0', 'labelled', 't-labelled', 'acct', 'a', 'b', 1)");
  // A thread filed in 'trash' goes with every message, whatever its folder.
  thread("t-trash", "trash");
  message("in-trash-thread", "t-trash", "inbox", "INBOX");
  // A thread that keeps another message keeps its row.
  thread("t-shared", "inbox");
  message("shared-trash", "t-shared", "trash", "");
  message("shared-inbox", "t-shared", "inbox", "INBOX");
  // Message-less rows: the legacy one stays, the Trash one goes.
  thread("t-legacy", "archive");
  thread("t-empty", "trash");
  // Another account's Trash is not touched.
  sql("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, internal_ts) VALUES "
      "('elsewhere', 't-x', 'other', 'trash', 'TRASH', 1)");

  auto purged = empty_trash::purge_local_trash(*db_.conn, "acct", {});
  ASSERT_TRUE(purged) << purged.error();
  // The messages are labelled, in-trash-thread and shared-trash; the threads are t-labelled,
  // t-trash and t-empty. t-shared loses a message but is not counted, because shared-inbox still
  // holds it.
  EXPECT_EQ(*purged, (empty_trash::PurgeCounts{3, 3}));
  EXPECT_EQ(rows("SELECT account_id, message_id FROM mail_messages ORDER BY 2"),
            (std::vector<test::Row>{{"other", "elsewhere"}, {"acct", "shared-inbox"}}));
  EXPECT_EQ(rows("SELECT thread_id FROM mail_threads ORDER BY 1"), (std::vector<test::Row>{{"t-legacy"}, {"t-shared"}}));
  // The search table must match the thread list, otherwise a search could still find purged
  // threads.
  EXPECT_EQ(rows("SELECT thread_id FROM mail_threads_fts ORDER BY 1"),
            (std::vector<test::Row>{{"t-legacy"}, {"t-shared"}}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM mail_attachments"), (std::vector<test::Row>{{"0"}}));
}

TEST_F(RawStore, AFailedPurgeStepLeavesEveryRow) {
  thread("t-trash", "trash");
  message("m", "t-trash", "trash", "TRASH");
  // The trigger aborts the purge at its thread delete. As a TEMP trigger it exists only on this
  // connection, which is the one the purge uses.
  sql("CREATE TEMP TRIGGER refuse_thread_delete BEFORE DELETE ON mail_threads BEGIN SELECT RAISE(ABORT, 'refused'); "
      "END");
  auto purged = empty_trash::purge_local_trash(*db_.conn, "acct", {});
  ASSERT_FALSE(purged);
  // The error joins the name of the failed step with SQLite's own text. The counts below show that
  // the purge is all or nothing.
  EXPECT_EQ(purged.error(), "delete Trash threads: refused");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM mail_messages"), (std::vector<test::Row>{{"1"}}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM mail_threads_fts"), (std::vector<test::Row>{{"1"}}));
}

// 2500 ids split into 1000, 1000 and 500. With ids equal to their positions, "1000" at the front
// of the second batch proves that nothing is skipped, repeated or reordered. An empty list gives
// no batch at all, rather than one empty batch.
TEST(EmptyTrashBatches, ThousandIdsPerBatchInListOrder) {
  std::vector<std::string> ids(2'500);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = std::to_string(i);
  auto batches = empty_trash::delete_batches(ids);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 1000u);
  EXPECT_EQ(batches[1].front(), "1000");
  EXPECT_EQ(batches[2].size(), 500u);
  EXPECT_EQ(batches[2].back(), "2499");
  EXPECT_TRUE(empty_trash::delete_batches({}).empty());
}

}  // namespace
}  // namespace pimo::mail
