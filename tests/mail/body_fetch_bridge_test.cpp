// Message bodies fetched on demand from the Google fake through the C
// bridge: a Gmail account signed in with "account.add", metadata-only rows
// seeded with sqlite3 as sync would have left them, the fake's answers
// scripted per message.
#include <gtest/gtest.h>

#include "core/base64url.h"
#include "core/body_fetch.h"
#include "support/gmail_account.h"
#include "support/log_capture.h"
#include "support/schema_support.h"

namespace pimo::mail {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A test seeds a row, scripts the fake's answer for its id and then opens the thread; the open is
// what triggers the fetch, so seed and answer must come first. Results are read from the reply,
// the fake's recorded requests and the tables.
class BodyFetchBridge : public test::GmailAccountTest {
 protected:
  void SetUp() override {
    test::GmailAccountTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the deletes would run on a half-built fixture.
    if (HasFatalFailure()) return;
    // Some checks below read mail_attachments without a filter and would count any row already
    // there.
    sql("DELETE FROM mail_attachments; DELETE FROM mail_messages; DELETE FROM mail_threads;");
  }


  // A thread of one message as sync stores it: headers, no body.
  void seed(const std::string& message_id, const std::string& extra_columns = "", const std::string& extra = "") {
    // open derives the thread id in the same way, so the two must change together.
    const std::string thread = "t-" + message_id;
    // extra_columns and extra are spliced in behind the last column and the last value, so each
    // starts with a comma and both hold the same number of items. Ids go into the SQL unescaped
    // and must contain no single quote.
    sql("INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, subject, snippet, time_label, "
        "internal_ts) VALUES ('" + account_id() + "', 'inbox', '" + thread + "', '" + message_id +
        "', 'S', 'Sub', 'n', 'l', 100);"
        "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, internal_ts" + extra_columns +
        ") VALUES ('" + message_id + "', '" + thread + "', '" + account_id() + "', 'inbox', 'INBOX', 100" + extra +
        ")");
  }
  // Expects ok even where the fetch fails: a failed body is reported inside the message, not as a
  // failed call.
  json open(const std::string& message_id) {
    auto reply = call("mail.getThread", {{"accountId", account_id()}, {"threadId", "t-" + message_id},
                                         {"messageId", message_id}});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["data"]["thread"];
  }
  static json message_of(const json& thread) {
    EXPECT_EQ(thread["messages"].size(), 1u) << thread.dump();
    // Indexing an empty const array is undefined in nlohmann::json, so a missing message becomes
    // an empty object and later lookups read null instead of running past the end.
    return thread["messages"].empty() ? json::object() : thread["messages"][0];
  }
  // The recorded path is compared in its percent-encoded form, so the caller passes m%2F1%3Fx
  // rather than m/1?x.
  std::vector<test::GoogleRequest> resource_requests(const std::string& encoded_id) {
    std::vector<test::GoogleRequest> out;
    for (auto& r : peers().google_requests()) {
      if (r.path == "/gmail/v1/users/me/messages/" + encoded_id) out.push_back(std::move(r));
    }
    return out;
  }
  void answer(const std::string& encoded_id, int status, json body, std::map<std::string, std::string> headers = {},
              int delay_ms = 0) {
    test::GoogleRule rule;
    rule.method = "GET";
    rule.path = "/gmail/v1/users/me/messages/" + encoded_id;
    rule.status = status;
    if (!body.is_null()) rule.body = std::move(body);
    rule.headers = std::move(headers);
    rule.delay_ms = delay_ms;
    peers().google_rule(rule);
  }
};

std::string b64(std::string_view text) { return base64url::encode(text); }

// The id holds a slash and a question mark, which unencoded would split the path and begin the
// query; within one segment they become %2F and %3F.
TEST_F(BodyFetchBridge, StoresBodyAttachmentsAndConcernOnceUnderAnEncodedId) {
  seed("m/1?x");
  // Text and HTML sit one level down, so looking at the top-level parts is not enough. The header
  // name is in lower case, and its softfail is what raises the concern. The PNG part has an
  // attachmentId but no filename.
  json resource = {
      {"id", "m/1?x"},
      {"threadId", "t-m/1?x"},
      {"payload",
       {{"mimeType", "multipart/mixed"},
        {"headers", {{{"name", "authentication-results"}, {"value", "mx.test; spf=softfail (x) smtp.mailfrom=a"}}}},
        {"parts",
         {{{"mimeType", "multipart/alternative"},
           {"parts",
            {{{"mimeType", "text/plain"}, {"body", {{"data", b64("Hello in plain text")}}}},
             {{"mimeType", "text/html"}, {"body", {{"data", b64("<p>Hello</p>")}}}}}}},
          {{"mimeType", "application/pdf"}, {"filename", "invoice.pdf"},
           {"body", {{"attachmentId", "att-1"}, {"size", 1234}}}},
          {{"mimeType", "image/png"}, {"body", {{"attachmentId", "att-2"}, {"size", 50'000}}}}}}}}};
  answer("m%2F1%3Fx", 200, resource);

  auto thread = open("m/1?x");
  auto message = message_of(thread);
  EXPECT_EQ(message["bodyState"], "available");
  EXPECT_EQ(message["bodyFailureCode"], nullptr);
  EXPECT_EQ(thread["remoteContentReviewReason"], "authenticationConcern");
  EXPECT_EQ(thread["body"], "Hello in plain text");

  auto seen = resource_requests("m%2F1%3Fx");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].query, "format=full");
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer " + access_token());

  EXPECT_EQ(rows("SELECT body_materialized, has_attachment, remote_content_auth_concern, body_html FROM "
                 "mail_messages WHERE message_id = 'm/1?x'"),
            (std::vector<test::Row>{{"1", "1", "1", "<p>Hello</p>"}}));
  // Attachment ids are the message id, _att_ and the zero-based position in the list. The unnamed
  // PNG at position 1 is stored as attachment-1.png.
  EXPECT_EQ(rows("SELECT attachment_id, filename, mime_type, size_bytes, gmail_attachment_id, thread_id FROM "
                 "mail_attachments ORDER BY attachment_id"),
            (std::vector<test::Row>{{"m/1?x_att_0", "invoice.pdf", "application/pdf", "1234", "att-1", "t-m/1?x"},
                                    {"m/1?x_att_1", "attachment-1.png", "image/png", "50000", "att-2", "t-m/1?x"}}));
  EXPECT_EQ(value("SELECT has_attachment FROM mail_threads WHERE thread_id = 't-m/1?x'"), "1");
  // seed puts no Hello into any column, so a match can only come from the fetched body.
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_threads_fts WHERE thread_id = 't-m/1?x' AND body LIKE '%Hello%'"), "1");

  // Stored: the second open asks the provider nothing.
  EXPECT_EQ(message_of(open("m/1?x"))["bodyState"], "available");
  EXPECT_EQ(resource_requests("m%2F1%3Fx").size(), 1u);
}

// Both rows start with the concern set. A resource without an Authentication-Results header gives
// no verdict, so kept stays at 1; one with dkim=pass gives a clean verdict, so passed goes from 1
// to 0.
TEST_F(BodyFetchBridge, ConcernFollowsTheResourceOrStaysAsStored) {
  seed("kept", ", remote_content_auth_concern", ", 1");
  answer("kept", 200, {{"id", "kept"}, {"threadId", "t-kept"},
                       {"payload", {{"mimeType", "text/plain"}, {"body", {{"data", b64("no results header")}}}}}});
  seed("passed", ", remote_content_auth_concern", ", 1");
  answer("passed", 200, {{"id", "passed"}, {"threadId", "t-passed"},
                         {"payload", {{"mimeType", "text/plain"},
                                      {"headers", {{{"name", "Authentication-Results"}, {"value", "mx; dkim=pass"}}}},
                                      {"body", {{"data", b64("signed")}}}}}});

  EXPECT_EQ(open("kept")["remoteContentReviewReason"], "authenticationConcern");
  EXPECT_EQ(value("SELECT remote_content_auth_concern FROM mail_messages WHERE message_id = 'kept'"), "1");
  EXPECT_EQ(open("passed")["remoteContentReviewReason"], nullptr);
  EXPECT_EQ(value("SELECT remote_content_auth_concern FROM mail_messages WHERE message_id = 'passed'"), "0");
}

TEST_F(BodyFetchBridge, FailuresBecomeBodyStatesAndWriteNothing) {
  struct Case {
    const char* id;
    int status;
    std::map<std::string, std::string> headers;
    int delay_ms;
    const char* code;
    bool retryable;
  };
  // 16777217 is 16 × 1024 × 1024 + 1, sent as a header over a scripted body of a few bytes, so it
  // is the declared length that is refused. The late answer takes 2,000 ms against a deadline of
  // 500 ms.
  const Case cases[] = {
      {"gone", 404, {}, 0, "notFound", false},
      {"busy", 503, {}, 0, "network", true},
      {"slow-down", 429, {}, 0, "rateLimited", true},
      {"refused", 400, {}, 0, "provider", false},
      {"denied", 403, {}, 0, "authentication", false},
      {"huge", 200, {{"Content-Length", "16777217"}}, 0, "messageFormat", false},
      {"late", 200, {}, 2'000, "serverTimeout", true},
  };
  test::LogCapture log;
  std::string replies;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Only the late answer meets a short deadline.
    set_body_fetch_deadline_for_tests(c.delay_ms > 0 ? std::optional(500ms) : std::nullopt);
    seed(c.id);
    answer(c.id, c.status, c.status == 200 ? json{{"id", c.id}, {"threadId", "t"}} : json(), c.headers, c.delay_ms);
    const json thread = open(c.id);
    replies += thread.dump();
    auto message = message_of(thread);
    EXPECT_EQ(message["bodyState"], "unavailable");
    EXPECT_EQ(message["bodyFailureCode"], c.code);
    EXPECT_EQ(message["bodyFailureRetryable"], c.retryable);
    // COALESCE turns unset columns into comparable text; the row must still look as seeded, with
    // nothing marking it as fetched.
    EXPECT_EQ(rows("SELECT COALESCE(body_materialized, 0), COALESCE(body_text, 'NULL'), COALESCE(has_attachment, 0) FROM "
                   "mail_messages WHERE message_id = '" + std::string(c.id) + "'"),
              (std::vector<test::Row>{{"0", "NULL", "0"}}));
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM mail_attachments"), "0");
  // The last case leaves its 500 ms override set; without this reset, later fetches in the same
  // process would run under it.
  set_body_fetch_deadline_for_tests(std::nullopt);

  // The bearer token reaches neither a log line nor an answer.
  const std::string token = access_token();
  // find returns 0 for an empty string, so with no token the searches below would fail for the
  // wrong reason.
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(replies.find(token), std::string::npos);
  for (const auto& event : log.events()) EXPECT_EQ(event.message.find(token), std::string::npos) << event.target;
}

}  // namespace
}  // namespace pimo::mail
