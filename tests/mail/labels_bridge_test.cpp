// "mail.listLabels" against the Google fake: the refresh of a signed-in Gmail
// account stores the provider's labels before the store answers, a refused
// or malformed label answer leaves the stored labels as they were and
// reports one fetch error, and an IMAP account never reaches Gmail.
#include <sqlite3.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/gmail_account.h"
#include "support/schema_support.h"

namespace pimo::mail {
namespace {

using nlohmann::json;

// The signed-in Gmail account comes from the base fixture. The tests here set what the fake
// answers, list the labels through the bridge, and then compare the reply, the stored rows and the
// fake's request log.
class LabelsBridge : public test::GmailAccountTest {
 protected:
  void SetUp() override {
    test::GmailAccountTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the statement below would run on a half-built account.
    if (HasFatalFailure()) return;
    // Several tests count the rows of the whole table, so labels stored before the test would
    // upset their totals.
    sql("DELETE FROM mail_labels");
  }


  // Counts the label requests in the fake's log, which tells a listing that asked Gmail from one
  // answered by the store alone.
  std::size_t label_requests() {
    std::size_t n = 0;
    for (const auto& r : peers().google_requests()) n += r.path == "/gmail/v1/users/me/labels" ? 1 : 0;
    return n;
  }
};

TEST_F(LabelsBridge, RefreshStoresTheProviderLabelsOnce) {
  // The labels are given out of order, and Label_2 has neither type nor colour, so the expected
  // list also shows the sorting and the defaults.
  peers().google_state({{"labels", json::array({
                                       {{"id", "INBOX"}, {"name", "INBOX"}, {"type", "system"}},
                                       {{"id", "Label_2"}, {"name", "beta"}},
                                       {{"id", "Label_1"},
                                        {"name", "Alpha"},
                                        {"type", "user"},
                                        {"color", {{"backgroundColor", "#16a765"}, {"textColor", "#fff"}}}},
                                   })}});
  const auto first = call("mail.listLabels", {{"accountId", account_id()}});
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["data"]["debugFetchErrors"], nullptr) << first.dump();
  std::vector<std::string> listed;
  for (const auto& label : first["data"]["labels"]) listed.push_back(label.dump());
  const std::string id = account_id();
  // User labels come before system ones, then names without regard to case: Alpha, beta, INBOX. A
  // missing type is read as "user" and a missing colour as "". The texts can be compared directly
  // because nlohmann::json writes object keys in sorted order.
  EXPECT_EQ(listed, (std::vector<std::string>{
                        R"({"accountId":")" + id + R"(","color":"#16a765","id":"Label_1","name":"Alpha","type":"user"})",
                        R"({"accountId":")" + id + R"(","color":"","id":"Label_2","name":"beta","type":"user"})",
                        R"({"accountId":")" + id + R"(","color":"","id":"INBOX","name":"INBOX","type":"system"})",
                    }));

  // A second listing, and the all-accounts listing, upsert the same rows.
  const auto again = call("mail.listLabels", {{"accountId", nullptr}});
  EXPECT_EQ(again["data"]["labels"].size(), 3u) << again.dump();
  EXPECT_EQ(again["data"]["debugFetchErrors"], nullptr);
  // Still three rows after two refreshes: the second one updated them in place.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM mail_labels")[0][0], "3");
  // One request for each listing, so a null account id refreshes the account as well.
  EXPECT_EQ(label_requests(), 2u);
}

TEST_F(LabelsBridge, FailedRefreshKeepsTheStoredLabels) {
  // One stored row has to outlive all the cases below, as they run one after another on the same
  // store.
  sql("INSERT INTO mail_labels (account_id, label_id, name, color, label_type, updated_at_ms) VALUES ('" +
      account_id() + "', 'Label_9', 'Kept', '', 'user', 1)");
  struct Case {
    const char* name;
    int status;
    json body;
    std::string error_starts;
  };
  // Longer than the 4,096 bytes allowed below, so this case does reach the cut.
  const std::string long_text(10'000, 'x');
  // Two kinds of failure: an error status, and a 200 whose body the strict reader refuses.
  // `json(R"(...)")` holds the text as a JSON string instead of parsing it, which lets a rule
  // carry a body that is not valid JSON.
  const std::vector<Case> cases = {
      {"refused", 403, json{{"error", {{"code", 403}, {"message", "denied"}}}}, "Gmail labels API failed (403): {"},
      {"server error, long body", 500, json(long_text), "Gmail labels API failed (500): xxxx"},
      {"trailing bytes", 200, json(R"({"labels":[]} x)"), "Failed to parse Gmail labels: "},
      {"repeated key", 200, json(R"({"labels":[],"labels":[]})"), "Failed to parse Gmail labels: "},
      {"label without a name", 200, json(R"({"labels":[{"id":"Label_3"}]})"), "Failed to parse Gmail labels: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::GoogleRule rule;
    rule.method = "GET";
    rule.path = "/gmail/v1/users/me/labels";
    rule.status = c.status;
    rule.body = c.body;
    peers().google_rule(rule);
    const auto reply = call("mail.listLabels", {{"accountId", account_id()}});
    // A failed refresh is not a failed command: the reply stays ok and the error travels inside
    // its data, next to the stored labels.
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    ASSERT_EQ(reply["data"]["debugFetchErrors"].size(), 1u) << reply.dump();
    const std::string error = reply["data"]["debugFetchErrors"][0];
    EXPECT_TRUE(error.starts_with(account_id() + ": " + c.error_starts)) << error;
    // A provider body never reaches the reply whole: the whole text, the
    // account's prefix included, keeps to the bound.
    EXPECT_LE(error.size(), 4'096u) << error.size();
    ASSERT_EQ(reply["data"]["labels"].size(), 1u) << reply.dump();
    EXPECT_EQ(reply["data"]["labels"][0]["name"], "Kept");
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM mail_labels")[0][0], "1");
}

// A refusal whose body is 100 MB is not read past the error cap: the fake
// could write little more than the cap and the kernel's buffers, the
// listing answers its fetch error at once and the next one succeeds.
TEST_F(LabelsBridge, AHugeRefusalIsNotReadToItsEnd) {
  test::GoogleRule rule;
  rule.method = "GET";
  rule.path = "/gmail/v1/users/me/labels";
  rule.status = 403;
  rule.body = json::object();
  // 104,857,600 is 100 times 1,048,576 bytes.
  rule.huge_body = 104'857'600;
  // A chunked answer has no Content-Length, so the headers do not give the size away and the
  // reader has to stop by what it has taken in.
  rule.headers = {{"Transfer-Encoding", "chunked"}};
  peers().google_rule(rule);
  const auto reply = call("mail.listLabels", {{"accountId", account_id()}});
  ASSERT_EQ(reply["data"]["debugFetchErrors"].size(), 1u) << reply.dump();
  EXPECT_TRUE(reply["data"]["debugFetchErrors"][0].get<std::string>().starts_with(
      account_id() + ": Gmail labels API failed (403): xxxx"));
  // -1 stands for "nothing logged yet". The count is polled, because the fake may still be writing
  // when the listing has already answered.
  std::int64_t taken = -1;
  EXPECT_TRUE(test::eventually([&] {
    for (const auto& r : peers().google_requests())
      if (r.path == "/gmail/v1/users/me/labels") taken = r.body_bytes_written;
    return taken >= 0;
  }));
  // The limit is 1 MiB, a hundredth of the body, which leaves ample room for the error cap and the
  // socket buffers.
  EXPECT_LT(taken, 1'048'576);
  // The rule covered one request: this listing reaches the fake too, as the count of two shows,
  // and gets a normal answer.
  const auto next = call("mail.listLabels", {{"accountId", account_id()}});
  EXPECT_EQ(next["data"]["debugFetchErrors"], nullptr) << next.dump();
  EXPECT_EQ(label_requests(), 2u);
}

TEST_F(LabelsBridge, AnswerWithoutLabelsStoresNothing) {
  test::GoogleRule rule;
  rule.method = "GET";
  rule.path = "/gmail/v1/users/me/labels";
  // Valid JSON with an unknown member and no `labels`. It is read as an answer with no labels, not
  // as an error.
  rule.body = json{{"nextPageToken", "ignored"}};
  peers().google_rule(rule);
  const auto reply = call("mail.listLabels", {{"accountId", account_id()}});
  EXPECT_EQ(reply["data"].dump(), R"({"debugFetchErrors":null,"labels":[]})");
}

TEST_F(LabelsBridge, ImapAccountListsItsStoredLabelsWithoutAskingGmail) {
  const auto user = peers().add_user("labels");
  const auto added = call("account.add", peers().custom_account(user));
  ASSERT_EQ(added["ok"], true) << added.dump();
  const std::string imap = added["data"]["accountId"];
  // The colour is NULL here and has to come out as an empty string.
  sql("INSERT INTO mail_labels (account_id, label_id, name, color, label_type, updated_at_ms) VALUES ('" + imap +
      "', 'Work', 'Work', NULL, 'user', 1)");
  // Taken after the account was added, so only requests made by the listing itself can change it.
  const auto before = label_requests();

  const auto reply = call("mail.listLabels", {{"accountId", imap}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  ASSERT_EQ(reply["data"]["labels"].size(), 1u) << reply.dump();
  EXPECT_EQ(reply["data"]["labels"][0]["color"], "");
  // The token step fails for this account before any label request goes out. The failure is
  // reported beside the stored label and does not replace it.
  ASSERT_EQ(reply["data"]["debugFetchErrors"].size(), 1u) << reply.dump();
  const std::string error = reply["data"]["debugFetchErrors"][0];
  EXPECT_TRUE(error.starts_with(imap + ": Unable to resolve Gmail access token: ")) << error;
  EXPECT_EQ(label_requests(), before);
}

}  // namespace
}  // namespace pimo::mail
