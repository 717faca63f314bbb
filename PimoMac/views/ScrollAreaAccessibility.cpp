#include "PimoMac/views/ScrollAreaAccessibility.h"

#include <QtCore/QLatin1String>
#include <QtGui/QAccessible>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QScrollBar>

namespace pimo::ui {

namespace {

class ScrollAreaAccessible : public QAccessibleWidget {
 public:
  explicit ScrollAreaAccessible(QAbstractScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

  bool isValid() const override { return QAccessibleWidget::isValid() && area()->viewport(); }
  int childCount() const override { return static_cast<int>(shown().size()); }
  QAccessibleInterface* child(int index) const override {
    const QWidgetList all = shown();
    return index >= 0 && index < all.size() ? QAccessible::queryAccessibleInterface(all.at(index)) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child || !child->object() || !child->object()->isWidgetType()) return -1;
    return static_cast<int>(shown().indexOf(static_cast<QWidget*>(child->object())));
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    if (!area()->isVisible()) return nullptr;
    for (QWidget* part : shown())
      if (QRect(part->mapToGlobal(QPoint(0, 0)), part->size()).contains(x, y))
        return QAccessible::queryAccessibleInterface(part);
    return nullptr;
  }

 private:
  QAbstractScrollArea* area() const { return static_cast<QAbstractScrollArea*>(widget()); }
  // The viewport, the containers of the shown scroll bars (horizontal
  // first), the shown corner widget: Qt's children, in Qt's order.
  QWidgetList shown() const {
    QWidgetList parts;
    if (QWidget* viewport = area()->viewport()) parts << viewport;
    for (const QScrollBar* bar : {area()->horizontalScrollBar(), area()->verticalScrollBar()})
      if (bar && bar->isVisible() && bar->parentWidget()) parts << bar->parentWidget();
    if (QWidget* corner = area()->cornerWidget(); corner && corner->isVisible()) parts << corner;
    return parts;
  }
};

// Asked for each class of an object's chain, most derived first: a class
// with an accessible of its own (a text edit, an item view) is answered
// before its scroll area's turn comes.
QAccessibleInterface* scrollAreaAccessible(const QString& key, QObject* object) {
  if (key != QLatin1String("QAbstractScrollArea") && key != QLatin1String("QScrollArea")) return nullptr;
  auto* area = qobject_cast<QAbstractScrollArea*>(object);
  return area ? new ScrollAreaAccessible(area) : nullptr;
}

}  // namespace

void ensureScrollAreaAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(&scrollAreaAccessible);
    return true;
  }();
  (void)installed;
}

}  // namespace pimo::ui
