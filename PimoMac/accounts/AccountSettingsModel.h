// The model of the Accounts settings: every account's health as the core
// reports it, the cleanup ledger, the sending identities and their
// suggestions, and the account and identity actions with their notices.
//
//   AccountSettingsModel settings({.repository = std::make_shared<CoreAccountRepository>(client),
//                                  .clock = &clock,
//                                  .onAccountsChanged = [&]() -> Task<void> { co_await mailbox.reloadAccounts(); }});
//   co_await settings.reload();                 // health, then every account's identities
//   settings.handleCoreEvent(event);            // one "account.health" 150 ms after a burst
//   bool ok = co_await settings.refreshAccount("acc-1");
//   settings.statusMessage();                   // "Mailbox synchronization completed."
//
// One action runs at a time: `busyAccountID` holds its key (the account id,
// or "account-cleanup") from the start until after the awaited
// `onAccountsChanged` and reload, and a second action meanwhile answers
// false and changes nothing. Each action clears the earlier texts; success
// leaves a notice in `statusMessage` (a warning when `statusIsWarning`),
// failure leaves `actionError` (accountErrorMessage). Actions never throw,
// except importTencentAdminAliases, whose caller shows the outcome.
//
// On the GUI thread only. Observed setters notify only on a real change.
// Passwords, authorisation codes and the enterprise administrator's secret
// pass through to the core; the model keeps and logs none of them.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "PimoMac/client/CoreAccountRepository.h"
#include "PimoMac/wire/CoreEnvelope.h"
#include "PimoMac/accounts/GmailSignIn.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/AccountRecords.h"
#include "PimoMac/wire/IdentityRecords.h"

namespace pimo::ui {

// Progress of the full reload.
struct AccountSettingsLoadState {
  enum class Case { idle, loading, loaded, failed };
  Case which = Case::idle;
  QString message;  // failed only: the error's description

  static AccountSettingsLoadState idle() { return {}; }
  static AccountSettingsLoadState loading() { return {Case::loading, {}}; }
  static AccountSettingsLoadState loaded() { return {Case::loaded, {}}; }
  static AccountSettingsLoadState failed(QString message) { return {Case::failed, std::move(message)}; }
  bool is(Case c) const { return which == c; }
  bool operator==(const AccountSettingsLoadState&) const = default;
};

using AccountHealthList = std::vector<wire::AccountHealth>;
using OptionalAccountCleanupStatus = std::optional<wire::AccountCleanupStatus>;
using IdentityCandidatesByAccount = std::map<QString, std::vector<wire::IdentityCandidate>>;
using MailIdentitiesByAccount = std::map<QString, std::vector<wire::MailIdentity>>;
using TextByAccount = std::map<QString, QString>;
using OptionalSettingsText = std::optional<QString>;

// The account of a health row, as the actions that take one need it (id,
// provider and address).
wire::MailAccount mailAccountOf(const wire::AccountHealth& health);

struct AccountSettingsDependencies {
  // The way to the core (required). The steps beyond single commands
  // (message recovery, custom reconnect, Gmail sign-in) need the core's own
  // repository; any other answers "Account management is unavailable".
  std::shared_ptr<const AccountRepository> repository;
  // The browser sign-in; none: re-authorisation fails with "Google sign-in
  // is not available.".
  std::shared_ptr<WebAuthenticating> authenticator{};
  // The redirect address of the Gmail client settings.
  QString gmailRedirectURI = QStringLiteral("http://127.0.0.1/callback");
  // Awaited after every successful account action.
  std::function<Task<void>()> onAccountsChanged{};
  // The clock of the debounced health refresh (required).
  Clock* clock = nullptr;
};

class AccountSettingsModel : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(AccountSettingsModel)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::AccountSettingsLoadState, loadState, LoadState)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::AccountHealthList, accounts, Accounts)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalAccountCleanupStatus, cleanupStatus, CleanupStatus)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::IdentityCandidatesByAccount, identityCandidatesByAccount,
                           IdentityCandidatesByAccount)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::TextByAccount, identityDiscoveryMessages, IdentityDiscoveryMessages)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::MailIdentitiesByAccount, identitiesByAccount, IdentitiesByAccount)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalSettingsText, busyAccountID, BusyAccountID)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalSettingsText, statusMessage, StatusMessage)
  PIMO_CONFINED_OBSERVABLE(bool, statusIsWarning, StatusIsWarning)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalSettingsText, actionError, ActionError)

 public:
  using LoadState = AccountSettingsLoadState;
  // The busy key of the cleanup retry.
  static inline const QString kCleanupBusyKey = QStringLiteral("account-cleanup");

  explicit AccountSettingsModel(AccountSettingsDependencies dependencies, QObject* parent = nullptr);
  ~AccountSettingsModel() override;

  const AccountRepository& repository() const { return *repository_; }
  // The pending debounced health refresh (its handle stays after it ends).
  const TaskHandle& healthRefreshTask() const { return healthRefreshTask_; }

  // "account.health", then every account's identities side by side; a
  // reload while one runs returns at once. Never throws.
  Task<void> reload();
  // Events about an account's state schedule one health refresh 150 ms
  // after the last of a burst, once the first reload has succeeded; one
  // that comes while a reload runs schedules that refresh when it ends.
  void handleCoreEvent(const wire::CoreEvent& event);
  // The first row with this exact account id.
  std::optional<wire::AccountHealth> accountHealth(const QString& accountID) const;
  void clearBusyAccount();

  // ---- account actions: true on success --------------------------------------------
  Task<bool> refreshAccount(QString accountID);
  Task<bool> retryCleanup();
  Task<bool> resolveDuplicate(QString accountID);
  Task<bool> setDefaultAccount(QString accountID);
  Task<bool> retryReceiveFailures(QString accountID);
  Task<bool> retryMutations(QString accountID);
  Task<bool> reconcileMutations(QString accountID);
  Task<bool> rebuildCache(QString accountID);
  Task<bool> removeAccount(QString accountID, bool purgeMailData);
  // The password is sent exactly as given.
  Task<bool> reconnectAccount(wire::MailAccount account, std::optional<CustomMailServerSettings> settings,
                              QString password);
  Task<bool> reauthorizeGmail(wire::MailAccount account);

  // The runner of every account action, for the actions a page runs
  // itself: nothing while busyAccountID is set; else the key taken, the
  // earlier texts cleared, the operation awaited; a failure leaves its text
  // in actionError; a success leaves successNotice unless the operation set
  // a notice, awaits onAccountsChanged and the reload. True on success.
  Task<bool> performAccountAction(QString busyKey, QString successNotice, std::function<Task<void>()> operation);

  // ---- sending identities ------------------------------------------------------------
  Task<bool> setDefaultComposeIdentity(QString identityID, QString accountID);
  Task<bool> syncGmailSendAs(QString accountID);
  Task<bool> removeIdentity(QString identityID, QString accountID);
  // With sendTest a test message goes out; without, the inbox is refreshed
  // and the identity checked.
  Task<bool> verifySending(bool sendTest, QString accountID, QString identityID);
  // Suggestions from cached mail; keeps the earlier notice.
  Task<void> discoverIdentities(QString accountID);
  // The enterprise administration, passed through; throws the core's error.
  Task<wire::AccountIdentityTencentAdminResponse> importTencentAdminAliases(
      wire::AccountIdentityTencentAdminRequest request);

 private:
  Task<void> reloadIdentities();
  Task<void> refreshHealthSoon();
  void scheduleHealthRefresh();
  Task<void> notifyAccountsChanged();
  // Drops the suggestions that are already identities of their account.
  void pruneCandidates(const QString& accountID, const std::vector<wire::MailIdentity>& identities);
  const CoreAccountRepository& coreRepository() const;

  Task<void> refreshOperation(QString accountID);
  Task<void> retryCleanupOperation();
  Task<void> retryReceiveFailuresOperation(QString accountID);
  Task<void> mutationsOperation(QString accountID, bool reconcile);
  Task<void> removeOperation(QString accountID, bool purgeMailData);
  Task<void> reconnectOperation(wire::MailAccount account, std::optional<CustomMailServerSettings> settings,
                                QString password);
  Task<void> verifySendingOperation(bool sendTest, QString accountID, QString identityID);

  std::shared_ptr<const AccountRepository> repository_;
  std::shared_ptr<WebAuthenticating> authenticator_;
  QString gmailRedirectURI_;
  std::function<Task<void>()> onAccountsChanged_;
  Clock* clock_;
  TaskHandle healthRefreshTask_;
  // An event about an account came while a reload ran.
  bool eventDuringLoad_ = false;
};

}  // namespace pimo::ui
