// The labels a screen reader on Linux names a control by, and the toggle
// action it ticks a check box with. Qt's combo box reports its current text
// as its name there and leaves naming to the "labelled-by" relation, which
// it builds from a sibling label whose buddy the control is.
#pragma once

#include <QtGui/QAccessible>
#include <QtWidgets/QWidget>

namespace pimo::test {

// The names of the labels related to `widget` as its Label, each of which
// also reports `widget` as the control it labels (both ends of the
// relation are read over the bridge).
inline QStringList accessibleLabels(QWidget* widget) {
  QStringList names;
  QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget);
  if (!control) return names;
  for (const auto& [label, relation] : control->relations(QAccessible::Label)) {
    if (!label) continue;
    bool labelsBack = false;
    for (const auto& [other, otherRelation] : label->relations(QAccessible::Labelled))
      labelsBack = labelsBack || (other && other->object() == widget);
    if (labelsBack) names << label->text(QAccessible::Name);
  }
  return names;
}

// The screen reader's "Toggle" of `widget`, as the bridge runs it (no click:
// the button's state changes alone); false when it offers none.
inline bool accessibleToggle(QWidget* widget) {
  QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget);
  QAccessibleActionInterface* actions = control ? control->actionInterface() : nullptr;
  if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::toggleAction())) return false;
  actions->doAction(QAccessibleActionInterface::toggleAction());
  return true;
}

}  // namespace pimo::test
