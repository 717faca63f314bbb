// Chinese VAT electronic invoices issued as structured XML: fields found by
// the local names of their elements (never by path or namespace), with the
// mail text read by the VAT text-field parser when the XML cannot be read or
// has no tax-included total.
#pragma once

#include <filesystem>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/invoice/extractor/interface.h"

namespace pimo::invoice::extractor::vat_cn_xml {

inline constexpr std::string_view kId = "vat_cn_xml";
// Largest XML file read.
inline constexpr std::size_t kMaxXmlBytes = 20'971'520;

// Local element name -> its non-empty trimmed texts in document order.
using XmlFieldMap = std::unordered_map<std::string, std::vector<std::string>>;
using NameList = std::span<const std::string_view>;

std::expected<XmlFieldMap, ExtractError> parse_invoice_xml(const std::filesystem::path& path);
// The same over bytes already read.
std::expected<XmlFieldMap, ExtractError> parse_invoice_xml_bytes(std::string_view bytes);
std::optional<std::string> first_text(const XmlFieldMap& map, NameList names);
// The first text as yuan: leading ¥/￥ and every "," removed; none when it
// does not convert (later names are not tried).
std::optional<money::Money> first_amount(const XmlFieldMap& map, NameList names);
// "2024-05-06T10:20:30", "2024-05-06 10:20", "2024年05月06日".
std::optional<std::int64_t> parse_xml_issue_date(std::string_view text);
// "13%", "13" and "0.13" are 1300 basis points.
std::optional<std::int32_t> parse_tax_rate_bp(std::string_view text);

class VatCnXmlExtractor final : public InvoiceExtractor {
 public:
  std::string_view id() const override { return kId; }
  ProbeResult probe_cheap(const ExtractInput& input) const override;
  boost::asio::awaitable<ProbeResult> probe_deep(const ExtractInput& input) const override;
  boost::asio::awaitable<ExtractResult> extract(const ExtractInput& input) const override;
};

}  // namespace pimo::invoice::extractor::vat_cn_xml
