// The "imap" message, range and manifest operations of pimo-core-cli
// against the Dovecot of the peers.
#include "core/blob_store.h"
#include "support/imap_cli.h"
#include "support/peers.h"

using json = nlohmann::json;
using pimo::test::run_imap_cli;

namespace {

// 600 bytes of base64 for the PDF part, so a range of it is checked.
std::string pdf_base64() {
  std::string line(76, 'Q');
  std::string out;
  for (int i = 0; i < 8; ++i) out += line + "\r\n";
  return out;
}

std::string sample_message(const std::string& extra_body = {}) {
  return "Message-ID: <model-1@example.com>\r\n"
         "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\n"
         "From: Alice <alice@example.com>\r\n"
         "To: Bob <bob@example.com>\r\n"
         "Subject:   Quarterly\r\n    report\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=outer\r\n\r\n"
         "--outer\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello" + extra_body + "\r\n"
         "--outer\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename*0*=utf-8''%E4%B8%AD%E6%96%87; filename*1=.pdf\r\n\r\n" +
         pdf_base64() +
         "--outer\r\nContent-Type: message/rfc822\r\n\r\n"
         "Subject: inner\r\nContent-Type: multipart/mixed; boundary=inner\r\n\r\n"
         "--inner\r\nContent-Type: text/plain\r\n\r\ninner text\r\n"
         "--inner\r\nContent-Type: image/png; name=dot.png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--inner--\r\n"
         "--outer\r\nContent-Type: text/plain\r\nContent-Disposition: inline; filename=notes.txt\r\n\r\nnotes\r\n"
         "--outer--\r\n";
}

class ImapMessageCliTest : public pimo::test::PeersTest {
 protected:
  json connection(const pimo::test::PeerUser& u) {
    return {{"host", "127.0.0.1"}, {"port", peers().imap_tls_port()}, {"security", "ssl"},
            {"login", u.name},     {"secret", u.password},             {"id", false}};
  }
};

TEST_F(ImapMessageCliTest, MessageModelIdentityAndRanges) {
  auto user = peers().add_user("model");
  auto inbox_uid = peers().imap_append(user.name, "INBOX", sample_message());
  auto junk_uid = peers().imap_append(user.name, "Junk", sample_message());
  auto longer_uid = peers().imap_append(user.name, "INBOX", sample_message("!"));
  ASSERT_TRUE(inbox_uid && junk_uid && longer_uid);

  auto inbox = run_imap_cli("message", {{"connection", connection(user)}, {"mailbox", "INBOX"}, {"uid", *inbox_uid}});
  ASSERT_EQ(inbox["ok"], true) << inbox.dump();
  const auto& m = inbox["result"];
  ASSERT_EQ(m["attachments"].size(), 3u) << m.dump();
  EXPECT_EQ(m["attachments"][0]["section"], "2");
  EXPECT_EQ(m["attachments"][0]["filename"], "中文.pdf");
  EXPECT_EQ(m["attachments"][0]["mimeType"], "application/pdf");
  EXPECT_EQ(m["attachments"][0]["transferEncoding"], "base64");
  EXPECT_EQ(m["attachments"][1]["section"], "3.2");
  EXPECT_EQ(m["attachments"][1]["mimeType"], "image/png");
  EXPECT_EQ(m["attachments"][2]["section"], "4");
  EXPECT_EQ(m["attachments"][2]["filename"], "notes.txt");
  ASSERT_EQ(m["displayParts"].size(), 2u) << m.dump();
  EXPECT_EQ(m["displayParts"][0]["section"], "1");
  EXPECT_EQ(m["displayParts"][0]["mimeType"], "text/plain");
  EXPECT_EQ(m["displayParts"][0]["charset"], "utf-8");
  EXPECT_EQ(m["displayParts"][1]["section"], "3.1");
  EXPECT_EQ(m["bodyFetched"], false);
  EXPECT_EQ(m["seen"], false);
  EXPECT_TRUE(m["internalDate"].is_number());
  EXPECT_EQ(m["rfc822Size"], sample_message().size());
  ASSERT_TRUE(m["identity"].is_string());

  // The identity computed by hand from the table: the folded Subject is
  // the two words joined by one space.
  std::string input = "pimo-imap-immutable-identity-v1";
  auto size = static_cast<std::uint32_t>(sample_message().size());
  input += std::string("\0", 1) + char(size >> 24) + char(size >> 16) + char(size >> 8) + char(size);
  for (std::string v : {"<model-1@example.com>", "Mon, 7 Dec 2026 10:00:00 +0000", "Alice <alice@example.com>",
                        "Bob <bob@example.com>", "", "Quarterly report"}) {
    for (int i = 7; i >= 0; --i) input.push_back(char((v.size() >> (8 * i)) & 0xFF));
    input += v;
  }
  EXPECT_EQ(m["identity"], pimo::blob_store::sha256_hex(input));

  auto junk = run_imap_cli("message", {{"connection", connection(user)}, {"mailbox", "Junk"}, {"uid", *junk_uid}});
  EXPECT_EQ(junk["result"]["identity"], m["identity"]);
  auto longer = run_imap_cli("message", {{"connection", connection(user)}, {"mailbox", "INBOX"}, {"uid", *longer_uid}});
  ASSERT_TRUE(longer["result"]["identity"].is_string());
  EXPECT_NE(longer["result"]["identity"], m["identity"]);

  auto range = run_imap_cli("range", {{"connection", connection(user)}, {"mailbox", "INBOX"}, {"uid", *inbox_uid},
                                 {"section", "2"}, {"offset", 0}});
  ASSERT_EQ(range["ok"], true) << range.dump();
  EXPECT_EQ(range["result"]["length"], std::min<std::size_t>(m["attachments"][0]["sizeBytes"].get<std::size_t>(), 1'048'576));
  // The part's bytes end before the CRLF that precedes the boundary.
  auto encoded = pdf_base64();
  encoded.resize(encoded.size() - 2);
  EXPECT_EQ(range["result"]["sha256"], pimo::blob_store::sha256_hex(encoded));
  auto far = run_imap_cli("range", {{"connection", connection(user)}, {"mailbox", "INBOX"}, {"uid", *inbox_uid},
                               {"section", "2"}, {"offset", 4'294'967'296ull}});
  EXPECT_EQ(far["ok"], false);
  EXPECT_EQ(far["error"]["kind"], "Protocol");
  EXPECT_EQ(far["error"]["message"], "IMAP body range offset exceeds u32");
}

TEST_F(ImapMessageCliTest, Manifest) {
  auto user = peers().add_user("manifest");
  std::vector<unsigned> uids;
  for (int i = 0; i < 3; ++i) {
    auto uid = peers().imap_append(user.name, "INBOX", "Subject: m" + std::to_string(i) + "\r\n\r\nbody\r\n",
                                   i == 1 ? std::vector<std::string>{"\\Seen"} : std::vector<std::string>{});
    ASSERT_TRUE(uid);
    uids.push_back(*uid);
  }
  auto r = run_imap_cli("manifest", {{"connection", connection(user)}, {"mailbox", "INBOX"}, {"maxMessages", 10}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  const auto& m = r["result"];
  EXPECT_EQ(m["uidCount"], 3);
  EXPECT_EQ(m["selectExists"], 3);
  EXPECT_EQ(m["statusMessages"], 3);
  EXPECT_EQ(m["nextUid"], uids.back() + 1);
  EXPECT_EQ(m["unseen"], 2);
  EXPECT_TRUE(m["highestModseq"].is_number());
  ASSERT_EQ(m["states"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m["states"][i]["uid"], uids[i]);
    EXPECT_EQ(m["states"][i]["seen"], i == 1);
    EXPECT_TRUE(m["states"][i]["modseq"].is_number());
  }
  auto bound = run_imap_cli("manifest", {{"connection", connection(user)}, {"mailbox", "INBOX"}, {"maxMessages", 2}});
  EXPECT_EQ(bound["error"]["message"], "remote IMAP manifest exceeds configured 2-message bound");
  EXPECT_EQ(bound["error"]["kind"], "Protocol");
  // Refused before any connection: an unreachable port does not matter.
  auto zero_conn = connection(user);
  zero_conn["port"] = 1;
  auto zero = run_imap_cli("manifest", {{"connection", zero_conn}, {"mailbox", "INBOX"}, {"maxMessages", 0}});
  EXPECT_EQ(zero["error"]["message"], "IMAP manifest max_messages must be positive");
  EXPECT_EQ(zero["error"]["kind"], "Protocol");
}

}  // namespace
