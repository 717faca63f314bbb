// The add-account form over the one AccountSetupModel, for the main
// window's "account-setup" route and for the "Add Account" sheet alike.
//
//   auto* form = new AccountSetupView(&setupModel);                      // in a route: nothing to dismiss
//   auto* form = new AccountSetupView(&setupModel, [dialog] { dialog->accept(); });
//
// The form owns no account logic: every field is bound both ways to the
// model, every action calls the model. Automatic mode (no provider chosen,
// or a detected one) is at least 500 × 400 px, custom mode (provider
// "custom") at least 520 × 620 px and scrolls. When a connect started here
// succeeds the form calls `dismiss`. Every control has its dotted
// identifier as object name ("accountSetup.email", "accountSetup.connect",
// ...) and an accessible name; Return starts the connect task while the
// model can submit. The credential field offers no copy and no menu.
// When the provider or the manual selection changes, the sections that
// come in (or now show another provider) fade in along a quick spring
// (response 0.24 s, damping 0.85); under reduced motion they show at once.
#pragma once

#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;

namespace pimo::ui {

class AccountSetupModel;
struct AccountSetupPhase;
class PimoOnboardingPrimaryButton;
class TokenLabel;

// The read-only popover of "Connection Details": which provider the form
// connects to and that mailbox access is checked before saving. Closes when
// the user clicks elsewhere or presses Escape.
class AccountConnectionPopover : public QFrame {
  Q_OBJECT
 public:
  explicit AccountConnectionPopover(const QString& providerName, QWidget* parent = nullptr);
  QString providerName() const { return providerName_; }
  // The button that toggles it: a press there is not a click elsewhere.
  void setAnchor(QWidget* anchor) { anchor_ = anchor; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QString providerName_;
  QPointer<QWidget> anchor_;
};

class AccountSetupView : public QWidget {
  Q_OBJECT
 public:
  explicit AccountSetupView(AccountSetupModel* model, std::function<void()> dismiss = {}, QWidget* parent = nullptr);
  ~AccountSetupView() override;

  AccountSetupModel* model() const { return model_; }
  bool isConnectionInfoPresented() const;
  AccountConnectionPopover* connectionPopover() const { return popover_; }
  // Opens or closes the popover (the "Connection Details" button).
  void toggleConnectionInfo();
  // The connect task: the model's submit(), then `dismiss` on success.
  void startConnect();
  // The form's minimum size in its current mode.
  QSize minimumFormSize() const;
  // The running switch between providers, if any.
  QVariantAnimation* providerTransition() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildForm();
  void applyState();
  QWidget* makeServerCard(bool imap);
  QWidget* makeNotice(const AccountSetupPhase& phase, bool offerManual);
  void animateSwitch(const QList<QWidget*>& targets);
  // Scrolls a new notice and the connect button under it into view, once
  // the scroll area's range has grown to hold them.
  void revealNotice();
  void endSwitch();

  QPointer<AccountSetupModel> model_;
  std::function<void()> dismiss_;
  bool connectPending_ = false;
  QString noticeKey_;
  QPointer<AccountConnectionPopover> popover_;
  std::optional<QString> switchKey_;  // provider and manual selection last shown
  QPointer<QVariantAnimation> transition_;
  QList<QPointer<QWidget>> switchTargets_;

  QScrollArea* scroll_ = nullptr;
  QPointer<QWidget> noticeToReveal_;
  QWidget* column_ = nullptr;
  QVBoxLayout* columnLayout_ = nullptr;
  QWidget* automaticHeader_ = nullptr;
  QWidget* customHeader_ = nullptr;
  QPushButton* backButton_ = nullptr;
  QWidget* emailBlock_ = nullptr;
  QFrame* emailRow_ = nullptr;
  QLineEdit* email_ = nullptr;
  QWidget* discovering_ = nullptr;
  QWidget* badge_ = nullptr;
  QWidget* monogram_ = nullptr;
  QPushButton* connectionInfo_ = nullptr;
  QWidget* customSymbol_ = nullptr;
  QWidget* credentialRow_ = nullptr;
  QLineEdit* credential_ = nullptr;
  TokenLabel* help_ = nullptr;
  QWidget* serverForm_ = nullptr;
  QLineEdit* imapHost_ = nullptr;
  QLineEdit* imapPort_ = nullptr;
  QComboBox* imapSecurity_ = nullptr;
  QLineEdit* smtpHost_ = nullptr;
  QLineEdit* smtpPort_ = nullptr;
  QComboBox* smtpSecurity_ = nullptr;
  QLineEdit* customCredential_ = nullptr;
  QWidget* notRecognized_ = nullptr;
  QWidget* noticeHost_ = nullptr;
  PimoOnboardingPrimaryButton* connect_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace pimo::ui
