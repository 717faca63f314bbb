// The invoice worker of a running core against the peers' Dovecot: mail with
// a VAT XML attachment becomes an invoice without any command once the
// account is added and synced; a second message with another copy of the
// same invoice adds its document; a plain message adds nothing; the same
// message changed again adds no second invoice; a message that only links
// its invoice file on an issuer platform (the peers' fake) gets the file
// downloaded and kept. Read back through the events and the database file.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64url.h"
#include "core/imap_draft_sync.h"
#include "core/invoice/job_queue.h"
#include "core/invoice/remote_original/client.h"
#include "core/invoice/remote_original/fetch.h"
#include "core/invoice/remote_original/platforms.h"
#include "core/storage_paths.h"
#include "support/bridge_client.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/schema_support.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace pimo::invoice {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kVatXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<EInvoice><Header><InvoiceNumber>24442000000012345678</InvoiceNumber></Header>
  <IssueTime>2024-03-01T10:20:30</IssueTime>
  <SellerName>上海示例贸易</SellerName><SellerIdNum>91310000MA02WXYZ9K</SellerIdNum>
  <TotalTax-includedAmount>1130.00</TotalTax-includedAmount>
</EInvoice>)";

std::string headers(const std::string& subject, const std::string& id) {
  return "From: billing@shop.pimo.test\r\nTo: me@pimo.test\r\nSubject: " + subject + "\r\nMessage-ID: <" + id + "-" +
         std::to_string(::getpid()) + "@pimo.test>\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n";
}

// A short text and the XML as a base64 attachment named `filename`.
std::string with_xml(const std::string& subject, const std::string& id, const std::string& filename,
                     std::string_view xml) {
  return headers(subject, id) +
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
         "Your invoice is attached.\r\n--b1\r\nContent-Type: application/xml; name=\"" + filename +
         "\"\r\nContent-Disposition: attachment; filename=\"" + filename +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64url::encode_standard(xml) + "\r\n--b1--\r\n";
}

class InvoiceWorkerPeers : public test::PeersTest {
 protected:
  void SetUp() override {
    test::PeersTest::SetUp();
    const std::string ns = "test.pimo.invoiceworker" + std::to_string(::getpid());
    ::setenv("PIMO_KEYCHAIN_NAMESPACE", ns.c_str(), 1);
    storage_paths::reset_for_tests();
    set_worker_timing_for_tests({200ms, 30'000ms, 500ms, 60'000ms});
    user_ = peers().add_user(test::Peers::unique_user_name("invoiceworker"));
    root_ = dir_.path() / "root";
  }
  void TearDown() override {
    core_.reset();
    if (issuer_) issuer_->stop();
    // The bundle goes with this test's folder: the next test trusts the
    // peers' CA again.
    env_.restore();
    set_worker_timing_for_tests({});
    test::PeersTest::TearDown();
  }
  // The fake issuer platforms beside the shared peers; both sets of peers
  // have a test CA of their own.
  void start_issuer() {
    auto started = test::Peers::start({.imap = false, .smtp = false, .keyring = false, .google = false, .issuer = true});
    ASSERT_TRUE(started) << started.error();
    issuer_ = std::move(*started);
    const auto bundle = dir_.path() / "ca-bundle.pem";
    test::write_file(bundle, test::read_file(peers().ca_bundle()) + "\n" + test::read_file(issuer_->ca_bundle()));
    env_.set("SSL_CERT_FILE", bundle.string());
    env_.set("CURL_CA_BUNDLE", bundle.string());
    env_.set(std::string(remote_original::kPlatformDomainsOverride), issuer_->issuer_domains());
    env_.set(std::string(remote_original::kConnectToOverride), issuer_->issuer_connect_to());
  }
  void append(const std::string& message) {
    ASSERT_TRUE(peers().imap_append(user_.name, "INBOX", message).has_value());
  }
  void start() {
    core_ = std::make_unique<test::CoreOnRoot>(root_.string());
    ASSERT_EQ(core_->init_failure(), "");
    // The IMAP draft worker is another user of the account's lane; nothing
    // here is about drafts.
    imap_draft_sync::imap_draft_workers().set_pass(nullptr);
    json params = {{"provider", "custom"},
                   {"identity", user_.email},
                   {"password", user_.password},
                   {"imapHost", "127.0.0.1"},
                   {"imapPort", peers().imap_tls_port()},
                   {"imapSecurity", "SSL"},
                   {"smtpHost", "127.0.0.1"},
                   {"smtpPort", peers().smtp_tls_port()},
                   {"smtpSecurity", "ssl"}};
    auto added = test::call_ok(core_->core, "account.add", params);
    account_ = added.value("accountId", "");
    ASSERT_FALSE(account_.empty()) << added.dump();
    test::call_ok(core_->core, "mail.refresh", {{"accountId", account_}});
  }
  std::vector<test::Row> rows(const std::string& sql, bool write = false) {
    sqlite3* file = nullptr;
    const auto path = (root_ / "mail_cache.db").string();
    std::vector<test::Row> out;
    if (sqlite3_open_v2(path.c_str(), &file, write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
      sqlite3_busy_timeout(file, 5'000);
      out = test::query_rows(file, sql);
    }
    sqlite3_close(file);
    return out;
  }
  std::string value(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() || r[0].empty() ? "" : r[0][0];
  }
  // Both queues empty: every candidate has been handled.
  bool settled() {
    return value("SELECT (SELECT COUNT(*) FROM invoice_jobs) + (SELECT COUNT(*) FROM invoice_scan_outbox)") == "0";
  }
  json next_invoice_change() {
    auto event = test::next_event_named(core_->core, "invoices.changed", 30s);
    return event ? (*event)["payload"] : json();
  }

  test::TempDir dir_;
  std::filesystem::path root_;
  test::PeerUser user_;
  std::string account_;
  std::unique_ptr<test::CoreOnRoot> core_;
  std::unique_ptr<test::Peers> issuer_;
  test::ScopedEnv env_;
};

TEST_F(InvoiceWorkerPeers, SyncedMailBecomesAnInvoiceOnceWithBothDocuments) {
  append(with_xml("Invoice 24442000000012345678", "vat-1", "invoice.xml", kVatXml));
  append(headers("Lunch on Friday", "plain") + "Content-Type: text/plain\r\n\r\nSee you at noon.\r\n");
  start();

  const json first = next_invoice_change();
  EXPECT_EQ(first.value("reason", ""), "extracted") << first.dump();
  const std::string invoice_id = first.value("invoiceId", "");
  ASSERT_FALSE(invoice_id.empty()) << first.dump();
  ASSERT_TRUE(test::eventually([&] { return settled(); }, 30s));
  EXPECT_EQ(rows("SELECT invoice_id, provider_kind, invoice_number, amount_total_minor, scope_id FROM invoices"),
            (std::vector<test::Row>{{invoice_id, "vat_cn_xml", "24442000000012345678", "113000", "personal"}}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoice_documents WHERE invoice_id = '" + invoice_id + "'"), "1");

  // The same message changed again (a new stamp on its row): no second
  // invoice, no second document.
  rows("UPDATE mail_messages SET updated_at_ms = updated_at_ms + 1 WHERE subject LIKE 'Invoice%'", true);
  ASSERT_TRUE(test::eventually([&] { return settled(); }, 30s));
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoices"), "1");
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoice_documents"), "1");

  // Another copy of the same invoice in a later message adds its document.
  append(with_xml("Invoice copy", "vat-2", "copy.xml", std::string(kVatXml) + "\n"));
  test::call_ok(core_->core, "mail.refresh", {{"accountId", account_}});
  const json second = next_invoice_change();
  EXPECT_EQ(second.value("reason", ""), "originals_updated") << second.dump();
  EXPECT_EQ(second.value("invoiceId", ""), invoice_id);
  ASSERT_TRUE(test::eventually([&] { return settled(); }, 30s));
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoices"), "1");
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoice_documents WHERE invoice_id = '" + invoice_id + "'"), "2");
}

// A message with no attachment whose body links its invoice's PDF on an
// issuer platform: the worker fetches the body, downloads the file once,
// keeps it as the message's attachment and stores an invoice of documents
// alone (the PDF names no fields). Handled again, nothing is downloaded.
TEST_F(InvoiceWorkerPeers, ALinkedInvoiceFileIsDownloadedAndKept) {
  start_issuer();
  if (HasFatalFailure()) return;
  append("From: fapiao@nuonuo.pimo.test\r\nTo: me@pimo.test\r\nSubject: e-invoice\r\nMessage-ID: <link-" +
         std::to_string(::getpid()) +
         "@pimo.test>\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: text/html; "
         "charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
         "<p>您的电子发票已开具。</p><a href=\"https://nuonuo.pimo.test/invoice/x.pdf\">下载发票</a>\r\n");
  start();

  const json changed = next_invoice_change();
  EXPECT_EQ(changed.value("reason", ""), "originals_captured") << changed.dump();
  const std::string invoice_id = changed.value("invoiceId", "");
  ASSERT_FALSE(invoice_id.empty()) << changed.dump();
  ASSERT_TRUE(test::eventually([&] { return settled(); }, 30s));
  const std::string message_id = value("SELECT message_id FROM mail_messages WHERE subject = 'e-invoice'");
  const std::string sha = value("SELECT blob_sha256 FROM mail_attachments WHERE message_id = '" + message_id + "'");
  ASSERT_EQ(sha.size(), 64u);
  const std::string attachment = remote_original::remote_attachment_id(
      message_id, remote_original::url_key("https://nuonuo.pimo.test/invoice/x.pdf"), sha);
  EXPECT_EQ(rows("SELECT invoice_id, provider_kind, scope_id, blob_sha256 FROM invoices"),
            (std::vector<test::Row>{{invoice_id, "invoice_document", "personal", sha}}));
  EXPECT_EQ(rows("SELECT attachment_id, format, is_primary FROM invoice_documents WHERE invoice_id = '" + invoice_id +
                 "'"),
            (std::vector<test::Row>{{attachment, "pdf", "1"}}));
  EXPECT_EQ(rows("SELECT attachment_id, state FROM invoice_original_tasks WHERE message_id = '" + message_id +
                 "' ORDER BY attachment_id"),
            (std::vector<test::Row>{{"@body", "saved"}, {"@remote", "saved"}, {attachment, "saved"}}));
  EXPECT_EQ(issuer_->issuer_requests().size(), 1u);

  // The message changed again: its stored file answers, no request is sent.
  rows("UPDATE mail_messages SET updated_at_ms = updated_at_ms + 1 WHERE subject = 'e-invoice'", true);
  ASSERT_TRUE(test::eventually([&] { return settled(); }, 30s));
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoices"), "1");
  EXPECT_EQ(value("SELECT COUNT(*) FROM invoice_documents"), "1");
  EXPECT_EQ(issuer_->issuer_requests().size(), 1u);
}

}  // namespace
}  // namespace pimo::invoice
