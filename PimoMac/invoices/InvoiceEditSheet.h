// The correction sheet of one invoice: a 700 × 700 window-modal dialog with
// the cards "Amounts", "Invoice Details" and "Seller & Buyer" of labelled
// fields (each field's accessible name is its label), the notice "Check
// Invoice Information" with the draft's first problem, "Saving changes…"
// while the model updates, "Cancel" (Escape, always enabled) and "Save"
// (Return; enabled only for a valid draft while no update runs).
//
//   auto* sheet = new InvoiceEditSheet(model, InvoiceEditDraft(*model.detail()), window);
//   sheet->open();      // closes itself once saveFields() answers true
//
// Nothing is written until "Save"; a save the core refuses leaves the sheet
// open with the typed values (the model's status line tells why). GUI
// thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <map>
#include <utility>

#include "PimoMac/invoices/InvoiceEditDraft.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Task.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QVBoxLayout;

namespace pimo::ui {

class InvoiceModel;
class PimoActionButton;

class InvoiceEditSheet : public QDialog {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(InvoiceEditSheet)
  PIMO_OBSERVABLE(pimo::ui::InvoiceEditDraft, draft, Draft)

 public:
  InvoiceEditSheet(InvoiceModel& model, InvoiceEditDraft draft, QWidget* parent = nullptr);

  // The field of a label ("Total", "Currency", seller "Name" is "Seller Name").
  QLineEdit* field(const QString& key) const;
  // The notice's message while it shows, else none.
  std::optional<QString> shownMessage() const;
  PimoActionButton* saveButton() const { return save_; }
  PimoActionButton* cancelButton() const { return cancel_; }
  // Saves when the draft is valid and no update runs.
  void save();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* buildCard(const QString& title, const QString& symbol, QWidget* content);
  QWidget* labelledField(const QString& key, const QString& label, const QString& placeholder,
                         QString InvoiceEditDraft::*member, int width);
  Task<void> runSave(InvoiceEditableFields fields);
  void syncState();

  QPointer<InvoiceModel> model_;
  std::map<QString, QLineEdit*> fields_;
  QVBoxLayout* noticeSlot_ = nullptr;
  QWidget* notice_ = nullptr;
  std::optional<QString> shownMessage_;
  QProgressBar* progress_ = nullptr;
  QLabel* saving_ = nullptr;
  PimoActionButton* cancel_ = nullptr;
  PimoActionButton* save_ = nullptr;
};

}  // namespace pimo::ui
