// The worker's storing of an invoice's originals over a real database file:
// the document ids, the re-rank, and when the invoice row takes the best
// original.
#include "core/invoice/worker_store.h"

#include <gtest/gtest.h>

#include "support/store_fixture.h"

namespace pimo::invoice::worker {
namespace {

// Every test starts from one invoice row, 'inv', that has no original yet, and stores documents
// for the same message through the standard worker store. Results are read back with SQL, so the
// tests check the rows rather than return values alone.
class OriginalDocuments : public test::StoreTest {
 public:
  void SetUp() override {
    StoreTest::SetUp();
    // The source starts as 'email.body' so that a later switch to 'email.attachment' is visible.
    exec("INSERT INTO invoices (invoice_id, scope_id, source, provider_kind, currency, amount_total_minor, account_id, "
         "created_at_ms, updated_at_ms) VALUES ('inv', 'personal', 'email.body', 'vat_cn', 'CNY', 1, 'acc', 0, 0)");
  }
  // The order of the documents matters: the first entry is the best one.
  StoreResult<void> store(const std::vector<BestAttachment>& documents, std::int64_t now = 100) {
    return standard_worker_store().store_documents(c(), "inv", message, documents, now);
  }
  std::string text(const std::string& sql) {
    // The first value_or turns a failed query into an empty value and the second names it, so an
    // error and a NULL both read as "<null>".
    return c().query_optional_text(sql).value_or(std::nullopt).value_or("<null>");
  }
  CandidateMessage message{"acc", "m:1", "t1"};
};

TEST_F(OriginalDocuments, IdsRankAndTheInvoicesOriginal) {
  const std::string a(64, 'a'), b(64, 'b');
  // An XML first, then a PDF of a later pass: the PDF becomes primary.
  ASSERT_TRUE(store({{"x1", "invoice.xml", "application/xml", a, 10}}));
  // x1 comes again with the same id, so its row is kept and loses its primary flag instead of
  // being added twice.
  ASSERT_TRUE(store({{"p1", "invoice.pdf", "application/pdf", b, 20}, {"x1", "invoice.xml", "application/xml", a, 10}},
                    200));
  // The ids hold account, message and attachment in hex: "acc" is 616363, "m:1" is 6d3a31 and "p1"
  // is 7031. The colon inside "m:1" thus cannot be taken for a separator.
  EXPECT_EQ(text("SELECT group_concat(document_id || '=' || is_primary, ' ') FROM (SELECT * FROM invoice_documents "
                 "ORDER BY document_id)"),
            "doc:inv:616363:6d3a31:7031=1 doc:inv:616363:6d3a31:7831=0");
  EXPECT_EQ(mail_document_id("inv", "acc", "m:1", "p1"), "doc:inv:616363:6d3a31:7031");
  // The first pass pointed the invoice at its XML; the second names the
  // same message, so the PDF it brings first replaces it.
  EXPECT_EQ(text("SELECT blob_sha256 FROM invoices"), b);
  EXPECT_EQ(text("SELECT source FROM invoices"), "email.attachment");
  EXPECT_EQ(text("SELECT json_extract(source_ref, '$.kind') || ',' || json_extract(source_ref, '$.attachment_id') || "
                 "',' || json_extract(source_ref, '$.thread_id') FROM invoices"),
            "email_attachment,p1,t1");
}

TEST_F(OriginalDocuments, TheInvoiceKeepsAnOriginalItDoesNotGetHere) {
  struct Case {
    const char* name;
    std::vector<BestAttachment> documents;
    std::optional<std::string> invoice_blob;  // set before
    std::string want_blob;
    int want_documents;
  };
  const std::string a(64, 'a'), b(64, 'b'), c_(64, 'c');
  // In the first case the PDF has no digest, so only the XML gets a row, and the invoice does not
  // fall back to it.
  const Case cases[] = {
      {"the best file is not stored here",
       {{"p1", "invoice.pdf", "application/pdf", std::nullopt, 20}, {"x1", "invoice.xml", "application/xml", a, 10}},
       std::nullopt,
       "<null>",
       1},
      {"an original of another message of the account",
       {{"p1", "invoice.pdf", "application/pdf", b, 20}},
       c_,
       c_,
       1},
      {"the same file twice makes one document",
       {{"p1", "invoice.pdf", "application/pdf", b, 20}, {"p2", "copy.pdf", "application/pdf", b, 20}},
       std::nullopt,
       b,
       1},
  };
  for (const auto& tc : cases) {
    // The cases share one invoice row, so what the previous case left is cleared first.
    exec("DELETE FROM invoice_documents; UPDATE invoices SET blob_sha256 = NULL, source_ref = NULL");
    if (tc.invoice_blob)
      exec("UPDATE invoices SET blob_sha256 = '" + *tc.invoice_blob +
           "', source_ref = '{\"kind\":\"email_attachment\",\"account_id\":\"acc\",\"message_id\":\"other\"}'");
    ASSERT_TRUE(store(tc.documents)) << tc.name;
    EXPECT_EQ(text("SELECT blob_sha256 FROM invoices"), tc.want_blob) << tc.name;
    EXPECT_EQ(count("SELECT count(*) FROM invoice_documents"), tc.want_documents) << tc.name;
    // The stored document is primary even where the invoice did not take it, as with the XML of
    // the first case.
    EXPECT_EQ(count("SELECT count(*) FROM invoice_documents WHERE is_primary = 1"), 1) << tc.name;
  }
}

}  // namespace
}  // namespace pimo::invoice::worker
