// The body of the invoice workspace: the visible invoices as cards in month
// sections, one QListView over InvoiceLibraryItemModel painted by
// InvoiceCardDelegate, so a screen reader meets one list item per card (and
// per section header) through Qt's list accessibility.
//
//   auto* grid = new InvoiceLibraryGridView(invoices);
//   connect(grid, &InvoiceLibraryGridView::openInvoiceRequested, workspace, &Workspace::openInvoice);
//   connect(grid, &InvoiceLibraryGridView::quickLookRequested, workspace, &Workspace::quickLookInvoice);
//   grid->rows()->setDetailState(isDetailPresented, detailInvoiceID);   // the open card
//
// Its own layout, not QListView's: 14 px of padding on every edge, the
// sections 18 px apart, each its header, 10 px, then a grid of cards (cells
// 420 to 620 px wide, 14 px apart, as many columns as fit). The top of every
// section is kept in one array, made again (O(sections)) when the width or
// the rows change; a row's place, the row at a point and the rows to paint
// follow from it by binary search, so 100,000 invoices cost what the
// visible cards cost.
//
// Mouse: a click on a card opens it (openInvoiceRequested), a click in its
// checkbox toggles it in the model's selection and nothing else, the right
// button opens a menu of one entry, "Quick Look" (quickLookRequested); a
// double click is two clicks. Keyboard: the arrows, Page Up/Down, Home and
// End move the current card, Return opens it, Ctrl+Space toggles its
// selection, the menu key opens its menu; plain Space and every other key
// go on to the workspace (which may hand Space back through
// toggleCurrentSelection). Accessibility: each card is one list item named
// by its spoken summary, checked while in the selection, selected while
// open. GUI thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QListView>

#include <optional>
#include <vector>

class QMenu;

namespace pimo::ui {

class InvoiceCardDelegate;
class InvoiceLibraryItemModel;
class InvoiceModel;

class InvoiceLibraryGridView : public QListView {
  Q_OBJECT
 public:
  static constexpr int kPadding = 14;
  static constexpr int kSectionSpacing = 18;
  static constexpr int kHeaderGap = 10;
  static constexpr int kMinimumCellWidth = 420;
  static constexpr int kMaximumCellWidth = 620;
  static constexpr int kCellGap = 14;

  explicit InvoiceLibraryGridView(InvoiceModel& invoices, QWidget* parent = nullptr);
  ~InvoiceLibraryGridView() override;

  InvoiceLibraryItemModel* rows() const { return rows_; }
  InvoiceCardDelegate* cardDelegate() const { return cards_; }

  // The grid at the viewport's width now.
  int columnCount() const;
  int cellWidth() const;
  int contentHeight() const;

  // Toggles the current card's selection (the workspace's Space, passed on).
  void toggleCurrentSelection();
  // The invoice's card current and the keyboard focus on the grid (the
  // drawer closed from its card); nothing when no card shows it.
  void focusInvoice(const QString& invoiceID);
  // The open context menu, while it is open.
  QMenu* contextMenu() const;

  QRect visualRect(const QModelIndex& index) const override;
  QModelIndex indexAt(const QPoint& point) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  void doItemsLayout() override;
  void reset() override;
  void keyboardSearch(const QString& search) override;

 Q_SIGNALS:
  void openInvoiceRequested(const QString& invoiceID);
  void quickLookRequested(const QString& invoiceID);

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  struct Layout {
    int width = -1;
    int columns = 1;
    int cellWidth = 0;
    int cardHeight = 0;
    int headerHeight = 0;
    std::vector<int> sectionTops;  // content y of each section's header
    int contentHeight = 0;
  };
  const Layout& layout() const;
  void invalidateLayout();
  // The content rectangle of a row.
  QRect contentRect(int row) const;
  // The card row (-1 none) at a content point.
  int rowAt(QPoint content) const;
  int gridRows(int section) const;
  int firstCardRow() const;
  void openMenu(const QModelIndex& index, const QPoint& globalPos);
  void selectOpenCard();
  QString invoiceIDAt(const QModelIndex& index) const;
  void toggle(const QModelIndex& index);

  InvoiceLibraryItemModel* rows_;
  InvoiceCardDelegate* cards_;
  mutable Layout layout_;
  mutable bool layoutDirty_ = true;
  // The card row and area a left press began on (a click ends where it began).
  int pressedRow_ = -1;
  int pressedArea_ = 0;
  QPointer<QMenu> menu_;
};

}  // namespace pimo::ui
