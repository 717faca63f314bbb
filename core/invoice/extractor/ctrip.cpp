#include "core/invoice/extractor/ctrip.h"

#include "core/invoice/extractor/document_text.h"
#include "core/invoice/extractor/regex_common.h"
#include "core/invoice/extractor/vendor_domains.h"
#include "core/invoice/extractor/vendor_receipt.h"

namespace pimo::invoice::extractor::ctrip {
namespace {

using vendor_receipt::contains_any;

const re2::RE2& order_pattern() {
  static const regex_common::FixedPattern order(
      "(?:订单号|订单编号|预订号|Order\\s*(?:No|ID|Number))[:：\\s]*([A-Z0-9]{8,24})", "valid regex");
  return order.get();
}

// The international brand is written as its domain name.
bool brand(std::string_view text, std::string_view lower) {
  return contains_any(text, {"携程", "去哪儿"}) || contains_any(lower, {"trip.com"});
}

bool subject_test(std::string_view subject, std::string_view lower) {
  return brand(subject, lower) && (contains_any(subject, {"发票", "订单", "预订", "行程", "报销凭证", "电子凭证"}) ||
                                   contains_any(lower, {"booking", "itinerary"}));
}

}  // namespace

std::optional<std::string> find_order_id(std::string_view text) {
  return vendor_receipt::first_group(order_pattern(), text, 1);
}

bool mentions_cancellation(std::string_view text) {
  return vendor_receipt::lower_contains_any(text, {"取消", "cancelled", "cancellation"});
}

ProbeResult CtripExtractor::probe_cheap(const ExtractInput& input) const {
  static const vendor_receipt::CheapRule rule{vendor_domains::domains(vendor_domains::Platform::ctrip),
                                              "sender_domain_ctrip", subject_test, {"subject_ctrip_receipt", 7500}};
  return vendor_receipt::probe_cheap(input, rule);
}

boost::asio::awaitable<ProbeResult> CtripExtractor::probe_deep(const ExtractInput& input) const {
  static const vendor_receipt::DeepRule rule{&order_pattern(), brand, {"body_order_and_brand", 9600},
                                      {"body_order_only", 7500}, {"body_brand_only", 5000}};
  co_return vendor_receipt::probe_deep(input, rule);
}

boost::asio::awaitable<ExtractResult> CtripExtractor::extract(const ExtractInput& input) const {
  auto body = regex_common::body_text_or_stripped_html(input);
  if (!body) co_return std::unexpected(ExtractError::invalid_input("ctrip needs email body"));
  auto subject = document_text::mail_subject(input);
  auto amount = vendor_receipt::cny_amount_first(*body, subject);
  if (!amount) co_return std::unexpected(ExtractError::parse("could not find amount"));
  auto order = vendor_receipt::first_group_in(order_pattern(), *body, subject, 1);
  bool cancelled = vendor_receipt::subject_or_body(mentions_cancellation, subject, *body);
  ExtractionDraft d;
  d.provider_kind = "ctrip";
  d.locale = "zh-CN";
  d.issuer = "携程";
  if (order) d.reference = LabelledOrder{"ctrip_order", *order};
  d.invoice_number = order;
  d.amount_total = cancelled ? vendor_receipt::refunded(*amount) : *amount;
  d.is_reversal = cancelled;
  d.confidence_bp = static_cast<std::uint16_t>((order ? 8000 : 6500) + (cancelled ? 0 : 300));
  d.source = DraftSource::file(input.filename, order ? "ctrip://order/" + *order : std::string("ctrip://unknown"));
  co_return d;
}

}  // namespace pimo::invoice::extractor::ctrip
