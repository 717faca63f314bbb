/*
 * Adds invoice files through the bridge call "invoices.manualAdd" and checks both the reply and
 * the rows it leaves in the database. A file goes in as base64 with a name and MIME type; the core
 * finds its format, opens archives, picks an extractor, and then inserts an invoice, supplements a
 * held one or reports a duplicate. Each fixture test gets a fresh core and folder, so the adds
 * within a test build on one another and their order matters. The SQL checks read the same
 * database file through a second connection.
 */
#include "core/invoice/manual_add.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/base64url.h"
#include "core/blob_store.h"
#include "core/db.h"
#include "core/invoice/pdf_text_layer.h"
#include "fixtures/pdf_writer.h"
#include "invoice/extractor/vat_text_fixture.h"
#include "support/bridge_client.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace pimo::invoice::manual_add {
namespace {

using nlohmann::json;

TEST(InvoiceManualAdd, OriginalFormat) {
  struct Case {
    std::string_view filename, mime, format;
  };
  // A known extension wins over the MIME type: a.xml sent as image/png is xml. The MIME type
  // decides when the name has no extension, and neither is sensitive to case. The bare name "pdf"
  // has no dot and so no extension, which leaves it as "other".
  const Case cases[] = {
      {"a.PDF", "application/octet-stream", "pdf"}, {"pdf", "application/octet-stream", "other"},
      {"x", "Application/PDF", "pdf"},              {"a.ofd", "", "ofd"},
      {"x", "application/ofd", "ofd"},              {"a.xml", "image/png", "xml"},
      {"x", "text/xml", "xml"},                     {"scan.jpg", "image/jpeg", "image"},
      {"upload", "application/octet-stream", "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(original_format(c.filename, c.mime), c.format) << c.filename << " " << c.mime;
}

// A VAT XML e-invoice; its number, total and seller tax id are those of the
// text fixture's PDF, so the two are the same invoice.
const std::string kVatXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<EInvoice>
  <Header><InvoiceNumber>24442000000012345678</InvoiceNumber></Header>
  <IssueTime>2024-03-01T10:20:30</IssueTime>
  <SellerName>北京百度网讯科技有限公司</SellerName><SellerIdNum>91310000MA02WXYZ9K</SellerIdNum>
  <BuyerName>北京测试科技有限公司</BuyerName><BuyerIdNum>91110000MA01ABCD1X</BuyerIdNum>
  <TotalTax-includedAmount>1234.56</TotalTax-includedAmount>
</EInvoice>)";

// A core in this test's own process over a fresh data folder, with the
// text layer as its recognition callback.
class InvoiceManualAddBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text layer is registered before the core is created, so it is in place for the first
    // request.
    pdf_text_layer::register_text_layer();
    core = std::make_unique<test::CoreOnRoot>(root.path().string());
    // A fatal failure in SetUp keeps the test body from running, so no test works on a core that
    // did not start.
    ASSERT_EQ(core->init_failure(), "");
  }
  // The largest files come as a request of 28 MB, whose reading alone takes
  // seconds in this build (the JSON reader linked into the program is the
  // test code's unoptimised copy) and several times that on a loaded
  // machine: the reply's limit, there to catch a hang, allows for it.
  json add(const json& params) {
    return test::call(core->core, "invoices.manualAdd", params, std::chrono::seconds(120));
  }
  // Uses EXPECT because ASSERT macros return without a value and cannot be used in a function that
  // returns one. After a refusal the test therefore goes on with whatever "data" holds; the dumped
  // reply shows the real cause.
  json add_ok(const json& params) {
    auto reply = add(params);
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["data"];
  }
  // Leaves out scopeId, and the core then files the invoice under "personal". Tests that need
  // another scope, a hint or a member list add it to the returned object.
  static json file(std::string_view bytes, std::string filename, std::string mime) {
    return {{"fileB64", base64url::encode_standard(bytes)}, {"filename", filename}, {"mime", mime}};
  }
  // Gives the result as text: columns joined by "|", rows by a line break, and SQL nulls as
  // "<null>". Queries that can return several rows need an ORDER BY to compare reliably.
  std::string sql(const std::string& query) {
    // The connection is opened at the first query and kept for the rest of the test, by which time
    // the core has started in the folder.
    if (!db) {
      auto opened = db::Connection::open(root.path() / "mail_cache.db");
      EXPECT_TRUE(opened);
      db = std::move(*opened);
    }
    auto stmt = db->prepare(query);
    if (!stmt) {
      ADD_FAILURE() << query << ": " << stmt.error().text();
      return "";
    }
    std::string out;
    for (;;) {
      auto row = stmt->step();
      EXPECT_TRUE(row) << query;
      // An error and the end of the rows both stop the loop. The error must be tested first, as a
      // failed step has no value to look at.
      if (!row || !*row) break;
      if (!out.empty()) out += "\n";
      for (int i = 0; i < stmt->column_count(); ++i)
        out += (i ? "|" : "") + stmt->optional_text_at(i).value_or("<null>");
    }
    return out;
  }

  // Members are destroyed in reverse order, so the connection closes first, then the core ends,
  // and the folder's owner goes last. Keep root declared before both.
  test::TempDir root;
  std::unique_ptr<test::CoreOnRoot> core;
  std::unique_ptr<db::Connection> db;
};

TEST_F(InvoiceManualAddBridge, RefusesWhatItCannotAdd) {
  const auto pdf = test::make_pdf({{}});
  struct Case {
    json params;
    std::string provider, message;
  };
  // INVALID_ARGS covers the parameters and their encoding, INVALID_INPUT the decoded content. One
  // character over the limit makes a length that is not a multiple of 4, yet the answer is "file
  // too large": the length is checked before the decoding. "AA-A" fails because "-" belongs to the
  // URL-safe alphabet, not the standard one.
  const Case cases[] = {
      {json::object(), "INVALID_ARGS", "fileB64 is required"},
      {{{"fileB64", ""}}, "INVALID_ARGS", "fileB64 is required"},
      {{{"fileB64", 7}}, "INVALID_ARGS", "fileB64 is required"},
      {{{"scopeId", ""}, {"fileB64", "AA=="}}, "INVALID_ARGS", "scopeId must be non-empty"},
      {{{"fileB64", "AAA"}}, "INVALID_ARGS", "fileB64 is not valid base64: length 3 is not a multiple of 4"},
      {{{"fileB64", "AA-A"}}, "INVALID_ARGS", "fileB64 is not valid base64: invalid character at offset 2"},
      {{{"fileB64", std::string(kMaxBase64Chars + 1, 'A')}}, "INVALID_ARGS", "file too large"},
      {{{"fileB64", "AA=="}}, "INVALID_INPUT", "file is not a supported original document"},
      {file(pdf, "scan.jpg", "image/jpeg"), "INVALID_INPUT",
       "file bytes do not match the declared invoice document format"},
      {file(pdf, "upload", "application/octet-stream"), "INVALID_INPUT", "unsupported invoice document format"},
  };
  for (const auto& c : cases) {
    // Many rows share their codes, so the trace names the row by its message.
    SCOPED_TRACE(c.message);
    test::expect_error(add(c.params), "VALIDATION_FAILED", c.provider, 400, c.message);
  }
}

TEST_F(InvoiceManualAddBridge, TheLargestEncodedFileIsDecodedAndItsSizeChecked) {
  // 27,962,028 characters without padding decode to 20,971,521 bytes: one
  // too many.
  test::expect_error(add({{"fileB64", std::string(kMaxBase64Chars, 'A')}}), "VALIDATION_FAILED", "INVALID_ARGS", 400,
                     "file too large: 20971521 bytes (max 20971520)");
}

TEST_F(InvoiceManualAddBridge, AnUnreadablePdfIsAPlaceholderAndTheSameFileAgainADuplicate) {
  const auto pdf = test::make_pdf({{}});
  // The PDF is given no text lines, so no extractor can read it. It is still stored, as a
  // placeholder with the low confidence of 3000 and marked for review.
  const auto first = add_ok(file(pdf, "scan-1.pdf", "application/pdf"));
  EXPECT_EQ(first["outcome"], "inserted");
  EXPECT_EQ(first["providerKind"], "invoice_document");
  EXPECT_EQ(first["confidenceBp"], 3000);
  EXPECT_EQ(first["needsReview"], true);
  const std::string id = first["invoiceId"];
  // The event is fetched before the second add, so it can only come from the first one.
  auto event = test::next_event_named(core->core, "invoices.changed");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->dump().find("\"manual\"") != std::string::npos, true) << event->dump();
  EXPECT_NE(event->dump().find(id), std::string::npos) << event->dump();

  const auto second = add_ok(file(pdf, "scan-2.pdf", "application/pdf"));
  EXPECT_EQ(second["outcome"], "duplicate");
  EXPECT_EQ(second["invoiceId"], id);

  const auto sha = blob_store::sha256_hex(pdf);
  // The document id is built from the invoice id and the first 12 hex digits of the file's
  // SHA-256. The same bytes therefore lead to the same row, which now carries the name of the
  // second upload instead of being joined by another row.
  EXPECT_EQ(sql("SELECT document_id, filename, format, is_primary, size_bytes FROM invoice_documents"),
            "doc-manual-" + id + "-" + sha.substr(0, 12) + "|scan-2.pdf|pdf|1|" + std::to_string(pdf.size()));
  // Masking with 34 looks at the bits 32 and 2 alone, so other flags may change without breaking
  // this check; both must be set.
  EXPECT_EQ(sql("SELECT scope_id, source, system_flags & 34, blob_sha256 FROM invoices"), "personal|manual|34|" + sha);
  // Still a single run after two adds: the duplicate left no run of its own.
  EXPECT_EQ(sql("SELECT run_id, extractor, outcome FROM invoice_extraction_runs"),
            "run-" + id + "|invoice_document|success");
  EXPECT_EQ(sql("SELECT filename FROM invoice_local_imports"), "scan-2.pdf");

  // Another scope holds its own copy.
  auto other = file(pdf, "scan.pdf", "application/pdf");
  // Duplicates are looked up within a scope, so the same bytes are new to "work".
  other["scopeId"] = "work";
  EXPECT_EQ(add_ok(other)["outcome"], "inserted");
}

TEST_F(InvoiceManualAddBridge, AZipIsOpenedAsAnArchive) {
  const auto pdf = test::make_pdf({{}});
  // The archive is recognised by its name, whatever the case, though its MIME type says nothing.
  // The text file inside is passed over and gets no entry in the results.
  const auto zip = test::make_zip({{"docs/scan.pdf", pdf}, {"readme.txt", "not an invoice"}});
  auto params = file(zip, "archive.ZIP", "application/octet-stream");
  const auto reply = add_ok(params);
  EXPECT_EQ(reply["outcome"], "inserted");
  ASSERT_EQ(reply["results"].size(), 1u) << reply.dump();
  EXPECT_EQ(reply["results"][0]["filename"], "docs/scan.pdf");
  EXPECT_EQ(reply["results"][0]["outcome"], "inserted");
  EXPECT_EQ(reply["invoiceIds"], json::array({reply["invoiceId"]}));
  // The member's name is kept as data.
  EXPECT_EQ(sql("SELECT filename, mime_type FROM invoice_documents"), "docs/scan.pdf|application/pdf");

  // Braces around one string make a JSON array with one item, not a string; a bare string is among
  // the refused values below. A well-formed name that is not in the archive is INVALID_INPUT,
  // while a malformed list is INVALID_ARGS.
  params["onlyFilenames"] = {"nope.pdf"};
  test::expect_error(add(params), "VALIDATION_FAILED", "INVALID_INPUT", 400, "ZIP contains no requested originals");
  for (const json& bad : {json::array(), json::array({""}), json::array({1}), json("docs/scan.pdf"),
                          json(std::vector<std::string>(129, "docs/scan.pdf"))}) {
    params["onlyFilenames"] = bad;
    test::expect_error(add(params), "VALIDATION_FAILED", "INVALID_ARGS", 400, "onlyFilenames must name ZIP originals");
  }
  // A member of an archive goes through the same duplicate check as a file added alone.
  params["onlyFilenames"] = {"docs/scan.pdf"};
  const auto again = add_ok(params);
  EXPECT_EQ(again["results"][0]["outcome"], "duplicate");

  // Nothing supported inside, and an archive whose every member fails.
  test::expect_error(add(file(test::make_zip({{"a.txt", "x"}}), "a.zip", "application/zip")), "VALIDATION_FAILED",
                     "INVALID_INPUT", 400, "ZIP contains no supported originals");
  // A GIF goes on as "image/jpeg"; a picture named .pdf fails alone.
  const auto gif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;", 35);
  const auto pictures = add_ok(file(test::make_zip({{"receipt.gif", gif}}), "b.zip", "APPLICATION/ZIP"));
  EXPECT_EQ(pictures["results"][0]["outcome"], "inserted") << pictures.dump();
  EXPECT_EQ(sql("SELECT mime_type, format FROM invoice_documents WHERE filename = 'receipt.gif'"), "image/jpeg|image");
  const auto failed = add_ok(file(test::make_zip({{"fake.pdf", gif}}), "c.zip", "application/zip"));
  // An archive whose members all fail still gets a successful reply, with a null invoice id and
  // the reason in the member's own result. That differs from an archive with nothing supported
  // inside, which is refused as a whole.
  EXPECT_EQ(failed["outcome"], "failed");
  EXPECT_EQ(failed["invoiceId"], nullptr);
  EXPECT_EQ(failed["invoiceIds"], json::array());
  EXPECT_EQ(failed["confidenceBp"], 0);
  EXPECT_EQ(failed["needsReview"], false);
  EXPECT_EQ(failed["results"], json::parse(R"([{"errorCode":"INVALID_INPUT","filename":"fake.pdf","outcome":"failed"}])"));
}

// A member name in the code page of a Chinese system (GBK, no UTF-8 flag)
// comes back readable in the reply and the library; one holding a NUL is
// refused before anything is read.
TEST_F(InvoiceManualAddBridge, ZipMemberNamesAreAnsweredAsReadableText) {
  const auto pdf = test::make_pdf({{}});
  // The two GBK characters take four bytes, like the four X they replace, so the name keeps its
  // length of 8 bytes. The expected name is the same two characters in UTF-8, three bytes each.
  const auto gbk = test::with_raw_name(test::make_zip({{"XXXX.pdf", pdf}}), "XXXX.pdf", "\xB7\xA2\xC6\xB1.pdf");
  const auto reply = add_ok(file(gbk, "gbk.zip", "application/zip"));
  ASSERT_EQ(reply["results"].size(), 1u) << reply.dump();
  EXPECT_EQ(reply["results"][0]["filename"], "\xE5\x8F\x91\xE7\xA5\xA8.pdf");
  EXPECT_EQ(reply["results"][0]["outcome"], "inserted");
  EXPECT_EQ(sql("SELECT filename FROM invoice_documents"), "\xE5\x8F\x91\xE7\xA5\xA8.pdf");

  // The length 6 is passed because a string built from the bare literal would end at the NUL. The
  // placeholder name "x#.pdf" has the same length.
  const auto nul = test::with_raw_name(test::make_zip({{"x#.pdf", pdf}}), "x#.pdf", std::string("x\0.pdf", 6));
  test::expect_error(add(file(nul, "nul.zip", "application/zip")), "VALIDATION_FAILED", "INVALID_INPUT", 400,
                     "unsafe ZIP member");
}

TEST_F(InvoiceManualAddBridge, AVatXmlIsIndexedByItsWordsAndItsPdfTwinSupplementsIt) {
  const auto xml = add_ok(file(kVatXml, "invoice.xml", "application/xml"));
  EXPECT_EQ(xml["outcome"], "inserted");
  EXPECT_EQ(xml["providerKind"], "vat_cn_xml");
  EXPECT_EQ(xml["needsReview"], false);
  const std::string id = xml["invoiceId"];
  // A space is put at both ends so that the first and last words can also be found as whole words
  // between spaces.
  const auto issuer = " " + sql("SELECT issuer FROM invoices_fts") + " ";
  for (const auto* word : {" 北京 ", " 百度 ", " 有限公司 ", " 科技 "}) EXPECT_NE(issuer.find(word), std::string::npos) << issuer;
  EXPECT_EQ(issuer.find("  "), std::string::npos) << issuer;
  EXPECT_EQ(sql("SELECT invoice_number FROM invoices_fts"), "24442000000012345678");
  // The quotes make the word a phrase of the full-text query. The match shows that the index can
  // find a word from inside the company name, which is written without spaces.
  EXPECT_EQ(sql("SELECT count(*) FROM invoices_fts WHERE invoices_fts MATCH '\"百度\"'"), "1");
  // The run records the extractor with its cheap score.
  EXPECT_EQ(sql("SELECT extractor, probe_cheap_score > 0 FROM invoice_extraction_runs"), "vat_cn_xml|1");

  // The PDF differs in bytes and format but describes the same invoice, so it joins the held one
  // instead of adding a second.
  const auto pdf = add_ok(file(test::make_pdf({test::vat_invoice_lines()}), "invoice.pdf", "application/pdf"));
  EXPECT_EQ(pdf["outcome"], "supplemented") << pdf.dump();
  EXPECT_EQ(pdf["invoiceId"], id);
  // The PDF takes over as the primary document although the XML came first.
  EXPECT_EQ(sql("SELECT format, is_primary FROM invoice_documents ORDER BY format"), "pdf|1\nxml|0");
  EXPECT_EQ(sql("SELECT count(*) FROM invoices"), "1");
}

// An OFD package whose page holds the text fixture's lines.
std::string vat_ofd() {
  std::string codes;
  // The lines go into the XML unescaped, so the fixture's lines must not contain "&" or "<".
  for (const auto& line : test::vat_invoice_lines())
    codes += "<ofd:TextObject><ofd:TextCode X=\"0\">" + line + "</ofd:TextCode></ofd:TextObject>";
  const auto page = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Page xmlns:ofd=\"http://www.ofdspec.org/2016\">"
                    "<ofd:Content>" + codes + "</ofd:Content></ofd:Page>";
  return test::make_zip({{"OFD.xml", "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"/>"},
                         {"Doc_0/Pages/Page_0/Content.xml", page}});
}

TEST_F(InvoiceManualAddBridge, TheOfdTwinOfAHeldPdfSupplementsItAndThePdfStaysPrimary) {
  const auto pdf = add_ok(file(test::make_pdf({test::vat_invoice_lines()}), "invoice.pdf", "application/pdf"));
  ASSERT_EQ(pdf["outcome"], "inserted") << pdf.dump();
  // The order is the reverse of the XML test: here the PDF is held first, and the later OFD does
  // not take its place as primary.
  const auto ofd = add_ok(file(vat_ofd(), "invoice.ofd", "application/ofd"));
  EXPECT_EQ(ofd["outcome"], "supplemented") << ofd.dump();
  EXPECT_EQ(ofd["invoiceId"], pdf["invoiceId"]);
  EXPECT_EQ(sql("SELECT format, is_primary FROM invoice_documents ORDER BY format"), "ofd|0\npdf|1");
}

TEST_F(InvoiceManualAddBridge, AForcedExtractorRunsAloneAndItsFailureLeavesAPlaceholder) {
  auto xml = kVatXml;
  // The other number makes this a different invoice with different bytes. The second add below
  // sends the unchanged XML to the same scope and expects "inserted", which a repeat of the same
  // bytes would not give.
  xml.replace(xml.find("24442000000012345678"), 20, "24442000000099999999");
  auto params = file(xml, "forced.xml", "application/xml");
  params["hintJson"] = {{"forcedProvider", "vat_cn_xml"}};
  const auto forced = add_ok(params);
  EXPECT_EQ(forced["providerKind"], "vat_cn_xml");
  // No probe ran: the record holds a cheap score of 0 and no deep score.
  EXPECT_EQ(sql("SELECT extractor, probe_cheap_score, probe_deep_score FROM invoice_extraction_runs"),
            "vat_cn_xml|0|<null>");

  // The PDF extractor cannot read XML; its failure is the placeholder.
  params = file(kVatXml, "other.xml", "application/xml");
  params["hintJson"] = {{"forcedProvider", "generic_pdf"}};
  // The XML extractor could read this file, as the earlier test shows, but a forced extractor has
  // no fallback, so the result is the placeholder.
  const auto failed = add_ok(params);
  EXPECT_EQ(failed["outcome"], "inserted");
  EXPECT_EQ(failed["providerKind"], "invoice_document");
  EXPECT_EQ(failed["confidenceBp"], 3000);
  EXPECT_EQ(failed["needsReview"], true);
}

// Which extractor reads a file, and the run it leaves: the cheap probes of
// the registry decide; a tie is decided by deep probes (VAT PDF extractor
// before the generic one); a failed extraction falls back to the next
// qualified extractor; when none reads it the file is a placeholder. Each
// case adds its file to a scope of its own.
TEST_F(InvoiceManualAddBridge, TheRegistryOrderDecidesWhichExtractorReadsAFile) {
  const auto vat_pdf = test::make_pdf({test::vat_invoice_lines()});
  const auto receipt_pdf = test::make_pdf({{"Receipt", "Total: EUR 12.50"}});
  const auto notes_pdf = test::make_pdf({{"Meeting notes", "nothing to pay"}});
  struct Case {
    std::string name;
    // Points at one of the three PDFs above, which must outlive the table.
    const std::string* bytes;
    std::string filename;
    std::optional<std::string> forced;
    std::string provider_kind;
    std::string run;  // extractor|cheap score|deep score
  };
  // The file name feeds the cheap score: the same VAT PDF scores 5000 as document.pdf and 9200 as
  // fapiao.pdf. At 5000 it ties with the generic extractor and the deep probe settles it with
  // 9800; at 9200 it leads alone and no deep score is recorded. The receipt named fapiao.pdf falls
  // back to the generic extractor, whose own 5000 is recorded, not the leader's score. A
  // placeholder's run has a score of 0.
  const Case cases[] = {
      {"tie on the cheap score, the deep probe decides", &vat_pdf, "document.pdf", {}, "vat_cn_e",
       "vat_cn_e|5000|9800"},
      {"one leader extracts without a deep probe", &vat_pdf, "fapiao.pdf", {}, "vat_cn_e", "vat_cn_e|9200|<null>"},
      {"an unknown forced extractor is as none", &vat_pdf, "fapiao.pdf", "no_such_extractor", "vat_cn_e",
       "vat_cn_e|9200|<null>"},
      {"the leader fails, the next qualified one reads it", &receipt_pdf, "fapiao.pdf", {}, "generic_pdf",
       "generic_pdf|5000|<null>"},
      {"no deep score qualifies", &notes_pdf, "document.pdf", {}, "invoice_document", "invoice_document|0|<null>"},
      {"every qualified extractor fails", &notes_pdf, "fapiao.pdf", {}, "invoice_document",
       "invoice_document|0|<null>"},
  };
  int scope = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto params = file(*c.bytes, c.filename, "application/pdf");
    // The same VAT PDF is added by three cases, and within one scope the later ones would be
    // duplicates.
    params["scopeId"] = "case-" + std::to_string(++scope);
    if (c.forced) params["hintJson"] = {{"forcedProvider", *c.forced}};
    const auto added = add_ok(params);
    EXPECT_EQ(added["outcome"], "inserted");
    EXPECT_EQ(added["providerKind"], c.provider_kind);
    const std::string id = added.value("invoiceId", "");
    // The runs of earlier cases stay in the table, so the query is narrowed to this case's
    // invoice.
    EXPECT_EQ(sql("SELECT extractor, probe_cheap_score, probe_deep_score FROM invoice_extraction_runs "
                  "WHERE invoice_id = '" + id + "'"),
              c.run);
  }
}

}  // namespace
}  // namespace pimo::invoice::manual_add
