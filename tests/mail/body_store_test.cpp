/*
 * Checks which message of a thread still needs its body fetched, and what storing a fetched body
 * does to the message, its attachments, its thread, the full-text row and the account's kept size.
 * The tests share one thread t of account a, add message rows of their own and read the tables
 * back with SQL. Finding and storing are linked: once persist_full_body has stored a message, it
 * must no longer come back as a target.
 */
#include "core/body_store.h"

#include <gtest/gtest.h>

#include "core/db_stored_size.h"
#include "support/schema_support.h"

namespace pimo::mail {
namespace {

class BodyStore : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<test::TestDb>(test::database_at(db::kLatestSchemaVersion));
    exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id) VALUES ('a', 'inbox', 't', 'm1')");
  }
  void exec(const std::string& sql) {
    auto done = test::exec_sql(db_->get(), sql);
    ASSERT_TRUE(done) << done.error();
  }
  // columns and values extend the two SQL lists, so each begins with a comma and they must match
  // in number.
  void message(const std::string& id, std::int64_t ts, const std::string& columns = "", const std::string& values = "") {
    exec("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, internal_ts" + columns +
         ") VALUES ('" + id + "', 't', 'a', 'inbox', " + std::to_string(ts) + values + ")");
  }
  // The outer result fails when the query fails; the inner optional is empty when no message needs
  // a fetch. Both come out as nullopt, but a failed query also fails the test.
  std::optional<std::string> target(std::optional<std::string> message_id = std::nullopt) {
    auto found = find_body_materialization_target(*db_->conn, "a", "t", message_id);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::nullopt;
  }
  std::string value(const std::string& sql) { return test::query_value(db_->get(), sql); }
  std::unique_ptr<test::TestDb> db_;
};

TEST_F(BodyStore, TargetRule) {
  message("spaces", 5, ", body_text", ", '   '");
  message("imap", 9, ", imap_body_materialized", ", 1");
  message("tie-a", 7, "", "");
  message("tie-b", 7, "", "");
  // Marked as stored, but its attachment flag has no attachment row behind it, so it still counts
  // as incomplete until the insert below.
  message("flagged", 3, ", body_materialized, has_attachment, body_text", ", 1, 1, 'x'");
  message("done", 8, ", body_materialized, body_text", ", 1, 'x'");
  // The rows at 9 and 8 are newer but already have their bodies, so the two at 7 come next, and
  // tie-b, the greater id and the later insert, wins.
  EXPECT_EQ(target(), "tie-b");
  EXPECT_EQ(target("spaces"), "spaces");
  EXPECT_EQ(target("imap"), std::nullopt);
  EXPECT_EQ(target("done"), std::nullopt);
  EXPECT_EQ(target("flagged"), "flagged");
  exec("INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename) "
       "VALUES ('x', 'flagged', 't', 'a', 'f')");
  EXPECT_EQ(target("flagged"), std::nullopt);
}

TEST_F(BodyStore, PersistsBodyAttachmentsAndThreadFlag) {
  message("m1", 1, ", remote_content_auth_concern, has_attachment", ", 1, 1");
  message("m2", 2);
  exec("INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename) "
       "VALUES ('old', 'm1', 't', 'a', 'old.bin')");
  // The empty optional at the end means that the resource gave no verdict, so the stored concern
  // of 1 stays; false, further down, writes 0.
  FetchedBody body{"a", "m1", "plain", "<p>html</p>",
                   {{"a.pdf", "application/pdf", "g0", 10}, {"b.png", "image/png", std::nullopt, 20},
                    {"c.txt", "text/plain", "g2", 30}},
                   std::nullopt};
  ASSERT_TRUE(persist_full_body(*db_->conn, body, 1234));
  EXPECT_EQ(test::query_rows(db_->get(), "SELECT attachment_id, filename, COALESCE(gmail_attachment_id, 'NULL') "
                                         "FROM mail_attachments ORDER BY attachment_id"),
            (std::vector<test::Row>{{"m1_att_0", "a.pdf", "g0"}, {"m1_att_1", "b.png", "NULL"}, {"m1_att_2", "c.txt", "g2"}}));
  EXPECT_EQ(value("SELECT body_text || '|' || body_html || '|' || body_materialized || '|' || "
                  "remote_content_auth_concern || '|' || updated_at_ms FROM mail_messages WHERE message_id = 'm1'"),
            "plain|<p>html</p>|1|1|1234");
  EXPECT_EQ(value("SELECT has_attachment FROM mail_threads"), "1");
  EXPECT_EQ(target("m1"), std::nullopt);

  // A reader linked a.pdf and b.png meanwhile. The same body again keeps
  // the links; a part that now names another file loses its link.
  exec("UPDATE mail_attachments SET blob_sha256 = 'sha-' || attachment_id, size_bytes = 7 "
       "WHERE attachment_id IN ('m1_att_0', 'm1_att_1')");
  // The id m1_att_1 goes by position and stays the same, so the filename is what tells that the
  // link belonged to another file: the link goes back to NULL and the size from 7 to the body's
  // 20. m1_att_0 keeps its link and its size of 7, though the body says 10.
  body.attachments[1].filename = "b2.png";
  ASSERT_TRUE(persist_full_body(*db_->conn, body, 1250));
  EXPECT_EQ(test::query_rows(db_->get(), "SELECT attachment_id, filename, COALESCE(blob_sha256, 'NULL'), size_bytes "
                                         "FROM mail_attachments ORDER BY attachment_id"),
            (std::vector<test::Row>{{"m1_att_0", "a.pdf", "sha-m1_att_0", "7"},
                                    {"m1_att_1", "b2.png", "NULL", "20"},
                                    {"m1_att_2", "c.txt", "NULL", "30"}}));
  // Past the body's list only rows unpacked from an archive stay.
  exec("INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename) "
       "VALUES ('zip:61:d', 'm1', 't', 'a', 'in.xml')");
  body.attachments.resize(1);
  ASSERT_TRUE(persist_full_body(*db_->conn, body, 1260));
  EXPECT_EQ(value("SELECT group_concat(attachment_id) FROM (SELECT attachment_id FROM mail_attachments ORDER BY 1)"),
            "m1_att_0,zip:61:d");

  // Fetched again without attachments and with a clean verdict.
  body.attachments.clear();
  body.authentication_concern = false;
  ASSERT_TRUE(persist_full_body(*db_->conn, body, 1300));
  EXPECT_EQ(value("SELECT group_concat(attachment_id) FROM mail_attachments"), "zip:61:d");
  // The unpacked row stays, yet the flags here and on the thread go to 0: they follow the body's
  // own list, not the rows left in the table.
  EXPECT_EQ(value("SELECT has_attachment || remote_content_auth_concern FROM mail_messages WHERE message_id = 'm1'"),
            "00");
  EXPECT_EQ(value("SELECT has_attachment FROM mail_threads"), "0");
}

// The account's kept size after a body is stored is the recount over its
// rows, whatever the texts hold and whatever the row held before; the
// thread's full-text row is the one a rebuild from the stored columns gives.
TEST_F(BodyStore, StoredSizeAndFullTextRowAreThoseOfTheStoredRow) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string columns;  // of the row before the fetch
    std::string values;
    std::string plain;
    std::string html;
  };
  // Several texts have a size that depends on how it is counted: Caf\xc3\xa9 is four characters in
  // five bytes, and SQLite's length() of a text stops at the first NUL. The s suffix keeps the
  // bytes behind \0, where a plain literal would be cut when made into a string.
  const Case cases[] = {
      {"metadata only", ", subject, snippet", ", 'Hello', 'snip'", "plain body of a message", "<p>html</p>"},
      {"multibyte", ", subject, snippet", ", 'Caf\xc3\xa9', '\xe2\x82\xac'",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 and more", ""},
      {"nul inside", ", subject, snippet", ", 's', 'n'", "counted up to here\0not past it"s, "<b>\0</b>"s},
      {"not UTF-8", ", subject, snippet", ", 's', 'n'", "\x80\x80 stray, \xc3\x80\x80\x80 run, cut \xe2\x82",
       "\xff"},
      {"no snippet", ", subject", ", 'only a subject'", "adds nothing", "either way"},
      {"body replaced", ", subject, snippet, body_text, body_html, body_materialized",
       ", 's', 'n', 'a much longer body stored before this fetch', '<p>old</p>', 1", "shorter", ""},
      {"no subject, body replaced", ", snippet, body_text, body_html", ", 'n', 'old body', ''", "new", "html"},
  };
  exec("INSERT INTO account_state (account_id, storage_bytes) VALUES ('a', 0)");
  const std::string recount =
      "SELECT " + db::message_bytes_sum() + " FROM mail_messages WHERE account_id = 'a'";
  // Another message of the account, so its sum covers more than the row being replaced.
  message("older", 1, ", subject, snippet, body_text, body_html", ", 's', 'n', 'older body', ''");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM mail_messages WHERE message_id = 'm1'");
    message("m1", 2, c.columns, c.values);
    // Starts from a kept size that is right for the row before the fetch; storing must then carry
    // it to the right size for the row after.
    exec("UPDATE account_state SET storage_bytes = (" + recount + ")");
    const FetchedBody body{"a", "m1", c.plain, c.html, {}, std::nullopt};
    ASSERT_TRUE(persist_full_body(*db_->conn, body, 50));
    EXPECT_EQ(value("SELECT storage_bytes FROM account_state"), value(recount));
    // Byte for byte, past a NUL too.
    auto fts = [&] {
      return db_->conn->query_optional_text(
          "SELECT body FROM mail_threads_fts WHERE account_id = 'a' AND thread_id = 't'");
    };
    const auto stored = fts();
    ASSERT_TRUE(stored && *stored);
    const std::string ids[] = {"t"};
    // Rewrites the full-text row from the stored columns; the copy read before must equal what is
    // read afterwards.
    ASSERT_TRUE(db::rebuild_mail_thread_fts(*db_->conn, "a", ids));
    EXPECT_EQ(*stored, fts().value());
  }
}

TEST_F(BodyStore, VanishedMessageWritesNothing) {
  message("m1", 1, ", has_attachment", ", 1");
  exec("INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename) "
       "VALUES ('keep', 'm1', 't', 'a', 'k')");
  // Values that a stray write would change: the call below passes 99 as its time, along with a
  // body that has one attachment.
  exec("UPDATE mail_threads SET has_attachment = 1, updated_at_ms = 5");
  FetchedBody body{"a", "gone", "x", "", {{"a", "b", std::nullopt, 1}}, true};
  auto stored = persist_full_body(*db_->conn, body, 99);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "fetch_full_body message disappeared before persistence");
  EXPECT_EQ(value("SELECT group_concat(attachment_id) FROM mail_attachments"), "keep");
  EXPECT_EQ(value("SELECT has_attachment || '/' || updated_at_ms FROM mail_threads"), "1/5");
  // SQLite is in autocommit mode only outside a transaction, so the failed call has left none
  // open.
  EXPECT_TRUE(db_->conn->autocommit());
}

}  // namespace
}  // namespace pimo::mail
