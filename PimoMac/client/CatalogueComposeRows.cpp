// The command table's rows of drafts and the outbox.
#include "PimoMac/client/CatalogueRows.h"

namespace pimo::client {

// Built at compile time and shared by all callers; the span stays valid after the return because
// the array is static.
std::span<const CatalogueRow> composeCatalogueRows() {
  // Rows may share a record: sendRetry has its own request but answers with SendEnqueueResponse,
  // as sendEnqueue does, so a change to that record reaches both. The pairing is checked against
  // each entry, so a row copied with the wrong record type does not compile.
  static constexpr CatalogueRow rows[] = {
      PIMO_CATALOGUE_ROW(draftsList, DraftListRequest, DraftListResponse),
      PIMO_CATALOGUE_ROW(draftsGet, DraftGetRequest, DraftGetResponse),
      PIMO_CATALOGUE_ROW(draftsUpsert, DraftUpsertRequest, DraftUpsertResponse),
      PIMO_CATALOGUE_ROW(draftsImportAttachment, DraftImportAttachmentRequest, DraftImportAttachmentResponse),
      PIMO_CATALOGUE_ROW(draftsResolveConflict, DraftResolveConflictRequest, DraftResolveConflictResponse),
      PIMO_CATALOGUE_ROW(draftsDelete, DraftDeleteRequest, DraftDeleteResponse),
      PIMO_CATALOGUE_ROW(sendEnqueue, SendEnqueueRequest, SendEnqueueResponse),
      PIMO_CATALOGUE_ROW(sendRetry, OutboxRetryRequest, SendEnqueueResponse),
      PIMO_CATALOGUE_ROW(sendList, OutboxListRequest, OutboxListResponse),
      PIMO_CATALOGUE_ROW(sendUndo, OutboxUndoRequest, OutboxUndoResponse),
      PIMO_CATALOGUE_ROW(sendCancel, OutboxCancelRequest, OutboxCancelResponse),
      PIMO_CATALOGUE_ROW(sendReconcile, OutboxReconcileRequest, OutboxReconcileResponse),
      PIMO_CATALOGUE_ROW(sendResolveUnknown, OutboxResolveUnknownRequest, OutboxResolveUnknownResponse),
  };
  return rows;
}

}  // namespace pimo::client
