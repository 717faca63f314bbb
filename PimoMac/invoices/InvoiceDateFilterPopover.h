#pragma once

// The invoice date popover: five preset periods and a custom range picked on
// a month calendar, over a draft that belongs to its owner. Nothing reaches
// the model here: "Apply" runs the owner's apply, "Reset" its reset.

#include <QtWidgets/QAbstractButton>

#include <functional>
#include <vector>

#include "PimoMac/invoices/InvoiceDateGrid.h"
#include "PimoMac/views/PimoPopoverFrame.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace pimo::ui {

// A choice row of the filter popovers: an optional leading symbol, the title
// and a checkmark on the chosen row over a faint accent fill.
class InvoiceFilterRow : public QAbstractButton {
  Q_OBJECT
 public:
  InvoiceFilterRow(const QString& title, QString symbol = {}, QWidget* parent = nullptr);
  void setChosen(bool chosen);
  bool isChosen() const { return chosen_; }
  QSize sizeHint() const override { return {176, 34}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QString symbol_;
  bool chosen_ = false;
};

class InvoiceDateFilterPopover : public PimoPopoverFrame {
  Q_OBJECT
 public:
  InvoiceDateFilterPopover(InvoiceDateDraft& draft, InvoiceDatePicker::RangeForFilter rangeForFilter,
                           std::function<void()> onReset, std::function<void()> onApply, QWidget* anchor);

  const InvoiceDatePicker& picker() const { return picker_; }
  InvoiceFilterRow* row(InvoiceDateFilter filter) const { return rows_[std::size_t(filter.which())]; }
  // The day cells of the shown month, in order.
  const std::vector<QAbstractButton*>& dayCells() const { return dayCells_; }
  QLabel* monthTitle() const { return monthTitle_; }
  QLabel* rangeText() const { return rangeText_; }
  QPushButton* resetButton() const { return reset_; }
  QPushButton* applyButton() const { return apply_; }
  int leadingBlanks() const { return blanks_; }
  // The owner replaced the draft: the marks, the chosen row and the range
  // text follow it.
  void draftReplaced() { refresh(); }

 Q_SIGNALS:
  // A row, a day or "Reset" changed the draft.
  void draftEdited();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void rebuildMonth();
  void refresh();

  InvoiceDateDraft& draft_;
  InvoiceDatePicker picker_;
  std::function<void()> onReset_;
  std::function<void()> onApply_;
  std::vector<InvoiceFilterRow*> rows_;
  QLabel* monthTitle_ = nullptr;
  QGridLayout* grid_ = nullptr;
  std::vector<QWidget*> gridCells_;
  std::vector<QAbstractButton*> dayCells_;
  std::vector<std::int64_t> days_;
  int blanks_ = 0;
  QLabel* rangeText_ = nullptr;
  QPushButton* reset_ = nullptr;
  QPushButton* apply_ = nullptr;
};

}  // namespace pimo::ui
