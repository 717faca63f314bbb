/*
 * Pins the exact stored and sent forms of invoice records: generated ids, status words, source
 * references, external references and the JSON of library and search rows. The expected texts are
 * compared byte for byte, so a change in key order, null handling or number format shows up here.
 * Rows are read from a prepared statement through a table of remembered column places, then turned
 * into JSON. The last test ties the two ways of producing that JSON together: the object form and
 * the direct writer must give the same reply.
 */
#include "core/invoice/records.h"

#include <gtest/gtest.h>

#include "core/blob_store.h"
#include "core/db.h"
#include "core/dispatcher.h"
#include "core/handler_support.h"
#include "core/record.h"
#include "support/fake_environment.h"
#include "support/schema_support.h"

namespace pimo::invoice {
namespace {

using nlohmann::json;

TEST(InvoiceRecordIds, Forms) {
  test::FakeEnvironment fake;
  fake.set_wall_clock([] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000)); });
  // The clock gives the middle part of a new id and the low 32 bits of the random number give the
  // last, as eight hex digits: 0xFFFFFFFF00000A0B ends up as 00000a0b.
  fake.set_random([] { return 0xFFFF'FFFF'0000'0A0BULL; });
  EXPECT_EQ(new_invoice_id(), "inv-1700000000000-00000a0b");
  EXPECT_EQ(new_prefixed_id("sub"), "sub-1700000000000-00000a0b");
  // The length is given because the literal holds NUL separators, at which a plain C string would
  // stop after "inv-1". It counts 5 + 1 + 4 + 1 + 3 = 14. The separators keep parts that would
  // join to the same text apart.
  const std::string key("inv-1\0acct\0msg", 14);
  EXPECT_EQ(source_id("inv-1", "acct", "msg"), "src-" + blob_store::sha256_hex(key));
  // Of the 16 hash characters passed in, the id keeps the first 12.
  EXPECT_EQ(manual_document_id("inv-1", "0123456789abcdef"), "doc-manual-inv-1-0123456789ab");
  EXPECT_EQ(line_id("inv-1", 3), "line-inv-1-3");
  EXPECT_EQ(void_id("inv-2"), "void-inv-2");
  EXPECT_EQ(extraction_run_id("inv-1"), "run-inv-1");
}

// The words go both ways, from text to status and back, and case counts: "Reviewed" is refused, as
// is an empty text.
TEST(InvoiceRecordStatus, SixWordsExactly) {
  for (auto word : {"inbox", "reviewed", "pending_submit", "reimbursed", "archived", "void"}) {
    auto status = parse_status(word);
    ASSERT_TRUE(status) << word;
    EXPECT_EQ(status_text(*status), word);
  }
  EXPECT_FALSE(parse_status("Reviewed"));
  EXPECT_FALSE(parse_status(""));
  EXPECT_TRUE(system_flags::needs_review(32));
  EXPECT_TRUE(system_flags::needs_review(2 | 16));
  // 16, 4 and 1 together do not ask for a review, so in the 2 | 16 case above it is the 2 that
  // does.
  EXPECT_FALSE(system_flags::needs_review(16 | 4 | 1));
}

// A source has two spellings of its kind: source_kind() uses a dot ("email.body") and the JSON
// text an underscore ("email_body"). Keys are in alphabetical order, and an absent thread id is
// written as null instead of being left out.
TEST(InvoiceRecordSource, StoredForms) {
  struct Case {
    InvoiceSourceRef ref;
    std::string_view kind;
    const char* json;
  };
  const Case cases[] = {
      {{EmailAttachmentSource{"a", "m", "att", "t"}}, "email.attachment",
       R"({"account_id":"a","attachment_id":"att","kind":"email_attachment","message_id":"m","thread_id":"t"})"},
      {{EmailBodySource{"a", "m", std::nullopt}}, "email.body",
       R"({"account_id":"a","kind":"email_body","message_id":"m","thread_id":null})"},
      {{ManualSource{"file:///x.pdf"}}, "manual", R"({"file_uri":"file:///x.pdf","kind":"manual"})"},
      {{UrlSource{"https://example.com/a"}}, "url", R"({"kind":"url","url":"https://example.com/a"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ref.source_kind(), c.kind);
    EXPECT_EQ(c.ref.to_json_text(), c.json);
    auto back = InvoiceSourceRef::from_json_text(c.json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.ref);
  }
  // Reading is wider than writing: the dotted kind is understood too, and a missing thread_id
  // reads like null.
  auto dotted = InvoiceSourceRef::from_json_text(R"({"kind":"email.body","account_id":"a","message_id":"m"})");
  ASSERT_TRUE(dotted);
  EXPECT_EQ(*dotted, (InvoiceSourceRef{EmailBodySource{"a", "m", std::nullopt}}));
  // An unknown kind and a known kind without its required field are both errors.
  EXPECT_FALSE(InvoiceSourceRef::from_json_text(R"({"kind":"fax"})"));
  EXPECT_FALSE(InvoiceSourceRef::from_json_text(R"({"kind":"url"})"));
  EXPECT_TRUE(is_mail_source_kind("email.body"));
  EXPECT_FALSE(is_mail_source_kind("manual"));
}

TEST(InvoiceRecordOrigin, ExternalReferences) {
  using namespace origin_ref;
  // The extra parentheses are for the preprocessor, which would split the macro's arguments at the
  // comma inside the braces. A VAT invoice has no external reference, unlike the other origins
  // here.
  EXPECT_EQ((OriginRef{VatInvoice{"913", "0001"}}.to_external_ref()), std::nullopt);
  EXPECT_EQ(OriginRef{StripeCharge{"ch_1"}}.to_external_ref(), "stripe:charge_ch_1");
  EXPECT_EQ(OriginRef{AmazonOrder{"123-4"}}.to_external_ref(), "amazon:order_123-4");
  EXPECT_EQ(OriginRef{AppleTransaction{"MX1"}}.to_external_ref(), "apple:transaction_MX1");
  EXPECT_EQ((OriginRef{IssuerReference{"didi", "42"}}.to_external_ref()), "didi:42");
}

TEST(InvoiceLibraryRow, FromTheQueryRow) {
  auto db = test::database_at(db::kLatestSchemaVersion);
  auto stmt = db.conn->prepare(
      "SELECT 'inv-1' AS invoice_id, 'personal' AS scope_id, NULL AS account_id, 'didi' AS provider_kind, "
      "'inbox' AS status, 'CNY' AS currency, 1234 AS amount_total_minor, 34 AS system_flags, "
      "NULL AS issued_at_ms, 'Didi' AS issuer, NULL AS issuer_tax_id, NULL AS buyer, NULL AS buyer_tax_id, "
      "'didi' AS issuer_key, NULL AS buyer_key, '42' AS invoice_number, 9000 AS confidence, 1 AS mail_origin, "
      "1 AS manual_origin, 0 AS original_ready, 'pdf,ofd,pdf' AS formats");
  ASSERT_TRUE(stmt);
  // The statement must stand on a row before read_row can take values from it.
  ASSERT_TRUE(stmt->step().value());
  // Empty for the first read, which fills in where each column was found; the same vector then
  // goes to a statement with another column order.
  std::vector<int> remembered;
  auto row = library::read_row(*stmt, &remembered);
  ASSERT_TRUE(row) << row.error();
  // The same names in another order: the remembered places are checked, not
  // trusted, so a reused table still reads each value from its own column.
  auto reordered = db.conn->prepare(
      "SELECT 'didi' AS issuer_key, NULL AS buyer_key, '42' AS invoice_number, 9000 AS confidence, "
      "1 AS mail_origin, 1 AS manual_origin, 0 AS original_ready, 'pdf,ofd,pdf' AS formats, 'inv-1' AS invoice_id, "
      "'personal' AS scope_id, NULL AS account_id, 'didi' AS provider_kind, 'inbox' AS status, 'CNY' AS currency, "
      "1234 AS amount_total_minor, 34 AS system_flags, NULL AS issued_at_ms, 'Didi' AS issuer, "
      "NULL AS issuer_tax_id, NULL AS buyer, NULL AS buyer_tax_id");
  ASSERT_TRUE(reordered);
  ASSERT_TRUE(reordered->step().value());
  auto again = library::read_row(*reordered, &remembered);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *row);
  // Several values are derived on the way to JSON: 'pdf,ofd,pdf' loses its duplicate and is sorted
  // to ["ofd","pdf"], the two origin flags become the list ["mail","manual"], and original_ready 0
  // becomes false.
  EXPECT_EQ(library::row_json(*row).dump(),
            R"({"accountId":null,"amountTotalMinor":1234,"buyer":null,"buyerKey":null,"buyerTaxId":null,)"
            R"("confidenceBp":9000,"currency":"CNY","documentFormats":["ofd","pdf"],"hasOriginalDocument":false,)"
            R"("invoiceId":"inv-1","invoiceNumber":"42","issuedAtMs":null,"issuer":"Didi","issuerKey":"didi",)"
            R"("issuerTaxId":null,"providerKind":"didi","scopeId":"personal","sourceKinds":["mail","manual"],)"
            R"("status":"inbox","systemFlags":34})");
  // Without formats or origins both lists are written as empty arrays, not as null.
  library::LibraryRow bare;
  bare.formats.reset();
  EXPECT_EQ(library::row_json(bare)["sourceKinds"], json::array());
  EXPECT_EQ(library::row_json(bare)["documentFormats"], json::array());

  // invoice_id is found, so the error names scope_id, the first column that is not.
  auto missing = db.conn->prepare("SELECT 'inv-1' AS invoice_id");
  ASSERT_TRUE(missing);
  ASSERT_TRUE(missing->step().value());
  EXPECT_EQ(library::read_row(*missing).error(), "library row: column scope_id is missing");
}

TEST(InvoiceSearchRow, Json) {
  search::InvoiceSummaryRow row{"inv-1", "personal", "didi", "void", "USD", -5, 1, 10, "I", std::nullopt, "N", 7000};
  EXPECT_EQ(row.to_json().dump(),
            R"({"amountTotalMinor":-5,"buyer":null,"confidenceBp":7000,"currency":"USD","invoiceId":"inv-1",)"
            R"("invoiceNumber":"N","issuedAtMs":10,"issuer":"I","providerKind":"didi","scopeId":"personal",)"
            R"("status":"void","systemFlags":1})");
}

// The rows a page writes straight to its reply read exactly as the reply
// writer writes their JSON objects: non-ASCII, escapes, control characters,
// nulls, empty lists and text that is not UTF-8 (replaced the same way).
TEST(InvoiceRowText, SameBytesAsTheReplyWriter) {
  // Both helpers end in dispatcher::write_reply, so the comparison covers the whole reply and not
  // just the row's own text.
  auto reply_of = [](const json& object) { return dispatcher::write_reply(handler_support::success(object)); };
  // write must be finished before out is moved, since the writer appends to that string.
  auto written = [](auto write) {
    std::string out;
    record::Writer w(out);
    write(w);
    return dispatcher::write_reply(handler_support::success_text(std::move(out)));
  };
  // The fields are set by position, so their order in LibraryRow matters here. The texts bring
  // quotes, a backslash, a tab and other control characters, and the formats hold an empty item
  // and a duplicate.
  library::LibraryRow full{"inv-1", "personal", "acct-1", "vat_cn", "inbox", "CNY", -1234, 34, 1'700'000'000'000,
                           "北京百度网讯科技有限公司", " 91 1 ", "Ann \"the buyer\" \\ O'Neil", "tax\t1",
                           "tax:911", "name:ann", "0042\n\r\b\f", 9000, true, true, true, "pdf,ofd,,pdf,xml"};
  library::LibraryRow bare;
  library::LibraryRow odd = full;
  // Three kinds of broken UTF-8: bytes that cannot occur at all, a lead byte followed by "(", and
  // a three-byte sequence cut off after two.
  odd.issuer = "bad \xff\xfe byte \xc3\x28 and \xe2\x82";
  odd.invoice_id = "inv-\x01\x1f\x7f";
  odd.buyer = "emoji 😀 and U+2028 \u2028";
  odd.account_id.reset();
  odd.issued_at_ms = -1;
  odd.mail_origin = false;
  // A lone comma has nothing but empty items, which is not the same input as no formats at all.
  odd.formats = ",";
  for (const auto& row : {full, bare, odd}) {
    EXPECT_EQ(written([&](record::Writer& w) { library::write_row(row, w); }), reply_of(library::row_json(row)))
        << row.invoice_id;
    // Built from the same row, so the odd texts also pass through the summary's own writer.
    search::InvoiceSummaryRow summary{row.invoice_id,   row.scope_id,  row.provider_kind,   row.status,
                                      row.currency,     row.amount_total_minor, row.system_flags, row.issued_at_ms,
                                      row.issuer,       row.buyer,     row.invoice_number,  row.confidence};
    EXPECT_EQ(written([&](record::Writer& w) { summary.write(w); }), reply_of(summary.to_json())) << row.invoice_id;
  }
}

}  // namespace
}  // namespace pimo::invoice
