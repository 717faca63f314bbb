/*
 * Shows the library's search and filter controls and keeps them in step with the invoice model.
 * For status, source and review filters a click calls a setter on the model, whose change signal
 * calls refresh(), which writes texts, ticks and layout back. The search text is a property
 * synchronised in both directions. The dates are a draft that the bar passes to the model only in
 * applyDateFilterDraft(). The date and status popovers exclude each other: each toggle hides the
 * other popover before showing its own.
 */
#include "PimoMac/invoices/InvoiceFilterBar.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "PimoMac/invoices/InvoiceDateFilterPopover.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/invoices/InvoicePartyFilter.h"
#include "PimoMac/support/Appearance.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/LocalSearchField.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/PimoPopoverFrame.h"
#include "PimoMac/views/ScreenParts.h"
#include "PimoMac/views/SymbolIcon.h"

namespace pimo::ui {

namespace {

// Also counted in arrange() when it adds up the width of one row, so the rows must keep using this
// same value.
constexpr int kSpacing = 10;

QColor chevronGrey() {
  return Appearance::instance().colorScheme() == ColorScheme::dark ? QColor(0x8A, 0x8F, 0x98) : QColor(0x8F, 0x8F, 0x96);
}

// Inside InvoiceFilterChip a plain text() still means the button's own title, as the member hides
// this function.
QString text(const std::string& value) { return QString::fromStdString(value); }

void takeAll(QLayout* layout) {
  // The widgets stay the bar's; only their places go.
  while (QLayoutItem* item = layout->takeAt(0)) delete item;
}

}  // namespace

InvoiceFilterChip::InvoiceFilterChip(QString symbol, QWidget* parent) : QAbstractButton(parent), symbol_(std::move(symbol)) {
  setFocusPolicy(Qt::StrongFocus);
  setFixedHeight(36);
}

QSize InvoiceFilterChip::sizeHint() const {
  // Edge, symbol, gap, title, 2 spare pixels, gap, chevron, edge: 59 plus the title. A 60 pixel
  // title gives 119, of which paintEvent() leaves 119 - 31 - 26 = 62 for it, so it isn't elided.
  // Change the numbers in both places together.
  return {10 + 14 + 7 + fontMetrics().horizontalAdvance(text()) + 2 + 7 + 9 + 10, 36};
}

void InvoiceFilterChip::keyPressEvent(QKeyEvent* event) {
  // Return presses the chip as Space does.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Takes the same clicked() path as the mouse; the return then leaves the key accepted, so it
    // doesn't travel on to the parent.
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void InvoiceFilterChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Inset by half of the 0.75 pen, so the resting border lies within the widget instead of being
  // clipped.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375), 10, 10);
  p.fillPath(shape, PimoPalette::surface().color());
  p.strokePath(shape, QPen(hasFocus() ? PimoPalette::focusRing().color() : PimoPalette::controlBorder().color(),
                           hasFocus() ? 1.5 : 0.75));
  SymbolIcon::named(symbol_).paint(p, QRectF(10, (height() - 14) / 2.0, 14, 14), PimoPalette::tertiaryText().color());
  const int x = 10 + 14 + 7;
  const int titleWidth = std::max(0, width() - x - 7 - 9 - 10);
  p.setPen(PimoPalette::primaryText().color());
  p.drawText(QRect(x, 0, titleWidth, height()), Qt::AlignVCenter | Qt::AlignLeading,
             fontMetrics().elidedText(text(), Qt::ElideRight, titleWidth));
  SymbolIcon::named(QStringLiteral("chevron.down")).paint(p, QRectF(width() - 10 - 9, (height() - 9) / 2.0, 9, 9), chevronGrey());
}

InvoiceFilterBar::InvoiceFilterBar(InvoiceModel& model, InvoiceMailAccounts accounts, int availableWidth,
                                   QWidget* parent)
    : QWidget(parent), model_(&model), accounts_(std::move(accounts)), width_(availableWidth) {
  setObjectName(QStringLiteral("invoices.filterBar"));
  const InvoiceDateRange month = currentMonthRange(nowMs());
  draft_ = {InvoiceDateFilter::currentMonth, month.lowerMs, month.upperMs};

  // Set before the notifier exists, so this first value is not written back to the model.
  searchText_.setValue(model.searchText());
  search_ = new LocalSearchField(tr("Search invoice number, party or tax ID"), QBindable<QString>(&searchText_),
                                 QStringLiteral("invoices.search"), {}, LocalSearchField::Appearance::compact);
  // The comparison ends the round trip: a text that came from the model equals the model's and is
  // not set again. The notifier object must be kept, since its destruction unregisters the
  // callback.
  searchNotifier_ = searchText_.addNotifier([this] {
    if (model_ && searchText_.value() != model_->searchText()) model_->setSearchText(searchText_.value());
  });

  dateChip_ = new InvoiceFilterChip(QStringLiteral("calendar"));
  dateChip_->setObjectName(QStringLiteral("invoices.dateFilter"));
  dateChip_->setToolTip(tr("Filter by Invoice Date"));
  connect(dateChip_, &QAbstractButton::clicked, this, &InvoiceFilterBar::toggleDateFilterPopover);
  statusChip_ = new InvoiceFilterChip(QStringLiteral("line.3.horizontal.decrease"));
  statusChip_->setObjectName(QStringLiteral("invoices.originalStatusFilter"));
  statusChip_->setToolTip(tr("Filter by Invoice Status"));
  connect(statusChip_, &QAbstractButton::clicked, this, &InvoiceFilterBar::toggleStatusPopover);

  source_ = new QToolButton();
  source_->setObjectName(QStringLiteral("invoices.accountScope"));
  source_->setToolTip(tr("Filter by Source"));
  source_->setPopupMode(QToolButton::InstantPopup);
  source_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  source_->setAutoRaise(true);
  source_->setFixedHeight(30);
  source_->setIcon(SymbolIcon::named(QStringLiteral("tray")).icon(PimoPalette::primaryText().color(), 14));
  source_->setStyleSheet(QStringLiteral("QToolButton { padding: 0 8px; } QToolButton::menu-indicator { image: none; width: 0; }"));
  sourceMenu_ = new QMenu(source_);
  sourceMenu_->setObjectName(QStringLiteral("invoices.accountScope.menu"));
  source_->setMenu(sourceMenu_);
  // Built anew at each opening, so accounts and ticks are current without refresh() touching the
  // menu.
  connect(sourceMenu_, &QMenu::aboutToShow, this, &InvoiceFilterBar::rebuildSourceMenu);

  seller_ = new InvoicePartyFilter(model, InvoicePartyRole::issuer);
  buyer_ = new InvoicePartyFilter(model, InvoicePartyRole::buyer);

  clear_ = new QPushButton(tr("Clear Filters"));
  clear_->setObjectName(QStringLiteral("invoices.resetLibraryFilters"));
  clear_->setFlat(true);
  connect(clear_, &QPushButton::clicked, this, &InvoiceFilterBar::resetLibraryFilters);

  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(16, 10, 16, 10);
  column_->setSpacing(8);
  // The four rows stay; arrange() only moves the controls between them. The chips and the source
  // and clear buttons have no parent until it first adds them to a row, which makes them children
  // of the bar.
  searchRow_ = new QHBoxLayout();
  searchRow_->setSpacing(kSpacing);
  chipRow_ = new QHBoxLayout();
  chipRow_->setSpacing(kSpacing);
  firstRow_ = new QHBoxLayout();
  firstRow_->setSpacing(kSpacing);
  secondRow_ = new QHBoxLayout();
  secondRow_->setSpacing(kSpacing);
  column_->addLayout(searchRow_);
  column_->addLayout(chipRow_);
  column_->addLayout(firstRow_);
  column_->addLayout(secondRow_);

  // Reset and apply come back to the bar: reset rewrites just the draft, apply hands it to the
  // model.
  datePopover_ = new InvoiceDateFilterPopover(
      draft_, [this](InvoiceDateFilter filter) { return model_ ? model_->dateInterval(filter) : std::nullopt; },
      [this] { resetDateFilterDraft(); }, [this] { applyDateFilterDraft(); }, dateChip_);
  buildStatusPopover();
  // The cast gives both list elements one type, without which the braced list can't be deduced.
  for (PimoPopoverFrame* popover : {static_cast<PimoPopoverFrame*>(datePopover_), statusPopover_}) {
    connect(popover, &PimoPopoverFrame::presented, this, &InvoiceFilterBar::popoversChanged);
    connect(popover, &PimoPopoverFrame::dismissed, this, &InvoiceFilterBar::popoversChanged);
  }
  connect(datePopover_, &InvoiceDateFilterPopover::draftEdited, this, &InvoiceFilterBar::dateFilterDraftEdited);

  const auto follow = [this] { refresh(); };
  for (auto signal : {&InvoiceModel::dateFilterChanged, &InvoiceModel::originalFilterChanged,
                      &InvoiceModel::needsReviewOnlyChanged, &InvoiceModel::customDateRangeChanged,
                      &InvoiceModel::selectedSourceChanged, &InvoiceModel::selectedIssuerKeysChanged,
                      &InvoiceModel::selectedBuyerKeysChanged, &InvoiceModel::selectedAccountIDChanged})
    connect(&model, signal, this, follow);
  // Kept apart from the signals above because the model's text must also be copied into the
  // property; the notifier then finds both equal.
  connect(&model, &InvoiceModel::searchTextChanged, this, [this] {
    if (model_) searchText_.setValue(model_->searchText());
    refresh();
  });
  // Works on the controls and status rows built above, so it must come last.
  refresh();
}

// Deleted here, while the bar's members still exist; child widgets left to the base destructor go
// after them. The date popover holds lambdas that capture the bar, and a dismissed signal leads to
// refresh().
InvoiceFilterBar::~InvoiceFilterBar() {
  delete datePopover_;
  delete statusPopover_;
}

std::int64_t InvoiceFilterBar::nowMs() const {
  if (!model_) return 0;
  // A reference date on the model takes the place of the clock, so the current month follows it.
  if (model_->referenceDate()) return *model_->referenceDate();
  return model_->clock().wallNow().toMSecsSinceEpoch();
}

void InvoiceFilterBar::buildStatusPopover() {
  statusPopover_ = new PimoPopoverFrame(statusChip_);
  statusPopover_->setObjectName(QStringLiteral("invoices.statusFilterPopover"));
  statusPopover_->setAccessibleName(tr("Filter by Invoice Status"));
  auto* column = new QVBoxLayout(statusPopover_);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(3);
  for (InvoiceOriginalFilter filter : InvoiceOriginalFilter::allCases()) {
    auto* row = new InvoiceFilterRow(filter.title());
    row->setFixedSize(176, 34);
    row->setObjectName(QStringLiteral("invoices.originalFilter.") + filter.rawValue());
    connect(row, &QAbstractButton::clicked, this, [this, filter] {
      statusPopover_->hide();
      if (model_) model_->setOriginalFilter(filter);  // detached
    });
    // statusRow() indexes by which(), so which() must equal a filter's position in allCases(), and
    // this function may fill the list only once.
    statusRows_.push_back(row);
    column->addWidget(row);
  }
  column->addWidget(new HairlineDivider(Qt::Horizontal));
  needsReview_ = new QCheckBox(tr("Only Invoices Needing Review"));
  needsReview_->setObjectName(QStringLiteral("invoices.needsReviewFilter"));
  needsReview_->setContentsMargins(10, 10, 10, 10);
  // The tick however it changed (a click, Space, the screen reader's toggle,
  // which clicks nothing); the model's own value set back is no change.
  connect(needsReview_, &QCheckBox::toggled, this, [this](bool on) {
    if (model_) model_->setNeedsReviewOnly(on);  // detached; the popover stays
  });
  column->addWidget(needsReview_);
  connect(statusPopover_, &PimoPopoverFrame::dismissed, this, [this] { refresh(); });
}

InvoiceFilterRow* InvoiceFilterBar::statusRow(InvoiceOriginalFilter filter) const {
  return statusRows_[std::size_t(filter.which())];
}

bool InvoiceFilterBar::isDateFilterPopoverPresented() const { return datePopover_->isVisible(); }
bool InvoiceFilterBar::isFilterPopoverPresented() const { return statusPopover_->isVisible(); }

void InvoiceFilterBar::syncDateFilterDraft() {
  if (!model_) return;
  draft_.filter = model_->dateFilter();
  // A filter without an interval still gets two dates, those of the current month, so the draft
  // has a range in either case.
  const InvoiceDateRange range = model_->dateInterval(draft_.filter).value_or(currentMonthRange(nowMs()));
  draft_.startMs = range.lowerMs;
  draft_.endMs = range.upperMs;
}

void InvoiceFilterBar::setDateFilterDraft(const InvoiceDateDraft& draft) {
  if (draft == draft_) return;
  draft_ = draft;
  datePopover_->draftReplaced();
}

// Goes through the toggles, and only where the wanted state differs from the visible one. If both
// are wanted the date popover wins: once it shows, the second condition fails. Visibility is read
// again for the second test because opening the date popover hides the status one.
void InvoiceFilterBar::setPopoversPresented(bool datePresented, bool statusPresented) {
  if (datePresented != datePopover_->isVisible()) toggleDateFilterPopover();
  if (statusPresented != statusPopover_->isVisible() && !(statusPresented && datePopover_->isVisible()))
    toggleStatusPopover();
}

// The draft is loaded before the visibility test, so it is renewed on closing as well as on
// opening: edits not applied are replaced when the chip closes the popover. With draftSource_ set
// the draft comes from there, otherwise from the model.
void InvoiceFilterBar::toggleDateFilterPopover() {
  if (draftSource_) setDateFilterDraft(draftSource_());
  else syncDateFilterDraft();
  if (datePopover_->isVisible()) {
    datePopover_->hide();
    return;
  }
  statusPopover_->hide();
  datePopover_->presentUnderAnchor();
}

void InvoiceFilterBar::toggleStatusPopover() {
  if (statusPopover_->isVisible()) {
    statusPopover_->hide();
    return;
  }
  datePopover_->hide();
  // Brings the row marks and the tick up to the model's values before they are seen.
  refresh();
  statusPopover_->presentUnderAnchor();
}

void InvoiceFilterBar::applyDateFilterDraft() {
  // The dates may stand in either order: start 2000 and end 1000 become {1000, 2000}. For a filter
  // other than custom they are dropped and the model gets no range.
  const std::int64_t lower = std::min(draft_.startMs, draft_.endMs);
  const std::int64_t upper = std::max(draft_.startMs, draft_.endMs);
  datePopover_->hide();
  if (!model_) return;
  const InvoiceDateFilter filter = draft_.filter;
  model_->setDateFilter(filter, filter == InvoiceDateFilter::custom
                                    ? std::optional<InvoiceDateRange>(InvoiceDateRange{lower, upper})
                                    : std::nullopt);  // detached
}

// Only the draft changes; the model keeps its filter until the draft is applied.
void InvoiceFilterBar::resetDateFilterDraft() {
  const InvoiceDateRange month = currentMonthRange(nowMs());
  draft_ = {InvoiceDateFilter::currentMonth, month.lowerMs, month.upperMs};
}

void InvoiceFilterBar::resetLibraryFilters() {
  if (model_) model_->resetFilters();  // detached
}

void InvoiceFilterBar::setAvailableWidth(int width) {
  if (width == width_) return;
  width_ = width;
  arrange();
}

// The scope label depends on the accounts, so it is renewed at once; the menu picks them up when
// next opened.
void InvoiceFilterBar::setAccounts(InvoiceMailAccounts accounts) {
  accounts_ = std::move(accounts);
  refresh();
}

void InvoiceFilterBar::rebuildSourceMenu() {
  sourceMenu_->clear();
  if (!model_) return;
  // With an account chosen no source row is ticked; the tick is on that account in the submenu, if
  // it is listed.
  const bool noAccount = !model_->selectedAccountID().has_value();
  for (InvoiceSourceFilter source : InvoiceSourceFilter::allCases()) {
    QAction* action = sourceMenu_->addAction(source.title());
    action->setObjectName(QStringLiteral("invoices.source.") + source.rawValue());
    action->setCheckable(true);
    action->setChecked(noAccount && model_->selectedSource() == source);
    connect(action, &QAction::triggered, this, [this, source] {
      if (model_) model_->setSourceFilter(source);  // detached
    });
  }
  if (accounts_.empty()) return;
  sourceMenu_->addSeparator();
  QMenu* accountMenu = sourceMenu_->addMenu(tr("Mail Account"));
  accountMenu->setObjectName(QStringLiteral("invoices.accountScope.accounts"));
  QAction* everyAccount = accountMenu->addAction(tr("All Accounts"));
  connect(everyAccount, &QAction::triggered, this, [this] {
    if (model_) model_->setSourceFilter(InvoiceSourceFilter::mail);  // detached
  });
  for (const wire::MailAccount& account : accounts_) {
    // A copy for the lambda: the actions outlive this loop, and setAccounts() may replace the list
    // behind account.
    const QString id = text(account.accountId);
    QAction* action = accountMenu->addAction(account.displayName ? text(*account.displayName) : text(account.identity));
    action->setCheckable(true);
    action->setChecked(model_->selectedAccountID() == id);
    connect(action, &QAction::triggered, this, [this, id] {
      if (model_) model_->setAccountFilter(id);  // detached
    });
  }
}

void InvoiceFilterBar::arrange() {
  // Emptied first, so that no control is listed in two rows and no old stretch remains.
  for (QHBoxLayout* row : {searchRow_, chipRow_, firstRow_, secondRow_}) takeAll(row);
  if (isCompact()) {
    searchRow_->addWidget(search_, 1);
    chipRow_->addWidget(dateChip_);
    chipRow_->addWidget(statusChip_);
    chipRow_->addStretch(1);
  } else {
    searchRow_->addWidget(search_, 1);
    searchRow_->addWidget(dateChip_);
    searchRow_->addWidget(statusChip_);
  }
  // The first arrangement that fits, from the controls' own sizes.
  const QMargins margins = column_->contentsMargins();
  const int available = width_ - margins.left() - margins.right();
  // Three gaps between four controls. With controls of 150 each this is 600 + 30 = 630: a width of
  // 700 less margins of 16 + 16 leaves 668 and one row is enough, while 650 leaves 618 and the
  // party filters move to the second row.
  const int oneRow = source_->sizeHint().width() + seller_->sizeHint().width() + buyer_->sizeHint().width() +
                     clear_->sizeHint().width() + 3 * kSpacing;
  wrapped_ = oneRow > available;
  if (!wrapped_) {
    firstRow_->addWidget(source_);
    firstRow_->addWidget(seller_);
    firstRow_->addWidget(buyer_);
    firstRow_->addStretch(1);
    firstRow_->addWidget(clear_);
  } else {
    firstRow_->addWidget(source_);
    firstRow_->addStretch(1);
    firstRow_->addWidget(clear_);
    secondRow_->addWidget(seller_);
    secondRow_->addWidget(buyer_);
    secondRow_->addStretch(1);
  }
}

void InvoiceFilterBar::refresh() {
  if (!model_) return;
  // Texts come first, because the chips' minimum widths and arrange() below measure size hints
  // that depend on them.
  const QString date = dateFilterLabel(*model_);
  dateChip_->setText(date);
  dateChip_->setAccessibleName(date);
  const QString status = statusFilterLabel(*model_);
  statusChip_->setText(status);
  statusChip_->setAccessibleName(status);
  const QString scope = accountScopeMenuLabel(*model_, accounts_);
  source_->setText(scope);
  source_->setAccessibleName(scope);
  clear_->setEnabled(model_->hasActiveFilters());
  for (InvoiceOriginalFilter filter : InvoiceOriginalFilter::allCases())
    statusRow(filter)->setChosen(filter == model_->originalFilter());
  needsReview_->setChecked(model_->needsReviewOnly());
  // A chip keeps its whole title.
  dateChip_->setMinimumWidth(dateChip_->sizeHint().width());
  statusChip_->setMinimumWidth(statusChip_->sizeHint().width());
  arrange();
}

}  // namespace pimo::ui
