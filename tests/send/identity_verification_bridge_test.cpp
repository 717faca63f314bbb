// "account.identities.verifySending" through the C bridge against aiosmtpd:
// a test message from an alias to the account's own address, sent once,
// then the check of the received copy.
#include <gtest/gtest.h>

#include <regex>

#include "support/imap_bridge_account.h"

namespace pimo {
namespace identity_verification_bridge_test {

using nlohmann::json;

// Verification has two steps, which the tests join by hand: sendTest queues and sends a message,
// and a check later compares its received copy. The copy is inserted by SQL under the Message-ID
// of the queued row.
class VerifySending : public test::ImapBridgeAccountTest {
 protected:
  bool smtp_starttls() const override { return true; }

  // Uses EXPECT because gtest's ASSERT macros need a function that returns void. The identity id
  // returned is what the verify calls take.
  std::string create_identity(const std::string& email, bool send_enabled) {
    const json created = call("account.identities.create",
                              {{"accountId", account_}, {"email", email}, {"sendEnabled", send_enabled}});
    EXPECT_EQ(created["ok"], true) << created.dump();
    return created["data"]["identity"]["identityId"];
  }
  json verify(const json& params) { return call("account.identities.verifySending", params); }
  // The refusals here share domain, code and status 400, so only the text tells them apart.
  void expect_refused(const json& reply, const std::string& message) {
    test::expect_error(reply, "VALIDATION_FAILED", "IDENTITY_OPERATION_FAILED", 400, message);
  }
};

// Walks through one identity's states: no test yet, awaitingDelivery after the send, still
// awaitingDelivery when asked to send again, and deliveryVerified once the copy is there.
TEST_F(VerifySending, ATestMessageGoesOnceFromTheAliasToThePrimaryAddressAndItsCopyIsChecked) {
  const std::string alias = create_identity("alias@pimo.test", true);
  // Never tested: a check answers the identity's send status, no queue id.
  const json none = verify({{"identityId", alias}, {"action", "check"}});
  ASSERT_EQ(none["ok"], true) << none.dump();
  ASSERT_TRUE(none["data"].is_object()) << none.dump();
  EXPECT_EQ(none["data"]["identityId"], alias);
  EXPECT_TRUE(none["data"]["status"].is_string()) << none.dump();
  EXPECT_FALSE(none["data"].contains("queueId")) << none.dump();

  const json sent = verify({{"identityId", alias}, {"action", "sendTest"}});
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  EXPECT_EQ(sent["data"]["status"], "awaitingDelivery");
  EXPECT_EQ(sent["data"]["identityId"], alias);
  // Asserted before the conversion to a string on the next line, which would throw for another
  // type.
  ASSERT_TRUE(sent["data"]["queueId"].is_string()) << sent.dump();
  const std::string queue_id = sent["data"]["queueId"];
  const std::string key = value("SELECT idempotency_key FROM send_queue WHERE queue_id = '" + queue_id + "'");
  // regex_match must cover the whole key: the prefix and exactly 32 lower-case hex digits, with
  // nothing after them.
  EXPECT_TRUE(std::regex_match(key, std::regex("identity_test_[0-9a-f]{32}"))) << key;

  auto messages = peers().smtp_messages();
  ASSERT_EQ(messages.size(), 1u);
  // From the alias; the envelope names the account that logged in.
  EXPECT_NE(messages[0].data.find("From: alias@pimo.test"), std::string::npos) << messages[0].data;
  // Exactly one recipient, the account's own address, so the test message goes to nobody else.
  EXPECT_EQ(messages[0].rcpt_tos, std::vector<std::string>{user_.email});
  EXPECT_NE(messages[0].data.find("Subject: Pimo sending identity test"), std::string::npos);

  // A second test finds one on its way and sends nothing.
  const json again = verify({{"identityId", alias}, {"action", "sendTest"}});
  ASSERT_EQ(again["ok"], true) << again.dump();
  EXPECT_EQ(again["data"]["status"], "awaitingDelivery");
  // The count proves it, since the reply has the same status as after a real send.
  EXPECT_EQ(peers().smtp_messages().size(), 1u);

  // The copy arrived in the inbox with the alias as its sender.
  const std::string rfc_id = value("SELECT rfc_message_id FROM send_queue WHERE queue_id = '" + queue_id + "'");
  // The copy is tied to the test by its Message-ID. Its sender has a display name and another
  // case, and must still count as the alias.
  sql("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, sender_email, rfc_message_id) VALUES "
      "('m-copy', 't-copy', '" + account_ + "', 'INBOX', 'Alias <ALIAS@pimo.test>', '" + rfc_id + "')");
  // Without an action the call is a check.
  const json checked = verify({{"identityId", alias}});
  ASSERT_EQ(checked["ok"], true) << checked.dump();
  EXPECT_EQ(checked["data"]["status"], "deliveryVerified");
  EXPECT_EQ(checked["data"]["queueId"], queue_id);
}

// The copy arrives, but its sender is the account's own address, not the alias. That counts as an
// answer and gives restricted, not a longer wait.
TEST_F(VerifySending, ACopyFromAnotherSenderRestrictsTheIdentity) {
  const std::string alias = create_identity("other@pimo.test", true);
  const json sent = verify({{"identityId", alias}, {"action", "sendTest"}});
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  const std::string queue_id = sent["data"]["queueId"];
  const std::string rfc_id = value("SELECT rfc_message_id FROM send_queue WHERE queue_id = '" + queue_id + "'");
  // The folder is in lower case here and in upper case in the test before; both must be found as
  // the inbox.
  sql("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, sender_email, rfc_message_id) VALUES "
      "('m-copy', 't-copy', '" + account_ + "', 'inbox', '" + user_.email + "', '" + rfc_id + "')");
  const json checked = verify({{"identityId", alias}, {"action", 7}});  // not a text: a check
  ASSERT_EQ(checked["ok"], true) << checked.dump();
  EXPECT_EQ(checked["data"]["status"], "restricted");
}

// A cancelled test must not keep the identity waiting for a copy that may never come, because a
// waiting test blocks the next one.
TEST_F(VerifySending, ACancelledTestMessageLeavesTheIdentityUnverified) {
  const std::string alias = create_identity("cancelled@pimo.test", true);
  const json sent = verify({{"identityId", alias}, {"action", "sendTest"}});
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  const std::string queue_id = sent["data"]["queueId"];
  // Written straight to the row, so the identity learns of the cancellation only through the check
  // that follows.
  sql("UPDATE send_queue SET status = 'cancelled', delivery_stage = 'cancelled' WHERE queue_id = '" + queue_id + "'");
  const json checked = verify({{"identityId", alias}, {"action", "check"}});
  ASSERT_EQ(checked["ok"], true) << checked.dump();
  EXPECT_EQ(checked["data"]["status"], "unverified");
  // From there a new test may go.
  const json again = verify({{"identityId", alias}, {"action", "sendTest"}});
  ASSERT_EQ(again["ok"], true) << again.dump();
  EXPECT_EQ(again["data"]["status"], "awaitingDelivery");
  // The first message had already gone out before its row was cancelled, so the new test makes
  // two.
  EXPECT_EQ(peers().smtp_messages().size(), 2u);
}

TEST_F(VerifySending, RefusalsSendNothing) {
  // Created with sending switched off, which is the only reason for the receive-only refusal
  // below.
  const std::string receive_only = create_identity("inbox-only@pimo.test", false);
  const std::string alias = create_identity("spelled@pimo.test", true);
  // The suite shares one core: the test sends of earlier tests stay queued.
  const std::string queued = value("SELECT count(*) FROM send_queue");
  // The action is compared with its case, so SendTest is refused even for an alias that may send.
  // An empty identityId gets the same answer as a missing one.
  const struct {
    json params;
    const char* message;
  } cases[] = {
      {json::object(), "identityId is required"},
      {{{"identityId", ""}}, "identityId is required"},
      {{{"identityId", alias}, {"action", "SendTest"}}, "Choose sendTest or check"},
      {{{"identityId", "ident_missing"}, {"action", "sendTest"}}, "Identity not found"},
      {{{"identityId", receive_only}, {"action", "sendTest"}}, "This address is receive-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    expect_refused(verify(c.params), c.message);
  }
  EXPECT_TRUE(peers().smtp_messages().empty());
  // Compared with the count from before, so a refused call that left a row behind would show up
  // even if nothing was sent.
  EXPECT_EQ(value("SELECT count(*) FROM send_queue"), queued);
}

}  // namespace identity_verification_bridge_test
}  // namespace pimo
