// Composer drafts and the records of the six draft commands:
//
//   "drafts.list"             DraftListRequest             DraftListResponse
//   "drafts.get"              DraftGetRequest              DraftGetResponse
//   "drafts.upsert"           DraftUpsertRequest           DraftUpsertResponse
//   "drafts.delete"           DraftDeleteRequest           DraftDeleteResponse
//   "drafts.resolveConflict"  DraftResolveConflictRequest  DraftResolveConflictResponse
//   "drafts.importAttachment" DraftImportAttachmentRequest DraftImportAttachmentResponse
//
// A save carries its attachments as SendAttachment records; the stored draft
// gives them back as JSON text of the same shape (attachmentsJson), which the
// record keeps as text, never parsed or rewritten. States, roles and kinds
// are plain text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PimoMac/wire/OutboxRecords.h"
#include "PimoMac/wire/WireCoding.h"

namespace pimo::wire {

// One stored draft with the state of its provider copy. The core writes the
// answered message's Message-ID as "inReplyToRfcMessageId"; the record reads
// that spelling too (else a reopened reply would lose its In-Reply-To) and
// writes the upsert request's "inReplyToRFCMessageId".
struct ComposerDraft {
  std::string draftId{};
  std::optional<std::string> accountId{};  // none while no account is chosen
  std::optional<std::string> fromIdentityId{};
  std::optional<std::string> sendIdempotencyKey{};
  std::optional<std::string> sourceUnknownQueueId{};  // the unknown send this draft replaces
  std::optional<std::string> inReplyToThreadId{};
  std::optional<std::string> inReplyToMessageId{};
  std::optional<std::string> inReplyToRFCMessageId{};  // the Message-ID header replied to
  std::vector<std::string> recipientsTo{};
  std::vector<std::string> recipientsCc{};
  std::vector<std::string> recipientsBcc{};
  std::string subject{};
  std::string bodyText{};
  std::string bodyHtml{};
  std::string attachmentsJson{};  // an array of SendAttachment objects, as text
  std::int64_t createdAtMs = 0;
  std::int64_t updatedAtMs = 0;
  std::int64_t localRevision = 0;  // 1 or more; each save raises it
  std::optional<std::string> providerAccountId{};
  std::optional<std::string> providerDraftId{};
  std::optional<std::string> providerMessageId{};
  std::optional<std::string> remoteContentHash{};
  std::optional<std::int64_t> lastSyncedLocalRevision{};
  std::optional<std::string> rfcMessageId{};  // stable across revisions
  std::string syncState{};  // "local_only", "queued", "synced", "outcome_unknown", "conflicted", ...
  std::optional<std::int64_t> deletedAtMs{};
  std::optional<std::int64_t> lastProviderCheckedAtMs{};
  std::optional<std::string> conflictGroupId{};  // joins the local and the remote version
  std::optional<std::string> conflictRole{};     // "local", "remote"
  std::optional<std::string> conflictKind{};     // "content_changed", "remote_deleted", "mailbox_generation_changed"
  PIMO_WIRE_FIELDS(ComposerDraft, required("draftId", &Self::draftId), optional("accountId", &Self::accountId),
                   optional("fromIdentityId", &Self::fromIdentityId),
                   optional("sendIdempotencyKey", &Self::sendIdempotencyKey),
                   optional("sourceUnknownQueueId", &Self::sourceUnknownQueueId),
                   optional("inReplyToThreadId", &Self::inReplyToThreadId),
                   optional("inReplyToMessageId", &Self::inReplyToMessageId),
                   optional("inReplyToRFCMessageId", &Self::inReplyToRFCMessageId, "inReplyToRfcMessageId"),
                   required("recipientsTo", &Self::recipientsTo), required("recipientsCc", &Self::recipientsCc),
                   required("recipientsBcc", &Self::recipientsBcc), required("subject", &Self::subject),
                   required("bodyText", &Self::bodyText), required("bodyHtml", &Self::bodyHtml),
                   required("attachmentsJson", &Self::attachmentsJson), required("createdAtMs", &Self::createdAtMs),
                   required("updatedAtMs", &Self::updatedAtMs), required("localRevision", &Self::localRevision),
                   optional("providerAccountId", &Self::providerAccountId),
                   optional("providerDraftId", &Self::providerDraftId),
                   optional("providerMessageId", &Self::providerMessageId),
                   optional("remoteContentHash", &Self::remoteContentHash),
                   optional("lastSyncedLocalRevision", &Self::lastSyncedLocalRevision),
                   optional("rfcMessageId", &Self::rfcMessageId), required("syncState", &Self::syncState),
                   optional("deletedAtMs", &Self::deletedAtMs),
                   optional("lastProviderCheckedAtMs", &Self::lastProviderCheckedAtMs),
                   optional("conflictGroupId", &Self::conflictGroupId),
                   optional("conflictRole", &Self::conflictRole), optional("conflictKind", &Self::conflictKind))
};

// None lists the drafts of every account.
struct DraftListRequest {
  std::optional<std::string> accountId{};
  PIMO_WIRE_FIELDS(DraftListRequest, optional("accountId", &Self::accountId))
};

// The drafts not deleted, most recently updated first.
struct DraftListResponse {
  std::vector<ComposerDraft> drafts{};
  PIMO_WIRE_FIELDS(DraftListResponse, required("drafts", &Self::drafts))
};

struct DraftGetRequest {
  std::string draftId{};
  PIMO_WIRE_FIELDS(DraftGetRequest, required("draftId", &Self::draftId))
};
struct DraftDeleteRequest {
  std::string draftId{};
  PIMO_WIRE_FIELDS(DraftDeleteRequest, required("draftId", &Self::draftId))
};

struct DraftGetResponse {
  ComposerDraft draft{};
  PIMO_WIRE_FIELDS(DraftGetResponse, required("draft", &Self::draft))
};

// Creates the draft or saves a new revision. baseRevision is the revision the
// edit started from (none for a draft never saved); the core refuses the
// save when the draft changed since. The three recipient lists and the
// attachments are always written, [] when empty.
struct DraftUpsertRequest {
  std::string draftId{};
  std::optional<std::int64_t> baseRevision{};
  std::optional<std::string> accountId{};
  std::optional<std::string> fromIdentityId{};
  std::optional<std::string> sendIdempotencyKey{};
  std::optional<std::string> sourceUnknownQueueId{};
  std::optional<std::string> inReplyToThreadId{};
  std::optional<std::string> inReplyToMessageId{};
  std::optional<std::string> inReplyToRFCMessageId{};
  std::vector<std::string> to{};
  std::vector<std::string> cc{};
  std::vector<std::string> bcc{};
  std::string subject{};
  std::string bodyText{};
  std::string bodyHtml{};
  std::vector<SendAttachment> attachments{};
  PIMO_WIRE_FIELDS(DraftUpsertRequest, required("draftId", &Self::draftId),
                   optional("baseRevision", &Self::baseRevision), optional("accountId", &Self::accountId),
                   optional("fromIdentityId", &Self::fromIdentityId),
                   optional("sendIdempotencyKey", &Self::sendIdempotencyKey),
                   optional("sourceUnknownQueueId", &Self::sourceUnknownQueueId),
                   optional("inReplyToThreadId", &Self::inReplyToThreadId),
                   optional("inReplyToMessageId", &Self::inReplyToMessageId),
                   optional("inReplyToRFCMessageId", &Self::inReplyToRFCMessageId), required("to", &Self::to),
                   required("cc", &Self::cc), required("bcc", &Self::bcc), required("subject", &Self::subject),
                   required("bodyText", &Self::bodyText), required("bodyHtml", &Self::bodyHtml),
                   required("attachments", &Self::attachments))
};

struct DraftUpsertResponse {
  std::string draftId{};
  std::int64_t updatedAtMs = 0;
  std::int64_t localRevision = 0;
  std::string syncState{};
  PIMO_WIRE_FIELDS(DraftUpsertResponse, required("draftId", &Self::draftId),
                   required("updatedAtMs", &Self::updatedAtMs), required("localRevision", &Self::localRevision),
                   required("syncState", &Self::syncState))
};

struct DraftDeleteResponse {
  std::string draftId{};
  bool deleted = false;
  PIMO_WIRE_FIELDS(DraftDeleteResponse, required("draftId", &Self::draftId), required("deleted", &Self::deleted))
};

// resolution "keepLocal" or "useRemote".
struct DraftResolveConflictRequest {
  std::string draftId{};
  std::string conflictGroupId{};
  std::string resolution{};
  PIMO_WIRE_FIELDS(DraftResolveConflictRequest, required("draftId", &Self::draftId),
                   required("conflictGroupId", &Self::conflictGroupId), required("resolution", &Self::resolution))
};

struct DraftResolveConflictResponse {
  std::string draftId{};
  std::optional<std::string> removedDraftId{};  // the other version, when one was removed
  std::string resolution{};
  std::int64_t localRevision = 0;
  std::string syncState{};  // "queued", "synced", "discarded"
  PIMO_WIRE_FIELDS(DraftResolveConflictResponse, required("draftId", &Self::draftId),
                   optional("removedDraftId", &Self::removedDraftId), required("resolution", &Self::resolution),
                   required("localRevision", &Self::localRevision), required("syncState", &Self::syncState))
};

// Copies a local file into the core's content store as a draft attachment.
struct DraftImportAttachmentRequest {
  std::string sourcePath{};
  std::string filename{};
  std::string mimeType{};
  PIMO_WIRE_FIELDS(DraftImportAttachmentRequest, required("sourcePath", &Self::sourcePath),
                   required("filename", &Self::filename), required("mimeType", &Self::mimeType))
};

struct DraftImportAttachmentResponse {
  std::string filename{};
  std::string mimeType{};
  std::int64_t sizeBytes = 0;
  std::string blobSha256{};  // what the draft's SendAttachment names
  PIMO_WIRE_FIELDS(DraftImportAttachmentResponse, required("filename", &Self::filename),
                   required("mimeType", &Self::mimeType), required("sizeBytes", &Self::sizeBytes),
                   required("blobSha256", &Self::blobSha256))
};

// Their coding is compiled once, in DraftRecords.cpp.
PIMO_WIRE_EXTERN(ComposerDraft);
PIMO_WIRE_EXTERN(DraftListRequest);
PIMO_WIRE_EXTERN(DraftListResponse);
PIMO_WIRE_EXTERN(DraftGetRequest);
PIMO_WIRE_EXTERN(DraftGetResponse);
PIMO_WIRE_EXTERN(DraftUpsertRequest);
PIMO_WIRE_EXTERN(DraftUpsertResponse);
PIMO_WIRE_EXTERN(DraftDeleteRequest);
PIMO_WIRE_EXTERN(DraftDeleteResponse);
PIMO_WIRE_EXTERN(DraftResolveConflictRequest);
PIMO_WIRE_EXTERN(DraftResolveConflictResponse);
PIMO_WIRE_EXTERN(DraftImportAttachmentRequest);
PIMO_WIRE_EXTERN(DraftImportAttachmentResponse);

}  // namespace pimo::wire
