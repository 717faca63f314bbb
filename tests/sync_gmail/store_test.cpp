// The store side of Gmail syncs on a database at the current schema: the
// metadata upsert and its derived rows, batch persistence with the retry
// schedule and gone messages, checkpoints, the folder failure summary and
// the stored size of an account's mail that the writers keep.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/account_profile.h"
#include "core/body_store.h"
#include "core/db_schema.h"
#include "core/db_stored_size.h"
#include "core/db_thread_fts.h"
#include "core/mail/empty_trash.h"
#include "core/sync_gmail/checkpoints.h"
#include "core/sync_gmail/history.h"
#include "core/sync_gmail/persist.h"
#include "core/sync_gmail/reconciliation.h"
#include "core/sync_gmail/run_steps.h"
#include "core/sync_gmail/upsert.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace pimo {
namespace {

using sync_gmail::metadata::GmailMetadataBatch;
using sync_gmail::metadata::GmailMetadataMessage;
using sync_gmail::metadata::MetadataHeader;
using sync_gmail::metadata::MetadataPayload;
using sync_types::SyncError;

// Builds a message as the metadata fetch would deliver it, with the date still as text. The
// payload is set even when there are no headers. The snippet is derived from the id, so messages
// differ in it unless a test replaces it. It reads m.id and not the parameter, which has been
// moved from by then.
GmailMetadataMessage message(std::string id, std::string thread, std::vector<std::string> labels,
                             std::string internal_date, std::vector<MetadataHeader> headers = {}) {
  GmailMetadataMessage m;
  m.id = std::move(id);
  m.thread_id = std::move(thread);
  m.label_ids = std::move(labels);
  m.internal_date = std::move(internal_date);
  m.snippet = "snippet of " + m.id;
  MetadataPayload payload;
  payload.headers = std::move(headers);
  m.payload = std::move(payload);
  return m;
}

// Each test gets its own database at the newest schema, so no rows carry over from one test to the
// next. The helpers write for the account "acc", and the tests compare what the tables hold
// afterwards.
class GmailStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { db_ = test::database_at(db::kLatestSchemaVersion); }
  db::Connection& conn() { return *db_.conn; }
  // Returns the one value of a query as text, so counts are compared with strings such as "2".
  // Many queries join columns with ||, and there a single NULL makes the whole result NULL. A
  // matching string therefore also shows that none of the joined columns was NULL.
  std::string value(const std::string& sql) { return test::query_value(db_.get(), sql); }

  // Because it returns a value it can only use EXPECT, so after a failed write the test goes on
  // with an empty outcome. persist returns nothing and can use ASSERT, but that ends only the
  // helper and not the test that called it.
  sync_gmail::MetadataPersistOutcome upsert(const std::vector<GmailMetadataMessage>& messages, std::int64_t now = 7) {
    auto out = sync_gmail::batch_upsert_message_metadata(conn(), "acc", messages, now);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().debug_message());
    return out ? *out : sync_gmail::MetadataPersistOutcome{};
  }
  void persist(const GmailMetadataBatch& batch, std::int64_t now, std::string source = "history",
               std::string folder = "", std::optional<std::string> run = std::nullopt) {
    auto out = sync_gmail::persist_metadata_batch(conn(), "acc", source, folder, batch, run, now);
    ASSERT_TRUE(out.has_value()) << out.error();
  }

  test::TestDb db_;
  // Counted up by the statement trace, which reaches it through a plain pointer.
  int chunks_ = 0;
};

TEST(GmailMessageRows, DeriveFolderSenderDatesAndConcerns) {
  using sync_gmail::derive_message_row;
  struct Case {
    std::vector<std::string> labels;
    const char* folder;
  };
  // When several labels apply, the place in a fixed ranking decides and not the order in the list:
  // INBOX wins over TRASH, and SENT wins over TRASH although it is listed second. Label names are
  // compared with their case, so "inbox" is an unknown label and ends in the archive, as does a
  // message that has only UNREAD and a category.
  for (const auto& c : {Case{{"INBOX", "TRASH"}, "inbox"}, Case{{"TRASH", "SENT"}, "sent"}, Case{{"DRAFT"}, "drafts"},
                        Case{{"SPAM"}, "spam"}, Case{{"STARRED"}, "starred"},
                        Case{{"UNREAD", "CATEGORY_SOCIAL"}, "archive"}, Case{{"inbox"}, "archive"}}) {
    EXPECT_EQ(derive_message_row(message("m", "t", c.labels, "1")).folder, c.folder) << c.folder;
  }
  // A quoted name loses its quotes, a bare address is trimmed and serves as name and address, and
  // an address without its closing bracket is still taken. An empty header leaves both fields
  // empty. The header is given as "from" in small letters, so these rows also need the name lookup
  // to ignore case.
  const struct {
    const char* from;
    const char* sender;
    const char* email;
  } senders[] = {{"\"Bob Example\" <bob@example.test>", "Bob Example", "bob@example.test"},
                 {" bob@example.test ", "bob@example.test", "bob@example.test"},
                 {"Bob <bob@example.test", "Bob", "bob@example.test"},
                 {"", "", ""}};
  for (const auto& s : senders) {
    auto row = derive_message_row(message("m", "t", {}, "1", {{"from", s.from}}));
    EXPECT_EQ(row.sender, s.sender) << s.from;
    EXPECT_EQ(row.sender_email, s.email) << s.from;
  }
  // The timestamp and its label part ways for negative dates: "-5" is kept as the timestamp -5 but
  // labelled "0". Text that is not a number gives 0 for both. A leading plus is accepted, and the
  // label is written from the parsed number, so "+12" reads "12".
  const struct {
    const char* date;
    std::int64_t ts;
    const char* label;
  } dates[] = {{"1700000000000", 1'700'000'000'000, "1700000000000"}, {"-5", -5, "0"}, {"x1", 0, "0"}, {"+12", 12, "12"}};
  for (const auto& d : dates) {
    auto row = derive_message_row(message("m", "t", {}, d.date));
    EXPECT_EQ(row.internal_ts, d.ts) << d.date;
    EXPECT_EQ(row.time_label, d.label) << d.date;
  }
  // There are three outcomes: no value when there is no such header, 0 when the results show no
  // failure, and 1 when at least one method failed. Words inside a parenthesised comment do not
  // count. In the fifth row the escaped parenthesis does not close the comment, so its dkim=fail
  // is still comment text. Letter case, spaces around the equals sign and a method version such as
  // dmarc/1 make no difference. With two headers, one failure is enough.
  const struct {
    std::vector<MetadataHeader> headers;
    std::optional<std::int64_t> concern;
  } auth[] = {
      {{}, std::nullopt},
      {{{"Authentication-Results", "mx.test; dkim=fail (bad signature) header.d=x.test; spf=pass"}}, 1},
      {{{"Authentication-Results", "mx.test; spf=pass (sender fail allowed) smtp.mailfrom=x.test"}}, 0},
      {{{"authentication-results", "mx.test; DKIM = FAIL header.d=x.test"}}, 1},
      {{{"Authentication-Results", "mx.test; spf=pass (a \\) dkim=fail) x"}}, 0},
      {{{"Authentication-Results", "mx.test; dmarc/1=temperror"}}, 1},
      {{{"Authentication-Results", "mx.test; spf=pass"}, {"Authentication-Results", "mx2.test; spf=softfail"}}, 1},
  };
  for (const auto& a : auth) {
    EXPECT_EQ(sync_gmail::remote_content_auth_concern(a.headers), a.concern)
        << (a.headers.empty() ? "" : a.headers[0].value);
  }
}

TEST_F(GmailStoreTest, UpsertCountsNewAndStoredMessagesAndTheNewestDescribesTheThread) {
  EXPECT_EQ(upsert({}).added, 0u);
  // Thread t takes its subject from m2, the newest at 200, but is unread because of m1: the
  // description comes from one message and the flags from all of them. In thread u both messages
  // have the time 50, so the larger id m4 describes it. Only m4 lies outside the Inbox, which
  // leaves three Inbox additions.
  auto first = upsert({message("m1", "t", {"INBOX", "UNREAD"}, "100", {{"From", "A <a@x.test>"}, {"Subject", "old"}}),
                       message("m2", "t", {"INBOX"}, "200", {{"From", "B <b@x.test>"}, {"Subject", "new"}}),
                       message("m3", "u", {"INBOX"}, "50", {{"Subject", "first"}}),
                       message("m4", "u", {"SENT"}, "50", {{"Subject", "second"}})});
  EXPECT_EQ(first.added, 4u);
  EXPECT_EQ(first.inbox_added, 3u);
  // New Inbox messages become targets whether or not they carry UNREAD, which only m1 does here.
  // They keep the order of the page, so the first one is the sender of m1.
  ASSERT_EQ(first.notification_targets.size(), 3u);
  EXPECT_EQ(first.notification_targets[0].sender_email, "a@x.test");
  EXPECT_EQ(value("SELECT subject || '/' || unread || '/' || internal_ts FROM mail_threads WHERE thread_id = 't'"),
            "new/1/200");
  EXPECT_EQ(value("SELECT subject || '/' || folder FROM mail_threads WHERE thread_id = 'u'"), "second/sent");
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_threads_fts WHERE account_id = 'acc'"), "2");
  EXPECT_EQ(value("SELECT subject FROM mail_threads_fts WHERE thread_id = 't'"), "new");

  // Read now, moved to Trash: modified, no target, the thread unread again 0.
  auto moved = upsert({message("m1", "t", {"TRASH"}, "100")});
  EXPECT_EQ(moved.added, 0u);
  EXPECT_EQ(moved.modified, 1u);
  EXPECT_TRUE(moved.notification_targets.empty());
  EXPECT_EQ(value("SELECT unread FROM mail_threads WHERE thread_id = 't'"), "0");
}

// Messages of one thread with one internalDate stand in the order of their
// ids (Gmail gives no other key here), as the conversation orders them: the
// thread row shows the one with the largest id whichever came last, in one
// batch or in two, and the rebuild after a gone message keeps that order.
TEST_F(GmailStoreTest, OneInternalDateShowsTheLargestIdOnTheThreadRow) {
  const auto mail = [](const char* id) { return message(id, "t", {"INBOX"}, "300", {{"Subject", id}}); };
  // The subject of each message is its own id, so a row reading "m9/m9" shows that the id and the
  // description were taken from the same message. A mixed pair would reveal a row that was only
  // partly updated.
  const auto shown = [&] { return value("SELECT message_id || '/' || subject FROM mail_threads WHERE thread_id = 't'"); };
  // The largest id stands in the middle, so neither a rule that keeps the first message nor one
  // that keeps the last would pass. The single m6 written afterwards has the same date and must
  // not take over just because it came later.
  upsert({mail("m7"), mail("m9"), mail("m8")});
  EXPECT_EQ(shown(), "m9/m9");
  upsert({mail("m6")});
  EXPECT_EQ(shown(), "m9/m9");
  GmailMetadataBatch gone;
  gone.gone_ids = {"m9"};
  persist(gone, 9);
  EXPECT_EQ(shown(), "m8/m8");
}

TEST_F(GmailStoreTest, UpsertKeepsBodiesLocationsAndAKnownConcern) {
  upsert({message("m1", "t", {"INBOX"}, "1", {{"Authentication-Results", "mx; dkim=fail"}})});
  // Sets what a metadata page does not deliver: the body texts and the IMAP location. The next
  // upsert has to leave these columns alone, or each sync of the headers would throw away bodies
  // that had already been fetched.
  ASSERT_TRUE(test::exec_sql(db_.get(), "UPDATE mail_messages SET body_text = 'kept', body_html = '<p>kept</p>', "
                                        "imap_mailbox = 'INBOX', imap_uid = 9 WHERE message_id = 'm1'")
                  .has_value());
  // This time there is no authentication header, so the derived concern has no value and the
  // stored 1 stays. The expected text ends in "91", which is the uid 9 followed by the concern 1.
  upsert({message("m1", "t", {"INBOX"}, "1")});
  EXPECT_EQ(value("SELECT body_text || body_html || imap_mailbox || imap_uid || remote_content_auth_concern "
                  "FROM mail_messages WHERE message_id = 'm1'"),
            "kept<p>kept</p>INBOX91");
  // A header that reports a pass is a result of its own and replaces the stored 1 with 0. Only the
  // missing header means "not known" and keeps the old value.
  upsert({message("m1", "t", {"INBOX"}, "1", {{"Authentication-Results", "mx; spf=pass"}})});
  EXPECT_EQ(value("SELECT remote_content_auth_concern FROM mail_messages WHERE message_id = 'm1'"), "0");
  // A new row must hold empty texts and not NULL. With a NULL in either column the joined value
  // would be NULL too and not the lone separator.
  upsert({message("m2", "t2", {"INBOX"}, "1")});
  EXPECT_EQ(value("SELECT body_text || '|' || body_html FROM mail_messages WHERE message_id = 'm2'"), "|");
}

TEST_F(GmailStoreTest, TwoThousandAndOneMessagesRunInElevenChunks) {
  std::vector<GmailMetadataMessage> many;
  // Eleven rounds for 2,001 messages fit a chunk of 182 to 200 messages; at 200, ten full chunks
  // leave a last one with a single message. The thread ids repeat after 700, so t0 gets the
  // messages 0, 700 and 1400 from different chunks. The 700 thread rows expected below show that a
  // later chunk updates an earlier thread and does not add it again.
  for (int i = 0; i < 2'001; ++i) many.push_back(message("m" + std::to_string(i), "t" + std::to_string(i % 700), {"INBOX"}, std::to_string(i)));
  // SQLite calls the trace once when a statement starts to run. The callback is a C function
  // pointer and cannot capture anything, so the counter travels as the context argument. It counts
  // the query that starts with "SELECT message_id, ", which stands for one chunk; a change to the
  // start of that query would have to be repeated here.
  sqlite3_trace_v2(
      db_.get(), SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void* p, void*) -> int {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
        if (sql != nullptr && std::string_view(sql).starts_with("SELECT message_id, ")) {
          ++*static_cast<int*>(ctx);
        }
        return 0;
      },
      &chunks_);
  auto out = upsert(many);
  // Switches the trace off before the checks run their own queries, so that only the statements of
  // the upsert are counted.
  sqlite3_trace_v2(db_.get(), 0, nullptr, nullptr);
  EXPECT_EQ(chunks_, 11);
  EXPECT_EQ(out.added, 2'001u);
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_messages"), "2001");
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_threads"), "700");
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_threads_fts"), "700");
}

// A page written at once leaves the rows that writing its messages one by
// one leaves, on a small store and on one with many threads, with and
// without a thread id that has no word (the full-text rows deleted in one
// pass, by phrase lookups, in one pass), and the full-text index stays
// consistent with its rows.
TEST(GmailStorePages, APageLeavesTheRowsOfItsMessagesWrittenOneByOne) {
  // Fills a store with as many other threads as asked. The second account holds the same message
  // id m1 and thread id t, so a write or delete that forgot the account would change its rows and
  // show in the comparison. The account_state row is put in before the refresh, and later pages
  // then adjust the stored size from there.
  auto seed = [](db::Connection& c, int threads) {
    std::vector<GmailMetadataMessage> many;
    for (int i = 0; i < threads; ++i) many.push_back(message("s" + std::to_string(i), "st" + std::to_string(i), {"INBOX"}, "3"));
    ASSERT_TRUE(sync_gmail::batch_upsert_message_metadata(c, "acc", many, 1).has_value());
    const std::vector<GmailMetadataMessage> neighbour = {message("m1", "t", {"INBOX"}, "1")};
    ASSERT_TRUE(sync_gmail::batch_upsert_message_metadata(c, "other", neighbour, 1).has_value());
    ASSERT_TRUE(test::exec_sql(c.handle(), "INSERT INTO account_state (account_id) VALUES ('acc')").has_value());
    ASSERT_TRUE(db::refresh_storage_bytes(c, "acc", 1).has_value());
  };
  // Puts the tables into one text, ordered by account and id and not by rowid, because the two
  // ways of writing may insert in a different order. The concern is wrapped in COALESCE for a
  // reason: NULL would make the whole joined row NULL, group_concat skips NULLs, and the message
  // would silently drop out of the comparison.
  auto rows = [](sqlite3* db) {
    return test::query_value(db,
               "SELECT group_concat(r, char(10)) FROM (SELECT account_id || '|' || message_id || '|' || thread_id || '|' || "
               "folder || '|' || sender || '|' || subject || '|' || snippet || '|' || label_ids || '|' || unread || "
               "'|' || internal_ts || '|' || COALESCE(remote_content_auth_concern, '-') AS r FROM mail_messages "
               "ORDER BY account_id, message_id)") +
           "\n" +
           test::query_value(db,
               "SELECT group_concat(r, char(10)) FROM (SELECT account_id || '|' || thread_id || '|' || folder || '|' || "
               "message_id || '|' || sender_email || '|' || subject || '|' || snippet || '|' || time_label || '|' || "
               "unread || starred || has_attachment || is_newsletter || '|' || internal_ts AS r FROM mail_threads "
               "ORDER BY account_id, thread_id)") +
           "\n" +
           test::query_value(db,
               "SELECT group_concat(r, char(10)) FROM (SELECT account_id || '|' || thread_id || '|' || sender || '|' || "
               "subject || '|' || snippet || '|' || body AS r FROM mail_threads_fts ORDER BY account_id, thread_id)") +
           "\n" + test::query_value(db, "SELECT storage_bytes FROM account_state WHERE account_id = 'acc'");
  };
  const std::vector<GmailMetadataMessage> stored_all = {
      message("m1", "t", {"INBOX", "UNREAD"}, "100", {{"Subject", "stored first"}}),
      message("m2", "--", {"INBOX"}, "100", {{"Subject", "a thread without a word"}})};
  // The page mixes the cases that could depend on order. m3 becomes the newest of t ahead of the
  // older m1 and m4, m5 is listed twice with different dates and headers, and m6 overtakes the
  // stored m2 in the thread without a word. m7 joins st5 when threads were seeded, and otherwise
  // starts that thread.
  const std::vector<GmailMetadataMessage> page_all = {
      message("m3", "t", {"INBOX"}, "300", {{"From", "C <c@x.test>"}, {"Subject", "newest of t"}}),
      message("m1", "t", {"TRASH"}, "100", {{"Subject", "stored first, now read"}}),
      message("m4", "t", {"INBOX", "STARRED"}, "200", {{"List-Id", "<l.x.test>"}}),
      message("m5", "u", {"SENT"}, "50", {{"Authentication-Results", "mx; dkim=fail"}}),
      message("m5", "u", {"SENT"}, "60", {{"Subject", "listed twice"}}),
      message("m6", "--", {"INBOX"}, "400", {{"Subject", "newer without a word"}}),
      message("m7", "st5", {"INBOX", "UNREAD"}, "9", {{"Subject", "joins a seeded thread"}})};
  const struct {
    int seeded_threads;
    bool wordless_thread;
  } cases[] = {{0, true}, {700, false}, {700, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seeded_threads << (c.wordless_thread ? " with" : " without"));
    std::vector<GmailMetadataMessage> stored;
    std::vector<GmailMetadataMessage> page;
    // Without the wordless thread, m2 drops out of the stored messages and m6 out of the page, so
    // no "--" row is left in that run.
    for (const auto& m : stored_all) {
      if (c.wordless_thread || m.thread_id != "--") stored.push_back(m);
    }
    for (const auto& m : page_all) {
      if (c.wordless_thread || m.thread_id != "--") page.push_back(m);
    }
    auto at_once = test::database_at(db::kLatestSchemaVersion);
    auto one_by_one = test::database_at(db::kLatestSchemaVersion);
    for (auto* db : {&at_once, &one_by_one}) {
      seed(*db->conn, c.seeded_threads);
      ASSERT_TRUE(sync_gmail::batch_upsert_message_metadata(*db->conn, "acc", stored, 2).has_value());
    }
    auto written = sync_gmail::batch_upsert_message_metadata(*at_once.conn, "acc", page, 3);
    ASSERT_TRUE(written.has_value()) << written.error().debug_message();
    EXPECT_EQ(written->added + written->modified, page.size());
    // Only m1 was stored before. Both entries of m5 count as added, since the second one is not
    // taken for a change to a stored message: with the wordless thread the seven entries give six
    // added and one modified.
    EXPECT_EQ(written->modified, 1u);
    for (const auto& m : page) {
      const std::vector<GmailMetadataMessage> one = {m};
      ASSERT_TRUE(sync_gmail::batch_upsert_message_metadata(*one_by_one.conn, "acc", one, 3).has_value());
    }
    const std::string expected = rows(one_by_one.get());
    EXPECT_EQ(rows(at_once.get()), expected);
    // Two stores that are wrong in the same way would still be equal, so the expected text itself
    // is checked once. Thread t must be described by m3, the message with the time 300.
    EXPECT_NE(expected.find("acc|t|inbox|m3|c@x.test|newest of t|"), std::string::npos) << expected;
    for (auto* db : {&at_once, &one_by_one}) {
      // This insert stores no row. The full-text module takes a value written to the column named
      // like the table as a command, and the statement fails when the index does not agree with
      // the rows.
      EXPECT_TRUE(test::exec_sql(db->get(), "INSERT INTO mail_threads_fts(mail_threads_fts) VALUES ('integrity-check')")
                      .has_value());
      EXPECT_EQ(test::query_value(db->get(), "SELECT COUNT(*) FROM mail_threads_fts WHERE mail_threads_fts MATCH 'newest'"), "1");
      EXPECT_EQ(test::query_value(db->get(), "SELECT COUNT(*) FROM mail_threads_fts"),
                test::query_value(db->get(), "SELECT COUNT(*) FROM mail_threads"));
    }
  }
}

// A thread's full-text row after a page equals the one a rebuild from its
// thread row writes: rewritten when the page changes the columns it holds
// (the newest message's sender name, subject or snippet, a newer message),
// kept as it was when the page changes only what it does not hold (labels,
// flags, the sender's address, an older message).
TEST(GmailStorePages, AThreadsFullTextRowFollowsItsIndexedColumnsOnly) {
  const std::vector<GmailMetadataMessage> stored = {
      message("m1", "t", {"INBOX"}, "100", {{"From", "Ann <ann@x.test>"}, {"Subject", "alpha"}}),
      message("m2", "t", {"INBOX", "UNREAD"}, "200", {{"From", "Bob <bob@x.test>"}, {"Subject", "beta"}}),
      message("n1", "u", {"INBOX"}, "100", {{"Subject", "neighbour"}})};
  // Builds m2 again with the id, thread and date it is stored with. The defaults repeat its stored
  // labels and snippet, so a case changes only what it passes and the outcome can be put down to
  // that one change.
  auto newest = [](std::vector<MetadataHeader> headers, std::vector<std::string> labels = {"INBOX", "UNREAD"},
                   std::string snippet = "snippet of m2") {
    auto m = message("m2", "t", std::move(labels), "200", std::move(headers));
    m.snippet = std::move(snippet);
    return m;
  };
  const MetadataHeader bob = {"From", "Bob <bob@x.test>"};
  const MetadataHeader beta = {"Subject", "beta"};
  // The last two cases mark the border of "newer": at the equal time 200, m3 has a larger id than
  // m2 and takes over the thread, while m0 has a smaller one and leaves the row as it was. "carol"
  // finds the sender "Carol" because the index folds letter case.
  const struct {
    const char* name;
    std::vector<GmailMetadataMessage> page;
    bool rewritten;
    const char* found;  // a word of the thread's row after the page
  } cases[] = {
      {"the same messages again", {stored[0], stored[1]}, false, "beta"},
      {"labels and flags only", {newest({bob, beta}, {"TRASH", "STARRED"})}, false, "beta"},
      {"the sender's address only", {newest({{"From", "Bob <robert@y.test>"}, beta})}, false, "beta"},
      {"an older message's subject", {message("m1", "t", {"INBOX"}, "100", {{"Subject", "gamma"}})}, false, "beta"},
      {"the newest message's subject", {newest({bob, {"Subject", "delta"}})}, true, "delta"},
      {"the newest message's snippet", {newest({bob, beta}, {"INBOX"}, "epsilon arrives")}, true, "epsilon"},
      {"the newest message's sender", {newest({{"From", "Carol <bob@x.test>"}, beta})}, true, "carol"},
      {"a newer message", {message("m3", "t", {"INBOX"}, "300", {{"Subject", "zeta"}})}, true, "zeta"},
      {"a message as new as the newest, a larger id", {message("m3", "t", {"SENT"}, "200", {{"Subject", "eta"}})},
       true, "eta"},
      {"a message as new as the newest, a smaller id", {message("m0", "t", {"SENT"}, "200", {{"Subject", "eta"}})},
       false, "beta"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = test::database_at(db::kLatestSchemaVersion);
    ASSERT_TRUE(sync_gmail::batch_upsert_message_metadata(*store.conn, "acc", stored, 1).has_value());
    // The rowid comes first so that the comparison further down can cut it off at the first
    // separator. The other columns are the text that the row holds.
    auto fts_row = [&](const char* thread) {
      return test::query_value(store.get(), std::string("SELECT rowid || '|' || account_id || '|' || sender || '|' || "
                                                        "subject || '|' || snippet || '|' || body FROM mail_threads_fts "
                                                        "WHERE thread_id = '") + thread + "'");
    };
    // A row that was deleted and inserted again can hold the same text as one that was left alone.
    // The rowid tells them apart, so it is noted before the page is written.
    const std::string rowid_before = test::query_value(store.get(), "SELECT rowid FROM mail_threads_fts WHERE thread_id = 't'");
    const std::string neighbour = fts_row("u");
    ASSERT_TRUE(sync_gmail::batch_upsert_message_metadata(*store.conn, "acc", c.page, 2).has_value());
    const std::string after = fts_row("t");
    const std::string rowid_after = test::query_value(store.get(), "SELECT rowid FROM mail_threads_fts WHERE thread_id = 't'");
    EXPECT_EQ(rowid_after != rowid_before, c.rewritten) << after;
    // The row a rebuild writes from the thread row.
    ASSERT_TRUE(test::exec_sql(store.get(),
                               "DELETE FROM mail_threads_fts WHERE thread_id = 't'; "
                               "INSERT INTO mail_threads_fts(account_id, thread_id, sender, subject, snippet, body) "
                               "SELECT account_id, thread_id, sender, subject, snippet, body FROM mail_threads "
                               "WHERE thread_id = 't'")
                    .has_value());
    const std::string rebuilt = fts_row("t");
    // The rebuild gives the row a rowid of its own, so only the text after the first separator is
    // compared. The neighbour below is compared with its rowid, since its row must not even have
    // been rewritten.
    EXPECT_EQ(after.substr(after.find('|')), rebuilt.substr(rebuilt.find('|')));
    EXPECT_EQ(fts_row("u"), neighbour);
    EXPECT_EQ(test::query_value(store.get(), std::string("SELECT group_concat(thread_id) FROM mail_threads_fts "
                                                         "WHERE mail_threads_fts MATCH '") + c.found + "'"),
              "t");
    EXPECT_EQ(test::query_value(store.get(), "SELECT COUNT(*) FROM mail_threads_fts"), "2");
  }
}

// A page written with every row in full: each message upserted, the thread
// projection upserted per message and then settled over the thread's
// messages, and the full-text row of every new or re-described thread
// rewritten in the order of the thread ids. The page writer leaves unchanged
// rows and index entries alone; what it stores must not differ from this.
void write_page_in_full(db::Connection& conn, const std::vector<GmailMetadataMessage>& page, std::int64_t now) {
  // On a conflict the body texts and the IMAP columns are missing from the SET list, which is what
  // keeps the values other writers stored. The concern uses COALESCE, so a page that reports none
  // keeps the known one. RETURNING gives the length of the row as it stands after the write, with
  // the kept body included, for the size kept further down.
  static constexpr std::string_view kMessageUpsert =
      "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, sender, sender_email, recipients_to, "
      "recipients_cc, subject, body_text, body_html, snippet, gmail_message_id, rfc_message_id, in_reply_to, "
      "reference_ids, label_ids, unread, starred, has_attachment, internal_ts, updated_at_ms, list_unsubscribe, "
      "list_id, imap_mailbox, imap_uid, imap_uidvalidity, remote_content_auth_concern) "
      "VALUES (?2, ?3, ?1, ?4, ?5, ?6, ?7, ?8, ?9, '', '', ?10, ?2, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
      "?20, ?21, NULL, NULL, NULL, ?22) ON CONFLICT(account_id, message_id) DO UPDATE SET "
      "thread_id = excluded.thread_id, folder = excluded.folder, sender = excluded.sender, "
      "sender_email = excluded.sender_email, recipients_to = excluded.recipients_to, "
      "recipients_cc = excluded.recipients_cc, subject = excluded.subject, snippet = excluded.snippet, "
      "gmail_message_id = excluded.gmail_message_id, rfc_message_id = excluded.rfc_message_id, "
      "in_reply_to = excluded.in_reply_to, reference_ids = excluded.reference_ids, label_ids = excluded.label_ids, "
      "unread = excluded.unread, starred = excluded.starred, has_attachment = excluded.has_attachment, "
      "internal_ts = excluded.internal_ts, updated_at_ms = excluded.updated_at_ms, "
      "list_unsubscribe = excluded.list_unsubscribe, list_id = excluded.list_id, remote_content_auth_concern = "
      "COALESCE(excluded.remote_content_auth_concern, mail_messages.remote_content_auth_concern) "
      "RETURNING LENGTH(body_text) + LENGTH(body_html) + LENGTH(snippet) + LENGTH(subject)";
  // The projection upsert sees one message at a time and cannot know whether another message of
  // the thread is still unread. This statement therefore takes the largest value of each flag over
  // the stored messages. If there are none, the flags become 0 and the time stays as it is.
  static constexpr std::string_view kSettle =
      "UPDATE mail_threads SET "
      "unread = COALESCE((SELECT MAX(m.unread) FROM mail_messages m WHERE m.account_id = mail_threads.account_id AND m.thread_id = mail_threads.thread_id), 0), "
      "starred = COALESCE((SELECT MAX(m.starred) FROM mail_messages m WHERE m.account_id = mail_threads.account_id AND m.thread_id = mail_threads.thread_id), 0), "
      "has_attachment = COALESCE((SELECT MAX(m.has_attachment) FROM mail_messages m WHERE m.account_id = mail_threads.account_id AND m.thread_id = mail_threads.thread_id), 0), "
      "internal_ts = COALESCE((SELECT MAX(m.internal_ts) FROM mail_messages m WHERE m.account_id = mail_threads.account_id AND m.thread_id = mail_threads.thread_id), internal_ts) "
      "WHERE account_id = 'acc' AND thread_id = ?1";
  static constexpr std::string_view kIndexed =
      "SELECT sender || '|' || subject || '|' || snippet FROM mail_threads WHERE account_id = 'acc' AND thread_id = ?1";
  auto one = [&](std::string_view sql, auto&&... args) {
    auto stmt = conn.prepare(sql);
    ASSERT_TRUE(stmt.has_value()) << stmt.error().text();
    stmt->bind_all(args...);
    ASSERT_TRUE(stmt->step().has_value());
  };
  // Tells three states apart: no value when the thread has no row, "NULL" when one of the columns
  // is NULL, and otherwise the joined text. A thread that is new to the store can so never look
  // unchanged.
  auto indexed = [&](const std::string& thread) -> std::optional<std::string> {
    auto stmt = conn.prepare(kIndexed);
    stmt->bind(1, thread);
    if (!*stmt->step()) return std::nullopt;
    return stmt->is_null(0) ? "NULL" : stmt->text_at(0);
  };
  std::int64_t delta = 0;
  // These are sets because a page may list an id twice, while its stored length may be subtracted
  // only once. The threads also come out in id order, which fixes the order in which the full-text
  // rows are written.
  std::set<std::string> ids;
  std::set<std::string> threads;
  for (const auto& m : page) {
    ids.insert(m.id);
    threads.insert(m.thread_id);
  }
  for (const auto& id : ids) {
    auto stmt = conn.prepare("SELECT " + std::string(db::kMessageBytes) +
                             " FROM mail_messages WHERE account_id = 'acc' AND message_id = ?1");
    stmt->bind(1, id);
    if (*stmt->step()) delta -= stmt->optional_int64_at(0).value_or(0);
  }
  // Has to be read before the first message is written, because the projection upsert below
  // changes these very columns.
  std::map<std::string, std::optional<std::string>> before;
  for (const auto& t : threads) before[t] = indexed(t);
  std::map<std::string, std::int64_t> written;
  for (const auto& m : page) {
    const auto r = sync_gmail::derive_message_row(m);
    auto stmt = conn.prepare(kMessageUpsert);
    stmt->bind_all("acc", r.message_id, r.thread_id, r.folder, r.sender, r.sender_email, r.to, r.cc, r.subject,
                   r.snippet, r.rfc_message_id, r.in_reply_to, r.references, r.label_ids, r.unread ? 1 : 0,
                   r.starred ? 1 : 0, r.has_attachment ? 1 : 0, r.internal_ts, now, r.list_unsubscribe, r.list_id,
                   r.auth_concern);
    ASSERT_TRUE(*stmt->step());
    // Keeps the last length per id. If a stored row of 10 is written twice, first with 12 and then
    // with 15, the difference is 15 less 10, which is 5. Adding both writes would give 17.
    written[r.message_id] = stmt->optional_int64_at(0).value_or(0);
    one(db::thread_projection_upsert(), "acc", r.folder, r.thread_id, r.message_id, r.sender, r.sender_email,
        r.subject, r.snippet, r.time_label, r.unread ? 1 : 0, r.starred ? 1 : 0, r.has_attachment ? 1 : 0,
        r.internal_ts, now, r.is_newsletter ? 1 : 0);
  }
  for (const auto& [id, bytes] : written) delta += bytes;
  for (const auto& t : threads) {
    one(kSettle, t);
    // Leaves the full-text row and its rowid alone when the indexed text did not change. Otherwise
    // the old row is deleted first, because the full-text table has no unique key that would
    // replace it, and the thread would end up with two rows.
    if (before[t] && *before[t] == indexed(t)) continue;
    one("DELETE FROM mail_threads_fts WHERE account_id = 'acc' AND thread_id = ?1", t);
    one("INSERT INTO mail_threads_fts(account_id, thread_id, sender, subject, snippet, body) SELECT account_id, "
        "thread_id, sender, subject, snippet, body FROM mail_threads WHERE account_id = 'acc' AND thread_id = ?1",
        t);
  }
  ASSERT_TRUE(db::add_storage_bytes(conn, "acc", delta).has_value());
}

// Every column of every row with its storage class, in rowid order.
std::string store_dump(sqlite3* db) {
  std::string out;
  for (const char* table : {"mail_messages", "mail_threads", "mail_threads_fts", "invoice_scan_outbox", "account_state"}) {
    std::string columns = "'rowid ' || rowid";
    // The column names are read from the schema, so a column added later is compared without a
    // change here. typeof and quote keep apart what plain text would blur: NULL, an empty string,
    // and the number 1 against the text '1'. The rowids are included, so even a different
    // insertion order or a needless rewrite shows.
    for (const auto& info : test::query_rows(db, std::string("SELECT name FROM pragma_table_info('") + table + "')")) {
      columns += " || ' " + info[0] + "=' || typeof(" + info[0] + ") || ':' || quote(" + info[0] + ")";
    }
    out += std::string(table) + "\n";
    for (const auto& row : test::query_rows(db, "SELECT " + columns + " FROM " + table + " ORDER BY rowid")) {
      out += row[0] + "\n";
    }
  }
  return out;
}

TEST(GmailStorePages, APageOverStoredRowsStoresWhatWritingEveryRowInFullStores) {
  const MetadataHeader ann = {"From", "Ann <ann@x.test>"};
  const MetadataHeader fail = {"Authentication-Results", "mx; dkim=fail"};
  // Gives a value to the headers that the cases change, so that a change has something to replace.
  // The extra headers go last, and one case relies on that when it takes the concern away with
  // pop_back. The id is used in the headers before it is moved into the message.
  auto full = [](std::string id, std::string thread, std::vector<std::string> labels, std::string date,
                 std::vector<MetadataHeader> extra = {}) {
    std::vector<MetadataHeader> headers = {{"From", "Ann <ann@x.test>"}, {"To", "bob@x.test"},
                                           {"Cc", "cy@x.test"}, {"Subject", "about " + id},
                                           {"In-Reply-To", "<p@x.test>"}, {"References", "<p@x.test>"},
                                           {"Message-ID", "<" + id + "@x.test>"}};
    for (auto& h : extra) headers.push_back(std::move(h));
    return message(std::move(id), std::move(thread), std::move(labels), std::move(date), std::move(headers));
  };
  // m1 carries a body and m2 an IMAP location from other writers, m3 a known
  // concern; each thread row disagrees with its messages in one column (a
  // flag, the time label, the newest time), and the one of w holds a later
  // update time than the page's.
  const std::vector<GmailMetadataMessage> stored = {
      full("m1", "t", {"INBOX", "UNREAD"}, "100"),
      full("m2", "t", {"INBOX"}, "200", {{"List-Id", "<l.x.test>"}}),
      full("m3", "u", {"SENT"}, "50", {fail}),
      full("m4", "u", {"INBOX", "STARRED"}, "60"),
      full("m5", "w", {"INBOX"}, "70")};
  // Works on a copy and picks by position, so index 0 is m1 and index 4 is m5. The stored list
  // stays as it was for the cases that follow.
  auto changed = [&](std::size_t i, auto&& change) {
    auto m = stored[i];
    change(m);
    return m;
  };
  // Changes only a header that is already there; for a missing name nothing happens. That is why
  // List-Id is changed on index 1, the only stored message that has one. The returned function
  // copies the name and value, since it runs after this call has ended.
  auto header = [](std::string name, std::string value) {
    return [name, value](GmailMetadataMessage& m) {
      for (auto& h : *m.payload->headers) {
        if (h.name == name) h.value = value;
      }
    };
  };
  // Some cases turn on an order. Setting m4 from 60 to 10 makes m3 the newest of thread u. m1 is
  // listed with another subject and then as stored, so its row must end where it began, while m2
  // is listed the other way round and must keep the change. In the last case m0 shares the time
  // 200 with m2 but has the smaller id, so m2 goes on describing t.
  const struct {
    const char* name;
    std::vector<GmailMetadataMessage> page;
  } cases[] = {
      {"the stored messages again", stored},
      {"the stored messages in another order", {stored[4], stored[2], stored[0], stored[3], stored[1]}},
      {"a changed subject, recipient, reference and id",
       {changed(0, header("Subject", "new subject")), changed(1, header("To", "dan@x.test")),
        changed(2, header("References", "<q@x.test>")), changed(3, header("Message-ID", "<other@x.test>"))}},
      {"changed labels, snippet and date",
       {changed(0, [](auto& m) { m.label_ids = std::vector<std::string>{"INBOX"}; }),
        changed(1, [](auto& m) { m.snippet = "another snippet"; }),
        changed(3, [](auto& m) { m.internal_date = "10"; }),
        changed(4, [](auto& m) { m.label_ids = std::vector<std::string>{"TRASH", "STARRED"}; })}},
      {"a sender, a list header, an attachment, a concern",
       {changed(0, header("From", "Eve <ann@x.test>")), changed(1, header("List-Id", "")),
        changed(2, [](auto& m) { m.payload->filename = "a.pdf"; }),
        changed(4, [&](auto& m) { m.payload->headers->push_back(fail); })}},
      {"a concern no longer reported, a message moving thread",
       {changed(2, [](auto& m) { m.payload->headers->pop_back(); }),
        changed(4, [](auto& m) { m.thread_id = "t"; })}},
      {"an id twice, changed and then as stored",
       {changed(0, header("Subject", "first")), stored[0], stored[1], changed(1, header("Subject", "second"))}},
      {"new messages beside stored ones",
       {stored[0], full("m6", "t", {"INBOX"}, "300"), full("m7", "u", {"INBOX"}, "1"), full("m8", "v", {"INBOX"}, "5"),
        stored[3]}},
      {"a message as new as the newest of its thread", {full("m0", "t", {"SENT"}, "200", {ann}), stored[1]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ours = test::database_at(db::kLatestSchemaVersion);
    auto in_full = test::database_at(db::kLatestSchemaVersion);
    for (auto* db : {&ours, &in_full}) {
      ASSERT_TRUE(test::exec_sql(db->get(), "INSERT INTO account_state (account_id) VALUES ('acc')").has_value());
      ASSERT_TRUE(sync_gmail::batch_upsert_message_metadata(*db->conn, "acc", stored, 2).has_value());
      // These updates go around the page writer, which is how rows arise that a page has to
      // respect or to settle. A writer that compared only messages and skipped unchanged ones
      // could miss that the thread row itself is off, and the full writer would then correct what
      // the other one left.
      ASSERT_TRUE(test::exec_sql(db->get(),
                                 "UPDATE mail_messages SET body_text = 'the body', body_materialized = 1 "
                                 "WHERE message_id = 'm1'; "
                                 "UPDATE mail_messages SET imap_mailbox = 'INBOX', imap_uid = 7, imap_uidvalidity = 1 "
                                 "WHERE message_id = 'm2'; "
                                 "UPDATE mail_threads SET starred = 1, time_label = 'stale' WHERE thread_id = 't'; "
                                 "UPDATE mail_threads SET internal_ts = 90 WHERE thread_id = 'u'; "
                                 "UPDATE mail_threads SET has_attachment = 1, updated_at_ms = 99 WHERE thread_id = 'w';")
                      .has_value());
      // The body was put in by plain SQL, so the stored size has to be counted afresh before the
      // page adjusts it.
      ASSERT_TRUE(db::refresh_storage_bytes(*db->conn, "acc", 2).has_value());
    }
    // Both stores must be alike before the page is written. Otherwise a difference afterwards
    // could come from the preparation and would say nothing about the two writers.
    ASSERT_EQ(store_dump(ours.get()), store_dump(in_full.get()));
    auto written = sync_gmail::batch_upsert_message_metadata(*ours.conn, "acc", c.page, 3);
    ASSERT_TRUE(written.has_value()) << written.error().debug_message();
    write_page_in_full(*in_full.conn, c.page, 3);
    EXPECT_EQ(store_dump(ours.get()), store_dump(in_full.get()));
    EXPECT_TRUE(test::exec_sql(ours.get(), "INSERT INTO mail_threads_fts(mail_threads_fts) VALUES ('integrity-check')")
                    .has_value());
  }
}

TEST_F(GmailStoreTest, FailuresFollowTheRetryScheduleAndAFetchClearsThem) {
  // The clock stands still for all attempts, so each due time is this value plus the delay of that
  // attempt. The delays start at one minute and double up to eight. The next step would be 960,000
  // and is held at 900,000. The eighth failure has no delay, because the row is then blocked and
  // has no next time.
  const std::int64_t clock = 1'000'000;
  const std::int64_t delays[] = {60'000, 120'000, 240'000, 480'000, 900'000, 900'000, 900'000};
  GmailMetadataBatch failed;
  failed.failures.push_back({"m1", "network"});
  persist(failed, clock, "pagination", "sent");
  // The first failure was written before the loop, with its own source and folder. The later ones
  // come in as "retry" without a folder and must only raise the count, which is why the row still
  // reads "pagination/sent" at the end.
  for (int attempt = 1; attempt <= 8; ++attempt) {
    if (attempt > 1) persist(failed, clock, "retry", "");
    EXPECT_EQ(value("SELECT attempt_count FROM gmail_metadata_retry"), std::to_string(attempt));
    if (attempt <= 7) {
      EXPECT_EQ(value("SELECT status || '/' || next_attempt_at_ms FROM gmail_metadata_retry"),
                "pending/" + std::to_string(clock + delays[attempt - 1]))
          << attempt;
    } else {
      EXPECT_EQ(value("SELECT status || '/' || COALESCE(next_attempt_at_ms, 'none') FROM gmail_metadata_retry"),
                "blocked/none");
    }
  }
  EXPECT_EQ(value("SELECT source_kind || '/' || folder_key FROM gmail_metadata_retry"), "pagination/sent");

  // A message that arrives removes its retry row even though it was blocked, and also when it
  // comes through another source than the one that failed.
  GmailMetadataBatch arrived;
  arrived.messages.push_back(message("m1", "t", {"INBOX"}, "5"));
  persist(arrived, clock);
  EXPECT_EQ(value("SELECT COUNT(*) FROM gmail_metadata_retry"), "0");
}

TEST_F(GmailStoreTest, GoneMessagesAreRemovedAndTheirThreadsRebuilt) {
  upsert({message("m1", "t", {"INBOX"}, "100", {{"Subject", "older"}}),
          message("m2", "t", {"INBOX", "UNREAD"}, "200", {{"Subject", "newer"}}),
          message("m3", "u", {"INBOX"}, "5")});
  // Leaves traces of m2 in a running reconciliation: it is noted as seen and has a retry row tied
  // to run R. The gone message is persisted without a run, and both traces must still disappear.
  ASSERT_TRUE(test::exec_sql(db_.get(),
                             "INSERT INTO gmail_reconcile_state (account_id, run_id, phase, base_history_id, "
                             "started_at_ms, updated_at_ms) VALUES ('acc', 'R', 'enumerating', '1', 0, 0);"
                             "INSERT INTO gmail_reconcile_seen VALUES ('acc', 'R', 'm2');"
                             "INSERT INTO gmail_metadata_retry (account_id, message_id, source_kind, error_class, "
                             "created_at_ms, updated_at_ms, reconcile_run_id) VALUES ('acc', 'm2', 'x', 'network', 0, "
                             "0, 'R')")
                  .has_value());
  GmailMetadataBatch gone;
  // The id that was never stored is accepted and not counted, so two are removed. Thread t is
  // rebuilt from m1, which brings back its subject, its read state and its time label. Thread u
  // loses its only message, so its thread row and its full-text row go too.
  gone.gone_ids = {"m2", "m3", "never-stored"};
  auto out = sync_gmail::persist_metadata_batch(conn(), "acc", "history", "", gone, std::nullopt, 9);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->removed, 2u);
  EXPECT_EQ(value("SELECT subject || '/' || unread || '/' || time_label FROM mail_threads WHERE thread_id = 't'"),
            "older/0/100");
  EXPECT_EQ(value("SELECT subject FROM mail_threads_fts WHERE thread_id = 't'"), "older");
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_threads WHERE thread_id = 'u'"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_threads_fts WHERE thread_id = 'u'"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM gmail_reconcile_seen"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM gmail_metadata_retry"), "0");
}

TEST_F(GmailStoreTest, FolderCursorsNormaliseTheKeyAndMirrorTheInbox) {
  // The key is trimmed and put into small letters, so " INBOX " becomes "inbox". For a label only
  // the prefix changes: "Label:Work_A" becomes "label:Work_A" and the name keeps its case. The
  // Inbox token is copied to the account's row, and the label's missing token must not overwrite
  // that copy.
  ASSERT_TRUE(sync_gmail::upsert_gmail_folder_page_token(conn(), "acc", " INBOX ", std::string("tok"), 5).has_value());
  EXPECT_EQ(value("SELECT folder_key || '/' || next_page_token || '/' || query_fingerprint FROM gmail_folder_sync_state"),
            "inbox/tok/gmail-list-v1:inbox");
  EXPECT_EQ(value("SELECT next_page_token FROM account_state WHERE account_id = 'acc'"), "tok");
  ASSERT_TRUE(sync_gmail::upsert_gmail_folder_page_token(conn(), "acc", "Label:Work_A", std::nullopt, 6).has_value());
  EXPECT_EQ(value("SELECT COALESCE(next_page_token, 'null') FROM gmail_folder_sync_state WHERE folder_key = 'label:Work_A'"),
            "null");
  EXPECT_EQ(value("SELECT next_page_token FROM account_state WHERE account_id = 'acc'"), "tok");

  ASSERT_TRUE(sync_gmail::persist_gmail_account_checkpoint(conn(), "acc", std::string("77"), std::nullopt,
                                                           std::nullopt, "running", std::nullopt, 8)
                  .has_value());
  // Without counts the unread and total columns must read 0. A NULL in either would have made the
  // joined value NULL.
  EXPECT_EQ(value("SELECT history_id || '/' || inbox_unread_count || '/' || inbox_total_count FROM account_state"),
            "77/0/0");
}

// The stored size against the full count over the rows, for one account
// and its neighbour, after each kind of write. The store is a file: the
// kept figure belongs to a named database.
class GmailStoredSizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto path = dir_.path() / "mail_cache.db";
    ASSERT_TRUE(db::create_fresh_database(path).has_value());
    auto opened = db::Connection::open(path);
    ASSERT_TRUE(opened.has_value());
    conn_ = std::move(*opened);
    // Counts how often a refresh goes over all messages of an account, recognised by the end of
    // its SQL text. The figure alone would not show whether it was kept or counted again, so the
    // tests check both.
    sqlite3_trace_v2(
        conn_->handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* ctx, void* p, void*) -> int {
          const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
          if (sql != nullptr && std::string_view(sql).ends_with("FROM mail_messages WHERE account_id = ?1")) {
            ++*static_cast<int*>(ctx);
          }
          return 0;
        },
        &full_counts_);
  }

 public:
  // The table's writes use these.
  db::Connection& conn() { return *conn_; }
  void upsert(std::string_view account, const std::vector<GmailMetadataMessage>& messages) {
    auto out = sync_gmail::batch_upsert_message_metadata(conn(), account, messages, 7);
    ASSERT_TRUE(out.has_value()) << out.error().debug_message();
  }
  // Checks as well that the figure returned is the one written to the account's row. A failure
  // gives -1, which no sum of lengths can be.
  std::int64_t refresh(std::string_view account) {
    auto bytes = db::refresh_storage_bytes(conn(), account, 9);
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().text());
    EXPECT_EQ(stored(account), bytes.value_or(-1));
    return bytes.value_or(-1);
  }
  std::int64_t stored(std::string_view account) {
    return conn().query_int64("SELECT storage_bytes FROM account_state WHERE account_id = ?1", account).value_or(-1);
  }
  // The full count, worded so that the trace above does not take it for
  // the refresh's own.
  std::int64_t counted(std::string_view account) {
    return conn()
        .query_int64("SELECT COALESCE(SUM(LENGTH(body_text) + LENGTH(body_html) + LENGTH(snippet) + LENGTH(subject)), 0) "
                     "FROM mail_messages WHERE ?1 = account_id",
                     account)
        .value_or(-1);
  }
  void forget(std::string_view account) { db::forget_storage_bytes(conn(), account); }
  void exec(const std::string& sql) { ASSERT_TRUE(test::exec_sql(conn_->handle(), sql).has_value()) << sql; }

 protected:
  // Declared before the connection and so destroyed after it: the database is closed while its
  // directory object still exists.
  test::TempDir dir_;
  std::unique_ptr<db::Connection> conn_;
  int full_counts_ = 0;
};

// The subject and the snippet are two of the four texts that make up the stored size, so a case
// can set the size of a message through them.
GmailMetadataMessage titled(std::string id, std::string thread, std::string subject, std::string snippet) {
  auto m = message(std::move(id), std::move(thread), {"INBOX"}, "5", {{"Subject", std::move(subject)}});
  m.snippet = std::move(snippet);
  return m;
}

TEST_F(GmailStoredSizeTest, WritersKeepTheFigureEqualToTheFullCount) {
  using Write = std::function<void(GmailStoredSizeTest&)>;
  // Returns the write as a function to be run later, which is why the id and the texts are copied
  // into it. It can also be called inside another case, as the replacement by a smaller body does.
  auto body = [](std::string id, std::string text, std::string html) {
    return [=](GmailStoredSizeTest& t) {
      mail::FetchedBody fetched{"acc", id, text, html, {}, std::nullopt};
      auto done = mail::persist_full_body(t.conn(), fetched, 11);
      ASSERT_TRUE(done.has_value()) << done.error();
    };
  };
  // The cases aim at where a running figure could drift. SQLite's LENGTH counts characters of a
  // text, so "schön" counts 5 although it takes 6 bytes in UTF-8. A message listed twice counts
  // once with its last texts: "twice again" and "xy" give 13, without the 6 of the first entry.
  // The emptied Trash and the removed mail are the two cases after which the refresh counts the
  // whole account once.
  const struct {
    const char* name;
    Write write;
    int full_counts;  // whole-account counts the refresh after the write runs
  } cases[] = {
      {"new messages of a later page",
       [](auto& t) { t.upsert("acc", {titled("m3", "t3", "Grüße aus Köln", "schön"), titled("m4", "t3", "", "")}); },
       0},
      {"stored messages written again with other headers",
       [](auto& t) { t.upsert("acc", {titled("m1", "t1", "a much longer subject than before", "s"), titled("m2", "t2", "", "")}); },
       0},
      {"a page listing one message twice",
       [](auto& t) { t.upsert("acc", {titled("m5", "t5", "twice", "x"), titled("m5", "t5", "twice again", "xy")}); }, 0},
      {"a body fetched later", body("m1", "plain text of the body", "<p>plain text of the body</p>"), 0},
      {"a body replaced by a smaller one",
       [body](auto& t) {
         body("m1", "a long first body with many words", "<p>a long first body with many words</p>")(t);
         // Settles the figure with the long body included, so that the shorter body has to bring
         // it down again.
         ASSERT_EQ(t.refresh("acc"), t.counted("acc"));
         body("m1", "short", "")(t);
       },
       0},
      {"gone messages",
       [](auto& t) {
         GmailMetadataBatch gone;
         gone.gone_ids = {"m1", "never-stored"};
         auto out = sync_gmail::persist_metadata_batch(t.conn(), "acc", "history", "", gone, std::nullopt, 9);
         ASSERT_TRUE(out.has_value()) << out.error();
       },
       0},
      {"history deletions beside new messages",
       [](auto& t) {
         GmailMetadataBatch batch;
         batch.messages = {titled("m6", "t6", "new in history", "fresh")};
         // m2 is listed twice and m9 was never stored, so the length of m2 may be subtracted only
         // once and nothing for m9. The new message of the same call is added to the same figure.
         auto out = sync_gmail::persist_gmail_history_changes(t.conn(), "acc", {"m2", "m2", "m9"}, batch);
         ASSERT_TRUE(out.has_value()) << out.error();
       },
       0},
      {"messages absent at a reconciliation cutover",
       [](auto& t) {
         // Only m2 is marked as seen in the run, so the cutover purges m1, and its length has to
         // leave the figure.
         t.exec("INSERT INTO gmail_reconcile_state (account_id, run_id, phase, base_history_id, latest_history_id, "
                "started_at_ms, updated_at_ms) VALUES ('acc', 'R', 'cutover', '1', '2', 0, 0);"
                "INSERT INTO gmail_reconcile_seen VALUES ('acc', 'R', 'm2')");
         auto out = sync_gmail::persist_gmail_reconcile_cutover(t.conn(), "acc", "R", 1, 0);
         ASSERT_TRUE(out.has_value()) << out.error();
         ASSERT_EQ(out->purged, 1u);
       },
       0},
      {"a message with a NULL column",
       [](auto& t) {
         // A NULL in one column makes the sum of that row NULL, and SUM then skips the row, so m2
         // counts for nothing. The upsert gives it a new subject but leaves body_html NULL. The
         // writer must therefore not add the length of that subject.
         t.exec("UPDATE mail_messages SET body_html = NULL WHERE account_id = 'acc' AND message_id = 'm2'");
         // The row was changed by plain SQL, which the writers' bookkeeping does not see, so the
         // kept figure is dropped and counted again before the upsert.
         t.forget("acc");
         ASSERT_EQ(t.refresh("acc"), t.counted("acc"));
         t.upsert("acc", {titled("m2", "t2", "subject stays out", "")});
       },
       0},
      {"the Trash emptied", [](auto& t) {
         auto purged = mail::empty_trash::purge_local_trash(t.conn(), "acc", mail::empty_trash::PurgeScope{std::vector<std::string>{"m1"}});
         ASSERT_TRUE(purged.has_value()) << purged.error();
       },
       1},
      {"the account's mail removed and synced again",
       [](auto& t) {
         auto purged = account::purge_account_mail_data_in_connection(t.conn(), "acc");
         ASSERT_TRUE(purged.has_value()) << purged.error();
         t.upsert("acc", {titled("m7", "t7", "after removal", "again")});
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database file, so each starts by emptying the tables. This is plain SQL
    // as well, which is why the figures of both accounts are forgotten and counted anew below.
    exec("DELETE FROM mail_messages; DELETE FROM mail_threads; DELETE FROM mail_threads_fts; "
         "DELETE FROM gmail_reconcile_seen; DELETE FROM gmail_reconcile_state; DELETE FROM account_state; "
         "INSERT INTO account_state (account_id) VALUES ('acc'), ('other')");
    upsert("acc", {titled("m1", "t1", "first", "one"), titled("m2", "t2", "second", "two")});
    // The neighbour reuses the ids m1 and t1, so a write that left out the account would change
    // its size. Its figure must be the same after the case as before.
    upsert("other", {titled("m1", "t1", "the neighbour's own", "three"), titled("o2", "u", "more", "four")});
    for (const char* account : {"acc", "other"}) {
      forget(account);
      ASSERT_EQ(refresh(account), counted(account));
    }
    const std::int64_t neighbour = stored("other");
    c.write(*this);
    // Reset after the write, so that the counts of the preparation and of the case itself do not
    // matter. The number is read before the neighbour is refreshed and so covers only the refresh
    // of "acc".
    full_counts_ = 0;
    EXPECT_EQ(refresh("acc"), counted("acc"));
    EXPECT_EQ(full_counts_, c.full_counts);
    EXPECT_EQ(refresh("other"), counted("other"));
    EXPECT_EQ(stored("other"), neighbour);
  }
}

TEST_F(GmailStoredSizeTest, AnAccountIsCountedOnceThenKeptAcrossPages) {
  exec("INSERT INTO mail_messages (message_id, thread_id, account_id, subject, body_text, body_html, snippet) "
       "VALUES ('old', 'x', 'acc', 'from before', 'a body', '', 'snip')");
  // No account_state row yet: the first refresh counts and creates it.
  EXPECT_EQ(refresh("acc"), counted("acc"));
  EXPECT_EQ(full_counts_, 1);
  // Each page adds three new messages, and each refresh must match the full count without running
  // one. The counter so stays at the 1 of the first refresh after all five pages.
  for (int page = 0; page < 5; ++page) {
    std::vector<GmailMetadataMessage> messages;
    for (int i = 0; i < 3; ++i) {
      const std::string id = "p" + std::to_string(page) + "m" + std::to_string(i);
      messages.push_back(titled(id, "t" + id, "subject " + id, "snippet " + id));
    }
    upsert("acc", messages);
    EXPECT_EQ(refresh("acc"), counted("acc")) << page;
  }
  EXPECT_EQ(full_counts_, 1);
}

TEST(GmailFolderFailures, SummariseTheDistinctFoldersInTheMostTellingVariant) {
  using sync_gmail::GmailFolderFailure;
  const std::string text = "GMAIL_PARTIAL_FOLDER_FAILURE count=2 folders=sent,spam";
  // Three failures in two folders give count=2, with the names sorted and each listed once. The
  // variant is the most telling one found: network goes before other, and denied access goes
  // before a rate limit. A rate limit alone is returned as such, without the summary text. An
  // expired history has no variant of its own here and is reported as other.
  const struct {
    std::vector<GmailFolderFailure> failures;
    SyncError expected;
  } cases[] = {
      {{{"spam", SyncError::network("x")}, {"sent", SyncError::network("y")}, {"sent", SyncError::other("z")}},
       SyncError::network(text)},
      {{{"spam", SyncError::rate_limited()}, {"sent", SyncError::auth_denied("a")}}, SyncError::auth_denied(text)},
      {{{"drafts", SyncError::rate_limited()}}, SyncError::rate_limited()},
      {{{"drafts", SyncError::history_gone()}},
       SyncError::other("GMAIL_PARTIAL_FOLDER_FAILURE count=1 folders=drafts")},
  };
  for (const auto& c : cases) EXPECT_EQ(sync_gmail::partial_gmail_folder_sync_error(c.failures), c.expected);
}

TEST(GmailInboxCounts, ReadsIntegerCountsOnly) {
  using sync_gmail::parse_gmail_inbox_counts;
  // Negative counts are raised to 0. A number with a fraction part such as 12.0 is refused even
  // though its value is whole, and so is a count given as text. The total is checked first, so an
  // empty object is reported as missing messagesTotal.
  EXPECT_EQ(parse_gmail_inbox_counts({{"messagesTotal", 12}, {"messagesUnread", 3}}),
            (sync_gmail::GmailInboxCounts{12, 3}));
  EXPECT_EQ(parse_gmail_inbox_counts({{"messagesTotal", -4}, {"messagesUnread", 0}}),
            (sync_gmail::GmailInboxCounts{0, 0}));
  EXPECT_EQ(parse_gmail_inbox_counts({{"messagesTotal", 12.0}, {"messagesUnread", 3}}).error(),
            SyncError::parse("inbox label missing messagesTotal"));
  EXPECT_EQ(parse_gmail_inbox_counts({{"messagesTotal", 12}, {"messagesUnread", "3"}}).error(),
            SyncError::parse("inbox label missing messagesUnread"));
  EXPECT_EQ(parse_gmail_inbox_counts(nlohmann::json::object()).error(),
            SyncError::parse("inbox label missing messagesTotal"));
}

}  // namespace
}  // namespace pimo
