// The thread list's item model over the mailbox model with a scripted
// transport and a manual clock: the progressive reveal, following the
// threads by difference, the footer row, and paging from the last row only.
#include <QtCore/QProperty>
#include <QtCore/QTemporaryDir>
#include <QtCore/qfloat16.h>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include "PimoMac/mail/MailListAppearance.h"
#include "PimoMac/mail/ThreadListItemModel.h"
#include "PimoMac/support/UserDefaults.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::mailbox;
using namespace std::chrono_literals;
using pimo::test::drainEvents;

namespace itemtest {

// Threads t<from> up to but not including t<to>, the even numbers unread. The tests count on this
// split: 0 to 40 gives 20 unread, and the last unread thread of 0 to 20 is t18, not t19.
json threadRange(int from, int to, const std::string& account = "A") {
  json list = json::array();
  for (int i = from; i < to; ++i) list.push_back(summary(account, "t" + std::to_string(i), i % 2 == 0));
  return list;
}

// The model moves 16 ms on and lets the reveal run.
void step(Rig& rig) {
  // Events are drained on both sides of the advance: first so that work already posted runs at the
  // old time, then so that what the advance sets off has run before the caller checks the rows.
  drainEvents();
  rig.clock.advance(16ms);
  drainEvents();
}

}  // namespace itemtest

using namespace itemtest;

// The tests over rows build their own rig, so no clock time, scripted reply or request count
// carries over from one to the next. Steps are counted exactly: a reveal that took one step more
// or less would fail here.
class ThreadListItemModelTest : public QObject {
  Q_OBJECT

  Q_SLOT void revealsInStepsAndReportsOnce() {
    Rig rig;
    rig.model->setThreads(threadsOf(threadRange(0, 10)));
    QProperty<MailListCategory> category(MailListCategory::all);
    // The item model works on the rig's model, the category property and the clock without owning
    // them, so it is declared after them and destroyed first.
    ThreadListItemModel rows(*rig.model, QBindable<MailListCategory>(&category), rig.clock);
    int reports = 0;
    rows.onFirstReveal = [&] { ++reports; };
    QCOMPARE(rows.rowCount(), 0);
    step(rig);
    // The first step shows 6 rows. There is no footer while threads are still held back, since it
    // would stand in the middle of the list.
    QCOMPARE(rows.rowCount(), 6);
    QCOMPARE(rows.footerRow(), -1);
    step(rig);
    QCOMPARE(rows.shownThreadCount(), 10);
    QCOMPARE(rows.footerRow(), 10);  // the footer comes with the last step
    QCOMPARE(rows.rowCount(), 11);
    // The report is not made together with the last rows but on the step after them.
    QCOMPARE(reports, 0);
    step(rig);
    QCOMPARE(reports, 1);

    // 50 shown, a page of 50 more: 100 after one step, no second report.
    rig.model->setThreads(threadsOf(threadRange(0, 50)));
    step(rig);
    step(rig);
    QCOMPARE(rows.shownThreadCount(), 50);
    rig.model->appendThreadPage(threadsOf(threadRange(50, 100)));
    // The append alone reveals nothing, yet the footer goes at once: row 50 now belongs to a
    // thread that is still to come.
    QCOMPARE(rows.shownThreadCount(), 50);
    QCOMPARE(rows.footerRow(), -1);
    step(rig);
    QCOMPARE(rows.shownThreadCount(), 100);
    QCOMPARE(rows.footerRow(), 100);
    // Two more steps give a wrong second report the time to show up.
    step(rig);
    step(rig);
    QCOMPARE(reports, 1);
  }

  Q_SLOT void categoryCapsTheRowsAndTheFooter() {
    Rig rig;
    rig.model->setThreads(threadsOf(threadRange(0, 40)));  // 20 unread
    QProperty<MailListCategory> category(MailListCategory::unread);
    ThreadListItemModel rows(*rig.model, QBindable<MailListCategory>(&category), rig.clock);
    step(rig);
    QCOMPARE(rows.shownThreadCount(), 6);
    QCOMPARE(rows.footerRow(), -1);
    step(rig);
    // The second step adds 12 to the first 6. The third would reach 30 and stops at the 20 unread
    // threads, and the footer takes the row after them.
    QCOMPARE(rows.shownThreadCount(), 18);
    step(rig);
    QCOMPARE(rows.shownThreadCount(), 20);
    QCOMPARE(rows.footerRow(), 20);
    // The change of category is followed at once, with no step in between.
    category = MailListCategory::all;
    QCOMPARE(rows.shownThreadCount(), 40);
  }

  Q_SLOT void followsByDifference() {
    Rig rig;
    rig.model->setThreads(threadsOf(threadRange(0, 20)));
    QProperty<MailListCategory> category(MailListCategory::all);
    ThreadListItemModel rows(*rig.model, QBindable<MailListCategory>(&category), rig.clock);
    // Three steps reveal the 20 rows and the footer, the fourth makes the report. The spies below
    // are connected after that, so they count none of the first reveal.
    for (int i = 0; i < 4; ++i) step(rig);
    QCOMPARE(rows.rowCount(), 21);
    // A persistent index follows its row through inserts and removals but would become invalid on
    // a reset, so it shows that the append left the earlier rows alone.
    const QPersistentModelIndex current = rows.index(7);
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);

    // An appended page: the tail arrives as inserted rows.
    rig.model->appendThreadPage(threadsOf(threadRange(20, 40)));
    for (int i = 0; i < 3; ++i) step(rig);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(rows.shownThreadCount(), 40);
    QCOMPARE(inserted.count(), 2);  // the 20 new rows, then the footer back
    QCOMPARE(inserted.at(0).at(1).toInt(), 20);
    QCOMPARE(inserted.at(0).at(2).toInt(), 39);
    QCOMPARE(removed.count(), 1);  // the footer, while the reveal was short
    QCOMPARE(current.row(), 7);
    QCOMPARE(current.data(ThreadListItemModel::SelectionKeyRole).toString(), mailThreadKey("A", "t7"));
    QCOMPARE(rows.bindableLoadedThreadCount().value(), 40);
    QCOMPARE(rows.bindableLoadedUnreadCount().value(), 20);  // counted over the new tail only

    // A flag change: one row.
    auto threads = rig.model->threads();
    threads[12].starred = true;
    // The same keys in the same order with one changed value: the difference is reported without a
    // step, for row 12 alone.
    rig.model->setThreads(threads);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 12);
    QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 12);
    QCOMPARE(reset.count(), 0);

    // Anything else: one reset; a key twice is shown once.
    json other = threadRange(0, 5, "B");
    other.push_back(summary("B", "t1"));
    rig.model->setThreads(threadsOf(other));
    QCOMPARE(reset.count(), 1);
    QCOMPARE(rows.categoryThreads().size(), std::size_t(5));
    QCOMPARE(rows.rowOfKey(mailThreadKey("B", "t1")), 1);
  }

  Q_SLOT void rowTexts() {
    Rig rig;
    json list = json::array({summary("A", "t1", true), summary("B", "t2")});
    list[0]["sender"] = "Ann Sender";
    list[0]["subject"] = "Weekly report";
    // The line break tag must come out as a space, or the spoken words would run together.
    list[0]["snippet"] = "The numbers<br>are in";
    rig.model->setThreads(threadsOf(list));
    rig.model->setAccounts(accountsOf({account("A"), account("B")}));
    QProperty<MailListCategory> category(MailListCategory::all);
    ThreadListItemModel rows(*rig.model, QBindable<MailListCategory>(&category), rig.clock);
    step(rig);
    const QModelIndex first = rows.index(0);
    QCOMPARE(first.data(Qt::AccessibleTextRole).toString(), QStringLiteral("Ann Sender, Weekly report, The numbers are in"));
    QCOMPARE(first.data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Unread, Account: A@pimo.test, 9:00"));
    QCOMPARE(first.data(ThreadListItemModel::IdentifierRole).toString(), QStringLiteral("thread.t1"));
    QCOMPARE(first.data(ThreadListItemModel::ShowsAccountRole).toBool(), true);
    // With one account selected, naming it on the row is redundant: the role turns false and the
    // account part leaves the description.
    rig.model->setSelectedAccountID(QStringLiteral("A"));
    QCOMPARE(first.data(ThreadListItemModel::ShowsAccountRole).toBool(), false);
    QCOMPARE(first.data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Unread, 9:00"));

    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    rig.model->setSelectedThreadSelectionIDs({mailThreadKey("B", "t2")});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(rows.index(1).data(ThreadListItemModel::IsSelectedRole).toBool(), true);
    QCOMPARE(rows.index(0).data(ThreadListItemModel::IsSelectedRole).toBool(), false);
  }

  Q_SLOT void pagesOnlyFromTheLastRow() {
    Rig rig;
    rig.model->setThreads(threadsOf(threadRange(0, 20)));
    rig.model->setHasMoreThreads(true);
    // The cursor is passed back to the core unchanged, which the request's parameters confirm
    // below.
    rig.model->setNextThreadCursor(QStringLiteral("keyset:1714567890:t19"));
    QProperty<MailListCategory> category(MailListCategory::unread);
    ThreadListItemModel rows(*rig.model, QBindable<MailListCategory>(&category), rig.clock);
    for (int i = 0; i < 4; ++i) step(rig);
    // t19 is read: the last unread row is not the last loaded thread.
    QVERIFY(!rows.canFetchMore({}));
    // Now t19 is both the last row and the last loaded thread, so paging is allowed.
    category = MailListCategory::all;
    QVERIFY(rows.canFetchMore({}));
    // The reply is queued before the request: t20 to t24, which bring the 20 threads to 25.
    rig.reply("mail.listThreads", page(threadRange(20, 25)));
    rows.fetchMore({});
    rows.fetchMore({});  // a second ask for the same end sends nothing
    settle();
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(1));
    QCOMPARE(rig.params("mail.listThreads", 0).at("cursor"), json("keyset:1714567890:t19"));
    for (int i = 0; i < 3; ++i) step(rig);
    QCOMPARE(rows.shownThreadCount(), 25);
    QVERIFY(!rows.canFetchMore({}));  // the page had no next cursor
  }

  Q_SLOT void appearanceSettings() {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("d.conf"));
    // Preview lines are held between 0 and 2, so 7 reads as 2 and -1 as 0.
    defaults.setInt64(mail_list_appearance_keys::previewLines, 7);
    QCOMPARE(MailListAppearance::fromDefaults(defaults).previewLines, 2);
    defaults.setInt64(mail_list_appearance_keys::previewLines, -1);
    QCOMPARE(MailListAppearance::fromDefaults(defaults).previewLines, 0);
    // The stored name is matched by exact case; an unknown one falls back to comfortable.
    defaults.setString(mail_list_appearance_keys::density, QStringLiteral("Compact"));
    QCOMPARE(MailListAppearance::fromDefaults(defaults).density, MailListDensity::comfortable);
    defaults.setString(mail_list_appearance_keys::density, QStringLiteral("compact"));
    QCOMPARE(MailListAppearance::fromDefaults(defaults).density, MailListDensity::compact);
  }
};

// The moc output is included below because a Q_OBJECT class defined in a source file needs its
// generated code in the same translation unit.
PIMO_APP_TEST(ThreadListItemModelTest)
#include "thread_list_item_model_test.moc"
