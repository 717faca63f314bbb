// The settings page components: row heights, the page column, keyboard
// and screen-reader reach of the row controls, and both appearances.
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QPushButton>

#include "PimoMac/settings/PimoSettingsComponents.h"
#include "PimoMac/support/Appearance.h"
#include "harness/app_harness.h"
#include "harness/widget_images.h"

using namespace pimo::ui;
using pimo::test::drainEvents;

// Sizes, positions and colours are read only after the widget is shown and the events are drained,
// because layout and painting happen in between.
class SettingsComponentsTest : public QObject {
  Q_OBJECT

  Q_SLOT void rowsKeepTheirHeightsAndGrowWithTheirTexts() {
    // The rows are created without a parent; adding them to the layout hands them to this host,
    // which deletes them when the test ends.
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    auto* plain = new PimoSettingsToggleRow(QStringLiteral("Play notification sound"), std::nullopt);
    auto* long_ = new PimoSettingsToggleRow(QStringLiteral("Show notifications for new mail"),
                                            QString(QStringLiteral("A detail that goes on and on. ")).repeated(12));
    auto* action = new PimoSettingsActionRow(QStringLiteral("Open email links in Pimo"),
                                             QStringLiteral("Use Pimo for mail links from your browser and other apps."),
                                             QStringLiteral("A Rather Long Button Title"));
    for (QWidget* row : {static_cast<QWidget*>(plain), static_cast<QWidget*>(long_), static_cast<QWidget*>(action)})
      column->addWidget(row);
    // Takes up the spare height of the 600 px host. Without it the layout could stretch the rows,
    // and the exact 38 px below would no longer measure the row itself.
    column->addStretch(1);
    // Narrow on purpose: the 360 characters of detail have to wrap, and the long button title
    // competes with the row's texts for width.
    host.resize(420, 600);
    host.show();
    drainEvents();
    QCOMPARE(plain->height(), 38);
    QVERIFY2(long_->height() > 38, qPrintable(QString::number(long_->height())));
    // The switch stays centred against a long detail.
    QVERIFY(std::abs(long_->toggle()->geometry().center().y() - long_->height() / 2) <= 1);
    QVERIFY(action->height() >= 42);
    // The button keeps its whole title.
    QVERIFY(action->button()->width() >= action->button()->sizeHint().width());

    // The controls are named by their rows and reached with Tab.
    QCOMPARE(plain->toggle()->accessibleName(), QStringLiteral("Play notification sound"));
    // Asks through the accessibility interface, the way a screen reader does, and not just through
    // the widget's property.
    QCOMPARE(QAccessible::queryAccessibleInterface(long_->toggle())->text(QAccessible::Name),
             QStringLiteral("Show notifications for new mail"));
    QCOMPARE(action->button()->text(), QStringLiteral("A Rather Long Button Title"));
    QVERIFY(action->button()->accessibleDescription().contains(QStringLiteral("Open email links in Pimo")));
    // A widget only gets keyboard focus while its window is active, so this has to come before
    // setFocus().
    host.activateWindow();
    plain->toggle()->setFocus();
    QVERIFY(plain->toggle()->hasFocus());
    // The key goes to whichever widget has the focus, so each Tab continues from where the last
    // one landed. Nothing else in the rows may be a stop between the three controls.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), long_->toggle());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), action->button());
    // Space turns a focused switch; a click anywhere on the row does too.
    QTest::keyClick(long_->toggle(), Qt::Key_Space);
    QVERIFY(long_->toggle()->isChecked());
    // Sent to the row widget near its left edge, not to the switch, so the row has to pass the
    // click on.
    QTest::mouseClick(plain, Qt::LeftButton, {}, QPoint(10, plain->height() / 2));
    QVERIFY(plain->toggle()->isChecked());
    // The switch is on at this point. A click that still worked would turn it off, so finding it
    // checked shows that the disabled row ignored it.
    plain->setEnabled(false);
    QTest::mouseClick(plain, Qt::LeftButton, {}, QPoint(10, plain->height() / 2));
    QVERIFY(plain->toggle()->isChecked());
  }

  // The three widths lie above, at and below the limit. At 1200 the column stays 780 and leaves
  // 210 on each side; at 700 it fills the window.
  Q_SLOT void theColumnIsAtMost780WideAndCentred() {
    const struct {
      int window;
      int column;
    } cases[] = {{1200, 780}, {780, 780}, {700, 700}};
    for (const auto& c : cases) {
      PimoSettingsPane pane(QStringLiteral("General"), QStringLiteral("Manage language."), QStringLiteral("gearshape"),
                            nullptr);
      pane.addCard(new PimoSettingsCard());
      pane.resize(c.window, 500);
      pane.show();
      drainEvents();
      const QRect column = pane.column()->geometry();
      QVERIFY2(std::abs(column.width() - c.column) <= 1, qPrintable(QStringLiteral("%1 in %2").arg(column.width()).arg(c.window)));
      const int left = column.left();
      // QRect::right() is left + width - 1, hence the extra 1: a column at 210 that is 780 wide
      // has right() 989, and 1200 - 989 - 1 = 210. The viewport's width is used because that is
      // the area the column is centred in.
      const int right = pane.scrollView()->viewport()->width() - column.right() - 1;
      QVERIFY2(std::abs(left - right) <= 1, qPrintable(QStringLiteral("%1 / %2").arg(left).arg(right)));
    }
  }

  // One pane lives through both schemes, so its colours must change in place and not just when it
  // is built.
  Q_SLOT void bothAppearancesRecolourAtOnce() {
    PimoSettingsPane pane(QStringLiteral("General"), QStringLiteral("Manage language."), QStringLiteral("gearshape"),
                          nullptr);
    auto* card = new PimoSettingsCard();
    // The card is empty, so it needs a height of its own to have an inside that can be sampled at
    // its centre.
    card->setMinimumHeight(80);
    pane.addCard(card);
    pane.resize(900, 400);
    pane.show();
    drainEvents();
    const struct {
      ColorScheme scheme;
      const char* canvas;
      const char* cardFill;
    } cases[] = {{ColorScheme::light, "#FFFFFF", "#FAFAFA"}, {ColorScheme::dark, "#0F1115", "#151922"}};
    for (const auto& c : cases) {
      Appearance::instance().override(c.scheme);
      drainEvents();
      const QImage image = pimo::test::drawWidget(pane);
      QCOMPARE(pimo::test::hex(pimo::test::pixel(image, 5, 5)), QString::fromLatin1(c.canvas));
      // The image covers the whole pane, so the card's centre is mapped into the pane's
      // coordinates first. The pixel at 5, 5 lies outside the card and shows the canvas.
      const QPoint inside = card->mapTo(&pane, QPoint(card->width() / 2, card->height() / 2));
      QCOMPARE(pimo::test::hex(pimo::test::pixel(image, inside.x(), inside.y())), QString::fromLatin1(c.cardFill));
    }
    // The appearance is shared by the whole process; lifting the override keeps the dark scheme
    // from reaching whatever runs next.
    Appearance::instance().override(std::nullopt);
  }
};

PIMO_APP_TEST(SettingsComponentsTest)
#include "settings_components_test.moc"
