/*
 * The registry is a named direct child of the top-level window, so the object tree is the lookup
 * table and the registry is destroyed with its window.
 */
#include "PimoMac/views/FocusedValues.h"

#include <QtWidgets/QWidget>

namespace pimo::ui {

namespace {
constexpr char kFocusedValuesName[] = "Pimo.FocusedValues";
}

// Unlike in find, widget must not be null.
FocusedValues& FocusedValues::of(QWidget* widget) {
  QWidget* window = widget->window();
  if (FocusedValues* found = find(window)) return *found;
  auto* values = new FocusedValues(window);
  values->setObjectName(QLatin1String(kFocusedValuesName));
  return *values;
}

FocusedValues* FocusedValues::find(const QWidget* widget) {
  if (!widget) return nullptr;
  return widget->window()->findChild<FocusedValues*>(QLatin1String(kFocusedValuesName),
                                                     Qt::FindDirectChildrenOnly);
}

}  // namespace pimo::ui

#include "moc_FocusedValues.cpp"
