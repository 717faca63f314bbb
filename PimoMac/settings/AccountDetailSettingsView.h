// The settings sheet of one mail account: the header (avatar, name, address
// and provider, the status badge), a scrolling column of cards, the error
// notice of the settings model while the sheet is open, and the footer
// ("Cancel", "Save" and the busy indicator of this account).
//
//   AccountDetailSettingsView::Services services{.navigation = navigation, .defaults = &defaults};
//   auto* page = new AccountDetailSettingsView(account, &settingsModel, services);
//   connect(page, &AccountDetailSettingsView::dismissRequested, sheet, &QDialog::accept);
//
// Cards in order: "Account Profile" (anchor "profile"), Synchronization
// ("sync"), Notifications, "Signature" ("signature"), "Mailbox Identities"
// (the From addresses, AccountDetailIdentities.cpp), "Suggested Addresses"
// (or the discovery note alone), "Authentication & Servers"
// ("authentication") and "Advanced" ("advanced"; both
// AccountDetailAdvanced.cpp). The page keeps its drafts and the switches of
// its alerts and sheets in an AccountDetailState: each alert ("Rebuild
// Local Mail Cache?", "Remove Mail Account?", "Send Identity Test?") and
// sheet (IMAPReconnectView, IdentityEditorView) shows exactly while its
// switch is set, and closing it clears the switch. It follows the model's
// health row for the account and its busy mark; "Save" (the default
// button) sends the drafts in one "account.update" and asks to be
// dismissed on success, as does a successful removal; "Cancel" asks at
// once. Each showing runs the address discovery, cancelled when the page is
// hidden. Texts of the core and the person are plain text. GUI thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>

#include "PimoMac/settings/AccountDetailState.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/AccountRecords.h"

class QBoxLayout;
class QComboBox;
class QDialog;
class QMessageBox;
class QLineEdit;
class QPlainTextEdit;
class QAbstractButton;
class QVBoxLayout;

namespace pimo::ui {

class AccountSettingsModel;
class DraftsOutboxNavigation;
class MailAttentionStore;
class PimoSettingsCard;
class PimoSettingsToggleRow;
class SettingsNavigationModel;
class SettingsScrollView;
class UserDefaults;

class AccountDetailSettingsView : public QWidget {
  Q_OBJECT
 public:
  struct Services {
    SettingsNavigationModel* navigation = nullptr;
    UserDefaults* defaults = nullptr;          // none: the standard defaults
    MailAttentionStore* attention = nullptr;   // none: the shared store
    DraftsOutboxNavigation* draftsOutbox = nullptr;
    std::function<void(QString windowID)> openWindow;
    // The time of the reconnect line; none: the system's.
    std::function<QDateTime()> now;
  };

  static constexpr QSize kSize{700, 680};

  AccountDetailSettingsView(wire::MailAccount account, AccountSettingsModel* model, Services services,
                            QWidget* parent = nullptr);
  ~AccountDetailSettingsView() override;

  AccountDetailState& state() { return *state_; }
  SettingsScrollView* scrollView() const { return scroll_; }
  // The last run of the discovery on display.
  const TaskHandle& discoveryTask() const { return discovery_; }

  // The page's actions, as its buttons run them.
  void saveChanges();
  void cancel();
  void makeDefault();
  void perform(SyncProblemAction action);
  void viewDrafts();
  void reauthorizeGmail();
  // "Send Test Message": takes the pending identity, then runs the guarded
  // send test; nothing without one.
  void sendPendingIdentityTest();
  void removeAccount(bool purgeMailData);
  void rebuildCache();

  // The alerts and sheets on display (none while their switch is off).
  QMessageBox* rebuildAlert() const;
  QMessageBox* removalAlert() const;
  QMessageBox* identityTestAlert() const;
  QDialog* reconnectSheet() const;
  QDialog* identityEditor() const;

  // Asks the sheet to close (Cancel, or a Save that succeeded).
  Q_SIGNAL void dismissRequested();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* buildHeader();
  QWidget* buildFooter();
  QWidget* buildProfileCard();
  QWidget* buildSyncCard();
  QWidget* buildNotificationsCard();
  QWidget* buildSignatureCard();
  // AccountDetailIdentities.cpp
  QWidget* buildIdentitiesCard();
  QWidget* buildSuggestionsSlot();
  QWidget* identityRow(const wire::MailIdentity& identity, bool busy, QWidget* parent);
  void followIdentitySwitches(QObject* owner);
  void presentIdentityTestAlert();
  void presentIdentityEditor(const std::optional<wire::MailIdentity>& identity);
  // AccountDetailAdvanced.cpp
  QWidget* buildAuthenticationCard();
  QWidget* buildAdvancedCard();
  void followAdvancedSwitches(QObject* owner);
  void presentRebuildAlert();
  void presentRemovalAlert();
  void presentReconnect();
  // A window-modal warning over the page, its texts plain; it deletes itself.
  QMessageBox* pageAlert(const QString& title, const QString& message, const QString& name);
  void followModel();
  // The Synchronization card's parts below the download row (AccountDetailSync.cpp).
  void showSyncReport(const OptionalAccountHealth& health, bool busy);
  Task<void> saveAndClose();
  Task<void> discover();

  wire::MailAccount account_;
  QPointer<AccountSettingsModel> model_;
  Services services_;
  AccountDetailState* state_;
  SettingsScrollView* scroll_ = nullptr;
  QVBoxLayout* profileDefaultSlot_ = nullptr;
  QPointer<QWidget> profileDefaultRow_;
  QLineEdit* displayName_ = nullptr;
  QComboBox* downloadWindow_ = nullptr;
  QVBoxLayout* syncReportSlot_ = nullptr;
  QPointer<QWidget> syncReport_;
  PimoSettingsToggleRow* notifications_ = nullptr;
  QPlainTextEdit* signature_ = nullptr;
  QVBoxLayout* errorSlot_ = nullptr;
  QPointer<QWidget> errorNotice_;
  QAbstractButton* save_ = nullptr;
  QWidget* busy_ = nullptr;
  TaskHandle discovery_;
  QVBoxLayout* identityRows_ = nullptr;
  QPointer<QWidget> identityList_;
  QPointer<QMessageBox> rebuildAlert_;
  QPointer<QMessageBox> removalAlert_;
  QPointer<QMessageBox> identityTestAlert_;
  QPointer<QDialog> reconnectSheet_;
  QPointer<QDialog> identityEditor_;
};

}  // namespace pimo::ui
