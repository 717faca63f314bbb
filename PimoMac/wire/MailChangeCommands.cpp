/*
 * Compiles the wire coding of the mailbox-changing records once and lists the same records in a
 * table of codecs that pairs type with name. The header's PIMO_WIRE_EXTERN lines and the
 * PIMO_WIRE_INSTANTIATE lines here match one to one, so a new record needs both, plus a row in the
 * table.
 */
#include "PimoMac/wire/MailChangeCommands.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

PIMO_WIRE_INSTANTIATE(MailThreadMutationRequest);
PIMO_WIRE_INSTANTIATE(MailMutationResponse);
PIMO_WIRE_INSTANTIATE(MailBatchModifyRequest);
PIMO_WIRE_INSTANTIATE(MailBatchModifyError);
PIMO_WIRE_INSTANTIATE(MailBatchModifyResponse);
// MailBatchModifyError above and MailRefreshReport below are no command's request or reply; they
// travel as vector elements inside MailBatchModifyResponse and MailRefreshResponse, yet get their
// own coding and table row.
PIMO_WIRE_INSTANTIATE(MailMutationsRequest);
PIMO_WIRE_INSTANTIATE(MailRetryReceiveFailuresRequest);
PIMO_WIRE_INSTANTIATE(MailEmptyTrashRequest);
PIMO_WIRE_INSTANTIATE(MailMutationsResponse);
PIMO_WIRE_INSTANTIATE(MailRefreshRequest);
PIMO_WIRE_INSTANTIATE(MailRefreshReport);
PIMO_WIRE_INSTANTIATE(MailRefreshResponse);
PIMO_WIRE_INSTANTIATE(MailLoadMoreRequest);
PIMO_WIRE_INSTANTIATE(MailLoadMoreResponse);
PIMO_WIRE_INSTANTIATE(MailRetryReceiveFailuresResponse);
PIMO_WIRE_INSTANTIATE(MailCreateLabelRequest);
PIMO_WIRE_INSTANTIATE(MailCreateLabelResponse);
PIMO_WIRE_INSTANTIATE(MailDeleteLabelRequest);
PIMO_WIRE_INSTANTIATE(MailDeleteLabelResponse);
PIMO_WIRE_INSTANTIATE(MailEmptyTrashResponse);
PIMO_WIRE_INSTANTIATE(SyncResumeAfterSystemRecoveryRequest);
// The optional alias SyncResumeAfterSystemRecoveryResult has no line of its own; the record it
// wraps is the one compiled and listed.
PIMO_WIRE_INSTANTIATE(SyncResumeAfterSystemRecoveryResponse);

std::span<const RecordCodec> mailChangeCommandCodecs() {
  // Static storage keeps the array alive after the return; with an automatic array the span would
  // dangle. Being constexpr, it is built at compile time, so codecFor must stay usable in constant
  // expressions. Each name is a separate literal, so renaming a record means changing both the
  // template argument and the string.
  static constexpr RecordCodec codecs[] = {
      codecFor<MailThreadMutationRequest>("MailThreadMutationRequest"),
      codecFor<MailMutationResponse>("MailMutationResponse"),
      codecFor<MailBatchModifyRequest>("MailBatchModifyRequest"),
      codecFor<MailBatchModifyError>("MailBatchModifyError"),
      codecFor<MailBatchModifyResponse>("MailBatchModifyResponse"),
      codecFor<MailMutationsRequest>("MailMutationsRequest"),
      codecFor<MailRetryReceiveFailuresRequest>("MailRetryReceiveFailuresRequest"),
      codecFor<MailEmptyTrashRequest>("MailEmptyTrashRequest"),
      codecFor<MailMutationsResponse>("MailMutationsResponse"),
      codecFor<MailRefreshRequest>("MailRefreshRequest"),
      codecFor<MailRefreshReport>("MailRefreshReport"),
      codecFor<MailRefreshResponse>("MailRefreshResponse"),
      codecFor<MailLoadMoreRequest>("MailLoadMoreRequest"),
      codecFor<MailLoadMoreResponse>("MailLoadMoreResponse"),
      codecFor<MailRetryReceiveFailuresResponse>("MailRetryReceiveFailuresResponse"),
      codecFor<MailCreateLabelRequest>("MailCreateLabelRequest"),
      codecFor<MailCreateLabelResponse>("MailCreateLabelResponse"),
      codecFor<MailDeleteLabelRequest>("MailDeleteLabelRequest"),
      codecFor<MailDeleteLabelResponse>("MailDeleteLabelResponse"),
      codecFor<MailEmptyTrashResponse>("MailEmptyTrashResponse"),
      codecFor<SyncResumeAfterSystemRecoveryRequest>("SyncResumeAfterSystemRecoveryRequest"),
      codecFor<SyncResumeAfterSystemRecoveryResponse>("SyncResumeAfterSystemRecoveryResponse"),
  };
  // The span takes its length from the array, so a new row needs no count updated.
  return codecs;
}

}  // namespace pimo::wire
