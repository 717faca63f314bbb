/*
 * Checks the shared fonts and the animation timings. Fonts are compared by address where sharing
 * matters, and by size, weight and family otherwise. Eased motions are held against a Bézier
 * solver written here, and springs against their own position function, from which the expected
 * duration is derived. A motion has a designed duration and an effective one, which drops to 0
 * under reduced motion; that setting is process-wide, so the test that overrides it also clears
 * it.
 */
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>

#include <cmath>
#include <thread>

#include "PimoMac/support/AccessibilitySettings.h"
#include "PimoMac/views/AppTypography.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

namespace {

// The cubic Bézier easing (0,0)-(x1,y1)-(x2,y2)-(1,1) at progress x, solved
// here independently of Qt.
qreal cubicBezier(qreal x1, qreal y1, qreal x2, qreal y2, qreal x) {
  // One coordinate of the curve at parameter t. The start point is 0 and drops out; the end point
  // is 1 and leaves t³. With a = 0, b = 0.58 and t = 0.5 this gives 0.2175 + 0.125 = 0.3425.
  const auto at = [](qreal a, qreal b, qreal t) { return 3 * a * t * (1 - t) * (1 - t) + 3 * b * t * t * (1 - t) + t * t * t; };
  qreal lo = 0, hi = 1;
  // Progress is the curve's x, not its parameter, so the t that yields x is found by bisection.
  // This works because x rises with t when x1 and x2 lie between 0 and 1. Sixty halvings go beyond
  // the precision of a double.
  for (int i = 0; i < 60; ++i) {
    const qreal mid = (lo + hi) / 2;
    (at(x1, x2, mid) < x ? lo : hi) = mid;
  }
  return at(y1, y2, (lo + hi) / 2);
}

}  // namespace

class TypographyTest : public QObject {
  Q_OBJECT

 private:
  // Qt Test runs tests in the order they are declared, so here the two threads ask for the font
  // before the tests below use it.
  Q_SLOT void fontsAreBuiltOnceFromAnyThread() {
    const QFont* fromThreads[2] = {};
    std::thread a([&] { fromThreads[0] = &AppFont::regular12(); });
    std::thread b([&] { fromThreads[1] = &AppFont::regular12(); });
    a.join();
    b.join();
    QCOMPARE(fromThreads[0], fromThreads[1]);
    QCOMPARE(fromThreads[0], &AppFont::regular12());
  }

  Q_SLOT void fontsHaveTheirSizesAndWeights_data() {
    // The rows hold pointers to the shared fonts, not copies, so the accessors must return
    // references to objects that outlive the data table.
    QTest::addColumn<const QFont*>("font");
    QTest::addColumn<qreal>("px");
    QTest::addColumn<int>("weight");
    QTest::newRow("semibold24") << &AppFont::semibold24() << 24.0 << int(QFont::DemiBold);
    QTest::newRow("semibold17") << &AppFont::semibold17() << 17.0 << int(QFont::DemiBold);
    QTest::newRow("semibold14") << &AppFont::semibold14() << 14.0 << int(QFont::DemiBold);
    QTest::newRow("regular13") << &AppFont::regular13() << 13.0 << int(QFont::Normal);
    QTest::newRow("semibold13") << &AppFont::semibold13() << 13.0 << int(QFont::DemiBold);
    QTest::newRow("semibold13Alternate") << &AppFont::semibold13Alternate() << 13.0 << int(QFont::DemiBold);
    QTest::newRow("regular13Alternate") << &AppFont::regular13Alternate() << 13.0 << int(QFont::Normal);
    QTest::newRow("regular12") << &AppFont::regular12() << 12.0 << int(QFont::Normal);
    QTest::newRow("regular11") << &AppFont::regular11() << 11.0 << int(QFont::Normal);
    QTest::newRow("caption") << &PimoTypography::caption() << 11.0 << int(QFont::Normal);
    QTest::newRow("body") << &PimoTypography::body() << 13.0 << int(QFont::Normal);
    QTest::newRow("bodySemibold") << &PimoTypography::bodySemibold() << 13.0 << int(QFont::DemiBold);
  }
  Q_SLOT void fontsHaveTheirSizesAndWeights() {
    QFETCH(const QFont*, font);
    QFETCH(qreal, px);
    QFETCH(int, weight);
    QCOMPARE(fontPixelSize(*font), px);
    QCOMPARE(int(font->weight()), weight);
    QCOMPARE(font->family(), QGuiApplication::font().family());
    // Drawn at 96 DPI, an em is px pixels tall.
    QCOMPARE(QFontInfo(*font).pixelSize(), int(std::round(px)));
  }

  Q_SLOT void alternatesAreSeparateConstants() {
    // Equal in value but distinct objects: returning one font from both accessors would fail the
    // address check.
    QVERIFY(&AppFont::semibold13Alternate() != &AppFont::semibold13());
    QCOMPARE(AppFont::semibold13Alternate(), AppFont::semibold13());
    QCOMPARE(AppFont::regular13Alternate(), AppFont::regular13());
  }

  Q_SLOT void easedMotionsFollowTheirCurves() {
    QCOMPARE(AppMotion::quickFade().designedDurationMs(), 120);
    QCOMPARE(AppMotion::standard().designedDurationMs(), 200);
    for (qreal x : {0.1, 0.25, 0.5, 0.75, 0.9}) {
      // The control points are those of an ease-out for quickFade and an ease-in-out for standard.
      // The margin of 0.01 leaves room for the approximation in Qt's own curve.
      QVERIFY(std::abs(AppMotion::quickFade().curve().valueForProgress(x) - cubicBezier(0, 0, 0.58, 1, x)) < 0.01);
      QVERIFY(std::abs(AppMotion::standard().curve().valueForProgress(x) - cubicBezier(0.42, 0, 0.58, 1, x)) < 0.01);
    }
  }

  // Response and damping are repeated here as literals, so changing a spring's constants without
  // these rows makes the duration check fail.
  Q_SLOT void springsLastUntilTheySettle_data() {
    QTest::addColumn<const AppMotion::Motion*>("motion");
    QTest::addColumn<qreal>("response");
    QTest::addColumn<qreal>("damping");
    QTest::newRow("snappySpring") << &AppMotion::snappySpring() << 0.34 << 0.86;
    QTest::newRow("softSpring") << &AppMotion::softSpring() << 0.42 << 0.895;
  }
  Q_SLOT void springsLastUntilTheySettle() {
    QFETCH(const AppMotion::Motion*, motion);
    QFETCH(qreal, response);
    QFETCH(qreal, damping);
    const qreal settle = AppMotion::springSettleSeconds(response, damping);
    // Rounded up, so the animation does not stop before the spring has settled: 0.4203 s would
    // become 421 ms.
    QCOMPARE(motion->designedDurationMs(), int(std::ceil(settle * 1000)));
    // Within 0.1 % from the settle time on, and not just before it.
    for (qreal t = settle; t < settle + 2; t += 0.001)
      QVERIFY(std::abs(1 - AppMotion::springPosition(response, damping, t)) <= 0.001);
    // One of two earlier points being outside the 0.1 % band is enough. This lets the settle time
    // come a few milliseconds late, but not more.
    QVERIFY(std::abs(1 - AppMotion::springPosition(response, damping, settle - 0.002)) > 0.001 ||
            std::abs(1 - AppMotion::springPosition(response, damping, settle - 0.004)) > 0.001);
    QVERIFY(motion->designedDurationMs() > 200 && motion->designedDurationMs() < 1000);
    const QEasingCurve& curve = motion->curve();
    QCOMPARE(curve.valueForProgress(0), 0.0);
    // At the settle time the spring itself may still be up to 0.1 % off, which this comparison
    // would reject. The curve therefore has to end on 1 itself.
    QCOMPARE(curve.valueForProgress(1), 1.0);
    // An underdamped spring overshoots on its way.
    qreal peak = 0;
    // For a standard damped spring the overshoot is about 0.5 % at damping 0.86 and 0.18 % at
    // 0.895. The peak is thus barely above 1, and the samples must be close enough together to
    // meet it.
    for (qreal p = 0; p <= 1; p += 0.01) peak = std::max(peak, curve.valueForProgress(p));
    QVERIFY(peak > 1.0);
  }

  Q_SLOT void reducedMotionMakesEveryAnimationInstant() {
    AccessibilitySettings::instance().overrideReducedMotion(true);
    for (const auto* m : {&AppMotion::quickFade(), &AppMotion::standard(), &AppMotion::snappySpring(), &AppMotion::softSpring()})
      QCOMPARE(m->durationMs(), 0);
    AccessibilitySettings::instance().overrideReducedMotion(false);
    // Overridden to false first, so the 200 ms do not depend on the system's setting; nullopt then
    // removes the override.
    QCOMPARE(AppMotion::standard().durationMs(), 200);
    AccessibilitySettings::instance().overrideReducedMotion(std::nullopt);
  }
};

PIMO_APP_TEST(TypographyTest)
#include "typography_test.moc"
