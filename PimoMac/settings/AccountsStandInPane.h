// The Accounts pane of the Settings window in this version: each mail
// account's health with Refresh, Sign In Again… and Remove…, Add Account…,
// and each account's notification and attention settings, in one card
// under the anchor "accounts".
//
//   AccountsStandInServices services{&UserDefaults::standard(), &MailAttentionStore::shared()};
//   services.accounts = [model] { return model->accounts(); };   // followed as a binding
//   services.accountSettings = [app] { return app->accountSettingsModel(); };   // reloaded once there
//   auto* pane = new AccountsStandInPane(std::move(services), context.navigation);
//
// It stands in for the full Accounts pane. Every switch writes its user
// default at once.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/mail/MailboxModel.h"

class QVBoxLayout;

namespace pimo::ui {

class MailAttentionStore;
class SettingsNavigationModel;
class UserDefaults;

struct AccountsStandInServices {
  UserDefaults* defaults = nullptr;
  MailAttentionStore* attention = nullptr;
  // The mail accounts; read inside a binding, so it may read bindable
  // properties. None: no account.
  std::function<MailAccountList()> accounts;
  // The Accounts settings model; read inside a binding. None: no health rows.
  std::function<AccountSettingsModel*()> accountSettings;
  // The window's add-account action.
  std::function<void()> addAccount;
};

// What the health rows and notices show of the settings model.
struct AccountPaneState {
  AccountHealthList accounts;
  std::optional<QString> busyAccountID;
  std::optional<QString> statusMessage;
  bool statusIsWarning = false;
  std::optional<QString> actionError;
  bool operator==(const AccountPaneState&) const = default;
};

class AccountsStandInPane : public QWidget {
  Q_OBJECT
 public:
  explicit AccountsStandInPane(AccountsStandInServices services, SettingsNavigationModel* navigation,
                               QWidget* parent = nullptr);

 private:
  QWidget* accountSection(QWidget* parent);
  void showAccounts(const std::vector<std::pair<QString, QString>>& accounts);
  QWidget* accountActionsPane(QWidget* parent);
  void showAccountHealth(const AccountPaneState& state);

  AccountsStandInServices services_;
  QWidget* section_ = nullptr;
  QVBoxLayout* accountRows_ = nullptr;
  QPointer<QWidget> accountContent_;
  QVBoxLayout* healthRows_ = nullptr;
  QPointer<QWidget> healthContent_;
  QPointer<AccountSettingsModel> healthModel_;
};

}  // namespace pimo::ui
