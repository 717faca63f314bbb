// The workspace brought back at launch, the targets of clicked new-mail
// notifications and the sheet of a notification's messages, over the
// scripted mailbox, the manual clock and a temporary io.tesmor.pimo.conf.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "PimoMac/mail/MailRootView.h"
#include "PimoMac/app/NativeMailNotificationController.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"
#include "harness/widget_images.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo;
using namespace pimo::ui;
using namespace pimo::test::mailbox;
using namespace std::chrono_literals;

namespace {

// The view's own key constants are used here, so the tests write and read the same entries of the
// settings file as the view does.
const QString kSnapshotKey = QString::fromLatin1(kMailWorkspaceSnapshotKey);
const QString kTargetKey = QString::fromLatin1(mail_notification_keys::pendingTarget);
const QString kAccountGone = "This account is no longer available. Showing All Inboxes.";
const QString kMessageGone =
    "This message could not be opened. It may have been removed. Showing this account's Inbox.";

// Builds a folder statistics reply for account A in which each named folder has no unread and one
// message in total. It is sent as a scripted reply, or its items are put straight into the model.
json folders(std::initializer_list<const char*> names) {
  json items = json::array();
  for (const char* name : names) items.push_back({{"folder", name}, {"unread", 0}, {"total", 1}});
  return {{"accountId", "A"}, {"items", items}};
}

MailNotificationArrival arrival(const std::string& thread, const std::string& message, const std::string& sender) {
  return {thread, message, sender};
}

// The workspace over the scripted mailbox; the view is made by start(), so
// a test stores the snapshot and target first, as a launch finds them.
struct Launch {
  // The order of the members matters. The settings file lies in this directory, so the directory
  // comes first, and the window comes after the model, clock and settings that its view points to.
  // Destruction runs backwards, so the view goes while all of these still exist.
  QTemporaryDir dir{QDir::tempPath() + "/w2-restore-XXXXXX"};
  UserDefaults defaults{dir.filePath("io.tesmor.pimo.conf")};
  Rig rig;
  QMainWindow window;
  MailRootView* view = nullptr;

  // With loaded false the load state stays as the rig made it, and the test runs the first load
  // itself through reloadThreads.
  explicit Launch(std::initializer_list<json> accounts = {account("A")}, bool loaded = true) {
    std::vector<wire::MailAccount> list;
    for (const json& a : accounts) list.push_back(decoded<wire::MailAccount>(a));
    rig.model->setAccounts(list);
    if (loaded) rig.model->setLoadState(MailboxLoadState::loaded());
  }
  void storeSnapshot(const json& snapshot) { defaults.setData(kSnapshotKey, QByteArray::fromStdString(snapshot.dump())); }
  // No value means that nothing was ever stored. The key is looked up first because parsing empty
  // data would throw.
  std::optional<json> snapshot() const {
    if (!defaults.contains(kSnapshotKey)) return std::nullopt;
    return json::parse(defaults.data(kSnapshotKey).toStdString());
  }
  // The target goes through the notification controller's own store function, so it has the form
  // that the view reads back.
  void storeTarget(const std::string& account, std::vector<MailNotificationArrival> arrivals) {
    NativeMailNotificationController::storePendingNotificationTarget({account, std::move(arrivals)}, defaults);
  }
  // Pages for every reload the flow may start.
  void pages(const json& items, int count = 4) {
    for (int i = 0; i < count; ++i) rig.reply("mail.listThreads", page(items));
  }
  void start() {
    MailRootViewServices services;
    services.mailbox = rig.model.get();
    services.clock = &rig.clock;
    services.defaults = &defaults;
    // The window takes ownership of the view through setCentralWidget; the pointer kept here is
    // borrowed and must not be deleted.
    view = new MailRootView(std::move(services));
    window.setCentralWidget(view);
    window.resize(1280, 800);
    window.show();
  }
  // Runs the loop, the clock moving 50 ms a turn, until the condition holds.
  bool waitFor(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    // The limit of 20 seconds is real time, while the manual clock moves 50 ms a turn whatever the
    // real time. A condition that never holds therefore ends the loop and gives false instead of
    // hanging the test.
    while (!condition() && timer.elapsed() < 20000) {
      rig.clock.advance(50ms);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      pimo::test::drainEvents();
    }
    settle();
    // The condition is asked again after settling, so a state that held for just a moment counts
    // as a failure.
    return condition();
  }
  // Both flags are needed: the view can report a restored workspace while the restore is still
  // waiting for labels, as the late label test shows.
  bool restored() {
    return waitFor([this] { return view->hasRestoredWorkspace() && !view->isRestoringWorkspace(); });
  }
  QDialog* sheet() const { return view->notificationMessagesSheet(); }
  // Gives null when there is no sheet or no row for the message, so a test waits for a row before
  // it uses one. The row is found by the message ID at the end of its object name.
  QAbstractButton* sheetRow(const QString& message) const {
    return sheet() ? sheet()->findChild<QAbstractButton*>("mail.notificationMessage." + message) : nullptr;
  }
  // The image goes to the folder named by the environment variable, or to the temporary folder
  // without it. The result of saving is not asserted, so the pictures are a by-product of the
  // test.
  void saveImage(QWidget* widget, const char* name) const {
    pimo::test::drawWidget(*widget, Qt::white)
        .save(qEnvironmentVariable("PIMO_TEST_ARTIFACTS", QDir::tempPath()) + "/" + name + ".png");
  }
};

}  // namespace

// Each test prepares a Launch with settings and scripted replies, calls start() to make the view,
// and waits until the restore is through. A stored snapshot is fitted to the accounts, folders and
// labels that still exist. A stored notification target is taken up after that and leads to a
// message, the sheet or a notice. Replies have to be queued before the step that asks for them,
// and gates hold single replies back to test other orders of arrival.
class MailRootViewRestoreTest : public QObject {
  Q_OBJECT

  // ---- the snapshot ------------------------------------------------------------------------

  Q_SLOT void withoutSnapshotTheFirstSelectionChangeSavesOne() {
    Launch l;
    l.start();
    QVERIFY(l.restored());
    // A restore that finds nothing must not write a snapshot of its own; the change of category
    // below is what creates the first one.
    QVERIFY(!l.snapshot());
    l.view->setListCategory(MailListCategory::unread);
    settle();
    // The comparison is by bytes, so it also fixes the order of the members and requires that an
    // unset account and thread are left out, not written as null.
    QCOMPARE(l.defaults.data(kSnapshotKey), QByteArray(R"({"workspace":"mail","folder":"inbox","category":"unread"})"));
  }

  // Each row gives the stored snapshot and the first page of threads, then the account, folder,
  // category, workspace and thread expected after the restore.
  Q_SLOT void snapshotsComeBackAsFarAsTheyStillFit_data() {
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("workspace");
    QTest::addColumn<QString>("thread");
    // The JSON is turned into bytes because test columns need types known to Qt. An empty account
    // or thread stands for none and is matched through value_or in the test.
    auto row = [](const char* name, json saved, json items, const char* account, const char* folder,
                  const char* category, const char* workspace, const char* thread) {
      QTest::newRow(name) << QByteArray::fromStdString(saved.dump()) << QByteArray::fromStdString(items.dump())
                          << QString(account) << QString(folder) << QString(category) << QString(workspace)
                          << QString(thread);
    };
    const json none = json::array();
    row("all accounts' starred", {{"workspace", "mail"}, {"folder", "starred"}, {"category", "all"}}, none, "",
        "starred", "all", "mail", "");
    // Both parts fall back here: the folder goes from sent to inbox and the category from unread
    // to all. With an account, a vanished folder keeps its category, as a later row shows.
    row("all accounts' sent is not a unified view", {{"workspace", "mail"}, {"folder", "sent"}, {"category", "unread"}},
        none, "", "inbox", "all", "mail", "");
    row("the invoices workspace stays", {{"workspace", "invoices"}, {"folder", "inbox"}, {"category", "all"}}, none,
        "", "inbox", "all", "invoices", "");
    // The archive is among the folders set by the test, so the folder stays and just the category
    // changes, from unread to all.
    row("an unread archive becomes the whole archive",
        {{"workspace", "mail"}, {"accountID", "A"}, {"folder", "archive"}, {"category", "unread"}}, none, "A",
        "archive", "all", "mail", "");
    row("an unread inbox stays unread",
        {{"workspace", "mail"}, {"accountID", "A"}, {"folder", "inbox"}, {"category", "unread"}}, none, "A", "inbox",
        "unread", "mail", "");
    row("a vanished folder gives the inbox, category kept",
        {{"workspace", "mail"}, {"accountID", "A"}, {"folder", "imap:Old"}, {"category", "starred"}}, none, "A",
        "inbox", "starred", "mail", "");
    // Nothing of the snapshot survives a removed account, not even the invoices workspace, which
    // would have stayed with no account named.
    row("a removed account gives all inboxes",
        {{"workspace", "invoices"}, {"accountID", "Z"}, {"folder", "archive"}, {"category", "unread"},
         {"selectedThreadID", "t1"}, {"selectedThreadAccountID", "Z"}},
        none, "", "inbox", "all", "mail", "");
    // The page starts with t1, so ending on t2 shows that the stored thread wins over the first
    // one of the list.
    row("a thread of the first page opens",
        {{"workspace", "mail"}, {"accountID", "A"}, {"folder", "inbox"}, {"category", "all"},
         {"selectedThreadID", "t2"}, {"selectedThreadAccountID", "A"}},
        json::array({summary("A", "t1"), summary("A", "t2")}), "A", "inbox", "all", "mail", "t2");
    // The page holds t1 alone. The stored t9 is not fetched for its own sake, and the selection
    // ends on t1, the first thread of the page.
    row("a thread off the first page is dropped",
        {{"workspace", "mail"}, {"accountID", "A"}, {"folder", "inbox"}, {"category", "all"},
         {"selectedThreadID", "t9"}, {"selectedThreadAccountID", "A"}},
        json::array({summary("A", "t1")}), "A", "inbox", "all", "mail", "t1");
  }
  Q_SLOT void snapshotsComeBackAsFarAsTheyStillFit() {
    QFETCH(QByteArray, saved);
    QFETCH(QByteArray, page);
    QFETCH(QString, account);
    QFETCH(QString, folder);
    QFETCH(QString, category);
    QFETCH(QString, workspace);
    QFETCH(QString, thread);
    Launch l;
    // The statistics are in place before the launch, so the restore can judge folders at once.
    // They list inbox and archive, which makes imap:Old a vanished folder.
    l.rig.model->setFolderStatsByAccount({{"A", decoded<wire::ListFolderStatsResponse>(folders({"inbox", "archive"})).items}});
    l.defaults.setData(kSnapshotKey, saved);
    l.pages(json::parse(page.toStdString()));
    l.start();
    QVERIFY(l.restored());
    MailboxModel& m = *l.rig.model;
    QCOMPARE(m.selectedAccountID().value_or(QString()), account);
    QCOMPARE(m.selectedFolder(), folder);
    QCOMPARE(mailListCategoryRawValue(l.view->listCategory()), category);
    QCOMPARE(macWorkspaceRawValue(l.view->workspace()), workspace);
    // The thread is selected when its page has arrived, which can be after the restore reports its
    // end, so this is waited for and not compared at once.
    QVERIFY(l.waitFor([&] { return m.selectedThreadID().value_or(QString()) == thread; }));
    // No notice in any case; what was restored is saved back.
    QCOMPARE(l.view->unavailableMessage(), std::nullopt);
    QCOMPARE(QString::fromStdString((*l.snapshot())["folder"].get<std::string>()), folder);
  }

  Q_SLOT void aVanishedLabelGivesTheInboxWhenTheStatisticsComeLate() {
    // The boot's first page arrives before the statistics: the restore
    // waits for them, and a notification clicked meanwhile waits with it.
    Launch l({account("A", "gmail")}, false);
    l.storeSnapshot({{"workspace", "mail"}, {"accountID", "A"}, {"folder", "label:gone"}, {"category", "all"}});
    // The gate holds back the statistics reply alone. The page and the labels can arrive, which
    // leaves the restore unable to tell whether the folder exists.
    auto gate = l.rig.transport->makeGate();
    l.rig.reply("mail.listThreads", page(json::array()));
    l.rig.reply("mail.listFolderStats", folders({"inbox", "archive"}), gate);
    l.rig.reply("mail.listLabels", {{"labels", json::array()}});
    l.start();
    auto boot = l.rig.model->reloadThreads(false, false);
    QVERIFY(l.waitFor([&] { return l.view->isRestoringWorkspace(); }));
    // Two arrivals make the view keep a target for the sheet. A single one would go straight to
    // its thread, as in the test of the missing thread.
    l.storeTarget("A", {arrival("t1", "m1", "ada@pimo.test"), arrival("t2", "m2", "bob@pimo.test")});
    Q_EMIT MailNotificationHub::instance().openMailAccount({{"accountId", "A"}});
    settle();
    // The click is put off, not lost: the target is still in the settings, the view has not taken
    // it, and the selection has not moved to account A.
    QVERIFY(l.defaults.contains(kTargetKey));
    QVERIFY(!l.view->notificationTarget());
    QVERIFY(!l.rig.model->selectedAccountID());

    // Selecting account A after the gate opens can start new loads, so their replies are queued
    // first.
    l.pages(json::array());
    gate->open();
    QVERIFY(l.restored());
    QCOMPARE(l.rig.model->selectedAccountID(), std::optional<QString>("A"));
    QCOMPARE(l.rig.model->selectedFolder(), QString("inbox"));
    // Then the start-up sequence takes the target.
    QVERIFY(l.waitFor([&] { return l.view->notificationTarget().has_value(); }));
    // Taking the target also removes it from the settings, so a later launch does not open it a
    // second time.
    QVERIFY(!l.defaults.contains(kTargetKey));
    QCOMPARE(l.view->notificationTarget()->arrivals.size(), 2u);
  }

  // A Gmail label comes back when its labels arrive after the statistics:
  // the restore waits for the label load.
  Q_SLOT void aLabelComesBackWhenTheLabelsComeLate() {
    Launch l({account("A", "gmail")}, false);
    l.storeSnapshot({{"workspace", "mail"}, {"accountID", "A"}, {"folder", "label:L1"}, {"category", "all"}});
    auto gate = l.rig.transport->makeGate();
    l.rig.reply("mail.listThreads", page(json::array()));
    // The statistics are answered freely and the labels are held, the reverse of the test before.
    l.rig.reply("mail.listFolderStats", folders({"inbox", "archive"}));
    l.rig.reply("mail.listLabels",
                {{"labels", json::array({{{"accountId", "A"}, {"id", "L1"}, {"name", "Bills"}, {"color", ""},
                                          {"type", "user"}}})}},
                gate);
    l.start();
    auto boot = l.rig.model->reloadThreads(false, false);
    // At this point the flag is set although the labels are still held, so the test goes on to
    // restored() before it looks at the selection.
    QVERIFY(l.waitFor([&] { return l.view->hasRestoredWorkspace(); }));
    l.pages(json::array());
    // The statistics must be in the model before the gate opens; otherwise both could arrive
    // together and the late labels would go untested.
    QVERIFY(l.waitFor([&] { return l.rig.model->folderStatsByAccount().contains("A"); }));
    gate->open();
    QVERIFY(l.restored());
    QCOMPARE(l.rig.model->selectedAccountID(), std::optional<QString>("A"));
    // The statistics name inbox and archive only. A restore that decided on them alone would have
    // given the inbox here.
    QCOMPARE(l.rig.model->selectedFolder(), QString("label:L1"));
  }

  Q_SLOT void withoutAccountsNothingIsRestoredUntilOneArrives() {
    // The account list is empty but the load state is loaded, so a finished load without accounts
    // must not count as the moment to restore.
    Launch l({});
    l.storeSnapshot({{"workspace", "mail"}, {"folder", "starred"}, {"category", "all"}});
    l.start();
    settle();
    QVERIFY(!l.view->hasRestoredWorkspace());
    // This change comes before any restore. If the view saved it, the stored starred folder would
    // be overwritten before it could come back.
    l.view->setListCategory(MailListCategory::unread);
    settle();
    QCOMPARE(QString::fromStdString((*l.snapshot())["folder"].get<std::string>()), QString("starred"));  // untouched

    l.pages(json::array());
    l.rig.model->setAccounts(accountsOf({account("A")}));
    // The state was already loaded, so it passes through loading, with a settle between, to give
    // the view a load that finishes after the account arrived.
    l.rig.model->setLoadState(MailboxLoadState::loading());
    settle();
    l.rig.model->setLoadState(MailboxLoadState::loaded());
    QVERIFY(l.restored());
    QCOMPARE(l.rig.model->selectedFolder(), QString("starred"));
    // Once only: a later load leaves the selection alone.
    l.storeSnapshot({{"workspace", "mail"}, {"folder", "unread"}, {"category", "all"}});
    l.rig.model->setLoadState(MailboxLoadState::loading());
    settle();
    l.rig.model->setLoadState(MailboxLoadState::loaded());
    settle();
    // The stored folder is now unread, so a second restore would show as a change away from
    // starred.
    QCOMPARE(l.rig.model->selectedFolder(), QString("starred"));
  }

  // ---- notification targets ----------------------------------------------------------------

  Q_SLOT void aRemovedAccountShowsAllInboxesWithANotice() {
    Launch l;
    l.storeTarget("Z", {arrival("t1", "m1", "ada@pimo.test")});
    // Account A is selected beforehand, so the empty selection expected below must come from
    // handling the target.
    l.rig.model->setSelectedAccountID(QString("A"));
    l.pages(json::array());
    l.start();
    QVERIFY(l.waitFor([&] { return l.view->unavailableMessage().has_value(); }));
    QCOMPARE(*l.view->unavailableMessage(), kAccountGone);
    // A target that cannot be opened is used up as well; otherwise the same notice would come back
    // at the next launch.
    QVERIFY(!l.defaults.contains(kTargetKey));
    QCOMPARE(l.rig.model->selectedAccountID(), std::nullopt);
    QCOMPARE(l.rig.model->selectedFolder(), QString("inbox"));
    auto* alert = l.view->findChild<QMessageBox*>("mail.messageUnavailable");
    QVERIFY(alert && alert->isVisible());
    QCOMPARE(alert->informativeText(), kAccountGone);
    l.saveImage(alert, "notification_target_unavailable");
  }

  Q_SLOT void oneArrivalWhoseThreadIsGoneShowsTheAccountsUnreadInbox() {
    Launch l;
    l.storeTarget("A", {arrival("gone", "m1", "ada@pimo.test")});
    l.pages(json::array());
    // A single arrival needs no sheet, so the view asks for its thread directly. This failure is
    // what leads to the notice and the account's inbox.
    l.rig.fail("mail.getThread", "thread not found");
    l.start();
    QVERIFY(l.waitFor([&] { return l.view->unavailableMessage().has_value(); }));
    QCOMPARE(*l.view->unavailableMessage(), kMessageGone);
    QCOMPARE(l.rig.model->selectedAccountID(), std::optional<QString>("A"));
    QCOMPARE(l.view->listCategory(), MailListCategory::unread);
    QVERIFY(!l.rig.model->threadDetail());
  }

  Q_SLOT void theHubOpensOnlyAStoredTarget() {
    Launch l;
    l.pages(json::array());
    l.start();
    // The restore has to end first, since a click during it is put off and the checks below would
    // prove nothing.
    QVERIFY(l.restored());
    // Nothing stored: nothing happens.
    Q_EMIT MailNotificationHub::instance().openMailAccount({{"accountId", "A"}});
    settle();
    QVERIFY(!l.view->notificationTarget() && !l.view->unavailableMessage());
    QVERIFY(!l.rig.model->selectedAccountID());
    // Stored, but the signal names no account: it stays stored.
    l.storeTarget("A", {arrival("t1", "m1", "ada@pimo.test"), arrival("t2", "m2", "bob@pimo.test")});
    Q_EMIT MailNotificationHub::instance().openMailAccount({{"account", "A"}});
    settle();
    QVERIFY(l.defaults.contains(kTargetKey));
    // The signal carries just the account ID. The two arrivals behind the sheet come from the
    // target in the settings.
    Q_EMIT MailNotificationHub::instance().openMailAccount({{"accountId", "A"}});
    QVERIFY(l.waitFor([&] { return l.sheet() != nullptr; }));
    QVERIFY(!l.defaults.contains(kTargetKey));
    QCOMPARE(l.rig.model->selectedAccountID(), std::optional<QString>("A"));
  }

  // ---- the sheet ---------------------------------------------------------------------------

  Q_SLOT void sheetRowsAreTitledByTheLoadedList() {
    Launch l;
    l.storeTarget("A", {arrival("t1", "m1", "ada@pimo.test"), arrival("t7", "m2", "bob@pimo.test")});
    l.pages(json::array({summary("A", "t1")}));
    l.start();
    QVERIFY(l.waitFor([&] { return l.sheet() && l.sheetRow("m2"); }));
    QDialog* sheet = l.sheet();
    QCOMPARE(sheet->objectName(), QString("mail.notificationMessages"));
    QCOMPARE(sheet->size(), QSize(560, 420));
    QCOMPARE(sheet->findChild<QLabel*>("mail.notificationMessages.account")->text(), QString("A@pimo.test"));
    // Row m1 gets its title from the subject of thread t1 in the loaded page. This is waited for
    // because the sheet can open before the page is in.
    QVERIFY(l.waitFor([&] { return l.sheetRow("m1")->accessibleName() == "S t1, ada@pimo.test"; }));
    // Thread t7 is not on the page, so its row has the general title until a list with t7 is set
    // below; the open sheet then renames the row.
    QCOMPARE(l.sheetRow("m2")->accessibleName(), QString("New Mail, bob@pimo.test"));
    l.saveImage(sheet, "notification_messages_sheet");
    l.rig.model->setThreads(threadsOf(json::array({summary("A", "t1"), summary("A", "t7")})));
    settle();
    QCOMPARE(l.sheetRow("m2")->accessibleName(), QString("S t7, bob@pimo.test"));
  }

  Q_SLOT void doneAndEscapeChangeNothing() {
    // Both ways of closing have the same expectations, and a new Launch for each keeps the first
    // from affecting the second.
    for (bool escape : {false, true}) {
      Launch l;
      l.pages(json::array());
      l.start();
      QVERIFY(l.restored());
      // The archive differs from the inbox chosen at launch, so closing the sheet would be caught
      // if it reset the selection.
      l.rig.model->setSelectedFolder("archive");
      l.view->setNotificationTarget(
          MailNotificationTarget{"A", {arrival("t1", "m1", "a@x"), arrival("t2", "m2", "b@x")}});
      QVERIFY(l.waitFor([&] { return l.sheet() && l.sheet()->isVisible(); }));
      if (escape) {
        QTest::keyClick(l.sheet(), Qt::Key_Escape);
      } else {
        QTest::mouseClick(l.sheet()->findChild<QPushButton*>("mail.notificationMessages.done"), Qt::LeftButton);
      }
      QVERIFY(l.waitFor([&] { return !l.sheet(); }));
      QVERIFY(!l.view->notificationTarget());
      QCOMPARE(l.rig.model->selectedFolder(), QString("archive"));
      QCOMPARE(l.rig.model->selectedAccountID(), std::nullopt);
      QCOMPARE(l.view->workspace(), MacWorkspace::mail);
    }
  }

  Q_SLOT void openInboxOfAMissingAccountShowsAllInboxes() {
    Launch l;
    l.pages(json::array());
    l.start();
    QVERIFY(l.restored());
    // Account A is selected first, so that its disappearance is the work of the button.
    l.rig.model->setSelectedAccountID(QString("A"));
    l.view->setNotificationTarget(MailNotificationTarget{"Z", {arrival("t1", "m1", "a@x"), arrival("t2", "m2", "b@x")}});
    QVERIFY(l.waitFor([&] { return l.sheet() != nullptr; }));
    // Account Z is not in the model, so the sheet has no address to show and the label stays
    // empty.
    QCOMPARE(l.sheet()->findChild<QLabel*>("mail.notificationMessages.account")->text(), QString());
    QTest::mouseClick(l.sheet()->findChild<QPushButton*>("mail.notificationMessages.openInbox"), Qt::LeftButton);
    // The sheet is gone before the work starts.
    QVERIFY(!l.sheet());
    QVERIFY(l.waitFor([&] { return !l.rig.model->selectedAccountID(); }));
    QCOMPARE(l.rig.model->selectedFolder(), QString("inbox"));
    QCOMPARE(l.view->listCategory(), MailListCategory::unread);
    // There is no notice here, although a stored target with one arrival of the same missing
    // account gives one at launch.
    QCOMPARE(l.view->unavailableMessage(), std::nullopt);
  }

  Q_SLOT void aRowOpensOnlyItsMessage() {
    Launch l;
    l.pages(json::array({summary("A", "t1")}));
    l.start();
    QVERIFY(l.restored());
    // Both arrivals belong to thread t1, so the thread alone cannot tell which row was clicked;
    // the message ID must be carried along.
    l.view->setNotificationTarget(
        MailNotificationTarget{"A", {arrival("t1", "m1", "a@x"), arrival("t1", "m2", "a@x")}});
    QVERIFY(l.waitFor([&] { return l.sheetRow("m2") != nullptr; }));
    // Opening the thread may ask for it more than once, so three equal replies are queued.
    for (int i = 0; i < 3; ++i)
      l.rig.reply("mail.getThread", threadReply("t1", json::array({message("m1", 1), message("m2", 2)})));
    QTest::mouseClick(l.sheetRow("m2"), Qt::LeftButton);
    QVERIFY(!l.sheet());
    QVERIFY(l.waitFor([&] { return l.rig.model->notificationMessageID().has_value(); }));
    QCOMPARE(*l.rig.model->notificationMessageID(), QString("m2"));
    QVERIFY(l.view->isReaderPresented());
    QCOMPARE(l.view->unavailableMessage(), std::nullopt);
  }
};

PIMO_APP_TEST(MailRootViewRestoreTest)
#include "mail_root_view_restore_test.moc"
