// The quick-action palette: matching and the highlight over plain lists, the
// mail catalogue's availability, the palette widget offscreen, and the
// workspace's palette, menu bundle and Find over the scripted mailbox.
#include <QtCore/QTemporaryDir>
#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "PimoMac/app/AppMenus.h"
#include "PimoMac/mail/MailQuickActionCatalogue.h"
#include "PimoMac/mail/MailQuickActions.h"
#include "PimoMac/mail/MailRootView.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"
#include "harness/widget_images.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo;
using namespace pimo::ui;
using namespace pimo::test::mailbox;
using pimo::test::drainEvents;

namespace {

// The catalogue lists all of these in this order whatever is enabled. Expected subsets are cut
// from it with without(), which keeps the order, so the comparisons check order as well as
// membership.
const QStringList kCatalogueOrder = {"compose",   "reply", "replyAll", "forward", "archive",  "inbox",
                                     "translate", "find",  "attachments", "search", "settings"};

// Every condition of the catalogue met, in the inbox.
MailQuickActionState openConversation() {
  // The starting point that catalogue cases alter one condition at a time. Being in the inbox
  // leaves "inbox" as the one command that is disabled, since there is nowhere to move the thread.
  // The key at the end is what conversation commands compare with the current one when they run.
  MailQuickActionState state;
  state.workspace = MacWorkspace::mail;
  state.hasActiveAccount = true;
  state.hasConversation = true;
  state.selectedThreadCount = 1;
  state.selectedFolder = "inbox";
  state.hasAttachments = true;
  state.threadKey = "A:t1";
  return state;
}

QStringList idsOf(const std::vector<MailQuickAction>& actions) {
  QStringList ids;
  for (const auto& a : actions) ids << a.id;
  return ids;
}

QStringList enabledIDs(const std::vector<MailQuickAction>& actions) {
  QStringList ids;
  for (const auto& a : actions)
    if (a.isEnabled) ids << a.id;
  return ids;
}

// ids is taken by value, so removing entries leaves the caller's list, often kCatalogueOrder
// itself, unchanged.
QStringList without(QStringList ids, const QStringList& gone) {
  for (const QString& id : gone) ids.removeAll(id);
  return ids;
}

// Plain commands that record what runs, into one log with the dismissals.
std::vector<MailQuickAction> recorded(QStringList& log, const std::vector<std::pair<QString, bool>>& entries) {
  std::vector<MailQuickAction> actions;
  for (const auto& [title, enabled] : entries) {
    // The id is the first word of the title in lower case: "Beta one" becomes "beta". Titles
    // within one list therefore need different first words.
    const QString id = title.section(' ', 0, 0).toLower();
    // The log is captured by reference and has to outlive the actions. The id is captured by value
    // because it ends with each turn of the loop.
    actions.push_back({id, title, QString(), "tray", QString(), enabled, [&log, id] { log << "perform " + id; }});
  }
  return actions;
}

// Finds a row by its object name and gives null when there is none, so callers dereference it only
// for ids they know to be listed.
QAbstractButton* row(const QWidget* palette, const QString& id) {
  return palette->findChild<QAbstractButton*>("mail.quickActions." + id);
}

QStringList shownRowIDs(const QWidget* palette) {
  QStringList ids;
  for (auto* button : palette->findChildren<QAbstractButton*>()) {
    const QString name = button->objectName();
    // The prefix "mail.quickActions." is 18 characters long, so mid(18) leaves the bare id.
    // isVisible() is true only once the palette itself is on screen, so an unshown palette yields
    // an empty list.
    if (button->property("pimoQuickActionRow").toBool() && button->isVisible()) ids << name.mid(18);
  }
  return ids;
}

// The workspace in a main window over the scripted mailbox, with the menus.
struct Workspace {
  // The member order matters. Members are destroyed in reverse, so the window goes first and takes
  // the view with it, while the mailbox, clock and defaults that the view points to are still
  // alive.
  QTemporaryDir dir{QDir::tempPath() + "/w2-quick-XXXXXX"};
  UserDefaults defaults{dir.filePath("io.tesmor.pimo.conf")};
  Rig rig;
  QMainWindow window;
  // Owned by the window once it is set as the central widget, so it is never deleted here.
  MailRootView* view = nullptr;
  int settingsOpened = 0;

  Workspace() {
    // The mailbox already has an account and counts as loaded when the view is built, so the tests
    // start from a ready workspace with no conversation open.
    rig.model->setAccounts(accountsOf({account("A")}));
    rig.model->setLoadState(MailboxLoadState::loaded());
    // The window needs real menus because the palette takes its shortcut hints from the commands
    // they bind.
    AppMenus::install(&window, AppMenuCommands{});
    MailRootViewServices services;
    // The services hold plain pointers into this struct, and the settings callback captures this,
    // so a Workspace must stay where it was built.
    services.mailbox = rig.model.get();
    services.clock = &rig.clock;
    services.defaults = &defaults;
    services.openSettings = [this] { ++settingsOpened; };
    view = new MailRootView(std::move(services));
    window.setCentralWidget(view);
    window.resize(1280, 800);
    window.show();
    settle();
  }
  // A conversation of the inbox is open.
  void openConversation(const std::string& thread, json extra = json::object()) {
    // Account, thread and a selection of exactly one thread are all set before the detail arrives.
    // With another selection count the catalogue would keep the conversation commands disabled.
    // Fields in extra, such as attachments, go into the thread that is decoded.
    rig.model->setSelectedThreadAccountID(QString("A"));
    rig.model->setSelectedThreadID(QString::fromStdString(thread));
    rig.model->setSelectedThreadSelectionIDs({mailThreadKey("A", QString::fromStdString(thread))});
    rig.model->setThreadDetail(decoded<wire::MailThreadDetail>(threadReply(thread, json::array(), extra)["thread"]));
    settle();
  }
  std::optional<MailQuickActionCommands> commands() const {
    // A window without focused values gives no commands, the same result as a window whose values
    // hold none.
    FocusedValues* values = FocusedValues::find(&window);
    return values ? values->quickActionCommands.value() : std::nullopt;
  }
  MailQuickActionsView* palette() const { return view->quickActionsSheet(); }
  MailQuickActionsView* showPalette() {
    // The optional is dereferenced unchecked, so commands must have been published by now. The
    // palette is looked up only after the events have settled, and the pointer is good only until
    // the palette closes.
    commands()->showQuickActions();
    settle();
    return palette();
  }
};

}  // namespace

// The tests work from the inside out. Matching, highlight and catalogue are free functions over
// plain values and need no window. The palette tests feed the widget recorded commands, so one log
// shows what ran and in which order. The workspace tests open the palette through the published
// commands and check what reaches the view and the mailbox.
class MailQuickActionsTest : public QObject {
  Q_OBJECT

  // ---- matching ------------------------------------------------------------------------

  Q_SLOT void queriesPickCommandsByTitleAndKeywords_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty") << "" << kCatalogueOrder;
    // A query of nothing but white space holds no words, so it filters nothing, just like an empty
    // one.
    QTest::newRow("spaces only") << "   " << kCatalogueOrder;
    QTest::newRow("upper case") << "ARCHIVE" << QStringList{"archive"};
    QTest::newRow("lower case") << "archive" << QStringList{"archive"};
    // Every word has to match, in any order. In the same way "reply all" further down finds
    // replyAll but not reply, which matches only one of the two words.
    QTest::newRow("two words, either order") << "inbox move" << QStringList{"inbox"};
    QTest::newRow("chinese keyword") << "归档" << QStringList{"archive"};
    // Words match as fragments, so one character out of a longer keyword is enough.
    QTest::newRow("fragment of a chinese keyword") << "档" << QStringList{"archive"};
    QTest::newRow("modifier symbol") << "⌘" << QStringList{};
    // This row means something only because the test gives the handlers shortcuts such as
    // "Ctrl+E". If hints were searched, archive, find and settings would turn up.
    QTest::newRow("hint text is never searched") << "Ctrl" << QStringList{};
    QTest::newRow("ideographic space splits words") << QString::fromUtf8("reply\u3000all") << QStringList{"replyAll"};
    QTest::newRow("tab and new line split words") << "all\treply\n" << QStringList{"replyAll"};
    QTest::newRow("nothing") << "zzz" << QStringList{};
  }
  Q_SLOT void queriesPickCommandsByTitleAndKeywords() {
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    MailQuickActionHandlers handlers;
    handlers.shortcuts = {{"archive", "Ctrl+E"}, {"find", "Ctrl+F"}, {"settings", "Ctrl+,"}};
    const auto all = mailQuickActionCatalogue(openConversation(), handlers);
    // Checking the unfiltered list first makes sure that an id absent below was removed by the
    // query and was not missing from the start.
    QCOMPARE(idsOf(all), kCatalogueOrder);
    QCOMPARE(idsOf(filteredActions(all, query)), expected);
  }

  Q_SLOT void highlightWalksTheEnabledCommandsAndWraps() {
    QStringList log;
    // Only alpha and gamma are enabled, so every move has to end on one of these two.
    const auto list = recorded(log, {{"Alpha", true}, {"Beta", false}, {"Gamma", true}, {"Delta", false}});
    struct Case {
      const char* name;
      std::optional<QString> from;
      int delta;
      std::optional<QString> to;
    };
    // The walk runs over the enabled ids alone, alpha at 0 and gamma at 1. From gamma, 1 + 1
    // passes the end and wraps to alpha; from alpha, 0 - 1 wraps to gamma. A missing, disabled or
    // unknown highlight counts as position 0, so a step down from no highlight gives gamma and not
    // alpha.
    const Case cases[] = {
        {"down skips a disabled one", "alpha", 1, "gamma"},
        {"down on the last enabled wraps", "gamma", 1, "alpha"},
        {"up on the first wraps to the last", "alpha", -1, "gamma"},
        {"no highlight counts as the first", std::nullopt, 1, "gamma"},
        {"a disabled highlight counts as the first", "beta", -1, "gamma"},
        {"an unknown highlight counts as the first", "zeta", 1, "gamma"},
    };
    for (const Case& c : cases) QVERIFY2(movedHighlight(list, c.from, c.delta) == c.to, c.name);
    const auto none = recorded(log, {{"Beta", false}});
    // With nothing enabled there is nowhere to go, and the result is no highlight instead of a
    // disabled entry.
    QCOMPARE(movedHighlight(none, std::nullopt, 1), std::nullopt);
    QCOMPARE(firstEnabledActionID(list), std::optional<QString>("alpha"));
    QCOMPARE(firstEnabledActionID(none), std::nullopt);
    // A highlight may rest on a disabled command, so what may run is decided separately: a
    // disabled or absent highlight yields nothing.
    QVERIFY(!highlightedActionToRun(list, QString("beta")));
    QVERIFY(!highlightedActionToRun(list, std::nullopt));
    QCOMPARE(highlightedActionToRun(list, QString("gamma"))->id, QString("gamma"));
  }

  // ---- the catalogue ------------------------------------------------------------------------

  Q_SLOT void catalogueEnablesWhatTheWorkspaceAllows() {
    struct Case {
      const char* name;
      std::function<void(MailQuickActionState&)> change;
      QStringList enabled;
    };
    // The thread is already in the inbox, so everything except the move to the inbox is on offer.
    const QStringList conversation = without(kCatalogueOrder, {"inbox"});
    // What is left when there is no single loaded conversation to act on: the commands that need
    // none.
    const QStringList none = {"compose", "search", "settings"};
    const Case cases[] = {
        {"an open conversation in the inbox", [](auto&) {}, conversation},
        {"the invoices workspace", [](auto& s) { s.workspace = MacWorkspace::invoices; }, {"compose", "settings"}},
        {"invoices without an account",
         [](auto& s) {
           // Invoices alone still allows compose. Taking the account away as well leaves only
           // settings.
           s.workspace = MacWorkspace::invoices;
           s.hasActiveAccount = false;
         },
         {"settings"}},
        {"two selected threads", [](auto& s) { s.selectedThreadCount = 2; }, none},
        {"a loading conversation", [](auto& s) { s.isLoadingDetail = true; }, none},
        {"no conversation", [](auto& s) { s.hasConversation = false; }, none},
        {"a running thread action", [](auto& s) { s.isPerformingThreadAction = true; },
         without(conversation, {"archive"})},
        {"the archive", [](auto& s) { s.selectedFolder = "archive"; }, without(kCatalogueOrder, {"archive"})},
        {"unread and starred archive too", [](auto& s) { s.selectedFolder = "starred"; }, conversation},
        {"the trash while an action runs",
         [](auto& s) {
           // A running action blocks the moves only. Reply, translate, find and the others stay
           // enabled, even in the trash.
           s.selectedFolder = "trash";
           s.isPerformingThreadAction = true;
         },
         without(kCatalogueOrder, {"archive", "inbox"})},
        {"sent: neither move", [](auto& s) { s.selectedFolder = "sent"; }, without(conversation, {"archive"})},
        {"folder names are case-sensitive", [](auto& s) { s.selectedFolder = "Inbox"; },
         without(conversation, {"archive"})},
        {"no attachments", [](auto& s) { s.hasAttachments = false; }, without(conversation, {"attachments"})},
        {"no active account", [](auto& s) { s.hasActiveAccount = false; }, without(conversation, {"compose"})},
    };
    for (const Case& c : cases) {
      // Each case starts from a fresh state, so a change made by one cannot leak into the next.
      MailQuickActionState state = openConversation();
      c.change(state);
      // The handlers are left empty on purpose: what is enabled follows from the state alone, not
      // from which handlers are set.
      QVERIFY2(enabledIDs(mailQuickActionCatalogue(state, {})) == c.enabled, c.name);
    }
  }

  Q_SLOT void conversationCommandsActOnlyOnTheConversationTheyWereListedFor() {
    QStringList ran;
    // The handler reads this through a reference at the moment a command runs, so the test can
    // change the conversation after the list was built.
    QString current = "A:t1";
    MailQuickActionHandlers handlers;
    // Pairs each handler member with the id it should log. Handlers not named here, such as
    // forward and translate, stay unset.
    for (auto [member, id] : std::initializer_list<std::pair<std::function<void()> MailQuickActionHandlers::*, QString>>{
             {&MailQuickActionHandlers::compose, "compose"},
             {&MailQuickActionHandlers::reply, "reply"},
             {&MailQuickActionHandlers::archive, "archive"},
             {&MailQuickActionHandlers::attachments, "attachments"},
             {&MailQuickActionHandlers::search, "search"},
             {&MailQuickActionHandlers::settings, "settings"}})
      handlers.*member = [&ran, id] { ran << id; };
    handlers.currentThreadKey = [&current] { return current; };
    const auto actions = mailQuickActionCatalogue(openConversation(), handlers);
    // The list was made for A:t1 and the current conversation is now A:t2. Reply, archive and
    // attachments have to decline, while compose, search and settings depend on no conversation
    // and still run.
    current = "A:t2";
    // This calls commands without a handler too, so perform has to cope with an unset one. Calling
    // an empty std::function directly would throw.
    for (const auto& a : actions) a.perform();
    QCOMPARE(ran, QStringList({"compose", "search", "settings"}));
    ran.clear();
    // Back on the conversation it was listed for, the same list works again: the key is compared
    // on each run and a mismatch does not retire a command.
    current = "A:t1";
    for (const auto& a : actions) a.perform();
    QCOMPARE(ran, QStringList({"compose", "reply", "archive", "attachments", "search", "settings"}));
  }

  // ---- the palette ------------------------------------------------------------------------

  Q_SLOT void paletteHighlightsRunsAndDismissesFirst() {
    QStringList log;
    // The first entry is disabled, so the opening highlight has to skip it and land on alpha.
    MailQuickActionsView palette(recorded(log, {{"Beta one", false}, {"Alpha one", true}, {"Gamma", true}}),
                                 "Quarterly report", [&log] { log << "dismiss"; });
    palette.show();
    settle();
    QCOMPARE(palette.size(), QSize(540, 440));
    // Focus stays in the query field. That is why the arrow keys, Return and the typed text are
    // all sent there and not to the rows.
    QCOMPARE(palette.focusWidget(), palette.queryField());
    QCOMPARE(palette.findChild<QLabel*>("mail.quickActions.context")->text(), QString("Quarterly report"));
    QVERIFY(!palette.findChild<QLabel*>("mail.quickActions.empty")->isVisible());
    QCOMPARE(palette.highlightedActionID(), std::optional<QString>("alpha"));
    QVERIFY(!row(&palette, "beta")->isEnabled());

    QTest::keyClick(palette.queryField(), Qt::Key_Down);
    QCOMPARE(palette.highlightedActionID(), std::optional<QString>("gamma"));
    QTest::keyClick(palette.queryField(), Qt::Key_Down);
    QCOMPARE(palette.highlightedActionID(), std::optional<QString>("alpha"));
    QTest::keyClick(palette.queryField(), Qt::Key_Up);
    QCOMPARE(palette.highlightedActionID(), std::optional<QString>("gamma"));
    // The highlighted row says so to assistive technology.
    QVERIFY(QAccessible::queryAccessibleInterface(row(&palette, "gamma"))->state().selected);
    QVERIFY(!QAccessible::queryAccessibleInterface(row(&palette, "alpha"))->state().selected);
    QCOMPARE(QAccessible::queryAccessibleInterface(row(&palette, "gamma"))->text(QAccessible::Name), QString("Gamma"));

    // Typing starts again at the first enabled match.
    QTest::keyClicks(palette.queryField(), "one");
    // "one" matches both titles ending in it. The disabled beta is still listed, but the highlight
    // goes past it to alpha.
    QCOMPARE(shownRowIDs(&palette), QStringList({"beta", "alpha"}));
    QCOMPARE(palette.highlightedActionID(), std::optional<QString>("alpha"));
    // Moving the highlight and typing have neither run nor dismissed anything so far.
    QVERIFY(log.isEmpty());

    QTest::keyClick(palette.queryField(), Qt::Key_Return);
    // Both callbacks write to the same log, so this checks the order as well: the palette is
    // dismissed before the command runs.
    QCOMPARE(log, QStringList({"dismiss", "perform alpha"}));
    QVERIFY(!palette.isVisible());
  }

  Q_SLOT void typingMovesTheHighlightEvenWhenItStillMatches() {
    QStringList log;
    MailQuickActionsView palette(recorded(log, {{"Alpha mail", true}, {"Beta mail", true}}), "", [] {});
    palette.show();
    settle();
    QTest::keyClick(palette.queryField(), Qt::Key_Down);
    QCOMPARE(palette.highlightedActionID(), std::optional<QString>("beta"));
    // Both titles contain an "m", so beta is still a match. The highlight returns to the first
    // enabled match all the same, because any change of the query starts it afresh.
    QTest::keyClicks(palette.queryField(), "m");
    QCOMPARE(palette.highlightedActionID(), std::optional<QString>("alpha"));
  }

  Q_SLOT void nothingFoundMeansNothingRuns() {
    QStringList log;
    MailQuickActionsView palette(recorded(log, {{"Alpha", true}}), "", [&log] { log << "dismiss"; });
    palette.show();
    settle();
    QTest::keyClicks(palette.queryField(), "zzz");
    QVERIFY(palette.findChild<QLabel*>("mail.quickActions.empty")->isVisible());
    QCOMPARE(palette.findChild<QLabel*>("mail.quickActions.empty")->text(), QString("No Actions Found"));
    QVERIFY(shownRowIDs(&palette).isEmpty());
    QCOMPARE(palette.highlightedActionID(), std::nullopt);
    // With no rows at all these keys must neither find something to run nor bring back a
    // highlight. Return does not dismiss the palette either.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Down, Qt::Key_Up}) QTest::keyClick(palette.queryField(), key);
    QCOMPARE(palette.highlightedActionID(), std::nullopt);
    QVERIFY(log.isEmpty());
    QVERIFY(palette.isVisible());

    // Only disabled matches: shown, none highlighted, Return does nothing.
    palette.queryField()->clear();
    palette.setActions(recorded(log, {{"Alpha", false}}));
    // Typing is what clears the highlight here. A new list on its own keeps the old one, even on a
    // command that has become disabled, as the next test shows.
    QTest::keyClicks(palette.queryField(), "alp");
    QCOMPARE(shownRowIDs(&palette), QStringList({"alpha"}));
    QCOMPARE(palette.highlightedActionID(), std::nullopt);
    QTest::keyClick(palette.queryField(), Qt::Key_Return);
    QVERIFY(log.isEmpty());
  }

  Q_SLOT void aFreshListKeepsQueryHighlightAndFocus() {
    QStringList log;
    MailQuickActionsView palette(recorded(log, {{"Alpha", true}, {"Beta", true}}), "", [&log] { log << "dismiss"; });
    palette.show();
    settle();
    QTest::keyClick(palette.queryField(), Qt::Key_Down);
    // Beta becomes disabled while highlighted: Return ignores it, a click too.
    palette.setActions(recorded(log, {{"Alpha", true}, {"Beta", false}}));
    // The highlight is kept by id and does not jump when its command becomes disabled. A refresh
    // arriving just before Return therefore cannot make Return run some other command.
    QCOMPARE(palette.highlightedActionID(), std::optional<QString>("beta"));
    QCOMPARE(palette.focusWidget(), palette.queryField());
    QTest::keyClick(palette.queryField(), Qt::Key_Return);
    QTest::mouseClick(row(&palette, "beta"), Qt::LeftButton);
    QVERIFY(log.isEmpty());
    // A click on an enabled row dismisses, then runs it.
    QTest::mouseClick(row(&palette, "alpha"), Qt::LeftButton);
    QCOMPARE(log, QStringList({"dismiss", "perform alpha"}));
  }

  Q_SLOT void escapeAndDoneDismiss() {
    int dismissed = 0;
    QStringList log;
    MailQuickActionsView palette(recorded(log, {{"Alpha", true}}), "", [&dismissed] { ++dismissed; });
    palette.show();
    settle();
    // Escape goes to the query field, where the focus is, and has to close the palette from there:
    // one dismissal, and no command runs.
    QTest::keyClick(palette.queryField(), Qt::Key_Escape);
    QCOMPARE(dismissed, 1);
    QVERIFY(!palette.isVisible());
    QVERIFY(log.isEmpty());
  }

  // ---- in the workspace ------------------------------------------------------------------------

  Q_SLOT void workspacePaletteListsTheCatalogueWithTheMenusHints() {
    Workspace w;
    QVERIFY(w.commands());
    // No conversation is open yet, so there is no message to search in. The same flag is checked
    // again once one has been opened.
    QVERIFY(!w.commands()->canFindInMessage);
    MailQuickActionsView* palette = w.showPalette();
    QVERIFY(palette);
    QCOMPARE(palette->objectName(), QString("mail.quickActions"));
    // Disabled commands are listed as well, so all eleven rows appear even though only three of
    // them can run.
    QCOMPARE(shownRowIDs(palette), kCatalogueOrder);
    QCOMPARE(palette->findChild<QLabel*>("mail.quickActions.context")->text(), QString("No Conversation Selected"));
    QCOMPARE(enabledIDs(palette->actions()), QStringList({"compose", "search", "settings"}));
    // Hints only where a menu binds the same command, in this platform's words.
    QCOMPARE(row(palette, "archive")->accessibleDescription(), QString("Ctrl+E"));
    QCOMPARE(row(palette, "find")->accessibleDescription(), QString("Ctrl+F"));
    QCOMPARE(row(palette, "settings")->accessibleDescription(), QString("Ctrl+,"));
    // These commands get no hint, and their description is empty instead of holding placeholder
    // text.
    for (const char* id : {"compose", "reply", "replyAll", "search"})
      QVERIFY2(row(palette, id)->accessibleDescription().isEmpty(), id);
    // The picture is there to be looked at and no check depends on it. It goes to the directory
    // named in PIMO_TEST_ARTIFACTS, or to the temporary directory when that is not set.
    pimo::test::drawWidget(*palette, Qt::white)
        .save(qEnvironmentVariable("PIMO_TEST_ARTIFACTS", QDir::tempPath()) + "/quick_actions_palette.png");
    // Up from the first enabled command wraps to Settings, below the fold:
    // the list scrolls it into view.
    auto* list = palette->findChild<QScrollArea*>("mail.quickActions.list");
    QCOMPARE(list->verticalScrollBar()->value(), 0);
    // The enabled commands are compose, search and settings. Up from compose wraps to settings,
    // the last row of the list.
    QTest::keyClick(palette->queryField(), Qt::Key_Up);
    QCOMPARE(palette->highlightedActionID(), std::optional<QString>("settings"));
    QVERIFY(list->verticalScrollBar()->value() > 0);
    // The row's corner is mapped into viewport coordinates, so contains() is true only when the
    // whole row is in sight and not just its edge.
    const QRect shown = list->viewport()->rect();
    QVERIFY(shown.contains(QRect(row(palette, "settings")->mapTo(list->viewport(), QPoint(0, 0)),
                                 row(palette, "settings")->size())));

    // Opening a conversation hands the open palette a fresh list.
    QTest::keyClicks(palette->queryField(), "re");
    // The same palette object is used before and after, so the list has to be renewed in place,
    // with the typed query kept.
    w.openConversation("t1");
    QCOMPARE(palette->query(), QString("re"));
    QVERIFY(row(palette, "reply")->isEnabled());
    // The context line now shows the subject of the conversation in place of the text for none
    // selected.
    QCOMPARE(palette->findChild<QLabel*>("mail.quickActions.context")->text(), QString("S t1"));
    QVERIFY(w.commands()->canFindInMessage);

    // Settings closes the palette, then opens the settings window.
    palette->queryField()->setText("settings");
    // Replacing the query moved the highlight to settings, its first enabled match, so Return runs
    // that command. The palette is gone after the events settle, and its pointer is not used
    // again.
    QTest::keyClick(palette->queryField(), Qt::Key_Return);
    settle();
    QCOMPARE(w.settingsOpened, 1);
    QVERIFY(!w.view->isShowingQuickActions());
    QVERIFY(!w.palette());
  }

  Q_SLOT void paletteCommandsReachTheWorkspace() {
    Workspace w;
    // The thread gets one attachment, because without any the attachments command would be
    // disabled and its row could not be clicked.
    w.openConversation("t1", {{"attachments", json::array({{{"attachmentId", "a1"}, {"messageId", "m1"},
                                                             {"filename", "a.pdf"}, {"mimeType", "application/pdf"},
                                                             {"sizeBytes", 10}}})}});
    struct Case {
      const char* id;
      // Empty for a command that must not send a request to the reader, as with search.
      std::optional<MailReaderRequest::Action> request;
      bool search;
    };
    const Case cases[] = {{"translate", MailReaderRequest::Action::translate, false},
                          {"find", MailReaderRequest::Action::find, false},
                          {"attachments", MailReaderRequest::Action::attachments, false},
                          {"search", std::nullopt, true}};
    for (const Case& c : cases) {
      // Both results are cleared for each case. Otherwise a request or an open search left by the
      // previous command could pass for the result of this one.
      w.view->setReaderRequest(std::nullopt);
      w.view->setIsSearchPresented(false);
      // Each click closes the palette, so every case opens a new one.
      MailQuickActionsView* palette = w.showPalette();
      QVERIFY2(row(palette, c.id) && row(palette, c.id)->isEnabled(), c.id);
      QTest::mouseClick(row(palette, c.id), Qt::LeftButton);
      settle();
      QVERIFY2(!w.palette(), c.id);
      const auto request = w.view->readerRequest();
      // Compares the optionals as a whole, so search also fails the test if it leaves a reader
      // request behind.
      QVERIFY2((request ? std::optional(request->action) : std::nullopt) == c.request, c.id);
      // The request names its conversation by account and thread: account "A" and thread "t1" give
      // "A:t1".
      if (request) QCOMPARE(request->threadKey, QString("A:t1"));
      QCOMPARE(w.view->isSearchPresented(), c.search);
    }
  }

  Q_SLOT void archiveListedForOneConversationNeverArchivesAnother() {
    // The run without a change is the control. It shows that the click does archive, so the zero
    // in the other run comes from the changed selection.
    for (bool changeSelection : {false, true}) {
      Workspace w;
      w.openConversation("t1");
      MailQuickActionsView* palette = w.showPalette();
      QVERIFY(row(palette, "archive")->isEnabled());
      if (changeSelection) {
        // Before the palette hears of it.
        w.rig.model->setSelectedThreadID(QString("t2"));
      }
      // Nothing has settled since the selection changed, so the click lands on a row still listed
      // for t1. The command itself has to notice that t2 is now selected.
      QTest::mouseClick(row(palette, "archive"), Qt::LeftButton);
      settle();
      // Counts the archive requests that reached the scripted mailbox: one for the unchanged
      // conversation and none for the changed one. The palette closes in both runs.
      QCOMPARE(w.rig.count("mail.archive"), changeSelection ? 0u : 1u);
      QVERIFY(!w.palette());
    }
  }

  Q_SLOT void findInMessageLeavesCtrlFToAFieldBeingTypedIn() {
    Workspace w;
    w.openConversation("t1");
    auto* field = new QLineEdit(w.view);
    field->show();
    w.window.activateWindow();
    // Widgets get keyboard focus only in an active window. Without the wait, the field might not
    // count as focused and the first check below would test nothing.
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    field->setFocus();
    settle();
    // Opening the conversation might have left a request, so the slate is cleared before the
    // command is tried.
    w.view->setReaderRequest(std::nullopt);
    w.commands()->findInMessage();
    // The field has focus and can be edited, so the shortcut is left to it and the reader gets no
    // request.
    QCOMPARE(w.view->readerRequest(), std::nullopt);
    // Focus stays on the same field. Only its being read-only changes, and since nothing can be
    // typed there, the same command now goes to the reader.
    field->setReadOnly(true);
    w.commands()->findInMessage();
    QVERIFY(w.view->readerRequest());
    QCOMPARE(w.view->readerRequest()->action, MailReaderRequest::Action::find);
  }
};

// As in the other test, the moc output has to be included here because the Q_OBJECT class is
// declared in this source file.
PIMO_APP_TEST(MailQuickActionsTest)
#include "mail_quick_actions_test.moc"
