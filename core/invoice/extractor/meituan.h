// Meituan and Dianping order receipts, read from the mail body.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/invoice/extractor/interface.h"

namespace pimo::invoice::extractor::meituan {

inline constexpr std::string_view kId = "meituan";

// Group 1 of the first order-number match ("订单号", "交易号"...).
std::optional<std::string> find_order_id(std::string_view text);

class MeituanExtractor final : public InvoiceExtractor {
 public:
  std::string_view id() const override { return kId; }
  ProbeResult probe_cheap(const ExtractInput& input) const override;
  boost::asio::awaitable<ProbeResult> probe_deep(const ExtractInput& input) const override;
  boost::asio::awaitable<ExtractResult> extract(const ExtractInput& input) const override;
};

}  // namespace pimo::invoice::extractor::meituan
