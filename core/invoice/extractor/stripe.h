// Receipts that Stripe sends for its merchants, read from the mail body.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/invoice/extractor/interface.h"

namespace pimo::invoice::extractor::stripe {

inline constexpr std::string_view kId = "stripe";

// The first "ch_" charge id, whole.
std::optional<std::string> find_charge_id(std::string_view text);
// "refund" (ASCII letters in any case).
bool mentions_refund(std::string_view text);

class StripeExtractor final : public InvoiceExtractor {
 public:
  std::string_view id() const override { return kId; }
  ProbeResult probe_cheap(const ExtractInput& input) const override;
  boost::asio::awaitable<ProbeResult> probe_deep(const ExtractInput& input) const override;
  boost::asio::awaitable<ExtractResult> extract(const ExtractInput& input) const override;
};

}  // namespace pimo::invoice::extractor::stripe
