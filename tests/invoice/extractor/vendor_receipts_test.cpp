// The six vendor receipt extractors: cheap probes by sender domain and
// subject, deep probes by order id and brand, and the drafts of their mail
// bodies, as tables over synthetic receipts.
#include <gtest/gtest.h>

#include <memory>

#include "core/invoice/extractor/amazon.h"
#include "core/invoice/extractor/apple.h"
#include "core/invoice/extractor/ctrip.h"
#include "core/invoice/extractor/didi.h"
#include "core/invoice/extractor/meituan.h"
#include "core/invoice/extractor/stripe.h"
#include "support/imap_fakes.h"
#include "tests/invoice/extractor/receipt_mail_fixture.h"

namespace pimo::invoice::extractor {
namespace {

using money::Currency;
using money::CurrencyCode;

using Mail = test::ReceiptMail;

SharedExtractor by_id(std::string_view id) {
  if (id == "didi") return std::make_shared<didi::DidiExtractor>();
  if (id == "apple") return std::make_shared<apple::AppleExtractor>();
  if (id == "ctrip") return std::make_shared<ctrip::CtripExtractor>();
  if (id == "amazon") return std::make_shared<amazon::AmazonExtractor>();
  if (id == "stripe") return std::make_shared<stripe::StripeExtractor>();
  return std::make_shared<meituan::MeituanExtractor>();
}

ProbeResult deep(const SharedExtractor& e, const ExtractInput& in) {
  return test::run_io<ProbeResult>([&]() { return e->probe_deep(in); });
}
ExtractResult extract(const SharedExtractor& e, const ExtractInput& in) {
  return test::run_io<ExtractResult>([&]() { return e->extract(in); });
}

TEST(VendorReceipts, CheapProbeBySenderDomainThenSubject) {
  struct Row {
    std::string_view id;
    std::optional<std::string> domain;
    std::optional<std::string> subject;
    std::uint16_t score;
    std::string_view reason;
  };
  const Row rows[] = {
      {"didi", "didichuxing.com", std::nullopt, 9000, "sender_domain_didi"},
      {"didi", "mail.DIDIGLOBAL.com", std::nullopt, 9000, "sender_domain_didi"},
      {"didi", "notdidichuxing.com", std::nullopt, 0, "no_match"},  // letters only, no dot in front
      {"didi", "didichuxing.com.", std::nullopt, 0, "no_match"},    // trailing dot kept
      {"didi", " didichuxing.com", std::nullopt, 0, "no_match"},    // no trimming
      {"didi", "example.com", "滴滴出行电子发票", 7500, "subject_didi_receipt"},
      {"didi", "example.com", "出行电子发票", 0, "no_match"},
      {"didi", "example.com", "Your DiDi receipt", 7500, "subject_didi_receipt"},
      {"apple", "email.apple.com", std::nullopt, 9000, "sender_domain_apple"},
      {"apple", "example.com", "Your receipt from Apple.", 7500, "subject_apple_receipt"},
      {"apple", "example.com", "Apple 发票", 7500, "subject_apple_receipt"},
      {"ctrip", "trip.com", std::nullopt, 9000, "sender_domain_ctrip"},
      {"ctrip", "qunar.com", std::nullopt, 9000, "sender_domain_ctrip"},
      {"ctrip", "example.com", "Trip.com booking confirmed", 7500, "subject_ctrip_receipt"},
      {"ctrip", "example.com", "去哪儿 行程单", 7500, "subject_ctrip_receipt"},
      {"ctrip", "example.com", "携程", 0, "no_match"},
      {"amazon", "amazon.co.jp", std::nullopt, 9000, "sender_domain_amazon"},
      {"amazon", "marketplace.amazon.de", std::nullopt, 9000, "sender_domain_amazon"},
      {"amazon", "example.com", "Your Amazon.com order has shipped", 7000, "subject_amazon_order"},
      {"amazon", "example.com", "Amazon news", 0, "no_match"},
      {"stripe", "stripe.com", std::nullopt, 9000, "sender_domain_stripe"},
      {"stripe", std::nullopt, "Your Stripe receipt [#1234-5678]", 7000, "subject_stripe_receipt"},
      {"meituan", "dianping.com", std::nullopt, 9000, "sender_domain_meituan"},
      {"meituan", "example.com", "美团外卖订单", 7500, "subject_meituan_receipt"},
      {"meituan", "example.com", "外卖订单", 0, "no_match"},
  };
  for (const auto& r : rows) {
    Mail m{r.domain, r.subject};
    auto got = by_id(r.id)->probe_cheap(m.input());
    EXPECT_EQ(got.score, r.score) << r.id << " " << r.domain.value_or("-") << " " << r.subject.value_or("-");
    EXPECT_EQ(got.reason, r.reason) << r.id << " " << r.domain.value_or("-");
  }
}

TEST(VendorReceipts, DeepProbeByOrderIdAndBrand) {
  struct Row {
    std::string_view id;
    std::optional<std::string> body;
    std::uint16_t score;
    std::string_view reason;
  };
  const Row rows[] = {
      {"didi", std::nullopt, 0, "no_match"},
      {"didi", "滴滴出行 订单号：123456789012345678", 9600, "body_order_and_brand"},
      {"didi", "Order ID 1234567890123456", 8000, "body_order_only"},
      {"didi", "DiDi trip", 5000, "body_brand_only"},
      {"didi", "a trip", 0, "no_match"},
      {"apple", "Apple Order ID: ML12345678 App Store", 9600, "body_order_and_brand"},
      {"apple", "apple itunes", 5500, "body_brand_only"},
      {"ctrip", "携程 订单号 ABC12345678", 9600, "body_order_and_brand"},
      {"ctrip", "Order No: 12345678", 7500, "body_order_only"},
      {"amazon", "Order 111-2223334-4445556 at Amazon.com", 9800, "body_order_id_and_brand"},
      {"amazon", "Order 111-2223334-4445556", 8500, "body_order_id_only"},
      {"amazon", "see amazon.co.uk", 6000, "body_brand_only"},
      {"stripe", "ch_ABCDEFGHIJKLMNOP https://pay.stripe.com/receipts/x", 9800, "body_has_charge_and_receipt_url"},
      {"stripe", "https://pay.stripe.com/receipts/x", 8500, "body_has_charge_or_receipt_url"},
      {"stripe", "ch_short", 0, "no_match"},
      {"meituan", "美团 订单号 12345678901234", 9600, "body_order_and_brand"},
      {"meituan", "大众点评", 5000, "body_brand_only"},
  };
  for (const auto& r : rows) {
    Mail m{"example.com", "subject", r.body};
    auto got = deep(by_id(r.id), m.input());
    EXPECT_EQ(got.score, r.score) << r.id << " " << r.body.value_or("-");
    EXPECT_EQ(got.reason, r.reason) << r.id << " " << r.body.value_or("-");
  }
}

TEST(VendorReceipts, DraftsOfReceiptBodies) {
  struct Row {
    std::string_view id;
    std::optional<std::string> subject;
    std::string body;
    std::optional<std::string> filename;
    std::int64_t minor;
    CurrencyCode currency;
    std::optional<DocumentReference> reference;
    std::optional<std::string> number;
    std::uint16_t confidence;
    bool reversal;
    std::string source;
  };
  const std::string didi_order = "123456789012345678";
  const Row rows[] = {
      {"didi", "滴滴出行行程单", "订单号 " + didi_order + " 行程 12km 合计 ¥23.50", std::nullopt, 2350, CurrencyCode::CNY,
       LabelledOrder{"didi_order", didi_order}, didi_order, 8000, false, "didi://order/" + didi_order},
      {"didi", std::nullopt, "合计 ¥10.00", std::nullopt, 1000, CurrencyCode::CNY, std::nullopt, std::nullopt, 6500, false,
       "didi://unknown"},
      // A candidate file names the source even when an order number exists.
      {"didi", std::nullopt, "订单号 " + didi_order + " 合计 ¥1.00", "trip.pdf", 100, CurrencyCode::CNY,
       LabelledOrder{"didi_order", didi_order}, didi_order, 8000, false, "file://trip.pdf"},
      // The only amount sits in the subject.
      {"didi", "滴滴发票 ¥8.80", "订单号 " + didi_order, std::nullopt, 880, CurrencyCode::CNY,
       LabelledOrder{"didi_order", didi_order}, didi_order, 8000, false, "didi://order/" + didi_order},
      {"apple", "Your receipt from Apple", "Order ID: ML12345678 Document No. 0123456789ABCDEF Total $4.99",
       std::nullopt, 499, CurrencyCode::USD, AppleOrder{"12345678"}, "0123456789ABCDEF", 9000, false,
       "apple://order/12345678"},
      {"apple", "Your refund from Apple", "Order ID: ML12345678 Document No. 0123456789ABCDEF Total $4.99",
       std::nullopt, -499, CurrencyCode::USD, AppleOrder{"12345678"}, "0123456789ABCDEF", 8500, true,
       "apple://order/12345678"},
      {"apple", std::nullopt, "App Store purchase €1.99", std::nullopt, 199, CurrencyCode::EUR, std::nullopt,
       std::nullopt, 7000, false, "apple://unknown"},
      {"ctrip", "携程订单取消", "预订号：AB12345678 退款 ¥300.00", std::nullopt, -30000, CurrencyCode::CNY,
       LabelledOrder{"ctrip_order", "AB12345678"}, "AB12345678", 8000, true, "ctrip://order/AB12345678"},
      {"ctrip", "携程行程", "订单号 AB12345678 ¥300.00", std::nullopt, 30000, CurrencyCode::CNY,
       LabelledOrder{"ctrip_order", "AB12345678"}, "AB12345678", 8300, false, "ctrip://order/AB12345678"},
      {"ctrip", "携程行程", "¥300.00", std::nullopt, 30000, CurrencyCode::CNY, std::nullopt, std::nullopt, 6800, false,
       "ctrip://unknown"},
      {"amazon", "Your Amazon.com order", "Order #111-2223334-4445556 Order Total: $35.20", std::nullopt, 3520,
       CurrencyCode::USD, AmazonOrder{"111-2223334-4445556"}, "111-2223334-4445556", 9000, false,
       "amazon://order/111-2223334-4445556"},
      {"amazon", "Refund issued", "Order #111-2223334-4445556 $35.20", std::nullopt, -3520, CurrencyCode::USD,
       AmazonOrder{"111-2223334-4445556"}, "111-2223334-4445556", 8500, true, "amazon://order/111-2223334-4445556"},
      {"stripe", "Your Stripe receipt [#1234-5678]", "Paid $20.00 ch_ABCDEFGHIJKLMNOPQRSTUVWX", std::nullopt, 2000,
       CurrencyCode::USD, StripeCharge{"ABCDEFGHIJKLMNOPQRSTUVWX"}, "1234-5678", 9000, false, "stripe://unknown"},
      {"stripe", "Refund receipt", "$5.00", std::nullopt, -500, CurrencyCode::USD, std::nullopt, std::nullopt, 6500,
       true, "stripe://unknown"},
      {"meituan", "美团外卖订单", "订单号：12345678901234567 实付 ¥45.60", std::nullopt, 4560, CurrencyCode::CNY,
       LabelledOrder{"meituan_order", "12345678901234567"}, "12345678901234567", 8000, false,
       "meituan://order/12345678901234567"},
  };
  for (const auto& r : rows) {
    Mail m{"example.com", r.subject, r.body, r.filename};
    auto got = extract(by_id(r.id), m.input());
    ASSERT_TRUE(got) << r.id << " " << r.body << ": " << got.error().display();
    EXPECT_EQ(got->provider_kind, r.id);
    EXPECT_EQ(got->amount_total, (money::Money{r.minor, Currency(r.currency)})) << r.id << " " << r.body;
    EXPECT_EQ(got->reference, r.reference) << r.id << " " << r.body;
    EXPECT_EQ(got->invoice_number, r.number) << r.id << " " << r.body;
    EXPECT_EQ(got->confidence_bp, r.confidence) << r.id << " " << r.body;
    EXPECT_EQ(got->is_reversal, r.reversal) << r.id << " " << r.body;
    EXPECT_EQ(got->source, (DraftSource{DraftSource::FileUri{r.source}})) << r.id << " " << r.body;
    EXPECT_FALSE(got->amount_missing);
    EXPECT_TRUE(got->line_items.empty());
    EXPECT_FALSE(got->issued_at_ms);
  }
}

TEST(VendorReceipts, IssuerAndLocaleOfEachVendor) {
  struct Row {
    std::string_view id, locale, issuer;
  };
  const Row rows[] = {{"didi", "zh-CN", "滴滴出行"}, {"apple", "en-US", "Apple"},  {"ctrip", "zh-CN", "携程"},
                      {"amazon", "en-US", "Amazon"}, {"stripe", "en-US", "Stripe"}, {"meituan", "zh-CN", "美团"}};
  for (const auto& r : rows) {
    Mail m{"example.com", std::nullopt, "order 111-2223334-4445556 $1.00"};
    auto got = extract(by_id(r.id), m.input());
    ASSERT_TRUE(got) << r.id;
    EXPECT_EQ(by_id(r.id)->id(), r.id);
    EXPECT_EQ(got->locale, r.locale);
    EXPECT_EQ(got->issuer, r.issuer);
  }
}

TEST(VendorReceipts, Failures) {
  struct Row {
    std::string_view id;
    std::optional<std::string> body;
    std::string display;
  };
  const Row rows[] = {
      {"didi", std::nullopt, "invalid input: didi needs email body"},
      {"apple", std::nullopt, "invalid input: apple needs email body"},
      {"ctrip", std::nullopt, "invalid input: ctrip needs email body"},
      {"amazon", std::nullopt, "invalid input: amazon needs email body"},
      {"stripe", std::nullopt, "invalid input: stripe needs email body"},
      {"meituan", std::nullopt, "invalid input: meituan needs email body"},
      {"amazon", "Your order total: $12.00", "parse: amazon order id not found"},
      {"amazon", "Your order 111-2223334-4445556 shipped", "parse: could not find amount"},
      {"amazon", "nothing here", "parse: could not find amount"},
      {"didi", "订单号 123456789012345678", "parse: could not find amount"},
  };
  for (const auto& r : rows) {
    Mail m{"example.com", "no amount", r.body};
    auto got = extract(by_id(r.id), m.input());
    ASSERT_FALSE(got) << r.id;
    EXPECT_EQ(got.error().display(), r.display) << r.id;
  }
}

TEST(VendorReceipts, Finders) {
  EXPECT_EQ(didi::find_order_id("行程编号: 12345678901234567890"), "12345678901234567890");
  EXPECT_EQ(didi::find_order_id("订单号 123"), std::nullopt);
  EXPECT_EQ(apple::find_order_id("M123456789"), "123456789");
  EXPECT_EQ(ctrip::find_order_id("order no 12345678"), std::nullopt);  // case-sensitive
  EXPECT_EQ(amazon::find_order_id("x 123-1234567-1234567 y"), "123-1234567-1234567");
  EXPECT_EQ(stripe::find_charge_id("see ch_1234567890abcdEF."), "ch_1234567890abcdEF");
  EXPECT_EQ(meituan::find_order_id("交易号：12345678901234"), "12345678901234");
  EXPECT_TRUE(apple::mentions_refund("Your REFUND"));
  EXPECT_TRUE(amazon::mentions_refund("Return accepted"));
  EXPECT_TRUE(ctrip::mentions_cancellation("订单已取消"));
  EXPECT_FALSE(stripe::mentions_refund("receipt"));
}

}  // namespace
}  // namespace pimo::invoice::extractor
