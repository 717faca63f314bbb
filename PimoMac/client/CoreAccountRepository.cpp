/*
 * Turns account operations into core commands and turns failed mailbox refreshes into errors. The
 * single operations hand their request and the shared client to the matching function of the
 * command catalogue and return its task as it is. Adding a Gmail or custom account fills a request
 * record first and then takes the same route through add(). Retrying receive failures is the one
 * operation that waits here: it sends two commands in order and judges the second reply. That
 * judgement and the check after an initial sync share one reader of refresh reports, so both pick
 * failure texts by the same rule.
 */
#include "PimoMac/client/CoreAccountRepository.h"

#include "PimoMac/client/CoreCommandCatalogue.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace commands = client::commands;

// Inverse of mailServerSecurity for the two enumerators. The text also feeds qHash, so each
// enumerator needs a text of its own to hash apart from the other.
QString rawValue(MailServerSecurity security) {
  return security == MailServerSecurity::ssl ? QStringLiteral("ssl") : QStringLiteral("starttls");
}

// Nothing is trimmed or folded here, unlike in isUnsupportedProviderID: "SSL" and " ssl" both give
// none.
std::optional<MailServerSecurity> mailServerSecurity(const QString& raw) {
  if (raw == QLatin1String("ssl")) return MailServerSecurity::ssl;
  if (raw == QLatin1String("starttls")) return MailServerSecurity::starttls;
  return std::nullopt;
}

// what_ is made by description(), which reads case_ and texts_. Members are initialised in the
// order of their declaration, so what_ has to stay declared after those two. what() therefore
// keeps the wording from construction, while description() builds its text anew at each call.
AccountRepositoryError::AccountRepositoryError(Case which, QStringList texts)
    : case_(which), texts_(std::move(texts)), what_(description().toStdString()) {}

AccountRepositoryError AccountRepositoryError::invalidAuthorizationURL(QString url) {
  return AccountRepositoryError(Case::invalidAuthorizationURL, QStringList{std::move(url)});
}

// An empty list is accepted and would give an empty description; the callers in this file throw
// only when they hold at least one text.
AccountRepositoryError AccountRepositoryError::failures(QStringList texts) {
  return AccountRepositoryError(Case::failures, std::move(texts));
}

AccountRepositoryError AccountRepositoryError::unavailable() { return AccountRepositoryError(Case::unavailable, {}); }

QString AccountRepositoryError::description() const {
  switch (case_) {
    case Case::invalidAuthorizationURL:
      // value(0) yields an empty string when the list has no entry, where indexing would be out of
      // range.
      return format(tr("The mail provider returned an invalid authorization URL: %@"), texts_.value(0));
    case Case::failures:
      return texts_.join('\n');
    case Case::unavailable:
      return tr("Account management is unavailable for this repository.");
  }
  // Reached only if case_ holds something other than the three enumerators.
  return {};
}

// Points into what_, so the pointer lasts as long as this error object. Taking c_str() of a fresh
// description() would leave it dangling.
const char* AccountRepositoryError::what() const noexcept { return what_.c_str(); }

// ---- single commands ----------------------------------------------------------------

Task<wire::AccountHealthResponse> CoreAccountRepository::health(wire::AccountHealthRequest request) const {
  // Not a coroutine, like the other single commands below: the catalogue's task goes straight to
  // the caller, and no code here runs when the reply arrives.
  return commands::accountHealth(client_, request);
}
Task<wire::AccountSetDefaultResponse> CoreAccountRepository::setDefault(wire::AccountSetDefaultRequest request) const {
  return commands::accountSetDefault(client_, request);
}
Task<wire::AccountResolveDuplicateResponse> CoreAccountRepository::resolveDuplicate(
    wire::AccountResolveDuplicateRequest request) const {
  return commands::accountResolveDuplicate(client_, request);
}
Task<wire::AccountRemoveResponse> CoreAccountRepository::remove(wire::AccountRemoveRequest request) const {
  return commands::accountRemove(client_, request);
}
Task<wire::AccountRetryCleanupResponse> CoreAccountRepository::retryCleanup(
    wire::AccountRetryCleanupRequest request) const {
  return commands::accountRetryCleanup(client_, request);
}
Task<wire::AccountRebuildCacheResponse> CoreAccountRepository::rebuildCache(
    wire::AccountRebuildCacheRequest request) const {
  return commands::accountRebuildCache(client_, request);
}
Task<wire::AccountAddResponse> CoreAccountRepository::add(wire::AccountAddRequest request) const {
  return commands::accountAdd(client_, request);
}
Task<wire::AccountUpdateResponse> CoreAccountRepository::update(wire::AccountUpdateRequest request) const {
  return commands::accountUpdate(client_, request);
}
Task<wire::MailRefreshResponse> CoreAccountRepository::refresh(wire::MailRefreshRequest request) const {
  return commands::mailRefresh(client_, request);
}
Task<wire::MailMutationsResponse> CoreAccountRepository::retryMutations(wire::MailMutationsRequest request) const {
  return commands::mailRetryMutations(client_, request);
}
Task<wire::MailMutationsResponse> CoreAccountRepository::reconcileMutations(wire::MailMutationsRequest request) const {
  return commands::mailReconcileMutations(client_, request);
}
Task<wire::AccountIdentitiesListResponse> CoreAccountRepository::listIdentities(
    wire::AccountIdentitiesListRequest request) const {
  return commands::identitiesList(client_, request);
}
Task<wire::AccountIdentitySetDefaultComposeResponse> CoreAccountRepository::setDefaultComposeIdentity(
    wire::AccountIdentitySetDefaultComposeRequest request) const {
  return commands::identitySetDefaultCompose(client_, request);
}
Task<wire::AccountIdentitySyncGmailSendAsResponse> CoreAccountRepository::syncGmailSendAs(
    wire::AccountIdentitySyncGmailSendAsRequest request) const {
  return commands::identitiesSyncGmailSendAs(client_, request);
}
Task<wire::AccountIdentityCreateResponse> CoreAccountRepository::createIdentity(
    wire::AccountIdentityCreateRequest request) const {
  return commands::identityCreate(client_, request);
}
Task<wire::AccountIdentityUpdateResponse> CoreAccountRepository::updateIdentity(
    wire::AccountIdentityUpdateRequest request) const {
  return commands::identityUpdate(client_, request);
}
Task<wire::AccountIdentityRemoveResponse> CoreAccountRepository::removeIdentity(
    wire::AccountIdentityRemoveRequest request) const {
  return commands::identityRemove(client_, request);
}
Task<wire::AccountIdentityDiscoverResponse> CoreAccountRepository::discoverIdentities(
    wire::AccountIdentityDiscoverRequest request) const {
  return commands::identitiesDiscover(client_, request);
}
Task<wire::AccountIdentityVerifyResponse> CoreAccountRepository::verifySendingIdentity(
    wire::AccountIdentityVerifyRequest request) const {
  return commands::identityVerifySending(client_, request);
}
Task<wire::AccountIdentityTencentAdminResponse> CoreAccountRepository::tencentAdmin(
    wire::AccountIdentityTencentAdminRequest request) const {
  return commands::identitiesTencentAdmin(client_, request);
}

// ---- compound operations ------------------------------------------------------------

Task<wire::AccountAddResponse> CoreAccountRepository::addGmailAccount(QString authCode, QString oauthState,
                                                                      QString redirectURI) const {
  wire::AccountAddRequest request;
  // Only these four fields are set; the rest of the record, identity and password among them,
  // keeps its defaults.
  request.provider = "gmail";
  request.authCode = authCode.toStdString();
  request.oauthState = oauthState.toStdString();
  request.redirectUri = redirectURI.toStdString();
  return add(std::move(request));
}

// The settings are passed on as given: a default-constructed CustomMailServerSettings would send
// port 0 and "ssl" for both servers.
Task<wire::AccountAddResponse> CoreAccountRepository::addCustomAccount(QString identity, QString password,
                                                                       CustomMailServerSettings settings) const {
  wire::AccountAddRequest request;
  request.provider = "custom";
  request.identity = identity.toStdString();
  request.password = password.toStdString();
  request.imapHost = settings.imapHost.toStdString();
  request.imapPort = settings.imapPort;
  request.imapSecurity = rawValue(settings.imapSecurity).toStdString();
  request.smtpHost = settings.smtpHost.toStdString();
  request.smtpPort = settings.smtpPort;
  request.smtpSecurity = rawValue(settings.smtpSecurity).toStdString();
  return add(std::move(request));
}

namespace {

// The texts of a refresh's failed accounts; `fallback` names an account
// whose report carries no text of its own. Built as plain text: the
// account id is data, not a phrase to translate.
QStringList refreshFailures(const wire::MailRefreshResponse& response, const QString& fallback) {
  QStringList texts;
  // A present list replaces the reports altogether; they are not read even to add accounts the
  // list leaves out.
  if (response.debugErrors) {
    for (const auto& text : *response.debugErrors) texts.push_back(QString::fromStdString(text));
    return texts;
  }
  // With the fallback "Initial mailbox sync failed for ", an ok report for a, a failed b with
  // error "timeout" and a failed c without one give "timeout" and "Initial mailbox sync failed for
  // c."
  for (const auto& report : response.reports) {
    if (report.ok) continue;
    if (report.error)
      texts.push_back(QString::fromStdString(*report.error));
    else
      texts.push_back(fallback + QString::fromStdString(report.accountId) + QLatin1Char('.'));
  }
  return texts;
}

}  // namespace

// The refresh is sent only after the first command has succeeded; an error from that one ends the
// call before it.
Task<wire::MailRetryReceiveFailuresResponse> CoreAccountRepository::retryReceiveFailures(QString accountID) const {
  // The client is copied into the call: the repository may go before it ends.
  const CoreAccountRepository self = *this;
  wire::MailRetryReceiveFailuresRequest retry;
  retry.accountId = accountID.toStdString();
  wire::MailRetryReceiveFailuresResponse counts =
      co_await commands::mailRetryReceiveFailures(self.client_, retry);
  wire::MailRefreshRequest request;
  request.accountId = retry.accountId;
  request.bootstrap = false;
  request.inboxOnly = false;
  // self is a CoreAccountRepository by value, so this runs the class's own refresh() even when the
  // operation was called on a derived object.
  const wire::MailRefreshResponse reply = co_await self.refresh(request);
  const QStringList failures = refreshFailures(reply, QStringLiteral("Message recovery did not complete for "));
  // One failed account is enough to end the call with an error, and the counts already received
  // are then dropped. The first command has been carried out by that time.
  if (!failures.isEmpty()) throw AccountRepositoryError::failures(failures);
  co_return counts;
}

// Returning normally is the only sign of success. It sends nothing itself, so the caller passes in
// a refresh reply it already holds.
void initialSyncFailureError(const wire::MailRefreshResponse& response) {
  const QStringList failures = refreshFailures(response, QStringLiteral("Initial mailbox sync failed for "));
  if (!failures.isEmpty()) throw AccountRepositoryError::failures(failures);
}

// " Gmail " becomes "gmail" and gives false; an empty or blank text matches no entry and gives
// true.
bool isUnsupportedProviderID(const QString& provider) {
  // Entries must be lower case without outer spaces, since the input is brought to that form
  // before the comparison; an entry such as "QQ" would never match.
  static const QStringList supported = {"gmail",   "netease163", "qq",     "mail139",
                                        "mail189", "aliyun",     "icloud", "custom"};
  return !supported.contains(provider.trimmed().toLower());
}

}  // namespace pimo::ui
