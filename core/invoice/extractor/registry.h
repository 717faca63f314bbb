// The standard registry: the eleven extractors in their fixed order, which
// decides ties between equal probe scores.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "core/invoice/extractor/interface.h"

namespace pimo::invoice::extractor::registry {

inline constexpr std::array<std::string_view, 11> kStandardIds = {
    "vat_cn_xml", "vat_cn_ofd", "vat_cn_e",        "stripe",     "amazon", "apple",
    "didi",       "meituan",    "ctrip", "profiled_receipt", "generic_pdf"};

// A new list on every call, in the order above.
std::vector<SharedExtractor> standard_registry();

}  // namespace pimo::invoice::extractor::registry
