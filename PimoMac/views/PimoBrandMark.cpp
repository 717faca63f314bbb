/*
 * Draws the mark as one vector path, rebuilt at each paint from the widget's current rectangle, so
 * it follows a resize without a cached image and takes its colour afresh too.
 */
#include "PimoMac/views/PimoBrandMark.h"

#include <QtGui/QPainter>

#include <algorithm>

#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

QPainterPath pimoMarkPath(const QRectF& rect) {
  // Designed on a grid 220 wide and 212 high, stretched to the square.
  const qreal s = std::min(rect.width(), rect.height());
  // The square is centred, so a rect 100 by 60 at the origin gives s 60, x0 20 and y0 0.
  const qreal x0 = rect.center().x() - s / 2;
  const qreal y0 = rect.center().y() - s / 2;
  const auto at = [&](qreal x, qreal y) { return QPointF(x0 + s * x / 220, y0 + s * y / 212); };

  QPainterPath path;
  // Under this rule the two opposite directions cancel out inside the counter, which leaves it
  // unfilled.
  path.setFillRule(Qt::WindingFill);
  // The outer outline.
  path.moveTo(at(49.7, 19.6));
  path.lineTo(at(140.0, 19.6));
  path.quadTo(at(199.0, 19.6), at(196.0, 72.0));
  path.quadTo(at(187.0, 124.0), at(128.0, 124.0));
  path.lineTo(at(81.0, 124.0));
  path.lineTo(at(67.0, 182.8));
  path.quadTo(at(65.5, 191.8), at(55.4, 191.8));
  path.lineTo(at(17.3, 191.8));
  path.quadTo(at(6.8, 191.8), at(8.6, 181.9));
  path.lineTo(at(36.2, 31.3));
  path.quadTo(at(38.0, 19.6), at(49.7, 19.6));
  path.closeSubpath();
  // The counter, the other way round.
  path.moveTo(at(96.0, 58.0));
  path.lineTo(at(91.4, 86.0));
  path.lineTo(at(128.0, 86.0));
  path.quadTo(at(150.0, 86.0), at(150.0, 72.0));
  path.quadTo(at(152.0, 58.0), at(134.0, 58.0));
  path.closeSubpath();
  return path;
}

PimoBrandMark::PimoBrandMark(QWidget* parent) : QWidget(parent) {
  // The factory that hides this widget from assistive technologies has to be installed before one
  // asks about it.
  ensureComponentAccessibility();
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void PimoBrandMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(pimoMarkPath(rect()), PimoPalette::primaryText().color());
}

}  // namespace pimo::ui

#include "moc_PimoBrandMark.cpp"
