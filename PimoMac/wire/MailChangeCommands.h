// The request and response records of the commands that change a mailbox:
//
//   "mail.markRead", "mail.markUnread", "mail.toggleStar", "mail.archive",
//   "mail.trash", "mail.spam", "mail.moveToInbox"
//                                  MailThreadMutationRequest       MailMutationResponse
//   "mail.batchModify"             MailBatchModifyRequest          MailBatchModifyResponse
//   "mail.retryMutations", "mail.reconcileMutations"
//                                  MailMutationsRequest            MailMutationsResponse
//   "mail.refresh"                 MailRefreshRequest              MailRefreshResponse
//   "mail.loadMore", "mail.retryHistory"
//                                  MailLoadMoreRequest             MailLoadMoreResponse
//   "mail.retryReceiveFailures"    MailRetryReceiveFailuresRequest MailRetryReceiveFailuresResponse
//   "mail.createLabel"             MailCreateLabelRequest          MailCreateLabelResponse
//   "mail.deleteLabel"             MailDeleteLabelRequest          MailDeleteLabelResponse
//   "mail.emptyTrash"              MailEmptyTrashRequest           MailEmptyTrashResponse
//   "sync.resumeAfterSystemRecovery"
//                                  SyncResumeAfterSystemRecoveryRequest
//                                  SyncResumeAfterSystemRecoveryResult (an optional response)
//
// Queue counts (pendingCount, conflictedCount, failedCount) are taken over
// the account's durable queue of changes when the reply is written: pending
// counts "pending", "submitting" and "retryable" entries, conflicted the
// "conflicted" ones, failed the "permanent_failure" ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PimoMac/wire/WireCoding.h"

namespace pimo::wire {

// The method names the change; the record names the thread.
struct MailThreadMutationRequest {
  std::string accountId{};
  std::string threadId{};
  std::optional<std::string> messageId{};
  std::optional<std::string> sourceFolder{};  // the folder the thread is acted on from
  PIMO_WIRE_FIELDS(MailThreadMutationRequest, required("accountId", &Self::accountId),
                   required("threadId", &Self::threadId), optional("messageId", &Self::messageId),
                   optional("sourceFolder", &Self::sourceFolder))
};

// The moving methods write no messageId, unread or starred; "mail.toggleStar"
// writes starred, "mail.markRead" and "mail.markUnread" unread.
struct MailMutationResponse {
  std::string status{};  // "updated", "archived", "trashed", "marked_spam", "moved_to_inbox"
  std::string threadId{};
  std::optional<std::string> messageId{};
  std::optional<bool> unread{};
  std::optional<bool> starred{};
  bool remoteOk = false;  // false: queued, sent later by the background worker
  std::int64_t pendingCount = 0;
  std::int64_t conflictedCount = 0;
  std::int64_t failedCount = 0;
  PIMO_WIRE_FIELDS(MailMutationResponse, required("status", &Self::status), required("threadId", &Self::threadId),
                   optional("messageId", &Self::messageId), optional("unread", &Self::unread),
                   optional("starred", &Self::starred), required("remoteOk", &Self::remoteOk),
                   required("pendingCount", &Self::pendingCount), required("conflictedCount", &Self::conflictedCount),
                   required("failedCount", &Self::failedCount))
};

struct MailBatchModifyRequest {
  std::string accountId{};
  std::vector<std::string> threadIds{};  // at most 1000
  // "markRead", "markUnread", "star", "unstar", "archive", "trash", "spam",
  // "applyLabel", "removeLabel"
  std::string action{};
  std::optional<std::string> labelId{};  // for applyLabel and removeLabel
  PIMO_WIRE_FIELDS(MailBatchModifyRequest, required("accountId", &Self::accountId),
                   required("threadIds", &Self::threadIds), required("action", &Self::action),
                   optional("labelId", &Self::labelId))
};

struct MailBatchModifyError {
  std::string code{};  // "SERVER_CHANGES_PENDING"
  std::string message{};
  PIMO_WIRE_FIELDS(MailBatchModifyError, required("code", &Self::code), required("message", &Self::message))
};

struct MailBatchModifyResponse {
  std::int64_t modified = 0;
  std::int64_t failed = 0;
  std::vector<std::string> succeededThreadIds{};
  std::vector<std::string> failedThreadIds{};
  std::vector<MailBatchModifyError> errors{};  // one entry when a thread failed
  PIMO_WIRE_FIELDS(MailBatchModifyResponse, required("modified", &Self::modified), required("failed", &Self::failed),
                   required("succeededThreadIds", &Self::succeededThreadIds),
                   required("failedThreadIds", &Self::failedThreadIds), required("errors", &Self::errors))
};

struct MailMutationsRequest {
  std::string accountId{};
  PIMO_WIRE_FIELDS(MailMutationsRequest, required("accountId", &Self::accountId))
};

struct MailRetryReceiveFailuresRequest {
  std::string accountId{};
  PIMO_WIRE_FIELDS(MailRetryReceiveFailuresRequest, required("accountId", &Self::accountId))
};

struct MailEmptyTrashRequest {
  std::string accountId{};
  PIMO_WIRE_FIELDS(MailEmptyTrashRequest, required("accountId", &Self::accountId))
};

struct MailMutationsResponse {
  std::string accountId{};
  bool refreshed = false;  // true from "mail.reconcileMutations"
  std::int64_t confirmed = 0;
  std::int64_t retryable = 0;
  std::int64_t pendingCount = 0;
  std::int64_t conflictedCount = 0;
  std::int64_t failedCount = 0;
  PIMO_WIRE_FIELDS(MailMutationsResponse, required("accountId", &Self::accountId),
                   required("refreshed", &Self::refreshed), required("confirmed", &Self::confirmed),
                   required("retryable", &Self::retryable), required("pendingCount", &Self::pendingCount),
                   required("conflictedCount", &Self::conflictedCount), required("failedCount", &Self::failedCount))
};

// Both flags are always written; inboxOnly counts only with bootstrap.
struct MailRefreshRequest {
  std::string accountId{};
  bool bootstrap = false;
  bool inboxOnly = false;
  PIMO_WIRE_FIELDS(MailRefreshRequest, required("accountId", &Self::accountId),
                   required("bootstrap", &Self::bootstrap), required("inboxOnly", &Self::inboxOnly))
};

// A success report (ok true, the five counts, bootstrapped, warning) or a
// failure report (ok false, error, recoveryCode, retryable).
struct MailRefreshReport {
  std::string accountId{};
  bool ok = false;
  std::optional<std::int64_t> added{};
  std::optional<std::int64_t> inboxAdded{};
  std::optional<std::int64_t> notificationInboxAdded{};
  std::optional<std::int64_t> modified{};
  std::optional<std::int64_t> deleted{};
  std::optional<bool> bootstrapped{};
  std::optional<std::string> warning{};
  std::optional<std::string> error{};
  // "network", "authentication", "rateLimited", "provider", "cancelled",
  // "localStorage", "messageFormat", "providerChanged", "serverTimeout",
  // "providerIncomplete"
  std::optional<std::string> recoveryCode{};
  std::optional<bool> retryable{};
  PIMO_WIRE_FIELDS(MailRefreshReport, required("accountId", &Self::accountId), required("ok", &Self::ok),
                   optional("added", &Self::added), optional("inboxAdded", &Self::inboxAdded),
                   optional("notificationInboxAdded", &Self::notificationInboxAdded),
                   optional("modified", &Self::modified), optional("deleted", &Self::deleted),
                   optional("bootstrapped", &Self::bootstrapped), optional("warning", &Self::warning),
                   optional("error", &Self::error), optional("recoveryCode", &Self::recoveryCode),
                   optional("retryable", &Self::retryable))
};

struct MailRefreshResponse {
  std::vector<MailRefreshReport> reports{};  // one per account refreshed
  std::optional<std::vector<std::string>> debugErrors{};  // one per failed account
  PIMO_WIRE_FIELDS(MailRefreshResponse, required("reports", &Self::reports),
                   optional("debugErrors", &Self::debugErrors))
};

struct MailLoadMoreRequest {
  std::string accountId{};
  std::string folder{};
  PIMO_WIRE_FIELDS(MailLoadMoreRequest, required("accountId", &Self::accountId), required("folder", &Self::folder))
};

// A success reply (the three counts, ok true, hasMore) or a failure reply
// (ok false, hasMore, error, retryable).
struct MailLoadMoreResponse {
  std::string accountId{};
  std::optional<std::string> folder{};
  std::optional<std::int64_t> added{};
  std::optional<std::int64_t> modified{};
  std::optional<std::int64_t> deleted{};
  bool ok = false;
  bool hasMore = false;
  std::optional<std::string> error{};
  std::optional<bool> retryable{};
  PIMO_WIRE_FIELDS(MailLoadMoreResponse, required("accountId", &Self::accountId), optional("folder", &Self::folder),
                   optional("added", &Self::added), optional("modified", &Self::modified),
                   optional("deleted", &Self::deleted), required("ok", &Self::ok), required("hasMore", &Self::hasMore),
                   optional("error", &Self::error), optional("retryable", &Self::retryable))
};

struct MailRetryReceiveFailuresResponse {
  std::string accountId{};
  std::int64_t resetCount = 0;
  std::int64_t pendingCount = 0;
  std::int64_t blockedCount = 0;
  PIMO_WIRE_FIELDS(MailRetryReceiveFailuresResponse, required("accountId", &Self::accountId),
                   required("resetCount", &Self::resetCount), required("pendingCount", &Self::pendingCount),
                   required("blockedCount", &Self::blockedCount))
};

struct MailCreateLabelRequest {
  std::string accountId{};
  std::string name{};
  std::optional<std::string> color{};
  PIMO_WIRE_FIELDS(MailCreateLabelRequest, required("accountId", &Self::accountId), required("name", &Self::name),
                   optional("color", &Self::color))
};

// The new label, without its type.
struct MailCreateLabelResponse {
  std::string accountId{};
  std::string id{};
  std::string name{};
  std::string color{};
  PIMO_WIRE_FIELDS(MailCreateLabelResponse, required("accountId", &Self::accountId), required("id", &Self::id),
                   required("name", &Self::name), required("color", &Self::color))
};

struct MailDeleteLabelRequest {
  std::string accountId{};
  std::string labelId{};
  PIMO_WIRE_FIELDS(MailDeleteLabelRequest, required("accountId", &Self::accountId),
                   required("labelId", &Self::labelId))
};

struct MailDeleteLabelResponse {
  std::string status{};  // "deleted"
  std::string labelId{};
  PIMO_WIRE_FIELDS(MailDeleteLabelResponse, required("status", &Self::status), required("labelId", &Self::labelId))
};

struct MailEmptyTrashResponse {
  std::string accountId{};
  std::int64_t remoteDeleted = 0;
  std::int64_t localMessagesDeleted = 0;
  std::int64_t localThreadsDeleted = 0;
  PIMO_WIRE_FIELDS(MailEmptyTrashResponse, required("accountId", &Self::accountId),
                   required("remoteDeleted", &Self::remoteDeleted),
                   required("localMessagesDeleted", &Self::localMessagesDeleted),
                   required("localThreadsDeleted", &Self::localThreadsDeleted))
};

// The core accepts only {} as these parameters.
struct SyncResumeAfterSystemRecoveryRequest : FieldlessRecord {
  bool operator==(const SyncResumeAfterSystemRecoveryRequest&) const = default;
};

struct SyncResumeAfterSystemRecoveryResponse {
  std::int64_t enabledAccountCount = 0;
  std::int64_t workerSignalCount = 0;
  std::string eventHint{};  // "sync.recoveryRequested"
  PIMO_WIRE_FIELDS(SyncResumeAfterSystemRecoveryResponse, required("enabledAccountCount", &Self::enabledAccountCount),
                   required("workerSignalCount", &Self::workerSignalCount), required("eventHint", &Self::eventHint))
};

// The one command whose response is optional: the command client reads its
// reply data as this (null as none); a successful reply without data is
// still the client's missing-data error.
using SyncResumeAfterSystemRecoveryResult = std::optional<SyncResumeAfterSystemRecoveryResponse>;

// Their coding is compiled once, in MailChangeCommands.cpp.
PIMO_WIRE_EXTERN(MailThreadMutationRequest);
PIMO_WIRE_EXTERN(MailMutationResponse);
PIMO_WIRE_EXTERN(MailBatchModifyRequest);
PIMO_WIRE_EXTERN(MailBatchModifyError);
PIMO_WIRE_EXTERN(MailBatchModifyResponse);
PIMO_WIRE_EXTERN(MailMutationsRequest);
PIMO_WIRE_EXTERN(MailRetryReceiveFailuresRequest);
PIMO_WIRE_EXTERN(MailEmptyTrashRequest);
PIMO_WIRE_EXTERN(MailMutationsResponse);
PIMO_WIRE_EXTERN(MailRefreshRequest);
PIMO_WIRE_EXTERN(MailRefreshReport);
PIMO_WIRE_EXTERN(MailRefreshResponse);
PIMO_WIRE_EXTERN(MailLoadMoreRequest);
PIMO_WIRE_EXTERN(MailLoadMoreResponse);
PIMO_WIRE_EXTERN(MailRetryReceiveFailuresResponse);
PIMO_WIRE_EXTERN(MailCreateLabelRequest);
PIMO_WIRE_EXTERN(MailCreateLabelResponse);
PIMO_WIRE_EXTERN(MailDeleteLabelRequest);
PIMO_WIRE_EXTERN(MailDeleteLabelResponse);
PIMO_WIRE_EXTERN(MailEmptyTrashResponse);
PIMO_WIRE_EXTERN(SyncResumeAfterSystemRecoveryRequest);
PIMO_WIRE_EXTERN(SyncResumeAfterSystemRecoveryResponse);

}  // namespace pimo::wire
