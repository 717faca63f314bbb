// The sheet that signs an account in again: a new app password or
// authorisation code, and for a custom account also its IMAP and SMTP
// servers, verified by the core before anything is stored.
//
//   auto* sheet = new IMAPReconnectView(account, &settings, [state] { state->setIsReconnecting(false); }, page);
//   sheet->open();
//
// "Verify & Save" (the default button) is enabled while the form can be
// submitted and no account action runs; it hands the form to
// AccountSettingsModel::reconnectAccount, whose guarded run reports
// "Mail server settings verified and saved." or its error, shown here as
// "Couldn't Reconnect" with every typed value kept. A success calls
// `dismiss` (also after "Cancel" closed the sheet early: the run goes on).
// The credential field is masked, offers no context menu, and its text is
// sent once as typed and emptied with the sheet; nothing logs it. Every
// opening starts from the form's starting values. GUI thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <functional>

#include "PimoMac/settings/AccountDetailForms.h"
#include "PimoMac/wire/AccountRecords.h"

class QAbstractButton;
class QLineEdit;
class QVBoxLayout;

namespace pimo::ui {

class AccountSettingsModel;

class IMAPReconnectView : public QDialog {
  Q_OBJECT
 public:
  // 600×700 for a custom account, 560×400 otherwise.
  static QSize sizeFor(const wire::MailAccount& account);

  IMAPReconnectView(wire::MailAccount account, AccountSettingsModel* model, std::function<void()> dismiss,
                    QWidget* parent = nullptr);
  ~IMAPReconnectView() override;

  const ReconnectForm& form() const { return form_; }
  // The form can be submitted and no account action runs.
  bool canVerify() const;
  // Starts the reconnect with the form as it is now; returns at once.
  void verifyAndSave();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* buildForm();
  QWidget* buildServerGroup(bool incoming, QWidget* parent);
  QWidget* buildFooter();
  void updateFooter();

  wire::MailAccount account_;
  QPointer<AccountSettingsModel> model_;
  std::function<void()> dismiss_;
  ReconnectForm form_;
  QLineEdit* credential_ = nullptr;
  QAbstractButton* verify_ = nullptr;
  QWidget* verifying_ = nullptr;
  QVBoxLayout* noticeSlot_ = nullptr;
  QPointer<QWidget> notice_;
};

}  // namespace pimo::ui
