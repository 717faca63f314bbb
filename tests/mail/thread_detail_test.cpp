/*
 * Reads mail threads out of a test database at the latest schema version and checks the JSON they
 * become. Each test inserts thread and message rows with plain SQL, then asks read_thread_detail
 * for a whole thread or read_thread_messages for its message records alone. A thread is built from
 * its messages when the page has some and from its mail_threads row when it has none, so the two
 * kinds of row carry different text to show which one answered. Later tests cover duplicate
 * copies, body states and bodies passed along by a store.
 */
#include "core/mail/thread_detail.h"

#include <gtest/gtest.h>

#include "core/dispatcher.h"
#include "core/handler_support.h"
#include "support/schema_support.h"

namespace pimo::mail {
namespace {

// GoogleTest builds a new fixture for each test, so every test starts from its own database and
// ids such as "t" and "m" can be used again without clashing.
class ThreadDetailStore : public ::testing::Test {
 protected:
  void SetUp() override { db_ = std::make_unique<test::TestDb>(test::database_at(db::kLatestSchemaVersion)); }
  // The fatal assertion returns from this helper only: after a failed statement the test is marked
  // as failed but goes on to its next line. Values are spliced in as text, so a single quote
  // inside one has to be doubled by the caller.
  void exec(const std::string& sql) {
    auto done = test::exec_sql(db_->get(), sql);
    ASSERT_TRUE(done) << done.error();
  }
  // Extra columns and values are appended as they are, so both must begin with a comma and name
  // the same number of items. 'Row Subject' and 'Tue' are fixed so that a reply taken from this
  // row can be told from one built from messages.
  void thread_row(const std::string& id, const std::string& extra_columns = "", const std::string& extra_values = "") {
    exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, "
         "time_label, body" + extra_columns + ") VALUES ('a', 'inbox', '" + id + "', 'm', 'Row Sender', 'row@x', "
         "'Row Subject', 'Tue', 'row body'" + extra_values + ")");
  }
  // A message with the given extra columns (", col" ... / ", value" ...).
  void message(const std::string& id, const std::string& thread, std::int64_t ts, const std::string& columns = "",
               const std::string& values = "") {
    // The subject carries the id, which lets a test see from a thread's subject which message
    // supplied it. No body, label or Message-ID is set unless the caller adds it, and the folder
    // is upper case while the thread row has 'inbox'.
    exec("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, sender, subject, internal_ts" + columns +
         ") VALUES ('" + id + "', '" + thread + "', 'a', 'INBOX', 'Sender " + id + "', 'Subject " + id + "', " +
         std::to_string(ts) + values + ")");
  }
  // Unwraps the "thread" member. A failed read is recorded and gives a null value instead of
  // touching the absent result; the error text is evaluated only when the expectation fails, as it
  // must not be read from a success.
  nlohmann::json read(ThreadDetailQuery q, StoredBodies* handed = nullptr) {
    auto detail = read_thread_detail(*db_->conn, q, handed);
    EXPECT_TRUE(detail) << detail.error();
    return detail ? (*detail)["thread"] : nlohmann::json();
  }
  static std::vector<std::string> message_ids(const nlohmann::json& thread) {
    std::vector<std::string> out;
    for (const auto& m : thread["messages"]) out.push_back(m["messageId"].get<std::string>());
    return out;
  }
  std::unique_ptr<test::TestDb> db_;
};

TEST_F(ThreadDetailStore, PagesOfTheNewestMessagesOldestFirst) {
  thread_row("t");
  // Ids m100 to m124 get the times 0 to 24. The three-digit numbers keep the order of the ids the
  // same as that of the times.
  for (int i = 0; i < 25; ++i) message("m" + std::to_string(100 + i), "t", i);
  auto first = read({"a", "t", std::nullopt, {}, 0});
  // A page holds 20 messages and the offset counts back from the newest, so offset 0 gives m105 to
  // m124.
  ASSERT_EQ(first["messages"].size(), 20u);
  EXPECT_EQ(first["messages"].front()["messageId"], "m105");
  EXPECT_EQ(first["messages"].back()["messageId"], "m124");
  EXPECT_EQ(first["subject"], "Subject m124");
  // The newest message, m124, supplies the heading: its internal_ts of 24 becomes the label, not
  // the row's 'Tue'.
  EXPECT_EQ(first["timeLabel"], "24");
  EXPECT_EQ(first["folder"], "inbox");
  EXPECT_EQ(first["bccList"], nlohmann::json::array());
  // Skipping the newest 20 of 25 leaves m100 to m104.
  EXPECT_EQ(read({"a", "t", std::nullopt, {}, 20})["messages"].size(), 5u);
  // Past the end: the thread row answers.
  auto fallback = read({"a", "t", std::nullopt, {}, 25});
  EXPECT_EQ(fallback["subject"], "Row Subject");
  EXPECT_EQ(fallback["messages"], nlohmann::json::array());
  // A thread answered by its row has no bodyHtml member at all, as opposed to an empty one.
  EXPECT_FALSE(fallback.contains("bodyHtml"));
  EXPECT_EQ(fallback["remoteContentReviewReason"], nullptr);
  EXPECT_EQ(read({"a", "t", std::string("m110"), {}, 0})["messages"].size(), 1u);
}

// Messages that share one arrival time stand in the order of their Date
// headers, not in that of their ids (the UIDs an IMAP server gave them as
// they came: "imap:7:10:INBOX" sorts before "imap:7:9:INBOX"); one without a
// Date comes first, and ids break what is left.
TEST_F(ThreadDetailStore, OneArrivalTimeFollowsTheDateHeaders) {
  thread_row("t");
  const std::int64_t arrived = 1'780'000'000'000;
  // The dates run from four hours to one hour before the shared arrival. Numbers 12 and 8 have the
  // same date, and 13 has none, so each tie-break is needed once.
  const std::pair<const char*, std::optional<std::int64_t>> messages[] = {
      {"imap:7:9:INBOX", arrived - 4 * 3'600'000}, {"imap:7:10:INBOX", arrived - 3 * 3'600'000},
      {"imap:7:11:INBOX", arrived - 1 * 3'600'000}, {"imap:7:12:INBOX", arrived - 2 * 3'600'000},
      {"imap:7:13:INBOX", std::nullopt},         {"imap:7:8:INBOX", arrived - 2 * 3'600'000}};
  for (const auto& [id, date] : messages)
    message(id, "t", arrived, ", date_ts", date ? ", " + std::to_string(*date) : ", NULL");
  auto thread = read({"a", "t", std::nullopt, {}, 0});
  // Without a date 13 leads, then 9 (-4 h) and 10 (-3 h). 12 and 8 tie at -2 h and are compared as
  // text, where "1" sorts before "8"; 11 (-1 h) ends the list.
  EXPECT_EQ(message_ids(thread), (std::vector<std::string>{"imap:7:13:INBOX", "imap:7:9:INBOX", "imap:7:10:INBOX",
                                                           "imap:7:12:INBOX", "imap:7:8:INBOX", "imap:7:11:INBOX"}));
  EXPECT_EQ(thread["messages"][1]["dateTs"], arrived - 4 * 3'600'000);
  EXPECT_FALSE(thread["messages"][0].contains("dateTs"));
  // The heading follows the same order: the last message listed is the newest, although all six
  // arrived at once.
  EXPECT_EQ(thread["subject"], "Subject imap:7:11:INBOX");
  // A page of the newest two and the older page after it keep that order.
  exec("DELETE FROM mail_messages WHERE message_id IN ('imap:7:13:INBOX', 'imap:7:8:INBOX')");
  // What remains is 9, 10, 12, 11, oldest first. Offset 2 skips 11 and 12 from the newest end and
  // leaves the older pair.
  EXPECT_EQ(message_ids(read({"a", "t", std::nullopt, {}, 2})),
            (std::vector<std::string>{"imap:7:9:INBOX", "imap:7:10:INBOX"}));
}

TEST_F(ThreadDetailStore, PlaceholdersAndFailures) {
  // An unknown thread is a successful read with a complete placeholder, not an error. The whole
  // text is compared, so a member added to the placeholder has to be added here too.
  auto missing = read({"a", "nope", std::nullopt, {}, 0});
  EXPECT_EQ(missing.dump(),
            R"({"attachments":[],"body":"","messages":[],"participantLabel":"Unknown · to me","sender":"Unknown","senderEmail":"","subject":"Thread not found","threadId":"nope","timeLabel":""})");

  // SQLite integers are signed 64-bit, so 2^63 is one more than the largest offset it can hold.
  // The read reports that as an error even though no thread "t" exists in this test.
  auto too_far = read_thread_detail(*db_->conn, {"a", "t", std::nullopt, {}, 1ull << 63});
  ASSERT_FALSE(too_far);
  EXPECT_EQ(too_far.error(), "thread message offset exceeds SQLite range");
  // The error is wrapped in the shape of a thread, with its text kept in debugError.
  auto placeholder = thread_read_error_response("t", too_far.error());
  EXPECT_EQ(placeholder["thread"]["subject"], "Thread not available");
  EXPECT_EQ(placeholder["thread"]["debugError"], "thread message offset exceeds SQLite range");

  // With no messages the read falls back to this row, and its NULL sender makes the read fail
  // rather than show as a blank name.
  exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, has_attachment) "
       "VALUES ('a', 'spam', 'nullsender', 'm', NULL, 1)");
  auto broken = read_thread_detail(*db_->conn, {"a", "nullsender", std::nullopt, {}, 0});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("read mail_threads fallback: ")) << broken.error();

  // 'Junk' is matched without regard to case. The row claims an attachment but no attachment is
  // stored, so one generic entry stands in for it.
  exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, "
       "time_label, body, has_attachment) VALUES ('a', 'Junk', 'j', 'm', '', '', '', '', '', 1)");
  auto junk = read({"a", "j", std::nullopt, {}, 0});
  EXPECT_EQ(junk["remoteContentReviewReason"], "junk");
  EXPECT_EQ(junk["attachments"].dump(),
            R"([{"filename":"attachment","mimeType":"application/octet-stream","sizeLabel":"Attachment"}])");
}

TEST_F(ThreadDetailStore, DuplicateCopiesLabelsAndAttachments) {
  thread_row("t");
  // Both copies share the Message-ID '<r1>' and the time 1, which makes them one message of which
  // a single copy is listed.
  message("inbox-copy", "t", 1, ", rfc_message_id, label_ids", ", '<r1>', 'INBOX,UNREAD'");
  message("archive-copy", "t", 1, ", rfc_message_id", ", '<r1>'");
  // The archive copy sorts first by id; the folder rule still prefers the inbox copy.
  exec("UPDATE mail_messages SET folder = 'Archive' WHERE message_id = 'archive-copy'");
  // A blank Message-ID and a missing one identify nothing, so these two messages must not be
  // merged with each other.
  message("blank-1", "t", 2, ", rfc_message_id, label_ids", ", '  ', 'UNREAD,,STARRED'");
  message("blank-2", "t", 3, ", rfc_message_id, label_ids, recipients_to", ", NULL, ' INBOX', 'Ann <ann@x>, bob@x'");
  // x2 hangs on the archive copy, which is not listed, so its attachment must be missing from the
  // thread as well.
  exec("INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename, mime_type, "
       "size_bytes, gmail_attachment_id) VALUES ('x1', 'blank-1', 't', 'a', 'a.pdf', 'application/pdf', 9, NULL), "
       "('x2', 'archive-copy', 't', 'a', 'b.pdf', 'application/pdf', 9, 'g')");
  auto thread = read({"a", "t", std::nullopt, {}, 0});
  EXPECT_EQ(message_ids(thread), (std::vector<std::string>{"inbox-copy", "blank-1", "blank-2"}));
  // Labels are gathered in message order and listed once each. Empty pieces such as the middle of
  // 'UNREAD,,STARRED' are dropped, but nothing is trimmed, so ' INBOX' counts as a label of its
  // own.
  EXPECT_EQ(thread["labelIds"], (nlohmann::json{"INBOX", "UNREAD", "STARRED", " INBOX"}));
  EXPECT_EQ(thread["attachments"].dump(),
            R"([{"attachmentId":"x1","filename":"a.pdf","gmailAttachmentId":"","messageId":"blank-1","mimeType":"application/pdf","sizeBytes":9}])");
  EXPECT_EQ(thread["toList"].dump(),
            R"([{"email":"ann@x","name":"Ann"},{"email":"bob@x","name":"bob@x"}])");
  // A copy the folder rule does not prefer is not listed on its own.
  EXPECT_EQ(read({"a", "t", std::string("archive-copy"), {}, 0})["messages"].size(), 0u);
}

TEST_F(ThreadDetailStore, MessageRecordStateAndReview) {
  thread_row("t");
  struct Case {
    const char* id;
    const char* columns;
    const char* values;
    const char* body_state;
    const char* reason;  // nullptr: null
  };
  // A body is available when text or HTML is stored or the IMAP flag is set, and a recorded
  // failure overrides stored text. A junk sign, from a label or from another copy's folder,
  // outranks an authentication concern.
  const Case cases[] = {
      {"html-only", ", body_text, body_html", ", '', '<p>x</p>'", "available", nullptr},
      {"metadata", "", "", "metadataOnly", nullptr},
      {"imap-flag", ", imap_body_materialized", ", 1", "available", nullptr},
      {"text", ", body_text", ", 'hello'", "available", nullptr},
      {"own-concern", ", remote_content_auth_concern", ", 1", "metadataOnly", "authenticationConcern"},
      {"concern-spam", ", remote_content_auth_concern, label_ids", ", 1, 'INBOX,SPAM'", "metadataOnly", "junk"},
      {"junk-copy", ", rfc_message_id", ", '<dup>'", "metadataOnly", "junk"},
      {"failed", ", body_text", ", 'stored'", "unavailable", nullptr},
  };
  int ts = 0;
  for (const auto& c : cases) message(c.id, "t", ++ts, c.columns, c.values);
  // A second copy of "junk-copy" (same rfc_message_id) sits in a junk folder.
  exec("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, rfc_message_id, internal_ts) "
       "VALUES ('junk-copy-2', 't', 'a', 'jUnK', '<dup>', 0)");
  // Failures are keyed by message id and hold a code and whether a retry makes sense; both are
  // passed on in the record.
  BodyFailureMap failures{{"failed", BodyLoadFailure{"notFound", false}}};
  auto page = read_thread_messages(*db_->conn, "a", "t", failures, 0, 20, std::nullopt);
  ASSERT_TRUE(page) << page.error();
  std::map<std::string, nlohmann::json> by_id;
  for (const auto& m : *page) by_id[m["messageId"].get<std::string>()] = m;
  for (const auto& c : cases) {
    const auto& m = by_id[c.id];
    EXPECT_EQ(m["bodyState"], c.body_state) << c.id;
    EXPECT_EQ(m["remoteContentReviewReason"], c.reason ? nlohmann::json(c.reason) : nlohmann::json(nullptr)) << c.id;
  }
  EXPECT_EQ(by_id["failed"]["bodyFailureCode"], "notFound");
  EXPECT_EQ(by_id["failed"]["bodyFailureRetryable"], false);
  EXPECT_EQ(by_id["text"]["bodyFailureCode"], nullptr);
  EXPECT_EQ(by_id["metadata"]["deliveryAddresses"], nlohmann::json::array());
  // Pins the number of members in a message record, so adding or removing one means changing this
  // count.
  EXPECT_EQ(by_id["metadata"].size(), 26u);
}

TEST_F(ThreadDetailStore, MessageRecordFlagsAndAddresses) {
  thread_row("t");
  message("m", "t", 1, ", unread, list_id, delivery_addresses",
          ", 2, 'list.example', 'B@Example.com, a@x, b@example.com, nobody'");
  // The page size is 0 here, yet the thread's one message is still returned.
  auto page = read_thread_messages(*db_->conn, "a", "t", {}, 0, 0, std::nullopt);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->size(), 1u);
  // The stored value is 2, which does not count as unread although it is not zero.
  EXPECT_EQ((*page)[0]["unread"], false);
  EXPECT_EQ((*page)[0]["isNewsletter"], true);
  EXPECT_EQ((*page)[0]["deliveryAddresses"], (nlohmann::json{"a@x", "b@example.com"}));
  // A message record gives its labels as text, whereas the thread gives them as an array.
  EXPECT_EQ((*page)[0]["labelIds"], "");
}

// The bodies a fetch just stored, handed to the reply, answer exactly as the
// row read back would; a row written again since the store is read instead.
TEST_F(ThreadDetailStore, BodiesHandedByTheStoreAnswerAsTheRow) {
  thread_row("t");
  message("older", "t", 1, ", body_text", ", 'older body'");
  message("m", "t", 2);
  // The pairs cover multi-byte text with characters JSON must escape, bytes that are not valid
  // UTF-8, an embedded NUL and an empty plain text. The NUL case passes its length of 12, as the
  // string would otherwise end after "nul ".
  const std::pair<std::string, std::string> bodies[] = {
      {"Gr\xC3\xBC\xC3\x9F\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80\n\"q\"\t\\", "<p>caf\xC3\xA9</p>"},
      {"broken \xC3\x28 \xFF\xFE end", "<b>\xED\xA0\x80 lone surrogate</b>"},
      {std::string("nul \0 inside", 12), ""},
      {"", "<i>html only</i>"},
  };
  std::int64_t stamp = 1'000;
  for (const auto& [plain, html] : bodies) {
    // Every round stores under a new stamp, and the handed bodies must carry that same stamp to be
    // accepted for the row.
    ++stamp;
    FetchedBody body{"a", "m", plain, html, {}, std::nullopt};
    auto stored = persist_full_body(*db_->conn, body, stamp);
    ASSERT_TRUE(stored) << stored.error();
    // Through the reply writer, where text that is not UTF-8 is replaced.
    auto reply = [](nlohmann::json thread) { return dispatcher::write_reply(handler_support::success(std::move(thread))); };
    const std::string from_row = reply(read({"a", "t", std::string("m"), {}, 0}));
    StoredBodies handed{"m", plain, html, stamp};
    EXPECT_EQ(reply(read({"a", "t", std::string("m"), {}, 0}, &handed)), from_row) << plain;
    const std::string whole = reply(read({"a", "t", std::nullopt, {}, 0}));
    // Filled again because the read before it moved the texts out.
    handed = StoredBodies{"m", plain, html, stamp};
    EXPECT_EQ(reply(read({"a", "t", std::nullopt, {}, 0}, &handed)), whole) << plain;
  }

  // Taken from the handed bodies, not read: they are moved out.
  StoredBodies handed{"m", "handed", "<p>handed</p>", stamp};
  // The row still holds the last pair of the loop, an empty text and "html only", so "handed" can
  // have come only from the passed bodies. The other message has a different id and keeps its own
  // text.
  auto page = read_thread_messages(*db_->conn, "a", "t", {}, 0, 20, std::nullopt, &handed);
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->back()["bodyText"], "handed");
  EXPECT_EQ(page->back()["bodyHtml"], "<p>handed</p>");
  EXPECT_EQ(page->front()["bodyText"], "older body");
  EXPECT_TRUE(handed.plain_text.empty());

  // Written again since (another stamp, or the flag gone): the row answers.
  for (const char* change : {"updated_at_ms = updated_at_ms + 1", "body_materialized = 0"}) {
    exec("UPDATE mail_messages SET body_text = 'newer', " + std::string(change) + " WHERE message_id = 'm'");
    StoredBodies stale{"m", "handed", "<p>handed</p>", stamp};
    auto reread = read_thread_messages(*db_->conn, "a", "t", {}, 0, 20, std::nullopt, &stale);
    ASSERT_TRUE(reread) << reread.error();
    EXPECT_EQ(reread->back()["bodyText"], "newer") << change;
    // Bodies that are not used stay with the caller, unmoved.
    EXPECT_EQ(stale.plain_text, "handed") << change;
    // Puts the flag and the stamp back, so that the second round differs from the stored state by
    // the cleared flag alone.
    exec("UPDATE mail_messages SET body_materialized = 1, updated_at_ms = " + std::to_string(stamp) +
         " WHERE message_id = 'm'");
  }
}

}  // namespace
}  // namespace pimo::mail
