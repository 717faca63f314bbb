// The list of the thread list's conversations: a QListView over
// ThreadListItemModel whose rows are all one height, so every row's place
// follows from its number and nothing is laid out row by row. A page
// appended to 100,000 rows costs the page (QListView itself lays every row
// out again on any insert or removal).
//
//   auto* list = new ConversationList(rows);
//   list->setItemDelegate(delegate);       // its sizeHint gives the row height
//   list->setModel(rows);
//   list->setFooterHeight(footer->height());  // the older-mail footer row's own height
//
// The older-mail footer, the model's last row, is drawn and scrolled at the
// height its index widget needs. The keyboard's cursor stops at the last
// conversation, so End, Page Down and Down never move the selection onto
// the footer row; showing the last conversation shows the footer too.
//
// Keyboard steps, Shift and Ctrl selection, rubber-band selection, the
// accessibility events and the painted rows are those QListView gives a
// single column scrolled by pixel (the only way this list scrolls). GUI
// thread only. While hidden (the search results over it) its rows have no
// place, so assistive technology reads them as hidden, and a scroll waits
// for the list to show.
#pragma once

#include <QtCore/QPersistentModelIndex>
#include <QtWidgets/QListView>

namespace pimo::ui {

class ThreadListItemModel;

class ConversationList : public QListView {
 public:
  // The footer's row is never lower than the lowest thread row.
  static constexpr int kFooterMinimumHeight = 44;

  explicit ConversationList(const ThreadListItemModel* rows, QWidget* parent = nullptr);

  // The footer's height (its index widget's), for its row.
  void setFooterHeight(int height);
  int footerHeight() const { return footerHeight_; }
  // The height of every conversation row, as the delegate gives it.
  int rowHeight() const;

  QRect visualRect(const QModelIndex& index) const override;
  QModelIndex indexAt(const QPoint& point) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  void doItemsLayout() override;
  void setModel(QAbstractItemModel* model) override;
  void reset() override;

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  bool isRow(const QModelIndex& index) const;
  int rowCount() const;
  // The height of all rows, the footer at its own.
  int contentHeight() const;
  // The row at a height of the content; -1 where there is none.
  int rowAt(int y) const;
  // The rows from `row` down to the viewport's bottom are drawn again.
  void updateFrom(int row);

  const ThreadListItemModel* rows_;
  mutable int rowHeight_ = 0;  // measured again at each layout
  int footerHeight_;
  // A scroll asked for while the list was hidden, made when it shows.
  QPersistentModelIndex pendingScroll_;
  ScrollHint pendingHint_ = EnsureVisible;
};

}  // namespace pimo::ui
