// Emptying a Gmail account's Trash through the C bridge against the Google
// fake: the Trash pages and batch deletes the fake sees, and which local
// rows (seeded with sqlite3) the purge takes and which it leaves.
#include <gtest/gtest.h>

#include "support/gmail_account.h"
#include "support/schema_support.h"

namespace pimo::mail {
namespace {

using nlohmann::json;

constexpr std::string_view kMessagesPath = "/gmail/v1/users/me/messages";
// Compared as text with the query the fake recorded, so the order of the parameters counts as
// well.
constexpr std::string_view kFirstPageQuery = "labelIds=TRASH&includeSpamTrash=true&maxResults=500";

// A typical test seeds the store with thread, message and attachment, scripts the listing and the
// deletes on the fake, and runs empty_trash. It then compares three things: the counts in the
// reply, the requests the fake saw and the rows left, as read by stored.
class EmptyTrashBridge : public test::GmailAccountTest {
 protected:
  void SetUp() override {
    test::GmailAccountTest::SetUp();
    if (HasFatalFailure()) return;
    sql("DELETE FROM mail_attachments; DELETE FROM mail_messages; DELETE FROM mail_threads; "
        "DELETE FROM mail_threads_fts;");
  }


  // Writes the thread row and its search row together, so a purge that forgets one of them shows
  // up in stored. Messages are added separately, which makes thread rows without messages
  // possible.
  void thread(const std::string& id, const std::string& folder) {
    sql("INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, subject, snippet, time_label, "
        "internal_ts) VALUES ('" + account_id() + "', '" + folder + "', '" + id + "', '', 'S', 'Sub', 'n', 'l', 100);"
        "INSERT INTO mail_threads_fts (account_id, thread_id, sender, subject, snippet, body) VALUES ('" +
        account_id() + "', '" + id + "', 'S', 'Sub', 'n', '')");
  }
  // folder and labels are set independently, so a row can be filed in inbox and still carry the
  // label TRASH.
  void message(const std::string& id, const std::string& thread_id, const std::string& folder,
               const std::string& labels) {
    sql("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, internal_ts) VALUES ('" + id +
        "', '" + thread_id + "', '" + account_id() + "', '" + folder + "', '" + labels + "', 100)");
  }
  void attachment(const std::string& message_id, const std::string& thread_id) {
    sql("INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename, mime_type, "
        "size_bytes) VALUES ('" + message_id + "_att_0', '" + message_id + "', '" + thread_id + "', '" + account_id() +
        "', 'a.pdf', 'application/pdf', 10)");
  }
  // What the store holds of the account: thread rows, message rows,
  // attachment rows and search rows, each sorted.
  std::vector<std::vector<test::Row>> stored() {
    const std::string of = " WHERE account_id = '" + account_id() + "' ORDER BY 1";
    return {rows("SELECT thread_id FROM mail_threads" + of), rows("SELECT message_id FROM mail_messages" + of),
            rows("SELECT attachment_id FROM mail_attachments" + of), rows("SELECT thread_id FROM mail_threads_fts" + of)};
  }

  // One Trash page: the ids, and the next page token when there is one.
  static json page(const std::vector<std::string>& ids, std::optional<std::string> next = std::nullopt) {
    json messages = json::array();
    for (const auto& id : ids) messages.push_back({{"id", id}, {"threadId", "t-" + id}});
    json body = {{"messages", messages}, {"resultSizeEstimate", ids.size()}};
    if (next) body["nextPageToken"] = *next;
    return body;
  }
  // Without a query the rule answers any listing. With one, a part of the real query is enough:
  // pageToken=p1 matches the first-page query followed by &pageToken=p1.
  void answer_page(std::optional<std::string> query, json body, int status = 200) {
    test::GoogleRule rule;
    rule.method = "GET";
    rule.path = std::string(kMessagesPath);
    rule.query = std::move(query);
    rule.status = status;
    rule.body = std::move(body);
    peers().google_rule(rule);
  }
  void answer_deletes() {
    test::GoogleRule rule;
    rule.method = "POST";
    rule.path = std::string(kMessagesPath) + "/batchDelete";
    // One rule has to answer more than one batch: 1,234 ids take two posts.
    rule.times = -1;
    rule.body = json::object();
    peers().google_rule(rule);
  }
  std::vector<test::GoogleRequest> requests(std::string_view method, std::string_view path) {
    std::vector<test::GoogleRequest> out;
    for (auto& r : peers().google_requests()) {
      if (r.method == method && r.path == path) out.push_back(std::move(r));
    }
    return out;
  }
  std::vector<test::GoogleRequest> lists() { return requests("GET", kMessagesPath); }
  std::vector<test::GoogleRequest> deletes() { return requests("POST", std::string(kMessagesPath) + "/batchDelete"); }

  // Pads the account id with blanks; the call must trim it, and the reply gives it back without
  // them.
  json empty_trash() { return call("mail.emptyTrash", {{"accountId", "  " + account_id() + " "}}); }
};

std::vector<std::string> ids_from(int first, int count) {
  std::vector<std::string> out;
  for (int i = first; i < first + count; ++i) {
    // Four digits with leading zeros: ids_from(1000, 234) gives g1000 to g1233. Sixteen bytes hold
    // the g, any 32-bit int and the closing NUL.
    char id[16];
    std::snprintf(id, sizeof id, "g%04d", i);
    out.emplace_back(id);
  }
  return out;
}

TEST_F(EmptyTrashBridge, DeletesThreePagesInTwoBatchesAndPurgesOnlyTheListedMessages) {
  // Listed: g0001 (its thread goes with it) and g1233 (its thread keeps a
  // message trashed after the listing). Not listed: an Inbox thread, a
  // message-less legacy thread row and a message labelled TRASH that the
  // listing did not name; a message-less thread row filed in 'trash' goes.
  thread("t-listed", "trash");
  message("g0001", "t-listed", "trash", "TRASH");
  attachment("g0001", "t-listed");
  thread("t-mixed", "trash");
  message("g1233", "t-mixed", "trash", "TRASH");
  message("late", "t-mixed", "trash", "TRASH");
  thread("t-inbox", "inbox");
  message("keep", "t-inbox", "inbox", "INBOX");
  // Neither filed in trash nor named by the listing, so its label alone must not get it purged.
  message("unlisted", "t-inbox", "inbox", "INBOX,TRASH");
  attachment("keep", "t-inbox");
  thread("t-legacy", "inbox");
  thread("t-empty-trash", "trash");

  // Most specific rules first: the fake answers with the first match.
  answer_page("pageToken=p%2F2", page(ids_from(1000, 234)));
  answer_page("pageToken=p1", page(ids_from(500, 500), "p/2"));
  auto first = page(ids_from(0, 500), "p1");
  // Entries with no id or an empty one are skipped: the page has 502 entries but adds 500 ids.
  first["messages"].push_back({{"threadId", "no id"}});
  first["messages"].push_back({{"id", ""}});
  // The later pages' queries begin with this same text, so this rule would answer them too if it
  // came first.
  answer_page(std::string(kFirstPageQuery), first);
  answer_deletes();

  auto reply = empty_trash();
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  // 500 + 500 + 234 gives 1,234 deleted remotely. Of those only g0001 and g1233 have local rows,
  // so two messages go. The two threads are t-listed, now without messages, and t-empty-trash.
  EXPECT_EQ(reply["data"], (json{{"accountId", account_id()},
                                 {"remoteDeleted", 1234},
                                 {"localMessagesDeleted", 2},
                                 {"localThreadsDeleted", 2}}));

  auto listed = lists();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].query, kFirstPageQuery);
  EXPECT_EQ(listed[1].query, std::string(kFirstPageQuery) + "&pageToken=p1");
  EXPECT_EQ(listed[2].query, std::string(kFirstPageQuery) + "&pageToken=p%2F2");
  auto sent = deletes();
  // Batches are filled across pages: the first two pages make one batch of 1,000 ids, and the 234
  // of the third make the other.
  ASSERT_EQ(sent.size(), 2u);
  auto batch1 = json::parse(sent[0].body);
  auto batch2 = json::parse(sent[1].body);
  EXPECT_EQ(batch1["ids"], json(ids_from(0, 1000)));
  EXPECT_EQ(batch2["ids"], json(ids_from(1000, 234)));
  for (const auto& r : sent) {
    EXPECT_EQ(r.headers.at("authorization"), "Bearer " + access_token());
    EXPECT_TRUE(r.headers.at("content-type").starts_with("application/json")) << r.headers.at("content-type");
  }

  // t-mixed stays because late is still in it, and t-legacy because it is filed in inbox, though
  // it has no message. The attachment and search rows of what was purged are gone as well.
  EXPECT_EQ(stored(), (std::vector<std::vector<test::Row>>{
                          {{"t-inbox"}, {"t-legacy"}, {"t-mixed"}},
                          {{"keep"}, {"late"}, {"unlisted"}},
                          {{"keep_att_0"}},
                          {{"t-inbox"}, {"t-legacy"}, {"t-mixed"}}}));
}

TEST_F(EmptyTrashBridge, AnEmptyTrashListsOnceDeletesNothingAndStillPurges) {
  thread("t-legacy", "inbox");
  thread("t-empty-trash", "trash");
  // This page has no messages key at all and must be read as an empty list.
  answer_page(std::nullopt, json{{"resultSizeEstimate", 0}});
  answer_deletes();

  auto reply = empty_trash();
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  // No listed id is needed for t-empty-trash to go: a thread row filed in trash without messages
  // is purged anyway.
  EXPECT_EQ(reply["data"], (json{{"accountId", account_id()},
                                 {"remoteDeleted", 0},
                                 {"localMessagesDeleted", 0},
                                 {"localThreadsDeleted", 1}}));
  EXPECT_EQ(lists().size(), 1u);
  EXPECT_EQ(deletes().size(), 0u);
  EXPECT_EQ(stored()[0], (std::vector<test::Row>{{"t-legacy"}}));
}

TEST_F(EmptyTrashBridge, RefusalsStopBeforeAnyDeleteAndLeaveTheStore) {
  thread("t-listed", "trash");
  message("g0000", "t-listed", "trash", "TRASH");
  const auto before = stored();
  // A long refusal in two-byte characters after one ASCII byte: the cut at
  // 4,096 bytes would split a character, so 4,095 bytes come back.
  std::string long_body = "x";
  // 1 + 2 × 3,000 is 6,001 bytes; the 4,095 that come back are the x and 2,047 whole characters.
  for (int i = 0; i < 3000; ++i) long_body += "\xC3\xA9";
  // code is the HTTP status for a refused request, and 502 where the answer itself cannot be used.
  // An empty message means that the debug text is not compared.
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string domain, provider;
    int code;
    std::optional<std::string> message;
  } cases[] = {
      {"repeated page token",
       [&] {
         // The page asked for with this token names the same token as its successor, which would
         // never end. Both pages hold an id, but deleting starts only after the whole listing has
         // been read, so nothing is deleted.
         answer_page("pageToken=again", page(ids_from(1, 1), "again"));
         answer_page(std::nullopt, page(ids_from(0, 1), "again"));
       },
       "INTERNAL", "GMAIL_TRASH_PAGINATION_LOOP", 502, "Gmail repeated a Trash page token."},
      {"expired token", [&] { answer_page(std::nullopt, json{{"error", "no"}}, 401); }, "AUTH_TOKEN_EXPIRED",
       "GMAIL_TRASH_LIST_REJECTED", 401, std::nullopt},
      {"refused with a long text", [&] { answer_page(std::nullopt, long_body, 403); }, "AUTH_PROVIDER_DENIED",
       "GMAIL_TRASH_LIST_REJECTED", 403, long_body.substr(0, 4095)},
      {"not a page", [&] { answer_page(std::nullopt, "[1, 2]"); }, "INTERNAL", "GMAIL_TRASH_LIST_DECODE", 502,
       std::nullopt},
      {"refused delete",
       [&] {
         answer_page(std::nullopt, page(ids_from(0, 1)));
         test::GoogleRule refuse;
         refuse.method = "POST";
         refuse.path = std::string(kMessagesPath) + "/batchDelete";
         refuse.status = 403;
         refuse.body = "quota";
         peers().google_rule(refuse);
       },
       "AUTH_PROVIDER_DENIED", "GMAIL_TRASH_DELETE_REJECTED", 403, "quota"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the rules of the case before; as the first match answers, a leftover catch-all would
    // hide the new script.
    peers().reset();
    c.script();
    auto reply = empty_trash();
    ASSERT_EQ(reply["ok"], false) << reply.dump();
    EXPECT_EQ(reply["error"]["domainCode"], c.domain);
    EXPECT_EQ(reply["error"]["providerCode"], c.provider);
    EXPECT_EQ(reply["error"]["httpOrProtoCode"], c.code);
    if (c.message) {
      EXPECT_EQ(reply["error"]["debugMessage"], *c.message);
    }
    if (std::string_view(c.provider) != "GMAIL_TRASH_DELETE_REJECTED") {
      EXPECT_EQ(deletes().size(), 0u);
    }
    // Holds for the refused delete too: the local purge comes only after the remote delete has
    // succeeded.
    EXPECT_EQ(stored(), before);
  }
}

TEST_F(EmptyTrashBridge, AMissingOrUnknownAccountAsksNothing) {
  // A blank string, a number and null are all treated as a missing id. They go through call
  // directly, because empty_trash sends the signed-in account's id.
  for (const json& id : {json(" "), json(42), json(nullptr)}) {
    auto reply = call("mail.emptyTrash", {{"accountId", id}});
    EXPECT_EQ(reply["error"]["domainCode"], "VALIDATION_FAILED") << reply.dump();
    EXPECT_EQ(reply["error"]["providerCode"], "ACCOUNT_ID_REQUIRED");
    EXPECT_EQ(reply["error"]["httpOrProtoCode"], 400);
    EXPECT_EQ(reply["error"]["debugMessage"], "accountId is required for mail.emptyTrash");
  }
  auto unknown = call("mail.emptyTrash", {{"accountId", "nobody"}});
  EXPECT_EQ(unknown["error"]["providerCode"], "ACCOUNT_NOT_FOUND");
  EXPECT_EQ(unknown["error"]["domainCode"], "NOT_FOUND");
  EXPECT_EQ(unknown["error"]["httpOrProtoCode"], 404);
  EXPECT_EQ(unknown["error"]["debugMessage"], "The account no longer exists.");
  // Covers the refusals in the loop as well as the unknown account: none of them led to a listing.
  EXPECT_EQ(lists().size(), 0u);
}

}  // namespace
}  // namespace pimo::mail
