// Scroll areas as a screen reader reaches them: their children are the
// viewport, the containers of the shown scroll bars and the shown corner
// widget, in that order; a reader that counted them before a scroll bar hid
// (the content grew short, as when a reply area closes) and then asks for
// each position gets none for a position that is gone, and the program
// lives on.
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <functional>
#include <memory>

#include "PimoMac/views/PimoComponents.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

namespace {

// A shown scroll area whose vertical scroll bar shows, and what makes the
// bar hide.
struct Area {
  std::unique_ptr<QAbstractScrollArea> area;
  std::function<void()> hideTheBar;
};
using MakeArea = std::function<Area()>;

Area scrollArea() {
  auto area = std::make_unique<QScrollArea>();
  auto* content = new QLabel(QStringLiteral("A conversation"));
  content->setFixedSize(200, 900);
  area->setWidget(content);
  area->resize(300, 300);
  return {std::move(area), [content] { content->setFixedSize(200, 100); }};
}

Area plainScrollArea() {
  auto area = std::make_unique<QAbstractScrollArea>();
  area->verticalScrollBar()->setRange(0, 600);
  area->resize(300, 300);
  QScrollBar* bar = area->verticalScrollBar();
  return {std::move(area), [bar] { bar->setRange(0, 0); }};
}

}  // namespace

class ScrollAreaAccessibilityTest : public QObject {
  Q_OBJECT

  Q_SLOT void initTestCase() { ensureComponentAccessibility(); }

  Q_SLOT void aPositionThatWentAwayIsNone_data() {
    QTest::addColumn<MakeArea>("make");
    QTest::newRow("scroll area, its content shrinks") << MakeArea(scrollArea);
    QTest::newRow("plain scroll area, its range ends") << MakeArea(plainScrollArea);
  }

  Q_SLOT void aPositionThatWentAwayIsNone() {
    QFETCH(MakeArea, make);
    Area made = make();
    QAbstractScrollArea& area = *made.area;
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QScrollBar* bar = area.verticalScrollBar();
    QTRY_VERIFY(bar->isVisible());
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&area);
    QVERIFY(node);
    QCOMPARE(node->role(), QAccessible::Client);
    const int counted = node->childCount();
    QCOMPARE(counted, 2);
    QCOMPARE(node->child(0)->object(), area.viewport());
    QCOMPARE(node->child(1)->object(), bar->parentWidget());
    QCOMPARE(node->indexOfChild(node->child(1)), 1);

    made.hideTheBar();
    QTRY_VERIFY(!bar->isVisible());
    QCOMPARE(node->childCount(), 1);
    QCOMPARE(node->child(0)->object(), area.viewport());
    for (const int gone : {counted - 1, counted, -1})
      QVERIFY2(node->child(gone) == nullptr, qPrintable(QStringLiteral("position %1").arg(gone)));
  }

  // Both scroll bars and a corner widget: Qt's order.
  Q_SLOT void theChildrenKeepTheirOrder() {
    Area made = scrollArea();
    QAbstractScrollArea& area = *made.area;
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* corner = new QLabel(QStringLiteral("+"));
    area.setCornerWidget(corner);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QTRY_VERIFY(area.verticalScrollBar()->isVisible() && corner->isVisible());
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&area);
    QVERIFY(node);
    const QObject* expected[] = {area.viewport(), area.horizontalScrollBar()->parentWidget(),
                                 area.verticalScrollBar()->parentWidget(), corner};
    QCOMPARE(node->childCount(), 4);
    for (int i = 0; i < 4; ++i) {
      QCOMPARE(node->child(i)->object(), expected[i]);
      QCOMPARE(node->indexOfChild(node->child(i)), i);
    }
    const QPoint inCorner = corner->mapToGlobal(corner->rect().center());
    QCOMPARE(node->childAt(inCorner.x(), inCorner.y())->object(), corner);
  }
};

PIMO_APP_TEST(ScrollAreaAccessibilityTest)
#include "scroll_area_accessibility_test.moc"
