#include "core/invoice/extractor/meituan.h"

#include "core/invoice/extractor/document_text.h"
#include "core/invoice/extractor/regex_common.h"
#include "core/invoice/extractor/vendor_domains.h"
#include "core/invoice/extractor/vendor_receipt.h"

namespace pimo::invoice::extractor::meituan {
namespace {

using vendor_receipt::contains_any;

const re2::RE2& order_pattern() {
  static const regex_common::FixedPattern order("(?:订单号|订单编号|交易号)[:：\\s]*(\\d{14,24})", "valid regex");
  return order.get();
}

bool brand(std::string_view text, std::string_view) { return contains_any(text, {"美团", "大众点评"}); }

bool subject_test(std::string_view subject, std::string_view lower) {
  return brand(subject, lower) && contains_any(subject, {"发票", "订单", "消费"});
}

}  // namespace

std::optional<std::string> find_order_id(std::string_view text) {
  return vendor_receipt::first_group(order_pattern(), text, 1);
}

ProbeResult MeituanExtractor::probe_cheap(const ExtractInput& input) const {
  static const vendor_receipt::CheapRule rule{vendor_domains::domains(vendor_domains::Platform::meituan),
                                              "sender_domain_meituan", subject_test, {"subject_meituan_receipt", 7500}};
  return vendor_receipt::probe_cheap(input, rule);
}

boost::asio::awaitable<ProbeResult> MeituanExtractor::probe_deep(const ExtractInput& input) const {
  static const vendor_receipt::DeepRule rule{&order_pattern(), brand, {"body_order_and_brand", 9600},
                                      {"body_order_only", 7500}, {"body_brand_only", 5000}};
  co_return vendor_receipt::probe_deep(input, rule);
}

boost::asio::awaitable<ExtractResult> MeituanExtractor::extract(const ExtractInput& input) const {
  auto body = regex_common::body_text_or_stripped_html(input);
  if (!body) co_return std::unexpected(ExtractError::invalid_input("meituan needs email body"));
  auto subject = document_text::mail_subject(input);
  auto amount = vendor_receipt::cny_amount_first(*body, subject);
  if (!amount) co_return std::unexpected(ExtractError::parse("could not find amount"));
  auto order = vendor_receipt::first_group_in(order_pattern(), *body, subject, 1);
  ExtractionDraft d;
  d.provider_kind = "meituan";
  d.locale = "zh-CN";
  d.issuer = "美团";
  if (order) d.reference = LabelledOrder{"meituan_order", *order};
  d.invoice_number = order;
  d.amount_total = *amount;
  d.confidence_bp = order ? 8000 : 6500;
  d.source = DraftSource::file(input.filename, order ? "meituan://order/" + *order : std::string("meituan://unknown"));
  co_return d;
}

}  // namespace pimo::invoice::extractor::meituan
