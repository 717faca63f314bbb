// The catch-all extractor: a PDF, image or mail body that speaks of an
// invoice, receipt or bill and shows an amount with a currency. Its scores
// stay in the middle of the scale so any specialised extractor wins.
#pragma once

#include <string_view>

#include "core/invoice/extractor/interface.h"

namespace pimo::invoice::extractor::generic_pdf {

inline constexpr std::string_view kId = "generic_pdf";

// Whether the Unicode-lower-cased text holds "invoice", "receipt", "bill",
// "发票", "账单", "收据", "开票", "报销凭证" or "电子凭证".
bool has_generic_invoice_word(std::string_view text);

class GenericPdfExtractor final : public InvoiceExtractor {
 public:
  std::string_view id() const override { return kId; }
  ProbeResult probe_cheap(const ExtractInput& input) const override;
  boost::asio::awaitable<ProbeResult> probe_deep(const ExtractInput& input) const override;
  boost::asio::awaitable<ExtractResult> extract(const ExtractInput& input) const override;
};

}  // namespace pimo::invoice::extractor::generic_pdf
