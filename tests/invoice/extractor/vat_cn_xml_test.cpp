// The VAT invoice XML extractor: the local-name field map, amounts, dates,
// tax rates, red-letter invoices, and the mail-text fallback.
#include <gtest/gtest.h>

#include "core/invoice/extractor/vat_cn_xml.h"
#include "support/files.h"
#include "support/imap_fakes.h"
#include "support/temp_dir.h"

namespace pimo::invoice::extractor::vat_cn_xml {
namespace {

using money::Currency;
using money::CurrencyCode;
using money::Money;

constexpr std::string_view kNumbers[] = {"InvoiceNumber", "EIid", "InvoiceNo", "InvoiceNum"};
constexpr std::string_view kBuyers[] = {"BuyerName", "PurchaserName"};
constexpr std::string_view kSellers[] = {"SellerName", "SalesName", "IssuerName"};
constexpr std::string_view kTotals[] = {"TotalAmount", "AmountWithTax"};

Money cny(std::int64_t minor) { return Money{minor, Currency(CurrencyCode::CNY)}; }

const std::string kFull = R"(<?xml version="1.0" encoding="UTF-8"?>
<EInvoice xmlns:a="urn:x">
  <Header><a:InvoiceNumber>24442000000012345678</a:InvoiceNumber><InvoiceNo>2</InvoiceNo></Header>
  <InvoiceCode>044001900111</InvoiceCode>
  <IssueTime>2024-03-01T10:20:30</IssueTime>
  <SellerName>上海示例 &amp; 贸易</SellerName><SellerIdNum>91310000MA02WXYZ9K</SellerIdNum>
  <BuyerName><![CDATA[北京测试科技有限公司]]></BuyerName><BuyerIdNum>91110000MA01ABCD1X</BuyerIdNum>
  <TotalTax-includedAmount>¥1,130.00</TotalTax-includedAmount>
  <TotalTaxAm>130.00</TotalTaxAm><TotalAmWithoutTax>1000.00</TotalAmWithoutTax>
  <TaxRate>13%</TaxRate><CheckCode>12345678901234567890</CheckCode>
</EInvoice>)";

class InvoiceVatXml : public ::testing::Test {
 protected:
  std::string file(std::string_view xml, std::string name = std::string(64, 'b')) {
    auto path = dir_.path() / name;
    test::write_file(path, xml);
    paths_.push_back(path.string());
    return paths_.back();
  }
  ExtractResult extract(const std::string& path, std::optional<std::string> body = std::nullopt) {
    ExtractInput in;
    in.mime = "application/xml";
    in.blob_path = path;
    if (body) in.body_text = *body;
    VatCnXmlExtractor x;
    return test::run_io<ExtractResult>([&] { return x.extract(in); });
  }
  std::uint16_t deep(const std::string& path) {
    ExtractInput in;
    in.blob_path = path;
    VatCnXmlExtractor x;
    return test::run_io<ProbeResult>([&] { return x.probe_deep(in); }).score;
  }
  test::TempDir dir_;
  std::vector<std::string> paths_;
};

TEST_F(InvoiceVatXml, EveryField) {
  auto path = file(kFull);
  auto d = extract(path);
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->provider_kind, "vat_cn_xml");
  EXPECT_EQ(d->ocr_engine, "structured_xml");
  EXPECT_EQ(d->locale, "zh-CN");
  EXPECT_EQ(d->invoice_number, "24442000000012345678");
  EXPECT_EQ(d->invoice_code, "044001900111");
  EXPECT_EQ(d->check_code, "12345678901234567890");
  EXPECT_EQ(d->issuer, "上海示例 & 贸易");
  EXPECT_EQ(d->issuer_tax_id, "91310000MA02WXYZ9K");
  EXPECT_EQ(d->buyer, "北京测试科技有限公司");
  EXPECT_EQ(d->buyer_tax_id, "91110000MA01ABCD1X");
  EXPECT_EQ(d->issued_at_ms, 1'709'222'400'000);
  EXPECT_EQ(d->amount_total, cny(113000));
  EXPECT_EQ(d->amount_tax, cny(13000));
  EXPECT_EQ(d->amount_excl_tax, cny(100000));
  EXPECT_EQ(d->tax_rate_bp, 1300);
  EXPECT_EQ(d->confidence_bp, 9900);
  EXPECT_EQ(d->blob_sha256, std::string(64, 'b'));
  EXPECT_EQ(d->source, DraftSource::file(path, ""));
  EXPECT_FALSE(d->is_reversal);
  EXPECT_EQ(deep(path), 10000);
}

TEST_F(InvoiceVatXml, FieldMapRules) {
  struct Row {
    std::string xml;
    std::optional<std::string> number, buyer, seller;
  };
  const Row rows[] = {
      {"<r><InvoiceNumber>  </InvoiceNumber><EIid>2444</EIid></r>", "2444", {}, {}},
      {"<r><a:InvoiceNumber>1</a:InvoiceNumber><InvoiceNo>2</InvoiceNo></r>", "1", {}, {}},
      {"<r><InvoiceNo>2</InvoiceNo><x:InvoiceNumber>1</x:InvoiceNumber></r>", "1", {}, {}},
      {"<r><SellerName>A<e/>B</SellerName></r>", {}, {}, "A"},
      {"<r><BuyerName><b>X</b>tail</BuyerName></r>", {}, {}, {}},
      {"<r><SalesName>S</SalesName><PurchaserName>P</PurchaserName></r>", {}, "P", "S"},
  };
  for (const auto& r : rows) {
    auto map = parse_invoice_xml_bytes(r.xml);
    ASSERT_TRUE(map) << r.xml;
    EXPECT_EQ(first_text(*map, kNumbers), r.number) << r.xml;
    EXPECT_EQ(first_text(*map, kBuyers), r.buyer) << r.xml;
    EXPECT_EQ(first_text(*map, kSellers), r.seller) << r.xml;
  }
  auto split = parse_invoice_xml_bytes("<r><SellerName>A<e/>B</SellerName><BuyerName><b>X</b>tail</BuyerName></r>");
  EXPECT_EQ(split->at("SellerName"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(split->at("b"), (std::vector<std::string>{"X"}));
  EXPECT_FALSE(split->contains("BuyerName"));

  auto undefined = parse_invoice_xml_bytes("<r><SellerName>A&nbsp;B</SellerName></r>");
  ASSERT_FALSE(undefined);
  EXPECT_TRUE(undefined.error().text().starts_with("XML entity decode: ")) << undefined.error().text();
  auto mismatched = parse_invoice_xml_bytes("<r><a></b></r>");
  ASSERT_FALSE(mismatched);
  EXPECT_TRUE(mismatched.error().text().starts_with("electronic invoice XML parse failed: "));
  auto doctype = parse_invoice_xml_bytes("<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>");
  ASSERT_FALSE(doctype);
  EXPECT_TRUE(doctype.error().text().starts_with("electronic invoice XML parse failed: "));
}

TEST(InvoiceVatXmlValues, AmountsDatesAndRates) {
  struct AmountRow {
    std::string text;
    std::optional<Money> expected;
  };
  const AmountRow amounts[] = {{"¥1,234.50", cny(123450)}, {"￥￥88", cny(8800)}, {" 12.30 ", cny(1230)},
                               {"¥ 1,234.50", std::nullopt}, {"1234.500", std::nullopt}};
  for (const auto& r : amounts) {
    XmlFieldMap map{{"TotalAmount", {r.text}}, {"AmountWithTax", {"5"}}};
    EXPECT_EQ(first_amount(map, kTotals), r.expected) << r.text;
  }
  const std::pair<std::string, std::optional<std::int64_t>> dates[] = {
      {"2024-05-06T10:20:30", 1'714'924'800'000}, {"2024-05-06 10:20", 1'714'924'800'000},
      {"2024年05月06日", 1'714'924'800'000},      {"+2024-+5-06", 1'714'924'800'000},
      {"20240506", std::nullopt},                {"2024-02-30", std::nullopt},
      {"2024-05", std::nullopt},                 {"2024-x-06", std::nullopt}};
  for (const auto& [text, expected] : dates) EXPECT_EQ(parse_xml_issue_date(text), expected) << text;
  const std::pair<std::string, std::optional<std::int32_t>> rates[] = {
      {"13%", 1300}, {"13", 1300}, {"0.13", 1300}, {"1", 10000}, {" 6 % ", std::nullopt},
      {"6%%", 600},  {"0.065", 650}, {"abc", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, expected] : rates) EXPECT_EQ(parse_tax_rate_bp(text), expected) << text;
}

TEST_F(InvoiceVatXml, RedLetterAndConfidence) {
  auto red = extract(file("<r><Title>红字发票</Title><TotalAmount>113.00</TotalAmount><SellerTaxId>S1</SellerTaxId>"
                          "<OriginalInvoiceNumber>99</OriginalInvoiceNumber></r>"));
  ASSERT_TRUE(red);
  EXPECT_EQ(red->amount_total, cny(-11300));
  EXPECT_TRUE(red->is_reversal);
  EXPECT_EQ(red->reference, DocumentReference(ReversalOf{"S1", "99"}));
  auto negative = extract(file("<r><TotalAmount>-113.00</TotalAmount></r>"));
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->amount_total, cny(-11300));
  EXPECT_TRUE(negative->is_reversal);
  EXPECT_FALSE(negative->reference);
  EXPECT_EQ(negative->confidence_bp, 8000);
  auto spaced = extract(file("<r><Kind> 红 字 </Kind><TotalAmount>5</TotalAmount></r>"));
  EXPECT_TRUE(spaced->is_reversal);
  auto mention = extract(file("<r><Note>红字说明</Note><TotalAmount>5</TotalAmount></r>"));
  EXPECT_FALSE(mention->is_reversal);
}

TEST_F(InvoiceVatXml, MailTextFallback) {
  const std::string body = "发票号码：24442000000012345678\n价税合计 ¥88.00\n";
  auto path = file("<r><SellerName>A&nbsp;B</SellerName><TotalAmount>1</TotalAmount></r>");
  auto d = extract(path, body);
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->provider_kind, "vat_cn_email_fallback");
  EXPECT_EQ(d->ocr_engine, "email_body_fallback");
  EXPECT_EQ(d->amount_total, cny(8800));
  EXPECT_EQ(d->confidence_bp, 6500);
  EXPECT_EQ(d->blob_sha256, std::string(64, 'b'));
  EXPECT_EQ(deep(path), 0);
  // Without a body: the XML error.
  auto no_body = extract(path);
  ASSERT_FALSE(no_body);
  EXPECT_TRUE(no_body.error().display().starts_with("parse: XML entity decode: "));
  auto no_total = extract(file("<r><InvoiceNumber>1</InvoiceNumber><TotalAmount>¥ 1</TotalAmount></r>"));
  ASSERT_FALSE(no_total);
  EXPECT_EQ(no_total.error().display(), "parse: invoice XML has no tax-included total");
  // The fallback's own failure replaces the XML error.
  auto bad_body = extract(path, "just some words of mail text");
  ASSERT_FALSE(bad_body);
  EXPECT_EQ(bad_body.error().display(), "parse: could not find invoice total amount");
  auto missing = extract((dir_.path() / "absent.xml").string(), body);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->blob_sha256, std::nullopt);
  ExtractInput no_path;
  VatCnXmlExtractor x;
  auto invalid = test::run_io<ExtractResult>([&] { return x.extract(no_path); });
  EXPECT_EQ(invalid.error().display(), "invalid input: invoice XML needs blob_path");
}

TEST(InvoiceVatXmlValues, CheapProbe) {
  VatCnXmlExtractor x;
  ExtractInput in;
  for (std::string_view mime : {"text/xml", "APPLICATION/XML"}) {
    in.mime = mime;
    EXPECT_EQ(x.probe_cheap(in).score, 10000) << mime;
  }
  in.mime = "text/xml; charset=utf-8";
  EXPECT_EQ(x.probe_cheap(in).score, 0);
  in.filename = "INVOICE.XML";
  EXPECT_EQ(x.probe_cheap(in), (ProbeResult{"structured_invoice_xml", 10000}));
}

}  // namespace
}  // namespace pimo::invoice::extractor::vat_cn_xml
