// Remind Me reminders and blocked senders over a scripted transport, a manual
// clock and a temporary io.tesmor.pimo.conf: the stored forms and their
// readers, what the thread list hides, the Remind Me list, restoring a
// thread, blocking the open thread's sender and the wake-up.
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"
#include "mail/mailbox/mailbox_fixtures.h"

using namespace pimo::ui;
using namespace pimo::test::mailbox;
using pimo::test::ScriptedTransport;
using namespace std::chrono_literals;

namespace localpoliciestest {

const QString kSnoozed = QStringLiteral("mail.localPolicies.snoozedThreads");
const QString kBlocked = QStringLiteral("mail.localPolicies.blockedSenders");

// Routes "mail.getThread" by the thread it names ("mail.getThread/t2"), so
// the open thread's load and the Remind Me list take their own replies.
class ThreadRoutedTransport : public pimo::client::CoreTransport {
 public:
  explicit ThreadRoutedTransport(std::shared_ptr<ScriptedTransport> inner) : inner_(std::move(inner)) {}
  Task<QByteArray> send(std::string method, QByteArray params) override {
    if (method == "mail.getThread") method += "/" + json::parse(params.toStdString())["threadId"].get<std::string>();
    return inner_->send(std::move(method), std::move(params));
  }

 private:
  std::shared_ptr<ScriptedTransport> inner_;
};

struct PolicyRig : Rig {
  PolicyRig()
      : Rig(Door([](std::shared_ptr<ScriptedTransport> scripted) {
              return std::make_shared<ThreadRoutedTransport>(std::move(scripted));
            }),
            false) {}
  double nowSeconds() const { return double(clock.wallNow().toMSecsSinceEpoch()) / 1000.0; }
  // A page and the statistics of account A, for one reload.
  void pageAndStats(const json& rows) {
    reply("mail.listThreads", page(rows));
    reply("mail.listFolderStats", stats("A"));
  }
};

UserDefaults& defaults() { return UserDefaults::standard(); }

// The reminder object, written as another writer would.
void storeReminders(const json& object) { defaults().setData(kSnoozed, QByteArray::fromStdString(object.dump())); }

QString key(const char* accountID, const char* threadID) { return mailThreadKey(accountID, threadID); }
std::string member(const char* accountID, const char* threadID) { return key(accountID, threadID).toStdString(); }

json namedThread(const std::string& threadID, const std::string& sender, const std::string& subject,
                 json extra = json::object()) {
  extra.update({{"sender", sender}, {"subject", subject}});
  return threadReply(threadID, json::array(), extra);
}

json withSender(json row, const std::string& senderEmail) {
  row["senderEmail"] = senderEmail;
  return row;
}

QStringList previewIDs(const MailboxModel& model) {
  QStringList ids;
  for (const auto& preview : model.snoozedMail()) ids.push_back(preview.id());
  return ids;
}

QStringList reminderIDs(const std::vector<SnoozedMailReminder>& reminders) {
  QStringList ids;
  for (const auto& reminder : reminders) ids.push_back(reminder.id());
  return ids;
}

}  // namespace localpoliciestest

using namespace localpoliciestest;

class MailboxLocalPoliciesTest : public QObject {
  Q_OBJECT

  QTemporaryDir config_;

  Q_SLOT void initTestCase() {
    QVERIFY(config_.isValid());
    // Before anything opens the standard defaults.
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
    QCOMPARE(defaults().filePath(), config_.filePath("io.tesmor.pimo.conf"));
  }

  Q_SLOT void init() {
    defaults().remove(kSnoozed);
    defaults().remove(kBlocked);
  }

  // Blocking stores the address trimmed and lower-cased, as compact JSON in
  // a data value; the same address again writes nothing new, spaces only
  // nothing at all; unblocking rewrites the list sorted, without duplicates.
  Q_SLOT void blockedSendersAreStoredNormalizedAndSorted() {
    QSignalSpy writes(&defaults(), &UserDefaults::valueChanged);
    blockSender(QStringLiteral("   \t\n"), defaults());
    QVERIFY(!defaults().contains(kBlocked));
    blockSender(QStringLiteral(" X@Y.z\n"), defaults());
    QCOMPARE(defaults().data(kBlocked), QByteArray(R"(["x@y.z"])"));
    QCOMPARE(writes.count(), 1);
    blockSender(QStringLiteral("x@y.z "), defaults());
    QCOMPARE(writes.count(), 1);
    QFile file(defaults().filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("@ByteArray(") && text.contains("x@y.z"), text.constData());

    blockSender(QStringLiteral("Ada@Pimo.Test"), defaults());
    QCOMPARE(defaults().data(kBlocked), QByteArray(R"(["ada@pimo.test","x@y.z"])"));

    // Hand-written: duplicates, capitals, out of order.
    defaults().setData(kBlocked, R"(["b@x.z","X@y.z","b@x.z","a@x.z"])");
    QCOMPARE(loadBlockedSenders(), (QStringList{"X@y.z", "a@x.z", "b@x.z"}));
    unblockSender(QStringLiteral("nobody@x.z"), defaults());
    QCOMPARE(defaults().data(kBlocked), QByteArray(R"(["X@y.z","a@x.z","b@x.z"])"));
    unblockSender(QStringLiteral(" A@X.z "), defaults());
    QCOMPARE(defaults().data(kBlocked), QByteArray(R"(["X@y.z","b@x.z"])"));
    unblockSender(QString(), defaults());
    QCOMPARE(defaults().data(kBlocked), QByteArray(R"(["X@y.z","b@x.z"])"));
  }

  // Which members are active reminders, in which order, and which count
  // for the next wake-up.
  Q_SLOT void remindersAreReadByTheirKeysAndTimes() {
    PolicyRig rig;
    const QDateTime now = rig.clock.wallNow();
    const double t = rig.nowSeconds();
    const std::string sep = "\x1f";
    storeReminders({{"A" + sep + "due-now", t},
                    {"A" + sep + "past", t - 10},
                    {"no-separator", t + 5},
                    {sep + "t-without-account", t + 6},
                    {"A" + sep, t + 7},
                    {"A" + sep + "t" + sep + "x", t + 300},
                    {"B" + sep + "same", t + 200},
                    {"A" + sep + "same", t + 200},
                    {"A" + sep + "first", t + 100.5}});
    const auto reminders = loadSnoozedReminders(now, defaults());
    QCOMPARE(reminderIDs(reminders), (QStringList{key("A", "first"), key("A", "same"), key("B", "same"),
                                                  mailThreadKey("A", QStringLiteral("t\x1fx"))}));
    QCOMPARE(reminders[0].wakeDate, now.addMSecs(100500));
    QCOMPARE(reminders[3].accountID, QString("A"));
    QCOMPARE(reminders[3].threadID, QString("t\x1fx"));
    // The name without a separator still wakes the mailbox first.
    QCOMPARE(nextSnoozeWakeDate(now), std::optional(now.addSecs(5)));
    QCOMPARE(nextSnoozeWakeDate(now.addSecs(300)), std::nullopt);

    // Removing one member keeps the others, due or not.
    removeSnoozeEntry("A", "same", defaults());
    const auto stored = json::parse(defaults().data(kSnoozed).toStdString());
    QCOMPARE(stored.size(), std::size_t(8));
    QVERIFY(!stored.contains("A" + sep + "same") && stored.contains("A" + sep + "past"));
  }

  Q_SLOT void unreadableValuesCountAsEmpty_data() {
    QTest::addColumn<QByteArray>("snoozed");
    QTest::addColumn<QByteArray>("blocked");
    QTest::addColumn<bool>("asText");
    QTest::newRow("not JSON") << QByteArray("{\"A\x1ft1\":") << QByteArray("[\"ada@pimo.test\"") << false;
    QTest::newRow("the other shape") << QByteArray(R"(["A"])") << QByteArray(R"({"ada@pimo.test":1})") << false;
    QTest::newRow("a member of another type")
        << QByteArray("{\"A\x1ft9\":1e12,\"A\x1ft1\":\"soon\"}") << QByteArray(R"(["ok@pimo.test",7])") << false;
    QTest::newRow("not UTF-8") << QByteArray("{\"A\x1f\xff\":1e12}") << QByteArray("[\"\xff@pimo.test\"]") << false;
    QTest::newRow("stored as text") << QByteArray("{\"A\x1ft1\":1e12}") << QByteArray(R"(["ada@pimo.test"])") << true;
  }
  Q_SLOT void unreadableValuesCountAsEmpty() {
    QFETCH(QByteArray, snoozed);
    QFETCH(QByteArray, blocked);
    QFETCH(bool, asText);
    if (asText) {
      defaults().setString(kSnoozed, QString::fromUtf8(snoozed));
      defaults().setString(kBlocked, QString::fromUtf8(blocked));
    } else {
      defaults().setData(kSnoozed, snoozed);
      defaults().setData(kBlocked, blocked);
    }
    PolicyRig rig;
    const QDateTime now = rig.clock.wallNow();
    QVERIFY(loadSnoozedReminders(now, defaults()).empty());
    QCOMPARE(nextSnoozeWakeDate(now), std::nullopt);
    QVERIFY(loadBlockedSenders().isEmpty());
    const auto rows = threadsOf(json::array({summary("A", "t1"), summary("A", "t9")}));
    QCOMPARE(rig.model->filterLocallyHidden(rows).size(), std::size_t(2));
    // Writers start again from empty.
    removeSnoozeEntry("A", "t1", defaults());
    QCOMPARE(defaults().data(kSnoozed), QByteArray("{}"));
    blockSender(QStringLiteral("new@pimo.test"), defaults());
    QCOMPARE(defaults().data(kBlocked), QByteArray(R"(["new@pimo.test"])"));
  }

  // The thread list drops blocked senders (compared trimmed and in lower
  // case) and threads under a reminder due later; due now shows.
  Q_SLOT void theListHidesBlockedSendersAndSnoozedThreads() {
    PolicyRig rig;
    auto& m = *rig.model;
    const double t = rig.nowSeconds();
    storeReminders({{member("A", "later"), t + 60}, {member("A", "due"), t}});
    defaults().setData(kBlocked, R"(["spam@pimo.test","X@y.z"])");
    m.setAccounts(accountsOf({account("A")}));
    rig.pageAndStats(json::array({summary("A", "later"), summary("A", "due"),
                                  withSender(summary("A", "spam"), " SPAM@Pimo.test\n"),
                                  withSender(summary("A", "capitals"), "X@y.z"), summary("A", "plain")}));
    finish(m.reloadThreads(false, true));
    QCOMPARE(threadIDs(m), (QStringList{"due", "capitals", "plain"}));
    QVERIFY(m.filterLocallyHidden({}).empty());
    // The wake-up waits for the reminder ahead, on the wall clock.
    QVERIFY(m.snoozeWakeTask.isRunning());
    QCOMPARE(rig.clock.pendingSleeps(), std::size_t(1));
  }

  // One preview per active reminder with its account's label, then sender
  // and subject from one "mail.getThread" at a time; a failed load leaves
  // both absent.
  Q_SLOT void theRemindMeListLoadsOneThreadAtATime() {
    PolicyRig rig;
    auto& m = *rig.model;
    const double t = rig.nowSeconds();
    storeReminders({{member("A", "t1"), t + 10},
                    {member("B", "t2"), t + 20},
                    {member("C", "t3"), t + 30},
                    {member("A", "t4"), t + 40},
                    {member("A", "gone"), t}});
    json work = account("A");
    work["displayName"] = "Work";
    m.setAccounts(accountsOf({work, account("B")}));
    auto first = rig.transport->makeGate();
    rig.reply("mail.getThread/t1", namedThread("t1", "Ada", "Plans"), first);
    rig.reply("mail.getThread/t2", namedThread("t2", "Bob", "Ignored", {{"debugError", "cache"}}));
    rig.fail("mail.getThread/t3", "offline");
    rig.reply("mail.getThread/t4", namedThread("t4", "Grace", "Later"));

    auto loading = m.loadSnoozedMail();
    QVERIFY(waitUntil([&] { return rig.transport->sent().size() == 1; }));
    settle();
    QCOMPARE(rig.transport->sent().size(), std::size_t(1));
    QVERIFY(m.isLoadingSnoozedMail());
    QCOMPARE(previewIDs(m), (QStringList{key("A", "t1"), key("B", "t2"), key("C", "t3"), key("A", "t4")}));
    QStringList labels;
    for (const auto& preview : m.snoozedMail()) {
      labels.push_back(preview.accountLabel);
      QVERIFY(!preview.sender && !preview.subject);
    }
    QCOMPARE(labels, (QStringList{"Work", "B@pimo.test", "Removed account", "Work"}));
    QCOMPARE(QString::fromStdString(json::parse(rig.transport->sent()[0].params.toStdString()).dump()),
             QString(R"({"accountId":"A","threadId":"t1"})"));

    first->open();
    finish(std::move(loading));
    QVERIFY(!m.isLoadingSnoozedMail());
    QCOMPARE(rig.transport->sent().size(), std::size_t(4));
    const auto previews = m.snoozedMail();
    QCOMPARE(previews[0].sender, std::optional<QString>("Ada"));
    QCOMPARE(previews[0].subject, std::optional<QString>("Plans"));
    QVERIFY(!previews[1].sender && !previews[1].subject);
    QVERIFY(!previews[2].sender && !previews[2].subject);
    QCOMPARE(previews[3].subject, std::optional<QString>("Later"));
  }

  // Restore Now removes the member and its preview and reloads, also for a
  // reminder that is no longer stored.
  Q_SLOT void restoringAThreadShowsItAgain() {
    PolicyRig rig;
    auto& m = *rig.model;
    const double t = rig.nowSeconds();
    storeReminders({{member("A", "t1"), t + 60}, {member("A", "t2"), t + 90}});
    m.setAccounts(accountsOf({account("A")}));
    rig.reply("mail.getThread/t1", namedThread("t1", "Ada", "One"));
    rig.reply("mail.getThread/t2", namedThread("t2", "Ada", "Two"));
    finish(m.loadSnoozedMail());
    const SnoozedMailPreview restored = m.snoozedMail()[0];

    rig.pageAndStats(json::array({summary("A", "t1"), summary("A", "t2")}));
    finish(m.restoreSnoozedThread(restored));
    QCOMPARE(previewIDs(m), QStringList{key("A", "t2")});
    QCOMPARE(defaults().data(kSnoozed), QByteArray::fromStdString(json{{member("A", "t2"), t + 90}}.dump()));
    QCOMPARE(threadIDs(m), QStringList{"t1"});
    QVERIFY(m.snoozeWakeTask.isRunning());

    // Once more: nothing is stored for it any more, the preview still goes.
    m.setSnoozedMail({restored, m.snoozedMail()[0]});
    rig.pageAndStats(json::array({summary("A", "t1"), summary("A", "t2")}));
    finish(m.restoreSnoozedThread(restored));
    QCOMPARE(previewIDs(m), QStringList{key("A", "t2")});
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(2));
  }

  // Blocking the open thread's sender stores the address and moves the
  // thread to Junk; the reload then hides every thread of that sender.
  // Without an open thread, or with no sender address, nothing happens.
  Q_SLOT void blockingTheOpenThreadsSender() {
    PolicyRig rig;
    auto& m = *rig.model;
    m.setAccounts(accountsOf({account("A")}));
    finish(m.blockSender());
    m.setSelectedThreadAccountID(QStringLiteral("A"));
    m.setSelectedThreadID(QStringLiteral("t1"));
    m.setThreadDetail(decoded<pimo::wire::MailThreadDetail>(namedThread("t1", "Offers", "Deals", {{"senderEmail", ""}})["thread"]));
    finish(m.blockSender());
    QVERIFY(rig.transport->sent().empty());
    QVERIFY(!defaults().contains(kBlocked));

    m.setThreadDetail(
        decoded<pimo::wire::MailThreadDetail>(namedThread("t1", "Offers", "Deals", {{"senderEmail", " SpamMer@Pimo.Test"}})["thread"]));
    rig.reply("mail.spam", mutation(true, 0));
    rig.pageAndStats(json::array({withSender(summary("A", "t2"), "spammer@pimo.test"), summary("A", "t3")}));
    finish(m.blockSender());
    QCOMPARE(defaults().data(kBlocked), QByteArray(R"(["spammer@pimo.test"])"));
    QCOMPARE(rig.count("mail.spam"), std::size_t(1));
    QCOMPARE(rig.params("mail.spam", 0).dump(), json({{"accountId", "A"}, {"threadId", "t1"}, {"sourceFolder", "inbox"}}).dump());
    QCOMPARE(threadIDs(m), QStringList{"t3"});
  }

  // After the wake-up the thread is back and the rebuilt list still carries
  // sender and subject: the wake task let go of its slot before the reload
  // started the next one. The wait ends on the wall clock, so a suspend
  // (wall time only) wakes it, and a wait that was cancelled never reloads.
  Q_SLOT void theWakeUpBringsTheThreadBackAndKeepsTheList() {
    PolicyRig rig;
    auto& m = *rig.model;
    const double t = rig.nowSeconds();
    storeReminders({{member("A", "soon"), t + 60},
                    {member("A", "later"), t + 600},
                    {member("A", "last"), t + 900}});
    m.setAccounts(accountsOf({account("A")}));
    const json rows = json::array({summary("A", "soon"), summary("A", "later"), summary("A", "last"), summary("A", "plain")});
    rig.pageAndStats(rows);
    finish(m.reloadThreads(true, false));
    QCOMPARE(threadIDs(m), QStringList{"plain"});
    const TaskHandle waiting = m.snoozeWakeTask.handle();
    QVERIFY(waiting && !waiting.isFinished());

    // Only a newer schedule replaces a waiting wake-up.
    m.scheduleSnoozeWake();
    QVERIFY(waiting.isCancelled());
    settle();
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(1));

    rig.clock.suspendFor(60s);  // 0.1 s short of the wake-up
    settle();
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(1));

    rig.pageAndStats(rows);
    rig.reply("mail.getThread/later", namedThread("later", "Grace", "Next week"));
    rig.reply("mail.getThread/last", namedThread("last", "Alan", "Next month"));
    rig.clock.suspendFor(100ms);
    QVERIFY(waitUntil([&] { return rig.count("mail.getThread/later") == 1 && !m.isLoadingSnoozedMail(); }));
    settle();
    QCOMPARE(threadIDs(m), (QStringList{"soon", "plain"}));
    QCOMPARE(previewIDs(m), (QStringList{key("A", "later"), key("A", "last")}));
    QCOMPARE(m.snoozedMail()[0].sender, std::optional<QString>("Grace"));
    QCOMPARE(m.snoozedMail()[0].subject, std::optional<QString>("Next week"));
    QCOMPARE(m.snoozedMail()[1].sender, std::optional<QString>("Alan"));
    QCOMPARE(m.snoozedMail()[1].subject, std::optional<QString>("Next month"));
    // Two reloads in all: the first one and the wake-up's.
    QCOMPARE(rig.count("mail.listThreads"), std::size_t(2));
    // The reload's own schedule waits for the next reminder.
    QVERIFY(m.snoozeWakeTask.isRunning());
    QVERIFY(m.snoozeWakeTask.handle() != waiting);
  }
};

PIMO_APP_TEST(MailboxLocalPoliciesTest)
#include "mailbox_local_policies_test.moc"
