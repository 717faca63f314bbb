// The frame the mailbox scan sheet and the package export sheet share: a
// header bar (a decorative symbol tile, the title over its subtitle, a slot
// for the badge), a divider, a vertically scrolled middle, a divider and a
// footer bar; and the small pieces both draw.
//
//   InvoiceSheetFrame frame = buildInvoiceSheetFrame(this, "archivebox.fill", tr("Download Invoice Package"),
//                                                    tr("Original files and an Excel list, ready as one ZIP."));
//   frame.body->addWidget(section);
//   replaceSlotWidget(frame.badgeSlot, new PimoStatusBadge("ZIP + Excel", "lock.fill", PimoStatusTone::info));
//
// GUI thread only.
#pragma once

#include <QtWidgets/QLabel>

#include "PimoMac/views/PimoPalette.h"

class QBoxLayout;
class QDialog;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace pimo::ui {

struct InvoiceSheetFrame {
  QWidget* header = nullptr;
  QHBoxLayout* badgeSlot = nullptr;  // at the header's trailing edge
  QScrollArea* scroll = nullptr;
  QVBoxLayout* body = nullptr;  // the scrolled column, 16 px between items
  QWidget* footer = nullptr;
  QHBoxLayout* footerRow = nullptr;
};

// Lays the frame into `sheet` (which has no layout yet).
InvoiceSheetFrame buildInvoiceSheetFrame(QDialog* sheet, const QString& symbol, const QString& title,
                                         const QString& subtitle);

// Puts `widget` in place of whatever the slot held (deleted).
void replaceSlotWidget(QBoxLayout* slot, QWidget* widget);

// A plain-text label whose colour is a palette token that may change,
// with a symbol before the text in the same colour when given.
class InvoiceTintLabel : public QLabel {
 public:
  InvoiceTintLabel(const PimoColor& token, const QFont& font, QWidget* parent = nullptr);
  void setToken(const PimoColor& token);
  const PimoColor& token() const { return *token_; }
  void setSymbol(const QString& symbol);
  const QString& symbol() const { return symbol_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const PimoColor* token_;
  QString symbol_;
};

}  // namespace pimo::ui
