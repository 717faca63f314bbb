#include "core/invoice/extractor/didi.h"

#include "core/invoice/extractor/document_text.h"
#include "core/invoice/extractor/regex_common.h"
#include "core/invoice/extractor/vendor_domains.h"
#include "core/invoice/extractor/vendor_receipt.h"

namespace pimo::invoice::extractor::didi {
namespace {

using vendor_receipt::contains_any;

const re2::RE2& order_pattern() {
  static const regex_common::FixedPattern order("(?:订单号|订单编号|行程编号|orderId|Order\\s*ID)[:：\\s]*(\\d{16,22})",
                                                "valid regex");
  return order.get();
}

bool brand(std::string_view text, std::string_view lower) {
  return contains_any(text, {"滴滴"}) || contains_any(lower, {"didi"});
}

bool subject_test(std::string_view subject, std::string_view lower) {
  return brand(subject, lower) && (contains_any(subject, {"发票", "行程单"}) || contains_any(lower, {"invoice", "receipt"}));
}

const vendor_receipt::CheapRule& cheap_rule() {
  static const vendor_receipt::CheapRule rule{vendor_domains::domains(vendor_domains::Platform::didi),
                                              "sender_domain_didi", subject_test, {"subject_didi_receipt", 7500}};
  return rule;
}

}  // namespace

std::optional<std::string> find_order_id(std::string_view text) {
  return vendor_receipt::first_group(order_pattern(), text, 1);
}

ProbeResult DidiExtractor::probe_cheap(const ExtractInput& input) const {
  return vendor_receipt::probe_cheap(input, cheap_rule());
}

boost::asio::awaitable<ProbeResult> DidiExtractor::probe_deep(const ExtractInput& input) const {
  static const vendor_receipt::DeepRule rule{&order_pattern(), brand, {"body_order_and_brand", 9600},
                                      {"body_order_only", 8000}, {"body_brand_only", 5000}};
  co_return vendor_receipt::probe_deep(input, rule);
}

boost::asio::awaitable<ExtractResult> DidiExtractor::extract(const ExtractInput& input) const {
  auto body = regex_common::body_text_or_stripped_html(input);
  if (!body) co_return std::unexpected(ExtractError::invalid_input("didi needs email body"));
  auto subject = document_text::mail_subject(input);
  auto amount = vendor_receipt::cny_amount_first(*body, subject);
  if (!amount) co_return std::unexpected(ExtractError::parse("could not find amount"));
  auto order = vendor_receipt::first_group_in(order_pattern(), *body, subject, 1);
  ExtractionDraft d;
  d.provider_kind = "didi";
  d.locale = "zh-CN";
  d.issuer = "滴滴出行";
  if (order) d.reference = LabelledOrder{"didi_order", *order};
  d.invoice_number = order;
  d.amount_total = *amount;
  d.confidence_bp = order ? 8000 : 6500;
  d.source = DraftSource::file(input.filename, order ? "didi://order/" + *order : std::string("didi://unknown"));
  co_return d;
}

}  // namespace pimo::invoice::extractor::didi
