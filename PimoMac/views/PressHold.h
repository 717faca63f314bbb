// A list of widgets that builds its widgets again on a change waits for a
// press on one of them: a mouse button pressed on a widget of the list is
// released on that same widget, and its click lands, before the widgets are
// replaced.
//
//   followChanges(this, sources, compute, [this](const State& s) {
//     applyUnlessPressed(this, [this, s] { rebuild(s); });
//   });
//
// apply runs at once while no button pressed inside `area` is down; else
// once that press has ended and its release was delivered (only the last
// apply asked for meanwhile; none when `area` is gone by then). Presses are
// watched from the first call on: a list makes its first widgets through
// it. GUI thread only.
#pragma once

#include <functional>

class QWidget;

namespace pimo::ui {

void applyUnlessPressed(QWidget* area, std::function<void()> apply);
// Whether a mouse button pressed on a widget inside `area` is still down.
bool isPressedInside(const QWidget* area);

}  // namespace pimo::ui
