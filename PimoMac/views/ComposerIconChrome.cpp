/*
 * Draws a square icon button whose plate and symbol colour follow one number, progress_, that an
 * animation moves between 0 and 1. Entering and leaving call setHovering, which starts the
 * animation; each of its steps stores the value and asks for a repaint, and paintEvent blends the
 * resting and hovered colours by it. The static colour functions hold the rules for tone and state
 * and know nothing of the fade.
 */
#include "PimoMac/views/ComposerIconChrome.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

// Blends each channel in a straight line, alpha included: from 0.2 to 0.6 at t = 0.5 gives 0.4.
QColor mix(const QColor& from, const QColor& to, qreal t) {
  auto channel = [t](float a, float b) { return a + (b - a) * static_cast<float>(t); };
  return QColor::fromRgbF(channel(from.redF(), to.redF()), channel(from.greenF(), to.greenF()),
                          channel(from.blueF(), to.blueF()), channel(from.alphaF(), to.alphaF()));
}

}  // namespace

ComposerIconChrome::ComposerIconChrome(const QString& symbol, ComposerIconTone tone, int size, QWidget* parent,
                                       int glyphPx)
    : QToolButton(parent), symbol_(symbol), tone_(tone), size_(size), glyphPx_(glyphPx),
      fade_(new QVariantAnimation(this)) {
  setFixedSize(size, size);
  setAutoRaise(true);
  setPopupMode(QToolButton::InstantPopup);
  setCursor(Qt::ArrowCursor);
  setFocusPolicy(Qt::StrongFocus);
  fade_->setDuration(kFadeMs);
  fade_->setEasingCurve(QEasingCurve::OutCubic);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    progress_ = value.toReal();
    update();
  });
}

void ComposerIconChrome::setSymbol(const QString& symbol) {
  if (symbol_ == symbol) return;
  symbol_ = symbol;
  update();
}

// Starts from the present progress, so a pointer that leaves at 0.4 fades from 0.4 to 0 without a
// jump. Repeating the current state returns early and doesn't restart the fade.
void ComposerIconChrome::setHovering(bool hovering) {
  if (hovering_ == hovering) return;
  hovering_ = hovering;
  fade_->stop();
  fade_->setStartValue(progress_);
  fade_->setEndValue(hovering ? 1.0 : 0.0);
  fade_->start();
}

// The tone matters only under the pointer; at rest both tones look alike.
QColor ComposerIconChrome::symbolColor(ComposerIconTone tone, bool hovering) {
  if (hovering && tone == ComposerIconTone::destructive) return PimoPalette::error().text.color();
  if (hovering) return PimoPalette::primaryText().color();
  return PimoPalette::secondaryText().color();
}

QColor ComposerIconChrome::plateColor(ComposerIconTone tone, bool hovering, bool enabled) {
  if (!hovering || !enabled) return Qt::transparent;
  return tone == ComposerIconTone::destructive ? PimoPalette::error().background.color()
                                               : PimoPalette::hoverFill().color();
}

void ComposerIconChrome::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool enabled = isEnabled();
  painter.setOpacity(enabled ? 1.0 : kDisabledOpacity);
  const QRectF square(0, 0, size_, size_);
  // Asks for the hovered plate even when the pointer has left, since progress_ does the fading;
  // going by hovering_ would make the plate vanish at once. When disabled the colour is
  // transparent and the plate is skipped.
  QColor plate = plateColor(tone_, true, enabled);
  if (plate.alpha() > 0 && progress_ > 0) {
    // Scales the plate's own alpha: 0.2 at progress 0.5 is painted at 0.1.
    plate.setAlphaF(plate.alphaF() * static_cast<float>(progress_));
    QPainterPath path;
    path.addRoundedRect(square, 10, 10);
    painter.fillPath(path, plate);
  }
  if (hasFocus()) {
    painter.setPen(QPen(PimoPalette::focusRing().color(), 1.5));
    // Inset by 1 so the 1.5 px stroke stays inside the widget; radius 9 keeps the ring parallel to
    // the plate's corner of 10.
    painter.drawRoundedRect(square.adjusted(1, 1, -1, -1), 9, 9);
  }
  const QColor color = mix(symbolColor(tone_, false), symbolColor(tone_, true), progress_);
  // Centres the symbol: size 32 with a glyph of 16 leaves 8 on each side.
  const QRectF glyph((size_ - glyphPx_) / 2.0, (size_ - glyphPx_) / 2.0, glyphPx_, glyphPx_);
  SymbolIcon::named(symbol_).paint(painter, glyph, color);
}

void ComposerIconChrome::enterEvent(QEnterEvent* event) {
  QToolButton::enterEvent(event);
  setHovering(true);
}

void ComposerIconChrome::leaveEvent(QEvent* event) {
  QToolButton::leaveEvent(event);
  setHovering(false);
}

}  // namespace pimo::ui

#include "moc_ComposerIconChrome.cpp"
