#include "PimoMac/wire/OutboxRecords.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

std::span<const RecordCodec> outboxRecordCodecs() {
  static constexpr RecordCodec codecs[] = {
      codecFor<OutboxItem>("OutboxItem"),
      codecFor<SendAttachment>("SendAttachment"),
      codecFor<SendEnqueueRequest>("SendEnqueueRequest"),
      codecFor<SendEnqueueResponse>("SendEnqueueResponse"),
      codecFor<OutboxListRequest>("OutboxListRequest"),
      codecFor<OutboxListResponse>("OutboxListResponse"),
      codecFor<OutboxUndoRequest>("OutboxUndoRequest"),
      codecFor<OutboxUndoResponse>("OutboxUndoResponse"),
      codecFor<OutboxCancelRequest>("OutboxCancelRequest"),
      codecFor<OutboxCancelResponse>("OutboxCancelResponse"),
      codecFor<OutboxRetryRequest>("OutboxRetryRequest"),
      codecFor<OutboxReconcileRequest>("OutboxReconcileRequest"),
      codecFor<OutboxReconcileResponse>("OutboxReconcileResponse"),
      codecFor<OutboxResolveUnknownRequest>("OutboxResolveUnknownRequest"),
      codecFor<OutboxResolveUnknownResponse>("OutboxResolveUnknownResponse"),
  };
  return codecs;
}

}  // namespace pimo::wire
