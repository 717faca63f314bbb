// The mail store's account operations on a real database: the pending-change
// count, the cache rebuild over its fifteen tables, the local copy of a sent
// reply or forward, and the pass-through that stores remote search hits.
#include "core/mail/account_store.h"

#include <stdlib.h>

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "core/mail/cache_rebuild.h"
#include "core/runtime.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace pimo::mail {
namespace {

using test::query_rows;
using test::query_value;

// Drives the seeding and the table checks of the rebuild test. The names are also the keys under
// which the rebuild reports its counts, so they must be spelled as in the schema.
constexpr const char* kCacheTables[] = {
    "invoice_scan_outbox",     "mail_attachments",     "mail_messages",        "mail_threads",
    "mail_labels",             "account_state",        "imap_mailbox_state",   "imap_message_failure",
    "gmail_folder_sync_state", "gmail_metadata_retry", "gmail_reconcile_seen", "gmail_reconcile_state",
    "draft_provider_scan_seen", "draft_provider_scan_state", "mail_threads_fts"};

// Builds a new database at the latest schema version for each test, so no rows carry over. raw()
// serves plain SQL and conn() the functions under test; both need db_, which SetUp fills.
class AccountStore : public ::testing::Test {
 protected:
  void SetUp() override { db_ = std::make_unique<test::TestDb>(test::database_at(db::kLatestSchemaVersion)); }
  sqlite3* raw() { return db_->get(); }
  db::Connection& conn() { return *db_->conn; }

  // One row of `table` for `account`: every column that must have a value
  // gets one (texts carry the account, so keys differ between accounts).
  void add_row(const std::string& table, const std::string& account, int n) {
    std::string columns = "account_id";
    std::string values = "'" + account + "'";
    // notnull is quoted because SQLite knows it as a keyword. Reading the columns from the schema
    // lets one helper fill tables of different shapes.
    for (const auto& info : query_rows(raw(), "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('" +
                                                  table + "')")) {
      const auto& name = info[0];
      if (name == "account_id") continue;
      // Needed are NOT NULL columns without a default and key columns, whose pk holds a position
      // from 1 up. The full-text table declares no such constraints, so all its columns are
      // filled.
      const bool needed = (info[2] == "1" && info[3] == "NULL") || info[4] != "0" || table == "mail_threads_fts";
      if (!needed) continue;
      columns += ", " + name;
      // phase and status get a fixed state word instead of generated text. For other columns, n =
      // 1 with acct gives 2 in an integer column and 'acct-subject-1' in a text column called
      // subject.
      if (name == "phase") values += ", 'enumerating'";
      else if (name == "status") values += ", 'idle'";
      else if (info[1].find("INT") != std::string::npos) values += ", " + std::to_string(n + 1);
      else values += ", '" + account + "-" + name + "-" + std::to_string(n) + "'";
    }
    // Tables keyed by the account alone hold one row of it.
    auto done = test::exec_sql(raw(), "INSERT OR IGNORE INTO " + table + " (" + columns + ") VALUES (" + values + ")");
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(done) << table << ": " << done.error();
  }
  std::string count(const std::string& table, const std::string& account) {
    return query_value(raw(), "SELECT COUNT(*) FROM " + table + " WHERE account_id = '" + account + "'");
  }
  std::unique_ptr<test::TestDb> db_;
};

TEST_F(AccountStore, RebuildClearsOnlyTheAccountsCacheAllOrNothing) {
  // Parent rows are not needed for what is deleted here.
  ASSERT_TRUE(test::exec_sql(raw(), "PRAGMA foreign_keys = OFF"));
  // Holds the count really stored, as text: 2, or 1 where the account alone is the key and the
  // second insert is ignored.
  std::map<std::string, std::string> seeded;
  for (const char* table : kCacheTables) {
    add_row(table, "acct", 0);
    add_row(table, "acct", 1);
    add_row(table, "other", 0);
    seeded[table] = count(table, "acct");
    // INSERT OR IGNORE also skips, without an error, a row that breaks a NOT NULL or CHECK rule; a
    // zero here reveals that.
    EXPECT_NE(seeded[table], "0") << table;
  }
  // SQLite does not recheck stored rows when enforcement returns, so the parentless ones stay and
  // the rebuild runs with foreign keys on.
  ASSERT_TRUE(test::exec_sql(raw(), "PRAGMA foreign_keys = ON"));
  ASSERT_TRUE(test::exec_sql(raw(),
                             "INSERT INTO pending_modify_ops (op_id, account_id, message_id, created_at_ms) "
                             "VALUES ('op', 'acct', 'm', 1);"
                             "INSERT INTO account_profile (account_id, created_at_ms, updated_at_ms) VALUES ('acct', 1, 1)"));

  // A failing delete in the last cache table keeps every table as it was.
  ASSERT_TRUE(test::exec_sql(raw(), "CREATE TRIGGER refuse BEFORE DELETE ON draft_provider_scan_state "
                                    "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  auto failed = rebuild_cache_in_connection(conn(), "acct");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("clear draft_provider_scan_state: ")) << failed.error();
  // RAISE(ABORT) by itself undoes just the refused statement. Deletes already made in other tables
  // are undone only if the rebuild rolls them all back together.
  for (const char* table : kCacheTables) EXPECT_EQ(count(table, "acct"), seeded[table]) << table;
  ASSERT_TRUE(test::exec_sql(raw(), "DROP TRIGGER refuse"));

  auto deleted = rebuild_cache_in_connection(conn(), "acct");
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(deleted->size(), 15u);
  for (const char* table : kCacheTables) {
    // The reported number must equal what was stored before; seeded holds text, hence the
    // conversion.
    EXPECT_EQ(std::to_string((*deleted)[table].get<std::int64_t>()), seeded[table]) << table;
    EXPECT_EQ(count(table, "acct"), "0") << table;
    EXPECT_EQ(count(table, "other"), "1") << table;
  }
  // Pending changes and the account profile lie outside the cache, so the rebuild must leave them.
  EXPECT_EQ(count("pending_modify_ops", "acct"), "1");
  EXPECT_EQ(count("account_profile", "acct"), "1");

  // Rebuilding an already empty cache succeeds and still reports each table, with 0.
  auto again = rebuild_cache_in_connection(conn(), "acct");
  ASSERT_TRUE(again);
  for (const char* table : kCacheTables) EXPECT_EQ((*again)[table], 0) << table;
}

TEST_F(AccountStore, PendingChangesCountEveryState) {
  // A failed count becomes -1, which no real count can equal; an account without rows gives 0.
  EXPECT_EQ(count_pending_changes_in_connection(conn(), "acct").value_or(-1), 0);
  ASSERT_TRUE(test::exec_sql(
      raw(),
      "INSERT INTO pending_modify_ops (op_id, account_id, message_id, created_at_ms, status) VALUES "
      "('a', 'acct', 'm1', 1, 'pending'), ('b', 'acct', 'm2', 1, 'conflicted'), "
      "('c', 'acct', 'm3', 1, 'permanent_failure'), ('d', 'acct', 'm4', 1, 'submitting'), "
      "('e', 'other', 'm5', 1, 'pending')"));
  // Of the five rows, the four of acct count whatever their status, permanent_failure included;
  // the one of other does not.
  EXPECT_EQ(count_pending_changes_in_connection(conn(), "acct").value_or(-1), 4);
}

TEST_F(AccountStore, SentCopiesOfRepliesAndForwards) {
  // 250 characters, the first 100 of them two or three bytes long.
  std::string body;
  // Each round adds two characters in five bytes, so 50 rounds give 100 characters in 250 bytes.
  for (int i = 0; i < 50; ++i) body += "\xC3\xA9\xE4\xB8\xAD";  // é中
  body += std::string(150, 'x');
  // The values are, in order: account, thread, message, whether it is a forward, subject, text
  // body, HTML body, To, Cc, whether it has an attachment, and the time in milliseconds.
  SentCacheEntry reply{"acct", "t-known", "m-reply", false, "Re: hi", body, "<p>hi</p>", "a@x, b@x", "", true, 5'000};
  ASSERT_TRUE(test::exec_sql(raw(),
                             "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, subject, unread, "
                             "starred, time_label, updated_at_ms) VALUES "
                             "('acct', 'inbox', 't-known', 'm0', 'hi', 1, 1, 'Mon', 1),"
                             "('acct', 'inbox', 't-fwd', 'm9', 'old', 1, 1, 'Tue', 1)"));
  ASSERT_TRUE(cache_sent_message_in_connection(conn(), reply));
  std::string snippet;
  // The snippet is cut at 100 characters, not bytes: a cut at 100 bytes would keep just 20 rounds,
  // or 40 characters.
  for (int i = 0; i < 50; ++i) snippet += "\xC3\xA9\xE4\xB8\xAD";
  EXPECT_EQ(query_rows(raw(), "SELECT folder, sender, recipients_to, recipients_cc, snippet, gmail_message_id, unread, "
                              "starred, has_attachment, internal_ts, updated_at_ms FROM mail_messages "
                              "WHERE message_id = 'm-reply'"),
            (std::vector<test::Row>{{"sent", "acct", "a@x, b@x", "", snippet, "m-reply", "0", "0", "1", "5000", "5000"}}));
  // The reply's own row goes to sent, while its thread stays in the inbox and takes over the
  // reply's time.
  EXPECT_EQ(query_value(raw(), "SELECT folder || '|' || updated_at_ms FROM mail_threads WHERE thread_id = 't-known'"),
            "inbox|5000");

  // Again with the same id: only the thread's time moves.
  reply.time_ms = 6'000;
  // The new subject would show up if the stored message were overwritten; the row must keep "Re:
  // hi" and 5000.
  reply.subject = "changed";
  ASSERT_TRUE(cache_sent_message_in_connection(conn(), reply));
  EXPECT_EQ(query_value(raw(), "SELECT subject || '|' || updated_at_ms FROM mail_messages WHERE message_id = 'm-reply'"),
            "Re: hi|5000");
  EXPECT_EQ(query_value(raw(), "SELECT updated_at_ms FROM mail_threads WHERE thread_id = 't-known'"), "6000");

  // A reply into a thread the store does not hold creates no thread.
  SentCacheEntry stray{"acct", "t-missing", "m-stray", false, "", "", "", "", "", false, 7'000};
  // The message is stored all the same, and its empty body gives an empty snippet.
  ASSERT_TRUE(cache_sent_message_in_connection(conn(), stray));
  EXPECT_EQ(query_value(raw(), "SELECT COUNT(*) FROM mail_threads WHERE thread_id = 't-missing'"), "0");
  EXPECT_EQ(query_value(raw(), "SELECT snippet FROM mail_messages WHERE message_id = 'm-stray'"), "");

  // A forward into an existing thread makes it a sent thread and keeps its
  // read and star state.
  SentCacheEntry forward{"acct", "t-fwd", "m-fwd", true, "Fwd: old", "short", "", "c@x", "d@x", false, 8'000};
  ASSERT_TRUE(cache_sent_message_in_connection(conn(), forward));
  // The label "Tue" and both flags come from the old row; the other selected columns now describe
  // the forward.
  EXPECT_EQ(query_rows(raw(), "SELECT folder, message_id, sender, subject, snippet, time_label, unread, starred, body, "
                              "internal_ts FROM mail_threads WHERE thread_id = 't-fwd'"),
            (std::vector<test::Row>{{"sent", "m-fwd", "acct", "Fwd: old", "short", "Tue", "1", "1", "short", "8000"}}));
  SentCacheEntry fresh{"acct", "t-new", "m-new", true, "New", "b", "", "", "", false, 9'000};
  ASSERT_TRUE(cache_sent_message_in_connection(conn(), fresh));
  // In SQLite, || yields NULL if either side is NULL, so the label must be stored as an empty
  // string. A thread created by a forward starts read and unstarred.
  EXPECT_EQ(query_value(raw(), "SELECT folder || '|' || time_label || '|' || unread || starred FROM mail_threads "
                               "WHERE thread_id = 't-new'"),
            "sent||00");
}

TEST(AccountStorePassThrough, SearchHitsAreStoredAndASyncFailureComesBackAsItsDebugText) {
  // Declared first and so destroyed last, after the connection opened further down.
  test::TempDir dir;
  ::setenv("PIMO_MAIL_DB_PATH", (dir.path() / "mail_cache.db").c_str(), 1);
  using Stored = std::expected<std::vector<std::string>, std::string>;
  auto store = [](std::vector<imap_client::FetchedMessage> page) {
    // This lambda is not a coroutine itself but hands back the awaitable. body, which owns the
    // copied page, lives until run_blocking_future returns.
    std::function<boost::asio::awaitable<Stored>()> body = [page] {
      return persist_search_messages("acct", "inbox", "INBOX", 7, page);
    };
    return runtime::run_blocking_future<Stored>(body);
  };
  imap_client::FetchedMessage hit;
  hit.uid = 4;
  hit.raw = "From: ann@pimo.test\r\nSubject: Quarterly\r\nMessage-ID: <q@pimo.test>\r\n\r\n";
  hit.internal_date = 1'000;
  hit.rfc822_size = 500;

  auto stored = store({hit});
  ASSERT_TRUE(stored) << stored.error();
  // The id joins the 7 passed to persist_search_messages, the uid 4 and the mailbox INBOX.
  EXPECT_EQ(*stored, std::vector<std::string>{"imap:7:4:INBOX"});
  // Storing the same hit again returns the same id and, as the query below shows, leaves a single
  // row.
  EXPECT_EQ(store({hit}), stored);
  auto conn = db::conn();
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_EQ(query_rows((*conn)->handle(), "SELECT message_id, folder FROM mail_messages"),
            (std::vector<test::Row>{{"imap:7:4:INBOX", "inbox"}}));

  hit.raw = "garbage no colon\r\n";
  // A header line needs a colon, so this page cannot be parsed. Comparing whole Stored values
  // checks both that the call failed and its exact text.
  EXPECT_EQ(store({hit}), Stored(std::unexpected("parse: IMAP MIME parse failed in a fetched mailbox page")));
}

TEST(Utf8Prefix, CutsAtCharacterBoundaries) {
  struct Case {
    std::string text;
    std::size_t chars;
    std::string prefix;
  };
  // The limit counts characters, so one emoji keeps four bytes. In the last case the lead byte
  // announces three bytes but two remain; they are returned without reading past the end.
  const Case cases[] = {
      {"", 100, ""},
      {"abc", 2, "ab"},
      {"\xC3\xA9\xC3\xA9", 1, "\xC3\xA9"},
      {"\xF0\x9F\x98\x80z", 1, "\xF0\x9F\x98\x80"},
      {"\xC3z", 1, "\xC3"},  // a broken sequence counts one byte
      {"\xE4\xB8", 5, "\xE4\xB8"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_prefix(c.text, c.chars), c.prefix) << c.text;
}

}  // namespace
}  // namespace pimo::mail
