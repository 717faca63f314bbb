/*
 * Draws the invoice library as sections of cards, each under a header, with geometry of its own in
 * place of QListView's item layout. A cached layout gives the section tops and card sizes, and
 * painting, hit testing, scrolling and cursor keys all work from it, so a change of rows has to
 * invalidate it first. Positions are kept in content coordinates, and the scroll offset is applied
 * on the way to or from the viewport. Three things are kept apart: the selection is the open card,
 * the current index is the keyboard's place, and a tick belongs to the invoice model. Clicks and
 * keys end in a signal with the invoice's id or in a toggle on the model.
 */
#include "PimoMac/invoices/InvoiceLibraryGridView.h"

#include <QtGui/QAccessible>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QHelpEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolTip>

#include <algorithm>

#include "PimoMac/invoices/InvoiceLibraryItemModel.h"
#include "PimoMac/invoices/InvoiceModel.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/InvoiceCardDelegate.h"
#include "PimoMac/views/PimoPalette.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/ItemViewAccessibility.h"

namespace pimo::ui {

namespace {

using HitArea = InvoiceCardDelegate::HitArea;

// Rows changed one by one up to this many are told to the screen reader.
constexpr int kAccessibleChangeLimit = 8;

}  // namespace

InvoiceLibraryGridView::InvoiceLibraryGridView(InvoiceModel& invoices, QWidget* parent)
    : QListView(parent), rows_(new InvoiceLibraryItemModel(invoices, this)), cards_(new InvoiceCardDelegate(this)) {
  setObjectName(QStringLiteral("invoices.grid"));
  setFrameShape(QFrame::NoFrame);
  setUniformItemSizes(true);
  setVerticalScrollMode(ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The selection is the open card, set here alone; the screen reader's
  // toggle of a card (which selects or deselects it) ticks it as its check
  // box does, the open one too.
  setSelectionMode(MultiSelection);
  setEditTriggers(NoEditTriggers);
  setDragEnabled(false);
  setItemDelegate(cards_);
  setModel(rows_);
  // Setting the model gives the view a default selection model, so this one must be installed
  // after it. Setting the model again would replace it.
  setSelectionModel(new TickingSelectionModel(rows_, [this](const QModelIndex& index) { toggle(index); }, this));
  connect(rows_, &InvoiceLibraryItemModel::openRowChanged, this, &InvoiceLibraryGridView::selectOpenCard);
  connect(rows_, &QAbstractItemModel::modelReset, this, &InvoiceLibraryGridView::invalidateLayout);
  connect(rows_, &QAbstractItemModel::layoutChanged, this, &InvoiceLibraryGridView::invalidateLayout);
  // The signal tells of later changes only, so a card already open is selected here.
  selectOpenCard();
}

InvoiceLibraryGridView::~InvoiceLibraryGridView() = default;

// ---- layout ------------------------------------------------------------------

void InvoiceLibraryGridView::invalidateLayout() {
  // A hidden grid is just marked: the next call of layout() measures again. A visible one also
  // gets its scroll range and picture renewed at once.
  layoutDirty_ = true;
  if (isVisible()) {
    updateGeometries();
    viewport()->update();
  }
}

// Measures anew when marked dirty or when the viewport's width has changed, and otherwise returns
// the cached value. The reference is to the cache itself, so a later measurement changes what it
// shows; don't keep it across calls that can resize the viewport.
const InvoiceLibraryGridView::Layout& InvoiceLibraryGridView::layout() const {
  const int width = viewport()->width();
  if (!layoutDirty_ && layout_.width == width) return layout_;
  Layout l;
  l.width = width;
  l.cardHeight = InvoiceCardDelegate::cardHeight();
  l.headerHeight = InvoiceCardDelegate::headerHeight();
  // A viewport narrower than its padding would give zero or less; 1 keeps the sizes below from
  // going negative.
  const int available = std::max(1, width - 2 * kPadding);
  // n cells need n widths and n - 1 gaps, so one gap is added to the space before dividing. With
  // cells of at least 200, gaps of 10 and 620 available, 630 / 210 gives 3 columns, which fill 3 *
  // 200 + 2 * 10 = 620 exactly.
  l.columns = std::max(1, (available + kCellGap) / (kMinimumCellWidth + kCellGap));
  // The columns share the space evenly up to the maximum width. What is left over by the cap or
  // the integer division stays at the right.
  l.cellWidth = std::min(kMaximumCellWidth, (available - kCellGap * (l.columns - 1)) / l.columns);
  const int sections = rows_->sectionCount();
  l.sectionTops.resize(static_cast<std::size_t>(sections));
  int y = kPadding;
  for (int s = 0; s < sections; ++s) {
    l.sectionTops[static_cast<std::size_t>(s)] = y;
    // Rounds up, so a partly filled last row counts: 7 invoices in 3 columns give (7 + 2) / 3 = 3
    // rows.
    const int gridRowCount = (rows_->sectionInvoiceCount(s) + l.columns - 1) / l.columns;
    const int grid = gridRowCount * l.cardHeight + std::max(0, gridRowCount - 1) * kCellGap;
    // The section spacing goes between sections and not after the last one, where the padding
    // closes the content.
    y += l.headerHeight + kHeaderGap + grid + (s + 1 < sections ? kSectionSpacing : 0);
  }
  // With no sections the height is 0, not two paddings, so there is nothing to scroll.
  l.contentHeight = sections > 0 ? y + kPadding : 0;
  layout_ = std::move(l);
  layoutDirty_ = false;
  return layout_;
}

int InvoiceLibraryGridView::columnCount() const { return layout().columns; }
int InvoiceLibraryGridView::cellWidth() const { return layout().cellWidth; }
int InvoiceLibraryGridView::contentHeight() const { return layout().contentHeight; }

int InvoiceLibraryGridView::gridRows(int section) const {
  const int columns = layout().columns;
  return (rows_->sectionInvoiceCount(section) + columns - 1) / columns;
}

// Row to rectangle, in content coordinates; rowAt() is the inverse, and the two must change
// together. A row that belongs to no section gives an empty rectangle.
QRect InvoiceLibraryGridView::contentRect(int row) const {
  const int section = rows_->sectionOfRow(row);
  if (section < 0) return {};
  const Layout& l = layout();
  const int top = l.sectionTops[static_cast<std::size_t>(section)];
  const int at = rows_->positionInSection(row);
  // A negative position marks the header row, which spans the width between the paddings.
  if (at < 0) return {kPadding, top, std::max(1, l.width - 2 * kPadding), l.headerHeight};
  // Cards fill each row from the left: position 5 in 3 columns is grid row 1, column 2.
  const int gridRow = at / l.columns;
  const int column = at % l.columns;
  return {kPadding + column * (l.cellWidth + kCellGap),
          top + l.headerHeight + kHeaderGap + gridRow * (l.cardHeight + kCellGap), l.cellWidth, l.cardHeight};
}

// Content point to model row, or -1 for a point on no header or card: the padding, the gaps and
// the unfilled places of a last row.
int InvoiceLibraryGridView::rowAt(QPoint content) const {
  const Layout& l = layout();
  if (l.sectionTops.empty() || content.y() < l.sectionTops.front()) return -1;
  // Finds the first section that starts below the point; the one before it holds the point. With
  // tops 20 and 520, y = 519 falls in section 0 and y = 520 in section 1. The check above ensures
  // there is one before it.
  const auto after = std::upper_bound(l.sectionTops.begin(), l.sectionTops.end(), content.y());
  const int section = static_cast<int>(after - l.sectionTops.begin()) - 1;
  const int local = content.y() - l.sectionTops[static_cast<std::size_t>(section)];
  if (local < l.headerHeight) {
    const bool inside = content.x() >= kPadding && content.x() < l.width - kPadding;
    return inside ? rows_->headerRow(section) : -1;
  }
  const int gridY = local - l.headerHeight - kHeaderGap;
  if (gridY < 0) return -1;
  const int gridRow = gridY / (l.cardHeight + kCellGap);
  // The remainder after whole steps is the place within card and gap; at or beyond the card's
  // height the point is in the gap below it.
  if (gridY - gridRow * (l.cardHeight + kCellGap) >= l.cardHeight) return -1;
  const int gridX = content.x() - kPadding;
  // Must come before the division: integer division rounds toward zero, so a point slightly left
  // of the cards would otherwise land in column 0.
  if (gridX < 0) return -1;
  const int column = gridX / (l.cellWidth + kCellGap);
  if (column >= l.columns || gridX - column * (l.cellWidth + kCellGap) >= l.cellWidth) return -1;
  const int at = gridRow * l.columns + column;
  // Catches the empty places of the last row and also the space below it, where the grid row can
  // lie past the section's end.
  if (at >= rows_->sectionInvoiceCount(section)) return -1;
  // In the model each section is its header row followed directly by its cards, hence the 1.
  return rows_->headerRow(section) + 1 + at;
}

// Viewport coordinates. An index of another model, or of another column, has no place here and
// gets an empty rectangle.
QRect InvoiceLibraryGridView::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != rows_ || index.column() != 0) return {};
  return contentRect(index.row()).translated(-horizontalOffset(), -verticalOffset());
}

QModelIndex InvoiceLibraryGridView::indexAt(const QPoint& point) const {
  const int row = rowAt(point + QPoint(horizontalOffset(), verticalOffset()));
  return row < 0 ? QModelIndex() : rows_->index(row);
}

int InvoiceLibraryGridView::horizontalOffset() const { return 0; }
int InvoiceLibraryGridView::verticalOffset() const { return verticalScrollBar()->value(); }

// QListView lays its items out here; these have their places without it.
void InvoiceLibraryGridView::doItemsLayout() {
  const State before = state();
  setState(ExpandingState);
  layoutDirty_ = true;
  // Goes to the base class past QListView, whose own item layout is not wanted. The base renews
  // the scroll ranges through updateGeometries(), which measures again because the dirty flag was
  // set before.
  QAbstractItemView::doItemsLayout();
  setState(before);
}

void InvoiceLibraryGridView::reset() {
  QListView::reset();
  invalidateLayout();
}

void InvoiceLibraryGridView::keyboardSearch(const QString&) {
  // Typing goes to the workspace (its search field), not to a search of the
  // cards' spoken summaries.
}

void InvoiceLibraryGridView::updateGeometries() {
  QScrollBar* bar = verticalScrollBar();
  const Layout& l = layout();
  // One step of the wheel or arrow is a quarter of a card row, and at least a pixel.
  bar->setSingleStep(std::max(1, (l.cardHeight + kCellGap) / 4));
  bar->setPageStep(viewport()->height());
  // Content shorter than the viewport gives the range 0 to 0. The layout must not be read through
  // the reference after this: a new range can show or hide the bar, and the changed width measures
  // the layout anew.
  bar->setRange(0, std::max(0, l.contentHeight - viewport()->height()));
  horizontalScrollBar()->setRange(0, 0);
  // QListView's version is passed over, since it would set the ranges from its own laid-out items.
  QAbstractItemView::updateGeometries();
}

void InvoiceLibraryGridView::resizeEvent(QResizeEvent* event) {
  QAbstractItemView::resizeEvent(event);
  if (layout_.width != viewport()->width()) {
    layoutDirty_ = true;
    updateGeometries();
    viewport()->update();
  }
}

void InvoiceLibraryGridView::scrollContentsBy(int dx, int dy) {
  // QListView's moves the viewport only over its own laid-out items, of
  // which there are none: the viewport moves here.
  QListView::scrollContentsBy(dx, dy);
  viewport()->scroll(dx, dy);
}

void InvoiceLibraryGridView::rowsInserted(const QModelIndex& parent, int start, int end) {
  QListView::rowsInserted(parent, start, end);
  invalidateLayout();
}

void InvoiceLibraryGridView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  QListView::rowsAboutToBeRemoved(parent, start, end);
  invalidateLayout();
}

void InvoiceLibraryGridView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                         const QList<int>& roles) {
  QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
  // A single changed row is repainted by the base class through its visualRect(); a span of rows
  // repaints the viewport.
  if (topLeft != bottomRight) viewport()->update();
#if QT_CONFIG(accessibility)
  // The difference of the rows is one less than their count, so 8 rows are still told: rows 3 to
  // 10 differ by 7 and pass, rows 3 to 11 do not. Larger changes stay silent, sparing the listener
  // a long run of messages.
  if (QAccessible::isActive() && roles.contains(Qt::CheckStateRole) &&
      bottomRight.row() - topLeft.row() < kAccessibleChangeLimit) {
    // The state in this event names what changed, not the new value, so it is set for an unticked
    // card as well.
    QAccessible::State checked;
    checked.checked = true;
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
      QAccessibleStateChangeEvent event(this, checked);
      event.setChild(row);
      QAccessible::updateAccessibility(&event);
    }
  }
#endif
}

// ---- painting ----------------------------------------------------------------

void InvoiceLibraryGridView::paintEvent(QPaintEvent* event) {
  QAbstractItemDelegate* delegate = itemDelegate();
  const Layout& l = layout();
  if (!delegate || l.sectionTops.empty()) return;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  // The option is reused for each row, so this base state is kept apart and put back before a
  // row's selected and focus flags are added. Mouse-over is dropped: cards have no hover look from
  // the view.
  const QStyle::State state = option.state & ~QStyle::State_MouseOver;
  QPainter painter(viewport());
  const QModelIndex current = currentIndex();
  const QItemSelectionModel* selections = selectionModel();
  const bool focus = hasFocus() && current.isValid();
  const QRect area = event->rect();
  const int offset = verticalOffset();
  // The area to repaint, moved into content coordinates to be compared with the layout.
  const int top = area.top() + offset;
  const int bottom = area.bottom() + offset;
  auto paintRow = [&](int row) {
    const QModelIndex index = rows_->index(row);
    option.rect = contentRect(row).translated(0, -offset);
    // The loops below may offer a row just outside the area; it is dropped here.
    if (!option.rect.intersects(area)) return;
    option.state = state;
    if (selections && selections->isSelected(index)) option.state |= QStyle::State_Selected;
    if (focus && current == index) option.state |= QStyle::State_HasFocus;
    delegate->paint(&painter, option, index);
  };
  const auto after = std::upper_bound(l.sectionTops.begin(), l.sectionTops.end(), top);
  // The area can begin in the padding above the first section, where the search gives -1; painting
  // then starts at section 0.
  int section = std::max(0, static_cast<int>(after - l.sectionTops.begin()) - 1);
  const int rowStep = l.cardHeight + kCellGap;
  for (; section < rows_->sectionCount() && l.sectionTops[static_cast<std::size_t>(section)] <= bottom; ++section) {
    const int sectionTop = l.sectionTops[static_cast<std::size_t>(section)];
    const int header = rows_->headerRow(section);
    if (sectionTop + l.headerHeight > top) paintRow(header);
    const int gridTop = sectionTop + l.headerHeight + kHeaderGap;
    const int count = rows_->sectionInvoiceCount(section);
    // An empty section gives -1, so its loop does not run.
    const int lastGridRow = (count + l.columns - 1) / l.columns - 1;
    // With a row step of 300 and an area starting 800 below the grid's top, 800 / 300 skips rows 0
    // and 1. An area that starts above the grid gives a negative number, raised to 0.
    const int first = std::max(0, (top - gridTop) / rowStep);
    const int last = std::min(lastGridRow, std::max(0, bottom - gridTop) / rowStep);
    for (int gridRow = first; gridRow <= last; ++gridRow)
      for (int column = 0; column < l.columns; ++column) {
        const int at = gridRow * l.columns + column;
        if (at >= count) break;
        paintRow(header + 1 + at);
      }
  }
}

// ---- selection and the current card ------------------------------------------

void InvoiceLibraryGridView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  // The view's selection is the open card, set from the model; a rectangle
  // selects the card at its centre only.
  const QModelIndex index = indexAt(rect.center());
  // Headers are never selected, as they stand for no invoice.
  if (selectionModel() && index.isValid() && !rows_->isHeaderRow(index.row()))
    selectionModel()->select(index, command);
}

QRegion InvoiceLibraryGridView::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  for (const QItemSelectionRange& range : selection)
    for (int row = range.top(); row <= range.bottom() && row - range.top() < 64; ++row)
      region += visualRect(rows_->index(row));
  return region;
}

void InvoiceLibraryGridView::selectOpenCard() {
  QItemSelectionModel* selections = selectionModel();
  if (!selections) return;
  const std::optional<QString> open = rows_->openInvoiceID();
  // No open invoice, or an open one that has no row here, gives -1 and so an empty selection.
  const int row = open ? rows_->rowOfInvoice(*open) : -1;
  if (row < 0) {
    if (selections->hasSelection()) selections->clearSelection();
    return;
  }
  const QModelIndex index = rows_->index(row);
  auto* ticks = dynamic_cast<TickingSelectionModel*>(selections);
  // Nothing is done when the open card is already the sole selection, so a repeated signal causes
  // no selection change.
  if (ticks && (!selections->isSelected(index) || selections->selectedIndexes().size() != 1)) ticks->selectOnly(index);
}

// Row 0 is the first section's header, so the first card is row 1.
int InvoiceLibraryGridView::firstCardRow() const { return rows_->sectionCount() > 0 ? 1 : -1; }

QModelIndex InvoiceLibraryGridView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  if (rows_->sectionCount() == 0) return {};
  const QModelIndex current = currentIndex();
  // With no current card, or a header as current, any movement starts at the first card.
  if (!current.isValid() || rows_->isHeaderRow(current.row())) return rows_->index(firstCardRow());
  const Layout& l = layout();
  const int columns = l.columns;
  auto down = [&](int row) {
    const int section = rows_->sectionOfRow(row);
    const int at = rows_->positionInSection(row);
    const int count = rows_->sectionInvoiceCount(section);
    // The same column one row down, while the section reaches that far.
    if (at + columns < count) return row + columns;
    // With 7 cards in 3 columns, down from position 5 would be 8, past the end. Position 5 is in
    // row 1 and the last row is 2, so the move goes to the section's last card instead of leaving
    // the section.
    if (at / columns < (count - 1) / columns) return rows_->headerRow(section) + count;  // the shorter last row
    if (section + 1 >= rows_->sectionCount()) return row;
    // Into the next section's first row, in the same column or on its last card when that row is
    // shorter.
    return rows_->headerRow(section + 1) + 1 + std::min(at % columns, rows_->sectionInvoiceCount(section + 1) - 1);
  };
  auto up = [&](int row) {
    const int section = rows_->sectionOfRow(row);
    const int at = rows_->positionInSection(row);
    if (at >= columns) return row - columns;
    if (section == 0) return row;
    const int count = rows_->sectionInvoiceCount(section - 1);
    // The position that starts the last row: for 7 cards in 3 columns, 6 / 3 * 3 = 6. Going up
    // from column 2 then aims at 8 and is held to position 6, the last card.
    const int lastRowStart = (count - 1) / columns * columns;
    return rows_->headerRow(section - 1) + 1 + std::min(lastRowStart + at % columns, count - 1);
  };
  const int row = current.row();
  const int last = rows_->rowCount() - 1;
  // The whole card rows that fit the viewport, at least one so that the page keys still move in a
  // low window.
  const int page = std::max(1, viewport()->height() / (l.cardHeight + kCellGap));
  int to = row;
  switch (action) {
    case MoveLeft:
    // Left and right run through the cards in model order and step over a header, from a section's
    // first card to the last one of the section before. From row 1 this gives -1, which the check
    // at the end turns back into the same row.
    case MovePrevious: to = rows_->isHeaderRow(row - 1) ? row - 2 : row - 1; break;
    case MoveRight:
    case MoveNext: to = rows_->isHeaderRow(row + 1) ? row + 2 : row + 1; break;
    case MoveUp: to = up(row); break;
    case MoveDown: to = down(row); break;
    case MovePageUp:
      for (int i = 0; i < page; ++i) to = up(to);
      break;
    case MovePageDown:
      for (int i = 0; i < page; ++i) to = down(to);
      break;
    case MoveHome: to = firstCardRow(); break;
    case MoveEnd: to = last; break;
  }
  // A move past either end, or onto a header, stays on the current card.
  if (to < 1 || to > last || rows_->isHeaderRow(to)) to = row;
  return rows_->index(to);
}

void InvoiceLibraryGridView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid() || index.model() != rows_) return;
  QRect rect = contentRect(index.row());
  // A card of a section's first row brings its header along.
  const int section = rows_->sectionOfRow(index.row());
  // A header's position is negative, so it passes this test too and keeps its own top.
  if (rows_->positionInSection(index.row()) < layout().columns)
    rect.setTop(layout().sectionTops[static_cast<std::size_t>(section)]);
  const int height = viewport()->height();
  const int offset = verticalOffset();
  int value = offset;
  switch (hint) {
    case EnsureVisible:
      // The top is tested first: when the rectangle with its padding is higher than the viewport
      // and starts above it, its beginning is shown rather than its end.
      if (rect.top() - kPadding < offset)
        value = rect.top() - kPadding;
      else if (rect.bottom() + kPadding > offset + height)
        value = rect.bottom() + kPadding - height + 1;
      break;
    case PositionAtTop: value = rect.top() - kPadding; break;
    // A QRect's bottom is its last pixel, hence the 1. With bottom 699, padding 20 and height 500
    // the offset is 220, and the last visible line is 719, just 20 below the card.
    case PositionAtBottom: value = rect.bottom() + kPadding - height + 1; break;
    case PositionAtCenter: value = rect.center().y() - height / 2; break;
  }
  // The scroll bar holds the value within its range, so targets before the start or past the end
  // need no check here.
  verticalScrollBar()->setValue(value);
}

// As QListView tells the accessibility tree, the row being the child.
void InvoiceLibraryGridView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // Calls the base class past QListView, which would tell the accessibility tree on its own and
  // name the row a second time.
  QAbstractItemView::currentChanged(current, previous);
  if (hasFocus()) announceCurrentRow(*this, current);
}

void InvoiceLibraryGridView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  announceSelectionChange(*this, selected, deselected);
  QAbstractItemView::selectionChanged(selected, deselected);
}

// ---- actions -------------------------------------------------------------------

QString InvoiceLibraryGridView::invoiceIDAt(const QModelIndex& index) const {
  // An index without an invoice gives an empty id, which the callers read as nothing to act on.
  const wire::InvoiceSummary* invoice = index.isValid() ? rows_->invoiceAt(index.row()) : nullptr;
  return invoice ? QString::fromStdString(invoice->invoiceId) : QString();
}

void InvoiceLibraryGridView::toggle(const QModelIndex& index) {
  const QString id = invoiceIDAt(index);
  if (id.isEmpty()) return;
  // The model's task runs on; its result reaches the cards through the model.
  (void)rows_->invoices().toggleInvoiceSelection(id);
}

void InvoiceLibraryGridView::toggleCurrentSelection() { toggle(currentIndex()); }

void InvoiceLibraryGridView::focusInvoice(const QString& invoiceID) {
  const int row = rows_->rowOfInvoice(invoiceID);
  // An invoice that has no row leaves the focus where it was.
  if (row < 0 || !selectionModel()) return;
  const QModelIndex index = rows_->index(row);
  // The focus comes before the current index, because currentChanged() speaks only while the grid
  // has the focus.
  setFocus(Qt::OtherFocusReason);
  scrollTo(index);
  // A card already current is named again: the screen reader hears where
  // the focus went.
  if (currentIndex() != index) selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  else announceCurrentRow(*this, index);
}

QMenu* InvoiceLibraryGridView::contextMenu() const { return menu_.data(); }

void InvoiceLibraryGridView::openMenu(const QModelIndex& index, const QPoint& globalPos) {
  const QString id = invoiceIDAt(index);
  // One menu at a time: a second request is ignored until the open menu has closed and deleted
  // itself.
  if (id.isEmpty() || menu_) return;
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* quickLook =
      menu->addAction(SymbolIcon::named(QStringLiteral("eye")).icon(PimoPalette::primaryText().color()), tr("Quick Look"));
  // The id is captured, not the index, since the rows may change while the menu is open.
  connect(quickLook, &QAction::triggered, this, [this, id] { Q_EMIT quickLookRequested(id); });
  menu_ = menu;
  // Returns at once and leaves the menu open, so the caller goes on while it shows.
  menu->popup(globalPos);
}

void InvoiceLibraryGridView::mousePressEvent(QMouseEvent* event) {
  // Cleared before anything else, so a press on a header, in a gap or with another button leaves
  // no card for the release to act on.
  pressedRow_ = -1;
  const QPoint at = event->position().toPoint();
  const QModelIndex index = indexAt(at);
  if (!index.isValid() || rows_->isHeaderRow(index.row())) {
    event->accept();
    return;
  }
  if (focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton) {
    event->accept();
    return;
  }
  // NoUpdate moves the keyboard's place alone. A selecting flag here would make the pressed card
  // look open before it is.
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  pressedRow_ = index.row();
  // Kept for the release, which compares its own area with this one.
  pressedArea_ = static_cast<int>(cards_->hitArea(visualRect(index), index, at));
  event->accept();
}

void InvoiceLibraryGridView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton || pressedRow_ < 0) return;
  const QPoint at = event->position().toPoint();
  const QModelIndex index = indexAt(at);
  const int row = pressedRow_;
  pressedRow_ = -1;
  // The release must be over the pressed row; sliding off the card before letting go cancels the
  // click.
  if (!index.isValid() || index.row() != row) return;
  const auto area = cards_->hitArea(visualRect(index), index, at);
  const bool inCheckbox = area == HitArea::checkbox;
  // Press and release must agree about the check box: pressing on it and letting go on the rest of
  // the card neither ticks nor opens.
  if (inCheckbox != (static_cast<HitArea>(pressedArea_) == HitArea::checkbox)) return;
  if (inCheckbox) {
    toggle(index);
    return;
  }
  const QString id = invoiceIDAt(index);
  if (!id.isEmpty()) Q_EMIT openInvoiceRequested(id);
}

void InvoiceLibraryGridView::mouseMoveEvent(QMouseEvent* event) {
  // No drag and no rubber band: the cards are opened and ticked, not dragged.
  event->accept();
}

void InvoiceLibraryGridView::mouseDoubleClickEvent(QMouseEvent* event) {
  // No action of its own: the second press of a double click is a press.
  mousePressEvent(event);
}

void InvoiceLibraryGridView::keyPressEvent(QKeyEvent* event) {
  // Keys of the number pad carry this modifier. Without removing it, the pad's Enter would fail
  // the test for no modifiers below.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  const QModelIndex current = currentIndex();
  // The key is accepted even when the cursor cannot move, so the edge of the grid does not pass it
  // on to the parent. The current card is scrolled back into view in that case.
  auto move = [&](CursorAction action) {
    const QModelIndex next = moveCursor(action, modifiers);
    if (next.isValid() && next != current) {
      selectionModel()->setCurrentIndex(next, QItemSelectionModel::NoUpdate);
      scrollTo(next);
    } else if (next.isValid()) {
      scrollTo(next);
    }
    event->accept();
  };
  switch (event->key()) {
    case Qt::Key_Left: return move(MoveLeft);
    case Qt::Key_Right: return move(MoveRight);
    case Qt::Key_Up: return move(MoveUp);
    case Qt::Key_Down: return move(MoveDown);
    case Qt::Key_PageUp: return move(MovePageUp);
    case Qt::Key_PageDown: return move(MovePageDown);
    case Qt::Key_Home: return move(MoveHome);
    case Qt::Key_End: return move(MoveEnd);
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Return with a modifier held, or with no card current, is left to the parent.
      if (const QString id = invoiceIDAt(current); !id.isEmpty() && modifiers == Qt::NoModifier) {
        Q_EMIT openInvoiceRequested(id);
        event->accept();
        return;
      }
      break;
    case Qt::Key_Space:
      if (modifiers == Qt::ControlModifier) {
        toggle(current);
        event->accept();
        return;
      }
      break;  // plain Space is the workspace's
    case Qt::Key_Menu:
      if (current.isValid() && !rows_->isHeaderRow(current.row())) {
        openMenu(current, viewport()->mapToGlobal(visualRect(current).center()));
        event->accept();
        return;
      }
      break;
    default: break;
  }
  // An ignored key goes on to the parent widget, which is how typing and plain Space leave the
  // grid.
  event->ignore();
}

void InvoiceLibraryGridView::contextMenuEvent(QContextMenuEvent* event) {
  QModelIndex index;
  QPoint global = event->globalPos();
  // A request from the keyboard has no useful pointer position, so the menu belongs to the current
  // card and opens at its centre.
  if (event->reason() == QContextMenuEvent::Keyboard) {
    index = currentIndex();
    if (index.isValid()) global = viewport()->mapToGlobal(visualRect(index).center());
  } else {
    index = indexAt(event->pos());  // the viewport's coordinates
  }
  if (!index.isValid() || rows_->isHeaderRow(index.row())) {
    event->ignore();
    return;
  }
  openMenu(index, global);
  event->accept();
}

bool InvoiceLibraryGridView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QRect rect = visualRect(index);
    QString text;
    switch (cards_->hitArea(rect, index, help->pos())) {
      case HitArea::checkbox: text = index.data(InvoiceLibraryItemModel::SelectionToolTipRole).toString(); break;
      case HitArea::reviewBadge: text = index.data(InvoiceLibraryItemModel::ReviewToolTipRole).toString(); break;
      default: break;
    }
    // An empty text also takes away a tip still showing from another place. The card's rectangle
    // passed along makes the tip vanish once the pointer leaves the card.
    if (text.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), text, viewport(), rect);
    // The event is finished here, so the base class does not ask the delegate for a tip of its
    // own.
    return true;
  }
  return QListView::viewportEvent(event);
}

}  // namespace pimo::ui

#include "moc_InvoiceLibraryGridView.cpp"
