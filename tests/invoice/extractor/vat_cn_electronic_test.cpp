// The VAT text-field parser and the VAT electronic invoice extractor over
// text (mail bodies; the PDF path is in pdf_extraction_test.cpp).
#include <gtest/gtest.h>

#include "core/invoice/extractor/vat_cn_electronic.h"
#include "support/imap_fakes.h"
#include "tests/invoice/extractor/vat_text_fixture.h"

namespace pimo::invoice::extractor::vat_cn_electronic {
namespace {

using money::Currency;
using money::CurrencyCode;

ExtractionDraft parse_ok(std::string_view text) {
  auto d = parse_text_fields(text, "vat_cn_e", DraftSource::file("a.pdf", ""));
  EXPECT_TRUE(d) << (d ? "" : d.error().display());
  return d ? *d : ExtractionDraft{};
}

TEST(InvoiceVatText, EveryLabelledField) {
  auto d = parse_ok(test::vat_invoice_text());
  EXPECT_EQ(d.amount_total, (money::Money{123456, Currency(CurrencyCode::CNY)}));
  EXPECT_EQ(d.invoice_number, "24442000000012345678");
  EXPECT_EQ(d.invoice_code, "044001900111");
  EXPECT_EQ(d.issued_at_ms, 1'709'222'400'000);
  EXPECT_EQ(d.buyer, "北京测试科技有限公司");
  EXPECT_EQ(d.buyer_tax_id, "91110000MA01ABCD1X");
  EXPECT_EQ(d.issuer, "上海示例贸易有限公司");
  EXPECT_EQ(d.issuer_tax_id, "91310000MA02WXYZ9K");
  EXPECT_EQ(d.check_code, "12345678901234567890");
  EXPECT_EQ(d.confidence_bp, 9000);
  EXPECT_EQ(d.locale, "zh-CN");
  EXPECT_FALSE(d.is_reversal);
  EXPECT_FALSE(d.reference);
  EXPECT_EQ(d.source, DraftSource::file("a.pdf", ""));
}

TEST(InvoiceVatText, PatternsAreCompiledOncePerProcess) {
  const std::string red = "红冲\n价税合计 ¥1.00\n原发票号码：24442000000012340000";
  (void)parse_ok(test::vat_invoice_text());
  (void)parse_ok(red);
  const auto compiled = regex_common::pattern_compilations();
  for (int i = 0; i < 3; ++i) {
    (void)parse_ok(test::vat_invoice_text());
    (void)parse_ok(red);
  }
  EXPECT_EQ(regex_common::pattern_compilations(), compiled);
}

TEST(InvoiceVatText, TotalsAndRedLetter) {
  struct Row {
    std::string text;
    std::optional<std::int64_t> minor;
    bool reversal;
    std::optional<std::string> reversed_number;
  };
  const Row rows[] = {
      {"价税合计（大写）壹仟贰佰叁拾肆圆伍角陆分（小写）¥1,234.56", 123456, false, {}},
      {"价税合计 -100.00", -10000, true, {}},
      {"价税合计（小写）负￥100.00", -10000, true, {}},
      {"合 计 金 额：88", 8800, false, {}},
      {"销售方纳税人识别号：91310000MA02WXYZ9K\n红冲\n原发票号码：24442000000012340000\n价税合计 ¥113.00", -11300, true,
       "24442000000012340000"},
      {"开错的发票可以红冲\n价税合计 ¥113.00", 11300, false, {}},
      {"如果需要红字发票请联系\n价税合计 ¥113.00", 11300, false, {}},
      {"价税合计 ¥1.234", 123, false, {}},
      {"合计 ¥88.00", std::nullopt, false, {}},
  };
  for (const auto& r : rows) {
    auto d = parse_text_fields(r.text, "vat_cn_e", DraftSource::file(std::nullopt, "x"));
    if (!r.minor) {
      ASSERT_FALSE(d) << r.text;
      EXPECT_EQ(d.error().display(), "parse: could not find invoice total amount");
      continue;
    }
    ASSERT_TRUE(d) << r.text;
    EXPECT_EQ(d->amount_total.minor, *r.minor) << r.text;
    EXPECT_EQ(d->is_reversal, r.reversal) << r.text;
    if (r.reversed_number)
      EXPECT_EQ(d->reference, DocumentReference(ReversalOf{"91310000MA02WXYZ9K", *r.reversed_number})) << r.text;
    else
      EXPECT_FALSE(d->reference) << r.text;
  }
  EXPECT_EQ(parse_ok("价税合计 ¥5").confidence_bp, 5000);
}

TEST(InvoiceVatText, NumbersDatesAndParties) {
  EXPECT_EQ(parse_invoice_number("数电号码 24442000000012345678"), "24442000000012345678");
  EXPECT_EQ(parse_invoice_number("发票号码：开票日期：\n12345678 2024年3月1日"), "12345678");
  EXPECT_EQ(parse_issue_date("发票号码：开票日期：\n12345678 2024年3月1日"), 1'709'222'400'000);
  EXPECT_EQ(parse_issue_date("开票日期：2024-03-01"), 1'709'222'400'000);
  // A month 13 gives no date, and the paired header is not tried.
  EXPECT_EQ(parse_issue_date("开票日期：2024年13月01日\n发票号码：开票日期：\n12345678 2024年3月1日"), std::nullopt);
  EXPECT_EQ(parse_buyer("名称：甲公司\n购买方信息"), "甲公司");
  EXPECT_EQ(parse_buyer("发票抬头：乙公司\n"), "乙公司");
  EXPECT_EQ(parse_buyer("|购方名称 丙公司 |"), "丙公司");
  EXPECT_EQ(parse_buyer("nothing"), std::nullopt);
}

struct Mail {
  std::string mime = "text/plain";
  std::optional<std::string> filename, sender, subject, body;
  ExtractInput input() const {
    ExtractInput in;
    in.mime = mime;
    if (filename) in.filename = *filename;
    if (sender) in.sender_domain = *sender;
    facts.subject = subject;
    if (subject) in.mail = &facts;
    if (body) in.body_text = *body;
    return in;
  }
  mutable MailFacts facts;
};

TEST(InvoiceVatText, CheapProbe) {
  VatCnElectronicExtractor x;
  struct Row {
    Mail mail;
    std::uint16_t score;
  };
  const Row rows[] = {
      {{.mime = "application/octet-stream", .filename = "电子发票.zip"}, 9200},
      {{.filename = "Private-VATinvoice.bin"}, 9200},
      {{.filename = "FAPIAO.PDF"}, 9200},
      {{.subject = "您有一张开票通知"}, 8000},
      {{.mime = "APPLICATION/PDF"}, 5000},
      {{.mime = "image/png"}, 5000},
      {{.filename = "scan.PDF"}, 5000},
      {{.mime = "text/html", .subject = "Hello"}, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(x.probe_cheap(r.mail.input()).score, r.score) << r.mail.mime;
}

TEST(InvoiceVatText, BaiwangNotification) {
  VatCnElectronicExtractor x;
  Mail mail{.sender = "Mail.Baiwang.com. ",
            .subject = "您收到一张来自【上海示例贸易有限公司】开具的发票",
            .body = "尊敬的客户：\n发票号码：24442000000012345678\n开票日期：2024年03月01日\n"};
  auto in = mail.input();
  auto d = test::run_io<ExtractResult>([&] { return x.extract(in); });
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->provider_kind, "baiwang_notification");
  EXPECT_EQ(d->invoice_number, "24442000000012345678");
  EXPECT_EQ(d->issuer, "上海示例贸易有限公司");
  EXPECT_EQ(d->issued_at_ms, 1'709'222'400'000);
  EXPECT_TRUE(d->amount_missing);
  EXPECT_EQ(d->amount_total, (money::Money{0, Currency(CurrencyCode::CNY)}));
  EXPECT_EQ(d->confidence_bp, 6500);
  EXPECT_EQ(d->source, DraftSource::file(std::nullopt, "vat-cn-e://unknown"));
  for (std::string other : {"example.com", "notbaiwang.com", "baiwang.com.evil.test"}) {
    mail.sender = other;
    auto in2 = mail.input();
    auto failed = test::run_io<ExtractResult>([&] { return x.extract(in2); });
    ASSERT_FALSE(failed) << other;
    EXPECT_EQ(failed.error().display(), "parse: could not find invoice total amount");
  }
  Mail empty{.body = "short"};
  auto in3 = empty.input();
  auto no_text = test::run_io<ExtractResult>([&] { return x.extract(in3); });
  ASSERT_FALSE(no_text);
  EXPECT_EQ(no_text.error().display(), "invalid input: vat_cn_e needs email body or readable PDF text");
}

TEST(InvoiceVatText, IssuerFromTheSubjectAndDeepProbe) {
  VatCnElectronicExtractor x;
  Mail mail{.subject = "来自[某某餐饮]开具的发票", .body = "价税合计 ¥12.00 发票代码：044001900111"};
  auto in = mail.input();
  auto d = test::run_io<ExtractResult>([&] { return x.extract(in); });
  ASSERT_TRUE(d);
  EXPECT_EQ(d->issuer, "某某餐饮");
  EXPECT_EQ(d->ocr_engine, std::nullopt);
  EXPECT_EQ(test::run_io<ProbeResult>([&] { return x.probe_deep(in); }).score, 9800);
  mail.body = "只有价税合计的一段文字";
  auto in2 = mail.input();
  EXPECT_EQ(test::run_io<ProbeResult>([&] { return x.probe_deep(in2); }).score, 8500);
  mail.body = "nothing of an invoice here";
  auto in3 = mail.input();
  EXPECT_EQ(test::run_io<ProbeResult>([&] { return x.probe_deep(in3); }).score, 0);
}

}  // namespace
}  // namespace pimo::invoice::extractor::vat_cn_electronic
