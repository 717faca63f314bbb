// Attachments of an IMAP account through the C bridge (pimo-core-cli)
// against the peers' Dovecot: a custom account added with "account.add", a
// message with a base64 PDF part put on the server with APPEND, its rows
// seeded with sqlite3 at the UID and UIDVALIDITY the server reports.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/base64url.h"
#include "core/blob_store.h"
#include "support/files.h"
#include "support/imap_cli.h"
#include "support/imap_sync_account.h"

namespace pimo::mail {
namespace {

using nlohmann::json;

// Fixture for the IMAP tests: calls go through the command line tool with the account's root
// directory, and seeded rows point at a message on a real server.
class ImapAttachmentsBridge : public test::ImapSyncAccountTest {
 protected:
  json invoke(const std::vector<std::string>& args) {
    // Checked with EXPECT because an ASSERT returns without a value and so does not compile in a
    // function that returns json.
    auto lines = test::run_cli_lines(root_, args);
    EXPECT_FALSE(lines.empty());
    return test::cli_answer(lines);
  }
  // The attachment id is the message id with _att added, the same rule that seed() follows.
  json get(const std::string& message_id) {
    return invoke({"invoke", "mail.getAttachment",
                   json{{"accountId", account_}, {"messageId", message_id}, {"attachmentId", message_id + "_att"}}
                       .dump()});
  }
  // The server chooses the UIDVALIDITY of a mailbox, so it has to be asked for and cannot be a
  // constant in the test.
  std::uint32_t uid_validity() {
    json connection = {{"host", "127.0.0.1"}, {"port", peers().imap_tls_port()}, {"security", "ssl"},
                       {"login", user_.name},  {"secret", user_.password}};
    auto r = test::run_imap_cli("status", {{"connection", connection}, {"mailbox", "INBOX"}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["result"]["uidValidity"].get<std::uint32_t>();
  }
  // A message row at `uid`/`uidvalidity` (SQL values) with the PDF part as
  // section 2.
  void seed(const std::string& message_id, const std::string& uid, const std::string& uidvalidity) {
    // uid and uidvalidity go in unquoted as SQL numbers and are strings here so that a case can
    // hold a value beyond 32 bits. The size starts at 0, and the fetch is expected to replace it
    // with the decoded size.
    exec("INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, internal_ts, imap_mailbox, "
         "imap_uid, imap_uidvalidity) VALUES ('" + message_id + "', 't', '" + account_ + "', 'inbox', 'INBOX', 100, "
         "'INBOX', " + uid + ", " + uidvalidity + ");"
         "INSERT INTO mail_attachments (attachment_id, message_id, account_id, thread_id, filename, mime_type, "
         "size_bytes, imap_body_section, content_transfer_encoding) VALUES ('" + message_id + "_att', '" +
         message_id + "', '" + account_ + "', 't', 'invoice.pdf', 'application/pdf', 0, '2', 'base64')");
  }
};

// Takes one PDF through the whole path: section fetched, base64 decoded, digest computed, blob
// stored, row linked. The failure cases then reuse the same server and mailbox.
TEST_F(ImapAttachmentsBridge, FetchesDecodesVerifiesAndLinksTheSection) {
  std::string pdf = "%PDF-1.5\n";
  // The filler runs through the values 0 to 250, among them NUL, CR and LF, so any treatment of
  // the bytes as text would change the digest.
  for (int i = 0; i < 5'000; ++i) pdf.push_back(static_cast<char>(i % 251));
  const std::string b64 = base64url::encode_standard(pdf);
  std::string wrapped;
  for (std::size_t at = 0; at < b64.size(); at += 76) wrapped += b64.substr(at, 76) + "\r\n";
  // IMAP numbers the parts of a multipart message from 1: the text is section 1 and the PDF
  // section 2, the number that seed() writes into the row.
  append("INBOX",
         "From: a@example.com\r\nTo: b@example.com\r\nSubject: invoice\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
         "--b1\r\nContent-Type: application/pdf; name=\"invoice.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"invoice.pdf\"\r\n\r\n" + wrapped + "--b1--\r\n");
  const std::string validity = std::to_string(uid_validity());
  // UID 1 holds because this is the first message put into INBOX.
  seed("m1", "1", validity);

  auto reply = get("m1");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const std::string sha = blob_store::sha256_hex(pdf);
  EXPECT_EQ(reply["data"]["sha256"], sha);
  EXPECT_EQ(reply["data"]["sizeBytes"], pdf.size());
  EXPECT_EQ(reply["data"]["url"], "roziruvi://" + sha + "?type=application%2Fpdf&name=invoice.pdf");
  // The file must equal the PDF itself, neither the base64 text nor its wrapped lines.
  EXPECT_EQ(test::read_file(std::filesystem::path(root_) / "blobs" / sha.substr(0, 2) / sha.substr(2, 2) / sha), pdf);
  EXPECT_EQ(value("SELECT blob_sha256 || ' ' || size_bytes FROM mail_attachments WHERE attachment_id = 'm1_att'"),
            sha + " " + std::to_string(pdf.size()));

  // The cancellable request path answers the same, from the stored blob.
  auto registered = invoke({"begin", "123e4567-e89b-12d3-a456-426614174000", "--", "invoke-registered", "123e4567-e89b-12d3-a456-426614174000",
                            "mail.getAttachment",
                            json{{"accountId", account_}, {"messageId", "m1"}, {"attachmentId", "m1_att"}}.dump()});
  EXPECT_EQ(registered["data"], reply["data"]) << registered.dump();

  struct Case {
    const char* id;
    std::string uid;
    std::string uidvalidity;
    const char* provider;
    int code;
    const char* message;  // or part of it
  };
  // Any value other than the server's will do. The sum is done in 64 bits, so it cannot wrap to 0
  // and turn into the missing-value case.
  const std::string stale = std::to_string(std::stoull(validity) + 1);
  // The value 4294967296 is 2^32, one more than an unsigned 32-bit number can hold. The second row
  // has that UID too and yet reports the missing UIDVALIDITY, so that check comes before the range
  // check. The stale row has a valid UID, which leaves the mismatch as its one cause.
  const Case cases[] = {
      {"zero-uid", "0", validity, "IMAP_ATTACHMENT_METADATA_INCOMPLETE", 409,
       "Invalid imap_uid — run a full mail sync for this account."},
      {"no-uidvalidity", "4294967296", "0", "IMAP_ATTACHMENT_METADATA_INCOMPLETE", 409,
       "Missing imap_uidvalidity — run a full mail sync for this message."},
      {"huge-uid", "4294967296", validity, "IMAP_UID_OUT_OF_RANGE", 500, "imap_uid does not fit u32"},
      {"stale", "1", stale, "IMAP_STALE_UIDVALIDITY", 409, "UIDVALIDITY mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Every case has its own message id, so the linked row m1 stays as it was.
    seed(c.id, c.uid, c.uidvalidity);
    auto failed = get(c.id);
    EXPECT_EQ(failed["ok"], false) << failed.dump();
    EXPECT_EQ(failed["error"]["providerCode"], c.provider) << failed.dump();
    EXPECT_EQ(failed["error"]["httpOrProtoCode"], c.code) << failed.dump();
    // Searches for the text instead of comparing it, since the stale case lists just a part of the
    // message.
    EXPECT_NE(failed["error"]["debugMessage"].get<std::string>().find(c.message), std::string::npos) << failed.dump();
  }

  // The message m1 exists, so the refusal comes from the kind of account and not from a failed
  // lookup.
  auto image = invoke({"invoke", "mail.getInlineImage",
                       json{{"accountId", account_}, {"messageId", "m1"}, {"cid", "image001.png"}}.dump()});
  EXPECT_EQ(image["ok"], false);
  EXPECT_EQ(image["error"]["providerCode"], "INLINE_IMAGE_NOT_FOUND") << image.dump();
  EXPECT_EQ(image["error"]["httpOrProtoCode"], 404);
  EXPECT_EQ(image["error"]["debugMessage"], "inline cid images require a Gmail OAuth account");
}

}  // namespace
}  // namespace pimo::mail
