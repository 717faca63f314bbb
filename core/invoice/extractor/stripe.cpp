#include "core/invoice/extractor/stripe.h"

#include "core/invoice/extractor/document_text.h"
#include "core/invoice/extractor/regex_common.h"
#include "core/invoice/extractor/vendor_domains.h"
#include "core/invoice/extractor/vendor_receipt.h"

namespace pimo::invoice::extractor::stripe {
namespace {

using vendor_receipt::contains_any;

const re2::RE2& charge_pattern() {
  static const regex_common::FixedPattern charge("\\bch_[A-Za-z0-9]{14,}\\b", "valid regex");
  return charge.get();
}

// Stripe's receipt page, compared as written.
bool receipt_url(std::string_view text, std::string_view) { return contains_any(text, {"pay.stripe.com/receipts/"}); }

bool subject_test(std::string_view, std::string_view lower) {
  return contains_any(lower, {"your stripe receipt", "receipt from stripe"});
}

}  // namespace

std::optional<std::string> find_charge_id(std::string_view text) {
  return vendor_receipt::first_group(charge_pattern(), text, 0);
}

bool mentions_refund(std::string_view text) { return vendor_receipt::lower_contains_any(text, {"refund"}); }

ProbeResult StripeExtractor::probe_cheap(const ExtractInput& input) const {
  static const vendor_receipt::CheapRule rule{vendor_domains::domains(vendor_domains::Platform::stripe),
                                              "sender_domain_stripe", subject_test, {"subject_stripe_receipt", 7000}};
  return vendor_receipt::probe_cheap(input, rule);
}

boost::asio::awaitable<ProbeResult> StripeExtractor::probe_deep(const ExtractInput& input) const {
  static const vendor_receipt::DeepRule rule{&charge_pattern(), receipt_url, {"body_has_charge_and_receipt_url", 9800},
                                      {"body_has_charge_or_receipt_url", 8500},
                                      {"body_has_charge_or_receipt_url", 8500}};
  co_return vendor_receipt::probe_deep(input, rule);
}

boost::asio::awaitable<ExtractResult> StripeExtractor::extract(const ExtractInput& input) const {
  auto body = regex_common::body_text_or_stripped_html(input);
  if (!body) co_return std::unexpected(ExtractError::invalid_input("stripe needs email body"));
  auto subject = document_text::mail_subject(input);
  auto amount = vendor_receipt::any_amount(*body, subject);
  if (!amount) co_return std::unexpected(ExtractError::parse("could not find amount"));
  auto charge = vendor_receipt::first_group_in(charge_pattern(), *body, subject, 0);
  std::optional<std::string> receipt;
  if (subject) receipt = regex_common::find_receipt_number(*subject);
  if (!receipt) receipt = regex_common::find_receipt_number(*body);
  bool refund = vendor_receipt::subject_or_body(mentions_refund, subject, *body);
  ExtractionDraft d;
  d.provider_kind = "stripe";
  d.locale = "en-US";
  d.issuer = "Stripe";
  if (charge) d.reference = StripeCharge{charge->substr(3)};
  d.invoice_number = receipt;
  d.amount_total = refund ? vendor_receipt::refunded(*amount) : *amount;
  d.is_reversal = refund;
  d.confidence_bp = static_cast<std::uint16_t>((charge ? 8000 : 6500) + (receipt ? 500 : 0) + (refund ? 0 : 500));
  d.source = DraftSource::file(input.filename, "stripe://unknown");
  co_return d;
}

}  // namespace pimo::invoice::extractor::stripe
