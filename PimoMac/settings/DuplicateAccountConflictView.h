// The review of one duplicate-record conflict: every local record of one
// mailbox side by side, to make one the active record or to remove one,
// keeping or deleting its local data.
//
//   auto* review = new DuplicateAccountConflictView(conflict, model, settingsWindow);
//   review->open();   // window-modal, 760 × 560
//
// The conflict is a copy taken when the sheet opens. Each record's card
// reads its health row from the model and follows its refreshes in place
// (the cards and their buttons stay); "Use This Record" and "Remove…" are
// disabled while any account action of the model runs, and the footer says
// "Updating account records…" then. A successful activation or removal
// closes the sheet; a failure keeps it open with "Couldn't Update Account
// Records" and the model's error (selectable plain text). "Done" and Escape
// close it at any time; a running action finishes in the model. GUI thread
// only.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <array>
#include <optional>
#include <vector>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/wire/AccountRecords.h"

class QLabel;
class QMessageBox;
class QVBoxLayout;

namespace pimo::ui {

class DuplicateAccountConflictView : public QDialog {
  Q_OBJECT
 public:
  static constexpr QSize kSize{760, 560};

  DuplicateAccountConflictView(wire::DuplicateAccountConflict conflict, AccountSettingsModel* model,
                               QWidget* parent = nullptr);

  const wire::DuplicateAccountConflict& conflict() const { return conflict_; }
  // The record whose removal is being confirmed; none while no confirmation shows.
  const std::optional<wire::MailAccount>& removalSelection() const { return removalSelection_; }
  QMessageBox* removalConfirmation() const { return confirmation_; }

  // The actions, as their buttons start them.
  void activate(const QString& accountID);
  void askToRemove(const wire::MailAccount& record);
  void remove(const wire::MailAccount& record, bool purgeMailData);

 private:
  QWidget* header();
  QWidget* recordCard(const wire::MailAccount& record, QWidget* parent);
  QWidget* footer();
  void run(std::function<Task<bool>()> action);

  wire::DuplicateAccountConflict conflict_;
  QPointer<AccountSettingsModel> model_;
  std::optional<wire::MailAccount> removalSelection_;
  QPointer<QMessageBox> confirmation_;
  // Each card's five detail values, in the conflict's order.
  std::vector<std::array<QPointer<QLabel>, 5>> detailLabels_;
};

}  // namespace pimo::ui
