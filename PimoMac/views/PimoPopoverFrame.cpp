/*
 * Shows a tool window below its anchor and, while it is shown, filters the whole application's
 * events for reasons to close. The closing paths here all go through hide(), so hideEvent() is the
 * one place that removes the filter and emits dismissed().
 */
#include "PimoMac/views/PimoPopoverFrame.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

PimoPopoverFrame::PimoPopoverFrame(QWidget* anchor)
    : QFrame(anchor->window(), Qt::Tool | Qt::FramelessWindowHint), anchor_(anchor) {
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive && isVisible()) hide();
  });
}

void PimoPopoverFrame::presentUnderAnchor() {
  adjustSize();
  move(anchor_->mapToGlobal(QPoint(0, anchor_->height() + 4)));
  show();
  raise();
  activateWindow();
}

void PimoPopoverFrame::showEvent(QShowEvent* event) {
  qApp->installEventFilter(this);
  QFrame::showEvent(event);
  Q_EMIT presented();
}

void PimoPopoverFrame::hideEvent(QHideEvent* event) {
  qApp->removeEventFilter(this);
  QFrame::hideEvent(event);
  Q_EMIT dismissed();
}

bool PimoPopoverFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // Presses on the anchor or its children are left out; otherwise this would hide the popover
    // and the anchor's own toggle could open it again.
    if (widget && widget->window() != this && widget != anchor_ && !anchor_->isAncestorOf(widget)) hide();
  } else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
             isVisible()) {
    hide();
    // Consumed, so the same Escape does not also act on the focused widget.
    return true;
  }
  return QFrame::eventFilter(watched, event);
}

void PimoPopoverFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), PimoPalette::surface().color());
  p.setPen(QPen(PimoPalette::separator().color(), 1));
  // Half a pixel in, the 1 px line covers exactly the outermost pixels.
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace pimo::ui
