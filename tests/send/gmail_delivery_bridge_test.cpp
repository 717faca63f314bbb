// Sending and proving a send through the Gmail interface, through the C
// bridge against the Google fake: the resumable send endpoint, one token
// refresh after a refused initiation, one repeat after a 5xx, a receipt
// without an id that leaves the outcome unknown until "send.reconcile"
// finds the message by its Message-ID, and the edge cases of the lookup.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/http_client.h"
#include "core/runtime.h"
#include "core/send.h"
#include "core/send/gmail_delivery.h"
#include "support/gmail_account.h"
#include "support/outbox_rows.h"

namespace pimo {
namespace gmail_delivery_bridge_test {

using nlohmann::json;

// Path without its query. The fake's rules and its request log keep the two apart, so the query is
// compared separately.
constexpr std::string_view kSendPath = "/upload/gmail/v1/users/me/messages/send";

// Milliseconds since the Unix epoch on the system clock, the form used for both the outbox row's
// update time and a message's internalDate.
std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Tests set up the Google fake with commands and rules, act through the bridge, and then compare
// three views of the result: the reply, the send_queue row and the requests that the fake
// recorded.
class GmailDelivery : public test::GmailAccountTest {
 protected:
  void SetUp() override {
    // Only the checks of the tests count: no scheduled-send worker.
    send::set_scheduled_send_loop(nullptr);
    // Runs after the loop is cleared, so the base set-up cannot pick one up.
    test::GmailAccountTest::SetUp();
  }
  // Only the idempotency key varies. Each send in a test needs its own, and a test can find its
  // row by it when the reply is an error.
  json request(const std::string& key) {
    return {{"accountId", account_id()},
            {"to", json::array({"bob@pimo.test"})},
            {"bcc", json::array({"carol@pimo.test"})},
            {"subject", "Hello Gmail"},
            {"body", "Hi Bob"},
            {"idempotencyKey", key}};
  }
  // A failed command is recorded and yields an empty object, so the test goes on and later checks
  // may fail as well. The text after << is evaluated only on failure, so error() is not asked of a
  // good reply.
  json fake(const json& command) {
    auto reply = peers().command(command);
    EXPECT_TRUE(reply.has_value()) << reply.error();
    return reply.value_or(json::object());
  }
  // The count says how many matching requests get this answer; after that the fake answers
  // normally. A 401 with count 1 thus refuses the first initiation and lets the second through.
  void rule(std::string method, std::string path, int status, int times, std::optional<json> body = std::nullopt) {
    test::GoogleRule r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.status = status;
    r.times = times;
    r.body = std::move(body);
    peers().google_rule(r);
  }
  // Counts over the whole request log, so callers compare two readings. Only a POST with exactly
  // this query counts; other requests to the same path stay out.
  std::size_t initiations() {
    std::size_t n = 0;
    for (const auto& r : peers().google_requests())
      n += r.method == "POST" && r.path == kSendPath && r.query == "uploadType=resumable" ? 1 : 0;
    return n;
  }
  // The expression goes into the SQL as it is, so one call can join several columns with ||. A
  // NULL column makes the whole joined value NULL. The queue id is put between quotes unescaped
  // and must not contain one.
  std::string column(const std::string& queue_id, const std::string& expr) {
    return value("SELECT " + expr + " FROM send_queue WHERE queue_id = '" + queue_id + "'");
  }
  // Puts a row straight into the unknown state, so that a lookup can be tested without a send
  // before it.
  void seed_unknown(const std::string& queue_id, const std::string& message_id) {
    sql(test::insert_outbox_row_sql(test::OutboxRow(queue_id)
                                        .set_account_id(account_id())
                                        .set_state("deliveryUnknown", "outcome_unknown")
                                        .set_rfc_message_id(message_id)
                                        .set_updated_at_ms(wall_ms())));
  }
  void add_messages(json messages) { fake({{"cmd", "gmail_add_messages"}, {"messages", std::move(messages)}}); }
  json reconcile(const std::string& queue_id) { return call("send.reconcile", {{"queueId", queue_id}}); }
};

// The reply and the row use different words for the same success: idempotentAccepted for the
// caller, sent and reconciled in the table.
TEST_F(GmailDelivery, ASendGoesThroughTheResumableSendEndpointAndIsSettledAtOnce) {
  const json reply = call("send.enqueue", request("g1"));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const json& data = reply["data"];
  EXPECT_EQ(data["status"], "idempotentAccepted");
  const json sent = fake({{"cmd", "gmail_drafts"}})["sent"];
  // Must stop the test on failure: indexing an empty constant JSON array is undefined.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(data["providerMessageId"], sent[0]["id"]);
  EXPECT_EQ(data["providerThreadId"], sent[0]["threadId"]);
  // Gmail delivers to the Bcc recipients from the header.
  EXPECT_NE(sent[0]["raw"].get<std::string>().find("Bcc: carol@pimo.test"), std::string::npos);
  const std::string queue_id = data["queueId"];
  // The last part is 1 when payload_json is NULL, so the row no longer holds the message content
  // once it is settled.
  EXPECT_EQ(column(queue_id, "status || '/' || delivery_stage || '/' || (payload_json IS NULL)"), "sent/reconciled/1");
  // Without this flag the loop would pass even if no request had reached the send path.
  bool seen = false;
  for (const auto& r : peers().google_requests()) {
    if (r.method != "POST" || r.path != kSendPath) continue;
    seen = true;
    EXPECT_EQ(r.query, "uploadType=resumable");
    EXPECT_EQ(r.headers.at("x-upload-content-type"), "message/rfc822");
  }
  EXPECT_TRUE(seen);
}

// Both kinds of failure get one repeat, but only a 401 costs a token refresh in between. For
// g-401-twice the order is 401, refresh, 401, then the error; a third initiation would make the
// count 3.
TEST_F(GmailDelivery, ARefusedOrUnavailableInitiationIsTriedOnceMore) {
  const struct {
    const char* key;
    int status;
    int times;
    // Null marks a case that must succeed; the text is otherwise the exact error message.
    const char* failure;  // none: delivered
    const char* domain;
    std::size_t initiations;
    std::size_t refreshes;
  } cases[] = {
      {"g-401", 401, 1, nullptr, nullptr, 2, 1},
      {"g-401-twice", 401, 2, "Gmail authentication was rejected", "AUTH_TOKEN_EXPIRED", 2, 1},
      {"g-503", 503, 1, nullptr, nullptr, 2, 0},
      {"g-503-twice", 503, 2, "Gmail is temporarily unavailable before message upload", "NETWORK_TIMEOUT", 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Both counters keep growing across the cases, so each case measures its own difference.
    const std::size_t initiated = initiations();
    const std::size_t refreshed = token_requests();
    // A rule of two is used up by the two attempts, and a rule of one by the first, so nothing is
    // left over to disturb the next case.
    rule("POST", std::string(kSendPath), c.status, c.times);
    const json reply = call("send.enqueue", request(c.key));
    if (c.failure) {
      test::expect_error(reply, c.domain, "SEND_NOT_ACCEPTED", -1, c.failure);
    } else {
      ASSERT_EQ(reply["ok"], true) << reply.dump();
    }
    EXPECT_EQ(initiations() - initiated, c.initiations);
    EXPECT_EQ(token_requests() - refreshed, c.refreshes);
  }
  // The two cases without a failure text each left one message; the two refused ones left none.
  EXPECT_EQ(fake({{"cmd", "gmail_drafts"}})["sent"].size(), 2u);
}

// The message does reach Sent, but the sender cannot know it. The row must stay unknown, not
// failed, so that the lookup can settle it without a second send.
TEST_F(GmailDelivery, AReceiptWithoutAnIdLeavesTheOutcomeUnknownUntilSentIsChecked) {
  fake({{"cmd", "gmail_upload_fault"}, {"kind", "send_receipt_without_id"}});
  const json reply = call("send.enqueue", request("g-receipt"));
  test::expect_error(reply, "NETWORK_TIMEOUT", "SEND_NOT_ACCEPTED", -1,
                     "Gmail accepted the HTTP response but its delivery receipt was invalid");
  // The call ended in an error, so the row is found by its idempotency key.
  const std::string queue_id = value("SELECT queue_id FROM send_queue WHERE idempotency_key = 'g-receipt'");
  EXPECT_EQ(column(queue_id, "status"), "deliveryUnknown");

  const json settled = reconcile(queue_id);
  ASSERT_EQ(settled["ok"], true) << settled.dump();
  EXPECT_EQ(settled["data"]["found"], true);
  EXPECT_EQ(settled["data"]["status"], "sent");
  EXPECT_EQ(settled["data"]["exactMatchCount"], 1);
  const json sent = fake({{"cmd", "gmail_drafts"}})["sent"];
  // Still one message: checking did not send it again.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(settled["data"]["providerMessageId"], sent[0]["id"]);
  EXPECT_EQ(column(queue_id, "status || '/' || delivery_stage"), "sent/reconciled");
  // This row holds the id without angle brackets and the search term adds them. Rows seeded by the
  // other tests hold the brackets already, so both forms must work.
  const std::string rfc_id = column(queue_id, "rfc_message_id");
  bool searched = false;
  for (const auto& r : peers().google_requests()) {
    // The query is compared as encoded text, so the folder filter, the brackets and the page size
    // of 20 all count.
    if (r.method == "GET" && r.path == "/gmail/v1/users/me/messages")
      searched = searched || r.query == "q=" + http_client::percent_encode("in:sent rfc822msgid:<" + rfc_id + ">") +
                                             "&maxResults=20";
  }
  EXPECT_TRUE(searched) << rfc_id;
}

// A copy counts only if it carries the SENT label and its first Message-ID header matches,
// ignoring case. The twins differ in case and thread, yet both count, and the newer one supplies
// the provider id.
TEST_F(GmailDelivery, TheSentLookupCountsOnlyExactSentCopies) {
  // Read once, so the twins lie exactly one second apart and their order is certain.
  const std::int64_t t = wall_ms();
  add_messages(json::array({
      {{"id", "nolabel"}, {"labelIds", {"INBOX"}}, {"headers", {{"Message-ID", "<nolabel@pimo.test>"}}}},
      {{"id", "twin-new"}, {"threadId", "tw"}, {"labelIds", {"SENT"}}, {"internalDate", t},
       {"headers", {{"Message-ID", "<twin@pimo.test>"}}}},
      {{"id", "twin-old"}, {"threadId", "tw2"}, {"labelIds", {"SENT"}}, {"internalDate", t - 1000},
       {"headers", {{"Message-ID", "<TWIN@pimo.test>"}}}},
      {{"id", "later"}, {"labelIds", {"SENT"}}, {"headers", {{"Message-ID", "<later@pimo.test>"}}}},
  }));
  // The second Message-ID header of this copy would match; the first
  // decides.
  rule("GET", "/gmail/v1/users/me/messages/later", 200,
       1, json{{"id", "later"}, {"labelIds", {"SENT"}},
               {"payload", {{"headers", json::array({{{"name", "Message-Id"}, {"value", "<other@pimo.test>"}},
                                                     {{"name", "Message-ID"}, {"value", "<later@pimo.test>"}}})}}}});
  const struct {
    const char* queue_id;
    const char* message_id;
    bool found;
    int matches;
    // Null where no copy is found, and then the id is not compared.
    const char* provider_id;
  } cases[] = {
      {"sq_nolabel", "<nolabel@pimo.test>", false, 0, nullptr},
      {"sq_twin", "<twin@pimo.test>", true, 2, "twin-new"},
      {"sq_later", "<later@pimo.test>", false, 0, nullptr},
      {"sq_none", "<none@pimo.test>", false, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queue_id);
    // Each case gets a row of its own, which is why its attempt count below is exactly 1.
    seed_unknown(c.queue_id, c.message_id);
    const json reply = reconcile(c.queue_id);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_EQ(reply["data"]["found"], c.found);
    EXPECT_EQ(reply["data"]["exactMatchCount"], c.matches);
    if (c.provider_id) {
      EXPECT_EQ(reply["data"]["providerMessageId"], c.provider_id);
    }
    // An attempt is counted whether or not the lookup found a copy.
    EXPECT_EQ(column(c.queue_id, "reconciliation_attempt_count"), "1");
  }
}

TEST_F(GmailDelivery, ALookupRefusedTwiceFailsAfterOneRefresh) {
  seed_unknown("sq_refused", "<refused@pimo.test>");
  // Two refusals cover the first search and its repeat after the refresh. With one, the repeat
  // would succeed.
  rule("GET", "/gmail/v1/users/me/messages", 401, 2);
  const std::size_t refreshed = token_requests();
  test::expect_error(reconcile("sq_refused"), "AUTH_TOKEN_EXPIRED", "OUTBOX_RECONCILE_PROVIDER_FAILED", 401,
                     "Gmail Sent lookup returned HTTP 401");
  EXPECT_EQ(token_requests() - refreshed, 1u);
  // A failed lookup still counts as an attempt but leaves the status as it was, so the user can
  // check again.
  EXPECT_EQ(column("sq_refused", "status || '/' || reconciliation_attempt_count"), "deliveryUnknown/1");

  // One failing candidate fails the whole lookup, even after a match.
  seed_unknown("sq_broken", "<broken@pimo.test>");
  // Both copies match. b1 is five seconds newer and its metadata can be read, so only the fault on
  // b2 can make this lookup fail.
  add_messages(json::array({{{"id", "b1"}, {"labelIds", {"SENT"}}, {"internalDate", wall_ms()},
                             {"headers", {{"Message-ID", "<broken@pimo.test>"}}}},
                            {{"id", "b2"}, {"labelIds", {"SENT"}}, {"internalDate", wall_ms() - 5000},
                             {"headers", {{"Message-ID", "<broken@pimo.test>"}}}}}));
  // Answers 500 just once. A repeated metadata request would get the normal answer, so the error
  // also shows that none is made.
  rule("GET", "/gmail/v1/users/me/messages/b2", 500, 1);
  test::expect_error(reconcile("sq_broken"), "NETWORK_TIMEOUT", "OUTBOX_RECONCILE_PROVIDER_FAILED", 500,
                     "Gmail Sent metadata lookup returned HTTP 500");
}

// The lookup must write its result only if the row is still in the state it started from.
// Otherwise a late proof would turn a cancelled item into a sent one.
TEST_F(GmailDelivery, AProofThatLosesToTheUsersDecisionChangesNothing) {
  seed_unknown("sq_raced", "<raced@pimo.test>");
  add_messages(json::array({{{"id", "r1"}, {"labelIds", {"SENT"}}, {"headers", {{"Message-ID", "<raced@pimo.test>"}}}}}));
  // The metadata answer comes late; meanwhile the item is cancelled.
  test::GoogleRule slow;
  slow.method = "GET";
  slow.path = "/gmail/v1/users/me/messages/r1";
  slow.body = json{{"id", "r1"}, {"threadId", "rt"}, {"labelIds", {"SENT"}},
                   {"payload", {{"headers", json::array({{{"name", "Message-ID"}, {"value", "<raced@pimo.test>"}}})}}}};
  // The answer takes 1500 ms and the update runs after about 500 ms, so the cancellation falls
  // while the lookup is waiting. Bring the two times closer and the test may depend on the
  // machine's load.
  slow.delay_ms = 1'500;
  peers().google_rule(slow);
  json reply;
  // The call blocks, so it needs its own thread. It writes reply by reference, and reply is read
  // only after the join.
  std::thread check([&] { reply = reconcile("sq_raced"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  sql("UPDATE send_queue SET status = 'cancelled', delivery_stage = 'cancelled' WHERE queue_id = 'sq_raced'");
  check.join();
  // The caller is told of the conflict with a 409 although the copy in Sent does match.
  test::expect_error(reply, "VALIDATION_FAILED", "OUTBOX_RECONCILE_STATE_CHANGED", 409,
                     "Outbox state changed while Sent was being checked");
  EXPECT_EQ(column("sq_raced", "status || '/' || delivery_stage"), "cancelled/cancelled");
}

// Calls the lookup directly, not through the bridge, because the account does not exist and there
// is no outbox row.
TEST_F(GmailDelivery, ALookupWithoutATokenAsksNothing) {
  const std::size_t before = peers().google_requests().size();
  // The lambda is not a coroutine itself; it hands back the one to run. The declared type names
  // the awaitable that run_blocking_future takes here.
  std::function<boost::asio::awaitable<send::GmailSentLookup>()> body = [] {
    return send::find_gmail_sent_copy("no-such-account", "<x@pimo.test>");
  };
  const auto lookup = runtime::run_blocking_future<send::GmailSentLookup>(body);
  ASSERT_FALSE(lookup.has_value());
  EXPECT_EQ(lookup.error().message, "Unable to resolve Gmail access token");
  // The status is 401 although no lookup request was answered with one; it stands for the missing
  // token.
  EXPECT_EQ(lookup.error().status, 401);
  // Looks only at requests added since the start. rfind with position 0 returns 0 exactly when the
  // path begins with the prefix, which covers the search and the single-message paths.
  for (std::size_t i = before; i < peers().google_requests().size(); ++i)
    EXPECT_NE(peers().google_requests()[i].path.rfind("/gmail/v1/users/me/messages", 0), 0u);
}

}  // namespace gmail_delivery_bridge_test
}  // namespace pimo
