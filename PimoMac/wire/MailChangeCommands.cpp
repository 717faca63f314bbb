#include "PimoMac/wire/MailChangeCommands.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

std::span<const RecordCodec> mailChangeCommandCodecs() {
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
  return codecs;
}

}  // namespace pimo::wire
