// Documents through the pipeline of the standard registry, with the PDF
// text layer as the recognition callback: generic and VAT PDFs, the forced
// provider, OFD packages and mails.
#include <gtest/gtest.h>

#include "core/invoice/extractor/registry.h"
#include "core/invoice/pdf_text_layer.h"
#include "core/invoice/pipeline.h"
#include "support/files.h"
#include "support/imap_fakes.h"
#include "fixtures/pdf_writer.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"
#include "tests/invoice/extractor/vat_text_fixture.h"

namespace pimo::invoice::pipeline {
namespace {

using namespace extractor;

// The generic tests expect these values back: the total as 123450 cents and the invoice number as
// written.
const std::vector<std::string> kGenericLines = {"ACME Cloud Services", "Invoice No. INV-2024-0042",
                                                "Date: March 1, 2024", "Total US$1,234.50"};

// Describes one document by the facts a test cares about. Fields left empty are not set on the
// input. Designated initializers must follow the order of the declarations, so a new field's place
// matters to the tests below.
struct Candidate {
  std::string mime = "application/pdf";
  std::optional<std::string> path{}, filename{}, sender{}, subject{}, body{}, forced{};
  // The input points to the hints and the mail facts, which are locals here. They stay valid
  // because run_io hands back the finished outcome before this function returns. Mail facts are
  // passed only when there is a subject.
  PipelineOutcome run() const {
    ExtractHints hints;
    hints.forced_provider = forced;
    MailFacts mail{std::nullopt, subject};
    ExtractInput in;
    in.mime = mime;
    in.hints = &hints;
    if (path) in.blob_path = *path;
    if (filename) in.filename = *filename;
    if (sender) in.sender_domain = *sender;
    if (subject) in.mail = &mail;
    if (body) in.body_text = *body;
    auto list = registry::standard_registry();
    return test::run_io<PipelineOutcome>([&] { return run_pipeline(in, list); });
  }
};

class InvoicePdfExtraction : public ::testing::Test {
 protected:
  // Registered before each test, so the pipeline can get the text of a PDF; the call therefore has
  // to bear repetition within one process.
  void SetUp() override { pdf_text_layer::register_text_layer(); }
  // The fill character repeated 64 times is the file name and later the expected blob hash. It has
  // no extension, so the type has to come from the MIME type, the file name field or the content.
  // Files within one test need different characters.
  std::string write(std::string_view bytes, char fill) {
    auto path = dir_.path() / std::string(64, fill);
    test::write_file(path, bytes);
    return path.string();
  }
  // Failures are added without ending the test, since a fatal assertion cannot be used in a
  // function that returns a value. The caller then goes on with an empty draft, and its later
  // expectations may fail as well; the first message tells the cause.
  static ExtractionDraft draft(const PipelineOutcome& o) {
    if (auto* f = std::get_if<Failed>(&o)) ADD_FAILURE() << f->extractor << ": " << f->error;
    if (std::holds_alternative<NoMatch>(o)) ADD_FAILURE() << "no match";
    auto* e = std::get_if<Extracted>(&o);
    return e ? e->draft : ExtractionDraft{};
  }
  test::TempDir dir_;
};

TEST_F(InvoicePdfExtraction, TextLayer) {
  auto text = pdf_text_layer::read_text_layer(write(test::make_pdf({kGenericLines}), 'a'));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("Invoice No. INV-2024-0042"), std::string::npos) << *text;
  auto cjk = pdf_text_layer::read_text_layer(write(test::make_pdf({test::vat_invoice_lines()}), 'b'));
  ASSERT_TRUE(cjk);
  EXPECT_NE(cjk->find("价税合计（大写）"), std::string::npos) << *cjk;
  // A valid PDF whose page has no text gives no result, just like bytes that are no PDF at all.
  EXPECT_FALSE(pdf_text_layer::read_text_layer(write(test::make_pdf({{}}), 'c')));
  EXPECT_FALSE(pdf_text_layer::read_text_layer(write("not a pdf", 'd')));
}

TEST_F(InvoicePdfExtraction, GenericPdf) {
  Candidate c{.path = write(test::make_pdf({kGenericLines}), 'a'), .filename = "receipt.pdf", .subject = "Your receipt"};
  auto d = draft(c.run());
  EXPECT_EQ(d.provider_kind, "generic_pdf");
  EXPECT_EQ(d.amount_total, (money::Money{123450, money::Currency(money::CurrencyCode::USD)}));
  EXPECT_EQ(d.invoice_number, "INV-2024-0042");
  EXPECT_EQ(d.ocr_engine, "apple_pdfkit_vision");
  EXPECT_EQ(d.blob_sha256, std::string(64, 'a'));
  EXPECT_EQ(d.confidence_bp, 6250);
  EXPECT_EQ(d.source, DraftSource::file("receipt.pdf", ""));
}

TEST_F(InvoicePdfExtraction, ForcedProvider) {
  auto empty = write(test::make_pdf({{}}), 'e');
  Candidate c{.path = empty, .forced = "generic_pdf"};
  // A forced extractor that fails ends the run with its own error, and the outcome names it.
  EXPECT_EQ(c.run(), PipelineOutcome(Failed{"invalid input: generic_pdf needs body or readable PDF text", "generic_pdf"}));
  c.forced = "no_such_extractor";
  // An unknown forced name is no error: the usual choice among the extractors takes place and
  // finds the generic one.
  c.path = write(test::make_pdf({kGenericLines}), 'a');
  EXPECT_EQ(draft(c.run()).provider_kind, "generic_pdf");
}

TEST_F(InvoicePdfExtraction, VatPdf) {
  // The file name says nothing about an invoice, so the choice of the VAT extractor rests on the
  // text of the PDF.
  Candidate c{.path = write(test::make_pdf({test::vat_invoice_lines()}), 'b'), .filename = "scan.pdf"};
  auto d = draft(c.run());
  EXPECT_EQ(d.provider_kind, "vat_cn_e");
  EXPECT_EQ(d.amount_total, (money::Money{123456, money::Currency(money::CurrencyCode::CNY)}));
  EXPECT_EQ(d.invoice_number, "24442000000012345678");
  EXPECT_EQ(d.invoice_code, "044001900111");
  EXPECT_EQ(d.check_code, "12345678901234567890");
  EXPECT_EQ(d.buyer, "北京测试科技有限公司");
  EXPECT_EQ(d.issuer_tax_id, "91310000MA02WXYZ9K");
  EXPECT_EQ(d.confidence_bp, 9000);
  EXPECT_EQ(d.ocr_engine, "apple_pdfkit_vision");

  auto red_lines = test::vat_invoice_lines();
  red_lines[0] = "电子发票（红冲）";
  red_lines.insert(red_lines.begin() + 1, "原发票号码：24442000000012340000");
  // The line inserted above moved the later ones down by one, so index 8 is what index 7 was in
  // the fixture. The insertion has to come first.
  red_lines[8] = "价税合计（小写）-100.00";
  Candidate red{.path = write(test::make_pdf({red_lines}), 'f'), .filename = "scan.pdf"};
  auto r = draft(red.run());
  EXPECT_EQ(r.amount_total.minor, -10000);
  EXPECT_TRUE(r.is_reversal);
  // The reference pairs the seller's tax id with the number of the original invoice from the
  // inserted line, not with this invoice's own number.
  EXPECT_EQ(r.reference, DocumentReference(ReversalOf{"91310000MA02WXYZ9K", "24442000000012340000"}));
}

TEST_F(InvoicePdfExtraction, OfdPackageNamedPdf) {
  const std::string content =
      "<ofd:Page xmlns:ofd=\"urn:ofd\"><ofd:TextCode>发票号码：24442000000012345678</ofd:TextCode>"
      "<ofd:TextCode>价税合计（小写）¥88.00</ofd:TextCode></ofd:Page>";
  auto path = write(test::make_zip({{"OFD.xml", "<ofd:OFD/>"}, {"Doc_0/Pages/Page_0/Content.xml", content}}), '0');
  // The MIME type outweighs the .pdf file name. The namespace address also differs from the one in
  // the OFD tests, so it does not decide whether text codes are found.
  Candidate c{.mime = "application/x-ofd", .path = path, .filename = "invoice.pdf"};
  auto d = draft(c.run());
  EXPECT_EQ(d.provider_kind, "vat_cn_ofd");
  EXPECT_EQ(d.amount_total.minor, 8800);
  Candidate macos{.mime = "application/ofd",
                  .path = write(test::make_zip({{"__MACOSX/Doc_0/Pages/Page_0/Content.xml", content}}), '1')};
  // The MIME type alone makes the OFD extractor responsible, so an unusable package ends as its
  // failure and not as no match.
  EXPECT_EQ(macos.run(), PipelineOutcome(Failed{"parse: no Content.xml in OFD", "vat_cn_ofd"}));
}

TEST_F(InvoicePdfExtraction, Mails) {
  // The body has a number but no total. For this sender the draft is still made, with the missing
  // amount flagged.
  Candidate baiwang{.mime = "text/html",
                    .sender = "baiwang.com",
                    .subject = "您收到一张来自【上海示例贸易有限公司】开具的发票",
                    .body = "发票号码：24442000000012345678\n请查收。"};
  auto d = draft(baiwang.run());
  EXPECT_EQ(d.provider_kind, "baiwang_notification");
  EXPECT_TRUE(d.amount_missing);
  EXPECT_EQ(d.confidence_bp, 6500);
  // With another sender domain the same mail goes to the VAT extractor, which requires a total and
  // fails without one.
  baiwang.sender = "example.com";
  EXPECT_EQ(baiwang.run(), PipelineOutcome(Failed{"parse: could not find invoice total amount", "vat_cn_e"}));
  // No extractor claims this mail, which is an outcome of its own and not a failure.
  Candidate plain{.mime = "text/plain", .subject = "Lunch?", .body = "See you at noon tomorrow"};
  EXPECT_EQ(plain.run(), PipelineOutcome(NoMatch{}));
}

}  // namespace
}  // namespace pimo::invoice::pipeline
