// Searching from the thread list, offscreen over a scripted mailbox and the
// manual clock: the search bar (typing pause, Return, scopes, the options
// menu's filters and saved searches, closing), the filter chips, the rename
// alert, and the results (paging from the last hit, the partial-failure
// strip, the coverage panel and its download, the account badges, the
// no-matches states).
#include <QtCore/QDir>
#include <QtCore/QProperty>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAccessible>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include <tuple>
#include <utility>

#include "PimoMac/views/LocalSearchField.h"
#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/mail/MailSearchFilterSheet.h"
#include "PimoMac/mail/ThreadListSearchBar.h"
#include "PimoMac/mail/ThreadListSearchChips.h"
#include "PimoMac/mail/ThreadListSearchResults.h"
#include "PimoMac/mail/ThreadListView.h"
#include "PimoMac/mail/SavedMailSearches.h"
#include "PimoMac/mail/SearchResultItemModel.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/SavedSearchRenameDialog.h"
#include "mail/mailbox/mailbox_fixtures.h"
#include "mail/mailbox/search_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::mailbox;
using namespace std::chrono_literals;
using pimo::test::drainEvents;
using pimo::test::search::searchHit;
using pimo::test::search::searchReply;

namespace searchviewtest {

// The column with its search over a rig whose searches are routed by account.
struct Column {
  // Routing by account makes a search sent to account A appear as "search.query/A", so each
  // account's reply is scripted and counted separately.
  Rig rig{pimo::test::search::routedBySearchAccount, false};
  // Members are destroyed in reverse order, so the order here matters: the view goes first, while
  // the properties, defaults, clock and model it was given are still alive, and the defaults go
  // before the directory holding their file.
  QTemporaryDir dir;
  std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(dir.filePath("d.conf"));
  QProperty<MailListCategory> category{MailListCategory::all};
  QProperty<bool> searchShown{false};
  // Counts calls of the view's single-selection action, so a test can tell a hit chosen by the
  // user from one the model opened by itself.
  int singles = 0;
  std::unique_ptr<ThreadListView> view;

  // Two accounts by default, which gives one request per account and search; tests of the
  // single-account behaviour pass just one. The folder set here is what "Current Mailbox" stands
  // for and what ends up in the query as "folder:inbox".
  explicit Column(std::initializer_list<json> accounts = {account("A"), account("B")}) {
    rig.model->setSelectedFolder(QStringLiteral("inbox"));
    rig.model->setAccounts(accountsOf(accounts));
    ThreadListViewInputs in;
    in.mailbox = rig.model.get();
    in.clock = &rig.clock;
    // The view gets bindings to these properties, not copies of their values, so a test opens the
    // search by setting searchShown and sees the view's own close in the same property.
    in.category = QBindable<MailListCategory>(&category);
    in.isSearchBarShown = QBindable<bool>(&searchShown);
    in.singleSelection = [this] { ++singles; };
    in.defaults = defaults.get();
    view = std::make_unique<ThreadListView>(std::move(in));
    view->resize(390, 700);
    view->show();
    // QApplication::focusWidget() is null unless a window of the application is active, so the
    // focus checks in the tests depend on this.
    QApplication::setActiveWindow(view.get());
    drainEvents();
  }
  MailboxModel& m() { return *rig.model; }
  ThreadListSearchBar& bar() { return *view->searchBar(); }
  ThreadListSearchChips& chips() { return *view->searchChips(); }
  ThreadListSearchResults& results() { return *view->searchResults(); }
  QLineEdit& field() { return *bar().field()->lineEdit(); }
  void open() {
    searchShown = true;
    drainEvents();
  }
  // Counts requests, not searches by the user: with two accounts one search adds 2. The total runs
  // from the start of the test, so later checks compare with 4 and 6 rather than starting again at
  // 0.
  std::size_t searches() const {
    std::size_t n = 0;
    for (auto& s : rig.transport->sent())
      if (s.method.rfind("search.query/", 0) == 0) ++n;
    return n;
  }
  // Runs a search of the text at once and waits for it.
  void search(const QString& text) {
    // Setting the text alone leaves the search to the typing pause; scheduling it here and waiting
    // for it means the manual clock need not be advanced. Replies must be scripted before this is
    // called.
    m().startSearch(text);
    finish(m().scheduleSearch());
    drainEvents();
  }
};

// The action of a menu (or of its submenus) with that text.
QAction* entry(QMenu* menu, const QString& text) {
  // Depth first, in menu order, and an action is compared before its own submenu is entered. The
  // first match wins, so a text that occurs in several submenus has to be looked up from the right
  // submenu. Returns null when nothing matches, which tests use to check that an entry is absent.
  for (QAction* action : menu->actions()) {
    if (action->text() == text) return action;
    if (action->menu())
      if (QAction* inner = entry(action->menu(), text)) return inner;
  }
  return nullptr;
}

// Kept as an artifact of the test run, to look at.
void keepImage(QWidget* widget, const char* name) {
  // The file goes to PIMO_TEST_ARTIFACTS, or to the temporary directory when that is unset. A
  // failed save marks the test as failed, but QVERIFY returns only from this helper, so the
  // calling test runs on.
  const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS", QDir::tempPath());
  QVERIFY(widget->grab().save(QStringLiteral("%1/%2.png").arg(artifacts, QString::fromUtf8(name))));
}

// Plain separators are left out, but a separator with a text, which is how QMenu makes a section
// heading, is kept. That is how a heading such as "Saved Searches" can be checked.
QStringList texts(QMenu* menu) {
  QStringList out;
  for (QAction* action : menu->actions())
    if (!action->isSeparator() || !action->text().isEmpty()) out << action->text();
  return out;
}

}  // namespace searchviewtest

using namespace searchviewtest;

// Qt Test runs each private slot as a test of its own. Every one builds a fresh Column, so no
// replies, clock time or saved searches carry over. Replies are scripted ahead of the step that
// sends the request, and events are drained before the widgets are checked.
class ThreadListSearchTest : public QObject {
  Q_OBJECT

  Q_SLOT void typingSearchesOnceAfterThePause() {
    Column c;
    c.open();
    QVERIFY(c.bar().isVisible());
    QCOMPARE(QApplication::focusWidget(), &c.field());
    QCOMPARE(c.field().placeholderText(), QString("Search this mailbox"));
    c.rig.reply("search.query/A", searchReply(json::array()));
    c.rig.reply("search.query/B", searchReply(json::array()));
    // Each key has to restart the pause. The keys fall at 0, 100 and 200 ms and the loop ends at
    // 300 ms, so a pause of 250 ms counted from the first key would already have sent a search.
    for (const char* key : {"b", "i", "l"}) {
      QTest::keyClicks(&c.field(), key);
      c.rig.clock.advance(100ms);
      drainEvents();
    }
    QCOMPARE(c.m().searchText(), QString("bil"));
    QCOMPARE(c.searches(), std::size_t(0));
    // 100 ms have passed since the last key; 149 more make 249, one short of the pause. The next
    // single millisecond reaches 250 and sends the search.
    c.rig.clock.advance(149ms);
    settle();
    QCOMPARE(c.searches(), std::size_t(0));
    c.rig.clock.advance(1ms);
    QVERIFY(waitUntil([&] { return !c.m().isSearching(); }));
    QCOMPARE(c.rig.count("search.query/A"), std::size_t(1));
    QCOMPARE(c.rig.count("search.query/B"), std::size_t(1));
    // The query sent is the typed text plus the folder of the current scope, while the model's
    // search text stays "bil".
    QCOMPARE(QString::fromStdString(c.rig.params("search.query/A", 0)["query"].get<std::string>()),
             QString("bil folder:inbox"));
    // Return searches at once.
    c.rig.reply("search.query/A", searchReply(json::array()));
    c.rig.reply("search.query/B", searchReply(json::array()));
    QTest::keyClick(&c.field(), Qt::Key_Return);
    // Two more requests on top of the first two, without the clock having moved: Return does not
    // wait for the pause.
    QVERIFY(waitUntil([&] { return c.searches() == 4; }));
    // The current scope sends nothing; the menu has no "Current Account" in all accounts.
    c.bar().scopeMenu()->aboutToShow();
    QCOMPARE(texts(c.bar().scopeMenu()), (QStringList{"Current Mailbox", "All Accounts"}));
    entry(c.bar().scopeMenu(), "Current Mailbox")->trigger();
    // Four times the typing pause, so a search wrongly scheduled by choosing the same scope would
    // have been sent by now.
    c.rig.clock.advance(1s);
    settle();
    QCOMPARE(c.searches(), std::size_t(4));
    c.rig.reply("search.query/A", searchReply(json::array()));
    c.rig.reply("search.query/B", searchReply(json::array()));
    entry(c.bar().scopeMenu(), "All Accounts")->trigger();
    drainEvents();
    QCOMPARE(c.field().placeholderText(), QString("Search all accounts"));
    QCOMPARE(c.bar().scopeButton()->text(), QString("All Accounts"));
    // A changed scope goes through the same 250 ms pause as typing, then adds one request per
    // account: 4 + 2 = 6.
    c.rig.clock.advance(250ms);
    QVERIFY(waitUntil([&] { return c.searches() == 6; }));
  }

  Q_SLOT void optionsMenuFilters() {
    Column c;
    c.open();
    QMenu* options = c.bar().optionsMenu();
    c.m().startSearch("x");
    drainEvents();
    // The filter works as a toggle on the text itself: "x" becomes "x is:unread", and a second
    // trigger takes the token out again.
    entry(options, "Unread")->trigger();
    QCOMPARE(c.m().searchText(), QString("x is:unread"));
    drainEvents();
    entry(options, "Unread")->trigger();
    QCOMPARE(c.m().searchText(), QString("x"));

    // Subject with two words: quoted, and the other subject token goes.
    c.m().startSearch("subject:old  x");
    drainEvents();
    entry(options, "Subject")->trigger();
    // Opened from the menu, the editor is tied to a kind of filter and not to a token, hence no
    // token index. It still starts with the value of the subject token already in the text.
    QCOMPARE(c.bar().activeSearchFilterKind(), std::optional(MailSearchFilterKind::subject));
    QCOMPARE(c.bar().editingSearchTokenIndex(), std::nullopt);
    MailSearchFilterSheet* editor = c.bar().filterEditor();
    QVERIFY(editor && editor->isVisible());
    QCOMPARE(editor->valueField()->text(), QString("old"));
    editor->valueField()->setText("two words");
    editor->applyButton()->click();
    // From "subject:old  x" the old token is dropped, the double space goes with it, and the new
    // token is appended at the end, in quotes because its value contains a space.
    QCOMPARE(c.m().searchText(), QString(R"(x subject:"two words")"));
    QVERIFY(!c.bar().activeSearchFilterKind());
    QVERIFY(!c.bar().filterEditor());
    // Focus has to come back to the field after the editor closes so typing can go on; it may take
    // some turns of the event loop, hence the wait.
    QVERIFY(waitUntil([&] { return QApplication::focusWidget() == &c.field(); }));

    // An after date not before the query's before date cannot be applied.
    c.m().startSearch("before:2026-01-10");
    drainEvents();
    entry(options, "After Date")->trigger();
    editor = c.bar().filterEditor();
    QVERIFY(editor);
    // The same day on both ends is refused, so the comparison is strict: 10 January fails against
    // before:2026-01-10, and 9 January passes.
    editor->dateField()->setDate(QDate(2026, 1, 10));
    QVERIFY(!editor->applyButton()->isEnabled());
    // Called directly, past the disabled button: apply() must refuse an invalid date by itself and
    // leave the text alone.
    editor->apply();
    QCOMPARE(c.m().searchText(), QString("before:2026-01-10"));
    editor->dateField()->setDate(QDate(2026, 1, 9));
    QVERIFY(editor->applyButton()->isEnabled());
    editor->cancelButton()->click();
    QVERIFY(!c.bar().filterEditor());
    QCOMPARE(c.m().searchText(), QString("before:2026-01-10"));
    c.m().startSearch(QString());
  }

  Q_SLOT void chips() {
    Column c;
    c.open();
    c.m().startSearch("x from:billing");
    drainEvents();
    QVERIFY(c.chips().isVisible());
    // Buttons are looked up by the position of their token in the query, not by counting chips:
    // "x" is token 0 and has no filter, so the sender chip is number 1.
    QAbstractButton* from = c.chips().editButton(1);
    QVERIFY(from);
    QCOMPARE(from->objectName(), QString("mail.search.filter.1"));
    QCOMPARE(from->accessibleName(), QString("From Sender billing"));
    QCOMPARE(c.chips().removeButton(1)->accessibleName(), QString("Remove Filter"));
    // Editing opens the editor at the chip, with the token's value.
    from->click();
    QCOMPARE(c.bar().editingSearchTokenIndex(), std::optional(1));
    QCOMPARE(c.bar().filterEditor()->valueField()->text(), QString("billing"));
    c.bar().filterEditor()->cancelButton()->click();
    c.chips().removeButton(1)->click();
    QCOMPARE(c.m().searchText(), QString("x"));
    drainEvents();
    // The remaining "x" is a plain word, and without a filter token the whole chip row hides.
    QVERIFY(!c.chips().isVisible());
    // A subject value with a space shows without quotes; a flag chip toggles off.
    c.m().startSearch(R"(is:starred a SUBJECT:"q r")");
    drainEvents();
    // Tokens here are is:starred (0), a (1) and SUBJECT (2). The upper-case key is still
    // recognised as a subject filter.
    QCOMPARE(c.chips().editButton(2)->accessibleName(), QString("Subject q r"));
    QCOMPARE(c.chips().editButton(0)->accessibleName(), QString("Starred"));
    c.chips().editButton(0)->click();
    // Removing one token leaves the others as they were typed, including the upper-case key and
    // the quotes.
    QCOMPARE(c.m().searchText(), QString(R"(a SUBJECT:"q r")"));
    c.m().startSearch(QString());
  }

  Q_SLOT void closingClearsAndReopeningFocuses() {
    Column c;
    c.open();
    c.rig.reply("search.query/A", searchReply(json::array({searchHit("a1", 5)})));
    c.rig.reply("search.query/B", searchReply(json::array()));
    c.search("bill");
    QCOMPARE(c.m().searchResults().size(), std::size_t(1));
    // An error is set beforehand so the check after closing proves that it was cleared; the hit
    // and the text above serve the same purpose.
    c.m().setSavedSearchError(QString("gone"));
    c.bar().closeButton()->click();
    drainEvents();
    // The close button writes through the binding into the property owned by the test, so its
    // owner learns that the bar is gone.
    QVERIFY(!c.searchShown.value());
    QVERIFY(!c.bar().isVisible());
    QCOMPARE(c.m().searchText(), QString());
    QVERIFY(c.m().searchResults().empty());
    QVERIFY(!c.m().savedSearchError());
    // Ctrl+Alt+F brings it back with an empty, focused field.
    QCOMPARE(c.view->searchMailAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F));
    QCOMPARE(c.view->searchMailAction()->text(), QString("Search Mail"));
    c.view->searchMailAction()->trigger();
    drainEvents();
    QVERIFY(c.searchShown.value() && c.bar().isVisible());
    QCOMPARE(c.field().text(), QString());
    QCOMPARE(QApplication::focusWidget(), &c.field());
  }

  Q_SLOT void savedSearchesMenu() {
    Column c({account("ann")});
    // With an account selected, the saved search belongs to it, which is why the labels below end
    // in its address.
    c.m().setSelectedAccountID(QString("ann"));
    c.open();
    QMenu* options = c.bar().optionsMenu();
    c.m().startSearch("   ");
    drainEvents();
    // Text of spaces only counts as no search, so there is nothing to save. The manage submenu
    // appears only once a saved search exists.
    QVERIFY(!entry(options, "Save Current Search")->isEnabled());
    QVERIFY(!entry(options, "Save and Pin Search")->isEnabled());
    QVERIFY(!entry(options, "Manage Saved Searches"));
    c.m().startSearch("Tom & Jerry");
    drainEvents();
    entry(options, "Save and Pin Search")->trigger();
    drainEvents();
    // Pinning must reach the stored defaults as well as the menu, or the pin would not outlive the
    // view.
    QVERIFY(c.defaults->string("mail.savedSearches").contains(R"("isPinned":true)"));
    // The star marks a pinned entry. The ampersand is doubled because a single one in an action's
    // text marks a mnemonic; the saved name itself keeps one, as the rename field shows further
    // down.
    const QString label = "★ Tom && Jerry · Current Mailbox · ann@pimo.test";
    QVERIFY(entry(options, label));
    QVERIFY(texts(options).contains("Saved Searches"));
    QMenu* manage = entry(options, "Manage Saved Searches")->menu();
    QVERIFY(manage);
    QCOMPARE(texts(entry(manage, label)->menu()), (QStringList{"Rename…", "Unpin", "Delete"}));
    // Rename: Save is disabled for a blank name; the name stays with the entry.
    entry(entry(manage, label)->menu(), "Rename…")->trigger();
    SavedSearchRenameDialog* alert = c.bar().renameDialog();
    QVERIFY(alert && alert->isVisible());
    QCOMPARE(alert->windowTitle(), QString("Rename Saved Search"));
    QCOMPARE(alert->nameField()->text(), QString("Tom & Jerry"));
    QCOMPARE(alert->nameField()->placeholderText(), QString("Name"));
    alert->nameField()->setText("  ");
    QVERIFY(!alert->saveButton()->isEnabled());
    // The name is saved without the surrounding spaces: " Cartoons " gives "Cartoons".
    alert->nameField()->setText(" Cartoons ");
    alert->saveButton()->click();
    drainEvents();
    QVERIFY(!c.bar().renameDialog());
    // Renaming changes only the name part of the label; the pin, the scope and the account stay.
    QVERIFY(entry(options, "★ Cartoons · Current Mailbox · ann@pimo.test"));
    // Found by descending through the manage submenu into the entry's own one. The text is
    // unambiguous only because a single search is saved.
    entry(options, "Unpin")->trigger();
    drainEvents();
    QVERIFY(entry(options, "Cartoons · Current Mailbox · ann@pimo.test"));
    entry(options, "Clear Saved Searches")->trigger();
    drainEvents();
    QVERIFY(!entry(options, "Manage Saved Searches"));
    c.m().startSearch(QString());
  }

  // While the results cover the conversations, the conversations' rows
  // report themselves hidden (a screen reader meets each hit once); when the
  // search ends they show again.
  Q_SLOT void coveredConversationsReportHidden() {
    Column c;
    c.m().setThreads(threadsOf(json::array({summary("A", "t1"), summary("A", "t2")})));
    c.m().setLoadState(MailboxLoadState::loaded());
    // Five steps of 16 ms, 80 ms in all. The clock is manual, so an animation moves only when the
    // test advances it.
    for (int i = 0; i < 5; ++i) {  // the rows' first reveal
      drainEvents();
      c.rig.clock.advance(16ms);
    }
    drainEvents();
    // The rows a screen reader finds showing, of all the list's rows.
    auto shownRows = [](QAbstractItemView* list) {
      // Returns the rows not reported invisible and the total of rows. The total is needed to tell
      // "all rows hidden" from "no rows at all".
      int shown = 0;
      QAccessibleTableInterface* table = QAccessible::queryAccessibleInterface(list)->tableInterface();
      for (int row = 0; row < table->rowCount(); ++row)
        if (QAccessibleInterface* cell = table->cellAt(row, 0); cell && !cell->state().invisible) ++shown;
      return std::pair(shown, table->rowCount());
    };
    QCOMPARE(c.view->contentKind(), ThreadListContent::list);
    auto [shown, rows] = shownRows(c.view->listView());
    // Guards the comparison that follows, which 0 == 0 would also satisfy. The list may have more
    // rows than the two conversations, so no exact count is expected.
    QVERIFY(rows >= 2);
    QCOMPARE(shown, rows);
    c.open();
    c.rig.reply("search.query/A", searchReply(json::array({searchHit("a0", 50), searchHit("a1", 40)})));
    c.rig.reply("search.query/B", searchReply(json::array({searchHit("b0", 30)})));
    c.rig.reply("mail.getThread", threadReply("a0", json::array({message("m0", 5)})));  // the model opens the first
    c.search("bill");
    QCOMPARE(c.view->contentKind(), ThreadListContent::search);
    // Two hits from A and one from B, each exposed in the results list.
    QCOMPARE(shownRows(c.results().listView()), std::pair(3, 3));
    std::tie(shown, rows) = shownRows(c.view->listView());
    QVERIFY(rows >= 2);
    // The rows must still exist and merely report themselves hidden, as the check on rows before
    // this one ensures.
    QCOMPARE(shown, 0);
    c.m().startSearch(QString());
    drainEvents();
    QCOMPARE(c.view->contentKind(), ThreadListContent::list);
    std::tie(shown, rows) = shownRows(c.view->listView());
    QCOMPARE(shown, rows);
  }

  Q_SLOT void resultsPagingAndFailure() {
    Column c;
    c.open();
    json first = json::array();
    // Dates fall from 1000 to 971, while B's hit has 2000. The merged list is newest first, so b0
    // is row 0, the thread the model opens, and a29 is row 30.
    for (int i = 0; i < 30; ++i) first.push_back(searchHit("a" + std::to_string(i), 1000 - i));
    // The final arguments say that more hits remain and give the cursor to continue from; each
    // account has its own.
    c.rig.reply("search.query/A", searchReply(first, "full", std::nullopt, true, "ca"));
    c.rig.reply("search.query/B", searchReply(json::array({searchHit("b0", 2000)}), "full", std::nullopt, true, "cb"));
    c.rig.reply("mail.getThread", threadReply("b0", json::array({message("mb", 5)})));  // the model opens the first
    c.search("bill");
    QCOMPARE(c.view->contentKind(), ThreadListContent::search);
    QVERIFY(c.results().isVisible() && c.results().showsHits());
    // 30 hits from A and one from B. Rows 0 and 30, checked next, belong to different accounts.
    QCOMPARE(c.results().hits()->rowCount(), 31);
    // Every hit of two accounts in all accounts shows its badge.
    for (int row : {0, 30})
      QVERIFY(c.results().hits()->data(c.results().hits()->index(row), SearchResultItemModel::AccountNameRole).isValid());
    // Only the last hit asks for the next page: nothing until the list ends.
    settle();
    QCOMPARE(c.searches(), std::size_t(2));
    QVERIFY(!c.results().hits()->canFetchMore({}) || c.results().listView()->verticalScrollBar()->value() == 0);
    c.rig.reply("search.query/A", searchReply(json::array({searchHit("a30", 1)}), "full", std::nullopt, false));
    // Only B fails, so this shows that one account's error neither discards the other's page nor
    // the hits already listed.
    c.rig.fail("search.query/B", "B is down");
    c.results().listView()->scrollToBottom();
    QVERIFY(waitUntil([&] { return c.searches() == 4 && !c.m().isLoadingMoreSearchResults(); }));
    drainEvents();
    QCOMPARE(QString::fromStdString(c.rig.params("search.query/A", 1)["cursor"].get<std::string>()), QString("ca"));
    // The 31 hits from before plus a30 from A's second page; b0 stays although B's next page
    // failed.
    QCOMPARE(c.results().hits()->rowCount(), 32);
    QVERIFY(c.results().partialFailure()->isVisible());
    QVERIFY(c.results().partialFailureText()->text().contains("B is down"));
    QVERIFY(c.results().tryAgainButton()->isVisible());
    keepImage(c.view.get(), "thread_list_search_partial_failure");
    // "Try again" runs the whole search again.
    c.rig.reply("search.query/A", searchReply(json::array({searchHit("a0", 5), searchHit("a1", 4)})));
    c.rig.reply("search.query/B", searchReply(json::array()));
    c.rig.reply("mail.getThread", threadReply("a0", json::array({message("m0", 5)})));  // the model opens the first
    c.results().tryAgainButton()->click();
    // Two requests more, 4 + 2 = 6. The hits are replaced by a0 and a1 rather than added to, and
    // with both accounts answering the failure strip goes away.
    QVERIFY(waitUntil([&] { return c.searches() == 6 && !c.m().isSearching(); }));
    drainEvents();
    QVERIFY(!c.results().partialFailure()->isVisible());
    // Choosing a hit opens it, then the single-selection action.
    c.rig.reply("mail.getThread", threadReply("a1", json::array({message("m1", 5)})));
    QListView* list = c.results().listView();
    // A list view gets its mouse events on the viewport, and visualRect() is in viewport
    // coordinates. Row 1 is a1, because a0 has the later date and was already opened as the first
    // hit.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(c.results().hits()->index(1)).center());
    // Exactly one call is expected: the openings the model did by itself after each search must
    // not count. The result is kept in a variable so the sent requests can be printed before
    // QVERIFY leaves the test.
    const bool opened = waitUntil([&] { return c.singles == 1; });
    if (!opened)
      for (auto& sent : c.rig.transport->sent()) qWarning("sent %s %s", sent.method.c_str(), sent.params.constData());
    QVERIFY(opened);
    QCOMPARE(c.m().selectedThreadKey(), std::optional(mailThreadKey("A", "a1")));
    QVERIFY(c.results().hits()->data(c.results().hits()->index(1), SearchResultItemModel::IsSelectedRole).toBool());
    c.m().startSearch(QString());
  }

  Q_SLOT void coveragePanel() {
    // A single account keeps this to one request per search and allows the check that hits then
    // carry no account badge.
    Column c({account("A")});
    c.open();
    c.rig.reply("search.query/A",
                searchReply(json::array({searchHit("a0", 5)}), "full", std::string("REMOTE_SEARCH_UNRELIABLE")));
    c.search("bill");
    // The warning in the reply brings up the panel even though the search found a hit.
    QVERIFY(c.results().coveragePanel()->isVisible());
    QVERIFY(c.results().bodyIndexActions()->isVisible());
    QVERIFY(c.results().downloadMenuButton()->isVisible());
    QCOMPARE(c.results().downloadMenuButton()->text(), QString("Download Search Coverage"));
    QCOMPARE(texts(c.results().downloadMenuButton()->menu()), (QStringList{"Last 7 Days", "Last 30 Days"}));
    // One account: no badge.
    QVERIFY(!c.results().hits()->data(c.results().hits()->index(0), SearchResultItemModel::AccountNameRole).isValid());
    // The gate holds back the reply, so the download stays in its running state while the buttons
    // and the status text are checked.
    auto gate = std::make_shared<pimo::test::ScriptedGate>();
    c.rig.reply("search.indexBodyRange/A", json::object(), gate);
    entry(c.results().downloadMenuButton()->menu(), "Last 7 Days")->trigger();
    drainEvents();
    QVERIFY(c.m().isIndexingSearchBodies());
    QVERIFY(c.results().pauseButton()->isVisible());
    QVERIFY(!c.results().downloadMenuButton()->isVisible());
    QCOMPARE(c.results().bodyIndexStatusText()->text(), QString("Preparing search coverage…"));
    keepImage(c.view.get(), "thread_list_search_coverage_download");
    // The pause takes effect when the step in flight returns.
    c.results().pauseButton()->click();
    // Opened only after the pause was clicked; the other way round, the step could return before
    // the pause was asked for.
    gate->open();
    QVERIFY(waitUntil([&] { return !c.m().isIndexingSearchBodies(); }));
    drainEvents();
    QVERIFY(c.results().downloadMenuButton()->isVisible());
    QVERIFY(!c.results().pauseButton()->isVisible());
    // After a pause the download menu is offered again, but the status row stays, with the pause
    // icon, so the stop remains visible. The icon is recognised by its object name.
    QVERIFY(c.results().bodyIndexStatusRow()->isVisible());
    QCOMPARE(c.results().bodyIndexStatusIcon()->objectName(), QString("pause.circle"));
    c.m().startSearch(QString());
  }

  Q_SLOT void noMatches() {
    Column c({account("A")});
    c.open();
    // No hits, yet more remains behind a cursor: the view must offer to search on instead of
    // stating that nothing matches.
    c.rig.reply("search.query/A", searchReply(json::array(), "full", std::nullopt, true, "c1"));
    c.search("zzz");
    QVERIFY(!c.results().showsHits());
    QVERIFY(c.results().noMatchesState());
    QCOMPARE(c.results().noMatchesState()->title(), QString("More remote mail can be searched"));
    c.rig.reply("search.query/A", searchReply(json::array()));
    c.results().noMatchesState()->actionButton()->click();
    // The button continues the same search from "c1" and does not start over. This reply has no
    // further pages, so the title then changes to the final "No matches".
    QVERIFY(waitUntil([&] { return c.searches() == 2 && !c.m().isLoadingMoreSearchResults(); }));
    drainEvents();
    QCOMPARE(QString::fromStdString(c.rig.params("search.query/A", 1)["cursor"].get<std::string>()), QString("c1"));
    QCOMPARE(c.results().noMatchesState()->title(), QString("No matches"));
    QCOMPARE(c.results().noMatchesState()->messageLabel()->text(),
             QString("Try a different sender, subject, or keyword."));
    QCOMPARE(c.view->titleLabel()->text(), QString("Search"));
    keepImage(c.view.get(), "thread_list_search_no_matches");
    c.m().startSearch(QString());
  }
};

// The test class is declared in a .cpp file, so the moc output has to be included at the end of
// this same file; without it the class has no meta-object and the program does not link.
PIMO_APP_TEST(ThreadListSearchTest)
#include "thread_list_search_test.moc"
