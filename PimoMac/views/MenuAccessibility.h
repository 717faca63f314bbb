// Menus as assistive technologies reach them.
//
// Qt leaves two gaps: a tool button that opens its menu on a click
// (QToolButton::InstantPopup) offers no action at all (its "Press" is
// withheld and its "ShowMenu" does nothing), and a popup window is no child
// of the application, so an open menu and its items are not in the tree.
// Once installed:
//   - every such button offers "Press" and "ShowMenu"; each opens the menu
//     with QMenu::popup() under the button and answers at once (no nested
//     event loop inside the action);
//   - the application lists its open popup menus after its windows, so an
//     open menu and its items can be found and pressed;
//   - an item triggered through the accessibility tree closes its menu, as
//     a click on it does.
//
//   ensureMenuAccessibility();   // before the first window; idempotent
//
// GUI thread only.
#pragma once

class QMenu;
class QPoint;
class QToolButton;

namespace pimo::ui {

void ensureMenuAccessibility();

// Opens button's menu under it without waiting for it to close; false when
// it has none (or it is disabled).
bool popUpMenuOf(QToolButton* button);

// Shows a menu made for one showing (a context menu) at a global position
// without waiting for it: its actions' signals do the work, and it deletes
// itself once closed, after the chosen action has run.
void popUpTransientMenu(QMenu* menu, const QPoint& globalPosition);

}  // namespace pimo::ui
