// The sending identities of an account and the records of the nine identity
// commands:
//
//   "account.identities.list"              AccountIdentitiesListRequest            AccountIdentitiesListResponse
//   "account.identities.create"            AccountIdentityCreateRequest            AccountIdentityCreateResponse
//   "account.identities.update"            AccountIdentityUpdateRequest            AccountIdentityUpdateResponse
//   "account.identities.remove"            AccountIdentityRemoveRequest            AccountIdentityRemoveResponse
//   "account.identities.setDefaultCompose" AccountIdentitySetDefaultComposeRequest AccountIdentitySetDefaultComposeResponse
//   "account.identities.syncGmailSendAs"   AccountIdentitySyncGmailSendAsRequest   AccountIdentitySyncGmailSendAsResponse
//   "account.identities.tencentAdmin"      AccountIdentityTencentAdminRequest      AccountIdentityTencentAdminResponse
//   "account.identities.discover"          AccountIdentityDiscoverRequest          AccountIdentityDiscoverResponse
//   "account.identities.verifySending"     AccountIdentityVerifyRequest            AccountIdentityVerifyResponse
//
// Named values ("source", "addressKind", "sendStatus", an action) are plain
// text. AccountIdentityTencentAdminRequest carries the enterprise
// administrator's secret: like every request record it has no text form but
// its encoding, and nothing logs it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PimoMac/wire/CoreEnvelope.h"
#include "PimoMac/wire/WireCoding.h"

namespace pimo::wire {

// One address an account sends from. The core always writes the last four
// fields; older cores leave them out.
struct MailIdentity {
  std::string identityId{};
  std::string accountId{};
  std::string email{};
  std::optional<std::string> displayName{};
  bool isPrimary = false;         // the account's own address; never removed
  bool isDefaultCompose = false;  // on one identity of the account
  std::string source{};           // "primary", "gmailSendAs", "imapAutodetect", "manual"
  std::optional<std::string> replyTo{};
  std::optional<std::string> signatureHtml{};
  std::optional<JSONValue> providerMeta{};  // held and compared as it came; null is none
  std::int64_t createdAtMs = 0;
  std::int64_t updatedAtMs = 0;
  std::optional<std::string> addressKind{};  // "personalAlias", "sharedMailbox", "group"
  std::optional<bool> sendEnabled{};
  std::optional<std::string> sendStatus{};  // "accountAddress", "providerVerified", "receiveOnly", ...
  std::optional<bool> excludeFromReplyAll{};
  PIMO_WIRE_FIELDS(MailIdentity, required("identityId", &Self::identityId), required("accountId", &Self::accountId),
                   required("email", &Self::email), optional("displayName", &Self::displayName),
                   required("isPrimary", &Self::isPrimary), required("isDefaultCompose", &Self::isDefaultCompose),
                   required("source", &Self::source), optional("replyTo", &Self::replyTo),
                   optional("signatureHtml", &Self::signatureHtml), optional("providerMeta", &Self::providerMeta),
                   required("createdAtMs", &Self::createdAtMs), required("updatedAtMs", &Self::updatedAtMs),
                   optional("addressKind", &Self::addressKind), optional("sendEnabled", &Self::sendEnabled),
                   optional("sendStatus", &Self::sendStatus),
                   optional("excludeFromReplyAll", &Self::excludeFromReplyAll))
};

// An address the account's cached mail shows the user receiving or sending
// as.
struct IdentityCandidate {
  std::string email{};
  std::vector<std::string> evidence{};  // "delivery", "recipient", "sent"; sorted, each once
  std::int64_t messageCount = 0;
  std::int64_t lastSeenAtMs = 0;
  PIMO_WIRE_FIELDS(IdentityCandidate, required("email", &Self::email), required("evidence", &Self::evidence),
                   required("messageCount", &Self::messageCount), required("lastSeenAtMs", &Self::lastSeenAtMs))
};

// An alias the enterprise administration interface lists for the mailbox.
struct TencentAdminAlias {
  std::string email{};
  bool alreadyAdded = false;  // an identity with this address exists
  PIMO_WIRE_FIELDS(TencentAdminAlias, required("email", &Self::email), required("alreadyAdded", &Self::alreadyAdded))
};

// What one synchronisation with the Gmail send-as list changed.
struct AccountIdentitySyncReport {
  std::int64_t added = 0;
  std::int64_t updated = 0;
  std::int64_t removed = 0;
  std::int64_t skipped = 0;
  PIMO_WIRE_FIELDS(AccountIdentitySyncReport, required("added", &Self::added), required("updated", &Self::updated),
                   required("removed", &Self::removed), required("skipped", &Self::skipped))
};

struct AccountIdentitiesListRequest {
  std::string accountId{};
  PIMO_WIRE_FIELDS(AccountIdentitiesListRequest, required("accountId", &Self::accountId))
};
struct AccountIdentitySyncGmailSendAsRequest {
  std::string accountId{};
  PIMO_WIRE_FIELDS(AccountIdentitySyncGmailSendAsRequest, required("accountId", &Self::accountId))
};
struct AccountIdentityDiscoverRequest {
  std::string accountId{};
  PIMO_WIRE_FIELDS(AccountIdentityDiscoverRequest, required("accountId", &Self::accountId))
};
struct AccountIdentityRemoveRequest {
  std::string identityId{};
  PIMO_WIRE_FIELDS(AccountIdentityRemoveRequest, required("identityId", &Self::identityId))
};
struct AccountIdentitySetDefaultComposeRequest {
  std::string identityId{};
  PIMO_WIRE_FIELDS(AccountIdentitySetDefaultComposeRequest, required("identityId", &Self::identityId))
};

struct AccountIdentityCreateResponse {
  MailIdentity identity{};
  PIMO_WIRE_FIELDS(AccountIdentityCreateResponse, required("identity", &Self::identity))
};
struct AccountIdentityUpdateResponse {
  MailIdentity identity{};
  PIMO_WIRE_FIELDS(AccountIdentityUpdateResponse, required("identity", &Self::identity))
};
// The identity with isDefaultCompose true.
struct AccountIdentitySetDefaultComposeResponse {
  MailIdentity identity{};
  PIMO_WIRE_FIELDS(AccountIdentitySetDefaultComposeResponse, required("identity", &Self::identity))
};

// The primary identity first, then the others from the oldest.
struct AccountIdentitiesListResponse {
  std::vector<MailIdentity> identities{};
  PIMO_WIRE_FIELDS(AccountIdentitiesListResponse, required("identities", &Self::identities))
};

struct AccountIdentityCreateRequest {
  std::string accountId{};
  std::string email{};
  std::optional<std::string> displayName{};
  std::optional<std::string> replyTo{};
  std::optional<std::string> signatureHtml{};
  std::optional<std::string> addressKind{};
  std::optional<bool> sendEnabled{};
  PIMO_WIRE_FIELDS(AccountIdentityCreateRequest, required("accountId", &Self::accountId),
                   required("email", &Self::email), optional("displayName", &Self::displayName),
                   optional("replyTo", &Self::replyTo), optional("signatureHtml", &Self::signatureHtml),
                   optional("addressKind", &Self::addressKind), optional("sendEnabled", &Self::sendEnabled))
};

// The whole form of the identity editor: the three texts are always written,
// a none as null, which the core takes as "clear it" (a missing member would
// leave the stored value). addressKind and sendEnabled are written only when
// set; none leaves the stored value.
struct AccountIdentityUpdateRequest {
  std::string identityId{};
  std::optional<std::string> displayName{};
  std::optional<std::string> replyTo{};
  std::optional<std::string> signatureHtml{};
  std::optional<std::string> addressKind{};
  std::optional<bool> sendEnabled{};
  PIMO_WIRE_FIELDS(AccountIdentityUpdateRequest, required("identityId", &Self::identityId),
                   nullWhenAbsent("displayName", &Self::displayName), nullWhenAbsent("replyTo", &Self::replyTo),
                   nullWhenAbsent("signatureHtml", &Self::signatureHtml), optional("addressKind", &Self::addressKind),
                   optional("sendEnabled", &Self::sendEnabled))
};

struct AccountIdentityRemoveResponse {
  bool ok = false;
  std::string identityId{};
  PIMO_WIRE_FIELDS(AccountIdentityRemoveResponse, required("ok", &Self::ok), required("identityId", &Self::identityId))
};

struct AccountIdentitySyncGmailSendAsResponse {
  std::string accountId{};
  AccountIdentitySyncReport report{};
  PIMO_WIRE_FIELDS(AccountIdentitySyncGmailSendAsResponse, required("accountId", &Self::accountId),
                   required("report", &Self::report))
};

// action "status", "preview" (with corpId and corpSecret when the user gave
// them), "import" (with emails) or "disconnect".
struct AccountIdentityTencentAdminRequest {
  std::string accountId{};
  std::string action{};
  std::optional<std::string> corpId{};
  std::optional<std::string> corpSecret{};  // a credential: never shown or logged
  std::optional<std::vector<std::string>> emails{};
  PIMO_WIRE_FIELDS(AccountIdentityTencentAdminRequest, required("accountId", &Self::accountId),
                   required("action", &Self::action), optional("corpId", &Self::corpId),
                   optional("corpSecret", &Self::corpSecret), optional("emails", &Self::emails))
};

struct AccountIdentityTencentAdminResponse {
  bool supported = false;
  bool configured = false;
  std::vector<TencentAdminAlias> aliases{};
  std::int64_t importedCount = 0;
  PIMO_WIRE_FIELDS(AccountIdentityTencentAdminResponse, required("supported", &Self::supported),
                   required("configured", &Self::configured), required("aliases", &Self::aliases),
                   required("importedCount", &Self::importedCount))
};

struct AccountIdentityDiscoverResponse {
  std::vector<IdentityCandidate> candidates{};  // at most 50
  std::int64_t scannedMessageCount = 0;         // newest first, at most 2,000
  bool truncated = false;                       // more cached messages than examined
  PIMO_WIRE_FIELDS(AccountIdentityDiscoverResponse, required("candidates", &Self::candidates),
                   required("scannedMessageCount", &Self::scannedMessageCount),
                   required("truncated", &Self::truncated))
};

// action "sendTest" or "check".
struct AccountIdentityVerifyRequest {
  std::string identityId{};
  std::string action{};
  PIMO_WIRE_FIELDS(AccountIdentityVerifyRequest, required("identityId", &Self::identityId),
                   required("action", &Self::action))
};

struct AccountIdentityVerifyResponse {
  std::string identityId{};
  std::string status{};  // a MailIdentity.sendStatus value
  std::optional<std::string> queueId{};  // the test message's outbox item
  PIMO_WIRE_FIELDS(AccountIdentityVerifyResponse, required("identityId", &Self::identityId),
                   required("status", &Self::status), optional("queueId", &Self::queueId))
};

// Their coding is compiled once, in IdentityRecords.cpp.
PIMO_WIRE_EXTERN(MailIdentity);
PIMO_WIRE_EXTERN(IdentityCandidate);
PIMO_WIRE_EXTERN(TencentAdminAlias);
PIMO_WIRE_EXTERN(AccountIdentitySyncReport);
PIMO_WIRE_EXTERN(AccountIdentitiesListRequest);
PIMO_WIRE_EXTERN(AccountIdentitiesListResponse);
PIMO_WIRE_EXTERN(AccountIdentityCreateRequest);
PIMO_WIRE_EXTERN(AccountIdentityCreateResponse);
PIMO_WIRE_EXTERN(AccountIdentityUpdateRequest);
PIMO_WIRE_EXTERN(AccountIdentityUpdateResponse);
PIMO_WIRE_EXTERN(AccountIdentityRemoveRequest);
PIMO_WIRE_EXTERN(AccountIdentityRemoveResponse);
PIMO_WIRE_EXTERN(AccountIdentitySetDefaultComposeRequest);
PIMO_WIRE_EXTERN(AccountIdentitySetDefaultComposeResponse);
PIMO_WIRE_EXTERN(AccountIdentitySyncGmailSendAsRequest);
PIMO_WIRE_EXTERN(AccountIdentitySyncGmailSendAsResponse);
PIMO_WIRE_EXTERN(AccountIdentityTencentAdminRequest);
PIMO_WIRE_EXTERN(AccountIdentityTencentAdminResponse);
PIMO_WIRE_EXTERN(AccountIdentityDiscoverRequest);
PIMO_WIRE_EXTERN(AccountIdentityDiscoverResponse);
PIMO_WIRE_EXTERN(AccountIdentityVerifyRequest);
PIMO_WIRE_EXTERN(AccountIdentityVerifyResponse);

}  // namespace pimo::wire
