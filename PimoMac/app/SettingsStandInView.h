// The Settings window's content in this version: the interface language,
// the new-mail notification switches, the mail list's appearance, the update
// status, the mail accounts (their health with Refresh, Remove… and Sign In
// Again…, Add Account…, and their notification and attention settings), and
// the privacy and support links.
//
//   SettingsStandInServices services{&AppLanguagePreferences::shared(), &UserDefaults::standard(),
//                                    &MailAttentionStore::shared(), updates};
//   services.accounts = [model] { return model->accounts(); };   // followed as a binding
//   services.accountSettings = [app] { return app->accountSettingsModel(); };   // reloaded once there
//   auto* content = new SettingsStandInView(std::move(services));
//
// It stands in for the full settings window with its panes; each section
// moves into its pane there. Every switch writes its user default at once.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/mail/MailboxModel.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace pimo::ui {

class AppLanguagePreferences;
class AppUpdateController;
class MailAttentionStore;
class UserDefaults;

struct SettingsStandInServices {
  AppLanguagePreferences* languages = nullptr;
  UserDefaults* defaults = nullptr;
  MailAttentionStore* attention = nullptr;
  AppUpdateController* updates = nullptr;  // none: no update section
  // The mail accounts; read inside a binding, so it may read bindable
  // properties. None: no account.
  std::function<MailAccountList()> accounts;
  // The Accounts settings model; read inside a binding. None: no health rows.
  std::function<AccountSettingsModel*()> accountSettings;
  // Opens the add-account form over this window.
  std::function<void(QWidget* window)> addAccount;
  std::function<void()> sendTestNotification;
  std::function<void()> updateDockBadge;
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

class SettingsStandInView : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsStandInView(SettingsStandInServices services, QWidget* parent = nullptr);

 private:
  QWidget* languageSection();
  QWidget* notificationSection();
  QWidget* updateSection();
  QWidget* accountSection();
  QWidget* aboutSection();
  void showAccounts(const std::vector<std::pair<QString, QString>>& accounts);
  QWidget* accountActionsPane(QWidget* parent);
  void showAccountHealth(const AccountPaneState& state);

  SettingsStandInServices services_;
  QVBoxLayout* accountRows_ = nullptr;
  QPointer<QWidget> accountContent_;
  QVBoxLayout* healthRows_ = nullptr;
  QPointer<QWidget> healthContent_;
  QPointer<AccountSettingsModel> healthModel_;
};

}  // namespace pimo::ui
