/*
 * Checks the outline of the brand mark and how its widget looks to assistive technologies: where
 * the path starts, its two subpaths and fill rule, how it fits rectangles that are not square, and
 * which points it fills.
 */
#include <QtGui/QAccessible>
#include <QtTest/QTest>

#include "PimoMac/views/PimoBrandMark.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

namespace {
// Maps a point of the 220 by 212 design grid into the square, each axis with its own scale: in a
// 220 px square, y 72 lands at 72 * 220 / 212, about 74.7, while x stays as it is.
QPointF grid(const QRectF& square, qreal x, qreal y) {
  return {square.x() + square.width() * x / 220, square.y() + square.width() * y / 212};
}
}  // namespace

class BrandMarkTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void thePathStartsWhereTheDesignSays() {
    const QPainterPath path = pimoMarkPath(QRectF(0, 0, 100, 100));
    const QPainterPath::Element start = path.elementAt(0);
    QVERIFY(start.isMoveTo());
    // Thousandths are compared as integers, so 22591 stands for x = 22.591 in a square of side
    // 100.
    QCOMPARE(qRound(start.x * 1000), 22591);
    QCOMPARE(qRound(start.y * 1000), 9245);
    // Two closed subpaths.
    int moves = 0;
    for (int i = 0; i < path.elementCount(); ++i) moves += path.elementAt(i).isMoveTo();
    QCOMPARE(moves, 2);
    QCOMPARE(path.fillRule(), Qt::WindingFill);
  }

  Q_SLOT void theMarkLivesInTheLargestCentredSquare() {
    const QRectF wide = pimoMarkPath(QRectF(0, 0, 200, 100)).boundingRect();
    QVERIFY(wide.left() >= 50 && wide.right() <= 150 && wide.top() >= 0 && wide.bottom() <= 100);
    const QRectF tall = pimoMarkPath(QRectF(0, 0, 100, 200)).boundingRect();
    QVERIFY(tall.top() >= 50 && tall.bottom() <= 150 && tall.left() >= 0 && tall.right() <= 100);
    // With no width the largest square is a single point, centred at x 10 and y 20 + 40 / 2 = 40,
    // so the path has to collapse onto it.
    const QPainterPath empty = pimoMarkPath(QRectF(10, 20, 0, 40));
    for (int i = 0; i < empty.elementCount(); ++i) QCOMPARE(QPointF(empty.elementAt(i)), QPointF(10, 40));
  }

  Q_SLOT void theCounterIsEmptyAndTheStemFilled() {
    const QRectF square(0, 0, 220, 220);
    const QPainterPath path = pimoMarkPath(square);
    QVERIFY(!path.contains(grid(square, 120, 72)));
    QVERIFY(path.contains(grid(square, 40, 150)));
    QVERIFY(!path.contains(grid(square, 210, 200)));  // outside the letter
  }

  Q_SLOT void assistiveTechnologiesDoNotSeeIt() {
    PimoBrandMark mark;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&mark);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::NoRole);
    QVERIFY(accessible->state().invisible);
    QVERIFY(accessible->text(QAccessible::Name).isEmpty());
  }
};

PIMO_APP_TEST(BrandMarkTest)
#include "brand_mark_test.moc"
