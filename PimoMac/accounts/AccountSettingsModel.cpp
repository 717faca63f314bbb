/*
 * Keeps the account rows and identities of the settings up to date and runs the account actions on
 * them, one at a time. An action takes the single busy key, runs its repository calls and, on
 * success, notifies the application and reloads before the key is released; a failure leaves an
 * error text and skips the reload. An operation may set its own status text, which then wins over
 * the standard notice. Core events lead to a short delayed refresh of the health rows, or are
 * remembered while a load runs.
 */
#include "PimoMac/accounts/AccountSettingsModel.h"

#include <QtCore/QPointer>

#include <chrono>
#include <set>
#include <string>
#include <variant>

#include "PimoMac/accounts/AccountErrorMessages.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Gather.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

using namespace std::chrono_literals;

namespace {

// The events that concern an account's row when they name one.
const std::set<std::string>& accountStateEvents() {
  static const std::set<std::string> names{"mail.draftsChanged",     "mail.mutationsChanged",  "mail.syncStateChanged",
                                           "mail.inboxCountsChanged", "account.authRefreshed", "account.authInvalidated",
                                           "account.duplicateResolved"};
  return names;
}

// The payload value is a variant, so an "accountId" of another type counts as missing, as does an
// empty one.
bool namesAnAccount(const wire::CoreEvent& event) {
  const auto found = event.payload.find("accountId");
  if (found == event.payload.end()) return false;
  const auto* text = std::get_if<std::string>(&found->second.value);
  return text && !text->empty();
}

// One account's identities; none when the request fails (not reported).
Task<std::optional<std::vector<wire::MailIdentity>>> identitiesOf(QObject* context,
                                                                  std::shared_ptr<const AccountRepository> repository,
                                                                  std::string accountID) {
  (void)context;
  // The exception is turned into an empty optional so that one account's failure does not spoil
  // the lists of the others. An account that answers with no identities gives an empty list
  // instead, and that is stored.
  try {
    wire::AccountIdentitiesListRequest request;
    request.accountId = std::move(accountID);
    wire::AccountIdentitiesListResponse reply = co_await repository->listIdentities(request);
    co_return std::move(reply.identities);
  } catch (...) {
    co_return std::nullopt;
  }
}

// The default covers the whole mailbox, and the callers in this file rely on it.
wire::MailRefreshRequest fullRefresh(const QString& accountID, bool inboxOnly = false) {
  wire::MailRefreshRequest request;
  request.accountId = accountID.toStdString();
  request.bootstrap = true;
  request.inboxOnly = inboxOnly;
  return request;
}


// The start of every account action: refused while another runs, else the
// key taken and the earlier texts cleared.
bool startAction(AccountSettingsModel& model, const QString& busyKey) {
  // The key is shared by all accounts: while account A is being refreshed, an action on account B
  // is refused too. The refusal returns before any text is touched, so the running action keeps
  // its messages.
  if (model.busyAccountID()) return false;
  model.setBusyAccountID(busyKey);
  model.setActionError(std::nullopt);
  model.setStatusMessage(std::nullopt);
  // The warning flag outlives the text it belonged to unless it is reset here; a later plain
  // notice would otherwise still show as a warning.
  model.setStatusIsWarning(false);
  return true;
}

// A failed action: its error text alone, the key released.
void failAction(AccountSettingsModel& model, const std::exception_ptr& failure) {
  // Uses accountErrorMessage, so a provider code that asks for a step from the user gives that
  // step.
  model.setActionError(accountErrorMessage(failure));
  model.clearBusyAccount();
}

// The actions whose answer is not read.
Task<void> resolveDuplicateOf(std::shared_ptr<const AccountRepository> repository, std::string accountID) {
  wire::AccountResolveDuplicateRequest request;
  request.accountId = std::move(accountID);
  (void)co_await repository->resolveDuplicate(request);
}

Task<void> setDefaultOf(std::shared_ptr<const AccountRepository> repository, std::string accountID) {
  wire::AccountSetDefaultRequest request;
  request.accountId = std::move(accountID);
  (void)co_await repository->setDefault(request);
}

Task<void> rebuildCacheOf(std::shared_ptr<const AccountRepository> repository, std::string accountID) {
  wire::AccountRebuildCacheRequest request;
  request.accountId = std::move(accountID);
  (void)co_await repository->rebuildCache(request);
}

}  // namespace

// Provider and identity are optional in a health row; a missing one becomes an empty string in the
// account.
wire::MailAccount mailAccountOf(const wire::AccountHealth& health) {
  wire::MailAccount account;
  account.accountId = health.accountId;
  account.provider = health.provider.value_or("");
  account.identity = health.identity.value_or("");
  return account;
}

// The repository and the clock are required. The authenticator and the change callback may be
// empty and are tested where they are used.
AccountSettingsModel::AccountSettingsModel(AccountSettingsDependencies dependencies, QObject* parent)
    : QObject(parent),
      repository_(std::move(dependencies.repository)),
      authenticator_(std::move(dependencies.authenticator)),
      gmailRedirectURI_(std::move(dependencies.gmailRedirectURI)),
      onAccountsChanged_(std::move(dependencies.onAccountsChanged)),
      clock_(dependencies.clock) {
  Q_ASSERT(repository_ && clock_);
}

// Stops a health refresh that is still waiting out its delay.
AccountSettingsModel::~AccountSettingsModel() { healthRefreshTask_.cancel(); }

// Some calls exist only on the concrete core repository. With any other implementation this
// throws, and the action that asked for it fails with "unavailable".
const CoreAccountRepository& AccountSettingsModel::coreRepository() const {
  const auto* core = dynamic_cast<const CoreAccountRepository*>(repository_.get());
  if (!core) throw AccountRepositoryError::unavailable();
  return *core;
}

// ---- loading ----------------------------------------------------------------------------

Task<void> AccountSettingsModel::reload() {
  // A second reload during a load returns at once, without waiting for the first to finish.
  if (loadState().is(LoadState::Case::loading)) co_return;
  setLoadState(LoadState::loading());
  // Reset before the request goes out, so that the flag stands only for events that arrive during
  // this load.
  eventDuringLoad_ = false;
  std::optional<wire::AccountHealthResponse> health;
  std::exception_ptr failure;
  try {
    health = co_await repository_->health({});
  } catch (...) {
    failure = std::current_exception();
  }
  // On failure the earlier rows, cleanup status and identities stay as they were; only the load
  // state changes.
  if (!health) {
    setLoadState(LoadState::failed(errorDescription(failure)));
    co_return;
  }
  setAccounts(health->accounts);
  setCleanupStatus(health->cleanup);
  // The state remains "loading" until the identities are in as well, so events that come during
  // this second step are also caught by the flag.
  co_await reloadIdentities();
  setLoadState(LoadState::loaded());
  setActionError(std::nullopt);
  // The health rows may predate an event that came while they loaded
  // (an account's first sync often starts and ends then).
  if (eventDuringLoad_) scheduleHealthRefresh();
}

Task<void> AccountSettingsModel::reloadIdentities() {
  using Lists = std::optional<std::vector<wire::MailIdentity>>;
  // A copy, because completed.index below refers to positions in this list and accounts() may be
  // replaced while the requests are under way.
  const AccountHealthList rows = accounts();
  std::vector<std::function<Task<Lists>(CancellationToken)>> children;
  children.reserve(rows.size());
  for (const wire::AccountHealth& row : rows) {
    auto child = [this, repository = repository_, id = row.accountId](CancellationToken) {
      return identitiesOf(this, repository, id);
    };
    children.push_back(std::move(child));
  }
  // The width equals the number of accounts, and is raised to 1 when there are none.
  const std::size_t width = std::max<std::size_t>(1, children.size());
  // Results come in the order they finish, so the index and not the position tells the account: if
  // the second of two requests ends first, done[0].index is 1 and its list belongs to rows[1].
  std::vector<Completed<Lists>> done = co_await gatherInCompletionOrder<Lists>(this, std::move(children), width);
  MailIdentitiesByAccount lists;
  for (auto& completed : done)
    if (completed.value) lists[QString::fromStdString(rows[completed.index].accountId)] = std::move(*completed.value);
  // The whole map is replaced, so an account whose request failed has no entry until a later load
  // succeeds.
  setIdentitiesByAccount(lists);
  // Iterates over a copy because pruneCandidates sets a new map in the model at each step. An
  // account without a loaded list is pruned against an empty one, which removes nothing.
  const IdentityCandidatesByAccount candidates = identityCandidatesByAccount();
  for (const auto& [accountID, unused] : candidates) {
    const auto found = lists.find(accountID);
    pruneCandidates(accountID, found == lists.end() ? std::vector<wire::MailIdentity>{} : found->second);
  }
}

// Drops the suggestions whose address is already an identity, ignoring case: an identity "Bob@x"
// removes the candidate "bob@x". An account whose suggestions are all taken keeps an empty entry;
// one without an entry is left alone.
void AccountSettingsModel::pruneCandidates(const QString& accountID,
                                           const std::vector<wire::MailIdentity>& identities) {
  IdentityCandidatesByAccount candidates = identityCandidatesByAccount();
  const auto entry = candidates.find(accountID);
  if (entry == candidates.end()) return;
  QSet<QString> taken;
  for (const auto& identity : identities) taken.insert(QString::fromStdString(identity.email).toLower());
  std::erase_if(entry->second, [&](const wire::IdentityCandidate& candidate) {
    return taken.contains(QString::fromStdString(candidate.email).toLower());
  });
  setIdentityCandidatesByAccount(candidates);
}

// A cleanup event counts without an account id, while the others must name one. Before the first
// load and after a failed one, events are ignored, since there are no current rows to refresh.
void AccountSettingsModel::handleCoreEvent(const wire::CoreEvent& event) {
  const bool concerns =
      event.event == "account.cleanupChanged" || (accountStateEvents().contains(event.event) && namesAnAccount(event));
  if (!concerns) return;
  if (loadState().is(LoadState::Case::loading)) {
    eventDuringLoad_ = true;
    return;
  }
  if (loadState().is(LoadState::Case::loaded)) scheduleHealthRefresh();
}

// Cancels the waiting refresh and starts the delay anew, so a burst of events is gathered: events
// at 0 and 100 ms lead to one request at about 250 ms.
void AccountSettingsModel::scheduleHealthRefresh() {
  eventDuringLoad_ = false;
  healthRefreshTask_.cancel();
  healthRefreshTask_ = refreshHealthSoon().handle();
}

Task<void> AccountSettingsModel::refreshHealthSoon() {
  // The task's context is the model: once it is gone the task never resumes.
  QPointer<AccountSettingsModel> self(this);
  const CancellationToken token = co_await currentTaskToken();
  if (!co_await clock_->sleepFor(150ms, token)) co_return;
  // Checked again after the sleep, as the model or the task may have ended in the meantime; the
  // repository is reached through the model.
  if (!self || token.isCancelled()) co_return;
  try {
    const wire::AccountHealthResponse health = co_await repository_->health({});
    // The model can also disappear while the request runs, and the setters below need it.
    if (!self) co_return;
    setAccounts(health.accounts);
    setCleanupStatus(health.cleanup);
  } catch (...) {
    // A failed refresh leaves the rows as they were.
  }
}

// Returns a copy of the row, so the result stays valid when the list is replaced; an unknown id
// gives none.
std::optional<wire::AccountHealth> AccountSettingsModel::accountHealth(const QString& accountID) const {
  const std::string id = accountID.toStdString();
  for (const auto& row : accounts())
    if (row.accountId == id) return row;
  return std::nullopt;
}

void AccountSettingsModel::clearBusyAccount() { setBusyAccountID(std::nullopt); }

// ---- the runner -------------------------------------------------------------------------

Task<void> AccountSettingsModel::notifyAccountsChanged() {
  if (!onAccountsChanged_) co_return;
  // The application's handling of changed accounts; its failure does not
  // undo the action.
  try {
    co_await onAccountsChanged_();
  } catch (...) {
  }
}

// Runs one action from start to end. The answer is false when the action was refused or failed,
// and true once the operation itself has succeeded, even if the reload after it fails.
Task<bool> AccountSettingsModel::performAccountAction(QString busyKey, QString successNotice,
                                                     std::function<Task<void>()> operation) {
  if (!startAction(*this, busyKey)) co_return false;
  std::exception_ptr failure;
  try {
    // operation is a by-value parameter and so lives in this frame while its task runs. Any
    // exception from it means failure; there is no other failure signal.
    co_await operation();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    failAction(*this, failure);
    co_return false;
  }
  // startAction cleared the text, so a message present here was set by the operation, and it is
  // more precise than the general notice.
  if (!statusMessage()) setStatusMessage(successNotice);
  co_await notifyAccountsChanged();
  // The key is held until the reload is over, so no new action starts on rows that are about to
  // change.
  co_await reload();
  clearBusyAccount();
  co_return true;
}

// ---- account actions --------------------------------------------------------------------

Task<void> AccountSettingsModel::refreshOperation(QString accountID) {
  const wire::MailRefreshResponse reply = co_await repository_->refresh(fullRefresh(accountID));
  initialSyncFailureError(reply);
}

Task<bool> AccountSettingsModel::refreshAccount(QString accountID) {
  auto operation = [this, accountID] { return refreshOperation(accountID); };
  co_return co_await performAccountAction(accountID, tr("Mailbox synchronization completed."), operation);
}

Task<void> AccountSettingsModel::retryCleanupOperation() {
  const wire::AccountRetryCleanupResponse reply = co_await repository_->retryCleanup({});
  wire::AccountCleanupStatus cleanup;
  // Assigns only the base-class fields that the reply carries; the other members of the status
  // keep their defaults.
  static_cast<wire::CleanupStatusFields&>(cleanup) = reply.cleanup;
  setCleanupStatus(cleanup);
  // Remaining tasks are a warning, not a failure: the action still answers true and the account
  // rows are reloaded.
  if (reply.remainingTaskCount >= 1) {
    setStatusIsWarning(true);
    setStatusMessage(format(tr("%lld account cleanup task(s) still need attention."), reply.remainingTaskCount));
  }
}

Task<bool> AccountSettingsModel::retryCleanup() {
  auto operation = [this] { return retryCleanupOperation(); };
  // Cleanup belongs to no single account, so a fixed key takes the place of an account id and
  // blocks other actions just the same.
  co_return co_await performAccountAction(kCleanupBusyKey, tr("Account cleanup completed."), operation);
}

Task<bool> AccountSettingsModel::resolveDuplicate(QString accountID) {
  auto operation = [repository = repository_, accountID] { return resolveDuplicateOf(repository, accountID.toStdString()); };
  co_return co_await performAccountAction(accountID, tr("Active account record updated."), operation);
}

Task<bool> AccountSettingsModel::setDefaultAccount(QString accountID) {
  auto operation = [repository = repository_, accountID] { return setDefaultOf(repository, accountID.toStdString()); };
  co_return co_await performAccountAction(accountID, tr("Default sending account updated."), operation);
}

// Retries the failed messages, refreshes the mailbox and only then reads the health again, since
// the counts must reflect both steps. Success needs both counts at zero.
Task<void> AccountSettingsModel::retryReceiveFailuresOperation(QString accountID) {
  const CoreAccountRepository& core = coreRepository();
  (void)co_await core.retryReceiveFailures(accountID);
  const wire::MailRefreshResponse reply = co_await repository_->refresh(fullRefresh(accountID));
  initialSyncFailureError(reply);
  wire::AccountHealthRequest request;
  request.accountId = accountID.toStdString();
  const wire::AccountHealthResponse health = co_await repository_->health(request);
  const std::string id = accountID.toStdString();
  const wire::AccountHealth* row = nullptr;
  for (const auto& candidate : health.accounts)
    if (candidate.accountId == id) {
      row = &candidate;
      break;
    }
  // A missing row counts as not recovered. With 0 pending and 2 blocked messages the action also
  // fails, although every request succeeded.
  if (!row || row->pendingReceiveFailureCount != 0 || row->blockedReceiveFailureCount != 0)
    throw AccountRepositoryError::failures({tr("Some messages still need recovery.")});
}

Task<bool> AccountSettingsModel::retryReceiveFailures(QString accountID) {
  auto operation = [this, accountID] { return retryReceiveFailuresOperation(accountID); };
  co_return co_await performAccountAction(accountID, tr("Message recovery completed."), operation);
}

Task<void> AccountSettingsModel::mutationsOperation(QString accountID, bool reconcile) {
  wire::MailMutationsRequest request;
  request.accountId = accountID.toStdString();
  wire::MailMutationsResponse reply;
  if (reconcile)
    reply = co_await repository_->reconcileMutations(request);
  else
    reply = co_await repository_->retryMutations(request);
  // Changes that need review take precedence over pending ones: 1 conflicted, 2 failed and 5
  // pending report 3 to review and do not mention the 5. With all counts at zero no text is set,
  // and the runner's notice appears.
  const std::int64_t review = reply.conflictedCount + reply.failedCount;
  if (review >= 1) {
    setStatusMessage(reconcile ? format(tr("Server state refreshed. %lld changes still need review."), review)
                               : format(tr("%lld server changes still need review."), review));
  } else if (reply.pendingCount >= 1) {
    setStatusMessage(reconcile
                         ? format(tr("Server state refreshed. %lld changes are still pending."), reply.pendingCount)
                         : format(tr("%lld server changes remain queued for retry."), reply.pendingCount));
  }
}

Task<bool> AccountSettingsModel::retryMutations(QString accountID) {
  auto operation = [this, accountID] { return mutationsOperation(accountID, false); };
  co_return co_await performAccountAction(accountID, tr("Pending server changes confirmed."), operation);
}

Task<bool> AccountSettingsModel::reconcileMutations(QString accountID) {
  auto operation = [this, accountID] { return mutationsOperation(accountID, true); };
  co_return co_await performAccountAction(accountID, tr("Mailbox state refreshed from the server."), operation);
}

Task<bool> AccountSettingsModel::rebuildCache(QString accountID) {
  auto operation = [repository = repository_, accountID] { return rebuildCacheOf(repository, accountID.toStdString()); };
  co_return co_await performAccountAction(accountID, tr("Local mail cache is rebuilding."), operation);
}

Task<void> AccountSettingsModel::removeOperation(QString accountID, bool purgeMailData) {
  wire::AccountRemoveRequest request;
  request.accountId = accountID.toStdString();
  request.purgeMailData = purgeMailData;
  const wire::AccountRemoveResponse reply = co_await repository_->remove(request);
  // Without pending cleanup the runner's "Account removed." is used. Otherwise the removal still
  // counts as a success, shown as a warning that tells whether a retry is already planned.
  if (!reply.cleanupPending) co_return;
  setStatusIsWarning(true);
  setStatusMessage(reply.cleanupRetryScheduled
  // clang-format off
                       ? tr("Account removed. Pimo will retry unfinished local cleanup automatically; you can also retry it in Accounts settings.")
                       : tr("Account removed, but local cleanup is still pending. Retry it in Accounts settings."));
  // clang-format on
}

Task<bool> AccountSettingsModel::removeAccount(QString accountID, bool purgeMailData) {
  auto operation = [this, accountID, purgeMailData] { return removeOperation(accountID, purgeMailData); };
  co_return co_await performAccountAction(accountID, tr("Account removed."), operation);
}

Task<void> AccountSettingsModel::reconnectOperation(wire::MailAccount account,
                                                    std::optional<CustomMailServerSettings> settings,
                                                    QString password) {
  const QString provider = QString::fromStdString(account.provider);
  // The provider is compared without regard to case, so "Custom" takes the custom path. Other
  // providers are signed in again through the ordinary add request and ignore the server settings.
  if (provider.compare(QLatin1String("custom"), Qt::CaseInsensitive) != 0) {
    wire::AccountAddRequest request;
    request.provider = account.provider;
    request.identity = account.identity;
    request.password = password.toStdString();
    (void)co_await repository_->add(request);
    co_return;
  }
  // A custom account cannot be reconnected without its server settings, so this fails before
  // anything is sent.
  if (!settings) throw AccountRepositoryError::unavailable();
  (void)co_await coreRepository().addCustomAccount(QString::fromStdString(account.identity), password, *settings);
}

Task<bool> AccountSettingsModel::reconnectAccount(wire::MailAccount account,
                                                  std::optional<CustomMailServerSettings> settings, QString password) {
  const QString key = QString::fromStdString(account.accountId);
  auto operation = [this, account, settings, password] { return reconnectOperation(account, settings, password); };
  co_return co_await performAccountAction(key, tr("Mail server settings verified and saved."), operation);
}

// Does not use performAccountAction because it has two stages with different outcomes. A failed
// authorization fails the action; a failed synchronization after it only changes the notice to a
// warning, and the answer is still true.
Task<bool> AccountSettingsModel::reauthorizeGmail(wire::MailAccount account) {
  const QString accountID = QString::fromStdString(account.accountId);
  if (!startAction(*this, accountID)) co_return false;
  std::exception_ptr failure;
  try {
    if (!authenticator_) throw std::runtime_error(tr("Google sign-in is not available.").toStdString());
    // A copy held in this frame, so it lasts through the whole browser sign-in.
    const CoreAccountRepository core = coreRepository();
    const wire::AccountAddResponse added =
        co_await authorizeGmailAccount(QString::fromStdString(account.identity), accountID, core, authenticator_,
                                       gmailRedirectURI_, std::function<void()>());
    // The user can pick another Google account in the browser, so the returned id must equal the
    // selected one before success is reported.
    if (added.accountId != account.accountId) throw AccountSettingsError::reauthorizedAccountMismatch();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    failAction(*this, failure);
    co_return false;
  }
  // Kept apart from the first failure, because the new authorization stands whether or not the
  // mailbox can be synchronized now.
  std::exception_ptr refreshFailure;
  try {
    const wire::MailRefreshResponse reply = co_await repository_->refresh(fullRefresh(accountID));
    initialSyncFailureError(reply);
  } catch (...) {
    refreshFailure = std::current_exception();
  }
  if (refreshFailure) {
    setStatusIsWarning(true);
    setStatusMessage(format(tr("Gmail authorization was updated, but mailbox synchronization still needs attention: %@"),
                            errorDescription(refreshFailure)));
  } else {
    setStatusMessage(tr("Gmail authorization and mailbox synchronization completed."));
  }
  // The same closing order as in performAccountAction: notify, reload, then release the key.
  co_await notifyAccountsChanged();
  co_await reload();
  clearBusyAccount();
  co_return true;
}

}  // namespace pimo::ui

#include "moc_AccountSettingsModel.cpp"
