#include "core/invoice/extractor/registry.h"

#include <memory>

#include "core/invoice/extractor/generic_pdf.h"
#include "core/invoice/extractor/ofd.h"
#include "core/invoice/extractor/vat_cn_electronic.h"
#include "core/invoice/extractor/vat_cn_xml.h"

namespace pimo::invoice::extractor::registry {
namespace {

// Holds the place of an extractor still to come.
class PendingExtractor final : public InvoiceExtractor {
 public:
  explicit PendingExtractor(std::string_view id) : id_(id) {}
  std::string_view id() const override { return id_; }
  ProbeResult probe_cheap(const ExtractInput&) const override { return ProbeResult::no_match(); }
  boost::asio::awaitable<ProbeResult> probe_deep(const ExtractInput&) const override {
    co_return ProbeResult::no_match();
  }
  boost::asio::awaitable<ExtractResult> extract(const ExtractInput&) const override {
    co_return std::unexpected(ExtractError::unsupported("not built yet"));
  }

 private:
  std::string_view id_;
};

}  // namespace

std::vector<SharedExtractor> standard_registry() {
  std::vector<SharedExtractor> out;
  out.reserve(kStandardIds.size());
  for (auto id : kStandardIds) {
    if (id == vat_cn_xml::kId) out.push_back(std::make_shared<vat_cn_xml::VatCnXmlExtractor>());
    else if (id == ofd::kId) out.push_back(std::make_shared<ofd::OfdExtractor>());
    else if (id == vat_cn_electronic::kId) out.push_back(std::make_shared<vat_cn_electronic::VatCnElectronicExtractor>());
    else if (id == generic_pdf::kId) out.push_back(std::make_shared<generic_pdf::GenericPdfExtractor>());
    else out.push_back(std::make_shared<PendingExtractor>(id));
  }
  return out;
}

}  // namespace pimo::invoice::extractor::registry
