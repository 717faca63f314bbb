// Chinese VAT electronic invoices issued as OFD packages (a ZIP of pages,
// each page's text objects in a "Content.xml"): the text of the package's
// text codes, read within firm limits, and the extractor that parses it with
// the VAT text-field parser and completes it from the text extractor.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/invoice/extractor/interface.h"

namespace pimo::invoice::extractor::ofd {

inline constexpr std::string_view kId = "vat_cn_ofd";
// Decompressed member data read from one package, in total.
inline constexpr std::size_t kMaxDecompressedBytes = 16'777'216;
// Text returned.
inline constexpr std::size_t kMaxTextBytes = 1'048'576;

// The content of every "TextCode"/"ofd:TextCode" element of the package's
// "Content.xml" members (in ascending name order, folders beginning "__"
// skipped), each followed by "\n". Member names are only compared, never
// used as paths.
std::expected<std::string, ExtractError> unpack_to_text(const std::filesystem::path& path);

class OfdExtractor final : public InvoiceExtractor {
 public:
  std::string_view id() const override { return kId; }
  ProbeResult probe_cheap(const ExtractInput& input) const override;
  boost::asio::awaitable<ProbeResult> probe_deep(const ExtractInput& input) const override;
  boost::asio::awaitable<ExtractResult> extract(const ExtractInput& input) const override;
};

}  // namespace pimo::invoice::extractor::ofd
