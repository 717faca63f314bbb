/*
 * Lays out the date popover and keeps it in step with a draft held by reference. A click on a
 * preset row or a day goes to the picker, which edits the draft in place; the popover then redraws
 * from the draft and only afterwards emits draftEdited. There are two levels of redraw:
 * rebuildMonth replaces the day cells and ends in refresh, while refresh just updates the marks,
 * the chosen row and the range text. Reset and Apply run the owner's callbacks.
 */
#include "PimoMac/invoices/InvoiceDateFilterPopover.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "PimoMac/support/Localization.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/ScreenParts.h"
#include "PimoMac/views/SymbolIcon.h"

namespace pimo::ui {

namespace {

// A day of the calendar: its number on a rounded mark of the range.
class DayCell : public QAbstractButton {
 public:
  DayCell(const QString& number, QWidget* parent = nullptr) : QAbstractButton(parent) {
    setText(number);
    setAccessibleName(number);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(10, 28);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  void setMark(InvoiceDayMark mark) {
    mark_ = mark;
    update();
  }
  QSize sizeHint() const override { return {38, 28}; }

 protected:
  // Return presses the day that has the focus. The event stays accepted, so it does not travel up
  // to the popover, whose own handler would press Apply.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      click();
      return;
    }
    QAbstractButton::keyPressEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    if (mark_ == InvoiceDayMark::endpoint) p.fillPath(shape, PimoPalette::accent().color());
    if (mark_ == InvoiceDayMark::inside) p.fillPath(shape, PimoPalette::accent().color(0.10));
    if (hasFocus()) p.strokePath(shape, QPen(PimoPalette::focusRing().color(), 1.5));
    p.setFont(appFontOfSize(12, QFont::Normal));
    p.setPen(mark_ == InvoiceDayMark::endpoint ? QColor(Qt::white) : PimoPalette::primaryText().color());
    p.drawText(rect(), Qt::AlignCenter, text());
  }

 private:
  InvoiceDayMark mark_ = InvoiceDayMark::none;
};

QToolButton* monthButton(const QString& symbol, const QString& name) {
  auto* button = new QToolButton();
  button->setAutoRaise(true);
  button->setIcon(SymbolIcon::named(symbol).icon(PimoPalette::primaryText().color(), 14));
  button->setFixedSize(26, 26);
  button->setAccessibleName(name);
  button->setToolTip(name);
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

// Formats the draft's range once per process.
const InvoiceDateIntervalFormatter& rangeFormatter() {
  static const InvoiceDateIntervalFormatter formatter = invoiceDateIntervalFormatter();
  return formatter;
}

}  // namespace

InvoiceFilterRow::InvoiceFilterRow(const QString& title, QString symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)) {
  setText(title);
  setAccessibleName(title);
  setFocusPolicy(Qt::StrongFocus);
  setFixedHeight(34);
  setCheckable(false);
}

void InvoiceFilterRow::keyPressEvent(QKeyEvent* event) {
  // Return presses the row as Space does.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void InvoiceFilterRow::setChosen(bool chosen) {
  if (chosen_ == chosen) return;
  chosen_ = chosen;
  update();
}

void InvoiceFilterRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  if (chosen_) p.fillPath(shape, PimoPalette::accent().color(0.09));
  if (hasFocus()) p.strokePath(shape, QPen(PimoPalette::focusRing().color(), 1.5));
  int x = 10;
  if (!symbol_.isEmpty()) {
    SymbolIcon::named(symbol_).paint(p, QRectF(x, (height() - 14) / 2.0, 14, 14), PimoPalette::tertiaryText().color());
    x += 14 + 8;
  }
  // Room for the checkmark is taken only on the chosen row, so a long title may be elided there
  // and fit elsewhere. In a row 156 pixels wide with both a symbol and a check, the text starts at
  // 32 and gets 156 - 32 - 10 - 19 = 95.
  const int checkWidth = chosen_ ? 11 + 8 : 0;
  p.setFont(font());
  p.setPen(PimoPalette::primaryText().color());
  p.drawText(QRect(x, 0, width() - x - 10 - checkWidth, height()), Qt::AlignVCenter | Qt::AlignLeading,
             fontMetrics().elidedText(text(), Qt::ElideRight, width() - x - 10 - checkWidth));
  if (chosen_)
    SymbolIcon::named(QStringLiteral("checkmark"))
        .paint(p, QRectF(width() - 10 - 11, (height() - 11) / 2.0, 11, 11), PimoPalette::accent().color());
}

// The popover and its picker refer to the same draft, so the owner must keep it alive as long as
// the popover. Either button callback may be empty. rebuildMonth() comes last because it writes to
// the grid, the month title, the rows and the range text, which must exist by then.
InvoiceDateFilterPopover::InvoiceDateFilterPopover(InvoiceDateDraft& draft,
                                                   InvoiceDatePicker::RangeForFilter rangeForFilter,
                                                   std::function<void()> onReset, std::function<void()> onApply,
                                                   QWidget* anchor)
    : PimoPopoverFrame(anchor),
      draft_(draft),
      picker_(draft, std::move(rangeForFilter), invoiceCalendar()),
      onReset_(std::move(onReset)),
      onApply_(std::move(onApply)) {
  setObjectName(QStringLiteral("invoices.dateFilterPopover"));
  setAccessibleName(tr("Filter by Invoice Date"));
  setFixedSize(503, 358);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* upper = new QWidget();
  upper->setFixedHeight(306);
  auto* upperRow = new QHBoxLayout(upper);
  upperRow->setContentsMargins(0, 0, 0, 0);
  upperRow->setSpacing(0);

  auto* list = new QWidget();
  list->setFixedWidth(176);
  auto* listColumn = new QVBoxLayout(list);
  listColumn->setContentsMargins(10, 10, 10, 10);
  listColumn->setSpacing(3);
  // row() finds a row by the filter's which() value, so the rows have to be appended in that
  // numbering; in another order the wrong row would be marked.
  for (InvoiceDateFilter filter : InvoiceDateFilter::allCases()) {
    const bool custom = filter == InvoiceDateFilter::custom;
    if (custom) {
      listColumn->addSpacing(6);
      listColumn->addWidget(new HairlineDivider(Qt::Horizontal));
      listColumn->addSpacing(6);
    }
    auto* row = new InvoiceFilterRow(filter.title(), custom ? QStringLiteral("calendar.badge.clock") : QString());
    row->setObjectName(QStringLiteral("invoices.dateFilter.") + filter.rawValue());
    // A preset can turn the calendar to another month, so the cells are rebuilt and not just
    // marked again. The signal goes out last, when the display already matches the draft.
    connect(row, &QAbstractButton::clicked, this, [this, filter] {
      picker_.chooseFilter(filter);
      rebuildMonth();
      Q_EMIT draftEdited();
    });
    rows_.push_back(row);
    listColumn->addWidget(row);
  }
  listColumn->addStretch(1);
  upperRow->addWidget(list);
  upperRow->addWidget(new HairlineDivider(Qt::Vertical, 306));

  auto* calendar = new QWidget();
  calendar->setFixedWidth(326);
  auto* calendarColumn = new QVBoxLayout(calendar);
  calendarColumn->setContentsMargins(14, 14, 14, 14);
  calendarColumn->setSpacing(10);
  auto* header = new QHBoxLayout();
  auto* previous = monthButton(QStringLiteral("chevron.left"), tr("Previous Month"));
  previous->setObjectName(QStringLiteral("invoices.dateFilter.previousMonth"));
  auto* next = monthButton(QStringLiteral("chevron.right"), tr("Next Month"));
  next->setObjectName(QStringLiteral("invoices.dateFilter.nextMonth"));
  monthTitle_ = new QLabel();
  monthTitle_->setTextFormat(Qt::PlainText);
  monthTitle_->setFont(appFontOfSize(13, QFont::DemiBold));
  monthTitle_->setAlignment(Qt::AlignCenter);
  header->addWidget(previous);
  header->addStretch(1);
  header->addWidget(monthTitle_);
  header->addStretch(1);
  header->addWidget(next);
  calendarColumn->addLayout(header);
  // Turning the month leaves the draft and a half-made pick alone, so no draftEdited follows, and
  // a range can span months: tap April 28, go to the next month, tap May 3.
  connect(previous, &QToolButton::clicked, this, [this] {
    picker_.previousMonth();
    rebuildMonth();
  });
  connect(next, &QToolButton::clicked, this, [this] {
    picker_.nextMonth();
    rebuildMonth();
  });
  grid_ = new QGridLayout();
  grid_->setHorizontalSpacing(4);
  grid_->setVerticalSpacing(4);
  for (int c = 0; c < 7; ++c) grid_->setColumnStretch(c, 1);
  const QStringList symbols = weekdaySymbols(picker_.calendar());
  // The list is empty when ICU fails, which leaves the heading row blank. The labels are not in
  // gridCells_, so a month change keeps them.
  for (int c = 0; c < int(symbols.size()) && c < 7; ++c) {
    auto* label = new QLabel(symbols[c]);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumHeight(20);
    label->setFont(appFontOfSize(10, QFont::Medium));
    QPalette colors = label->palette();
    colors.setColor(QPalette::WindowText, PimoPalette::secondaryText().color());
    label->setPalette(colors);
    grid_->addWidget(label, 0, c);
  }
  calendarColumn->addLayout(grid_);
  calendarColumn->addStretch(1);
  upperRow->addWidget(calendar);
  column->addWidget(upper);
  column->addWidget(new HairlineDivider(Qt::Horizontal));

  auto* bottom = new QWidget();
  bottom->setFixedHeight(52);
  auto* bottomRow = new QHBoxLayout(bottom);
  bottomRow->setContentsMargins(14, 0, 14, 0);
  bottomRow->setSpacing(10);
  rangeText_ = new QLabel();
  rangeText_->setTextFormat(Qt::PlainText);
  rangeText_->setFont(appFontOfSize(12, QFont::Normal));
  QPalette muted = rangeText_->palette();
  muted.setColor(QPalette::WindowText, PimoPalette::tertiaryText().color());
  rangeText_->setPalette(muted);
  rangeText_->setObjectName(QStringLiteral("invoices.dateFilter.range"));
  bottomRow->addWidget(rangeText_);
  bottomRow->addStretch(1);
  bottomRow->addSpacing(12);
  reset_ = new QPushButton(tr("Reset"));
  reset_->setFlat(true);
  reset_->setObjectName(QStringLiteral("invoices.dateFilter.reset"));
  apply_ = new QPushButton(tr("Apply"));
  apply_->setDefault(true);
  apply_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                                       " padding: 4px 14px; } QPushButton:focus { border: 2px solid %2; }")
                            .arg(PimoPalette::accent().color().name(), PimoPalette::focusRing().color().name()));
  apply_->setObjectName(QStringLiteral("invoices.dateFilter.apply"));
  bottomRow->addWidget(reset_);
  bottomRow->addWidget(apply_);
  column->addWidget(bottom);
  // The owner's reset has to run first: didReset() reads the draft's start to choose the month,
  // and before the refill that would still be the old one.
  connect(reset_, &QPushButton::clicked, this, [this] {
    if (onReset_) onReset_();
    picker_.didReset();
    rebuildMonth();
    Q_EMIT draftEdited();
  });
  connect(apply_, &QPushButton::clicked, this, [this] {
    if (onApply_) onApply_();
  });
  rebuildMonth();
}

// Each showing drops a half-made pick and returns to the month of the draft's start, so the month
// browsed to last time is forgotten.
void InvoiceDateFilterPopover::showEvent(QShowEvent* event) {
  picker_.show();
  rebuildMonth();
  PimoPopoverFrame::showEvent(event);
}

// Rows and day cells consume Return themselves, so it arrives here from other places, for instance
// a focused month button, and then applies the draft.
void InvoiceDateFilterPopover::keyPressEvent(QKeyEvent* event) {
  // Return is the default action; Space presses the focused control.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    apply_->click();
    return;
  }
  PimoPopoverFrame::keyPressEvent(event);
}

// Deleting a cell also takes it out of the grid layout. It happens at once, so this must not run
// from a day cell's own clicked signal, and pointers obtained earlier from dayCells() are dead
// afterwards.
void InvoiceDateFilterPopover::rebuildMonth() {
  for (QWidget* cell : gridCells_) delete cell;
  gridCells_.clear();
  dayCells_.clear();
  days_ = daysOfMonth(picker_.displayedMonth(), picker_.calendar());
  blanks_ = leadingBlankCount(days_, picker_.calendar());
  int index = 0;
  for (; index < blanks_; ++index) {
    auto* blank = new QWidget();
    blank->setFixedHeight(28);
    // Row 0 holds the weekday headings, so cells start at row 1. With 2 blanks, the 1st of the
    // month has index 2 and lands in row 1, column 2; the 6th has index 7 and opens row 2.
    grid_->addWidget(blank, 1 + index / 7, index % 7);
    gridCells_.push_back(blank);
  }
  const QLocale locale = picker_.calendar().locale;
  for (const std::int64_t day : days_) {
    auto* cell = new DayCell(locale.toString(picker_.calendar().date(day).day()));
    // The day is captured by value, since days_ is refilled for each month. A tap calls refresh()
    // and not rebuildMonth(), which would delete the very cell that is still emitting the signal.
    connect(cell, &QAbstractButton::clicked, this, [this, day] {
      picker_.tapDay(day);
      refresh();
      Q_EMIT draftEdited();
    });
    grid_->addWidget(cell, 1 + index / 7, index % 7);
    // show() must follow addWidget(), which gives the cell its parent; without one it would open
    // as a window of its own.
    cell->show();
    gridCells_.push_back(cell);
    dayCells_.push_back(cell);
    ++index;
  }
  monthTitle_->setText(invoiceMonthTitle(picker_.displayedMonth()));
  refresh();
}

// Creates and deletes no widgets, which is why a day's click can call it. Entry i of dayCells_
// must belong to entry i of days_, and the cast holds because that list takes only DayCell
// objects.
void InvoiceDateFilterPopover::refresh() {
  for (InvoiceFilterRow* row : rows_) row->setChosen(false);
  row(draft_.filter)->setChosen(true);
  for (std::size_t i = 0; i < dayCells_.size(); ++i)
    static_cast<DayCell*>(dayCells_[i])->setMark(dayMark(days_[i], draft_, picker_.calendar()));
  rangeText_->setText(rangeFormatter().format(draft_.startMs, draft_.endMs));
}

}  // namespace pimo::ui
