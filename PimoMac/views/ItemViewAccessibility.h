// What a list view built on QAbstractItemView tells the accessibility tree
// about its rows, as QListView itself does: the current row as the focused
// child, rows added to and removed from the selection.
#pragma once

#include <QtCore/QItemSelection>
#include <QtCore/QModelIndex>

class QAbstractItemView;

namespace pimo::ui {

void announceCurrentRow(QAbstractItemView& view, const QModelIndex& current);
void announceSelectionChange(QAbstractItemView& view, const QItemSelection& selected,
                             const QItemSelection& deselected);

}  // namespace pimo::ui
