// Apple purchase receipts (App Store, iTunes), read from the mail body.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/invoice/extractor/interface.h"

namespace pimo::invoice::extractor::apple {

inline constexpr std::string_view kId = "apple";

// Group 1 of the first order number ("M" or "ML" and 8 to 14 digits).
std::optional<std::string> find_order_id(std::string_view text);
// "refund" or "退款" (ASCII letters in any case).
bool mentions_refund(std::string_view text);

class AppleExtractor final : public InvoiceExtractor {
 public:
  std::string_view id() const override { return kId; }
  ProbeResult probe_cheap(const ExtractInput& input) const override;
  boost::asio::awaitable<ProbeResult> probe_deep(const ExtractInput& input) const override;
  boost::asio::awaitable<ExtractResult> extract(const ExtractInput& input) const override;
};

}  // namespace pimo::invoice::extractor::apple
