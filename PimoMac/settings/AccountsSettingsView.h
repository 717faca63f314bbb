// The Accounts pane of the Settings window: the cleanup warning, the
// duplicate-record warning and the Mail Accounts card (its rows, the
// preparation and empty states, "Recover Previous Accounts…", "Add
// Account…", and the notice, error and recovery lines under the list).
//
//   auto* pane = new AccountsSettingsView(AccountsSettingsServices::of(appModel, context), context.navigation);
//
// The pane follows its models through bindings. When it is shown, and for
// every destination with a new id, it reloads the account health and then
// opens the sheet of the account the destination names (when that account
// is listed; a cancelled run opens nothing). A row opens its account's
// sheet (click or Return); "Review…" opens the review of a conflict. The
// account sheet is window-modal over the Settings window and closes by
// itself when its account leaves the list or the settings model goes; the
// review has no model to run without and is not opened then. Core texts
// are shown as plain text, the error and recovery lines selectable. GUI
// thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QUuid>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/app/MacAppModel.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/settings/SettingsNavigation.h"
#include "PimoMac/support/Task.h"

class QStackedWidget;

namespace pimo::ui {

class AccountListView;
class DraftsOutboxNavigation;
class UserDefaults;
class AccountRowListModel;
class MailAttentionStore;
class PimoSettingsCard;
class TokenLabel;
struct SettingsPaneContext;

struct AccountsSettingsServices {
  // Each is read inside a binding, so it may read bindable properties.
  std::function<MailboxModel*()> mailbox;                  // none: "Preparing your accounts…"
  std::function<AccountSettingsModel*()> accountSettings;  // none: no health, no cleanup, no sheets
  std::function<bool()> canAddAccount;                     // the setup model is there
  std::function<LegacyAccountRecoveryState()> recoveryState;
  // Starts the recovery of the accounts of an earlier data folder.
  std::function<void(QString folder)> recoverLegacyAccounts;
  // Asks for that folder; calls back only with one (default: the folder panel).
  std::function<void(QWidget* owner, std::function<void(QString)> chosen)> chooseLegacyFolder;
  // The window's add-account action.
  std::function<void()> addAccount;
  // The account sheet's attention settings; none: the shared store.
  MailAttentionStore* attention = nullptr;
  // The account sheet's notification switch; none: the standard defaults.
  UserDefaults* defaults = nullptr;
  // "View These Drafts": the request it posts and the window it opens.
  DraftsOutboxNavigation* draftsOutbox = nullptr;
  std::function<void(QString windowID)> openWindow;

  // The services of the application model.
  static AccountsSettingsServices of(MacAppModel* app, const SettingsPaneContext& context);
};

class AccountsSettingsView : public QWidget {
  Q_OBJECT
 public:
  explicit AccountsSettingsView(AccountsSettingsServices services, SettingsNavigationModel* navigation,
                                QWidget* parent = nullptr);
  ~AccountsSettingsView() override;

  // The account whose sheet is shown; none while no sheet is.
  std::optional<QString> selectedAccount() const { return selectedAccount_; }
  QDialog* accountSheet() const { return accountSheet_; }
  QDialog* conflictSheet() const { return conflictSheet_; }
  AccountListView* accountList() const { return list_; }
  // The last run of the load task.
  const TaskHandle& loadTask() const { return loadTask_; }

  // The selections, as a row, "Review…" or a destination sets them.
  void selectAccount(const QString& accountID);
  void selectConflict(const wire::DuplicateAccountConflict& conflict);

  // The folder panel of "Recover Previous Accounts…": directories only, one,
  // no new folder, non-modal, starting at the earlier installation's folder.
  static void presentLegacyRecoveryPanel(QWidget* owner, std::function<void(QString)> chosen);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* buildCleanupCard();
  QWidget* buildDuplicatesCard();
  QWidget* buildAccountsCard();
  QWidget* buildActionsRow(QWidget* parent);
  void showDuplicateRows(const std::vector<wire::DuplicateAccountConflict>& conflicts);
  void startLoad(std::optional<QUuid> key);
  // The id of the navigation's destination now (none without one).
  std::optional<QUuid> shownDestinationKey() const;
  // Whether the load task ran for this destination id while shown.
  bool ranFor(const std::optional<QUuid>& key) const { return loadedKey_.has_value() && *loadedKey_ == key; }
  Task<void> openDestinationAccount(std::optional<SettingsDestination> destination);
  void presentAccountSheet();
  void closeAccountSheet();
  void followAccountSheet();

  AccountsSettingsServices services_;
  QPointer<SettingsNavigationModel> navigation_;
  AccountRowListModel* rows_ = nullptr;
  AccountListView* list_ = nullptr;
  QStackedWidget* body_ = nullptr;
  PimoSettingsCard* duplicates_ = nullptr;
  QWidget* duplicateRows_ = nullptr;
  std::optional<QString> selectedAccount_;
  QPointer<QDialog> accountSheet_;
  QPointer<QDialog> conflictSheet_;
  std::optional<QString> conflictIdentity_;
  TaskHandle loadTask_;
  std::optional<std::optional<QUuid>> loadedKey_;  // the destination id the task ran for while shown
  TaskHandle builtReload_;  // the reload started with the pane, for its first load
};

}  // namespace pimo::ui
