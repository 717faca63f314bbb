// The sending-identity actions of the account settings.
#include <QtCore/QSet>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/accounts/SendingIdentityStatus.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

// The repository and the id are taken by value, so the coroutine's own frame keeps them alive
// while it is suspended, whatever happens to the caller's copies. The reply is dropped; failure is
// reported by exception alone.
Task<void> setDefaultComposeOf(std::shared_ptr<const AccountRepository> repository, std::string identityID) {
  wire::AccountIdentitySetDefaultComposeRequest request;
  request.identityId = std::move(identityID);
  (void)co_await repository->setDefaultComposeIdentity(request);
}

Task<void> syncSendAsOf(std::shared_ptr<const AccountRepository> repository, std::string accountID) {
  wire::AccountIdentitySyncGmailSendAsRequest request;
  request.accountId = std::move(accountID);
  (void)co_await repository->syncGmailSendAs(request);
}

Task<void> removeIdentityOf(std::shared_ptr<const AccountRepository> repository, std::string identityID) {
  wire::AccountIdentityRemoveRequest request;
  request.identityId = std::move(identityID);
  (void)co_await repository->removeIdentity(request);
}

}  // namespace

Task<bool> AccountSettingsModel::setDefaultComposeIdentity(QString identityID, QString accountID) {
  // The lambda is no coroutine itself: it only starts one and returns its task. It captures the
  // repository rather than the model, since this operation sets no status text of its own.
  auto operation = [repository = repository_, identityID] {
    return setDefaultComposeOf(repository, identityID.toStdString());
  };
  co_return co_await performAccountAction(accountID, tr("Default From address updated."), operation);
}

Task<bool> AccountSettingsModel::syncGmailSendAs(QString accountID) {
  auto operation = [repository = repository_, accountID] { return syncSendAsOf(repository, accountID.toStdString()); };
  co_return co_await performAccountAction(accountID, tr("Gmail Send mail as addresses synchronized."), operation);
}

Task<bool> AccountSettingsModel::removeIdentity(QString identityID, QString accountID) {
  auto operation = [repository = repository_, identityID] {
    return removeIdentityOf(repository, identityID.toStdString());
  };
  co_return co_await performAccountAction(accountID, tr("Sending identity removed."), operation);
}

// A check refreshes the account before it asks for the verification, while a test send goes
// straight to it. An exception in the refresh leaves the verification unsent and becomes the
// action's error in performAccountAction.
Task<void> AccountSettingsModel::verifySendingOperation(bool sendTest, QString accountID, QString identityID) {
  wire::AccountIdentityVerifyRequest request;
  request.identityId = identityID.toStdString();
  request.action = sendTest ? "sendTest" : "check";
  if (!sendTest) {
    wire::MailRefreshRequest refresh;
    refresh.accountId = accountID.toStdString();
    refresh.bootstrap = true;
    // Only the inbox is fetched here, unlike the full refresh of refreshAccount.
    refresh.inboxOnly = true;
    const wire::MailRefreshResponse reply = co_await repository_->refresh(refresh);
    initialSyncFailureError(reply);
  }
  const wire::AccountIdentityVerifyResponse verified = co_await repository_->verifySendingIdentity(request);
  // The status replaces the runner's notice; it is never a warning.
  setStatusMessage(sendingIdentityStatusLabel(QString::fromStdString(verified.status)));
}

Task<bool> AccountSettingsModel::verifySending(bool sendTest, QString accountID, QString identityID) {
  // This lambda captures the model because the operation writes the status text through it.
  auto operation = [this, sendTest, accountID, identityID] {
    return verifySendingOperation(sendTest, accountID, identityID);
  };
  co_return co_await performAccountAction(accountID, tr("Sending address check completed."), operation);
}

// Takes the busy key by hand instead of using performAccountAction, since finding suggestions
// changes no account: nothing is reloaded and the application is not notified. A call made while
// another action runs returns without any message.
Task<void> AccountSettingsModel::discoverIdentities(QString accountID) {
  if (busyAccountID()) co_return;
  setBusyAccountID(accountID);
  std::optional<wire::AccountIdentityDiscoverResponse> found;
  std::exception_ptr failure;
  try {
    wire::AccountIdentityDiscoverRequest request;
    request.accountId = accountID.toStdString();
    found = co_await repository_->discoverIdentities(request);
  } catch (...) {
    failure = std::current_exception();
  }
  // found stays empty only when the request threw, so failure is set here. A reply without
  // candidates still counts as found.
  if (!found) {
    setActionError(errorDescription(failure));
    clearBusyAccount();
    co_return;
  }
  // The map is copied, changed and set as a whole, which keeps the entries of the other accounts.
  // The new candidates replace this account's earlier ones instead of adding to them.
  IdentityCandidatesByAccount candidates = identityCandidatesByAccount();
  candidates[accountID] = found->candidates;
  setIdentityCandidatesByAccount(candidates);
  TextByAccount notes = identityDiscoveryMessages();
  // clang-format off
  notes[accountID] = found->truncated ? tr("Checked the latest 2,000 cached messages. Unused aliases may not be found.")
                                      : tr("Suggestions come from cached mail and may include group or forwarded addresses. Confirm each address before adding it.");
  // clang-format on
  setIdentityDiscoveryMessages(notes);
  setActionError(std::nullopt);
  clearBusyAccount();
}

// Neither checks nor takes the busy key. An exception from the administrator request itself goes
// to the caller, but one from the identity listing after an import does not.
Task<wire::AccountIdentityTencentAdminResponse> AccountSettingsModel::importTencentAdminAliases(
    wire::AccountIdentityTencentAdminRequest request) {
  // Both values are read before the request is moved away, as they are still needed after the
  // reply.
  const std::string accountID = request.accountId;
  const bool importing = request.action == "import";
  // The administrator's secret goes to the core and nowhere else: the copy
  // of this frame is dropped before anything else runs.
  Task<wire::AccountIdentityTencentAdminResponse> sent = repository_->tencentAdmin(std::move(request));
  request = {};
  const wire::AccountIdentityTencentAdminResponse reply = co_await std::move(sent);
  // Only the exact action "import" goes on to refresh the identities; for other actions the reply
  // is all there is to do.
  if (!importing) co_return reply;
  try {
    wire::AccountIdentitiesListRequest list;
    list.accountId = accountID;
    const wire::AccountIdentitiesListResponse identities = co_await repository_->listIdentities(list);
    const QString key = QString::fromStdString(accountID);
    MailIdentitiesByAccount lists = identitiesByAccount();
    lists[key] = identities.identities;
    setIdentitiesByAccount(lists);
    // Addresses that the import has just turned into identities must no longer be offered as
    // suggestions.
    pruneCandidates(key, identities.identities);
  } catch (...) {
    // The import is done; the identities show at the next reload.
  }
  // Outside the try block, so the application hears of the import even when the new identity list
  // could not be loaded.
  co_await notifyAccountsChanged();
  co_return reply;
}

}  // namespace pimo::ui
