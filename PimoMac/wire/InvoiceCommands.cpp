#include "PimoMac/wire/InvoiceCommands.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

std::span<const RecordCodec> invoiceCommandCodecs() {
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
  return codecs;
}

}  // namespace pimo::wire
