/*
 * Builds the shared fonts and animation curves. Each font accessor keeps a static copy made by
 * appFontOfSize(). A spring is turned into a Motion by finding its settling time, which becomes
 * the duration, and by an easing function that maps progress back to seconds over that same time.
 */
#include "PimoMac/views/AppTypography.h"

#include <QtGui/QGuiApplication>

#include <cmath>
#include <numbers>

#include "PimoMac/support/AccessibilitySettings.h"

namespace pimo::ui {

// For example 13 px is set as 9.75 points. Other attributes, such as the family, come from the
// application font at the time of the call.
QFont appFontOfSize(qreal px, QFont::Weight weight) {
  QFont font = QGuiApplication::font();
  // Points at 96 DPI: px logical pixels.
  font.setPointSizeF(px * 72.0 / 96.0);
  font.setWeight(weight);
  return font;
}

// pixelSize() is -1 for a font set in points, and then 9.75 points give back 13.
qreal fontPixelSize(const QFont& font) {
  return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
}

// The static is filled by the first call, so an application font set later does not reach it.
#define PIMO_FONT(Owner, name, px, weight)              \
  const QFont& Owner::name() {                          \
    static const QFont font = appFontOfSize(px, weight); \
    return font;                                        \
  }

PIMO_FONT(AppFont, semibold24, 24, QFont::DemiBold)
PIMO_FONT(AppFont, semibold17, 17, QFont::DemiBold)
PIMO_FONT(AppFont, semibold14, 14, QFont::DemiBold)
PIMO_FONT(AppFont, regular13, 13, QFont::Normal)
PIMO_FONT(AppFont, semibold13, 13, QFont::DemiBold)
PIMO_FONT(AppFont, semibold13Alternate, 13, QFont::DemiBold)
PIMO_FONT(AppFont, regular13Alternate, 13, QFont::Normal)
PIMO_FONT(AppFont, regular12, 12, QFont::Normal)
PIMO_FONT(AppFont, regular11, 11, QFont::Normal)
PIMO_FONT(PimoTypography, caption, 11, QFont::Normal)
PIMO_FONT(PimoTypography, body, 13, QFont::Normal)
PIMO_FONT(PimoTypography, bodySemibold, 13, QFont::DemiBold)
PIMO_FONT(PimoFont, paneTitle, 24, QFont::DemiBold)
PIMO_FONT(PimoFont, sectionTitle, 14, QFont::DemiBold)
PIMO_FONT(PimoFont, body, 13, QFont::Normal)
PIMO_FONT(PimoFont, bodyStrong, 13, QFont::DemiBold)
PIMO_FONT(PimoFont, rowTitle, 13, QFont::DemiBold)
PIMO_FONT(PimoFont, caption, 11, QFont::Normal)
PIMO_FONT(MacTypography, columnTitle, 16, QFont::DemiBold)
PIMO_FONT(MacTypography, columnSubtitle, 13, QFont::Normal)
PIMO_FONT(MacTypography, sectionTitle, 15, QFont::DemiBold)
PIMO_FONT(MacTypography, readerTitle, 22, QFont::DemiBold)
PIMO_FONT(MacTypography, listCaption, 12, QFont::Normal)
PIMO_FONT(MacTypography, detailCaption, 12, QFont::Normal)
PIMO_FONT(MacTypography, rowTitle, 13, QFont::DemiBold)
PIMO_FONT(MacTypography, rowBody, 13, QFont::Normal)

#undef PIMO_FONT

int AppMotion::Motion::durationMs() const {
  // Asked at each call, so a Motion already built follows a change of the setting.
  return AccessibilitySettings::instance().reducedMotion() ? 0 : durationMs_;
}

// The response is the period of the undamped spring in seconds and must be above 0. At t = 0 both
// formulas give 0. Critical damping needs its own formula because omegaD would be 0 there and is a
// divisor.
qreal AppMotion::springPosition(qreal response, qreal dampingFraction, qreal t) {
  const qreal omega = 2 * std::numbers::pi / response;  // undamped angular frequency
  const qreal zeta = dampingFraction;
  if (zeta < 1) {
    const qreal omegaD = omega * std::sqrt(1 - zeta * zeta);
    return 1 - std::exp(-zeta * omega * t) * (std::cos(omegaD * t) + zeta * omega / omegaD * std::sin(omegaD * t));
  }
  // Critically damped (or more, treated alike).
  return 1 - std::exp(-omega * t) * (1 + omega * t);
}

// The damping fraction must be above 0, as the bound divides by it. For 0.24 and 0.85 the bound is
// about 0.339 s.
qreal AppMotion::springSettleSeconds(qreal response, qreal dampingFraction) {
  // The envelope bounds the error from above; walk back from where it
  // falls under the tolerance to the last moment the error exceeds it.
  constexpr qreal kTolerance = 0.001;
  const qreal omega = 2 * std::numbers::pi / response;
  const qreal zeta = std::min<qreal>(dampingFraction, 1);
  qreal bound = 0;
  if (zeta < 1) {
    const qreal ratio = zeta / std::sqrt(1 - zeta * zeta);
    bound = std::log(std::sqrt(1 + ratio * ratio) / kTolerance) / (zeta * omega);
  } else {
    // At omega * t = 20 the error is 21 * exp(-20), far below the tolerance.
    bound = 20 / omega;
  }
  constexpr qreal kStep = 0.0005;
  // Searching backwards matters: an underdamped spring crosses 1 and can leave the tolerance
  // again, so the first time within it is not the answer.
  for (qreal t = bound; t > 0; t -= kStep)
    if (std::abs(1 - springPosition(response, dampingFraction, t)) > kTolerance) return t + kStep;
  return kStep;
}

namespace {

QEasingCurve bezier(qreal x1, qreal y1, qreal x2, qreal y2) {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
  return curve;
}

// A custom easing type is a plain function pointer without captured state, so the spring's
// parameters are template arguments, in thousandths: 850 is 0.85.
template <int ResponseThousandths, int DampingThousandths>
qreal springEasing(qreal progress) {
  constexpr qreal response = ResponseThousandths / 1000.0;
  constexpr qreal damping = DampingThousandths / 1000.0;
  static const qreal settle = AppMotion::springSettleSeconds(response, damping);
  // Ends exactly on 1, where the formula could still be off by up to the tolerance.
  if (progress >= 1) return 1;
  return AppMotion::springPosition(response, damping, progress * settle);
}

template <int ResponseThousandths, int DampingThousandths>
AppMotion::Motion spring() {
  // Must be the settling time springEasing() uses, or the motion would run at another speed than
  // the spring.
  const qreal settle = AppMotion::springSettleSeconds(ResponseThousandths / 1000.0, DampingThousandths / 1000.0);
  QEasingCurve curve;
  curve.setCustomType(&springEasing<ResponseThousandths, DampingThousandths>);
  return AppMotion::Motion(static_cast<int>(std::ceil(settle * 1000)), curve);
}

}  // namespace

const AppMotion::Motion& AppMotion::quickFade() {
  static const Motion motion(120, bezier(0, 0, 0.58, 1));
  return motion;
}

const AppMotion::Motion& AppMotion::standard() {
  static const Motion motion(200, bezier(0.42, 0, 0.58, 1));
  return motion;
}

const AppMotion::Motion& AppMotion::quickSpring() {
  static const Motion motion = spring<240, 850>();
  return motion;
}

const AppMotion::Motion& AppMotion::snappySpring() {
  static const Motion motion = spring<340, 860>();
  return motion;
}

const AppMotion::Motion& AppMotion::softSpring() {
  static const Motion motion = spring<420, 895>();
  return motion;
}

}  // namespace pimo::ui
