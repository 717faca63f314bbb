// Amazon order receipts of the national storefronts, read from the mail body.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/invoice/extractor/interface.h"

namespace pimo::invoice::extractor::amazon {

inline constexpr std::string_view kId = "amazon";

// Group 1 of the first "ddd-ddddddd-ddddddd" standing as a word.
std::optional<std::string> find_order_id(std::string_view text);
// "refund", "return accepted", "返款" or "退款" (ASCII letters in any case).
bool mentions_refund(std::string_view text);

class AmazonExtractor final : public InvoiceExtractor {
 public:
  std::string_view id() const override { return kId; }
  ProbeResult probe_cheap(const ExtractInput& input) const override;
  boost::asio::awaitable<ProbeResult> probe_deep(const ExtractInput& input) const override;
  boost::asio::awaitable<ExtractResult> extract(const ExtractInput& input) const override;
};

}  // namespace pimo::invoice::extractor::amazon
