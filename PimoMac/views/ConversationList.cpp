#include "PimoMac/views/ConversationList.h"

#include <QtGui/QPainter>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <cstdlib>

#include "PimoMac/mail/ThreadListItemModel.h"
#include "PimoMac/views/ThreadRowDelegate.h"
#include "PimoMac/views/ItemViewAccessibility.h"

namespace pimo::ui {

ConversationList::ConversationList(const ThreadListItemModel* rows, QWidget* parent)
    : QListView(parent), rows_(rows), footerHeight_(kFooterMinimumHeight) {
  setUniformItemSizes(true);
}

void ConversationList::setModel(QAbstractItemModel* model) {
  QListView::setModel(model);
  // QListView draws again after a layout change as it lays its rows out;
  // these rows are not laid out, so they are drawn again here.
  if (model) connect(model, &QAbstractItemModel::layoutChanged, viewport(), qOverload<>(&QWidget::update));
}

void ConversationList::reset() {
  QListView::reset();
  viewport()->update();
}

int ConversationList::rowCount() const { return rows_->rowCount(); }

bool ConversationList::isRow(const QModelIndex& index) const {
  return index.isValid() && index.model() == rows_ && index.column() == 0 && index.row() < rowCount();
}

int ConversationList::rowHeight() const {
  if (rowHeight_ > 0) return rowHeight_;
  const int count = rowCount();
  QAbstractItemDelegate* delegate = itemDelegate();
  if (count == 0 || !delegate) return 1;
  // As QListView measures uniform rows: the last one, in the list's options.
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = viewport()->rect();
  rowHeight_ = std::max(1, delegate->sizeHint(option, rows_->index(count - 1)).height());
  return rowHeight_;
}

void ConversationList::setFooterHeight(int height) {
  if (height == footerHeight_) return;
  footerHeight_ = height;
  updateGeometries();
  // The rows above the footer stay where they are.
  const int footer = rows_->footerRow();
  if (footer >= 0) updateFrom(footer);
}

int ConversationList::contentHeight() const {
  const int count = rowCount();
  if (count == 0) return 0;
  const int footer = rows_->footerRow();
  return footer >= 0 ? footer * rowHeight() + footerHeight_ : count * rowHeight();
}

int ConversationList::rowAt(int y) const {
  const int count = rowCount();
  if (y < 0 || count == 0) return -1;
  const int h = rowHeight();
  const int row = y / h;
  const int footer = rows_->footerRow();
  if (footer >= 0 && row >= footer) return y < footer * h + footerHeight_ ? footer : -1;
  return row < count ? row : -1;
}

void ConversationList::updateFrom(int row) {
  const int top = std::max(0, row * rowHeight() - verticalOffset());
  const QRect area = viewport()->rect();
  if (top <= area.bottom()) viewport()->update(QRect(area.left(), top, area.width(), area.height() - top));
}

QRect ConversationList::visualRect(const QModelIndex& index) const {
  // A hidden list (another page covers it) has its rows nowhere: assistive
  // technology reads them as hidden, not at their old places.
  if (!isRow(index) || !isVisible()) return {};
  const int row = index.row();
  const int height = row == rows_->footerRow() ? footerHeight_ : rowHeight();
  return {-horizontalOffset(), row * rowHeight() - verticalOffset(), viewport()->width(), height};
}

QModelIndex ConversationList::indexAt(const QPoint& point) const {
  const int row = rowAt(point.y() + verticalOffset());
  if (row < 0) return {};
  const QModelIndex index = rows_->index(row);
  return visualRect(index).contains(point) ? index : QModelIndex();
}

void ConversationList::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!isVisible()) {
    // Its rows have no place while it is hidden: the scroll waits for the show.
    pendingScroll_ = index;
    pendingHint_ = hint;
    return;
  }
  pendingScroll_ = QPersistentModelIndex();
  QListView::scrollTo(index, hint);
  const int footer = rows_->footerRow();
  if (index.isValid() && footer > 0 && index.row() == footer - 1) QListView::scrollTo(rows_->index(footer));
}

void ConversationList::showEvent(QShowEvent* event) {
  QListView::showEvent(event);
  // The rows have places again: the footer's index widget takes its own
  // (hidden while the list was), and the scroll asked for meanwhile is made.
  updateGeometries();
  if (pendingScroll_.isValid()) scrollTo(pendingScroll_, pendingHint_);
  pendingScroll_ = QPersistentModelIndex();
}

// QListView lays its rows out here; these rows have their places without
// it, so the layout is the scroll range alone.
void ConversationList::doItemsLayout() {
  // A scroll bar that shows or hides resizes the viewport: no layout again.
  const State before = state();
  setState(ExpandingState);
  rowHeight_ = 0;  // the delegate's height, as it is now
  QAbstractItemView::doItemsLayout();
  setState(before);
}

void ConversationList::updateGeometries() {
  QScrollBar* bar = verticalScrollBar();
  if (geometry().isEmpty() || rowCount() == 0) {
    bar->setRange(0, 0);
  } else {
    bar->setSingleStep(rowHeight());
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
  }
  // The rows are as wide as the viewport.
  horizontalScrollBar()->setRange(0, 0);
  QAbstractItemView::updateGeometries();
}

void ConversationList::scrollContentsBy(int dx, int dy) {
  // QListView's ends a pending scroll back to a clicked row and moves the
  // viewport only over laid-out rows, of which there are none: the
  // viewport, the footer widget on it too, moves here.
  QListView::scrollContentsBy(dx, dy);
  viewport()->scroll(dx, dy);
}

void ConversationList::rowsInserted(const QModelIndex& parent, int start, int end) {
  QListView::rowsInserted(parent, start, end);
  if (parent == rootIndex()) updateFrom(start);
}

void ConversationList::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  if (parent == rootIndex()) updateFrom(start);
  QListView::rowsAboutToBeRemoved(parent, start, end);
}

// QListView's steps over its laid-out rows, where every row (the footer's
// too) is one row high: a rectangle one row high moves until it meets rows
// other than the current one, and the nearest of them is the next current.
QModelIndex ConversationList::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  const int count = rowCount();
  if (count == 0) return {};
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return rows_->index(0);
  const int at = current.row();
  const int h = rowHeight();
  const int contents = count * h;
  const int viewportHeight = viewport()->height();
  auto nearest = [&](int top, int bottom) {
    const int first = std::max(0, top / h);
    const int last = std::min(count - 1, bottom / h);
    int found = -1;
    for (int row = first; row <= last; ++row)
      if (row != at && (found < 0 || std::abs(row - at) < std::abs(found - at))) found = row;
    return found;
  };
  auto up = [&](int top) {
    for (int bottom = top + h - 1;;) {
      top -= h;
      bottom -= h;
      if (bottom <= 0) return at;
      if (const int row = nearest(std::max(top, 0), bottom); row >= 0) return row;
    }
  };
  auto down = [&](int top) {
    for (int bottom = top + h - 1;;) {
      top += h;
      bottom += h;
      if (top >= contents) return at;
      if (const int row = nearest(top, std::min(bottom, contents)); row >= 0) return row;
    }
  };
  int to = at;
  switch (action) {
    case MoveUp:
    case MovePrevious: to = up(at * h); break;
    case MoveDown:
    case MoveNext: to = down(at * h); break;
    case MovePageUp: to = up(std::max(at * h - viewportHeight + 2 * h, h)); break;
    case MovePageDown: to = down(std::min(at * h + viewportHeight - 2 * h, contents - 2 * h + 1)); break;
    case MoveHome: to = 0; break;
    case MoveEnd: to = count - 1; break;
    case MoveLeft:
    case MoveRight: break;
  }
  const int footer = rows_->footerRow();
  if (footer < 0 || to != footer) return rows_->index(to);
  return footer > 0 ? rows_->index(footer - 1) : current;
}

// As QListView selects in one column: a click its row; Shift from one row
// to another both rows and those between; a rubber band every row it
// meets.
void ConversationList::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
  QItemSelectionModel* selections = selectionModel();
  if (!selections) return;
  const int offset = verticalOffset();
  QItemSelection selection;
  auto select = [&](int from, int to) {
    if (from < 0 || to < 0) return;
    if (from > to) std::swap(from, to);
    selection.select(rows_->index(from), rows_->index(to));
  };
  if (rect.width() == 1 && rect.height() == 1) {
    const int row = rowAt(rect.top() + offset);
    if (row >= 0 && (rows_->flags(rows_->index(row)) & Qt::ItemIsEnabled)) select(row, row);
  } else if (state() == DragSelectingState) {
    const QRect band = rect.normalized().translated(0, offset);
    if (band.bottom() >= 0 && band.top() < contentHeight()) {
      const int first = std::max(rowAt(std::max(band.top(), 0)), 0);
      const int last = rowAt(std::min(band.bottom(), contentHeight() - 1));
      select(first, last < 0 ? rowCount() - 1 : last);
    }
  } else {
    select(rowAt(rect.top() + offset), rowAt(rect.bottom() + offset));
  }
  selections->select(selection, command);
}

// QListView's paint of the rows the area meets, with the same states.
void ConversationList::paintEvent(QPaintEvent* event) {
  const ThreadRowDelegate::PaintPass pass(qobject_cast<const ThreadRowDelegate*>(itemDelegate()));
  const int count = rowCount();
  if (!itemDelegate() || count == 0) return;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  QPainter painter(viewport());
  const QModelIndex current = currentIndex();
  const QItemSelectionModel* selections = selectionModel();
  const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
  const QStyle::State state = option.state;
  const bool enabled = state.testFlag(QStyle::State_Enabled);
  const bool editing = this->state() == EditingState;
  const QRect area = event->rect();
  const int offset = verticalOffset();
  const int h = rowHeight();
  const int first = std::max(0, (area.top() + offset) / h);
  const int last = std::min(count - 1, std::max(0, area.bottom() + offset) / h);
  for (int row = first; row <= last; ++row) {
    const QModelIndex index = rows_->index(row);
    option.rect = visualRect(index);
    if (!option.rect.intersects(area)) continue;
    option.state = state;
    if (selections && selections->isSelected(index)) option.state |= QStyle::State_Selected;
    if (enabled) {
      const bool rowEnabled = rows_->flags(index).testFlag(Qt::ItemIsEnabled);
      if (!rowEnabled) option.state &= ~QStyle::State_Enabled;
      option.palette.setCurrentColorGroup(rowEnabled ? QPalette::Normal : QPalette::Disabled);
    }
    if (focus && current == index) {
      option.state |= QStyle::State_HasFocus;
      if (editing) option.state |= QStyle::State_Editing;
    }
    // The rows draw no hover.
    option.state &= ~QStyle::State_MouseOver;
    if (alternatingRowColors()) {
      option.features.setFlag(QStyleOptionViewItem::Alternate, row % 2 == 1);
      QStyleOptionViewItem base = option;
      base.state &= ~QStyle::State_Selected;
      style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &base, &painter, this);
    }
    itemDelegateForIndex(index)->paint(&painter, option, index);
  }
}

// As QListView tells the accessibility tree, the row being the child.
void ConversationList::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QAbstractItemView::currentChanged(current, previous);
  announceCurrentRow(*this, current);
}

void ConversationList::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  announceSelectionChange(*this, selected, deselected);
  QAbstractItemView::selectionChanged(selected, deselected);
}

}  // namespace pimo::ui
