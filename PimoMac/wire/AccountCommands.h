// The request and response records of the ten account commands:
//
//   "account.list"             AccountListRequest             AccountListResponse
//   "account.add"              AccountAddRequest              AccountAddResponse
//   "account.oauthStart"       AccountOAuthStartRequest       AccountOAuthStartResponse
//   "account.update"           AccountUpdateRequest           AccountUpdateResponse
//   "account.remove"           AccountRemoveRequest           AccountRemoveResponse
//   "account.setDefault"       AccountSetDefaultRequest       AccountSetDefaultResponse
//   "account.resolveDuplicate" AccountResolveDuplicateRequest AccountResolveDuplicateResponse
//   "account.retryCleanup"     AccountRetryCleanupRequest     AccountRetryCleanupResponse
//   "account.rebuildCache"     AccountRebuildCacheRequest     AccountRebuildCacheResponse
//   "account.health"           AccountHealthRequest           AccountHealthResponse
//
// A Gmail sign-in runs "account.oauthStart" (authUrl and state), then, after
// the browser came back to redirectUri, "account.add" with the code and
// oauthState. Replies that change state carry a fixed eventHint.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PimoMac/wire/CoreEnvelope.h"
#include "PimoMac/wire/AccountRecords.h"
#include "PimoMac/wire/WireCoding.h"

namespace pimo::wire {

struct AccountListRequest : FieldlessRecord {
  bool operator==(const AccountListRequest&) const = default;
};
// The core accepts only {} as these parameters.
struct AccountRetryCleanupRequest : FieldlessRecord {
  bool operator==(const AccountRetryCleanupRequest&) const = default;
};

// The account that becomes the default sender.
struct AccountSetDefaultRequest {
  std::string accountId{};
  PIMO_WIRE_FIELDS(AccountSetDefaultRequest, required("accountId", &Self::accountId))
};
// The account of a duplicate group that becomes its active one.
struct AccountResolveDuplicateRequest {
  std::string accountId{};
  PIMO_WIRE_FIELDS(AccountResolveDuplicateRequest, required("accountId", &Self::accountId))
};
// The account whose cached mail is cleared and rebuilt.
struct AccountRebuildCacheRequest {
  std::string accountId{};
  PIMO_WIRE_FIELDS(AccountRebuildCacheRequest, required("accountId", &Self::accountId))
};
// None: every account.
struct AccountHealthRequest {
  std::optional<std::string> accountId{};
  PIMO_WIRE_FIELDS(AccountHealthRequest, optional("accountId", &Self::accountId))
};

struct AccountListResponse {
  std::vector<MailAccount> accounts{};
  std::int64_t total = 0;
  std::vector<DuplicateAccountConflict> duplicateConflicts{};
  PIMO_WIRE_FIELDS(AccountListResponse, required("accounts", &Self::accounts), required("total", &Self::total),
                   required("duplicateConflicts", &Self::duplicateConflicts))
};

// Three shapes: "gmail" (provider, authCode, oauthState, redirectUri); a
// preset provider (provider, identity, password: the provider's
// authorisation code); "custom" (provider, identity, password and both
// servers' host, port and security, "ssl" or "starttls").
struct AccountAddRequest {
  std::string provider{};
  std::optional<std::string> identity{};
  std::optional<std::string> password{};
  std::optional<std::string> authCode{};
  std::optional<std::string> oauthState{};
  std::optional<std::string> redirectUri{};
  std::optional<std::string> codeVerifier{};  // the application leaves it out
  std::optional<std::string> imapHost{};
  std::optional<std::int64_t> imapPort{};
  std::optional<std::string> imapSecurity{};
  std::optional<std::string> smtpHost{};
  std::optional<std::int64_t> smtpPort{};
  std::optional<std::string> smtpSecurity{};
  PIMO_WIRE_FIELDS(AccountAddRequest, required("provider", &Self::provider), optional("identity", &Self::identity),
                   optional("password", &Self::password), optional("authCode", &Self::authCode),
                   optional("oauthState", &Self::oauthState), optional("redirectUri", &Self::redirectUri),
                   optional("codeVerifier", &Self::codeVerifier), optional("imapHost", &Self::imapHost),
                   optional("imapPort", &Self::imapPort), optional("imapSecurity", &Self::imapSecurity),
                   optional("smtpHost", &Self::smtpHost), optional("smtpPort", &Self::smtpPort),
                   optional("smtpSecurity", &Self::smtpSecurity))
};

// Summary of the tokens an OAuth sign-in obtained.
struct AddedOAuthInfo {
  std::optional<std::string> accessTokenPreview{};
  bool refreshTokenPresent = false;
  std::int64_t expiresIn = 0;  // seconds
  std::optional<std::string> scope{};
  std::optional<std::string> tokenType{};
  PIMO_WIRE_FIELDS(AddedOAuthInfo, optional("accessTokenPreview", &Self::accessTokenPreview),
                   required("refreshTokenPresent", &Self::refreshTokenPresent),
                   required("expiresIn", &Self::expiresIn), optional("scope", &Self::scope),
                   optional("tokenType", &Self::tokenType))
};

// A server an IMAP and SMTP account uses.
struct AddedServerInfo {
  std::string host{};
  std::int64_t port = 0;
  std::optional<std::string> security{};  // "custom" accounts only
  PIMO_WIRE_FIELDS(AddedServerInfo, required("host", &Self::host), required("port", &Self::port),
                   optional("security", &Self::security))
};

// oauth for "oauth2" accounts, imap and smtp for "auth_code" ones.
struct AccountAddResponse {
  std::string accountId{};
  std::string provider{};
  std::string identity{};
  std::optional<std::string> displayName{};
  std::optional<std::string> avatarUrl{};
  std::optional<bool> emailVerified{};
  std::string authType{};
  std::optional<AddedOAuthInfo> oauth{};
  std::optional<AddedServerInfo> imap{};
  std::optional<AddedServerInfo> smtp{};
  std::string eventHint{};  // "account.added"
  PIMO_WIRE_FIELDS(AccountAddResponse, required("accountId", &Self::accountId), required("provider", &Self::provider),
                   required("identity", &Self::identity), optional("displayName", &Self::displayName),
                   optional("avatarUrl", &Self::avatarUrl), optional("emailVerified", &Self::emailVerified),
                   required("authType", &Self::authType), optional("oauth", &Self::oauth),
                   optional("imap", &Self::imap), optional("smtp", &Self::smtp),
                   required("eventHint", &Self::eventHint))
};

struct AccountOAuthStartRequest {
  std::string provider{};  // "gmail"
  std::string identity{};
  std::string redirectUri{};  // the loopback address the application waits at
  std::optional<std::string> accountId{};  // an existing account to authorise again
  PIMO_WIRE_FIELDS(AccountOAuthStartRequest, required("provider", &Self::provider),
                   required("identity", &Self::identity), required("redirectUri", &Self::redirectUri),
                   optional("accountId", &Self::accountId))
};

struct AccountOAuthStartResponse {
  std::string provider{};
  std::string identity{};
  std::string authUrl{};
  std::string state{};  // names the session in AccountAddRequest.oauthState
  std::string redirectUri{};
  std::int64_t expiresInMs = 0;
  std::string eventHint{};  // "account.oauthStarted"
  PIMO_WIRE_FIELDS(AccountOAuthStartResponse, required("provider", &Self::provider),
                   required("identity", &Self::identity), required("authUrl", &Self::authUrl),
                   required("state", &Self::state), required("redirectUri", &Self::redirectUri),
                   required("expiresInMs", &Self::expiresInMs), required("eventHint", &Self::eventHint))
};

// A field that is none leaves the stored setting as it is.
struct AccountUpdateRequest {
  std::string accountId{};
  std::optional<std::string> displayNameOverride{};
  std::optional<std::string> accentColor{};
  std::optional<std::int64_t> syncWindowDays{};
  std::optional<bool> syncEnabled{};
  std::optional<bool> showInAllInboxes{};
  std::optional<std::int64_t> sortOrder{};
  std::optional<std::string> signatureHtml{};
  PIMO_WIRE_FIELDS(AccountUpdateRequest, required("accountId", &Self::accountId),
                   optional("displayNameOverride", &Self::displayNameOverride),
                   optional("accentColor", &Self::accentColor), optional("syncWindowDays", &Self::syncWindowDays),
                   optional("syncEnabled", &Self::syncEnabled), optional("showInAllInboxes", &Self::showInAllInboxes),
                   optional("sortOrder", &Self::sortOrder), optional("signatureHtml", &Self::signatureHtml))
};

// The settings after the change, each member as it came (null included).
struct AccountUpdateResponse {
  std::string accountId{};
  std::map<std::string, JSONValue> profile{};
  PIMO_WIRE_FIELDS(AccountUpdateResponse, required("accountId", &Self::accountId),
                   required("profile", &Self::profile))
};

struct AccountRemoveRequest {
  std::string accountId{};
  bool purgeMailData = false;
  PIMO_WIRE_FIELDS(AccountRemoveRequest, required("accountId", &Self::accountId),
                   required("purgeMailData", &Self::purgeMailData))
};

// purgeSummary: {} when no purge ran, else "ok" with "deleted" (rows by
// table) or "error". Credentials the removal could not delete from the
// keyring stay in the core's clean-up ledger and are retried.
struct AccountRemoveResponse {
  std::string accountId{};
  bool removed = false;
  bool purged = false;
  std::map<std::string, JSONValue> purgeSummary{};
  std::vector<std::string> keychainCleanupWarnings{};
  bool cleanupPending = false;
  std::int64_t cleanupAttemptCount = 0;
  std::vector<std::string> cleanupPendingSteps{};
  bool cleanupRetryScheduled = false;
  std::string eventHint{};  // "account.removed"
  PIMO_WIRE_FIELDS(AccountRemoveResponse, required("accountId", &Self::accountId), required("removed", &Self::removed),
                   required("purged", &Self::purged), required("purgeSummary", &Self::purgeSummary),
                   required("keychainCleanupWarnings", &Self::keychainCleanupWarnings),
                   required("cleanupPending", &Self::cleanupPending),
                   required("cleanupAttemptCount", &Self::cleanupAttemptCount),
                   required("cleanupPendingSteps", &Self::cleanupPendingSteps),
                   required("cleanupRetryScheduled", &Self::cleanupRetryScheduled),
                   required("eventHint", &Self::eventHint))
};

struct AccountSetDefaultResponse {
  std::string accountId{};
  bool defaultSender = false;
  PIMO_WIRE_FIELDS(AccountSetDefaultResponse, required("accountId", &Self::accountId),
                   required("defaultSender", &Self::defaultSender))
};

struct AccountResolveDuplicateResponse {
  std::string accountId{};
  std::string activeAccountId{};
  bool changed = false;
  bool remainingConflict = false;
  std::string eventHint{};  // "account.duplicateResolved"
  PIMO_WIRE_FIELDS(AccountResolveDuplicateResponse, required("accountId", &Self::accountId),
                   required("activeAccountId", &Self::activeAccountId), required("changed", &Self::changed),
                   required("remainingConflict", &Self::remainingConflict), required("eventHint", &Self::eventHint))
};

struct AccountRetryCleanupResponse {
  std::int64_t completedTaskCount = 0;
  std::int64_t remainingTaskCount = 0;
  AccountCleanupRetryStatus cleanup{};
  std::string eventHint{};  // "account.cleanupChanged"
  PIMO_WIRE_FIELDS(AccountRetryCleanupResponse, required("completedTaskCount", &Self::completedTaskCount),
                   required("remainingTaskCount", &Self::remainingTaskCount), required("cleanup", &Self::cleanup),
                   required("eventHint", &Self::eventHint))
};

struct AccountRebuildCacheResponse {
  std::string accountId{};
  std::string status{};  // "rebuilding"
  std::map<std::string, std::int64_t> deleted{};  // rows deleted, by store table
  PIMO_WIRE_FIELDS(AccountRebuildCacheResponse, required("accountId", &Self::accountId),
                   required("status", &Self::status), required("deleted", &Self::deleted))
};

struct AccountHealthResponse {
  std::vector<AccountHealth> accounts{};
  AccountCleanupStatus cleanup{};
  PIMO_WIRE_FIELDS(AccountHealthResponse, required("accounts", &Self::accounts), required("cleanup", &Self::cleanup))
};

// Their coding is compiled once, in AccountCommands.cpp.
PIMO_WIRE_EXTERN(AccountListRequest);
PIMO_WIRE_EXTERN(AccountRetryCleanupRequest);
PIMO_WIRE_EXTERN(AccountSetDefaultRequest);
PIMO_WIRE_EXTERN(AccountResolveDuplicateRequest);
PIMO_WIRE_EXTERN(AccountRebuildCacheRequest);
PIMO_WIRE_EXTERN(AccountHealthRequest);
PIMO_WIRE_EXTERN(AccountListResponse);
PIMO_WIRE_EXTERN(AccountAddRequest);
PIMO_WIRE_EXTERN(AddedOAuthInfo);
PIMO_WIRE_EXTERN(AddedServerInfo);
PIMO_WIRE_EXTERN(AccountAddResponse);
PIMO_WIRE_EXTERN(AccountOAuthStartRequest);
PIMO_WIRE_EXTERN(AccountOAuthStartResponse);
PIMO_WIRE_EXTERN(AccountUpdateRequest);
PIMO_WIRE_EXTERN(AccountUpdateResponse);
PIMO_WIRE_EXTERN(AccountRemoveRequest);
PIMO_WIRE_EXTERN(AccountRemoveResponse);
PIMO_WIRE_EXTERN(AccountSetDefaultResponse);
PIMO_WIRE_EXTERN(AccountResolveDuplicateResponse);
PIMO_WIRE_EXTERN(AccountRetryCleanupResponse);
PIMO_WIRE_EXTERN(AccountRebuildCacheResponse);
PIMO_WIRE_EXTERN(AccountHealthResponse);

}  // namespace pimo::wire
