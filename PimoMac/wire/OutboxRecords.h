// The outbox and the records of the seven send commands:
//
//   "send.enqueue"        SendEnqueueRequest          SendEnqueueResponse
//   "send.list"           OutboxListRequest           OutboxListResponse
//   "send.undo"           OutboxUndoRequest           OutboxUndoResponse
//   "send.cancel"         OutboxCancelRequest         OutboxCancelResponse
//   "send.retry"          OutboxRetryRequest          SendEnqueueResponse
//   "send.reconcile"      OutboxReconcileRequest      OutboxReconcileResponse
//   "send.resolveUnknown" OutboxResolveUnknownRequest OutboxResolveUnknownResponse
//
// A send the core does not accept comes back as an error reply (provider
// code "SEND_NOT_ACCEPTED"), so a decoded enqueue or cancel reply carries
// accepted true. States, stages and failure domain codes are plain text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PimoMac/wire/WireCoding.h"

namespace pimo::wire {

// One message in the outbox with its delivery state. The core writes every
// member, null for an optional one without a value.
struct OutboxItem {
  std::string queueId{};  // "sq_<admission ms>_<core pid>_<n>"
  std::string accountId{};
  std::string recipient{};
  std::string subject{};
  std::string status{};  // "queued", "sending", "sent", "failed", "deliveryUnknown", "cancelled"
  std::optional<std::string> idempotencyKey{};
  std::optional<std::string> providerMessageId{};
  std::optional<std::string> providerThreadId{};
  std::int64_t attemptCount = 0;
  std::optional<std::string> lastError{};
  std::optional<std::string> failureDomainCode{};  // one of the core's error domain codes
  std::int64_t createdAtMs = 0;
  std::int64_t updatedAtMs = 0;
  std::optional<std::int64_t> scheduledAtMs{};  // the next attempt; none when none is planned
  std::string deliveryStage{};                  // "queued", "prepared", ..., "sent_copy_pending", ...
  bool canRetry = false;
  bool canCancel = false;
  bool deliveryMayBeUnknown = false;
  bool canReconcile = false;
  std::optional<std::string> unknownResolution{};  // "replacement_draft_created"
  std::optional<std::string> replacementDraftId{};
  bool canCreateReplacementDraft = false;
  PIMO_WIRE_FIELDS(OutboxItem, required("queueId", &Self::queueId), required("accountId", &Self::accountId),
                   required("recipient", &Self::recipient), required("subject", &Self::subject),
                   required("status", &Self::status), optional("idempotencyKey", &Self::idempotencyKey),
                   optional("providerMessageId", &Self::providerMessageId),
                   optional("providerThreadId", &Self::providerThreadId),
                   required("attemptCount", &Self::attemptCount), optional("lastError", &Self::lastError),
                   optional("failureDomainCode", &Self::failureDomainCode),
                   required("createdAtMs", &Self::createdAtMs), required("updatedAtMs", &Self::updatedAtMs),
                   optional("scheduledAtMs", &Self::scheduledAtMs), required("deliveryStage", &Self::deliveryStage),
                   required("canRetry", &Self::canRetry), required("canCancel", &Self::canCancel),
                   required("deliveryMayBeUnknown", &Self::deliveryMayBeUnknown),
                   required("canReconcile", &Self::canReconcile),
                   optional("unknownResolution", &Self::unknownResolution),
                   optional("replacementDraftId", &Self::replacementDraftId),
                   required("canCreateReplacementDraft", &Self::canCreateReplacementDraft))
};

// One attachment of an outgoing message or a saved draft: inline in Base64,
// or named by its digest in the core's content store.
struct SendAttachment {
  std::string filename{};
  std::string mimeType{};
  std::optional<std::int64_t> sizeBytes{};
  std::optional<std::string> contentBase64{};
  std::optional<std::string> blobSha256{};  // hex; what "drafts.importAttachment" gives
  PIMO_WIRE_FIELDS(SendAttachment, required("filename", &Self::filename), required("mimeType", &Self::mimeType),
                   optional("sizeBytes", &Self::sizeBytes), optional("contentBase64", &Self::contentBase64),
                   optional("blobSha256", &Self::blobSha256))
};

// "to" is always written ([] without a To address); cc, bcc and attachments
// only when they hold a list. The idempotency key ties a repeated send to the
// first: "compose_<uuid>" from the composer, or the draft's
// sendIdempotencyKey.
struct SendEnqueueRequest {
  std::string accountId{};
  std::optional<std::string> threadId{};
  std::optional<std::string> fromIdentityId{};
  std::vector<std::string> to{};
  std::optional<std::vector<std::string>> cc{};
  std::optional<std::vector<std::string>> bcc{};
  std::string subject{};
  std::string body{};
  std::optional<std::string> bodyHtml{};
  std::optional<std::string> inReplyTo{};
  std::optional<std::string> idempotencyKey{};
  std::optional<std::int64_t> scheduledAtMs{};  // none sends at once
  std::optional<std::vector<SendAttachment>> attachments{};
  PIMO_WIRE_FIELDS(SendEnqueueRequest, required("accountId", &Self::accountId), optional("threadId", &Self::threadId),
                   optional("fromIdentityId", &Self::fromIdentityId), required("to", &Self::to),
                   optional("cc", &Self::cc), optional("bcc", &Self::bcc), required("subject", &Self::subject),
                   required("body", &Self::body), optional("bodyHtml", &Self::bodyHtml),
                   optional("inReplyTo", &Self::inReplyTo), optional("idempotencyKey", &Self::idempotencyKey),
                   optional("scheduledAtMs", &Self::scheduledAtMs), optional("attachments", &Self::attachments))
};

// The reply of "send.enqueue" and "send.retry". providerMessageId and
// providerThreadId hold three states: absent (what a null or missing member
// decodes to), null (written as null) and a value.
struct SendEnqueueResponse {
  std::string queueId{};
  std::string status{};  // "queued", "idempotentAccepted"
  bool accepted = false;
  std::string idempotencyKey{};  // the request's, or "intent-<queueId>"
  std::optional<Nullable<std::string>> providerMessageId{};
  std::optional<Nullable<std::string>> providerThreadId{};
  std::optional<std::int64_t> scheduledAtMs{};
  std::optional<std::string> debugError{};
  std::optional<std::string> failureDomainCode{};
  std::string eventHint{};  // "send.enqueued", "send.failed"
  PIMO_WIRE_FIELDS(SendEnqueueResponse, required("queueId", &Self::queueId), required("status", &Self::status),
                   required("accepted", &Self::accepted), required("idempotencyKey", &Self::idempotencyKey),
                   twoLevel("providerMessageId", &Self::providerMessageId),
                   twoLevel("providerThreadId", &Self::providerThreadId),
                   optional("scheduledAtMs", &Self::scheduledAtMs), optional("debugError", &Self::debugError),
                   optional("failureDomainCode", &Self::failureDomainCode), required("eventHint", &Self::eventHint))
};

// None lists every account, every state.
struct OutboxListRequest {
  std::optional<std::string> accountId{};
  std::optional<std::string> status{};
  PIMO_WIRE_FIELDS(OutboxListRequest, optional("accountId", &Self::accountId), optional("status", &Self::status))
};

// At most 200 items: those needing attention first, then the others, each
// group most recently updated first.
struct OutboxListResponse {
  std::vector<OutboxItem> items{};
  PIMO_WIRE_FIELDS(OutboxListResponse, required("items", &Self::items))
};

// Takes a queued send back into a draft before its delivery starts.
struct OutboxUndoRequest {
  std::string queueId{};
  std::string draftId{};
  PIMO_WIRE_FIELDS(OutboxUndoRequest, required("queueId", &Self::queueId), required("draftId", &Self::draftId))
};

struct OutboxUndoResponse {
  std::string queueId{};
  std::string status{};  // "cancelled"
  std::string draftId{};
  bool created = false;
  std::string sendIdempotencyKey{};  // stored with the restored draft
  PIMO_WIRE_FIELDS(OutboxUndoResponse, required("queueId", &Self::queueId), required("status", &Self::status),
                   required("draftId", &Self::draftId), required("created", &Self::created),
                   required("sendIdempotencyKey", &Self::sendIdempotencyKey))
};

// Three requests of one shape: each writes {"queueId": ...}.
struct OutboxCancelRequest {
  std::string queueId{};
  PIMO_WIRE_FIELDS(OutboxCancelRequest, required("queueId", &Self::queueId))
};
struct OutboxRetryRequest {
  std::string queueId{};
  PIMO_WIRE_FIELDS(OutboxRetryRequest, required("queueId", &Self::queueId))
};
// Looks for the message in the provider's Sent mailbox.
struct OutboxReconcileRequest {
  std::string queueId{};
  PIMO_WIRE_FIELDS(OutboxReconcileRequest, required("queueId", &Self::queueId))
};

struct OutboxCancelResponse {
  std::string queueId{};
  std::string status{};  // "cancelled"
  bool accepted = false;
  std::optional<std::string> idempotencyKey{};  // the core writes ""
  std::optional<std::string> providerMessageId{};
  std::optional<std::string> debugError{};
  std::optional<std::string> failureDomainCode{};
  std::string eventHint{};  // "send.cancelled"
  PIMO_WIRE_FIELDS(OutboxCancelResponse, required("queueId", &Self::queueId), required("status", &Self::status),
                   required("accepted", &Self::accepted), optional("idempotencyKey", &Self::idempotencyKey),
                   optional("providerMessageId", &Self::providerMessageId), optional("debugError", &Self::debugError),
                   optional("failureDomainCode", &Self::failureDomainCode), required("eventHint", &Self::eventHint))
};

struct OutboxReconcileResponse {
  std::string queueId{};
  std::string status{};  // "sent" when found, else the item's status
  bool found = false;
  std::optional<std::string> providerMessageId{};
  std::optional<std::string> providerThreadId{};
  std::int64_t exactMatchCount = 0;
  std::int64_t checkedAtMs = 0;
  bool canResend = false;
  PIMO_WIRE_FIELDS(OutboxReconcileResponse, required("queueId", &Self::queueId), required("status", &Self::status),
                   required("found", &Self::found), optional("providerMessageId", &Self::providerMessageId),
                   optional("providerThreadId", &Self::providerThreadId),
                   required("exactMatchCount", &Self::exactMatchCount), required("checkedAtMs", &Self::checkedAtMs),
                   required("canResend", &Self::canResend))
};

// decision "createReplacementDraft", the only one.
struct OutboxResolveUnknownRequest {
  std::string queueId{};
  std::string decision{};
  PIMO_WIRE_FIELDS(OutboxResolveUnknownRequest, required("queueId", &Self::queueId),
                   required("decision", &Self::decision))
};

struct OutboxResolveUnknownResponse {
  std::string queueId{};
  std::string status{};  // stays "deliveryUnknown"
  std::string decision{};
  std::string draftId{};  // its sourceUnknownQueueId names the item
  bool created = false;
  std::int64_t resolvedAtMs = 0;
  PIMO_WIRE_FIELDS(OutboxResolveUnknownResponse, required("queueId", &Self::queueId),
                   required("status", &Self::status), required("decision", &Self::decision),
                   required("draftId", &Self::draftId), required("created", &Self::created),
                   required("resolvedAtMs", &Self::resolvedAtMs))
};

// Their coding is compiled once, in OutboxRecords.cpp.
PIMO_WIRE_EXTERN(OutboxItem);
PIMO_WIRE_EXTERN(SendAttachment);
PIMO_WIRE_EXTERN(SendEnqueueRequest);
PIMO_WIRE_EXTERN(SendEnqueueResponse);
PIMO_WIRE_EXTERN(OutboxListRequest);
PIMO_WIRE_EXTERN(OutboxListResponse);
PIMO_WIRE_EXTERN(OutboxUndoRequest);
PIMO_WIRE_EXTERN(OutboxUndoResponse);
PIMO_WIRE_EXTERN(OutboxCancelRequest);
PIMO_WIRE_EXTERN(OutboxCancelResponse);
PIMO_WIRE_EXTERN(OutboxRetryRequest);
PIMO_WIRE_EXTERN(OutboxReconcileRequest);
PIMO_WIRE_EXTERN(OutboxReconcileResponse);
PIMO_WIRE_EXTERN(OutboxResolveUnknownRequest);
PIMO_WIRE_EXTERN(OutboxResolveUnknownResponse);

}  // namespace pimo::wire
