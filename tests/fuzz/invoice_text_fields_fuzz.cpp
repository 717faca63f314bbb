// Fuzz target of the invoice text readers: the VAT text-field parser, the
// amount readers, the HTML stripper and the text cleaning never fail on any
// input and keep their promises (confidence in its range, a reversal never
// positive, check codes of digits only, cleaned text within 1 MiB and whole
// characters).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/invoice/extractor/document_text.h"
#include "core/invoice/extractor/regex_common.h"
#include "core/invoice/extractor/vat_cn_electronic.h"
#include "core/text.h"

namespace ex = pimo::invoice::extractor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto d = ex::vat_cn_electronic::parse_text_fields(input, "vat_cn_e", ex::DraftSource::file("f", ""))) {
    if (d->confidence_bp < 5000 || d->confidence_bp > 9000) std::abort();
    if (d->is_reversal && d->amount_total.minor > 0) std::abort();
    if (d->check_code)
      for (char c : *d->check_code)
        if (c < '0' || c > '9') std::abort();
    if (d->reference && !d->is_reversal) std::abort();
  } else if (d.error().display() != "parse: could not find invoice total amount") {
    std::abort();
  }
  (void)ex::regex_common::parse_amount(input);
  if (auto cny = ex::regex_common::parse_cny_amount(input); cny && cny->currency.to_iso4217() != "CNY") std::abort();
  (void)ex::regex_common::strip_html_tags(input);
  (void)ex::regex_common::find_receipt_number(input);
  auto cleaned = ex::document_text::clean_text(input);
  if (cleaned.size() > ex::document_text::kMaxTextBytes || cleaned.find('\0') != std::string::npos) std::abort();
  if (pimo::text::is_valid_utf8(input) && !pimo::text::is_valid_utf8(cleaned)) std::abort();
  (void)ex::document_text::has_enough_text(input);
  return 0;
}
