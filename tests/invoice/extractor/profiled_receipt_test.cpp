// The profiled receipt extractor over mail bodies: which profile a mail
// matches, the label searches for number and amount, the hand-over of
// VAT-like text, and its failures.
#include <gtest/gtest.h>

#include "core/invoice/extractor/profiled_receipt.h"
#include "support/imap_fakes.h"
#include "tests/invoice/extractor/receipt_mail_fixture.h"
#include "tests/invoice/extractor/vat_text_fixture.h"

namespace pimo::invoice::extractor::profiled_receipt {
namespace {

using money::Currency;
using money::CurrencyCode;

using Mail = test::ReceiptMail;

ExtractResult extract(Mail& m) {
  ProfiledReceiptExtractor e;
  auto in = m.input();
  return test::run_io<ExtractResult>([&]() { return e.extract(in); });
}

TEST(ProfiledReceipt, MatchingProfileBySenderDomainAndSubject) {
  struct Row {
    std::optional<std::string> domain;
    std::optional<std::string> subject;
    std::optional<std::string> profile;
  };
  const Row rows[] = {
      {"mail.openai.com", "Your RECEIPT from OpenAI", "openai"},
      {"openai.com", "Hello", std::nullopt},
      {" openai.com.. ", "receipt", "openai"},  // trimmed, trailing dots dropped
      {"notopenai.com", "receipt", std::nullopt},
      {"github.com", std::nullopt, std::nullopt},
      {std::nullopt, "receipt", std::nullopt},
      {"alibabacloud.com", "您的发票已开具", "aliyun"},
      {"weixin.qq.com", "微信支付 账单", "wechat_pay"},
  };
  for (const auto& r : rows) {
    Mail m{r.domain, r.subject};
    auto in = m.input();
    const auto* p = matching_profile(in);
    EXPECT_EQ(p ? std::optional<std::string>(p->id) : std::nullopt, r.profile) << r.domain.value_or("-");
    ProfiledReceiptExtractor e;
    EXPECT_EQ(e.probe_cheap(in).score, r.profile ? 8200 : 0) << r.domain.value_or("-");
  }
}

TEST(ProfiledReceipt, DeepProbeNeedsTheBodyAnchor) {
  ProfiledReceiptExtractor e;
  Mail with{"github.com", "Your GitHub receipt", "Thanks from GitHub. Total $20.00"};
  Mail without{"github.com", "Your GitHub receipt", "Thanks. Total $20.00"};
  auto a = with.input();
  auto b = without.input();
  EXPECT_EQ(test::run_io<ProbeResult>([&]() { return e.probe_deep(a); }),
            (ProbeResult{"profile_body_anchor", 8600}));
  EXPECT_EQ(test::run_io<ProbeResult>([&]() { return e.probe_deep(b); }), ProbeResult{});
}

TEST(ProfiledReceipt, DraftsOfProfiledBodies) {
  struct Row {
    std::string domain, subject, body;
    std::optional<std::string> filename;
    std::string kind;
    std::optional<std::string> number;
    std::int64_t minor;
    CurrencyCode currency;
    bool missing;
    std::uint16_t confidence;
    std::string source;
  };
  const Row rows[] = {
      {"github.com", "[GitHub] Payment receipt", "GitHub\nInvoice number: INV-20240001\nTotal $20.00", std::nullopt,
       "github", "INV-20240001", 2000, CurrencyCode::USD, false, 7200, "provider-profile://github"},
      // Two characters are too short: the next labels, then the fallback.
      {"microsoft.com", "Microsoft invoice", "Microsoft INVOICE NUMBER: AB, ref 1234-5678, total $5", std::nullopt,
       "microsoft", "1234-5678", 500, CurrencyCode::USD, false, 7200, "provider-profile://microsoft"},
      {"openai.com", "OpenAI invoice", "OpenAI invoice number: AB-1234 total: $1,234.50", "inv.pdf", "openai",
       "AB-1234", 123450, CurrencyCode::USD, false, 7200, "file://inv.pdf"},
      {"jd.com", "京东电子凭证", "京东 订单号：123456789 实付金额：￥1,234.50", std::nullopt, "jd_invoice", "123456789",
       123450, CurrencyCode::CNY, false, 7200, "provider-profile://jd"},
      // VAT-like text that the VAT parser rejects (no total) and no amount.
      {"aliyun.com", "阿里云发票", "阿里云 发票号码：24442000000012345678", std::nullopt, "aliyun_invoice",
       "24442000000012345678", 0, CurrencyCode::CNY, true, 6200, "provider-profile://aliyun"},
  };
  for (const auto& r : rows) {
    Mail m{r.domain, r.subject, r.body, r.filename};
    auto got = extract(m);
    ASSERT_TRUE(got) << r.body << ": " << got.error().display();
    EXPECT_EQ(got->provider_kind, r.kind) << r.body;
    EXPECT_EQ(got->invoice_number, r.number) << r.body;
    EXPECT_EQ(got->amount_total, (money::Money{r.minor, Currency(r.currency)})) << r.body;
    EXPECT_EQ(got->amount_missing, r.missing) << r.body;
    EXPECT_EQ(got->confidence_bp, r.confidence) << r.body;
    EXPECT_EQ(got->source, (DraftSource{DraftSource::FileUri{r.source}})) << r.body;
    EXPECT_EQ(got->locale, r.currency == CurrencyCode::CNY ? "zh-CN" : "en-US");
    EXPECT_FALSE(got->is_reversal);
  }
}

TEST(ProfiledReceipt, VatLikeTextGoesToTheVatParserFirst) {
  Mail m{"jd.com", "京东发票", "京东\n" + test::vat_invoice_text()};
  auto got = extract(m);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->provider_kind, "jd_invoice");
  EXPECT_EQ(got->invoice_number, "24442000000012345678");
  EXPECT_EQ(got->amount_total, (money::Money{123456, Currency(CurrencyCode::CNY)}));
  EXPECT_EQ(got->issuer, "上海示例贸易有限公司");  // the seller found by the parser stays
  EXPECT_EQ(got->source, (DraftSource{DraftSource::FileUri{"provider-profile://jd"}}));
}

TEST(ProfiledReceipt, Failures) {
  struct Row {
    std::optional<std::string> domain;
    std::optional<std::string> body;
    std::string subject;
    std::string display;
  };
  const Row rows[] = {
      {"example.com", "body", "receipt", "unsupported: no provider profile matched"},
      {"github.com", std::nullopt, "receipt", "invalid input: profiled receipt needs body or readable PDF text"},
      {"github.com", "Thanks. Total $20.00", "receipt", "parse: provider body anchor missing"},
      {"alipay.com", "支付宝 交易号：2024010122001 谢谢", "支付宝 收据", "parse: profiled receipt amount missing"},
  };
  for (const auto& r : rows) {
    Mail m{r.domain, r.subject, r.body};
    auto got = extract(m);
    ASSERT_FALSE(got) << r.display;
    EXPECT_EQ(got.error().display(), r.display);
  }
}

TEST(ProfiledReceipt, TextAfterLabel) {
  EXPECT_EQ(text_after_label("Invoice Number: 1", "invoice number"), ": 1");
  EXPECT_EQ(text_after_label("发票号码：1", "发票号码"), "：1");
  EXPECT_EQ(text_after_label("abc", "x"), std::nullopt);
}

}  // namespace
}  // namespace pimo::invoice::extractor::profiled_receipt
