// The "imap" operations of pimo-core-cli against the Dovecot of the peers.
#include "support/imap_cli.h"
#include "support/peers.h"

using json = nlohmann::json;
using pimo::test::run_imap_cli;

namespace {

class ImapCliTest : public pimo::test::PeersTest {
 protected:
  // An empty secret selects alice's real password. Any other text is sent in its place, so a
  // denied login differs from a good one in the password alone.
  json connection(std::string secret = {}) {
    auto u = peers().user("alice");
    return {{"host", "127.0.0.1"}, {"port", peers().imap_tls_port()}, {"security", "ssl"},
            {"login", u.name},     {"secret", secret.empty() ? u.password : secret}, {"id", false}};
  }
};

TEST_F(ImapCliTest, ConnectStatusAndFailures) {
  auto ok = run_imap_cli("connect", {{"connection", connection()}});
  EXPECT_EQ(ok, json::parse(R"({"failures":[],"ok":true,"result":null})"));

  auto denied = run_imap_cli("connect", {{"connection", connection("wrong")}});
  // Indexing a JSON string or array by key throws, so an answer of another shape ends the test
  // here with its text printed.
  ASSERT_TRUE(denied.is_object()) << denied.dump();
  EXPECT_EQ(denied["ok"], false);
  EXPECT_EQ(denied["error"]["kind"], "AuthDenied");
  // Just the prefix is fixed; what follows may vary, so the display check below is built from the
  // message received.
  EXPECT_TRUE(denied["error"]["message"].get<std::string>().starts_with("LOGIN rejected: "));
  EXPECT_EQ(denied["error"]["display"], "imap AuthDenied: " + denied["error"]["message"].get<std::string>());
  ASSERT_EQ(denied["failures"].size(), 1u);
  EXPECT_EQ(denied["failures"][0]["stage"], "login");
  EXPECT_EQ(denied["failures"][0]["code"], "authentication");

  auto status = run_imap_cli("status", {{"connection", connection()}, {"mailbox", "Trash"}});
  ASSERT_EQ(status["ok"], true) << status.dump();
  // This holds only while nothing puts mail into alice's Trash.
  EXPECT_EQ(status["result"]["messages"], 0);
  EXPECT_TRUE(status["result"]["uidValidity"].is_number());

  // Listing capabilities logs in first, so a wrong password fails here just as it does for
  // connect.
  auto caps = run_imap_cli("capabilities", {{"connection", connection("wrong")}});
  EXPECT_EQ(caps["error"]["kind"], "AuthDenied");
  EXPECT_TRUE(caps["error"]["message"].get<std::string>().starts_with("LOGIN rejected: "));
}

TEST_F(ImapCliTest, MailboxesAndCensus) {
  auto boxes = run_imap_cli("mailboxes", {{"connection", connection()}});
  ASSERT_EQ(boxes["ok"], true) << boxes.dump();
  EXPECT_EQ(boxes["result"][0], json::parse(R"({"isAll":false,"isFlagged":false,"name":"INBOX","role":"inbox"})"));
  auto census = run_imap_cli("census", {{"connection", connection()}, {"known", json::array()}});
  ASSERT_EQ(census["ok"], true) << census.dump();
  // With no known rows, the census still gives one entry for each mailbox that the listing
  // returned.
  EXPECT_EQ(census["result"].size(), boxes["result"].size());
  EXPECT_TRUE(census["result"][0].contains("statusMessages"));
  EXPECT_TRUE(census["result"][0].contains("examinedMessages"));
}

}  // namespace
