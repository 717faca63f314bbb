#include "core/invoice/extractor/amazon.h"

#include "core/invoice/extractor/document_text.h"
#include "core/invoice/extractor/regex_common.h"
#include "core/invoice/extractor/vendor_domains.h"
#include "core/invoice/extractor/vendor_receipt.h"

namespace pimo::invoice::extractor::amazon {
namespace {

using vendor_receipt::contains_any;

const re2::RE2& order_pattern() {
  static const regex_common::FixedPattern order("\\b(\\d{3}-\\d{7}-\\d{7})\\b", "valid regex");
  return order.get();
}

// Storefront names as written in receipt bodies.
bool brand(std::string_view, std::string_view lower) {
  return contains_any(lower, {"amazon.com", "amazon.co.", "amazon.cn", "amazon.de", "amazon.fr", "amazon.ca",
                              "amazon.in"});
}

bool subject_test(std::string_view, std::string_view lower) {
  return contains_any(lower, {"amazon"}) && contains_any(lower, {"order", "shipped"});
}

}  // namespace

std::optional<std::string> find_order_id(std::string_view text) {
  return vendor_receipt::first_group(order_pattern(), text, 1);
}

bool mentions_refund(std::string_view text) {
  return vendor_receipt::lower_contains_any(text, {"refund", "return accepted", "返款", "退款"});
}

ProbeResult AmazonExtractor::probe_cheap(const ExtractInput& input) const {
  static const vendor_receipt::CheapRule rule{vendor_domains::domains(vendor_domains::Platform::amazon),
                                              "sender_domain_amazon", subject_test, {"subject_amazon_order", 7000}};
  return vendor_receipt::probe_cheap(input, rule);
}

boost::asio::awaitable<ProbeResult> AmazonExtractor::probe_deep(const ExtractInput& input) const {
  static const vendor_receipt::DeepRule rule{&order_pattern(), brand, {"body_order_id_and_brand", 9800},
                                      {"body_order_id_only", 8500}, {"body_brand_only", 6000}};
  co_return vendor_receipt::probe_deep(input, rule);
}

boost::asio::awaitable<ExtractResult> AmazonExtractor::extract(const ExtractInput& input) const {
  auto body = regex_common::body_text_or_stripped_html(input);
  if (!body) co_return std::unexpected(ExtractError::invalid_input("amazon needs email body"));
  auto subject = document_text::mail_subject(input);
  // The amount comes first: without one the order number is not asked for.
  auto amount = vendor_receipt::any_amount(*body, subject);
  if (!amount) co_return std::unexpected(ExtractError::parse("could not find amount"));
  auto order = vendor_receipt::first_group_in(order_pattern(), *body, subject, 1);
  if (!order) co_return std::unexpected(ExtractError::parse("amazon order id not found"));
  bool refund = vendor_receipt::subject_or_body(mentions_refund, subject, *body);
  ExtractionDraft d;
  d.provider_kind = "amazon";
  d.locale = "en-US";
  d.issuer = "Amazon";
  d.reference = AmazonOrder{*order};
  d.invoice_number = order;
  d.amount_total = refund ? vendor_receipt::refunded(*amount) : *amount;
  d.is_reversal = refund;
  d.confidence_bp = refund ? 8500 : 9000;
  d.source = DraftSource::file(input.filename, "amazon://order/" + *order);
  co_return d;
}

}  // namespace pimo::invoice::extractor::amazon
