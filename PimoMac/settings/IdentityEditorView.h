// The sheet that adds a From address to an account or edits one: its type,
// whether it may send, the name recipients see, a reply address and a
// plain-text signature.
//
//   auto* editor = new IdentityEditorView(accountID, std::nullopt, &settings,
//                                         IdentityEditorForm::newIdentity(suggested), page);
//   editor->open();
//
// "Save" (the default button, enabled while the trimmed address is not
// empty) sends "account.identities.create" or "account.identities.update"
// through the settings model's guarded runner ("Sending identity added." /
// "Sending identity updated."); "Remove…" (an edited identity that is not
// the primary) asks "Remove From Address?" and removes it ("Sending
// identity removed."). The sheet closes only after a success and the
// model's reload; a refusal shows "Couldn't Save Address" with the edits
// kept. The address of an edited identity is locked. Addresses, names and
// the signature are plain text, never rendered. GUI thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <optional>

#include "PimoMac/settings/AccountDetailForms.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/IdentityRecords.h"

class QAbstractButton;
class QMessageBox;
class QVBoxLayout;

namespace pimo::ui {

class AccountSettingsModel;

class IdentityEditorView : public QDialog {
  Q_OBJECT
 public:
  static constexpr QSize kSize{560, 540};

  IdentityEditorView(QString accountID, std::optional<wire::MailIdentity> identity, AccountSettingsModel* model,
                     IdentityEditorForm start, QWidget* parent = nullptr);

  const IdentityEditorForm& form() const { return form_; }
  QMessageBox* removalAlert() const { return removalAlert_; }

  // The form as it is at the call; true when the core took it (the sheet
  // then closes).
  Task<bool> save();
  Task<bool> remove();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* buildContent();
  QWidget* buildFooter();
  void confirmRemoval();

  QString accountID_;
  std::optional<wire::MailIdentity> identity_;
  QPointer<AccountSettingsModel> model_;
  IdentityEditorForm form_;
  QAbstractButton* save_ = nullptr;
  QWidget* busy_ = nullptr;
  QVBoxLayout* noticeSlot_ = nullptr;
  QPointer<QWidget> notice_;
  QPointer<QMessageBox> removalAlert_;
};

}  // namespace pimo::ui
