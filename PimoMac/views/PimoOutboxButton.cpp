/*
 * Gives the shared action button base two colour schemes, chosen once at construction. The colours
 * are worked out anew on each call, so a change of pressed state, enabled state or appearance
 * needs only a repaint.
 */
#include "PimoMac/views/PimoOutboxButton.h"

#include <QtGui/QPainter>

#include "PimoMac/views/PimoShapes.h"

namespace pimo::ui {

namespace {
constexpr qreal kRadius = 10;
}

PimoOutboxButton::PimoOutboxButton(const QString& text, const QString& symbol, Look look, QWidget* parent)
    : PimoActionButton(text, parent), look_(look) {
  setSymbol(symbol);
  setAccessibleName(text);
}

QColor PimoOutboxButton::fillColor() const {
  if (look_ == Look::primary) {
    // Tested before isDown(), so a disabled primary button never takes the pressed shade.
    if (!isEnabled()) return PimoPalette::subtleFill().color();
    return isDown() ? PimoPalette::inverseFill().color(0.82) : PimoPalette::inverseFill().color();
  }
  return isDown() ? PimoPalette::subtleFill().color(0.72) : PimoPalette::subtleFill().color();
}

QColor PimoOutboxButton::textColor() const {
  if (!isEnabled()) return PimoPalette::tertiaryText().color();
  return look_ == Look::primary ? PimoPalette::inverseText().color() : PimoPalette::secondaryText().color();
}

void PimoOutboxButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Drawn first, since the content goes on top of it.
  paintRoundedShape(p, rect(), kRadius, fillColor(), std::nullopt, 0);
  paintContent(p);
}

}  // namespace pimo::ui

#include "moc_PimoOutboxButton.cpp"
