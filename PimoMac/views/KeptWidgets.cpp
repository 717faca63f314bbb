#include "PimoMac/views/KeptWidgets.h"

#include <QtWidgets/QLayout>

namespace pimo::ui {

void KeptWidgets::put(QWidget* widget, int index) {
  const int at = layout_->indexOf(widget);
  if (at == index) return;
  if (at >= 0) layout_->removeWidget(widget);
  layout_->insertWidget(index, widget);
  // Its place among its siblings follows (assistive technology reads the
  // children in that order): before the next widget of the layout.
  for (int next = index + 1; next < layout_->count(); ++next)
    if (QWidget* after = layout_->itemAt(next)->widget()) {
      widget->stackUnder(after);
      return;
    }
  widget->raise();
}

namespace {

void collectIn(QLayout* layout, QList<QWidget*>& out, bool (*wanted)(QWidget*));

void collectFrom(QWidget* widget, QList<QWidget*>& out, bool (*wanted)(QWidget*)) {
  // One hidden on purpose (or leaving) is left out; a new one not shown yet
  // is not.
  if (widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide)) return;
  if (wanted(widget)) out.push_back(widget);
  if (QLayout* layout = widget->layout()) collectIn(layout, out, wanted);
}

void collectIn(QLayout* layout, QList<QWidget*>& out, bool (*wanted)(QWidget*)) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QWidget* widget = item->widget())
      collectFrom(widget, out, wanted);
    else if (QLayout* inner = item->layout())
      collectIn(inner, out, wanted);
  }
}

}  // namespace

void KeptWidgets::collect(QWidget* root, QList<QWidget*>& out, bool (*wanted)(QWidget*)) {
  collectFrom(root, out, wanted);
}

void KeptWidgets::retire(QWidget* widget) {
  widget->hide();
  widget->setObjectName(QString());
  widget->deleteLater();
}

void KeptWidgets::Pass::finish() {
  if (finished_) return;
  finished_ = true;
  for (auto it = owner_.kept_.begin(); it != owner_.kept_.end();) {
    if (placed_.contains(it.key())) {
      ++it;
      continue;
    }
    if (QWidget* widget = it.value().data()) {
      owner_.layout_->removeWidget(widget);
      retire(widget);
    }
    it = owner_.kept_.erase(it);
  }
}

}  // namespace pimo::ui
