#include "core/invoice/extractor/apple.h"

#include "core/invoice/extractor/document_text.h"
#include "core/invoice/extractor/regex_common.h"
#include "core/invoice/extractor/vendor_domains.h"
#include "core/invoice/extractor/vendor_receipt.h"

namespace pimo::invoice::extractor::apple {
namespace {

using vendor_receipt::contains_any;

const re2::RE2& order_pattern() {
  static const regex_common::FixedPattern order("\\bML?(\\d{8,14})\\b", "valid regex");
  return order.get();
}

const re2::RE2& document_pattern() {
  static const regex_common::FixedPattern document("\\b([0-9A-F]{16})\\b", "valid regex");
  return document.get();
}

bool brand(std::string_view, std::string_view lower) {
  return contains_any(lower, {"apple"}) && contains_any(lower, {"order id", "document no", "app store", "itunes"});
}

bool subject_test(std::string_view, std::string_view lower) {
  return contains_any(lower, {"your receipt from apple", "your invoice from apple", "receipt from apple", "apple 收据",
                              "apple 发票"});
}

}  // namespace

std::optional<std::string> find_order_id(std::string_view text) {
  return vendor_receipt::first_group(order_pattern(), text, 1);
}

bool mentions_refund(std::string_view text) { return vendor_receipt::lower_contains_any(text, {"refund", "退款"}); }

ProbeResult AppleExtractor::probe_cheap(const ExtractInput& input) const {
  static const vendor_receipt::CheapRule rule{vendor_domains::domains(vendor_domains::Platform::apple),
                                              "sender_domain_apple", subject_test, {"subject_apple_receipt", 7500}};
  return vendor_receipt::probe_cheap(input, rule);
}

boost::asio::awaitable<ProbeResult> AppleExtractor::probe_deep(const ExtractInput& input) const {
  static const vendor_receipt::DeepRule rule{&order_pattern(), brand, {"body_order_and_brand", 9600},
                                      {"body_order_only", 8000}, {"body_brand_only", 5500}};
  co_return vendor_receipt::probe_deep(input, rule);
}

boost::asio::awaitable<ExtractResult> AppleExtractor::extract(const ExtractInput& input) const {
  auto body = regex_common::body_text_or_stripped_html(input);
  if (!body) co_return std::unexpected(ExtractError::invalid_input("apple needs email body"));
  auto subject = document_text::mail_subject(input);
  auto amount = vendor_receipt::any_amount(*body, subject);
  if (!amount) co_return std::unexpected(ExtractError::parse("could not find amount"));
  auto order = vendor_receipt::first_group_in(order_pattern(), *body, subject, 1);
  auto document = vendor_receipt::first_group(document_pattern(), *body, 1);
  bool refund = vendor_receipt::subject_or_body(mentions_refund, subject, *body);
  ExtractionDraft d;
  d.provider_kind = "apple";
  d.locale = "en-US";
  d.issuer = "Apple";
  if (order) d.reference = AppleOrder{*order};
  d.invoice_number = document ? document : order;
  d.amount_total = refund ? vendor_receipt::refunded(*amount) : *amount;
  d.is_reversal = refund;
  d.confidence_bp = static_cast<std::uint16_t>((order ? 8000 : 6500) + (document ? 500 : 0) + (refund ? 0 : 500));
  d.source = DraftSource::file(input.filename, order ? "apple://order/" + *order : std::string("apple://unknown"));
  co_return d;
}

}  // namespace pimo::invoice::extractor::apple
