// The menu commands: titles and enabled states from the focused values and
// the mailbox model, live, and the actions they call.
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

#include <memory>
#include <optional>
#include <vector>

#include "PimoMac/app/AppMenus.h"
#include "PimoMac/app/AppUpdateController.h"
#include "PimoMac/views/FocusedValues.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using pimo::test::drainEvents;

namespace {

// Checks the menu bar in two layers: mailMenuState as a plain function over a table, then the real
// actions of an AppMenus installed on a window. Input for the second layer goes in through the
// window's FocusedValues and the fixture's mailbox property; the tests then drain events before
// they read titles and enabled flags. What an item does is proved by triggering it and comparing
// the fixture's list of recorded names. A test that goes on after a first comparison of that list
// clears it, so that only the new calls are compared.
MailTriageActions triage(bool canNavigate, bool canAct, bool unread, qint64 count,
                         std::optional<QString> undoTitle = std::nullopt) {
  MailTriageActions actions;
  actions.canNavigate = canNavigate;
  actions.canActOnSelection = canAct;
  actions.selectionIsUnread = unread;
  actions.selectionCount = count;
  actions.undoTitle = std::move(undoTitle);
  return actions;
}

// Separators become "-", so one list comparison covers the order and the grouping. Texts are taken
// raw, with any doubled ampersand still in them.
QStringList titlesOf(QMenu* menu) {
  QStringList titles;
  for (QAction* action : menu->actions()) titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
  return titles;
}

// A main window with the menus, its mailbox model's state in a property.
struct MenuFixture {
  // Members are destroyed in reverse order: the window goes first, while updates, mailbox and
  // calls, which the menu commands refer to, still exist. Keep the window declared after them.
  AppUpdateController updates{QJsonObject{}};
  // Starts as nullopt, which stands for no mailbox model. As a QProperty it registers a dependency
  // when the state command reads it with value() inside a binding.
  QProperty<std::optional<MailboxCommandState>> mailbox;
  std::vector<QString> calls;
  QMainWindow window;
  AppMenus* menus = nullptr;

  // The commands capture this, so the fixture has to stay at one address; its QMainWindow member
  // already rules out copying. Every command given here except the state getter only records a
  // name, so triggering Quit leaves the test process running.
  MenuFixture() {
    AppMenuCommands commands;
    commands.updates = &updates;
    commands.newWindow = [this] { calls.push_back("newWindow"); };
    commands.openSettings = [this] { calls.push_back("settings"); };
    commands.quit = [this] { calls.push_back("quit"); };
    commands.mailbox.state = [this] { return mailbox.value(); };
    commands.mailbox.fetchNewMail = [this] { calls.push_back("fetchNewMail"); };
    commands.mailbox.goToInbox = [this] { calls.push_back("goToInbox"); };
    menus = AppMenus::install(&window, std::move(commands));
  }
  QAction* item(const char* name) const { return menus->action(QString::fromLatin1(name)); }
  // Uses the same window the menus were installed on; values published for another window would
  // not test these items.
  FocusedValues& values() { return FocusedValues::of(&window); }
  // Captures the pointer, not the text, so the name must outlive the returned function. The string
  // literals passed by the tests do.
  std::function<void()> recorder(const char* name) {
    return [this, name] { calls.push_back(QString::fromLatin1(name)); };
  }
};

}  // namespace

// The slots are private because Qt Test runs private slots as test functions. Those that need
// menus build their own MenuFixture, so no published value or recorded call passes from one test
// to the next.
class MenusTest : public QObject {
  Q_OBJECT

  Q_SLOT void menuStateTable() {
    struct Case {
      const char* name;
      std::optional<MailTriageActions> triage;
      std::optional<MailQuickActionCommands> quick;
      std::optional<MailboxCommandState> mailbox;
      // The rows show the order of the flags after the undo title: undo, quick actions, find, get
      // new mail, next and previous, then archive and mark. The last two texts are the archive and
      // mark titles.
      MailMenuState expected;
    };
    // Find needs this flag, while Quick Actions needs only that commands are published: the "no
    // selection" row passes default commands and expects true for quick actions and false for
    // find.
    MailQuickActionCommands findable;
    findable.canFindInMessage = true;
    // The three mailbox flags are, by the row names, has accounts, fetching and loading more. Only
    // {true, false, false} enables Get New Mail. A count of 2 switches to the "Selected" titles,
    // and the unread flag picks "Read" or "Unread"; without triage values the titles are those of
    // one read thread.
    const Case cases[] = {
        {"nothing published, no mailbox", {}, {}, {},
         {"Undo Mail Action", false, false, false, false, false, false, "Archive", "Mark as Unread"}},
        {"one unread thread", triage(true, true, true, 1), findable, MailboxCommandState{true, false, false},
         {"Undo Mail Action", false, true, true, true, true, true, "Archive", "Mark as Read"}},
        {"no selection", triage(true, false, false, 0), MailQuickActionCommands{}, MailboxCommandState{true, false, false},
         {"Undo Mail Action", false, true, false, true, true, false, "Archive", "Mark as Unread"}},
        {"two unread threads", triage(true, true, true, 2), {}, {},
         {"Undo Mail Action", false, false, false, false, true, true, "Archive Selected", "Mark Selected as Read"}},
        {"two read threads", triage(false, true, false, 2), {}, {},
         {"Undo Mail Action", false, false, false, false, false, true, "Archive Selected",
          "Mark Selected as Unread"}},
        {"an undo pending, shown as given", triage(false, false, false, 1, "Undo Archive of 3 Conversations"), {}, {},
         {"Undo Archive of 3 Conversations", true, false, false, false, false, false, "Archive", "Mark as Unread"}},
        {"no accounts", {}, {}, MailboxCommandState{false, false, false},
         {"Undo Mail Action", false, false, false, false, false, false, "Archive", "Mark as Unread"}},
        {"fetching", {}, {}, MailboxCommandState{true, true, false},
         {"Undo Mail Action", false, false, false, false, false, false, "Archive", "Mark as Unread"}},
        {"loading more threads", {}, {}, MailboxCommandState{true, false, true},
         {"Undo Mail Action", false, false, false, false, false, false, "Archive", "Mark as Unread"}},
    };
    for (const Case& c : cases) {
      const MailMenuState state = mailMenuState(c.triage, c.quick, c.mailbox);
      // The row's name is the failure message, since the compared states are not printed. The
      // first failing row ends the test.
      QVERIFY2(state == c.expected, c.name);
    }
  }

  Q_SLOT void menusHaveTheirItemsInOrder() {
    MenuFixture f;
    const QList<QAction*> menus = f.window.menuBar()->actions();
    QStringList titles;
    for (QAction* menu : menus) titles << menu->text();
    QCOMPARE(titles, (QStringList{"Pimo", "File", "Edit", "Mailbox"}));
    QCOMPARE(titlesOf(f.menus->menu("menu.pimo")),
             (QStringList{"About Pimo", "Check for Updates…", "-", "Settings…", "-", "Quit Pimo"}));
    QCOMPARE(titlesOf(f.menus->menu("menu.file")), (QStringList{"New Window"}));
    QCOMPARE(titlesOf(f.menus->menu("menu.edit")), (QStringList{"Undo", "Redo", "-", "Undo Mail Action"}));
    // Nothing has been published in this fixture, so the last two items show their default titles.
    QCOMPARE(titlesOf(f.menus->menu("menu.mailbox")),
             (QStringList{"Quick Actions…", "Find in Message…", "-", "Get New Mail", "Go to Inbox", "-",
                          "Next Conversation", "Previous Conversation", "-", "Archive", "Mark as Unread"}));
    struct Shortcut {
      const char* item;
      QKeySequence keys;
    };
    // The empty sequence for mailUndo is an assertion too: Ctrl+Z belongs to the text undo, and
    // the mail undo must not claim a key.
    const Shortcut shortcuts[] = {
        {"menu.mailbox.quickActions", QKeySequence("Ctrl+K")},
        {"menu.mailbox.findInMessage", QKeySequence("Ctrl+F")},
        {"menu.mailbox.getNewMail", QKeySequence("Ctrl+Shift+N")},
        {"menu.mailbox.goToInbox", QKeySequence("Ctrl+1")},
        {"menu.mailbox.nextConversation", QKeySequence("Ctrl+Alt+Down")},
        {"menu.mailbox.previousConversation", QKeySequence("Ctrl+Alt+Up")},
        {"menu.mailbox.archive", QKeySequence("Ctrl+E")},
        {"menu.mailbox.mark", QKeySequence("Ctrl+Shift+U")},
        {"menu.edit.undo", QKeySequence("Ctrl+Z")},
        {"menu.edit.redo", QKeySequence("Ctrl+Shift+Z")},
        {"menu.edit.mailUndo", QKeySequence()},
        {"menu.file.newWindow", QKeySequence("Ctrl+N")},
        {"menu.pimo.settings", QKeySequence("Ctrl+,")},
        {"menu.pimo.quit", QKeySequence("Ctrl+Q")},
    };
    for (const Shortcut& s : shortcuts) QCOMPARE(f.item(s.item)->shortcut(), s.keys);
  }

  Q_SLOT void absentValuesDisableTheirItems() {
    MenuFixture f;
    const char* disabled[] = {"menu.edit.mailUndo", "menu.mailbox.quickActions", "menu.mailbox.findInMessage",
                              "menu.mailbox.getNewMail", "menu.mailbox.nextConversation",
                              "menu.mailbox.previousConversation", "menu.mailbox.archive", "menu.mailbox.mark"};
    for (const char* name : disabled) QVERIFY2(!f.item(name)->isEnabled(), name);
    // These two do not depend on published values or on the mailbox state, so they stay enabled
    // while both are absent.
    QVERIFY(f.item("menu.mailbox.goToInbox")->isEnabled());
    QVERIFY(f.item("menu.pimo.checkForUpdates")->isEnabled());
    // An explicitly disabled QAction ignores trigger(), so the recorded call also confirms that
    // the item was live.
    f.item("menu.mailbox.goToInbox")->trigger();
    QCOMPARE(f.calls, std::vector<QString>{"goToInbox"});
  }

  Q_SLOT void publishedValuesAreFollowedLive() {
    MenuFixture f;
    MailTriageActions actions = triage(true, true, true, 1);
    actions.selectNext = f.recorder("next");
    actions.selectPrevious = f.recorder("previous");
    actions.archive = f.recorder("archive");
    actions.toggleRead = f.recorder("toggleRead");
    actions.undo = f.recorder("undo");
    MailQuickActionCommands quick;
    quick.showQuickActions = f.recorder("quickActions");
    quick.findInMessage = f.recorder("find");
    f.values().triageActions = actions;
    f.values().quickActionCommands = quick;
    f.mailbox = MailboxCommandState{true, false, false};
    // The reads come after the event loop has run, so the menus may update later than the
    // assignments.
    drainEvents();
    QCOMPARE(f.item("menu.mailbox.mark")->text(), QStringLiteral("Mark as Read"));
    QVERIFY(f.item("menu.mailbox.archive")->isEnabled());
    QVERIFY(f.item("menu.mailbox.quickActions")->isEnabled());
    // A findInMessage handler was published but canFindInMessage was left unset: the flag decides,
    // not the presence of a handler.
    QVERIFY(!f.item("menu.mailbox.findInMessage")->isEnabled());
    QVERIFY(f.item("menu.mailbox.getNewMail")->isEnabled());
    // Find and the mail undo are left out because both are disabled here; no undo title has been
    // published yet.
    const char* triggered[] = {"menu.mailbox.nextConversation", "menu.mailbox.previousConversation",
                               "menu.mailbox.archive", "menu.mailbox.mark", "menu.mailbox.quickActions",
                               "menu.mailbox.getNewMail"};
    for (const char* name : triggered) f.item(name)->trigger();
    // Each name appears once and in trigger order, so a connection made twice by repeated updates
    // would fail here.
    QCOMPARE(f.calls, (std::vector<QString>{"next", "previous", "archive", "toggleRead", "quickActions",
                                            "fetchNewMail"}));

    // Two selected threads, an undo whose title holds an ampersand, a fetch.
    actions.selectionCount = 2;
    actions.undoTitle = QStringLiteral("Undo Move to Receipts & Bills");
    // The edited actions are assigned again, since changing the local object publishes nothing.
    f.values().triageActions = actions;
    f.mailbox = MailboxCommandState{true, true, false};
    drainEvents();
    QCOMPARE(f.item("menu.mailbox.archive")->text(), QStringLiteral("Archive Selected"));
    QCOMPARE(f.item("menu.mailbox.mark")->text(), QStringLiteral("Mark Selected as Read"));
    // Qt reads a single ampersand in an action's text as a mnemonic marker, so the menu must
    // double it to show one. "Receipts & Bills" therefore becomes "Receipts && Bills".
    QCOMPARE(f.item("menu.edit.mailUndo")->text(), QStringLiteral("Undo Move to Receipts && Bills"));
    QVERIFY(f.item("menu.edit.mailUndo")->isEnabled());
    QVERIFY(!f.item("menu.mailbox.getNewMail")->isEnabled());
    f.calls.clear();
    f.item("menu.edit.mailUndo")->trigger();
    QCOMPARE(f.calls, std::vector<QString>{"undo"});

    // The view goes away: its items are disabled again; exactly one Mark item.
    f.values().triageActions = std::nullopt;
    f.values().quickActionCommands = std::nullopt;
    drainEvents();
    QVERIFY(!f.item("menu.mailbox.archive")->isEnabled());
    QCOMPARE(f.item("menu.mailbox.mark")->text(), QStringLiteral("Mark as Unread"));
    QCOMPARE(f.item("menu.edit.mailUndo")->text(), QStringLiteral("Undo Mail Action"));
    int marks = 0;
    // Counts by shortcut because the title changes with the selection. Two actions with the same
    // shortcut would make the key ambiguous, and Qt would then trigger neither.
    for (QAction* action : f.menus->menu("menu.mailbox")->actions())
      marks += action->shortcut() == QKeySequence("Ctrl+Shift+U");
    QCOMPARE(marks, 1);
  }

  Q_SLOT void applicationItemsCallTheirCommands() {
    MenuFixture f;
    f.item("menu.file.newWindow")->trigger();
    f.item("menu.pimo.settings")->trigger();
    f.item("menu.pimo.quit")->trigger();
    QCOMPARE(f.calls, (std::vector<QString>{"newWindow", "settings", "quit"}));
  }

  Q_SLOT void editorUndoFollowsTheFocusedField() {
    MenuFixture f;
    auto* field = new QLineEdit(&f.window);
    // The window takes ownership of the field, so the test does not delete it.
    f.window.setCentralWidget(field);
    f.window.show();
    // A widget receives keyboard focus only in the active window, so activation comes before
    // setFocus().
    QApplication::setActiveWindow(&f.window);
    field->setFocus();
    drainEvents();
    QVERIFY(!f.item("menu.edit.undo")->isEnabled());
    QTest::keyClicks(field, "abc");
    drainEvents();
    QVERIFY(f.item("menu.edit.undo")->isEnabled());
    f.item("menu.edit.undo")->trigger();
    // The three typed characters form one undo step in QLineEdit, so a single trigger empties the
    // field.
    QCOMPARE(field->text(), QString());
    // No events are drained after the undo, so Redo has to be enabled by the time trigger()
    // returns.
    QVERIFY(f.item("menu.edit.redo")->isEnabled());
  }
};

PIMO_APP_TEST(MenusTest)
#include "menus_test.moc"
