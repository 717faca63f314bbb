/*
 * Sends accessibility events for a view's rows and filters what may change the selection of a
 * ticked list. In that list, single-row requests from outside become calls to the toggle callback,
 * while the owner's own selection goes straight to the base class past the filter.
 */
#include "PimoMac/views/ItemViewAccessibility.h"

#include <QtGui/QAccessible>
#include <QtWidgets/QAbstractItemView>

namespace pimo::ui {

void announceCurrentRow(QAbstractItemView& view, const QModelIndex& current) {
#if QT_CONFIG(accessibility)
  if (QAccessible::isActive() && current.isValid()) {
    QAccessibleEvent event(&view, QAccessible::Focus);
    event.setChild(current.row());
    QAccessible::updateAccessibility(&event);
  }
#endif
}

void announceSelectionChange(QAbstractItemView& view, const QItemSelection& selected,
                             const QItemSelection& deselected) {
#if QT_CONFIG(accessibility)
  if (!QAccessible::isActive()) return;
  // Only the first index of each set is announced; value(0) on an empty list gives an invalid
  // index, which skips the event.
  if (const QModelIndex added = selected.indexes().value(0); added.isValid()) {
    QAccessibleEvent event(&view, QAccessible::SelectionAdd);
    event.setChild(added.row());
    QAccessible::updateAccessibility(&event);
  }
  if (const QModelIndex removed = deselected.indexes().value(0); removed.isValid()) {
    QAccessibleEvent event(&view, QAccessible::SelectionRemove);
    event.setChild(removed.row());
    QAccessible::updateAccessibility(&event);
  }
#endif
}

TickingSelectionModel::TickingSelectionModel(QAbstractItemModel* model,
                                             std::function<void(const QModelIndex&)> toggle, QObject* parent)
    : QItemSelectionModel(model, parent), toggle_(std::move(toggle)) {}

void TickingSelectionModel::select(const QModelIndex& index, QItemSelectionModel::SelectionFlags command) {
  // The row and column flags only widen the range, so they are masked before the exact comparison:
  // Select | Rows counts as Select and toggles, while ClearAndSelect keeps its Clear bit and does
  // nothing.
  const QItemSelectionModel::SelectionFlags change =
      command & ~(QItemSelectionModel::Rows | QItemSelectionModel::Columns);
  if ((change == QItemSelectionModel::Select || change == QItemSelectionModel::Deselect) && index.isValid() && toggle_)
    toggle_(index);
}

void TickingSelectionModel::select(const QItemSelection& selection, QItemSelectionModel::SelectionFlags command) {
  // clearSelection() comes here: a clear of everything passes.
  if (selection.isEmpty() && (command & QItemSelectionModel::Clear)) QItemSelectionModel::select(selection, command);
}

void TickingSelectionModel::selectOnly(const QModelIndex& index) {
  // The qualified call is needed: an unqualified one would reach the override above, which drops a
  // non-empty selection.
  QItemSelectionModel::select(QItemSelection(index, index), QItemSelectionModel::ClearAndSelect);
}

}  // namespace pimo::ui
