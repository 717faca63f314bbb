// The worker's candidate documents: formats and scores, the picking and
// selection rules, the invoice word tests on a message, and the fetch pause.
#include "core/invoice/worker_candidates.h"

#include <gtest/gtest.h>

namespace pimo::invoice::worker {
namespace {

BestAttachment doc(std::string id, std::string name, std::string mime, std::int64_t size = 100, bool stored = true) {
  return {std::move(id), std::move(name), std::move(mime),
          stored ? std::optional<std::string>(std::string(64, 'a')) : std::nullopt, size};
}

TEST(InvoiceWorkerCandidates, FormatAndScores) {
  struct Row {
    std::string name, mime;
    std::optional<std::string_view> format;
    unsigned extraction, display;
  };
  const Row rows[] = {
      {"INVOICE.XML", "application/octet-stream", "xml", 110, 80},
      {"a.bin", "Text/XML", "xml", 110, 80},
      {"a.ofd", "application/octet-stream", "ofd", 100, 90},
      {"a.pdf", "application/octet-stream", "pdf", 90, 100},
      {"a", "APPLICATION/PDF", "pdf", 90, 100},
      {"a.zip", "application/octet-stream", "zip", 0, 0},
      {"a", "image/png", "image", 10, 70},
      {"a.txt", "text/plain", std::nullopt, 0, 0},
  };
  for (const auto& r : rows) {
    auto a = doc("1", r.name, r.mime);
    EXPECT_EQ(a.document_format(), r.format) << r.name << " " << r.mime;
    EXPECT_EQ(a.extraction_score(), r.extraction) << r.name;
    EXPECT_EQ(a.display_score(), r.display) << r.name;
  }
}

TEST(InvoiceWorkerCandidates, PickBestPrefersStructuredStoredDocuments) {
  std::vector<BestAttachment> docs = {doc("pdf", "a.pdf", "application/pdf", 500), doc("xml", "a.xml", "text/xml", 50),
                                      doc("big-unstored", "b.xml", "text/xml", 900, false)};
  EXPECT_EQ(pick_best_attachment(docs)->attachment_id, "xml");
  EXPECT_FALSE(pick_best_attachment({doc("t", "a.txt", "text/plain")}));
  EXPECT_EQ(pick_best_attachment({doc("small", "a.pdf", "application/pdf", 1), doc("large", "b.pdf", "application/pdf", 9)})
                ->attachment_id,
            "large");
  // Display order keeps the PDF first: it is the primary document.
  sort_for_display(docs);
  EXPECT_EQ(docs.front().attachment_id, "pdf");
}

TEST(InvoiceWorkerCandidates, SelectionRules) {
  CandidateMessage plain{"acc", "m", "t", "a@example.com", "Hello", "see attached", std::nullopt};
  CandidateMessage invoice = plain;
  invoice.subject = "您的电子发票";
  struct Row {
    const CandidateMessage* message;
    std::vector<BestAttachment> attachments;
    bool fallback;
    std::vector<std::string> selected;
  };
  const Row rows[] = {
      {&plain, {doc("x", "data.xml", "text/xml"), doc("p", "scan.pdf", "application/pdf")}, false, {"x"}},
      {&invoice, {doc("x", "data.xml", "text/xml"), doc("p", "scan.pdf", "application/pdf")}, false, {"p", "x"}},
      // Images only by their own name.
      {&invoice, {doc("i", "photo.png", "image/png")}, false, {}},
      {&plain, {doc("i", "发票.png", "image/png")}, false, {"i"}},
      // The largest PDF as the fallback; never past 20 MiB.
      {&plain,
       {doc("s", "a.pdf", "application/pdf", 10), doc("l", "b.pdf", "application/pdf", 20),
        doc("huge", "c.pdf", "application/pdf", kMaxDocumentBytes + 1)},
       true,
       {"l"}},
      {&plain, {doc("s", "a.pdf", "application/pdf", 10)}, false, {}},
      {&invoice, {doc("huge", "invoice.pdf", "application/pdf", kMaxDocumentBytes + 1)}, true, {}},
  };
  for (const auto& r : rows) {
    std::vector<std::string> got;
    for (const auto& a : select_original_documents(r.attachments, *r.message, r.fallback)) got.push_back(a.attachment_id);
    EXPECT_EQ(got, r.selected) << r.message->subject.value_or("") << " " << r.attachments.front().filename;
  }
}

TEST(InvoiceWorkerCandidates, InvoiceWordsAndUnresolvedCandidates) {
  EXPECT_TRUE(mentions_invoice_keyword("Your TAX INVOICE"));
  EXPECT_TRUE(mentions_invoice_keyword("数电票"));
  EXPECT_FALSE(mentions_invoice_keyword("账单"));
  struct Row {
    std::optional<std::string> sender;
    std::optional<std::string> subject;
    std::optional<std::string> body;
    bool unresolved;
  };
  const Row rows[] = {
      {std::nullopt, "电子发票 发票号码12345678", std::nullopt, true},
      {std::nullopt, "电子发票 发票号码1234567", std::nullopt, false},
      {"a@example.com", "电子发票 发票号码 12345678", std::nullopt, true},
      {"notice@mail.baiwang.com", "通知", "您的发票已开具", true},
      {"notice@example.com", "通知", "您的发票已开具", false},
  };
  for (const auto& r : rows) {
    CandidateMessage m{"acc", "m", "t", r.sender, r.subject, r.body, std::nullopt};
    EXPECT_EQ(high_confidence_unresolved_candidate(m), r.unresolved) << r.subject.value_or("");
  }
  CandidateMessage m{"acc", "m", "t", std::nullopt, "发票", std::nullopt, std::nullopt};
  EXPECT_TRUE(should_preserve_document_only(m, 1));
  EXPECT_FALSE(should_preserve_document_only(m, 0));
}

TEST(InvoiceWorkerCandidates, DocumentOnlyDraft) {
  CandidateMessage m{"acc", "m", "t", "billing@example.com", "发票", std::nullopt, std::nullopt};
  auto primary = doc("p", "a.pdf", "application/pdf");
  auto d = document_only_draft(m, primary, {});
  EXPECT_EQ(d.provider_kind, "invoice_document");
  EXPECT_EQ(d.locale, "zh-CN");
  EXPECT_EQ(d.issuer, "billing@example.com");
  EXPECT_EQ(d.blob_sha256, primary.blob_sha256);
  EXPECT_EQ(d.confidence_bp, 3000);
  EXPECT_TRUE(d.amount_missing);
  EXPECT_EQ(d.amount_total.minor, 0);
}

TEST(InvoiceWorkerCandidates, FetchPauseLastsAMinute) {
  const std::int64_t t = 1'000'000;
  EXPECT_FALSE(original_fetch_is_paused("a", "m", t));
  pause_original_fetch("a", "m", t);
  EXPECT_TRUE(original_fetch_is_paused("a", "m", t + 59'999));
  EXPECT_FALSE(original_fetch_is_paused("a", "other", t));
  EXPECT_FALSE(original_fetch_is_paused("a", "m", t + 60'000));
  pause_original_fetch("a", "m", t);
  clear_original_fetch_backoff("a", "m");
  EXPECT_FALSE(original_fetch_is_paused("a", "m", t));
}

}  // namespace
}  // namespace pimo::invoice::worker
