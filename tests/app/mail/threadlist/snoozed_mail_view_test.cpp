// The Remind Me window's view offscreen over a scripted mailbox and the
// manual clock: one row per reminder ahead (a passed one left out) that
// fills with its thread's subject, the wake-up at the first reminder's time
// that reloads the list and then waits for the next, and "Restore Now"
// down to "No Reminders".
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "PimoMac/mail/SnoozedMailView.h"
#include "PimoMac/support/UserDefaults.h"
#include "PimoMac/views/PimoComponents.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::mailbox;
using namespace std::chrono_literals;
using pimo::test::drainEvents;

namespace snoozedtest {

QStringList rowTitles(const SnoozedMailView& view) {
  QStringList titles;
  for (QWidget* row : view.findChildren<QWidget*>())
    if (row->objectName().startsWith(QLatin1String("snoozed.row."))) titles << row->accessibleName();
  return titles;
}

// The standard defaults (the build's folder) without reminders again.
struct Reminders {
  ~Reminders() { UserDefaults::standard().remove(QStringLiteral("mail.localPolicies.snoozedThreads")); }
  void add(const char* thread, const QDateTime& wake) {
    storeSnoozeEntry(mailThreadKey(QStringLiteral("A"), QString::fromLatin1(thread)), wake, UserDefaults::standard());
  }
};

}  // namespace snoozedtest

using namespace snoozedtest;

class SnoozedMailViewTest : public QObject {
  Q_OBJECT

  Q_SLOT void listWakeAndRestore() {
    Rig rig;
    rig.model->setAccounts(accountsOf({account("A")}));
    Reminders reminders;
    const QDateTime now = rig.clock.wallNow();
    reminders.add("t0", now.addSecs(-60));  // passed: not listed
    reminders.add("t1", now.addSecs(3600));
    reminders.add("t2", now.addSecs(7200));
    rig.reply("mail.getThread", threadReply("t1", json::array({message("m1", 1)}), {{"subject", "Flight plans"}}));
    rig.fail("mail.getThread", "not in the local cache");
    SnoozedMailView view(*rig.model);
    QVERIFY(view.minimumWidth() >= 560 && view.minimumHeight() >= 420);
    view.show();
    // At once one row per reminder ahead, then the subjects as they come.
    drainEvents();
    QCOMPARE(rowTitles(view).size(), 2);
    QVERIFY(waitUntil([&] { return !rig.model->isLoadingSnoozedMail(); }));
    drainEvents();
    QCOMPARE(rowTitles(view), (QStringList{"Flight plans", "Subject unavailable in local cache"}));
    const QString first = mailThreadKey("A", "t1");
    QVERIFY(view.restoreButton(first));
    QCOMPARE(view.restoreButton(first)->objectName(), QStringLiteral("snoozed.restore.A") + QChar(0x1F) + "t1");
    QCOMPARE(view.awaitedWakeDate(), std::optional(now.addSecs(3600)));

    // The first reminder's time: the list reloads without it and the next
    // one is awaited.
    rig.reply("mail.getThread", threadReply("t2", json::array({message("m2", 1)}), {{"subject", "Quarterly numbers"}}));
    rig.clock.advance(3600s);
    QVERIFY(waitUntil([&] { return rig.model->snoozedMail().size() == 1 && !rig.model->isLoadingSnoozedMail(); }));
    drainEvents();
    QCOMPARE(rowTitles(view), (QStringList{"Quarterly numbers"}));
    QCOMPARE(view.awaitedWakeDate(), std::optional(now.addSecs(7200)));

    // "Restore Now" takes the row away at once; the list is reloaded.
    rig.reply("mail.listThreads", page(json::array({summary("A", "t2")})));
    rig.reply("mail.listFolderStats", stats("A"));
    view.restoreButton(mailThreadKey("A", "t2"))->click();
    drainEvents();
    QVERIFY(view.showsEmptyState());
    QVERIFY(!view.awaitedWakeDate());
    QVERIFY(waitUntil([&] { return rig.count("mail.listThreads") == 1; }));
    QCOMPARE(view.findChild<PimoStateView*>()->title(), QStringLiteral("No Reminders"));
    QVERIFY(loadSnoozedReminders(rig.clock.wallNow(), UserDefaults::standard()).empty());
  }

  // Hidden, the view waits for nothing; "Refresh" loads again.
  Q_SLOT void hiddenWaitsForNothing() {
    Rig rig;
    rig.model->setAccounts(accountsOf({account("A")}));
    Reminders reminders;
    reminders.add("t1", rig.clock.wallNow().addSecs(600));
    rig.reply("mail.getThread", threadReply("t1", json::array({message("m1", 1)})));
    SnoozedMailView view(*rig.model);
    view.show();
    QVERIFY(waitUntil([&] { return rig.count("mail.getThread") == 1 && !rig.model->isLoadingSnoozedMail(); }));
    drainEvents();
    QVERIFY(view.awaitedWakeDate());
    view.hide();
    QVERIFY(!view.awaitedWakeDate());
    rig.clock.advance(600s);
    settle();
    QCOMPARE(rig.count("mail.getThread"), std::size_t(1));
    view.show();
    drainEvents();
    view.refreshButton()->click();
    settle();
    QVERIFY(view.showsEmptyState());
  }
};

PIMO_APP_TEST(SnoozedMailViewTest)
#include "snoozed_mail_view_test.moc"
