// The invoice worker over a real store and blob store: the outbox drain,
// jobs of VAT XML attachments and receipt bodies through the real pipeline,
// repeated messages, a body that cannot be fetched, the budget and a thread
// that is not ready. The library's persist is a recording stand-in here.
#include "core/invoice/worker.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>


#include "core/db.h"
#include "core/invoice/job_queue_store.h"
#include "core/invoice/pdf_text_layer.h"
#include "core/invoice/remote_original/platforms.h"
#include "core/runtime.h"
#include "fixtures/pdf_writer.h"
#include "support/blob_fixture.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/imap_fakes.h"
#include "support/zip_fixture.h"

namespace pimo::invoice::worker {
namespace {

constexpr std::string_view kVatXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<EInvoice><Header><InvoiceNumber>24442000000012345678</InvoiceNumber></Header>
  <IssueTime>2024-03-01T10:20:30</IssueTime>
  <SellerName>上海示例贸易</SellerName><SellerIdNum>91310000MA02WXYZ9K</SellerIdNum>
  <TotalTax-includedAmount>1130.00</TotalTax-includedAmount>
</EInvoice>)";

struct Persisted {
  PersistRequest request;
  std::string invoice_id;
  bool inserted;
};

class InvoiceWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("PIMO_MAIL_DB_PATH", (blobs.dir() / "mail_cache.db").c_str(), 1);
    blob_store::set_default_context(blobs.ctx());
    set_worker_timing_for_tests({});
    ctx = standard_context();
    ctx.store.persist = [this](db::Connection& c, const PersistRequest& req) { return persist(c, req); };
    ctx.store.download_originals = [this](std::string account, std::string message, std::string text) {
      return download(std::move(account), std::move(message), std::move(text));
    };
  }
  void TearDown() override {
    blob_store::set_default_context(std::nullopt);
    set_worker_timing_for_tests({});
  }

  // Stores an invoice row per new invoice number on the worker's connection
  // (inside its store step), after `persist_delay`; the same number again
  // is a duplicate of the first.
  StoreResult<PersistAnswer> persist(db::Connection& c, const PersistRequest& req) {
    if (persist_delay.count() > 0) std::this_thread::sleep_for(persist_delay);
    if (thread_not_ready) return PersistAnswer{PersistThreadNotReady{}};
    std::lock_guard lock(mutex);
    const auto number = req.draft.invoice_number.value_or("");
    if (number == failing_number) return std::unexpected(std::string("persist refused"));
    for (std::size_t i = 0; i < persisted.size(); ++i)
      if (persisted[i].request.draft.invoice_number.value_or("") == number) {
        const std::string id = persisted[i].invoice_id;
        persisted.push_back({req, id, false});
        return PersistAnswer{PersistDuplicate{id}};
      }
    const std::string id = "inv-" + std::to_string(persisted.size() + 1);
    auto inserted = c.execute(
        "INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, currency, amount_total_minor, "
        "created_at_ms, updated_at_ms) VALUES (?1, ?2, 'email.body', ?3, 'CNY', ?4, 0, 0)",
        id, req.scope_id, req.provider_kind, req.draft.amount_total.minor);
    if (!inserted) return std::unexpected(inserted.error().text());
    persisted.push_back({req, id, true});
    return PersistAnswer{PersistInserted{id, {}}};
  }

  // Records the call; `on_download` stands for the platform.
  boost::asio::awaitable<StoreResult<std::int64_t>> download(std::string account, std::string message,
                                                             std::string text) {
    downloads.push_back(message + "|" + text);
    if (on_download) co_return on_download(account, message);
    co_return std::int64_t{0};
  }

  void add_message(std::string_view id, std::string_view subject, std::string_view body, std::int64_t updated = 1,
                   bool imap_without_body = false) {
    blobs.exec("INSERT INTO mail_messages (message_id, thread_id, account_id, sender_email, subject, body_text, "
               "updated_at_ms, imap_uid, imap_body_materialized) VALUES ('" + std::string(id) + "', 't-" +
               std::string(id) + "', 'acc', 'billing@example.com', '" + std::string(subject) + "', '" +
               std::string(body) + "', " + std::to_string(updated) + ", " + (imap_without_body ? "7, 0" : "NULL, NULL") +
               ")");
  }
  void add_attachment(std::string_view message, std::string_view id, std::string_view name, std::string_view mime,
                      std::string_view bytes) {
    auto digest = blob_store::store(bytes);
    ASSERT_TRUE(digest) << digest.error();
    blobs.exec("INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename, mime_type, "
               "size_bytes, blob_sha256) VALUES ('" + std::string(id) + "', '" + std::string(message) + "', 't-" +
               std::string(message) + "', 'acc', '" + std::string(name) + "', '" + std::string(mime) + "', " +
               std::to_string(bytes.size()) + ", '" + *digest + "')");
  }

  std::int64_t drain() {
    auto n = test::run_io<std::expected<std::int64_t, WorkerError>>(
        [&]() { return scan_recent_and_enqueue(ctx, environment::now_millis()); });
    EXPECT_TRUE(n) << n.error().text;
    return n.value_or(-1);
  }
  ProcessResult next() {
    return test::run_io<ProcessResult>([&]() { return process_next_job(ctx, environment::now_millis()); });
  }
  ProcessOutcome next_outcome() {
    auto r = next();
    EXPECT_TRUE(r) << r.error().name() << " " << r.error().text;
    return r ? r->outcome : ProcessOutcome::Idle;
  }
  void make_due() { blobs.exec("UPDATE invoice_jobs SET next_attempt_at_ms = 0"); }
  // The queued jobs handed out in the order of their messages' ids.
  void due_in_message_order() {
    blobs.exec("UPDATE invoice_jobs SET next_attempt_at_ms = (SELECT count(*) FROM invoice_jobs j WHERE "
               "json_extract(j.payload, '$.message_id') || j.job_id <= "
               "json_extract(invoice_jobs.payload, '$.message_id') || invoice_jobs.job_id)");
  }
  std::vector<ProcessResult> next_page() {
    return test::run_io<std::vector<ProcessResult>>([&]() { return process_next_page(ctx, environment::now_millis()); });
  }

  test::BlobFixture blobs{true};
  WorkerContext ctx;
  std::mutex mutex;
  std::vector<Persisted> persisted;
  bool thread_not_ready = false;
  std::chrono::milliseconds persist_delay{0};
  std::optional<std::string> failing_number;  // the persist of that number fails
  std::vector<std::string> downloads;  // "message|text"
  std::function<StoreResult<std::int64_t>(const std::string&, const std::string&)> on_download;
};

TEST_F(InvoiceWorker, VatXmlAttachmentBecomesAnInvoiceWithItsDocument) {
  add_message("m1", "您的电子发票", "附件为发票");
  add_attachment("m1", "a1", "invoice.xml", "application/xml", kVatXml);
  add_message("plain", "Lunch?", "see you");
  EXPECT_EQ(drain(), 1);  // the plain message is no candidate
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoice_scan_outbox"), 0);

  EXPECT_EQ(next_outcome(), ProcessOutcome::Inserted);
  EXPECT_EQ(next_outcome(), ProcessOutcome::Idle);
  ASSERT_EQ(persisted.size(), 1u);
  const auto& req = persisted[0].request;
  EXPECT_EQ(req.provider_kind, "vat_cn_xml");
  EXPECT_EQ(req.scope_id, "personal");
  EXPECT_EQ(req.draft.invoice_number, "24442000000012345678");
  EXPECT_EQ(req.draft.amount_total.minor, 113000);
  EXPECT_EQ(req.source, (InvoiceSourceRef{EmailAttachmentSource{"acc", "m1", "a1", "t-m1"}}));
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoice_jobs"), 0);
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoice_documents WHERE invoice_id = 'inv-1' AND is_primary = 1 AND "
                            "format = 'xml'"),
            1);
  EXPECT_EQ(blobs.query_text("SELECT source FROM invoices WHERE invoice_id = 'inv-1'"), "email.attachment");
  EXPECT_EQ(blobs.query_text("SELECT state FROM invoice_original_tasks WHERE attachment_id = 'a1'"), "saved");

  // The same message changed again: a new job, a duplicate, no second
  // document row.
  blobs.exec("UPDATE mail_messages SET starred = 1, updated_at_ms = 2 WHERE message_id = 'm1'");
  EXPECT_EQ(drain(), 1);
  EXPECT_EQ(next_outcome(), ProcessOutcome::Duplicate);
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoices"), 1);
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoice_documents"), 1);
}

// An archive's supported members take its place: each stored by digest
// and registered as an attachment row of the message; an archive without
// a supported member is an invalid original.
TEST_F(InvoiceWorker, ArchiveMembersTakeTheArchivesPlace) {
  add_message("m1", "您的电子发票", "附件为发票");
  add_attachment("m1", "a1", "invoices.zip", "application/zip",
                 test::make_zip({{"2024/invoice.xml", std::string(kVatXml)}, {"readme.txt", "hello"}}));
  add_message("m2", "您的电子发票", "附件为发票");
  add_attachment("m2", "a2", "notes.zip", "application/zip", test::make_zip({{"readme.txt", "hello"}}));
  EXPECT_EQ(drain(), 2);
  std::vector<ProcessOutcome> outcomes;
  for (auto o = next_outcome(); o != ProcessOutcome::Idle; o = next_outcome()) outcomes.push_back(o);
  EXPECT_EQ(std::ranges::count(outcomes, ProcessOutcome::Inserted), 1);

  const std::string sha = blob_store::sha256_hex(kVatXml);
  const std::string member = "zip:6131:" + sha;  // "a1" in hex
  EXPECT_EQ(blobs.query_text("SELECT filename || '|' || mime_type || '|' || size_bytes || '|' || blob_sha256 || '|' || "
                             "thread_id FROM mail_attachments WHERE attachment_id LIKE 'zip:%'"),
            "2024/invoice.xml|application/xml|" + std::to_string(kVatXml.size()) + "|" + sha + "|t-m1");
  EXPECT_EQ(blob_store::read_exact(sha, kVatXml.size(), 1 << 20), std::string(kVatXml));
  ASSERT_EQ(persisted.size(), 1u);
  EXPECT_EQ(persisted[0].request.draft.invoice_number, "24442000000012345678");
  EXPECT_EQ(persisted[0].request.source, (InvoiceSourceRef{EmailAttachmentSource{"acc", "m1", member, "t-m1"}}));
  EXPECT_EQ(blobs.query_text("SELECT attachment_id FROM invoice_documents WHERE invoice_id = 'inv-1'"), member);
  EXPECT_EQ(blobs.query_text("SELECT group_concat(attachment_id || ':' || state || ':' || COALESCE(error_class, '-'), "
                             "' ') FROM (SELECT * FROM invoice_original_tasks ORDER BY attachment_id)"),
            "a1:saved:- a2:blocked:INVALID_ORIGINAL");
}

// Of several documents, one that yields no complete invoice but whose text
// holds the number of an invoice stored from another joins that invoice;
// one without a known number becomes an invoice of its own.
TEST_F(InvoiceWorker, ADocumentNamingAStoredNumberJoinsThatInvoice) {
  add_message("m1", "您的电子发票", "附件为发票");
  add_attachment("m1", "a1", "invoice.xml", "application/xml", kVatXml);
  // PDFs read through their text layer; neither names an amount.
  ASSERT_TRUE(pdf_text_layer::register_text_layer());
  add_attachment("m1", "a2", "copy.pdf", "application/pdf",
                 test::make_pdf({{"Printed copy", "Invoice number 24442000000012345678"}}));
  add_attachment("m1", "a3", "other.pdf", "application/pdf",
                 test::make_pdf({{"Printed copy", "Invoice number 99990000000000000001"}}));
  EXPECT_EQ(drain(), 1);
  EXPECT_EQ(next_outcome(), ProcessOutcome::Inserted);
  ASSERT_EQ(persisted.size(), 2u);
  EXPECT_EQ(persisted[0].request.draft.invoice_number, "24442000000012345678");
  EXPECT_EQ(blobs.query_text("SELECT group_concat(attachment_id) FROM (SELECT attachment_id FROM invoice_documents "
                             "WHERE invoice_id = 'inv-1' ORDER BY 1)"),
            "a1,a2");
  EXPECT_EQ(blobs.query_text("SELECT group_concat(attachment_id) FROM invoice_documents WHERE invoice_id = 'inv-2'"),
            "a3");
}

TEST_F(InvoiceWorker, PdfStaysPrimaryWhenAnotherMessageAddsTheXml) {
  add_message("m1", "电子发票", "见附件");
  add_attachment("m1", "a1", "invoice.xml", "application/xml", kVatXml);
  ASSERT_EQ(drain(), 1);
  ASSERT_EQ(next_outcome(), ProcessOutcome::Inserted);
  // A PDF already primary on the invoice.
  blobs.exec("INSERT INTO invoice_documents (document_id, invoice_id, filename, mime_type, blob_sha256, format, "
             "is_primary, created_at_ms) VALUES ('doc:pdf', 'inv-1', 'a.pdf', 'application/pdf', '" +
             std::string(64, 'c') + "', 'pdf', 0, 0)");
  add_message("m2", "电子发票", "再次发送");
  add_attachment("m2", "a2", "copy.xml", "application/xml", std::string(kVatXml) + "\n");
  ASSERT_EQ(drain(), 1);
  EXPECT_EQ(next_outcome(), ProcessOutcome::Duplicate);
  EXPECT_EQ(blobs.query_text("SELECT document_id FROM invoice_documents WHERE is_primary = 1"), "doc:pdf");
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoice_documents WHERE invoice_id = 'inv-1'"), 3);
}

TEST_F(InvoiceWorker, SeveralDocumentsOfOneMessage) {
  std::string other(kVatXml);
  other.replace(other.find("12345678</InvoiceNumber>"), 8, "87654321");
  // Two different invoices: two invoices, each with its own document.
  add_message("a-two", "电子发票两张", "见附件");
  add_attachment("a-two", "x1", "a.xml", "application/xml", kVatXml);
  add_attachment("a-two", "x2", "b.xml", "application/xml", other);
  // The same invoice twice: one invoice holding both documents.
  add_message("b-same", "电子发票", "见附件");
  add_attachment("b-same", "s1", "c.xml", "application/xml", std::string(kVatXml) + " ");
  add_attachment("b-same", "s2", "d.xml", "application/xml", std::string(kVatXml) + "  ");
  ASSERT_EQ(drain(), 2);
  EXPECT_EQ(next_outcome(), ProcessOutcome::Inserted);
  EXPECT_EQ(next_outcome(), ProcessOutcome::Duplicate);  // both documents of "b-same" belong to the first invoice
  EXPECT_EQ(next_outcome(), ProcessOutcome::Idle);
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoices"), 2);
  EXPECT_EQ(blobs.query_int("SELECT count(DISTINCT invoice_id) FROM invoice_documents WHERE message_id = 'a-two'"), 2);
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoice_documents WHERE message_id = 'b-same' AND invoice_id = "
                            "(SELECT invoice_id FROM invoice_documents WHERE attachment_id = 'x1')"),
            2);
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoice_jobs"), 0);
}

std::string vat_xml_numbered(std::string_view last8) {
  std::string xml(kVatXml);
  return xml.replace(xml.find("12345678</InvoiceNumber>"), 8, last8);
}

// A page writes its jobs' last steps together and then answers each job as
// one at a time would, in the order they were handed out; a step that fails
// is undone alone (its job stays under its lease, its document tasks are
// written on their own) and the others are kept.
TEST_F(InvoiceWorker, APageAnswersItsJobsInOrderAndUndoesAFailedStepAlone) {
  failing_number = "24442000000066666666";
  add_message("p1", "您的电子发票", "附件为发票");
  add_attachment("p1", "a1", "invoice.xml", "application/xml", kVatXml);
  add_message("p2", "滴滴出行 receipt 行程单", "订单号 123456789012345678 行程 合计 ¥23.50");
  add_message("p3", "invoice", "x");  // no extraction: put back for a retry
  add_message("p4", "invoice", "gone before its turn");
  add_message("p5", "电子发票", "再次发送");
  add_attachment("p5", "a5", "copy.xml", "application/xml", std::string(kVatXml) + "\n");
  add_message("p6", "您的电子发票", "附件为发票");
  add_attachment("p6", "a6", "invoice.xml", "application/xml", vat_xml_numbered("66666666"));
  add_message("p7", "滴滴出行 receipt 行程单", "订单号 123456789012345679 行程 合计 ¥9.50");
  ASSERT_EQ(drain(), 7);
  blobs.exec("DELETE FROM mail_messages WHERE message_id = 'p4'");
  due_in_message_order();

  const auto page = next_page();
  ASSERT_EQ(page.size(), 7u);
  const std::vector<ProcessOutcome> expected = {ProcessOutcome::Inserted,       ProcessOutcome::Inserted,
                                                ProcessOutcome::Failed,         ProcessOutcome::MessageMissing,
                                                ProcessOutcome::Duplicate,      ProcessOutcome::Idle,
                                                ProcessOutcome::Inserted};
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (i == 5) {
      ASSERT_FALSE(page[i]) << "p6";
      EXPECT_EQ(page[i].error().kind, WorkerError::Kind::Persist);
      EXPECT_EQ(page[i].error().text, "persist refused");
      continue;
    }
    ASSERT_TRUE(page[i]) << "p" << i + 1 << " " << page[i].error().text;
    EXPECT_EQ(page[i]->outcome, expected[i]) << "p" << i + 1;
  }
  EXPECT_TRUE(next_page().empty());
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoices"), 3);
  // p3 put back for its retry, p6 under its lease.
  EXPECT_EQ(blobs.query_text("SELECT group_concat(json_extract(payload, '$.message_id')) FROM (SELECT payload FROM "
                             "invoice_jobs ORDER BY 1)"),
            "p3,p6");
  EXPECT_EQ(blobs.query_text("SELECT group_concat(invoice_id || ':' || attachment_id) FROM (SELECT * FROM "
                             "invoice_documents ORDER BY attachment_id)"),
            "inv-1:a1,inv-1:a5");
  EXPECT_EQ(blobs.query_text("SELECT group_concat(attachment_id || ':' || state) FROM (SELECT * FROM "
                             "invoice_original_tasks ORDER BY attachment_id)"),
            "a1:saved,a5:saved,a6:saved");
}

// A page whose time runs out before it begins every job it handed out puts
// those back as they were: due at once, their hand-out undone, and taken by
// the next page.
TEST_F(InvoiceWorker, APageHandsBackTheJobsItHadNoTimeFor) {
  add_message("p1", "电子发票", "link");
  add_message("p2", "滴滴出行 receipt 行程单", "订单号 123456789012345678 行程 合计 ¥23.50");
  add_message("p3", "滴滴出行 receipt 行程单", "订单号 123456789012345679 行程 合计 ¥9.50");
  // The first message's linked file takes longer than a page may.
  on_download = [](const std::string&, const std::string& message) -> StoreResult<std::int64_t> {
    if (message == "p1") std::this_thread::sleep_for(kPageTime + std::chrono::milliseconds(100));
    return 0;
  };
  ASSERT_EQ(drain(), 3);
  due_in_message_order();

  const auto first = next_page();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(first[0]) << first[0].error().text;
  EXPECT_EQ(blobs.query_text("SELECT group_concat(json_extract(payload, '$.message_id') || ':' || attempts) FROM "
                             "(SELECT payload, attempts FROM invoice_jobs WHERE next_attempt_at_ms <= " +
                             std::to_string(environment::now_millis()) + " ORDER BY 1)"),
            "p2:0,p3:0");
  const auto second = next_page();
  ASSERT_EQ(second.size(), 2u);
  for (const auto& r : second) {
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->outcome, ProcessOutcome::Inserted);
  }
  // Only the first one is left, put back for its retry (its body names no
  // amount).
  EXPECT_EQ(blobs.query_text("SELECT group_concat(json_extract(payload, '$.message_id')) FROM invoice_jobs"), "p1");
}

// A job whose several documents are stored step by step, and a second job
// of a message whose step waits, come after the steps that wait: the first
// message's invoice is stored first, as one job at a time would.
TEST_F(InvoiceWorker, AJobThatReadsOrWritesStepByStepComesAfterTheStepsThatWait) {
  add_message("m1", "您的电子发票", "附件为发票");
  add_attachment("m1", "a1", "invoice.xml", "application/xml", kVatXml);
  add_message("m2", "电子发票两张", "见附件");
  add_attachment("m2", "x1", "a.xml", "application/xml", std::string(kVatXml) + " ");
  add_attachment("m2", "x2", "b.xml", "application/xml", vat_xml_numbered("87654321"));
  ASSERT_EQ(drain(), 2);
  blobs.exec("INSERT INTO invoice_jobs (job_id, kind, payload, attempts, next_attempt_at_ms, created_at_ms, "
             "updated_at_ms) VALUES ('extract_draft:force:616363:6D31', 'extract_draft', "
             "json_object('account_id', 'acc', 'message_id', 'm1'), 0, 0, 0, 0)");
  due_in_message_order();

  const auto page = next_page();
  std::vector<ProcessOutcome> outcomes;
  for (const auto& r : page) outcomes.push_back(r ? r->outcome : ProcessOutcome::Idle);
  EXPECT_EQ(outcomes, (std::vector<ProcessOutcome>{ProcessOutcome::Inserted, ProcessOutcome::Duplicate,
                                                    ProcessOutcome::Inserted}));
  ASSERT_EQ(persisted.size(), 4u);
  EXPECT_EQ(persisted[0].request.source, (InvoiceSourceRef{EmailAttachmentSource{"acc", "m1", "a1", "t-m1"}}));
  EXPECT_EQ(blobs.query_text("SELECT group_concat(invoice_id || ':' || attachment_id) FROM (SELECT * FROM "
                             "invoice_documents ORDER BY attachment_id)"),
            "inv-1:a1,inv-1:x1,inv-4:x2");
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoice_jobs"), 0);
}

TEST_F(InvoiceWorker, ReceiptBodyThroughTheVendorExtractor) {
  add_message("r1", "滴滴出行 receipt 行程单", "订单号 123456789012345678 行程 合计 ¥23.50");
  ASSERT_EQ(drain(), 1);
  EXPECT_EQ(next_outcome(), ProcessOutcome::Inserted);
  ASSERT_EQ(persisted.size(), 1u);
  EXPECT_EQ(persisted[0].request.provider_kind, "didi");
  EXPECT_EQ(persisted[0].request.source, (InvoiceSourceRef{EmailBodySource{"acc", "r1", "t-r1"}}));
}

// Through the library's own persist: a receipt waits for its thread to be
// stored, then becomes an invoice of the library.
TEST_F(InvoiceWorker, TheLibrarysPersistStoresTheReceiptOnce) {
  ctx.store.persist = standard_worker_store().persist;
  add_message("r1", "滴滴出行 receipt 行程单", "订单号 123456789012345678 行程 合计 ¥23.50");
  ASSERT_EQ(drain(), 1);
  EXPECT_EQ(next_outcome(), ProcessOutcome::Deferred);  // no thread row yet
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoices"), 0);
  blobs.exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id) VALUES ('acc', 'INBOX', 't-r1', 'r1')");
  make_due();
  EXPECT_EQ(next_outcome(), ProcessOutcome::Inserted);
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoices WHERE provider_kind = 'didi'"), 1);
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoice_sources"), 1);
}

// A rule the user saved before the receipt arrived applies to the invoice
// as it is stored; a disabled one and one of another scope do not.
TEST_F(InvoiceWorker, TheScopesRulesApplyToTheInvoiceAsItIsStored) {
  ctx.store.persist = standard_worker_store().persist;
  blobs.exec("INSERT INTO invoice_rules (rule_id, scope_id, priority, match_json, action_json, enabled, created_at_ms, "
             "updated_at_ms) VALUES "
             "('rl-1', 'personal', 100, '{\"providerKind\":[\"didi\"]}', '{\"setStatus\":\"reimbursed\"}', 1, 1, 1), "
             "('rl-2', 'personal', 50, '{\"providerKind\":[\"didi\"]}', '{\"addTags\":[\"travel\"]}', 1, 1, 1), "
             "('rl-3', 'personal', 10, '{\"providerKind\":[\"didi\"]}', '{\"setNotes\":\"off\"}', 0, 1, 1), "
             "('rl-4', 'work', 10, '{\"providerKind\":[\"didi\"]}', '{\"setStatus\":\"archived\"}', 1, 1, 1)");
  blobs.exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id) VALUES ('acc', 'INBOX', 't-r1', 'r1')");
  add_message("r1", "滴滴出行 receipt 行程单", "订单号 123456789012345678 行程 合计 ¥23.50");
  ASSERT_EQ(drain(), 1);
  EXPECT_EQ(next_outcome(), ProcessOutcome::Inserted);
  EXPECT_EQ(blobs.query_text("SELECT status || ' ' || tags || ' ' || COALESCE(notes, '-') FROM invoices"),
            "reimbursed [\"travel\"] -");
  // The full-text row carries the rule's tag.
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoices_fts WHERE invoices_fts MATCH 'tags:travel'"), 1);
}

// An older store wrote its outbox job ids in lower-case hex; after the
// upgrade the same change of the message is queued once, and it is
// extracted once. A job that still comes for a stored source adds nothing.
TEST_F(InvoiceWorker, AnOlderStoresJobAndTodaysForTheSameChangeRunOnce) {
  ctx.store.persist = standard_worker_store().persist;
  blobs.exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id) VALUES ('acc', 'INBOX', 't-m1', 'm1')");
  add_message("m1", "电子发票", "见附件");
  add_attachment("m1", "a1", "inv.xml", "application/xml", kVatXml);
  blobs.exec("INSERT INTO invoice_jobs (job_id, kind, payload, attempts, next_attempt_at_ms, created_at_ms, "
             "updated_at_ms) VALUES ('extract_draft:' || lower(hex('acc')) || ':' || lower(hex('m1')) || ':' || "
             "printf('%016x', 1), 'extract_draft', json_object('account_id', 'acc', 'message_id', 'm1'), 0, 0, 0, 0)");
  drain();
  EXPECT_EQ(blobs.query_text("SELECT group_concat(job_id) FROM invoice_jobs"), "extract_draft:616363:6D31:0000000000000001");
  std::vector<ProcessOutcome> outcomes;
  for (auto o = next_outcome(); o != ProcessOutcome::Idle; o = next_outcome()) outcomes.push_back(o);
  EXPECT_EQ(outcomes, std::vector<ProcessOutcome>{ProcessOutcome::Inserted});
  // A forced scan of the same message later: it finds the invoice.
  blobs.exec("INSERT INTO invoice_jobs (job_id, kind, payload, attempts, next_attempt_at_ms, created_at_ms, "
             "updated_at_ms) VALUES ('extract_draft:force:616363:6D31', 'extract_draft', "
             "json_object('account_id', 'acc', 'message_id', 'm1'), 0, 0, 0, 0)");
  EXPECT_EQ(next_outcome(), ProcessOutcome::Duplicate);
  for (const char* table : {"invoices", "invoice_documents", "invoice_sources", "invoice_extraction_runs"})
    EXPECT_EQ(blobs.query_int(std::string("SELECT count(*) FROM ") + table), 1) << table;
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoice_jobs"), 0);
}

TEST_F(InvoiceWorker, MissingMessageCompletesTheJob) {
  add_message("gone", "invoice", "x");
  ASSERT_EQ(drain(), 1);
  blobs.exec("DELETE FROM mail_messages WHERE message_id = 'gone'");
  EXPECT_EQ(next_outcome(), ProcessOutcome::MessageMissing);
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoice_jobs"), 0);
}

TEST_F(InvoiceWorker, UnfetchableBodyIsRetriedTwiceThenGivenUp) {
  // Stored over IMAP without a body, for an account the store does not know.
  add_message("nobody", "invoice", "", 1, true);
  ASSERT_EQ(drain(), 1);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto r = next();
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->outcome, ProcessOutcome::Failed) << attempt;
    EXPECT_EQ(r->failure, "mail_body_materialization");
    EXPECT_EQ(blobs.query_text("SELECT last_error FROM invoice_jobs"), "mail_body_materialization");
    EXPECT_EQ(blobs.query_int("SELECT attempts FROM invoice_jobs"), attempt);
    make_due();
  }
  EXPECT_EQ(next_outcome(), ProcessOutcome::GaveUp);
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoice_jobs"), 0);
  EXPECT_EQ(blobs.query_text("SELECT error_class FROM invoice_original_tasks WHERE attachment_id = '@body'"),
            "BODY_UNAVAILABLE");
}

TEST_F(InvoiceWorker, ThreadNotReadyDefersFifteenSeconds) {
  thread_not_ready = true;
  add_message("r1", "滴滴出行 receipt 行程单", "订单号 123456789012345678 合计 ¥23.50");
  ASSERT_EQ(drain(), 1);
  const auto before = environment::now_millis();
  EXPECT_EQ(next_outcome(), ProcessOutcome::Deferred);
  EXPECT_EQ(blobs.query_text("SELECT last_error FROM invoice_jobs"), "thread_not_ready");
  EXPECT_GE(blobs.query_int("SELECT next_attempt_at_ms FROM invoice_jobs"), before + 15'000);
  EXPECT_LT(blobs.query_int("SELECT next_attempt_at_ms FROM invoice_jobs"), before + 30'000);
}

TEST_F(InvoiceWorker, SpentBudgetDefersWithoutWriting) {
  WorkerTiming timing;
  timing.budget = std::chrono::milliseconds(100);
  set_worker_timing_for_tests(timing);
  persist_delay = std::chrono::milliseconds(2'000);
  add_message("m1", "电子发票", "见附件");
  add_attachment("m1", "a1", "invoice.xml", "application/xml", kVatXml);
  ASSERT_EQ(drain(), 1);
  const auto before = environment::now_millis();
  EXPECT_EQ(next_outcome(), ProcessOutcome::Deferred);
  EXPECT_EQ(blobs.query_text("SELECT last_error FROM invoice_jobs"), "PROCESS_BUDGET");
  EXPECT_GE(blobs.query_int("SELECT next_attempt_at_ms FROM invoice_jobs"), before + 30'000);
  EXPECT_EQ(blobs.query_int("SELECT attempts FROM invoice_jobs"), 1);
  // The store step the budget cut off ran to its end and kept nothing: no
  // invoice, no document, no document task.
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoices"), 0);
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoice_documents"), 0);
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoice_original_tasks"), 0);
}

// The linked file is downloaded when nothing was captured, whatever the
// message's earlier downloads say, and beside captured documents only while
// no earlier download was saved or blocked; a message without text has
// nothing to download.
TEST_F(InvoiceWorker, TheDownloadIsTriedWhenNoLinkedFileStands) {
  struct Case {
    std::string id;
    bool attachment;
    std::string remote_state;  // the "@remote" task, "" for none
    std::string body;
    bool downloaded;
  };
  const std::vector<Case> cases = {
      {"captured-no-task", true, "", "link", true},
      {"captured-saved", true, "saved", "link", false},
      {"captured-blocked", true, "blocked", "link", false},
      {"captured-queued", true, "queued", "link", true},
      {"nothing-saved", false, "saved", "link", true},
      {"nothing-blank", false, "", " \n ", false},
  };
  for (const auto& c : cases) {
    add_message(c.id, "电子发票", c.body);
    if (c.attachment) add_attachment(c.id, "x-" + c.id, "invoice.xml", "application/xml", kVatXml);
    if (!c.remote_state.empty())
      // Not due yet: no repair job of its own.
      blobs.exec("INSERT INTO invoice_original_tasks (account_id, message_id, attachment_id, state, "
                 "next_attempt_at_ms, updated_at_ms) VALUES ('acc', '" + c.id + "', '@remote', '" + c.remote_state +
                 "', 9000000000000000, 1)");
  }
  blobs.exec("UPDATE mail_messages SET body_html = '<a>html</a>' WHERE message_id = 'captured-no-task'");
  ASSERT_EQ(drain(), static_cast<std::int64_t>(cases.size()));
  while (next_outcome() != ProcessOutcome::Idle) {
  }
  for (const auto& c : cases) {
    const auto called = std::ranges::count_if(downloads, [&](const std::string& d) { return d.starts_with(c.id + "|"); });
    EXPECT_EQ(called, c.downloaded ? 1 : 0) << c.id;
  }
  // The HTML body first, then the text body, joined by a line break.
  EXPECT_NE(std::ranges::find(downloads, "captured-no-task|<a>html</a>\nlink"), downloads.end());
}

// A file the download stored becomes a document of the message: it is
// captured again and extracted like a mailed attachment.
TEST_F(InvoiceWorker, ADownloadedFileIsCapturedAndExtracted) {
  add_message("m1", "您的电子发票已开具", "https://platform.example/invoice.xml");
  on_download = [this](const std::string&, const std::string& message) -> StoreResult<std::int64_t> {
    add_attachment(message, "remote:6d31:key:sha", "invoice.xml", "application/xml", kVatXml);
    return 1;
  };
  ASSERT_EQ(drain(), 1);
  EXPECT_EQ(next_outcome(), ProcessOutcome::Inserted);
  ASSERT_EQ(persisted.size(), 1u);
  EXPECT_EQ(persisted[0].request.provider_kind, "vat_cn_xml");
  EXPECT_EQ(persisted[0].request.source,
            (InvoiceSourceRef{EmailAttachmentSource{"acc", "m1", "remote:6d31:key:sha", "t-m1"}}));
  EXPECT_EQ(blobs.query_text("SELECT attachment_id FROM invoice_documents WHERE invoice_id = 'inv-1'"),
            "remote:6d31:key:sha");

  // A failed download leaves what the capture finds: here nothing, so the
  // body is read alone (and names no amount).
  add_message("m2", "您的电子发票已开具", "https://platform.example/gone.xml");
  on_download = [](const std::string&, const std::string&) -> StoreResult<std::int64_t> {
    return std::unexpected("LINK_EXPIRED");
  };
  ASSERT_EQ(drain(), 1);
  auto r = next();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, (JobResult{ProcessOutcome::Failed, "parse: could not find invoice total amount"}));
  EXPECT_EQ(downloads.size(), 2u);
  EXPECT_EQ(persisted.size(), 1u);
}

// The maintenance pass walks the stored invoice documents 32 at a time
// behind its cursor; a document whose file is gone or damaged has its task
// re-opened and its attachment's file reference cleared. The link walk runs
// first and opens a task for an invoice without a PDF whose mail links one on
// the platform that serves it.
TEST_F(InvoiceWorker, MaintenanceVerifiesStoredDocumentsInBatches) {
  ::setenv(std::string(remote_original::kPlatformDomainsOverride).c_str(), R"({"fapiaotong":"fapiaotong.pimo.test"})",
           1);
  add_message("m1", "电子发票", "https://fapiaotong.pimo.test/dzfp-web/pdf/download?request=R");
  const std::vector<std::string> bodies = {"good original", "missing original", "damaged original"};
  std::vector<std::string> digests;
  for (std::size_t i = 0; i < 33; ++i) {
    const std::string inv = "inv-" + std::to_string(i);
    blobs.exec("INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, currency, amount_total_minor, "
               "created_at_ms, updated_at_ms) VALUES ('" + inv + "', 'personal', 'email.attachment', 'x', 'CNY', 1, 0, 0)");
    const std::string& bytes = bodies[i < 3 ? i : 0];
    const std::string att = i < 3 ? "a" + std::to_string(i) : "a0";
    if (i < 3) add_attachment("m1", att, "f.xml", "application/xml", bytes);
    const std::string sha = blob_store::sha256_hex(bytes);
    if (i < 3) digests.push_back(sha);
    char id[16];
    std::snprintf(id, sizeof id, "doc:%02zu", i);
    blobs.exec("INSERT INTO invoice_documents (document_id, invoice_id, account_id, message_id, attachment_id, filename, "
               "mime_type, size_bytes, blob_sha256, format, created_at_ms) VALUES ('" + std::string(id) + "', '" + inv +
               "', 'acc', 'm1', '" + att + "', 'f.xml', 'application/xml', " + std::to_string(bytes.size()) + ", '" +
               sha + "', 'xml', 1)");
  }
  blobs.exec("INSERT INTO invoice_sources (source_id, invoice_id, account_id, provider_kind, provider_message_key, "
             "first_seen_at_ms, updated_at_ms) VALUES ('s1', 'inv-0', 'acc', 'x', 'm1', 1, 1)");
  std::filesystem::remove(*blob_path_if_present(digests[1]));
  test::write_file(*blob_path_if_present(digests[2]), std::string(bodies[2].size(), 'x'), 0644);

  auto pass = [&] {
    return test::run_io<MaintenanceReport>([&]() { return run_document_maintenance(ctx, 5'000); });
  };
  auto first = pass();
  EXPECT_EQ(first.error, std::nullopt);
  EXPECT_EQ(first.links_opened, 1);
  EXPECT_EQ(first.documents_checked, 32);
  EXPECT_EQ(first.invalidated, 2);
  EXPECT_EQ(blobs.query_text("SELECT v FROM invoice_system_kv WHERE k = 'original-health-cursor'"), "doc:31");
  EXPECT_EQ(blobs.query_text("SELECT group_concat(attachment_id || ':' || state || ':' || COALESCE(error_class, '-'), "
                             "' ') FROM (SELECT * FROM invoice_original_tasks ORDER BY attachment_id)"),
            "@remote:queued:- a1:queued:LOCAL_ORIGINAL_MISSING a2:queued:LOCAL_ORIGINAL_MISSING");
  EXPECT_EQ(blobs.query_text("SELECT group_concat(attachment_id) FROM (SELECT attachment_id FROM mail_attachments "
                             "WHERE blob_sha256 IS NULL ORDER BY 1)"),
            "a1,a2");

  // The rest of the walk, then an empty batch that starts it again.
  EXPECT_EQ(pass().documents_checked, 1);
  EXPECT_EQ(pass().documents_checked, 0);
  EXPECT_EQ(blobs.query_text("SELECT v FROM invoice_system_kv WHERE k = 'original-health-cursor'"), "");
  EXPECT_EQ(pass().documents_checked, 32);
}

// A job of a scan run is counted for its run in the store step that ends
// it: a success clears the message's earlier failure, a given-up job records
// one, and the run settles once its last job is gone. A cancelled run keeps
// its counters.
TEST_F(InvoiceWorker, AScanRunsJobsAreCountedWithTheirEnd) {
  auto run_row = [&](const std::string& id, const std::string& status) {
    blobs.exec("INSERT INTO invoice_scan_runs (run_id, account_ids_json, received_after_ms, received_before_ms, "
               "time_zone, status, phase, created_at_ms, updated_at_ms) VALUES ('" + id +
               "', '[\"acc\"]', 0, 1, 'UTC', '" + status + "', 'processing', 1, 1)");
  };
  // As a scan page queues its candidates.
  auto enqueue = [&](const std::string& message, const std::string& run) {
    blobs.exec("INSERT INTO invoice_jobs (job_id, kind, payload, attempts, next_attempt_at_ms, created_at_ms, "
               "updated_at_ms) VALUES ('" + job_queue::history_job_id(run, "acc", message) + "', 'extract_draft', '" +
               encode_job_payload(ExtractDraftJob{"acc", message, run}) + "', 0, 0, 0, 0)");
  };
  run_row("run", "running");
  add_message("m1", "您的电子发票", "附件为发票");
  add_attachment("m1", "a1", "invoice.xml", "application/xml", kVatXml);
  add_message("nobody", "invoice", "", 1, true);  // a body that cannot be had
  blobs.exec("DELETE FROM invoice_scan_outbox");
  blobs.exec("INSERT INTO invoice_scan_candidate_failures (run_id, account_id, message_id, failure_class, "
             "created_at_ms, updated_at_ms) VALUES ('run', 'acc', 'm1', 'CANDIDATE_PROCESSING_FAILED', 1, 1)");
  enqueue("m1", "run");
  enqueue("gone", "run");
  enqueue("nobody", "run");
  blobs.exec("UPDATE invoice_jobs SET attempts = 2 WHERE payload LIKE '%nobody%'");  // its third attempt
  std::vector<ProcessOutcome> outcomes;
  for (auto o = next_outcome(); o != ProcessOutcome::Idle; o = next_outcome()) outcomes.push_back(o);
  std::ranges::sort(outcomes);
  EXPECT_EQ(outcomes, (std::vector<ProcessOutcome>{ProcessOutcome::MessageMissing, ProcessOutcome::Inserted,
                                                   ProcessOutcome::GaveUp}));
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoice_jobs"), 0);
  EXPECT_EQ(blobs.query_text("SELECT group_concat(message_id || ':' || failure_class) FROM "
                             "invoice_scan_candidate_failures"),
            "nobody:CANDIDATE_PROCESSING_FAILED");
  EXPECT_EQ(blobs.query_text("SELECT processed_messages || ' ' || recognized_invoices || ' ' || failed_messages || ' ' "
                             "|| last_error_code || ' ' || status || ' ' || phase FROM invoice_scan_runs"),
            "3 1 1 CANDIDATE_PROCESSING_FAILED completed_with_errors completed");
  // The task of the body that could not be had went with the job's end.
  EXPECT_EQ(blobs.query_text("SELECT error_class FROM invoice_original_tasks WHERE attachment_id = '@body'"),
            "BODY_UNAVAILABLE");

  run_row("cancelled", "cancelled");
  enqueue("m1", "cancelled");
  EXPECT_EQ(next_outcome(), ProcessOutcome::Duplicate);
  EXPECT_EQ(blobs.query_text("SELECT processed_messages || ' ' || recognized_invoices || ' ' || status FROM "
                             "invoice_scan_runs WHERE run_id = 'cancelled'"),
            "0 0 cancelled");
}

// Jobs added between the loop's ticks are taken at once: with a tick an
// hour away, an enqueued job becomes an invoice, while a message that only
// the tick's outbox drain would queue waits for it.
TEST_F(InvoiceWorker, TheLoopTakesJobsAddedBetweenTicksAtOnce) {
  WorkerTiming timing;
  timing.tick = std::chrono::hours(1);
  set_worker_timing_for_tests(timing);
  add_message("m1", "您的电子发票", "附件为发票");
  add_attachment("m1", "a1", "invoice.xml", "application/xml", kVatXml);
  runtime::CancellationToken token;
  auto body = [&token, c = ctx]() { return run_worker_loop_until_cancelled(token, c); };
  auto loop = runtime::spawn_task(std::move(body));
  // The first tick drains the outbox and handles m1.
  ASSERT_TRUE(test::eventually([&] { return blobs.query_int("SELECT count(*) FROM invoices") == 1; }));

  add_message("m2", "您的电子发票", "附件为发票");
  add_attachment("m2", "a2", "other.xml", "application/xml",
                 std::string(kVatXml).replace(std::string(kVatXml).find("12345678</"), 8, "87654321"));
  add_message("m3", "invoice", "left for the next tick");
  auto id = test::run_io<std::expected<std::string, std::string>>(
      [&]() { return ctx.queue->enqueue(ExtractDraftJob{"acc", "m2", std::nullopt}, 0); });
  ASSERT_TRUE(id) << id.error();
  EXPECT_TRUE(test::eventually([&] { return blobs.query_int("SELECT count(*) FROM invoices") == 2; }));
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoice_jobs"), 0);
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoice_scan_outbox WHERE message_id = 'm3'"), 1);

  token.cancel();
  EXPECT_TRUE(runtime::wait_until_finished({loop}, std::chrono::seconds(10)));
}

TEST_F(InvoiceWorker, DrainsALargeOutboxInBatches) {
  for (int i = 0; i < 1'200; ++i) add_message("b" + std::to_string(i), i % 2 ? "invoice" : "hello", "x");
  EXPECT_EQ(drain(), 600);
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoice_scan_outbox"), 0);
  EXPECT_EQ(blobs.query_int("SELECT count(*) FROM invoice_jobs WHERE job_id LIKE 'extract_draft:616363:%'"), 600);
}

}  // namespace
}  // namespace pimo::invoice::worker
