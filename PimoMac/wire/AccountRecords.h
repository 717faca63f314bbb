// The accounts as the mail core reports them: the account with its token
// status, the user's settings of an account, its sync state and health
// counters, the clean-up left by removed accounts, and groups of duplicate
// accounts. Read from the replies of "account.list", "account.health" and
// "account.retryCleanup" (AccountCommands.h). Fields whose key ends in Ms are
// epoch milliseconds. Closed sets of values (provider kinds, sync states,
// clean-up steps) stay plain strings: a value the list does not name decodes
// unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PimoMac/wire/WireCoding.h"

namespace pimo::wire {

// Token status of an account.
struct MailAccountOAuth {
  std::optional<std::string> accessTokenPreview{};  // masked: first 6 "..." last 4, or "***"
  bool refreshTokenPresent = false;
  std::optional<std::string> scope{};
  std::optional<std::string> tokenType{};
  std::optional<std::int64_t> expiresAtMs{};
  PIMO_WIRE_FIELDS(MailAccountOAuth, optional("accessTokenPreview", &Self::accessTokenPreview),
                   required("refreshTokenPresent", &Self::refreshTokenPresent), optional("scope", &Self::scope),
                   optional("tokenType", &Self::tokenType), optional("expiresAtMs", &Self::expiresAtMs))
};

// One account as "account.list" lists it.
struct MailAccount {
  std::string accountId{};
  std::string provider{};  // "gmail", "microsoft", "netease163", "qq", "mail139", "mail189", "aliyun", "icloud", "custom"
  std::string identity{};  // the e-mail address
  std::string authType{};  // "oauth2" or "auth_code"
  std::optional<std::string> displayName{};
  std::optional<std::string> avatarUrl{};
  std::optional<bool> emailVerified{};
  MailAccountOAuth oauth{};
  std::int64_t createdAtMs = 0;
  std::int64_t updatedAtMs = 0;
  std::optional<bool> supportsTencentAdminAliases{};
  PIMO_WIRE_FIELDS(MailAccount, required("accountId", &Self::accountId), required("provider", &Self::provider),
                   required("identity", &Self::identity), required("authType", &Self::authType),
                   optional("displayName", &Self::displayName), optional("avatarUrl", &Self::avatarUrl),
                   optional("emailVerified", &Self::emailVerified), required("oauth", &Self::oauth),
                   required("createdAtMs", &Self::createdAtMs), required("updatedAtMs", &Self::updatedAtMs),
                   optional("supportsTencentAdminAliases", &Self::supportsTencentAdminAliases))
};

// The user's settings of one account.
struct AccountProfile {
  std::optional<std::string> displayNameOverride{};
  std::optional<std::string> accentColor{};
  std::int64_t syncWindowDays = 0;
  bool isDefaultSender = false;
  bool syncEnabled = false;
  bool showInAllInboxes = false;
  std::int64_t sortOrder = 0;
  std::optional<std::string> signatureHtml{};
  PIMO_WIRE_FIELDS(AccountProfile, optional("displayNameOverride", &Self::displayNameOverride),
                   optional("accentColor", &Self::accentColor), required("syncWindowDays", &Self::syncWindowDays),
                   required("isDefaultSender", &Self::isDefaultSender), required("syncEnabled", &Self::syncEnabled),
                   required("showInAllInboxes", &Self::showInAllInboxes), required("sortOrder", &Self::sortOrder),
                   optional("signatureHtml", &Self::signatureHtml))
};

// Synchronisation state of one account.
struct AccountSyncState {
  std::optional<std::string> historyId{};
  std::int64_t inboxUnread = 0;
  std::int64_t inboxTotal = 0;
  std::optional<std::int64_t> lastSyncStartedMs{};
  std::optional<std::int64_t> lastSyncCompletedMs{};
  std::optional<std::string> lastSyncStatus{};  // "never", "running", "ok", "error"
  std::optional<std::string> lastSyncError{};
  std::int64_t storageBytes = 0;
  std::optional<std::int64_t> nextRetryAtMs{};  // none: no retry scheduled
  PIMO_WIRE_FIELDS(AccountSyncState, optional("historyId", &Self::historyId),
                   required("inboxUnread", &Self::inboxUnread), required("inboxTotal", &Self::inboxTotal),
                   optional("lastSyncStartedMs", &Self::lastSyncStartedMs),
                   optional("lastSyncCompletedMs", &Self::lastSyncCompletedMs),
                   optional("lastSyncStatus", &Self::lastSyncStatus), optional("lastSyncError", &Self::lastSyncError),
                   required("storageBytes", &Self::storageBytes), optional("nextRetryAtMs", &Self::nextRetryAtMs))
};

// Health of one account. The nine counters are required: a missing one
// fails the reply, never reads as 0.
struct AccountHealth {
  std::string accountId{};
  std::optional<std::string> identity{};
  std::optional<std::string> displayName{};
  std::optional<std::string> avatarUrl{};
  std::optional<std::int64_t> expiresAtMs{};
  std::optional<std::string> provider{};
  bool refreshTokenPresent = false;
  AccountSyncState state{};
  AccountProfile profile{};
  std::int64_t pendingModifyCount = 0;
  std::int64_t conflictedModifyCount = 0;
  std::int64_t failedModifyCount = 0;
  std::int64_t pendingDraftCount = 0;
  std::int64_t conflictedDraftCount = 0;
  std::int64_t failedDraftCount = 0;
  std::int64_t mailboxSyncFailureCount = 0;
  std::int64_t pendingReceiveFailureCount = 0;
  std::int64_t blockedReceiveFailureCount = 0;
  std::optional<std::string> draftSyncStatus{};  // "running" or "idle"
  std::optional<std::string> draftSyncError{};
  PIMO_WIRE_FIELDS(AccountHealth, required("accountId", &Self::accountId), optional("identity", &Self::identity),
                   optional("displayName", &Self::displayName), optional("avatarUrl", &Self::avatarUrl),
                   optional("expiresAtMs", &Self::expiresAtMs), optional("provider", &Self::provider),
                   required("refreshTokenPresent", &Self::refreshTokenPresent), required("state", &Self::state),
                   required("profile", &Self::profile), required("pendingModifyCount", &Self::pendingModifyCount),
                   required("conflictedModifyCount", &Self::conflictedModifyCount),
                   required("failedModifyCount", &Self::failedModifyCount),
                   required("pendingDraftCount", &Self::pendingDraftCount),
                   required("conflictedDraftCount", &Self::conflictedDraftCount),
                   required("failedDraftCount", &Self::failedDraftCount),
                   required("mailboxSyncFailureCount", &Self::mailboxSyncFailureCount),
                   required("pendingReceiveFailureCount", &Self::pendingReceiveFailureCount),
                   required("blockedReceiveFailureCount", &Self::blockedReceiveFailureCount),
                   optional("draftSyncStatus", &Self::draftSyncStatus),
                   optional("draftSyncError", &Self::draftSyncError))
};

// The clean-up work left by removed accounts. Two record types with the same
// fields: AccountCleanupStatus in the "account.health" reply,
// AccountCleanupRetryStatus in the "account.retryCleanup" reply.
struct CleanupStatusFields {
  bool available = false;  // the core could read its clean-up ledger
  std::int64_t pendingTaskCount = 0;
  std::int64_t failedTaskCount = 0;
  // "mailData", "accessToken", "refreshToken", "imapPassword", "tencentAdminCredential"
  std::vector<std::string> pendingSteps{};
  std::optional<std::string> lastErrorCode{};  // "ACCOUNT_CLEANUP_LEDGER_UNAVAILABLE" when unreadable
  PIMO_WIRE_FIELDS(CleanupStatusFields, required("available", &Self::available),
                   required("pendingTaskCount", &Self::pendingTaskCount),
                   required("failedTaskCount", &Self::failedTaskCount), required("pendingSteps", &Self::pendingSteps),
                   optional("lastErrorCode", &Self::lastErrorCode))
};
struct AccountCleanupStatus : CleanupStatusFields {
  bool operator==(const AccountCleanupStatus&) const = default;
};
struct AccountCleanupRetryStatus : CleanupStatusFields {
  bool operator==(const AccountCleanupRetryStatus&) const = default;
};

// Two or more listed accounts that share provider and address; the active
// one first in `accounts`. Nothing here checks the group's size.
struct DuplicateAccountConflict {
  std::string provider{};
  std::string identity{};
  std::string activeAccountId{};
  std::vector<MailAccount> accounts{};
  PIMO_WIRE_FIELDS(DuplicateAccountConflict, required("provider", &Self::provider),
                   required("identity", &Self::identity), required("activeAccountId", &Self::activeAccountId),
                   required("accounts", &Self::accounts))
};

// Their coding is compiled once, in AccountRecords.cpp.
PIMO_WIRE_EXTERN(MailAccount);
PIMO_WIRE_EXTERN(MailAccountOAuth);
PIMO_WIRE_EXTERN(AccountProfile);
PIMO_WIRE_EXTERN(AccountSyncState);
PIMO_WIRE_EXTERN(AccountHealth);
PIMO_WIRE_EXTERN(AccountCleanupStatus);
PIMO_WIRE_EXTERN(AccountCleanupRetryStatus);
PIMO_WIRE_EXTERN(DuplicateAccountConflict);

}  // namespace pimo::wire
