// The thread list column offscreen over a scripted mailbox: what each main
// content row shows, the header and its category menu, the category resets,
// the banners, the footer, selection both ways, paging from the list's end,
// and row images in both appearances and densities (kept as artifacts).
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QProperty>
#include <QtCore/QStringListModel>
#include <QtCore/QTemporaryDir>
#include <QtCore/qfloat16.h>
#include <QtGui/QAccessible>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolButton>

#include "PimoMac/mail/ThreadListView.h"
#include "PimoMac/mail/ThreadListItemModel.h"
#include "PimoMac/support/Appearance.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/PimoComponents.h"
#include "PimoMac/views/ConversationList.h"
#include "PimoMac/views/ThreadRowDelegate.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::mailbox;
using namespace std::chrono_literals;
using pimo::test::drainEvents;
namespace wire = pimo::wire;

namespace viewtest {

// Runs the real thread list widget against a scripted mailbox model and a clock moved by hand,
// then checks what a user or a screen reader would meet. A test sets up the model in a Column,
// calls build to create and show the view, and mostly calls reveal to step the clock until the
// rows are in. Replies are scripted before the click, key or scroll that requests them, and
// drainEvents or settle lets queued work finish before results are compared. Some tests leave the
// column aside and drive the row delegate directly, or set the list beside a stock QListView. The
// threads come from this builder, for a range that excludes its end.
json threadRange(int from, int to, const std::string& account = "A") {
  json list = json::array();
  for (int i = from; i < to; ++i) {
    // Every third thread is unread, starting with t0. The range 0 to 30 therefore holds 10 unread
    // threads, which the header test counts on.
    json t = summary(account, "t" + std::to_string(i), i % 3 == 0, i % 4 == 0);
    t["sender"] = i % 2 ? "Ann Sender" : "Bob Writer";
    t["subject"] = "Weekly report " + std::to_string(i);
    t["snippet"] = "The numbers for week " + std::to_string(i) + " are in, and they look better than last time.";
    t["hasAttachment"] = i % 5 == 0;
    list.push_back(t);
  }
  return list;
}

// The column over a rig, 390 × 800, with its own appearance store.
struct Column {
  // The members are destroyed in reverse order. The view is declared last so that it goes first,
  // while the model, the clock, the defaults and the bound properties it was given still exist.
  Rig rig;
  // Declared before the defaults, whose initializer takes its path from here. The settings live in
  // a temporary directory, so the user's own neither affect a test nor get changed by it.
  QTemporaryDir dir;
  std::unique_ptr<UserDefaults> defaults = std::make_unique<UserDefaults>(dir.filePath("d.conf"));
  QProperty<MailListCategory> category{MailListCategory::all};
  QProperty<bool> searchShown{false};
  // Count the calls of the view's three callbacks, so a test can tell once from twice or not at
  // all.
  int added = 0;
  int singles = 0;
  int reveals = 0;
  std::unique_ptr<ThreadListView> view;

  // The folder is chosen before there is a view. Without accounts the column is in the state that
  // leads to the request to add one.
  explicit Column(bool withAccounts = true) {
    rig.model->setSelectedFolder(QStringLiteral("inbox"));
    if (withAccounts) rig.model->setAccounts(accountsOf({account("A")}));
  }
  // Call it after the model is set up, since the view is shown at once and its first content is
  // what many tests check. The Column keeps the ownership; the reference is good for as long as
  // the Column lives and build is not called again.
  ThreadListView& build() {
    ThreadListViewInputs in;
    in.mailbox = rig.model.get();
    in.clock = &rig.clock;
    // Bindables work both ways: a test sets the property to change the view, and the view writes
    // it back when a menu entry is chosen or another folder resets the category.
    in.category = QBindable<MailListCategory>(&category);
    in.isSearchBarShown = QBindable<bool>(&searchShown);
    // The callbacks hold this, so a Column has to stay where it was built.
    in.addAccount = [this] { ++added; };
    in.singleSelection = [this] { ++singles; };
    in.listDidFinishFirstReveal = [this] { ++reveals; };
    in.defaults = defaults.get();
    view = std::make_unique<ThreadListView>(std::move(in));
    // The fixed size decides how many rows fit, which the tests that scroll or click on rows
    // depend on.
    view->resize(390, 800);
    view->show();
    drainEvents();
    return *view;
  }
  // Takes the clock forward by 5 × 16 = 80 ms without waiting in real time. Events are drained on
  // both sides of each step: before it, so that newly queued work can set its timers, and after
  // it, so that what came due can run.
  void reveal() {
    for (int i = 0; i < 5; ++i) {
      drainEvents();
      rig.clock.advance(16ms);
      drainEvents();
    }
    QApplication::processEvents();
  }
  // Finds a widget anywhere below the view, or gives null. The tests use the null to show that a
  // banner or button is gone, so such a widget has to be deleted or detached, not merely hidden.
  template <class W = QWidget>
  W* named(const QString& name) const {
    return view->findChild<W*>(name);
  }
  // Looks only inside the content shown now, so a placeholder elsewhere in the view is not picked
  // up. It is null when the content has none, for example while the list shows.
  PimoStateView* state() const { return view->currentContent()->findChild<PimoStateView*>(); }
};

// Separators become "|", so one list comparison covers the texts, their order and where the
// separators stand.
QStringList actionNames(QMenu* menu) {
  QStringList names;
  for (QAction* action : menu->actions()) names << (action->isSeparator() ? QStringLiteral("|") : action->text());
  return names;
}

// The list's keyboard steps, open to the test: ours over the column's rows,
// and a stock QListView of as many rows of the same height.
struct ConversationSteps : ConversationList {
  using ConversationList::ConversationList;
  using ConversationList::moveCursor;
  // The directions put to both lists. MoveNext and MovePrevious are not among them.
  static constexpr CursorAction kMoves[] = {MoveDown, MoveUp,  MovePageDown, MovePageUp,
                                            MoveHome, MoveEnd, MoveLeft,     MoveRight};
};
// QListView keeps moveCursor protected. The using declaration only opens it and overrides nothing,
// so the stock behavior stays the measure.
struct StockSteps : QListView {
  using QListView::moveCursor;
};
// Gives the stock list rows as tall as the conversation list's. Page steps depend on how many rows
// fit, so the two could not be compared otherwise.
class RowsOfHeight : public QStyledItemDelegate {
 public:
  explicit RowsOfHeight(int height) : height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return {option.rect.width(), height_};
  }

 private:
  int height_;
};

}  // namespace viewtest

using namespace viewtest;

// The slots build their own columns and delegates, so they do not depend on each other's mailbox.
// The Appearance singleton does outlive a slot, and rowImages puts it back when it is done.
class ThreadListViewTest : public QObject {
  Q_OBJECT

  Q_SLOT void placeholders() {
    {
      // Each case has its own block, so this column and its view are gone before the next ones are
      // made.
      Column column(false);
      column.rig.model->setLoadState(MailboxLoadState::loaded());
      ThreadListView& view = column.build();
      QCOMPARE(view.contentKind(), ThreadListContent::noAccounts);
      QCOMPARE(column.state()->title(), QStringLiteral("No Accounts"));
      QCOMPARE(column.state()->messageLabel()->text(),
               QStringLiteral("Add a mail account to start receiving messages."));
      QCOMPARE(column.state()->actionButton()->objectName(), QStringLiteral("mail.empty.addAccount"));
      // The button calls the callback directly, so the count can be checked without draining
      // events.
      column.state()->actionButton()->click();
      QCOMPARE(column.added, 1);
    }
    {
      Column column;
      column.rig.model->setLoadState(MailboxLoadState::loading());
      ThreadListView& view = column.build();
      QCOMPARE(view.contentKind(), ThreadListContent::loading);
      QCOMPARE(view.currentContent()->findChild<PimoLoadingState*>()->text(), QStringLiteral("Loading Mail…"));
      // A finished load is not enough for the empty mailbox placeholder. While the receive health
      // is being loaded the content would be checkingRecovery, so the health is set too.
      column.rig.model->setLoadState(MailboxLoadState::loaded());
      column.rig.model->setReceiveHealthState(MailboxReceiveHealthState::loaded);
      drainEvents();
      // A custom account may limit what IMAP shows: recheck older mail.
      QCOMPARE(view.contentKind(), ThreadListContent::emptyMailbox);
      QCOMPARE(column.state()->title(), QStringLiteral("No Messages"));
      QCOMPARE(column.state()->actionButton()->objectName(),
               QStringLiteral("mail.pagination.emptyMailbox.retryHistory"));
      // Threads the category does not keep.
      column.rig.model->setThreads(threadsOf(threadRange(1, 3)));
      column.category = MailListCategory::newsletters;
      drainEvents();
      QCOMPARE(view.contentKind(), ThreadListContent::emptyCategory);
      QCOMPARE(column.state()->title(), QStringLiteral("Newsletters"));
      QCOMPARE(column.state()->messageLabel()->text(), QStringLiteral("No loaded messages match this category."));
      // Nothing more can be loaded here, so the empty category offers no button.
      QVERIFY(!column.state()->actionButton());
      // The two threads were only filtered out: setting the category back shows the list again
      // with no request or new threads.
      column.category = MailListCategory::all;
      drainEvents();
      QCOMPARE(view.contentKind(), ThreadListContent::list);
      QCOMPARE(view.currentContent(), static_cast<QWidget*>(view.listView()));
    }
  }

  // The retry button puts the model back to idle before it loads again. The test follows the
  // states on the way, because the end state alone would not show that.
  Q_SLOT void mailUnavailableTriesAgainFromIdle() {
    Column column(false);
    column.rig.model->setLoadState(MailboxLoadState::failed(QStringLiteral("The mail store is locked.")));
    ThreadListView& view = column.build();
    QCOMPARE(column.state()->title(), QStringLiteral("Mail Unavailable"));
    QCOMPARE(column.state()->messageLabel()->text(), QStringLiteral("The mail store is locked."));
    // Collects every state the model reports. The connection is made after build, so the first
    // entry comes from the button and not from the setup.
    QList<MailboxLoadState::Case> seen;
    connect(column.rig.model.get(), &MailboxModel::loadStateChanged, this,
            [&] { seen << column.rig.model->loadState().which(); });
    // Scripted before the click, because the click sends the request.
    column.rig.reply("account.list", {{"accounts", json::array()}, {"total", 0}, {"duplicateConflicts", json::array()}});
    column.state()->actionButton()->click();
    settle();
    QCOMPARE(column.rig.count("account.list"), std::size_t(1));
    // Checked before first(), which must not be called on an empty list.
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.first(), MailboxLoadState::Case::idle);
    // The reply holds no accounts, so the retry ends at the request to add one instead of the
    // error.
    QCOMPARE(view.contentKind(), ThreadListContent::noAccounts);
  }

  Q_SLOT void headerAndCategoryMenu() {
    Column column;
    column.rig.model->setLoadState(MailboxLoadState::loaded());
    column.rig.model->setThreads(threadsOf(threadRange(0, 30)));
    // The folder's own count, 120, differs on purpose from the 30 loaded threads, so the header
    // shows which of them it uses.
    wire::MailFolderStat inbox;
    inbox.folder = "inbox";
    inbox.total = 120;
    inbox.unread = 7;
    inbox.messageTotal = 300;
    inbox.remoteMessageTotal = 1000;
    column.rig.model->setFolderStats({inbox});
    ThreadListView& view = column.build();
    QCOMPARE(view.titleLabel()->objectName(), QStringLiteral("mail.listHeaderTitle"));
    QCOMPARE(view.titleLabel()->text(), QStringLiteral("All Inboxes"));
    QCOMPARE(view.subtitleLabel()->text(), QStringLiteral("120 conversations"));
    // The tooltip carries the full status line, while the visible subtitle has only the count.
    QCOMPARE(view.subtitleLabel()->toolTip(),
             QStringLiteral("120 conversations · 300 of 1000 messages loaded · 7 unread"));
    QToolButton* menuButton = view.categoryMenuButton();
    QCOMPARE(menuButton->objectName(), QStringLiteral("mail.category.menu"));
    QCOMPARE(menuButton->accessibleName(), QStringLiteral("Filter Messages"));
    QCOMPARE(menuButton->text(), QStringLiteral("All"));
    QCOMPARE(actionNames(view.categoryMenu()),
             (QStringList{"Unread", "Starred", "Attachments", "Newsletters", "All"}));
    // Entry 0 is Unread. The category is written through the bindable at once; the button's text
    // and the subtitle follow only after the events are drained.
    view.categoryMenu()->actions().at(0)->trigger();
    QCOMPARE(column.category.value(), MailListCategory::unread);
    drainEvents();
    QCOMPARE(menuButton->text(), QStringLiteral("Unread"));
    // The category counts the loaded threads it keeps: t0, t3 and so on to t27 make 10. The
    // folder's 7 unread are not used.
    QCOMPARE(view.subtitleLabel()->text(), QStringLiteral("10 conversations"));
    // The separator and Clear Filter are there only while a filter is set.
    QCOMPARE(actionNames(view.categoryMenu()),
             (QStringList{"Unread", "Starred", "Attachments", "Newsletters", "All", "|", "Clear Filter"}));
    QCOMPARE(view.categoryMenu()->actions().last()->objectName(), QStringLiteral("mail.category.clear"));

    // The all-accounts inbox keeps the category; another folder resets it.
    column.rig.model->setSelectedFolder(QStringLiteral("inbox"));
    QCOMPARE(column.category.value(), MailListCategory::unread);
    // The category is checked straight after the folder change, with no events drained in between:
    // the reset happens within the setter's call.
    column.rig.model->setSelectedFolder(QStringLiteral("archive"));
    QCOMPARE(column.category.value(), MailListCategory::all);
    column.rig.model->setSelectedFolder(QStringLiteral("inbox"));
    // The folder is the inbox again, so the starred category holds until one account is chosen.
    // The change of account resets it even though the folder stays the same.
    column.category = MailListCategory::starred;
    column.rig.model->setSelectedAccountID(QStringLiteral("A"));
    QCOMPARE(column.category.value(), MailListCategory::all);
    column.category = MailListCategory::starred;
    // Going back to all accounts lands in the all-accounts inbox, which keeps the category.
    column.rig.model->setSelectedAccountID(std::nullopt);
    QCOMPARE(column.category.value(), MailListCategory::starred);

    // A search: the title "Search", the menu hidden, the matches counted.
    column.rig.model->setSelectedThreadSelectionIDs({mailThreadKey("A", "t1"), mailThreadKey("A", "t2")});
    drainEvents();
    QCOMPARE(view.subtitleLabel()->text(), QStringLiteral("2 selected"));
    // Two threads are still selected when the search starts, so the subtitle also shows that a
    // search's match count outranks the selection count.
    column.rig.model->setSearchText(QStringLiteral("report"));
    drainEvents();
    QCOMPARE(view.titleLabel()->text(), QStringLiteral("Search"));
    QCOMPARE(view.subtitleLabel()->text(), QStringLiteral("0 matches"));
    QVERIFY(menuButton->isHidden());
  }

  Q_SLOT void bannersAndFooter() {
    Column column;
    column.rig.model->setLoadState(MailboxLoadState::loaded());
    column.rig.model->setThreads(threadsOf(threadRange(0, 3)));
    column.rig.model->setReceiveHealthState(MailboxReceiveHealthState::loaded);
    // A status message flagged as a warning brings the banner with its retry button. Once the flag
    // is replaced by the recovering one, the banner stays but loses the button.
    column.rig.model->setMailSyncStatusMessage(QStringLiteral("The server did not answer."));
    column.rig.model->setMailSyncStatusIsWarning(true);
    ThreadListView& view = column.build();
    column.reveal();
    QWidget* banner = column.named(QStringLiteral("mail.syncStatus"));
    QVERIFY(banner);
    QVERIFY(column.named<QAbstractButton>(QStringLiteral("mail.syncStatus.retry")));
    column.rig.model->setMailSyncStatusIsWarning(false);
    column.rig.model->setMailSyncStatusIsRecovering(true);
    drainEvents();
    QVERIFY(!column.named<QAbstractButton>(QStringLiteral("mail.syncStatus.retry")));
    QCOMPARE(column.named(QStringLiteral("mail.syncStatus.symbol"))->accessibleName(),
             QStringLiteral("arrow.clockwise"));
    // This notice is separate from the sync banner, whose message is still set.
    column.rig.model->setSavedSearchError(QStringLiteral("The saved search is broken."));
    drainEvents();
    QVERIFY(column.named(QStringLiteral("mail.savedSearchNotice")));
    // Closing the search bar clears the error and the search.
    column.searchShown = true;
    // It is the change from shown to hidden that clears the error. The property starts out false
    // and an equal write notifies nobody, so it had to be set to true first.
    column.searchShown = false;
    QCOMPARE(column.rig.model->savedSearchError(), std::nullopt);

    // The footer: the server has nothing more; the custom account may recheck.
    QCOMPARE(view.rows()->footerRow(), 3);
    // Three threads take the rows 0 to 2, so the footer is row 3 and its widget can be found by
    // name.
    QWidget* complete = column.named(QStringLiteral("mail.pagination.complete"));
    QVERIFY(complete);
    QCOMPARE(complete->accessibleName(),
             QStringLiteral("No more messages are currently available from this mail server."));
    QVERIFY(column.named<QAbstractButton>(QStringLiteral("mail.pagination.retryHistory")));
    // The footer is a real widget set on its row's index, not something the delegate paints.
    QVERIFY(view.listView()->indexWidget(view.rows()->index(3)));
    // The callback is for the first reveal only: one call, although the clock was stepped five
    // times.
    QCOMPARE(column.reveals, 1);
    // The footer's row holds its whole content, with wrapping text (the
    // recheck note) and without (recent mail ready: a line and a button).
    auto footerFits = [&] {
      // The widget and the row are looked up again on each call, since a new footer state may
      // bring another widget or another height.
      QWidget* footer = view.listView()->indexWidget(view.rows()->index(3));
      const QRect row = view.listView()->visualRect(view.rows()->index(3));
      QVERIFY(row.height() >= footer->sizeHint().height());
      // Only direct children are taken, because their geometry is in the footer's own coordinates.
      // bottom() is the last pixel row inside: a child at 0 that is 40 high has the bottom 39 and
      // just fits a row of 40.
      for (QWidget* child : footer->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible()) QVERIFY2(child->geometry().bottom() < row.height(), qPrintable(child->objectName()));
    };
    footerFits();
    // More threads to load turn the complete footer into the one with the load button, so the same
    // fit is checked with a different content.
    column.rig.model->setHasMoreThreads(true);
    drainEvents();
    QVERIFY(column.named<QAbstractButton>(QStringLiteral("mail.pagination.loadMore")));
    footerFits();
    column.rig.model->setHasMoreThreads(false);
    drainEvents();

    // Without a status line, folders that failed to sync warn with a retry.
    QVERIFY(!column.named(QStringLiteral("mail.syncHealthWarning")));
    // The folder warning gives way to a status line, so the message is taken away before the
    // account's health is set.
    column.rig.model->setMailSyncStatusMessage(std::nullopt);
    // Account A reports 2 folders that failed, which is the number the warning reads out.
    column.rig.model->setAccountHealthByID(
        {{"A", decoded<wire::AccountHealth>(healthRow("A", {{"mailboxSyncFailureCount", 2}}))}});
    drainEvents();
    QWidget* warning = column.named(QStringLiteral("mail.syncHealthWarning"));
    QVERIFY(warning);
    QCOMPARE(warning->accessibleName(), QStringLiteral("2 mailbox folders need synchronization recovery."));
    QVERIFY(column.named<QAbstractButton>(QStringLiteral("mail.syncHealth.retry")));
    QVERIFY(!column.named(QStringLiteral("mail.syncStatus")));
  }

  // The footer's buttons are reachable without the mouse: the column's
  // accessible children hold the footer right after the list, as a group
  // whose buttons press, and Tab goes from the list to them, bringing the
  // footer into view.
  Q_SLOT void footerButtonsReachableByKeyboardAndAccessibility() {
    Column column;
    column.rig.model->setLoadState(MailboxLoadState::loaded());
    // 30 rows of at least 44 pixels make 1320, well over the column's 800, so the footer starts
    // out of sight.
    column.rig.model->setThreads(threadsOf(threadRange(0, 30)));
    column.rig.model->setReceiveHealthState(MailboxReceiveHealthState::loaded);
    column.rig.model->setHasMoreThreads(true);
    ThreadListView& view = column.build();
    column.reveal();
    QWidget* footer = view.footerWidget();
    QVERIFY(footer);
    auto* loadMore = column.named<QAbstractButton>(QStringLiteral("mail.pagination.loadMore"));
    QVERIFY(loadMore);

    // The keyboard: from the list, Tab reaches the footer's button and
    // scrolls the footer into view.
    view.activateWindow();
    // Qt reports a focus widget only while one of the application's windows is active, so the
    // focus checks below depend on this.
    QVERIFY(QTest::qWaitForWindowActive(&view));
    view.listView()->scrollToTop();
    view.listView()->setFocus();
    drainEvents();
    const QModelIndex footerIndex = view.rows()->index(view.rows()->footerRow());
    // The footer has to be outside the viewport now, or the check after Tab would not show that
    // anything scrolled.
    QVERIFY(!view.listView()->viewport()->rect().intersects(view.listView()->visualRect(footerIndex)));
    QTest::keyClick(view.listView(), Qt::Key_Tab);
    drainEvents();
    QCOMPARE(QApplication::focusWidget(), loadMore);
    // The whole footer has to be in view, not just an edge of it.
    QVERIFY(view.listView()->viewport()->rect().contains(view.listView()->visualRect(footerIndex)));
    QTest::keyClick(loadMore, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), view.listView());

    // From here on the same footer is reached through the accessibility tree. The list's place
    // among the column's children is searched by object, as other parts of the column are children
    // too.
    QAccessibleInterface* columnAccess = QAccessible::queryAccessibleInterface(&view);
    QVERIFY(columnAccess);
    int listAt = -1;
    for (int i = 0; i < columnAccess->childCount(); ++i)
      if (columnAccess->child(i)->object() == view.listView()) listAt = i;
    QVERIFY(listAt >= 0);
    QAccessibleInterface* footerAccess = columnAccess->child(listAt + 1);
    QVERIFY(footerAccess);
    QCOMPARE(footerAccess->object(), footer);
    QCOMPARE(footerAccess->role(), QAccessible::Grouping);
    // The group's name is the text the model gives for the footer row, so both ways to the footer
    // read the same.
    QCOMPARE(footerAccess->text(QAccessible::Name),
             view.rows()->data(view.rows()->index(view.rows()->footerRow()), Qt::AccessibleTextRole).toString());
    // The links have to agree in both directions: the footer's parent is the column, and the
    // column finds the footer at the place where it was listed.
    QCOMPARE(footerAccess->parent()->object(), &view);
    QCOMPARE(columnAccess->indexOfChild(footerAccess), listAt + 1);
    QAccessibleInterface* buttonAccess = nullptr;
    // The button is picked by the label it is read out with, so this also checks that label.
    for (int i = 0; i < footerAccess->childCount(); ++i)
      if (footerAccess->child(i)->text(QAccessible::Name) == QStringLiteral("Continue Importing Older Mail"))
        buttonAccess = footerAccess->child(i);
    QVERIFY(buttonAccess);
    QCOMPARE(buttonAccess->parent()->object(), footer);
    QVERIFY(buttonAccess->actionInterface());
    // Pressing through the accessibility interface may click the button only later, from the event
    // loop. The check accepts a click that has come already or waits up to two seconds for it.
    QSignalSpy pressed(loadMore, &QAbstractButton::clicked);
    buttonAccess->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(pressed.count() == 1 || pressed.wait(2000));
  }

  // The rows are laid out at one height, the footer's row too, yet the
  // footer shows at its own height: its rectangle is its widget's, the list
  // scrolls exactly to its bottom, and a footer that grows or shrinks moves
  // the end of the list with it.
  Q_SLOT void footerAtItsOwnHeightAtTheListsEnd() {
    Column column;
    column.rig.model->setLoadState(MailboxLoadState::loaded());
    column.rig.model->setThreads(threadsOf(threadRange(0, 30)));
    column.rig.model->setReceiveHealthState(MailboxReceiveHealthState::loaded);
    ThreadListView& view = column.build();
    column.reveal();
    QListView* list = view.listView();
    // With uniform sizes QListView takes one item size for all rows. The footer's own height
    // cannot come from there, which is why everything below checks it separately.
    QVERIFY(list->uniformItemSizes());
    const int row = list->visualRect(view.rows()->index(0)).height();
    QCOMPARE(list->visualRect(view.rows()->index(29)).height(), row);
    QScrollBar* bar = list->verticalScrollBar();
    // Set by the lambda, so that the heights of two footers can be compared afterwards.
    int height = 0;
    auto endShowsFooter = [&] {
      QWidget* footer = view.footerWidget();
      QVERIFY(footer);
      const QModelIndex at = view.rows()->index(view.rows()->footerRow());
      const QRect rect = list->visualRect(at);
      QCOMPARE(rect.height(), footer->height());
      QVERIFY(footer->height() >= footer->sizeHint().height());
      // The scroll range is the content's height less the viewport's. With rows of 70, a footer of
      // 120 and a viewport of 700 that would be 30 × 70 + 120 - 700 = 1520. A footer counted as a
      // row would leave its lower part out of reach.
      QCOMPARE(bar->maximum(), 30 * row + rect.height() - list->viewport()->height());
      list->scrollToBottom();
      drainEvents();
      // bottom() is the last pixel row inside the rectangle, hence the 1.
      QCOMPARE(list->visualRect(at).bottom(), list->viewport()->height() - 1);
      QCOMPARE(footer->geometry(), list->visualRect(at));
      // The point lies on the last pixel row of the footer, below where a row of the common height
      // would end when the footer is taller. It still has to hit the footer.
      QCOMPARE(list->indexAt(list->visualRect(at).bottomLeft() + QPoint(4, 0)), at);
      height = rect.height();
    };
    // "No more messages…" with the recheck note: taller than a row.
    endShowsFooter();
    const int tall = height;
    QVERIFY2(tall > row, "the footer is no taller than a row");
    // "Recent mail is ready" and one button: lower.
    column.rig.model->setHasMoreThreads(true);
    drainEvents();
    QVERIFY(column.named<QAbstractButton>(QStringLiteral("mail.pagination.loadMore")));
    endShowsFooter();
    // The lambda has checked the scroll range again by now, so the end of the list has moved up
    // with the lower footer.
    QVERIFY(height < tall);
  }

  // The list places its rows by number instead of laying them out, and
  // steps and selects as QListView does over the same rows: the keys
  // against a stock list of as many rows, Shift and Ctrl clicks, and a
  // scrolled viewport drawn as a full paint draws it.
  Q_SLOT void listStepsAndSelectsAsAStockList() {
    Column column;
    column.rig.model->setLoadState(MailboxLoadState::loaded());
    column.rig.model->setThreads(threadsOf(threadRange(0, 200)));
    ThreadListView& view = column.build();
    column.reveal();
    // This second list uses the column's model and delegate. It is declared after the column and
    // therefore destroyed before it.
    ConversationSteps ours(view.rows());
    ours.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    ours.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ours.setItemDelegate(view.rowDelegate());
    ours.setModel(view.rows());
    ours.resize(390, 700);
    ours.show();
    const int height = ours.rowHeight();
    // Views own neither their model nor their delegate, so this delegate and the model below are
    // declared before the stock list and outlive it.
    RowsOfHeight rowsOfHeight(height);
    // As many rows as the column's model has, its footer row included. The stock list therefore
    // treats row 200 as an ordinary last row.
    QStringListModel names(QStringList(view.rows()->rowCount(), QStringLiteral("row")));
    StockSteps stock;
    stock.setUniformItemSizes(true);
    stock.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    stock.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);  // as the column's list
    stock.setItemDelegate(&rowsOfHeight);
    stock.setModel(&names);
    stock.resize(390, 700);
    stock.show();
    drainEvents();
    // A page step depends on the viewport's height, so the lists can be compared only if this
    // holds.
    QCOMPARE(ours.viewport()->height(), stock.viewport()->height());
    const int footer = view.rows()->footerRow();
    QCOMPARE(footer, 200);
    // Both ends, the middle, and rows so close to the end that a page down may run into it.
    for (const int from : {0, 1, 7, 100, 185, 195, 199}) {
      for (const auto move : ConversationSteps::kMoves) {
        // NoUpdate moves the current row without selecting it, so no conversation is opened along
        // the way.
        ours.selectionModel()->setCurrentIndex(view.rows()->index(from), QItemSelectionModel::NoUpdate);
        stock.selectionModel()->setCurrentIndex(names.index(from), QItemSelectionModel::NoUpdate);
        // From row 199, for example, MoveDown gives 200 in the stock list. That is the footer in
        // ours, so 199 is expected there.
        const int expected = stock.moveCursor(move, Qt::NoModifier).row();
        // The cursor stops at the last conversation, never on the footer row.
        QCOMPARE(ours.moveCursor(move, Qt::NoModifier).row(), expected == footer ? footer - 1 : expected);
      }
    }
    // The place of every row, the footer's at its own height, and the scroll range.
    ours.scrollToTop();
    drainEvents();
    // At the top the scroll offset is 0, so a row's place is simply its number times the height.
    // The next check goes the other way, one pixel into row 3.
    QCOMPARE(ours.visualRect(view.rows()->index(150)).top(), 150 * height);
    QCOMPARE(ours.indexAt(QPoint(10, 3 * height + 1)).row(), 3);
    // The footer adds its own height here instead of one more row's.
    QCOMPARE(ours.verticalScrollBar()->maximum(),
             200 * height + ours.footerHeight() - ours.viewport()->height());

    // A page appended: the footer row goes while the page is revealed and
    // comes back under it with the same widget, at its own height.
    QListView* list = view.listView();
    // A QPointer turns null when its widget is deleted. A footer that was made anew would
    // therefore fail the comparison below.
    const QPointer<QWidget> footerWidget = view.footerWidget();
    QVERIFY(footerWidget);
    column.rig.model->setThreads(threadsOf(threadRange(0, 250)));
    // The new rows come in by the clock, so the footer is at row 250 only after the steps.
    column.reveal();
    QCOMPARE(view.rows()->footerRow(), 250);
    QCOMPARE(view.footerWidget(), footerWidget.data());
    QVERIFY(footerWidget->isVisible());
    list->scrollToBottom();
    drainEvents();
    QCOMPARE(footerWidget->geometry(), list->visualRect(view.rows()->index(250)));

    // Shift selects from the clicked row to the next one; Ctrl takes one out.
    list->scrollToTop();
    drainEvents();
    // A plain click opens the conversation, so its reply has to be ready. The Shift and Ctrl
    // clicks that follow select several and have no reply scripted.
    column.rig.reply("mail.getThread", threadReply("t2", json::array({message("m1", 1)})));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(view.rows()->index(2)).center());
    settle();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      list->visualRect(view.rows()->index(6)).center());
    settle();
    QSet<QString> expected;
    for (int i = 2; i <= 6; ++i) expected.insert(mailThreadKey("A", "t" + QString::number(i)));
    QCOMPARE(column.rig.model->selectedThreadSelectionIDs(), expected);
    // Row 4 lies inside the range, so taking it out leaves t2, t3, t5 and t6: the rest of the
    // range must not go with it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualRect(view.rows()->index(4)).center());
    settle();
    expected.remove(mailThreadKey("A", "t4"));
    QCOMPARE(column.rig.model->selectedThreadSelectionIDs(), expected);

    // Scrolled a bit at a time, the viewport shows what a full paint shows.
    QScrollBar* bar = list->verticalScrollBar();
    for (int step = 0; step < 12; ++step) {
      // The steps grow by 7 pixels each time and are no whole rows, so the viewport stops with
      // rows cut at its edges.
      bar->setValue(bar->value() + height / 3 + step * 7);
      QApplication::processEvents();
    }
    // The viewport's rectangle in the view's coordinates, as grabWindow takes its area relative to
    // the window.
    const QRect area(list->viewport()->mapTo(&view, QPoint(0, 0)), list->viewport()->size());
    auto shown = [&] {
      // Takes the pixels as they are on the screen. QWidget::grab would render the widget anew and
      // hide anything that scrolling had left behind.
      return QGuiApplication::primaryScreen()
          ->grabWindow(view.winId(), area.x(), area.y(), area.width(), area.height())
          .toImage();
    };
    const QImage scrolled = shown();
    // repaint draws the whole viewport at once, without waiting for the event loop, so the second
    // picture is that of a full paint.
    list->viewport()->repaint();
    QCOMPARE(shown(), scrolled);
  }

  Q_SLOT void selectionBothWays() {
    Column column;
    column.rig.model->setLoadState(MailboxLoadState::loaded());
    column.rig.model->setThreads(threadsOf(threadRange(0, 10)));
    ThreadListView& view = column.build();
    column.reveal();
    QListView* list = view.listView();
    column.rig.reply("mail.getThread", threadReply("t2", json::array({message("m1", 1)})));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(view.rows()->index(2)).center());
    settle();
    QCOMPARE(column.rig.model->selectedThreadSelectionIDs(), QSet<QString>{mailThreadKey("A", "t2")});
    QCOMPARE(column.singles, 1);
    // Ctrl adds row 4 to the selection. With two threads selected the single-selection callback is
    // not called, so its count stays at 1.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualRect(view.rows()->index(4)).center());
    settle();
    QCOMPARE(column.rig.model->selectedThreadSelectionIDs().size(), 2);
    QCOMPARE(column.singles, 1);
    // The model's selection shows in the list.
    column.rig.model->setSelectedThreadSelectionIDs({mailThreadKey("A", "t7")});
    drainEvents();
    // The model's selection replaces the two rows selected by mouse instead of adding to them.
    QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(list->selectionModel()->selectedRows().first().row(), 7);
    // End goes to the last conversation, not to the footer row after it.
    QCOMPARE(view.rows()->footerRow(), 10);
    // End selects a single conversation and so opens it, which needs the reply for t9.
    column.rig.reply("mail.getThread", threadReply("t9", json::array({message("m9", 1)})));
    QTest::keyClick(list, Qt::Key_End);
    settle();
    QCOMPARE(list->currentIndex().row(), 9);
    QCOMPARE(column.rig.model->selectedThreadSelectionIDs(), QSet<QString>{mailThreadKey("A", "t9")});
    // The list's end shows: the footer under the last conversation.
    QCOMPARE(list->verticalScrollBar()->value(), list->verticalScrollBar()->maximum());
    // The last conversation is current already. Down must neither leave it nor step onto the
    // footer in row 10.
    QTest::keyClick(list, Qt::Key_Down);
    settle();
    QCOMPARE(list->currentIndex().row(), 9);
  }

  // After a start the first conversation is open and is the list's current
  // row, so Down opens the next one; Enter on a row opens it as a click
  // does, the one already selected again.
  Q_SLOT void theKeyboardAfterAStart() {
    Column column;
    column.rig.model->setLoadState(MailboxLoadState::loaded());
    column.rig.model->setThreads(threadsOf(threadRange(0, 5)));
    ThreadListView& view = column.build();
    column.reveal();
    QListView* list = view.listView();
    column.rig.reply("mail.getThread", threadReply("t0", json::array({message("m0", 1)})));
    finish(column.rig.model->selectThread(column.rig.model->threads().front()));  // as the start does
    settle();
    // The current row came from the model's selection, as no key or click has touched the list
    // yet. Down needs it as the place to start from.
    QCOMPARE(list->currentIndex().row(), 0);
    list->setFocus();
    column.rig.reply("mail.getThread", threadReply("t1", json::array({message("m1", 1)})));
    QTest::keyClick(list, Qt::Key_Down);
    settle();
    QCOMPARE(column.rig.model->selectedThreadSelectionIDs(), QSet<QString>{mailThreadKey("A", "t1")});
    // The set holds what is selected, this id the conversation that is open; the key has to change
    // both.
    QCOMPARE(column.rig.model->selectedThreadID(), std::optional<QString>("t1"));

    // The steps above may already have called the callback, so only the difference from here on is
    // checked.
    const int singles = column.singles;
    // Makes row 3 current while t1 stays selected. Return therefore has to act on the current row
    // and not on the selection.
    list->selectionModel()->setCurrentIndex(view.rows()->index(3), QItemSelectionModel::NoUpdate);
    column.rig.reply("mail.getThread", threadReply("t3", json::array({message("m3", 1)})));
    QTest::keyClick(list, Qt::Key_Return);
    settle();
    QCOMPARE(column.rig.model->selectedThreadSelectionIDs(), QSet<QString>{mailThreadKey("A", "t3")});
    QCOMPARE(column.singles, singles + 1);
    // Key_Enter is the keypad's key. Row 3 is already selected, so the selection does not change
    // and the count can rise only if the key itself opens the row.
    QTest::keyClick(list, Qt::Key_Enter);
    settle();
    QCOMPARE(column.singles, singles + 2);
  }

  Q_SLOT void pagingOnlyAtTheEnd() {
    Column column;
    column.rig.model->setLoadState(MailboxLoadState::loaded());
    column.rig.model->setThreads(threadsOf(threadRange(0, 200)));
    column.rig.model->setHasMoreThreads(true);
    // The cursor has to come back unchanged in the request for the next page.
    column.rig.model->setNextThreadCursor(QStringLiteral("keyset:200"));
    ThreadListView& view = column.build();
    column.reveal();
    QScrollBar* bar = view.listView()->verticalScrollBar();
    // The loop goes down page by page but stops before the end comes into view. With a maximum of
    // 10000 and a page of 700 the last value is 9100, as 9800 is no longer below 9300.
    for (int value = 0; value < bar->maximum() - bar->pageStep(); value += bar->pageStep()) {
      bar->setValue(value);
      QApplication::processEvents();
    }
    settle();
    QCOMPARE(column.rig.count("mail.listThreads"), std::size_t(0));
    // Scripted before the bar reaches its end, because that is what sends the request.
    column.rig.reply("mail.listThreads", page(threadRange(200, 220)));
    bar->setValue(bar->maximum());
    // The second round gives the added rows time to show and any further request time to go out,
    // so the count of one means that reaching the end asked just once.
    settle();
    QApplication::processEvents();
    settle();
    QCOMPARE(column.rig.count("mail.listThreads"), std::size_t(1));
    QCOMPARE(column.rig.params("mail.listThreads", 0).at("cursor"), json("keyset:200"));
  }

  // A row's texts are cached for the minute: the date text moves on to the
  // day before's once midnight has passed, not at the next change of the row.
  Q_SLOT void rowDatesMoveOnAtMidnight() {
    // The delegate is used without a view here. The clock starts at 20:00 local time, which makes
    // the next midnight four hours away.
    ManualClock clock(QDateTime(QDate(2026, 3, 10), QTime(20, 0), Qt::LocalTime));
    ThreadRowDelegate delegate(clock);
    auto thread = threadsOf(json::array({summary("A", "t1")})).front();
    // The label holds the time as text, in seconds since 1970. 08:00 is on the clock's own day, so
    // the first text is that of a mail from today.
    thread.timeLabel =
        QString::number(QDateTime(QDate(2026, 3, 10), QTime(8, 0), Qt::LocalTime).toSecsSinceEpoch()).toStdString();
    const QString key = mailThreadKey("A", "t1");
    const QString morning = delegate.textsFor(key, thread).date;
    QCOMPARE(morning, mailRowDateText(QString::fromStdString(thread.timeLabel), clock.wallNow()));
    clock.advance(std::chrono::hours(3));  // 23:00, the same day: the cached texts stay
    QCOMPARE(delegate.textsFor(key, thread).date, morning);
    // The same key was asked for twice and takes one entry.
    QCOMPARE(delegate.cachedRowCount(), 1);
    // 20:00 plus 3 and 2 hours is 01:00 on March 11. The thread itself has not changed, so a new
    // text can come only from the time that has passed.
    clock.advance(std::chrono::hours(2));  // 01:00 the next day
    const QString after = delegate.textsFor(key, thread).date;
    QVERIFY2(after != morning, qPrintable(after));
    QCOMPARE(after, mailRowDateText(QString::fromStdString(thread.timeLabel), clock.wallNow()));
  }

  // A search result is drawn within the insets of a thread row: the avatar
  // starts and the date ends where a thread row's do, nothing is drawn in
  // the margins, with and without avatars.
  Q_SLOT void searchRowsKeepTheListsInsets() {
    // Finds the first and last column with a pixel that differs from the corner's. The corner at
    // (0, 0) has to be plain background for that. An image of one color gives its width and -1.
    const auto inked = [](const QImage& image) {
      const QColor background = image.pixelColor(0, 0);
      int left = image.width(), right = -1;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
          if (image.pixelColor(x, y) != background) {
            left = std::min(left, x);
            right = std::max(right, x);
          }
      return std::pair{left, right};
    };
    for (const bool avatars : {true, false}) {
      MailRowPaintState state;
      state.appearance.showsAvatars = avatars;
      state.appearance.previewLines = 1;
      const int width = 360;
      QImage rowImage(width, ThreadRowDelegate::threadRowHeight(state.appearance), QImage::Format_ARGB32);
      QImage hitImage(width, ThreadRowDelegate::searchRowHeight(state.appearance, false), QImage::Format_ARGB32);
      auto thread = threadsOf(json::array({summary("A", "t1")})).front();
      thread.unread = false;
      thread.sender = "Alice Example";
      thread.subject = "Quarterly invoice";
      thread.snippet = "Please find it attached";
      // The texts are filled in by hand, as no delegate instance is involved: the paint functions
      // are static and take all they draw as arguments.
      ThreadRowTexts texts;
      texts.name = threadRowDisplayName(thread);
      texts.subject = mailRowSubjectText(QString::fromStdString(thread.subject));
      texts.preview = mailRowPreviewText(QString::fromStdString(thread.snippet), texts.subject);
      // The same date goes to both rows, since the right edge of the ink is where the date ends.
      texts.date = QStringLiteral("10:04");
      texts.avatarSeed = QStringLiteral("alice@example.com");
      texts.initials = QStringLiteral("AE");
      // The hit has the same sender, subject and snippet as the thread, so a difference at the
      // edges can only come from the layout.
      wire::MailSearchResult hit;
      hit.from = "Alice Example";
      hit.subject = thread.subject;
      hit.snippet = thread.snippet;
      {
        // The block ends the painter before the image is read.
        QPainter painter(&rowImage);
        ThreadRowDelegate::paintThreadRow(painter, rowImage.rect(), thread, texts, std::nullopt, state);
      }
      {
        QPainter painter(&hitImage);
        ThreadRowDelegate::paintSearchResultRow(painter, hitImage.rect(), hit, texts.date, std::nullopt, state);
      }
      const auto [rowLeft, rowRight] = inked(rowImage);
      const auto [hitLeft, hitRight] = inked(hitImage);
      // Both margins of the thread row have to be free first. The search row is then held to the
      // same two columns, so its margins are free as well.
      QVERIFY2(rowLeft > 0 && rowRight < width - 1, "the thread row has no insets");
      QCOMPARE(hitLeft, rowLeft);
      QCOMPARE(hitRight, rowRight);
    }
  }

  // Rows as a person sees them, kept for people to look at.
  Q_SLOT void rowImages() {
    // The images go to the directory named by the environment variable, or to the temporary
    // directory when it is not set.
    const QString artifacts = qEnvironmentVariable("PIMO_TEST_ARTIFACTS", QDir::tempPath());
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
      Appearance::instance().override(scheme);
      // The height of the first density, kept for the second. The comparison below needs
      // "comfortable" to come first in the list.
      int comfortable = 0;
      for (const char* density : {"comfortable", "compact"}) {
        Column column;
        // Stored before build, so that the view starts out with this density.
        column.defaults->setString(mail_list_appearance_keys::density, QString::fromLatin1(density));
        column.rig.model->setLoadState(MailboxLoadState::loaded());
        column.rig.model->setThreads(threadsOf(threadRange(0, 8)));
        ThreadListView& view = column.build();
        column.reveal();
        // One row is selected, so each image shows the selected look beside the ordinary one.
        column.rig.model->setSelectedThreadSelectionIDs({mailThreadKey("A", "t1")});
        drainEvents();
        const int height = ThreadRowDelegate::threadRowHeight(view.rowDelegate()->appearance());
        QVERIFY(height >= 44);
        // The height computed by the delegate has to be the one the list really lays out.
        QCOMPARE(view.listView()->visualRect(view.rows()->index(0)).height(), height);
        if (QString(density) == "comfortable")
          comfortable = height;
        else
          QVERIFY2(height < comfortable, "compact rows are as tall as comfortable ones");
        // One image for each pair of appearance and density, four in all, for example
        // thread_list_dark_compact.png.
        const QString name = QStringLiteral("%1/thread_list_%2_%3.png")
                                 .arg(artifacts, scheme == ColorScheme::dark ? "dark" : "light", density);
        QVERIFY(view.grab().save(name));
      }
    }
    // The override applies to the whole process, so it is taken back for the tests that may run
    // after this one.
    Appearance::instance().override(std::nullopt);
  }
};

PIMO_APP_TEST(ThreadListViewTest)
#include "thread_list_view_test.moc"
