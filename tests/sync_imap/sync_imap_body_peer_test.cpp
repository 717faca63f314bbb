// Bodies of metadata-only messages fetched from the peers' Dovecot after a
// sync pass, prepared and stored into the account's database file: a GB2312
// text in base64, a PDF attachment with its section and encoding, and a
// fetch at a stale UIDVALIDITY recorded by its code.
#include <filesystem>

#include <gtest/gtest.h>

#include "core/db.h"
#include "core/imap_client/display_body.h"
#include "core/sync_imap/body_persistence.h"
#include "core/sync_imap/body_preparation.h"
#include "core/sync_runtime_diagnostics.h"
#include "support/imap_fakes.h"
#include "support/imap_sync_account.h"
#include "support/log_capture.h"

namespace pimo::sync_imap {
namespace {

// Twelve characters of two bytes each in GB2312 make 24 bytes, hence the 32 base64 characters
// without padding in the message below. The database holds the text as UTF-8.
constexpr const char* kChinese = "你好，世界。这是中文正文";

std::string gb2312_message(const std::string& id) {
  return "From: Li <li@pimo.test>\r\nTo: me@pimo.test\r\nSubject: Greeting\r\nMessage-ID: <" + id +
         ">\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=gb2312\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "xOO6w6OsysC956Gj1eLKx9bQzsTV/c7E\r\n";
}

// The text is section 1 and the PDF section 2, the section the attachment row must carry later.
// The line break before "--b1" belongs to the delimiter, so the stored text is "See attached"
// without one.
std::string pdf_message(const std::string& id) {
  return "From: carol@pimo.test\r\nTo: me@pimo.test\r\nSubject: Invoice\r\nMessage-ID: <" + id +
         ">\r\nDate: Mon, 7 Dec 2026 12:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nSee attached\r\n"
         "--b1\r\nContent-Type: application/pdf; name=\"invoice.pdf\"\r\nContent-Disposition: attachment; "
         "filename=\"invoice.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b1--\r\n";
}

// The helpers build on each other: a test appends messages and runs a sync pass, cached() reads
// the address that pass stored, and fetch() and materialize() go back to the server with it.
// cached() therefore finds nothing before a pass has run.
class SyncImapBodyPeerTest : public test::ImapSyncAccountTest {
 protected:
  imap_client::ImapConnectionRequest connection() {
    return {"127.0.0.1", static_cast<std::uint16_t>(peers().imap_tls_port()), false, false, user_.name,
            user_.password};
  }
  // The cached address of the message with this subject.
  ImapBodyAddress cached(const std::string& subject) {
    auto r = rows("SELECT message_id, imap_mailbox, imap_uid, imap_uidvalidity FROM mail_messages WHERE subject = '" +
                  subject + "'");
    EXPECT_EQ(r.size(), 1u) << subject;
    // The function returns a value, so it cannot stop the test; it hands back an empty address
    // instead of reading a row that is not there.
    if (r.size() != 1) return {};
    // The query returns text, so both numbers are parsed. The UID comes before the UIDVALIDITY in
    // this struct.
    return {account_, r[0][0], r[0][1], static_cast<std::uint32_t>(std::stoul(r[0][2])),
            static_cast<std::uint32_t>(std::stoul(r[0][3]))};
  }
  imap_client::ImapResult<imap_client::FetchedImapBody> fetch(const ImapBodyAddress& at) {
    // fetch_display_body takes the UIDVALIDITY before the UID, the reverse of ImapBodyAddress.
    // Both are 32-bit numbers, so swapped arguments would compile.
    return test::run_io<imap_client::ImapResult<imap_client::FetchedImapBody>>(
        [&]() { return imap_client::fetch_display_body(connection(), at.mailbox, at.uid_validity, at.uid); });
  }
  // Fetches, prepares and stores one body as the mail store does.
  void materialize(const ImapBodyAddress& at) {
    auto fetched = fetch(at);
    ASSERT_TRUE(fetched) << fetched.error().display();
    auto body = prepare_materialized_imap_body(*fetched);
    ASSERT_TRUE(body) << body.error();
    // Opens a connection of its own to the account's database file, the one the sync pass has
    // filled.
    auto file = db::Connection::open(std::filesystem::path(root_) / "mail_cache.db");
    ASSERT_TRUE(file) << file.error().text();
    auto stored = persist_materialized_imap_content_with_connection(**file, at, body->body_text, body->body_html,
                                                                    body->attachments, body->rfc822_size,
                                                                    body->remote_content_auth_concern);
    ASSERT_TRUE(stored) << stored.error();
    // The value is false, without an error, when the address no longer matches a row, so success
    // alone does not prove that a body was written.
    EXPECT_TRUE(*stored);
  }
};

TEST_F(SyncImapBodyPeerTest, MetadataOnlyMessagesGetTheirBodiesAndAttachments) {
  append("INBOX", gb2312_message("gb@pimo.test"));
  append("INBOX", pdf_message("pdf@pimo.test"));
  auto pass = sync_imap("pass", nlohmann::json::object());
  ASSERT_EQ(pass.answer.value("ok", false), true) << pass.output;
  // Precondition of the test: the pass must have left both messages without a body, or the checks
  // below could pass on text the sync itself had stored.
  ASSERT_EQ(rows("SELECT imap_body_materialized, body_text FROM mail_messages ORDER BY imap_uid"),
            (std::vector<test::Row>{{"0", ""}, {"0", ""}}));

  const auto greeting = cached("Greeting");
  materialize(greeting);
  // The body came with no HTML part, so body_html stays empty, and the short text is its own
  // snippet.
  EXPECT_EQ(rows("SELECT imap_body_materialized, body_text, body_html, snippet FROM mail_messages WHERE message_id = '" +
                 greeting.message_id + "'"),
            (std::vector<test::Row>{{"1", kChinese, "", kChinese}}));

  const auto invoice = cached("Invoice");
  materialize(invoice);
  EXPECT_EQ(rows("SELECT attachment_id, filename, mime_type, imap_body_section, content_transfer_encoding "
                 "FROM mail_attachments WHERE message_id = '" + invoice.message_id + "'"),
            (std::vector<test::Row>{
                {invoice.message_id + "_att_0", "invoice.pdf", "application/pdf", "2", "base64"}}));
  // The marker must be set on the message and also on its thread, which the same store call
  // updates.
  EXPECT_EQ(rows("SELECT m.imap_body_materialized, m.body_text, m.has_attachment, t.has_attachment FROM mail_messages m "
                 "JOIN mail_threads t ON t.account_id = m.account_id AND t.thread_id = m.thread_id "
                 "WHERE m.message_id = '" + invoice.message_id + "'"),
            (std::vector<test::Row>{{"1", "See attached", "1", "1"}}));
}

TEST_F(SyncImapBodyPeerTest, AFetchAtAStaleUidValidityIsRecordedByItsCode) {
  append("INBOX", gb2312_message("stale@pimo.test"));
  auto pass = sync_imap("pass", nlohmann::json::object());
  ASSERT_EQ(pass.answer.value("ok", false), true) << pass.output;
  auto at = cached("Greeting");
  // Any value other than the server's would do; the mailbox, the UID and the message itself stay
  // right, so the fetch can fail only on the generation.
  at.uid_validity += 1;

  auto fetched = fetch(at);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().kind, imap_client::ImapErrorKind::TargetChanged);
  // The kind TargetChanged is shared with other failures, and the text is what selects the
  // specific code further down, so both are checked.
  EXPECT_NE(fetched.error().message.find("UIDVALIDITY mismatch"), std::string::npos) << fetched.error().message;

  namespace diag = sync_runtime_diagnostics;
  // Both captures have to exist before the failure is logged, since they collect what happens
  // during their lifetime.
  diag::acceptance_capture::AcceptanceFailureCapture capture;
  test::LogCapture logs;
  log_imap_body_fetch_error(fetched.error(), 1, true);
  const auto failures = capture.contents().failures;
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].stage, diag::SyncFailureStage::body);
  // One failure carries two spellings of its code: this one in the recorded diagnostics and
  // UIDVALIDITY_MISMATCH in the log line.
  EXPECT_EQ(diag::code_text(failures[0].code), "uidValidityMismatch");
  const auto lines = logs.matching("pimo::mail::body", "IMAP body materialization attempt failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].message.find("diagnostic_code=UIDVALIDITY_MISMATCH"), std::string::npos) << lines[0].message;
  EXPECT_EQ(map_imap_body_error(fetched.error()).failure_kind(), "providerChanged");
}

}  // namespace
}  // namespace pimo::sync_imap
