/*
 * Draws a full-width button whose label has either a symbol after it or a turning arc before it.
 * The working flag picks which: setting it shows or hides the arc's child widget, and showing or
 * hiding that widget starts or stops its animation, so the button runs no timer itself. Size hints
 * and painting both set aside the same trailing room, so neither the button's size nor the cut of
 * a long label depends on the flag.
 */
#include "PimoMac/views/OnboardingButton.h"

#include <algorithm>
#include <cmath>

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <cmath>

#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/AppTypography.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {
constexpr int kMinHeight = 42;
constexpr int kInset = 16;
constexpr int kGap = 12;
constexpr int kSymbolPx = 12;
constexpr int kIndicatorSide = 14;
}  // namespace

// ---- progress arc -----------------------------------------------------------------------

PimoOnboardingProgressIndicator::PimoOnboardingProgressIndicator(QWidget* parent, const PimoColor* color)
    : QWidget(parent), color_(color ? color : &PimoPalette::inverseText()) {
  setFixedSize(kIndicatorSide, kIndicatorSide);
  setFocusPolicy(Qt::NoFocus);
  // Clicks on the arc fall through to the button beneath, which keeps the whole bar pressable.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  turn_ = new QVariantAnimation(this);
  turn_->setStartValue(0.0);
  turn_->setEndValue(360.0);
  turn_->setDuration(750);
  turn_->setLoopCount(-1);
  turn_->setEasingCurve(QEasingCurve::Linear);
  connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    rotation_ = value.toReal();
    update();
  });
}

void PimoOnboardingProgressIndicator::showEvent(QShowEvent*) {
  // An animation already running ignores start(), so it is stopped first to begin again at 0
  // degrees.
  rotation_ = 0;
  turn_->stop();
  turn_->start();
}

void PimoOnboardingProgressIndicator::hideEvent(QHideEvent*) {
  turn_->stop();
  rotation_ = 0;
}

void PimoOnboardingProgressIndicator::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half of the 1.8 px pen lies outside the outline it follows; the 0.9 px inset keeps the stroke
  // within the widget.
  const QRectF box = QRectF(rect()).adjusted(0.9, 0.9, -0.9, -0.9);
  p.translate(box.center());
  p.rotate(rotation_);
  p.translate(-box.center());
  // The colour is asked for at each paint through a pointer this widget does not own, so the
  // PimoColor must outlive it.
  QPen pen(color_->color(), 1.8);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  // Qt counts angles anticlockwise from three o'clock in 1/16 degrees; the
  // arc runs clockwise from 0.14 to 0.82 of the outline.
  const int start = static_cast<int>(-0.14 * 360 * 16);
  // Negative means clockwise: -0.68 * 5760 is cut to -3916, from a start of -806.
  const int span = static_cast<int>(-(0.82 - 0.14) * 360 * 16);
  p.drawArc(box, start, span);
}

// ---- button -----------------------------------------------------------------------------

PimoOnboardingPrimaryButton::PimoOnboardingPrimaryButton(const QString& text, QWidget* parent)
    : QAbstractButton(parent) {
  setText(text);
  setFont(PimoTypography::bodySemibold());
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  indicator_ = new PimoOnboardingProgressIndicator(this);
  indicator_->hide();
}

void PimoOnboardingPrimaryButton::setWorking(bool working) {
  if (working_ == working) return;
  working_ = working;
  // The enabled state is left as it is; a caller that wants no clicks meanwhile disables the
  // button itself.
  indicator_->setVisible(working_);
  placeIndicator();
  update();
}

void PimoOnboardingPrimaryButton::setSymbol(const QString& symbolName) {
  symbol_ = symbolName;
  // A repaint is enough, as sizeHint() counts the symbol's room even when there is none.
  update();
}

QColor PimoOnboardingPrimaryButton::fillColor() const {
  if (hasDisabledLook()) return PimoPalette::subtleFill().color();
  return isDown() ? PimoPalette::inverseFill().color(0.82) : PimoPalette::inverseFill().color();
}

QColor PimoOnboardingPrimaryButton::textColor() const {
  return hasDisabledLook() ? PimoPalette::tertiaryText().color() : PimoPalette::inverseText().color();
}

// The room the painter keeps beside the label for the symbol or the
// progress indicator, whichever is wider.
constexpr int kTrailing = kGap + std::max(kSymbolPx, kIndicatorSide);

QSize PimoOnboardingPrimaryButton::sizeHint() const {
  // The label's exact advance rounded up: the painter elides a label a
  // fraction of a pixel wider than its room.
  const QFontMetricsF metrics(font());
  // An advance of 60.3 px gives 61 + 26 = 87, and a hint 119 px wide with both insets.
  const int label = int(std::ceil(metrics.horizontalAdvance(text()))) + kTrailing;
  return {label + 2 * kInset, std::max(kMinHeight, int(std::ceil(metrics.height())))};
}

QSize PimoOnboardingPrimaryButton::minimumSizeHint() const { return {2 * kInset + kTrailing, kMinHeight}; }

void PimoOnboardingPrimaryButton::resizeEvent(QResizeEvent*) { placeIndicator(); }

void PimoOnboardingPrimaryButton::placeIndicator() {
  const QFontMetrics metrics(font());
  const int label = std::min(metrics.horizontalAdvance(text()), width() - 2 * kInset);
  const int row = kIndicatorSide + kGap + label;
  const int x = (width() - row) / 2;
  indicator_->move(x, (height() - kIndicatorSide) / 2);
}

void PimoOnboardingPrimaryButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 10, 10);
  p.fillPath(shape, fillColor());
  if (hasFocus()) {
    // The 2 px ring is inset by 1 px to stay inside the bar, its radius one less to follow the
    // corner.
    p.setPen(QPen(PimoPalette::focusRing().color(), 2));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
  }
  const QFontMetrics metrics(font());
  const int available = width() - 2 * kInset - kTrailing;
  // Below 58 px of width the room turns negative and is held at 0.
  const QString label = metrics.elidedText(text(), Qt::ElideRight, std::max(0, available));
  const int labelWidth = metrics.horizontalAdvance(label);
  const int extra = working_ ? 0 : (symbol_.isEmpty() ? 0 : kGap + kSymbolPx);
  const int lead = working_ ? kIndicatorSide + kGap : 0;
  // Centres the row as one: at 300 px with an 80 px label, working text starts at (300 - 106) / 2
  // + 26 = 123.
  const int x = (width() - (lead + labelWidth + extra)) / 2 + lead;
  p.setFont(font());
  p.setPen(textColor());
  p.drawText(QRect(x, 0, labelWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
  if (!working_ && !symbol_.isEmpty()) {
    const QRectF symbolRect(x + labelWidth + kGap, (height() - kSymbolPx) / 2.0, kSymbolPx, kSymbolPx);
    SymbolIcon::named(symbol_).paint(p, symbolRect, textColor());
  }
}

}  // namespace pimo::ui

#include "moc_OnboardingButton.cpp"
