// Chinese VAT electronic invoices read from their text (a PDF or image of
// the invoice, or a notification mail carrying its key data), and the
// text-field parser shared with the OFD and XML extractors: total,
// red-letter status, number, code, date, parties, tax ids and check code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/invoice/extractor/interface.h"
#include "core/invoice/extractor/regex_common.h"

namespace pimo::invoice::extractor::vat_cn_electronic {

inline constexpr std::string_view kId = "vat_cn_e";

// Group 1 of the first match, trimmed of white space (possibly empty); none
// when nothing matches or group 1 took no part.
std::optional<std::string> first_capture(const re2::RE2& re, std::string_view text);

std::optional<std::string> parse_invoice_number(std::string_view text);
std::optional<std::int64_t> parse_issue_date(std::string_view text);
std::optional<std::string> parse_buyer(std::string_view text);

// The invoice's fields in plain text; fails "could not find invoice total
// amount" (parse) without a readable total.
ExtractResult parse_text_fields(std::string_view text, std::string_view provider_kind, DraftSource source);

// The twelve fixed pattern texts of the parser (total first), in the syntax
// of regex_common::FixedPattern.
std::span<const std::string_view> fixed_pattern_texts();

class VatCnElectronicExtractor final : public InvoiceExtractor {
 public:
  std::string_view id() const override { return kId; }
  ProbeResult probe_cheap(const ExtractInput& input) const override;
  boost::asio::awaitable<ProbeResult> probe_deep(const ExtractInput& input) const override;
  boost::asio::awaitable<ExtractResult> extract(const ExtractInput& input) const override;
  // The synchronous body of extract (the OFD extractor completes from it).
  ExtractResult extract_now(const ExtractInput& input) const;
};

}  // namespace pimo::invoice::extractor::vat_cn_electronic
