// DiDi ride-hailing receipts, read from the mail body.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/invoice/extractor/interface.h"

namespace pimo::invoice::extractor::didi {

inline constexpr std::string_view kId = "didi";

// Group 1 of the first order-number match ("订单号", "行程编号", "orderId"...).
std::optional<std::string> find_order_id(std::string_view text);

class DidiExtractor final : public InvoiceExtractor {
 public:
  std::string_view id() const override { return kId; }
  ProbeResult probe_cheap(const ExtractInput& input) const override;
  boost::asio::awaitable<ProbeResult> probe_deep(const ExtractInput& input) const override;
  boost::asio::awaitable<ExtractResult> extract(const ExtractInput& input) const override;
};

}  // namespace pimo::invoice::extractor::didi
