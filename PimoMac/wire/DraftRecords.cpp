#include "PimoMac/wire/DraftRecords.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

std::span<const RecordCodec> draftRecordCodecs() {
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
