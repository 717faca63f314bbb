// Ctrip, Trip.com and Qunar booking receipts, read from the mail body.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/invoice/extractor/interface.h"

namespace pimo::invoice::extractor::ctrip {

inline constexpr std::string_view kId = "ctrip";

// Group 1 of the first order-number match ("订单号", "预订号", "Order No"...).
std::optional<std::string> find_order_id(std::string_view text);
// "取消", "cancelled" or "cancellation" (ASCII letters in any case).
bool mentions_cancellation(std::string_view text);

class CtripExtractor final : public InvoiceExtractor {
 public:
  std::string_view id() const override { return kId; }
  ProbeResult probe_cheap(const ExtractInput& input) const override;
  boost::asio::awaitable<ProbeResult> probe_deep(const ExtractInput& input) const override;
  boost::asio::awaitable<ExtractResult> extract(const ExtractInput& input) const override;
};

}  // namespace pimo::invoice::extractor::ctrip
