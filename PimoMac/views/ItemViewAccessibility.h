// What a list view built on QAbstractItemView tells the accessibility tree
// about its rows, as QListView itself does: the current row as the focused
// child, rows added to and removed from the selection; and the selection
// model of a list whose rows are ticked, so that the screen reader's toggle
// of a row ticks it.
#pragma once

#include <QtCore/QItemSelection>
#include <QtCore/QItemSelectionModel>
#include <QtCore/QModelIndex>

#include <functional>

class QAbstractItemView;

namespace pimo::ui {

void announceCurrentRow(QAbstractItemView& view, const QModelIndex& current);
void announceSelectionChange(QAbstractItemView& view, const QItemSelection& selected,
                             const QItemSelection& deselected);

// The selection model of a list whose rows are ticked (a check box in each
// row). The screen reader's toggle of a row selects it, or deselects it,
// and clicks nothing: here that selection of one row (Select or Deselect,
// nothing cleared) calls toggle(row) instead. Every other selection the
// view asks for (its navigation's) changes nothing: the selection is the
// owner's alone, set with selectOnly() or cleared (clearSelection()). A view whose selected row
// must be toggled too uses MultiSelection (a single-selection view's only
// selected row is never deselected by the screen reader).
//
//   view->setSelectionModel(new TickingSelectionModel(model, [](const QModelIndex& row) { tick(row); }, view));
class TickingSelectionModel : public QItemSelectionModel {
 public:
  TickingSelectionModel(QAbstractItemModel* model, std::function<void(const QModelIndex&)> toggle, QObject* parent);
  void select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) override;
  void select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) override;
  // The owner's selection: that row alone.
  void selectOnly(const QModelIndex& index);

 private:
  std::function<void(const QModelIndex&)> toggle_;
};

}  // namespace pimo::ui
