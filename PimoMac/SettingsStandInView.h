// The Settings window's content in this version: the interface language,
// the new-mail notification switches, the mail list's appearance, the update
// status, the mail accounts' notification and attention settings, and the
// privacy and support links.
//
//   SettingsStandInServices services{&AppLanguagePreferences::shared(), &UserDefaults::standard(),
//                                    &MailAttentionStore::shared(), updates};
//   services.accounts = [model] { return model->accounts(); };   // followed as a binding
//   auto* content = new SettingsStandInView(std::move(services));
//
// It stands in for the full settings window with its panes; each section
// moves into its pane there. Every switch writes its user default at once.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

#include "PimoMac/MailboxModel.h"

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
  std::function<void()> sendTestNotification;
  std::function<void()> updateDockBadge;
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

  SettingsStandInServices services_;
  QVBoxLayout* accountRows_ = nullptr;
  QPointer<QWidget> accountContent_;
};

}  // namespace pimo::ui
