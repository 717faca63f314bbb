// Sending through SMTP exactly once, through the C bridge: a custom account
// (SMTP on the STARTTLS port) on the peers' aiosmtpd and Dovecot, the
// repeated request, the failures before and after the data, the size limit,
// the refusals before admission, a send for later and a killed sender.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/imap_bridge_account.h"
#include "test_paths.h"

namespace pimo {
namespace smtp_send_bridge_test {

using nlohmann::json;

class SmtpSend : public test::ImapBridgeAccountTest {
 protected:
  bool smtp_starttls() const override { return true; }

  json request(const std::string& key, const std::string& subject = "Hello O3") {
    return {{"accountId", account_},
            {"to", json::array({"bob@pimo.test"})},
            {"bcc", json::array({"carol@pimo.test"})},
            {"subject", subject},
            {"body", "Hi Bob"},
            {"idempotencyKey", key}};
  }
  json switches(const json& changes) {
    json command = changes;
    command["cmd"] = "smtp_switches";
    auto reply = peers().command(command);
    EXPECT_TRUE(reply.has_value()) << reply.error();
    return reply.value_or(json::object());
  }
  json listed(const std::string& queue_id) {
    const json reply = call("send.list", json::object());
    for (const auto& item : reply["data"]["items"])
      if (item["queueId"] == queue_id) return item;
    ADD_FAILURE() << queue_id << " not listed: " << reply.dump();
    return json();
  }
  std::string row(const std::string& queue_id, const std::string& columns) {
    return value("SELECT " + columns + " FROM send_queue WHERE queue_id = '" + queue_id + "'");
  }
  // The messages of the user's Sent mailbox as doveadm prints them (flags
  // and text).
  std::string sent_mailbox() {
    auto r = peers().command(
        {{"cmd", "imap_sync_doveadm"}, {"args", {"fetch", "-u", user_.name, "flags text", "mailbox", "Sent"}}});
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? (*r)["output"].get<std::string>() : "";
  }
  // The queue id of a failed reply, read back from the Outbox by subject.
  std::string queue_id_of(const std::string& subject) {
    return value("SELECT queue_id FROM send_queue WHERE subject = '" + subject + "'");
  }
};

TEST_F(SmtpSend, DeliversOnceWithBccOnlyInTheEnvelopeAndFilesTheSentCopy) {
  const json first = call("send.enqueue", request("k1"));
  ASSERT_EQ(first["ok"], true) << first.dump();
  const json& sent = first["data"];
  EXPECT_EQ(sent["status"], "idempotentAccepted");
  EXPECT_EQ(sent["accepted"], true);
  EXPECT_EQ(sent["eventHint"], "send.enqueued");
  EXPECT_TRUE(sent["providerMessageId"].get<std::string>().starts_with("pimo.sq")) << sent.dump();
  const std::string queue_id = sent["queueId"];

  auto messages = peers().smtp_messages();
  ASSERT_EQ(messages.size(), 1u);
  const auto& m = messages[0];
  EXPECT_NE(std::find(m.rcpt_tos.begin(), m.rcpt_tos.end(), "carol@pimo.test"), m.rcpt_tos.end());
  EXPECT_NE(std::find(m.rcpt_tos.begin(), m.rcpt_tos.end(), "bob@pimo.test"), m.rcpt_tos.end());
  EXPECT_EQ(m.data.find("Bcc:"), std::string::npos) << m.data;
  EXPECT_EQ(m.data.find("carol@pimo.test"), std::string::npos);
  // The declared size is the message and the two bytes of a line break
  // that the end of the data may add.
  EXPECT_NE(std::find(m.mail_options.begin(), m.mail_options.end(), "SIZE=" + std::to_string(m.data.size() + 2)),
            m.mail_options.end());
  EXPECT_EQ(m.login, user_.email);

  const std::string filed = sent_mailbox();
  EXPECT_NE(filed.find("\\Seen"), std::string::npos) << filed;
  EXPECT_NE(filed.find("Bcc: carol@pimo.test"), std::string::npos) << filed;
  EXPECT_EQ(row(queue_id, "status || '/' || delivery_stage || '/' || (payload_json IS NULL)"), "sent/reconciled/1");

  // The same request again: the same item, nothing sent twice.
  const json again = call("send.enqueue", request("k1"));
  ASSERT_EQ(again["ok"], true) << again.dump();
  EXPECT_EQ(again["data"]["queueId"], queue_id);
  EXPECT_EQ(again["data"]["status"], "idempotentAccepted");
  EXPECT_EQ(peers().smtp_messages().size(), 1u);
  // The same key for another message is refused.
  test::expect_error(call("send.enqueue", request("k1", "Other")), "VALIDATION_FAILED", "SEND_NOT_ACCEPTED", -1,
                     "The idempotency key is already bound to a different outgoing message");
  EXPECT_EQ(peers().smtp_messages().size(), 1u);
}

TEST_F(SmtpSend, ABreakAfterTheDataLeavesTheDeliveryUnknownAndNeverResends) {
  switches({{"close_after_data", true}});
  test::expect_error(call("send.enqueue", request("k-close", "Close")), "NETWORK_TIMEOUT", "SEND_NOT_ACCEPTED", -1,
                     "SMTP delivery outcome is unknown after a network failure");
  const std::string queue_id = queue_id_of("Close");
  EXPECT_EQ(listed(queue_id)["status"], "deliveryUnknown");
  switches({{"close_after_data", false}});
  test::expect_error(call("send.retry", {{"queueId", queue_id}}), "VALIDATION_FAILED", "SEND_NOT_ACCEPTED", -1,
                     "Delivery is not yet known. Reconcile Sent before deciding whether to resend");
  test::expect_error(call("send.enqueue", request("k-close", "Close")), "NETWORK_TIMEOUT", "SEND_NOT_ACCEPTED", -1);
  EXPECT_EQ(peers().smtp_messages().size(), 1u);
}

// What the server received (after it undid the dot-stuffing) is the
// message filed as the Sent copy: as many bytes (the copy's size in its
// CR LF form), the same text, and no empty line added at its end.
TEST_F(SmtpSend, TheServerReceivesExactlyThePreparedMessage) {
  const struct {
    const char* name;
    std::string body;
    std::string to = "bob@pimo.test";
  } cases[] = {
      {"a body ending with a line break", "Hi Bob\nsee you\n"},
      {"a body without a final line break", "Hi Bob\nsee you"},
      {"a lone dot line", "first\n.\nlast\n"},
      {"lines starting with dots", ".hidden\n..two\n. spaced\nend"},
      {"8-bit text", "Caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e\n.\xc3\xa9t\xc3\xa9\n"},
      {"an international recipient", "Hall\xc3\xb6" "chen\n", "j\xc3\xb6rg@pimo.test"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peers().reset();
    ++n;
    json send = request("k-bytes-" + std::to_string(n), std::string("Bytes ") + std::to_string(n));
    send["to"] = json::array({c.to});
    send.erase("bcc");  // the Sent copy keeps a Bcc line the server never sees
    send["body"] = c.body;
    const json reply = call("send.enqueue", send);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const std::string queue_id = reply["data"]["queueId"];
    const auto messages = peers().smtp_messages();
    ASSERT_EQ(messages.size(), 1u);
    const std::string& data = messages[0].data;
    EXPECT_EQ(row(queue_id, "status"), "sent");
    auto filed = peers().command({{"cmd", "imap_sync_doveadm"},
                                  {"args",
                                   {"fetch", "-u", user_.name, "size.virtual text", "mailbox", "Sent", "header",
                                    "Subject", send["subject"]}}});
    ASSERT_TRUE(filed.has_value()) << filed.error();
    const std::string output = (*filed)["output"];
    EXPECT_NE(output.find("size.virtual: " + std::to_string(data.size()) + "\n"), std::string::npos) << output;
    const auto lf_only = [](std::string text) {
      std::string out;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
      }
      return out;
    };
    EXPECT_NE(lf_only(output).find(lf_only(data)), std::string::npos) << output;
    EXPECT_TRUE(data.ends_with("\r\n")) << data;
    EXPECT_FALSE(data.ends_with("\r\n\r\n")) << data;
  }
}

// A hostile server answers "250" in the middle of the data and refuses the
// message (or hangs up) after its end: the item is never "sent", its
// outcome stays unknown, it is not sent again on its own, and it can be
// resolved with a replacement draft as often as that draft is deleted.
TEST_F(SmtpSend, AnEarlyAcceptanceFollowedByARefusalLeavesTheDeliveryUnknown) {
  std::string body;
  while (body.size() < 6'500'000) body += "A line of a large message, long enough to fill the pieces of the data.\n";
  // The size of the message as the server sees it, from a clean send.
  const json clean = call("send.enqueue", [&] {
    json r = request("k-early-size", "Early size");
    r["body"] = body;
    return r;
  }());
  ASSERT_EQ(clean["ok"], true) << clean.dump();
  ASSERT_EQ(peers().smtp_messages().size(), 1u);
  const std::int64_t size = static_cast<std::int64_t>(peers().smtp_messages()[0].data.size());
  const struct {
    const char* name;
    std::int64_t after;
    const char* then;
  } cases[] = {
      {"in the first piece, then a refusal", 65'536, "554"},
      {"in the middle, then a refusal", size / 2, "554"},
      {"just before the end, then a refusal", size - 100, "554"},
      {"in the first piece, then a hang-up", 65'536, "close"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peers().reset();
    const json state = switches({{"early_reply_after", c.after}, {"early_then", c.then}});
    ASSERT_EQ(state["early_reply_after"], c.after);
    const std::string subject = "Early " + std::to_string(++n);
    json send = request("k-early-" + std::to_string(n), subject);
    send["body"] = body;
    const json reply = call("send.enqueue", send);
    EXPECT_EQ(reply["ok"], false) << reply.dump().substr(0, 2000);
    EXPECT_EQ(switches({})["early_replies"], 1);
    const std::string queue_id = queue_id_of(subject);
    ASSERT_FALSE(queue_id.empty());
    EXPECT_EQ(listed(queue_id)["status"], "deliveryUnknown");
    EXPECT_TRUE(peers().smtp_messages().empty());
    test::expect_error(call("send.retry", {{"queueId", queue_id}}), "VALIDATION_FAILED", "SEND_NOT_ACCEPTED", -1,
                       "Delivery is not yet known. Reconcile Sent before deciding whether to resend");
  }

  // The last item: Sent holds no copy; a replacement draft, deleted, then
  // another. Nothing reaches the server.
  peers().reset();
  const std::string queue_id = queue_id_of("Early " + std::to_string(n));
  const json checked = call("send.reconcile", {{"queueId", queue_id}});
  ASSERT_EQ(checked["ok"], true) << checked.dump();
  EXPECT_EQ(listed(queue_id)["status"], "deliveryUnknown");
  const json resolve{{"queueId", queue_id}, {"decision", "createReplacementDraft"}};
  const json first = call("send.resolveUnknown", resolve);
  ASSERT_EQ(first["ok"], true) << first.dump();
  ASSERT_EQ(call("drafts.delete", {{"draftId", first["data"]["draftId"]}})["ok"], true);
  const json second = call("send.resolveUnknown", resolve);
  ASSERT_EQ(second["ok"], true) << second.dump();
  EXPECT_EQ(second["data"]["created"], true);
  EXPECT_NE(second["data"]["draftId"], first["data"]["draftId"]);
  EXPECT_TRUE(peers().smtp_messages().empty());
}

TEST_F(SmtpSend, AMessageAboveTheServersSizeLimitIsRefusedBeforeMailFrom) {
  switches({{"size_limit", 1000}});
  const int mail_before = switches({})["mail_commands"];
  json big = request("k-size", "Size");
  std::string body;
  for (int i = 0; i < 40; ++i) body += "A line of the body that makes the message pass 1000 bytes.\n";
  big["body"] = body;
  const json reply = call("send.enqueue", big);
  ASSERT_EQ(reply["ok"], false) << reply.dump();
  const std::string message = reply["error"]["debugMessage"];
  EXPECT_EQ(reply["error"]["domainCode"], "RESOURCE_ATTACHMENT_TOO_LARGE");
  EXPECT_TRUE(message.starts_with("Message is too large for this SMTP server (")) << message;
  EXPECT_TRUE(message.ends_with(" bytes; limit 1000 bytes). Remove or resize attachments and send again."))
      << message;
  EXPECT_EQ(listed(queue_id_of("Size"))["status"], "failed");
  EXPECT_EQ(switches({})["mail_commands"], mail_before);
  EXPECT_TRUE(peers().smtp_messages().empty());
}

TEST_F(SmtpSend, RefusalsBeforeTheDataAreRetryable) {
  // No STARTTLS: no credential ever travels (the account's own login check
  // counts before).
  const int auth_before = switches({{"no_starttls", true}})["auth_commands"];
  test::expect_error(call("send.enqueue", request("k-tls")), "PROTOCOL_SMTP_REJECTED", "SEND_NOT_ACCEPTED", -1,
                     "SMTP failed before message submission began");
  EXPECT_EQ(switches({{"no_starttls", false}})["auth_commands"], auth_before);

  // A refused login: failed, retryable; once lifted the retry delivers.
  peers().smtp_refuse("AUTH", 535, "bad credentials", "", 1);
  test::expect_error(call("send.enqueue", request("k-auth", "Auth")), "PROTOCOL_SMTP_AUTH", "SEND_NOT_ACCEPTED", -1,
                     "SMTP authentication was rejected");
  const std::string queue_id = queue_id_of("Auth");
  const json item = listed(queue_id);
  EXPECT_EQ(item["status"], "failed");
  EXPECT_EQ(item["canRetry"], true);
  const json retried = call("send.retry", {{"queueId", queue_id}});
  ASSERT_EQ(retried["ok"], true) << retried.dump();
  EXPECT_EQ(retried["data"]["status"], "idempotentAccepted");
  EXPECT_EQ(row(queue_id, "attempt_count"), "2");
  EXPECT_EQ(peers().smtp_messages().size(), 1u);
}

TEST_F(SmtpSend, RequestsRefusedBeforeAdmissionLeaveNoRow) {
  const struct {
    const char* key;
    const char* field;
    json value;
    const char* message;
  } cases[] = {
      {"k-hdr", "subject", "Hello\r\nBcc: eve@pimo.test", "Outgoing header fields contain unsupported control characters"},
      {"k-irt", "inReplyTo", "<a@b>\nX: y", "Outgoing header fields contain unsupported control characters"},
      {"k-acct", "accountId", nullptr, "accountId is required"},
      {"k-empty-acct", "accountId", "", "accountId is required"},
      {"k-rcpt", "to", json::array({"bob@pimo.test\r\nBcc: eve@pimo.test"}),
       "Recipient contains unsupported control characters"},
      {"k-bad", "cc", "not an address", "Recipient address is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    json params = request(c.key, "Refused");
    if (c.value.is_null()) params.erase(c.field);
    else params[c.field] = c.value;
    test::expect_error(call("send.enqueue", params), "VALIDATION_FAILED", "SEND_NOT_ACCEPTED", -1, c.message);
  }
  EXPECT_EQ(value("SELECT count(*) FROM send_queue WHERE idempotency_key IN "
                  "('k-hdr', 'k-irt', 'k-acct', 'k-empty-acct', 'k-rcpt', 'k-bad')"),
            "0");

  // No recipient at all: admitted, then failed.
  json nobody = request("k-nobody", "Nobody");
  nobody["to"] = json::array();
  nobody["bcc"] = json::array();
  test::expect_error(call("send.enqueue", nobody), "VALIDATION_FAILED", "SEND_NOT_ACCEPTED", -1,
                     "Recipient is required.");
  EXPECT_EQ(listed(queue_id_of("Nobody"))["status"], "failed");
  EXPECT_TRUE(peers().smtp_messages().empty());
}

TEST_F(SmtpSend, ASendForLaterIsQueuedWithoutAConnection) {
  const std::int64_t at = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count() +
                          3'600'000;
  json later = request("k-later", "Later");
  later["scheduledAtMs"] = at;
  const int auth_before = switches({})["auth_commands"];
  const json reply = call("send.enqueue", later);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["data"]["status"], "queued");
  EXPECT_EQ(reply["data"]["accepted"], true);
  EXPECT_EQ(reply["data"]["scheduledAtMs"], at);
  const std::string queue_id = reply["data"]["queueId"];
  EXPECT_EQ(row(queue_id, "status || '/' || next_attempt_at_ms"), "queued/" + std::to_string(at));
  EXPECT_EQ(switches({})["auth_commands"], auth_before);
  test::expect_error(call("send.retry", {{"queueId", queue_id}}), "VALIDATION_FAILED", "SEND_NOT_ACCEPTED", -1,
                     "A scheduled Outbox item cannot be retried before it is due");
  EXPECT_TRUE(peers().smtp_messages().empty());
}

TEST_F(SmtpSend, AProcessKilledAfterTheDataLeavesTheItemUnknownForGood) {
  switches({{"hold_after_data_ms", 15000}});
  // Another process on the same root sends; it is killed once the server
  // holds the message and before the server has answered.
  const std::string params = request("k-crash", "Crash").dump();
  const std::string root = (dir().path() / "root").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl(PIMO_CLI_PATH, PIMO_CLI_PATH, root.c_str(), "invoke", "send.enqueue", params.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (peers().smtp_messages().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(peers().smtp_messages().size(), 1u);
  const std::string queue_id = queue_id_of("Crash");
  ASSERT_EQ(row(queue_id, "status"), "sending");
  // Its lease is not renewed by anyone: aged past the limit, the item is
  // unknown, and it stays so.
  sql("UPDATE send_queue SET updated_at_ms = updated_at_ms - 130000 WHERE queue_id = '" + queue_id + "'");
  const json item = listed(queue_id);
  EXPECT_EQ(item["status"], "deliveryUnknown");
  EXPECT_EQ(item["lastError"], "The app stopped before delivery was confirmed.");
  test::expect_error(call("send.retry", {{"queueId", queue_id}}), "VALIDATION_FAILED", "SEND_NOT_ACCEPTED", -1,
                     "Delivery is not yet known. Reconcile Sent before deciding whether to resend");
  const json repeated = call("send.enqueue", request("k-crash", "Crash"));
  EXPECT_EQ(repeated["ok"], false) << repeated.dump();
  EXPECT_EQ(peers().smtp_messages().size(), 1u);
  // The scheduled-send worker runs in this core (the commands above started
  // it): 12 s later it has checked Sent for the item and sent nothing.
  std::this_thread::sleep_for(std::chrono::seconds(12));
  EXPECT_EQ(peers().smtp_messages().size(), 1u);
  EXPECT_EQ(row(queue_id, "status"), "deliveryUnknown");
  EXPECT_GE(std::stoi(row(queue_id, "reconciliation_attempt_count")), 1);
}

}  // namespace smtp_send_bridge_test
}  // namespace pimo
