// Menu buttons and their menus as a screen reader reaches them: every
// button of the composer's look and every button that opens a menu on a
// click offers an action that does what a click does, answers at once, and
// the menu it opens is in the application's tree with items that work.
#include <QtGui/QAccessible>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <functional>
#include <memory>

#include "PimoMac/views/ComposerIconChrome.h"
#include "PimoMac/views/MenuAccessibility.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using pimo::test::drainEvents;

namespace {

using MakeButton = std::function<QToolButton*(QWidget*)>;

// The parent owns the button. It has no menu until a test gives it one, so it serves the tests
// with and without a menu.
QToolButton* composerLookButton(QWidget* parent) {
  return new ComposerIconChrome(QStringLiteral("paperclip"), ComposerIconTone::standard, 32, parent);
}

// With InstantPopup a click opens the menu at once and does not emit clicked().
QToolButton* plainMenuButton(QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setPopupMode(QToolButton::InstantPopup);
  return button;
}

// Null when there is no node, and also when the node offers no actions, so one check of the result
// covers both.
QAccessibleActionInterface* actionsOf(QAccessibleInterface* node) {
  return node ? node->actionInterface() : nullptr;
}

// The application's child that is this menu, or none.
QAccessibleInterface* menuInApplication(const QMenu* menu) {
  // Walks the children of the application's own accessible and compares the objects behind them. A
  // menu that exists but is not listed there gives null, which lets the tests tell an open menu
  // from a closed one.
  QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
  if (!app) return nullptr;
  for (int i = 0; i < app->childCount(); ++i) {
    QAccessibleInterface* child = app->child(i);
    if (child && child->object() == menu) {
      // The tree must agree in both directions. If the menu is child 2 but indexOfChild() answers
      // -1 for it, a reader could not find its place again, so it counts as not listed.
      if (app->indexOfChild(child) != i) return nullptr;
      return child;
    }
  }
  return nullptr;
}

// The first child of that name wins. Searching by name keeps the tests independent of positions,
// which the separator between the two menu items would shift.
QAccessibleInterface* childNamed(QAccessibleInterface* node, const QString& name) {
  for (int i = 0; node && i < node->childCount(); ++i)
    if (QAccessibleInterface* child = node->child(i); child && child->text(QAccessible::Name) == name) return child;
  return nullptr;
}

}  // namespace

// Each test builds its button in window_, which init() makes afresh for every test and data row
// and cleanup() destroys. The buttons are children of the window and the menus children of the
// buttons, so dropping the window frees them all.
class MenuAccessibilityTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QWidget> window_;

  // Runs once, before any accessible is asked for. Qt keeps the interface it first makes for an
  // object, so a setup done later would miss the objects already queried.
  Q_SLOT void initTestCase() { ensureMenuAccessibility(); }

  Q_SLOT void init() {
    window_ = std::make_unique<QWidget>();
    window_->resize(320, 240);
    // The layout belongs to the window; the tests reach it through layout() to place their
    // buttons.
    new QVBoxLayout(window_.get());
  }

  // Some tests end with their menu open, and a failed check leaves a test at once, so a menu may
  // still be showing here. It is hidden while its button and window still exist, and only then is
  // the window destroyed.
  Q_SLOT void cleanup() {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (qobject_cast<QMenu*>(window)) window->hide();
    window_.reset();
    drainEvents();
  }

  // Four rows: two kinds of button, each opened through the press action and through the show menu
  // action. The functions are wrapped in MakeButton because the type streamed into a row must
  // match its column's type exactly.
  Q_SLOT void aMenuOpensThroughEitherActionAndItsItemsWork_data() {
    QTest::addColumn<MakeButton>("make");
    QTest::addColumn<QString>("action");
    QTest::newRow("composer look, press") << MakeButton(composerLookButton) << QAccessibleActionInterface::pressAction();
    QTest::newRow("composer look, show menu")
        << MakeButton(composerLookButton) << QAccessibleActionInterface::showMenuAction();
    QTest::newRow("menu button, press") << MakeButton(plainMenuButton) << QAccessibleActionInterface::pressAction();
    QTest::newRow("menu button, show menu")
        << MakeButton(plainMenuButton) << QAccessibleActionInterface::showMenuAction();
  }

  Q_SLOT void aMenuOpensThroughEitherActionAndItsItemsWork() {
    QFETCH(MakeButton, make);
    QFETCH(QString, action);
    QToolButton* button = make(window_.get());
    window_->layout()->addWidget(button);
    button->setAccessibleName(QStringLiteral("Send Later"));
    // setMenu() does not take ownership, so the button is made the menu's parent to have it
    // deleted.
    auto* menu = new QMenu(button);
    QAction* inAnHour = menu->addAction(QStringLiteral("Send in 1 Hour"));
    menu->addSeparator();
    menu->addAction(QStringLiteral("Schedule Send…"));
    button->setMenu(menu);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));

    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(button);
    QVERIFY(node);
    QCOMPARE(node->text(QAccessible::Name), QString("Send Later"));
    QCOMPARE(node->role(), QAccessible::ButtonMenu);
    QVERIFY(node->state().hasPopup);
    QVERIFY(!node->state().expanded);
    QAccessibleActionInterface* actions = actionsOf(node);
    QVERIFY(actions);
    QVERIFY2(actions->actionNames().contains(action), qPrintable(actions->actionNames().join(", ")));
    // Not listed while closed, so finding it later shows that opening the menu put it into the
    // tree.
    QVERIFY(!menuInApplication(menu));

    // The action returns with the menu open: nothing waits for it to close.
    actions->doAction(action);
    // Checked without running the event loop in between: a menu opened by a queued event would
    // fail here.
    QVERIFY(menu->isVisible());
    QVERIFY(node->state().expanded);
    QAccessibleInterface* listed = menuInApplication(menu);
    QVERIFY2(listed, "the open menu is not a child of the application");
    QCOMPARE(listed->role(), QAccessible::PopupMenu);
    // The link upwards has to match the one downwards, since a reader walks the tree both ways.
    QCOMPARE(listed->parent()->object(), qApp);

    QAccessibleInterface* item = childNamed(listed, QStringLiteral("Send in 1 Hour"));
    QVERIFY(item);
    QVERIFY(childNamed(listed, QStringLiteral("Schedule Send…")));
    QVERIFY(actionsOf(item) && actionsOf(item)->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // The spy is connected before the press, and the count must be exactly 1: an item that
    // triggers twice fails as well. Choosing the item must also close the menu, take it out of the
    // tree and leave the button up.
    QSignalSpy chosen(inAnHour, &QAction::triggered);
    actionsOf(item)->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(chosen.count(), 1);
    QVERIFY(!menu->isVisible());
    QVERIFY(!menuInApplication(menu));
    QVERIFY(!button->isDown());
  }

  // A button of the composer's look without a menu (Discard, Attach) is
  // pressed as a click presses it; a disabled one offers nothing.
  Q_SLOT void aButtonWithoutAMenuIsPressed() {
    QToolButton* button = composerLookButton(window_.get());
    window_->layout()->addWidget(button);
    button->setAccessibleName(QStringLiteral("Attach"));
    window_->show();
    QSignalSpy clicked(button, &QToolButton::clicked);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(button);
    QVERIFY(node);
    QCOMPARE(node->role(), QAccessible::Button);
    QVERIFY(!node->state().hasPopup);
    QAccessibleActionInterface* actions = actionsOf(node);
    QVERIFY(actions);
    // The whole list is compared, so a show menu action offered without a menu would fail.
    QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(clicked.count(), 1);

    button->setEnabled(false);
    // The same interface is asked again after the button is disabled, so the names must follow the
    // button's present state. The action is then run although it is no longer offered, as a reader
    // with an old list might do, and the count stays at 1.
    QVERIFY(actions->actionNames().isEmpty());
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(clicked.count(), 1);
  }

  // A button whose accessible was made before it was set up (the mode and
  // the menu given after it was made, as most are) is pressed as well once
  // it shows.
  Q_SLOT void aButtonSetUpAfterItsAccessibleWasMadeIsPressed() {
    auto* button = new QToolButton(window_.get());
    window_->layout()->addWidget(button);
    // This query is made for its effect: the interface comes into being while the button still has
    // its default popup mode, no name and no menu.
    QVERIFY(QAccessible::queryAccessibleInterface(button));
    button->setPopupMode(QToolButton::InstantPopup);
    button->setAccessibleName(QStringLiteral("Send Later"));
    auto* menu = new QMenu(button);
    menu->addAction(QStringLiteral("Send in 1 Hour"));
    button->setMenu(menu);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(button);
    QVERIFY(actionsOf(node));
    QVERIFY2(actionsOf(node)->actionNames().contains(QAccessibleActionInterface::pressAction()),
             qPrintable(actionsOf(node)->actionNames().join(", ")));
    actionsOf(node)->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(menu->isVisible());
    QVERIFY(menuInApplication(menu));
  }

  // A menu given after the button's accessible was made is opened too.
  Q_SLOT void aMenuGivenLaterIsFollowed() {
    QToolButton* button = plainMenuButton(window_.get());
    window_->layout()->addWidget(button);
    button->setText(QStringLiteral("&Scope"));
    window_->show();
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(button);
    QVERIFY(node);
    // No accessible name is set here, so the name comes from the button's text, without the & that
    // marks the shortcut letter.
    QCOMPARE(node->text(QAccessible::Name), QString("Scope"));
    QCOMPARE(node->role(), QAccessible::Button);
    auto* menu = new QMenu(button);
    menu->addAction(QStringLiteral("All Mailboxes"));
    button->setMenu(menu);
    // The node was fetched before the menu was set and is not fetched again. Its role must
    // therefore be worked out when asked, not stored when the node was made.
    QCOMPARE(node->role(), QAccessible::ButtonMenu);
    actionsOf(node)->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(menu->isVisible());
    QVERIFY(menuInApplication(menu));
  }
};

PIMO_APP_TEST(MenuAccessibilityTest)
#include "menu_accessibility_test.moc"
