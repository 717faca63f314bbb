// A linked invoice file of a message that came from the peers' Dovecot: the
// message synced by a pass, its body fetched as the reader opens it
// ("mail.getThread"), then "invoice remoteDownload" against the fake issuer
// platform, all through pimo-core-cli on the account's storage root.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/invoice/remote_original/fetch.h"
#include "core/invoice/remote_original/platforms.h"
#include "support/imap_cli.h"
#include "support/imap_sync_account.h"

namespace pimo::invoice::remote_original {
namespace {

using json = nlohmann::json;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Adds a second set of peers, with just the issuer platform running, to the IMAP account of the
// base fixture.
class RemoteDownloadOfSyncedMail : public test::ImapSyncAccountTest {
 protected:
  void SetUp() override {
    test::ImapSyncAccountTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so without this check
    // the code below would go on with peers that may not be there.
    if (HasFatalFailure()) return;
    auto started = test::Peers::start({.imap = false, .smtp = false, .keyring = false, .google = false, .issuer = true});
    ASSERT_TRUE(started) << started.error();
    issuer_ = std::move(*started);
    // Both sets of peers have a test CA of their own.
    const auto bundle = dir_.path() / "ca-bundle.pem";
    // SSL_CERT_FILE names a single file, so both CAs are joined in one. The newline keeps the two
    // PEM blocks apart, and the temporary stream closes at the end of the statement, so the bundle
    // is complete before it is used.
    std::ofstream(bundle) << read_all(peers().ca_bundle()) << "\n" << read_all(issuer_->ca_bundle());
    ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    ::setenv(std::string(kPlatformDomainsOverride).c_str(), issuer_->issuer_domains().c_str(), 1);
    ::setenv(std::string(kConnectToOverride).c_str(), issuer_->issuer_connect_to().c_str(), 1);
  }
  // GoogleTest calls TearDown even after SetUp failed, when issuer_ may still be null.
  void TearDown() override {
    if (issuer_) issuer_->stop();
    test::ImapSyncAccountTest::TearDown();
  }
  json invoice(const std::string& operation, const json& request) {
    return test::run_cli_json("invoice", operation, request, root_);
  }

  std::unique_ptr<test::Peers> issuer_;
};

TEST_F(RemoteDownloadOfSyncedMail, TheLinkedPdfIsStoredOnceAsAnAttachment) {
  append("INBOX",
         "From: fapiao@nuonuo.pimo.test\r\nTo: me@pimo.test\r\nSubject: e-invoice\r\nMessage-ID: <inv1@pimo.test>\r\n"
         "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n"
         "<p>您的电子发票已开具。</p><a href=\"https://nuonuo.pimo.test/invoice/x.pdf\">下载发票</a>\r\n");
  auto pass = sync_imap("pass", json::object());
  ASSERT_EQ(pass.answer.value("ok", false), true) << pass.output;
  // The sync assigns the ids, so they are read back from the database; the count check must come
  // before stored[0] is used.
  const auto stored = rows("SELECT message_id, thread_id FROM mail_messages WHERE subject = 'e-invoice'");
  ASSERT_EQ(stored.size(), 1u);
  const std::string message_id = stored[0][0];
  const std::string thread_id = stored[0][1];

  auto opened = test::run_cli_lines(
      root_, {"invoke", "mail.getThread",
              json{{"accountId", account_}, {"threadId", thread_id}, {"messageId", message_id}}.dump()});
  ASSERT_FALSE(opened.empty());
  ASSERT_EQ(test::cli_answer(opened).value("ok", false), true) << opened.back();
  // Proves that the link is in the stored body before the download starts, so a later failure is
  // not due to the body fetch.
  ASSERT_NE(value("SELECT body_html FROM mail_messages WHERE message_id = '" + message_id + "'").find("x.pdf"),
            std::string::npos);

  const json request = {{"accountId", account_}, {"messageId", message_id}};
  auto first = invoice("remoteDownload", request);
  ASSERT_EQ(first.value("ok", false), true) << first.dump();
  EXPECT_EQ(first["result"], (json{{"storedCount", 1}}));
  // Spells the message id as two lower-case hex digits for each byte, the form used in attachment
  // ids. The unsigned char matters: a negative char would shift to a negative index into kDigits.
  std::string hex;
  for (unsigned char c : message_id) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  // The hash is taken from the stored row, not computed here, so the checks cover its length and
  // its place in the attachment id.
  const std::string sha = value("SELECT blob_sha256 FROM mail_attachments WHERE message_id = '" + message_id + "'");
  EXPECT_EQ(sha.size(), 64u);
  EXPECT_EQ(rows("SELECT attachment_id, filename, mime_type FROM mail_attachments WHERE message_id = '" + message_id +
                 "'"),
            (std::vector<test::Row>{{"remote:" + hex + ":" + url_key("https://nuonuo.pimo.test/invoice/x.pdf") + ":" + sha,
                                     "x.pdf", "application/pdf"}}));
  // The state of the download is kept under the fixed id @remote, not under the id of the stored
  // attachment.
  EXPECT_EQ(value("SELECT state FROM invoice_original_tasks WHERE message_id = '" + message_id +
                  "' AND attachment_id = '@remote'"),
            "saved");
  EXPECT_EQ(issuer_->issuer_requests().size(), 1u);

  // Again: the stored file answers, no request is sent, nothing changes.
  auto second = invoice("remoteDownload", request);
  ASSERT_EQ(second.value("ok", false), true) << second.dump();
  // The count is again 1 although nothing new was stored: it includes a file that is already
  // there.
  EXPECT_EQ(second["result"], (json{{"storedCount", 1}}));
  EXPECT_EQ(issuer_->issuer_requests().size(), 1u);
  EXPECT_EQ(value("SELECT count(*) FROM mail_attachments WHERE message_id = '" + message_id + "'"), "1");
}

}  // namespace
}  // namespace pimo::invoice::remote_original
