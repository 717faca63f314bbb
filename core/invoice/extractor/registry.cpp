#include "core/invoice/extractor/registry.h"

#include <memory>

#include "core/invoice/extractor/amazon.h"
#include "core/invoice/extractor/apple.h"
#include "core/invoice/extractor/ctrip.h"
#include "core/invoice/extractor/didi.h"
#include "core/invoice/extractor/generic_pdf.h"
#include "core/invoice/extractor/meituan.h"
#include "core/invoice/extractor/ofd.h"
#include "core/invoice/extractor/profiled_receipt.h"
#include "core/invoice/extractor/stripe.h"
#include "core/invoice/extractor/vat_cn_electronic.h"
#include "core/invoice/extractor/vat_cn_xml.h"

namespace pimo::invoice::extractor::registry {

std::vector<SharedExtractor> standard_registry() {
  return {std::make_shared<vat_cn_xml::VatCnXmlExtractor>(),
          std::make_shared<ofd::OfdExtractor>(),
          std::make_shared<vat_cn_electronic::VatCnElectronicExtractor>(),
          std::make_shared<stripe::StripeExtractor>(),
          std::make_shared<amazon::AmazonExtractor>(),
          std::make_shared<apple::AppleExtractor>(),
          std::make_shared<didi::DidiExtractor>(),
          std::make_shared<meituan::MeituanExtractor>(),
          std::make_shared<ctrip::CtripExtractor>(),
          std::make_shared<profiled_receipt::ProfiledReceiptExtractor>(),
          std::make_shared<generic_pdf::GenericPdfExtractor>()};
}

}  // namespace pimo::invoice::extractor::registry
