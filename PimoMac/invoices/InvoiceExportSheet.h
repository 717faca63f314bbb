// The package export sheet: the user picks the library's current results or
// the selected invoices, sees how many have a local original, chooses where
// to save, and the core writes one ZIP of the originals with an Excel list.
// On success the sheet closes, then the file manager shows the new file
// selected.
//
//   auto* sheet = new InvoiceExportSheet(model, window);
//   sheet->open();                                   // window-modal in the workspace
//
// The sheet keeps only its scope; every list and figure is read from the
// model on each change of its visible invoices, its selection and
// isExporting. It starts on the selection when a visible invoice is
// selected. "Choose Location…" (Return) takes the package's ids at that
// moment, asks for a file through the one invoice file panel, and hands
// both to downloadOriginals(); the export runs in the model's task, so
// closing the sheet ("Cancel", Escape) does not stop it. 560 × 520. GUI
// thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>

#include <cstdint>
#include <optional>
#include <vector>

#include "PimoMac/invoices/InvoiceSheetChoices.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Task.h"

class QBoxLayout;
class QFileDialog;
class QLabel;

namespace pimo::ui {

class InvoiceModel;
class InvoiceTintLabel;
class PimoActionButton;
class PimoNotice;

// One scope choice: a checkable card (symbol, title, count in a capsule,
// detail, "Included" / "Include this range"). Disabled, it is drawn at 0.52
// opacity and takes no click.
class InvoicePackageScopeCard : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr qreal kDisabledOpacity = 0.52;
  InvoicePackageScopeCard(InvoicePackageScope scope, QWidget* parent = nullptr);
  InvoicePackageScope scope() const { return scope_; }
  void setCount(std::int64_t count);
  std::int64_t count() const { return count_; }
  QString detailText() const;
  QString statusText() const;  // by whether the card is checked
  qreal drawnOpacity() const { return isEnabled() ? 1.0 : kDisabledOpacity; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void checkStateSet() override;

 private:
  void describe();
  InvoicePackageScope scope_;
  std::int64_t count_ = 0;
};

class InvoiceExportSheet : public QDialog {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(InvoiceExportSheet)
  PIMO_OBSERVABLE(pimo::ui::InvoicePackageScope, scope, Scope)

 public:
  static constexpr int kWidth = 560;
  static constexpr int kHeight = 520;

  explicit InvoiceExportSheet(InvoiceModel* model, QWidget* parent = nullptr);

  // The invoices of the package now, and their figures.
  InvoiceSummaryList packageInvoices() const;
  // The action of "Choose Location…": nothing while the package is empty or
  // an export runs.
  void chooseLocation();
  // What the save panel's OK leads to (the panel's completion): the
  // download of those ids to that file; the sheet closes on success, then
  // the file is revealed.
  static Task<void> exportPackage(InvoiceModel* model, QPointer<QDialog> sheet, std::vector<QString> ids,
                                  QString destination);
  // The save panel as chooseLocation() configures it.
  static QFileDialog* makePackagePanel(const QString& suggestedName);

  // For tests.
  InvoicePackageScopeCard* card(InvoicePackageScope scope) const;
  InvoiceTintLabel* figure(int index) const { return figures_[static_cast<std::size_t>(index)]; }
  PimoNotice* readinessNotice() const { return notice_; }
  PimoActionButton* confirmButton() const { return confirm_; }
  PimoActionButton* cancelButton() const { return cancel_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();

  QPointer<InvoiceModel> model_;
  InvoicePackageScopeCard* currentCard_ = nullptr;
  InvoicePackageScopeCard* selectionCard_ = nullptr;
  std::vector<InvoiceTintLabel*> figures_;
  QBoxLayout* noticeSlot_ = nullptr;
  PimoNotice* notice_ = nullptr;
  std::optional<bool> noticeMissing_;
  PimoActionButton* cancel_ = nullptr;
  PimoActionButton* confirm_ = nullptr;
};

}  // namespace pimo::ui
