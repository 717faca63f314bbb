// Fuzz target of the VAT invoice XML reader: any input is read or refused
// with one of the reader's errors; every stored text is non-empty, trimmed
// and valid UTF-8; the date and tax-rate readers never fail on any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/invoice/extractor/vat_cn_xml.h"
#include "core/text.h"

namespace xml = pimo::invoice::extractor::vat_cn_xml;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto map = xml::parse_invoice_xml_bytes(input)) {
    for (const auto& [name, texts] : *map) {
      if (texts.empty()) std::abort();
      for (const auto& t : texts)
        if (t.empty() || pimo::text::trim_unicode(t).size() != t.size() || !pimo::text::is_valid_utf8(t)) std::abort();
    }
  } else if (map.error().kind() != pimo::invoice::extractor::ExtractError::Kind::Parse) {
    std::abort();
  }
  (void)xml::parse_xml_issue_date(input);
  (void)xml::parse_tax_rate_bp(input);
  return 0;
}
