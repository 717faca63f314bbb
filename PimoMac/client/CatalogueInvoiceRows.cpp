// The command table's rows of the invoice library.
#include "PimoMac/client/CatalogueRows.h"

namespace pimo::client {

// Callers get a view of constant rows, not a copy.
std::span<const CatalogueRow> invoiceCatalogueRows() {
  // Several rows reuse records on purpose. Both invoice updates answer with InvoicesGetResponse,
  // the same record as invoicesGet, and invoicesSettingsGet takes InvoicesListRequest while
  // sharing its response with invoicesSettingsUpdate. Changing one of these records therefore
  // changes more than one command, and the compile-time check only confirms that each row agrees
  // with its entry.
  static constexpr CatalogueRow rows[] = {
      PIMO_CATALOGUE_ROW(invoicesList, InvoicesListRequest, InvoicesListResponse),
      PIMO_CATALOGUE_ROW(invoicesGet, InvoicesGetRequest, InvoicesGetResponse),
      PIMO_CATALOGUE_ROW(invoicesUpdateReview, InvoiceUpdateRequest, InvoicesGetResponse),
      PIMO_CATALOGUE_ROW(invoicesUpdateFields, InvoiceFieldsUpdateRequest, InvoicesGetResponse),
      PIMO_CATALOGUE_ROW(invoicesFetchOriginal, InvoicesFetchOriginalRequest, InvoicesFetchOriginalResponse),
      PIMO_CATALOGUE_ROW(invoicesManualAdd, InvoiceManualAddRequest, InvoiceManualAddResponse),
      PIMO_CATALOGUE_ROW(invoicesExport, InvoiceExportRequest, InvoiceExportResponse),
      PIMO_CATALOGUE_ROW(invoicesSettingsGet, InvoicesListRequest, InvoiceArchiveResponse),
      PIMO_CATALOGUE_ROW(invoicesSettingsUpdate, InvoiceArchiveUpdate, InvoiceArchiveResponse),
      PIMO_CATALOGUE_ROW(invoicesScan, InvoicesScanRequest, InvoicesScanResponse),
      PIMO_CATALOGUE_ROW(invoicesScanStatus, InvoicesScanStatusRequest, InvoicesScanStatusResponse),
      PIMO_CATALOGUE_ROW(invoicesScanControl, InvoicesScanControlRequest, InvoicesScanControlResponse),
  };
  return rows;
}

}  // namespace pimo::client
