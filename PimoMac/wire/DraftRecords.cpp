/*
 * Compiles the wire coding of the draft records and hands out a constant table that pairs each one
 * with its name. A new record needs its field list and PIMO_WIRE_EXTERN line in the header, then
 * an instantiation and a table entry here.
 */
#include "PimoMac/wire/DraftRecords.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

// Nested in DraftListResponse and DraftGetResponse too, so a change to its fields changes what
// those two carry.
PIMO_WIRE_INSTANTIATE(ComposerDraft);
PIMO_WIRE_INSTANTIATE(DraftListRequest);
PIMO_WIRE_INSTANTIATE(DraftListResponse);
PIMO_WIRE_INSTANTIATE(DraftGetRequest);
PIMO_WIRE_INSTANTIATE(DraftGetResponse);
PIMO_WIRE_INSTANTIATE(DraftUpsertRequest);
PIMO_WIRE_INSTANTIATE(DraftUpsertResponse);
PIMO_WIRE_INSTANTIATE(DraftDeleteRequest);
PIMO_WIRE_INSTANTIATE(DraftDeleteResponse);
PIMO_WIRE_INSTANTIATE(DraftResolveConflictRequest);
PIMO_WIRE_INSTANTIATE(DraftResolveConflictResponse);
PIMO_WIRE_INSTANTIATE(DraftImportAttachmentRequest);
PIMO_WIRE_INSTANTIATE(DraftImportAttachmentResponse);

std::span<const RecordCodec> draftRecordCodecs() {
  // Static storage keeps the array alive after the return; the span only points at it, and would
  // dangle over a plain local.
  static constexpr RecordCodec codecs[] = {
      codecFor<ComposerDraft>("ComposerDraft"),
      codecFor<DraftListRequest>("DraftListRequest"),
      codecFor<DraftListResponse>("DraftListResponse"),
      codecFor<DraftGetRequest>("DraftGetRequest"),
      codecFor<DraftGetResponse>("DraftGetResponse"),
      codecFor<DraftUpsertRequest>("DraftUpsertRequest"),
      codecFor<DraftUpsertResponse>("DraftUpsertResponse"),
      codecFor<DraftDeleteRequest>("DraftDeleteRequest"),
      codecFor<DraftDeleteResponse>("DraftDeleteResponse"),
      codecFor<DraftResolveConflictRequest>("DraftResolveConflictRequest"),
      codecFor<DraftResolveConflictResponse>("DraftResolveConflictResponse"),
      codecFor<DraftImportAttachmentRequest>("DraftImportAttachmentRequest"),
      codecFor<DraftImportAttachmentResponse>("DraftImportAttachmentResponse"),
  };
  return codecs;
}

}  // namespace pimo::wire
