/*
 * Compiles the wire coding of the invoice command records once and lists those records in a table
 * of codecs. The header declares each record's coding with PIMO_WIRE_EXTERN, and the matching
 * PIMO_WIRE_INSTANTIATE here supplies it. invoiceCommandCodecs() then hands out one named entry
 * per record, in the same order as the instantiations. Records nested in these, such as
 * InvoiceSummary, have their coding in InvoiceRecords.cpp.
 */
#include "PimoMac/wire/InvoiceCommands.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

// Also the request of "invoices.settings.get", sent with nothing set, so that command has no
// request record of its own here.
PIMO_WIRE_INSTANTIATE(InvoicesListRequest);
PIMO_WIRE_INSTANTIATE(InvoicesListResponse);
PIMO_WIRE_INSTANTIATE(InvoicesGetRequest);
PIMO_WIRE_INSTANTIATE(InvoicesGetResponse);
PIMO_WIRE_INSTANTIATE(InvoicesFetchOriginalRequest);
PIMO_WIRE_INSTANTIATE(InvoicesFetchOriginalResponse);
PIMO_WIRE_INSTANTIATE(InvoicesScanRequest);
PIMO_WIRE_INSTANTIATE(InvoicesScanResponse);
PIMO_WIRE_INSTANTIATE(InvoicesScanControlRequest);
PIMO_WIRE_INSTANTIATE(InvoicesScanControlResponse);
PIMO_WIRE_INSTANTIATE(InvoicesScanStatusRequest);
PIMO_WIRE_INSTANTIATE(InvoicesScanStatusResponse);
PIMO_WIRE_INSTANTIATE(InvoicesFailedCandidateMessage);
PIMO_WIRE_INSTANTIATE(InvoiceStatusPatch);
// "invoices.update" has two request records, this one for the status and
// InvoiceFieldsUpdateRequest for the corrected fields; both are answered by InvoicesGetResponse.
PIMO_WIRE_INSTANTIATE(InvoiceUpdateRequest);
PIMO_WIRE_INSTANTIATE(InvoiceFieldsPatch);
PIMO_WIRE_INSTANTIATE(InvoiceFieldsUpdateRequest);
PIMO_WIRE_INSTANTIATE(InvoiceArchiveSettings);
PIMO_WIRE_INSTANTIATE(InvoiceArchiveResponse);
PIMO_WIRE_INSTANTIATE(InvoiceArchivePatch);
PIMO_WIRE_INSTANTIATE(InvoiceArchiveUpdate);
PIMO_WIRE_INSTANTIATE(InvoiceManualAddRequest);
PIMO_WIRE_INSTANTIATE(InvoiceImportMember);
PIMO_WIRE_INSTANTIATE(InvoiceManualAddResponse);
PIMO_WIRE_INSTANTIATE(InvoiceExportRequest);
PIMO_WIRE_INSTANTIATE(InvoiceExportResponse);

std::span<const RecordCodec> invoiceCommandCodecs() {
  // Static storage keeps the array alive after the return; the span doesn't own its entries, so a
  // plain local would leave it dangling. The names are literals typed beside the type, and the
  // compiler doesn't check that the two agree.
  static constexpr RecordCodec codecs[] = {
      codecFor<InvoicesListRequest>("InvoicesListRequest"),
      codecFor<InvoicesListResponse>("InvoicesListResponse"),
      codecFor<InvoicesGetRequest>("InvoicesGetRequest"),
      codecFor<InvoicesGetResponse>("InvoicesGetResponse"),
      codecFor<InvoicesFetchOriginalRequest>("InvoicesFetchOriginalRequest"),
      codecFor<InvoicesFetchOriginalResponse>("InvoicesFetchOriginalResponse"),
      codecFor<InvoicesScanRequest>("InvoicesScanRequest"),
      codecFor<InvoicesScanResponse>("InvoicesScanResponse"),
      codecFor<InvoicesScanControlRequest>("InvoicesScanControlRequest"),
      codecFor<InvoicesScanControlResponse>("InvoicesScanControlResponse"),
      codecFor<InvoicesScanStatusRequest>("InvoicesScanStatusRequest"),
      codecFor<InvoicesScanStatusResponse>("InvoicesScanStatusResponse"),
      codecFor<InvoicesFailedCandidateMessage>("InvoicesFailedCandidateMessage"),
      codecFor<InvoiceStatusPatch>("InvoiceStatusPatch"),
      codecFor<InvoiceUpdateRequest>("InvoiceUpdateRequest"),
      codecFor<InvoiceFieldsPatch>("InvoiceFieldsPatch"),
      codecFor<InvoiceFieldsUpdateRequest>("InvoiceFieldsUpdateRequest"),
      codecFor<InvoiceArchiveSettings>("InvoiceArchiveSettings"),
      codecFor<InvoiceArchiveResponse>("InvoiceArchiveResponse"),
      codecFor<InvoiceArchivePatch>("InvoiceArchivePatch"),
      codecFor<InvoiceArchiveUpdate>("InvoiceArchiveUpdate"),
      codecFor<InvoiceManualAddRequest>("InvoiceManualAddRequest"),
      codecFor<InvoiceImportMember>("InvoiceImportMember"),
      codecFor<InvoiceManualAddResponse>("InvoiceManualAddResponse"),
      codecFor<InvoiceExportRequest>("InvoiceExportRequest"),
      codecFor<InvoiceExportResponse>("InvoiceExportResponse"),
  };
  // The span takes its length from the array, 26 entries now, so a new line above needs no count
  // changed.
  return codecs;
}

}  // namespace pimo::wire
