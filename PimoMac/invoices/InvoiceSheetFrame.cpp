/*
 * Builds the column that a sheet is laid out in and returns plain pointers to the parts a caller
 * fills: the badge slot, the scrolled body and the footer row. The widgets belong to the sheet
 * through Qt parenthood, so those pointers are good only while the sheet lives. A badge is later
 * swapped through the slot helper. The tinted label keeps a pointer to its palette token and asks
 * it for the colour again at each paint, so it follows a change of appearance without being told.
 */
#include "PimoMac/invoices/InvoiceSheetFrame.h"

#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QDialog>
#include <QtWidgets/QScrollArea>

#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/ScreenParts.h"
#include "PimoMac/views/SymbolIcon.h"

namespace pimo::ui {

InvoiceSheetFrame buildInvoiceSheetFrame(QDialog* sheet, const QString& symbol, const QString& title,
                                         const QString& subtitle) {
  InvoiceSheetFrame frame;
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  frame.header = new QWidget(sheet);
  frame.header->setObjectName(QStringLiteral("header"));
  auto* header = new QHBoxLayout(frame.header);
  header->setContentsMargins(24, 16, 24, 16);
  header->setSpacing(16);
  auto* tile = new SymbolTile({.side = 44, .radius = 12, .symbol = symbol, .symbolPx = 20,
                               .symbolColor = &PimoPalette::accent(), .fill = &PimoPalette::accent(),
                               .fillOpacity = 0.09, .border = &PimoPalette::accent(), .borderOpacity = 0.18},
                              frame.header);
  tile->setFixedSize(44, 44);
  // The tile is decoration, so it offers no name to assistive tools; the title beside it carries
  // the meaning.
  tile->setAccessibleName(QString());
  header->addWidget(tile);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  auto* heading = screenLabel(title, PimoPalette::primaryText(), appFontOfSize(19, QFont::DemiBold), frame.header);
  heading->setObjectName(QStringLiteral("title"));
  texts->addWidget(heading);
  auto* caption = screenLabel(subtitle, PimoPalette::secondaryText(), PimoTypography::caption(), frame.header);
  caption->setObjectName(QStringLiteral("subtitle"));
  caption->setWordWrap(true);
  texts->addWidget(caption);
  // The stretch gives the texts the spare width, which pushes the badge slot to the trailing edge.
  header->addLayout(texts, 1);
  header->addSpacing(16);
  frame.badgeSlot = new QHBoxLayout();
  frame.badgeSlot->setContentsMargins(0, 0, 0, 0);
  header->addLayout(frame.badgeSlot);
  column->addWidget(frame.header);
  column->addWidget(new HairlineDivider(Qt::Horizontal, 0, sheet));

  frame.scroll = new QScrollArea(sheet);
  frame.scroll->setObjectName(QStringLiteral("middle"));
  frame.scroll->setWidgetResizable(true);
  frame.scroll->setFrameShape(QFrame::NoFrame);
  frame.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frame.scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* content = new QWidget();
  content->setAutoFillBackground(false);
  frame.body = new QVBoxLayout(content);
  frame.body->setContentsMargins(24, 16, 24, 16);
  frame.body->setSpacing(16);
  // The layout is installed on the content before this call, as QScrollArea requires; the scroll
  // area then owns the content.
  frame.scroll->setWidget(content);
  frame.scroll->viewport()->setAutoFillBackground(false);
  // Only the middle stretches, so extra sheet height goes to the scrolled part.
  column->addWidget(frame.scroll, 1);
  column->addWidget(new HairlineDivider(Qt::Horizontal, 0, sheet));

  frame.footer = new QWidget(sheet);
  frame.footer->setObjectName(QStringLiteral("footer"));
  frame.footer->setMinimumHeight(58);
  frame.footerRow = new QHBoxLayout(frame.footer);
  frame.footerRow->setContentsMargins(24, 12, 24, 12);
  frame.footerRow->setSpacing(12);
  column->addWidget(frame.footer);
  return frame;
}

void replaceSlotWidget(QBoxLayout* slot, QWidget* widget) {
  // takeAt hands over the layout item but not its widget, so both are deleted here; it returns
  // null once the slot is empty, which ends the loop. The old widget dies at once, not on a later
  // event.
  while (QLayoutItem* item = slot->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (widget) slot->addWidget(widget);
}

InvoiceTintLabel::InvoiceTintLabel(const PimoColor& token, const QFont& font, QWidget* parent)
    : QLabel(parent), token_(&token) {
  setFont(font);
  setTextFormat(Qt::PlainText);
  setToken(token);
}

void InvoiceTintLabel::setToken(const PimoColor& token) {
  token_ = &token;
  const QColor color = token.color();
  // Painting calls this method, and setPalette schedules another paint; returning on an equal
  // colour keeps that from repeating without end.
  if (palette().color(QPalette::WindowText) == color) return;
  QPalette p = palette();
  p.setColor(QPalette::WindowText, color);
  setPalette(p);
}

void InvoiceTintLabel::setSymbol(const QString& symbol) {
  symbol_ = symbol;
  // Reserves room for the symbol plus a 6 px gap: a font height of 16 gives 12 + 6 = 18. -1
  // restores QLabel's own indent. The width is taken from the font in use now, so set the font
  // before the symbol.
  setIndent(symbol.isEmpty() ? -1 : fontMetrics().height() * 3 / 4 + 6);
  update();
}

void InvoiceTintLabel::paintEvent(QPaintEvent* event) {
  setToken(*token_);  // the appearance may have changed since
  QLabel::paintEvent(event);
  if (symbol_.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The same three quarters of the font height that the indent reserves; change both together or
  // the symbol runs into the text.
  const qreal side = fontMetrics().height() * 3.0 / 4.0;
  SymbolIcon::named(symbol_).paint(painter, QRectF(0, (height() - side) / 2.0, side, side), token_->color());
}

}  // namespace pimo::ui
