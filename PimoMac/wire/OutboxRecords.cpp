/*
 * Compiles the coding of the outbox records and exposes it as a constant table that pairs each
 * type with its name as text. A new record takes three matching edits: its extern line in the
 * header, its instantiation and its table entry here.
 */
#include "PimoMac/wire/OutboxRecords.h"

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::wire {

PIMO_WIRE_INSTANTIATE(OutboxItem);
PIMO_WIRE_INSTANTIATE(SendAttachment);
PIMO_WIRE_INSTANTIATE(SendEnqueueRequest);
PIMO_WIRE_INSTANTIATE(SendEnqueueResponse);
PIMO_WIRE_INSTANTIATE(OutboxListRequest);
PIMO_WIRE_INSTANTIATE(OutboxListResponse);
PIMO_WIRE_INSTANTIATE(OutboxUndoRequest);
PIMO_WIRE_INSTANTIATE(OutboxUndoResponse);
PIMO_WIRE_INSTANTIATE(OutboxCancelRequest);
PIMO_WIRE_INSTANTIATE(OutboxCancelResponse);
// No retry response follows: "send.retry" answers with SendEnqueueResponse, so seven commands need
// only six response types.
PIMO_WIRE_INSTANTIATE(OutboxRetryRequest);
PIMO_WIRE_INSTANTIATE(OutboxReconcileRequest);
PIMO_WIRE_INSTANTIATE(OutboxReconcileResponse);
PIMO_WIRE_INSTANTIATE(OutboxResolveUnknownRequest);
PIMO_WIRE_INSTANTIATE(OutboxResolveUnknownResponse);

std::span<const RecordCodec> outboxRecordCodecs() {
  // OutboxItem and SendAttachment are listed although no command sends them alone; they travel
  // inside OutboxListResponse and SendEnqueueRequest.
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
  // The span holds only the array's address and length, so every call views the same entries.
  return codecs;
}

}  // namespace pimo::wire
