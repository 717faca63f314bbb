// "mail.reply" and "mail.forward" through the C bridge against aiosmtpd and
// Dovecot: the message goes out through the Outbox under its own key and
// its local copy is in the store's "sent" folder at once.
#include <gtest/gtest.h>

#include "support/imap_bridge_account.h"

namespace pimo {
namespace quick_send_bridge_test {

using nlohmann::json;

class QuickSend : public test::ImapBridgeAccountTest {
 protected:
  bool smtp_starttls() const override { return true; }
  // The suite shares one core: the messages an earlier test sent go first.
  void SetUp() override {
    // A fatal failure in the base SetUp only returns from that function, so it has to be looked
    // for here before the database is used. The delete comes last because it needs the running
    // core, and the row counts below rely on an empty table.
    ImapBridgeAccountTest::SetUp();
    if (HasFatalFailure()) return;
    sql("DELETE FROM mail_messages");
  }
};

TEST_F(QuickSend, AReplyIsSentAndKeptInTheLocalSentFolder) {
  // The three Chinese characters take three bytes each in UTF-8, so the bodyLength of 9 counts
  // bytes, not characters.
  const json reply = call("mail.reply", {{"accountId", account_},
                                         {"threadId", "t1"},
                                         {"to", json::array({"bob@pimo.test", "dan@pimo.test"})},
                                         {"subject", "Re: x"},
                                         {"body", "三个字"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const json& data = reply["data"];
  EXPECT_EQ(data["threadId"], "t1");
  EXPECT_EQ(data["bodyLength"], 9);
  EXPECT_EQ(data["status"], "idempotentAccepted");
  ASSERT_TRUE(data["providerMessageId"].is_string()) << data.dump();
  EXPECT_EQ(data["messageId"], data["providerMessageId"]);
  EXPECT_TRUE(data["idempotencyKey"].get<std::string>().starts_with("reply-" + account_ + "-")) << data.dump();

  // Two recipients still make one SMTP message, not one for each.
  const auto messages = peers().smtp_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].data.find("Subject: Re: x"), std::string::npos);
  const std::string message_id = data["messageId"];
  // The local row is found by the id the reply returned, which ties the answer to the stored copy.
  // Its thread is the "t1" of the request, and the recipients are joined with ", ".
  EXPECT_EQ(value("SELECT folder || '|' || thread_id || '|' || recipients_to FROM mail_messages WHERE message_id = '" +
                  message_id + "'"),
            "sent|t1|bob@pimo.test, dan@pimo.test");
}

TEST_F(QuickSend, AForwardAnswersItsSourceThreadAndRecipients) {
  // Here "to" is a plain string and comes back as one, while the reply above passes an array. "see
  // below" is 9 ASCII characters, so bytes and characters agree.
  const json reply = call("mail.forward", {{"accountId", account_},
                                           {"threadId", "t2"},
                                           {"to", "carol@pimo.test"},
                                           {"subject", "Fwd: y"},
                                           {"body", "see below"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const json& data = reply["data"];
  EXPECT_EQ(data["sourceThreadId"], "t2");
  EXPECT_EQ(data["threadId"], "t2");
  EXPECT_EQ(data["to"], "carol@pimo.test");
  EXPECT_EQ(data["bodyLength"], 9);
  EXPECT_TRUE(data["idempotencyKey"].get<std::string>().starts_with("fwd-")) << data.dump();
  // The message did go out, so the zero below means that no copy was kept, not that the send
  // failed.
  EXPECT_EQ(peers().smtp_messages().size(), 1u);
  // SMTP gives no thread id: no local copy of a forward.
  EXPECT_EQ(value("SELECT count(*) FROM mail_messages WHERE folder = 'sent'"), "0");
}

// The bad address must stop the reply before both effects: nothing reaches the SMTP server, and
// the table that SetUp emptied stays empty in every folder, not just in "sent".
TEST_F(QuickSend, ARefusedReplyWritesNothing) {
  const json reply = call("mail.reply", {{"accountId", account_},
                                         {"threadId", "t3"},
                                         {"to", json::array({"not an address"})},
                                         {"subject", "Re: z"},
                                         {"body", "b"}});
  test::expect_error(reply, "VALIDATION_FAILED", "SEND_NOT_ACCEPTED", -1);
  EXPECT_TRUE(peers().smtp_messages().empty());
  EXPECT_EQ(value("SELECT count(*) FROM mail_messages"), "0");
}

}  // namespace quick_send_bridge_test
}  // namespace pimo
