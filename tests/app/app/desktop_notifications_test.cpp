// The notification centre and the launcher badge over a private session bus
// with a stand-in notification server (tests/peers/fake_notification_server.py):
// what Notify carries, a click coming back, a missing server, the test
// notification and the badge signal; then the controller over them.
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtTest/QSignalSpy>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtTest/QTest>

#include <memory>

#include "PimoMac/app/DesktopNotifications.h"
#include "PimoMac/app/LauncherBadge.h"
#include "PimoMac/app/NativeMailNotificationController.h"
#include "PimoMac/support/ManualClock.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using pimo::test::drainEvents;

namespace {

// This caps a single wait and is not a delay: each wait ends as soon as its condition holds, so
// only a failing run spends the full twenty seconds.
constexpr int kBusWaitMs = 20000;

// A stand-in bus process; its address, once ready.
class StandInBus {
 public:
  // Starts the script and reads its two opening lines, the bus address and then "ready". Any
  // failure, whether the process does not start, a line times out or the second line differs,
  // gives an empty array, so callers test the address for its "unix:" prefix instead of asking for
  // an error.
  QByteArray start(const QString& run, const QStringList& options) {
    // With PIMO_SOURCE_DIR unset the path would begin at /tests and name no script in the source
    // tree.
    const QString script =
        qEnvironmentVariable("PIMO_SOURCE_DIR") + QStringLiteral("/tests/peers/fake_notification_server.py");
    // Standard error goes straight to the test's own output, which keeps a Python traceback
    // visible while standard output stays reserved for the handshake lines.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/python3"), QStringList{script, run} + options);
    if (!process_.waitForStarted()) return {};
    const QByteArray address = readLine();
    if (readLine() != "ready") return {};
    return address;
  }
  ~StandInBus() {
    process_.closeWriteChannel();  // the stand-ins end with their input
    // A process that ignores the closed input is killed after the wait; QProcess's own destructor
    // then runs on process_ right after this body.
    if (!process_.waitForFinished(kBusWaitMs)) process_.kill();
  }

 private:
  QByteArray readLine() {
    // waitForReadyRead may return with only part of a line, hence the loop until a whole one is
    // buffered. Each round gets a fresh kBusWaitMs, and a timeout or an ended process yields an
    // empty array.
    while (!process_.canReadLine())
      if (!process_.waitForReadyRead(kBusWaitMs)) return {};
    return process_.readLine().trimmed();
  }
  QProcess process_;
};

QDBusMessage standInCall(QDBusConnection bus, const QString& method, const QVariantList& arguments = {}) {
  QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("io.tesmor.pimo.test.FakeNotifications"),
                                                        QStringLiteral("/io/tesmor/pimo/test"),
                                                        QStringLiteral("io.tesmor.pimo.test.FakeNotifications"), method);
  message.setArguments(arguments);
  return bus.call(message, QDBus::Block, kBusWaitMs);  // the tests' own steering may block
}

QJsonArray standInList(QDBusConnection bus, const QString& method) {
  const QDBusMessage reply = standInCall(bus, method);
  if (reply.type() != QDBusMessage::ReplyMessage) return {};
  return QJsonDocument::fromJson(reply.arguments().value(0).toString().toUtf8()).array();
}

// Turns the event loop until the task is done or the time is up, since the D-Bus replies a task
// waits for arrive through that loop. It leaves the result in place: the caller takes it with
// takeResult, and only after a true return.
template <typename T>
bool finishWithin(Task<T>& task, int ms) {
  QElapsedTimer timer;
  // The 20 in the loop below limits one pass of event handling, so a steady stream of events
  // cannot keep the deadline from being checked.
  timer.start();
  while (!task.isFinished() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Asked again because the last pass may have finished the task just as the time ran out.
  return task.isFinished();
}

}  // namespace

class DesktopNotificationsTest : public QObject {
  Q_OBJECT

  QTemporaryDir folder_{QDir::tempPath() + QStringLiteral("/pimo-session-bus-XXXXXX")};
  // Both processes get a run path below folder_, which is declared earlier and therefore destroyed
  // later than they are.
  std::unique_ptr<StandInBus> standIn_;
  std::unique_ptr<StandInBus> emptyBus_;
  // Optional because QDBusConnection has no default constructor and the address is known only
  // after the process has started.
  std::optional<QDBusConnection> bus_;
  std::optional<QDBusConnection> noServerBus_;
  // Shared by the tests that use it, unlike newMailEndToEnd, which opens a file of its own.
  std::unique_ptr<UserDefaults> defaults_;
  ManualClock clock_;

  // Each bus is started before it is connected to. When a check fails here, Qt Test runs none of
  // the test functions, so they may use the optionals without testing them.
  Q_SLOT void initTestCase() {
    QVERIFY(folder_.isValid());
    standIn_ = std::make_unique<StandInBus>();
    const QByteArray address = standIn_->start(folder_.filePath(QStringLiteral("run")), {});
    QVERIFY(address.startsWith("unix:"));
    // The connection name is a key within the process: cleanupTestCase must pass the same text to
    // disconnect, and the second bus needs a different one.
    bus_ = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("pimo-notifications-test"));
    QVERIFY(bus_->isConnected());
    emptyBus_ = std::make_unique<StandInBus>();
    // This bus runs normally but has no notification server on it, so a failure seen there comes
    // from the missing service and not from a broken connection.
    const QByteArray empty =
        emptyBus_->start(folder_.filePath(QStringLiteral("empty")), {QStringLiteral("--without-server")});
    QVERIFY(empty.startsWith("unix:"));
    noServerBus_ = QDBusConnection::connectToBus(QString::fromUtf8(empty), QStringLiteral("pimo-no-server-test"));
    QVERIFY(noServerBus_->isConnected());
    defaults_ = std::make_unique<UserDefaults>(folder_.filePath(QStringLiteral("defaults.conf")));
    NativeMailNotificationController::registerDefaults(*defaults_);
  }

  // The order matters: the held connections go first, then the named ones are disconnected, and
  // the bus processes stop last, so no connection outlives its bus.
  Q_SLOT void cleanupTestCase() {
    defaults_.reset();
    bus_.reset();
    noServerBus_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("pimo-notifications-test"));
    QDBusConnection::disconnectFromBus(QStringLiteral("pimo-no-server-test"));
    standIn_.reset();
    emptyBus_.reset();
  }

  // Clears the first bus's records so that tests can compare absolute counts, such as exactly two
  // requests. A failed check here makes Qt Test skip the test function that would follow.
  Q_SLOT void init() { QVERIFY(standInCall(*bus_, QStringLiteral("Reset")).type() == QDBusMessage::ReplyMessage); }

  Q_SLOT void notifyCarriesTheRequestAndAClickComesBack() {
    DesktopNotifications centre(*bus_);
    bool frontmost = false;
    // The callback reads the local variable by reference, so changing frontmost later affects the
    // next add without setting the callback again.
    centre.setIsFrontmost([&] { return frontmost; });
    QSignalSpy clicks(&centre, &NotificationCenter::responseReceived);
    const QVariantMap userInfo{{QStringLiteral("accountId"), QStringLiteral("acct")}};
    Task<NotificationDelivery> first = centre.add({QStringLiteral("mail.sync.acct.5"), QStringLiteral("New Mail"),
                                                   QStringLiteral("New mail arrived in ann@example.com."), true, userInfo});
    QVERIFY(finishWithin(first, kBusWaitMs));
    QVERIFY(first.takeResult().delivered);
    // The second post differs in two ways: the application is now frontmost and its fourth field
    // is false. It must still be delivered, only with quieter hints.
    frontmost = true;
    Task<NotificationDelivery> second = centre.add({QStringLiteral("mail.test"), QStringLiteral("T"), QStringLiteral("B"), false, {}});
    QVERIFY(finishWithin(second, kBusWaitMs));
    QVERIFY(second.takeResult().delivered);

    const QJsonArray requests = standInList(*bus_, QStringLiteral("Requests"));
    QCOMPARE(requests.size(), 2);
    const QJsonObject notify = requests[0].toObject();
    QCOMPARE(notify["app_name"].toString(), QStringLiteral("Pimo"));
    // Zero asks the server for a new notification instead of replacing an earlier one.
    QCOMPARE(notify["replaces_id"].toInt(), 0);
    QCOMPARE(notify["app_icon"].toString(), QStringLiteral("io.tesmor.pimo"));
    QCOMPARE(notify["summary"].toString(), QStringLiteral("New Mail"));
    QCOMPARE(notify["body"].toString(), QStringLiteral("New mail arrived in ann@example.com."));
    // Actions travel as a flat list of pairs, here the key "default" followed by its label "Open".
    QCOMPARE(notify["actions"].toArray(), (QJsonArray{QStringLiteral("default"), QStringLiteral("Open")}));
    // Minus one leaves the display time to the server.
    QCOMPARE(notify["expire_timeout"].toInt(), -1);
    const QJsonObject hints = notify["hints"].toObject();
    QCOMPARE(hints["desktop-entry"].toArray()[1].toString(), QStringLiteral("io.tesmor.pimo"));
    QCOMPARE(hints["category"].toArray()[1].toString(), QStringLiteral("email.arrived"));
    QCOMPARE(hints["sound-name"].toArray()[1].toString(), QStringLiteral("message-new-email"));
    QVERIFY(!hints.contains(QStringLiteral("suppress-sound")));
    QVERIFY(!hints.contains(QStringLiteral("urgency")));
    const QJsonObject quiet = requests[1].toObject()["hints"].toObject();
    // The whole pair is compared here, which also pins the D-Bus type: a wrongly typed hint would
    // fail even with the right value.
    QCOMPARE(quiet["suppress-sound"].toArray(), (QJsonArray{QStringLiteral("Boolean"), true}));
    QVERIFY(!quiet.contains(QStringLiteral("sound-name")));
    QCOMPARE(quiet["urgency"].toArray(), (QJsonArray{QStringLiteral("Byte"), 0}));

    // A click on the first comes back with its identifier and user info;
    // once closed, a late action on it is ignored.
    const uint id = uint(notify["id"].toInt());
    standInCall(*bus_, QStringLiteral("Invoke"), {id, QStringLiteral("default")});
    // The click arrives as a signal after the blocking Invoke has returned, so the test has to
    // wait for it.
    QTRY_COMPARE_WITH_TIMEOUT(clicks.size(), 1, kBusWaitMs);
    QCOMPARE(clicks[0][0].toString(), QStringLiteral("mail.sync.acct.5"));
    QCOMPARE(clicks[0][1].toMap(), userInfo);
    standInCall(*bus_, QStringLiteral("Close"), {id});
    standInCall(*bus_, QStringLiteral("Invoke"), {id, QStringLiteral("default")});
    standInCall(*bus_, QStringLiteral("Invoke"), {uint(999), QStringLiteral("default")});
    const uint other = uint(requests[1].toObject()["id"].toInt());
    standInCall(*bus_, QStringLiteral("Invoke"), {other, QStringLiteral("anything")});
    // The three calls that must be ignored were sent before the valid one, and signals arrive in
    // order. Had one of them got through, clicks[1] would not be "mail.test". The valid click uses
    // the key "anything", so the centre does not insist on "default".
    QTRY_COMPARE_WITH_TIMEOUT(clicks.size(), 2, kBusWaitMs);
    QCOMPARE(clicks[1][0].toString(), QStringLiteral("mail.test"));
    // A clicked notification is forgotten too: a second click is ignored.
    QCOMPARE(centre.rememberedCount(), std::size_t{0});
    standInCall(*bus_, QStringLiteral("Invoke"), {other, QStringLiteral("default")});
    // An absence cannot be waited for, so a fixed pause gives a stray click the time to arrive
    // before the count is checked.
    QTest::qWait(200);
    QCOMPARE(clicks.size(), 2);
  }

  // Notifications nobody closes or clicks are remembered up to a bound,
  // the oldest forgotten first.
  Q_SLOT void theTableOfDeliveredNotificationsIsBounded() {
    DesktopNotifications centre(*bus_);
    QSignalSpy clicks(&centre, &NotificationCenter::responseReceived);
    const std::size_t total = DesktopNotifications::kMaxRemembered + 5;
    for (std::size_t i = 0; i < total; ++i) {
      Task<NotificationDelivery> added =
          centre.add({QStringLiteral("n.%1").arg(i), QStringLiteral("T"), QStringLiteral("B"), false, {}});
      QVERIFY(finishWithin(added, kBusWaitMs));
      QVERIFY(added.takeResult().delivered);
    }
    QCOMPARE(centre.rememberedCount(), DesktopNotifications::kMaxRemembered);
    const QJsonArray requests = standInList(*bus_, QStringLiteral("Requests"));
    QCOMPARE(std::size_t(requests.size()), total);
    // Five more than the bound were posted, so n.0 to n.4 are forgotten and n.5 is the oldest one
    // kept. Clicks go to indexes 0, 4 and 5, both sides of that edge, and the single response must
    // name n.5.
    standInCall(*bus_, QStringLiteral("Invoke"), {uint(requests[0].toObject()["id"].toInt()), QStringLiteral("default")});
    standInCall(*bus_, QStringLiteral("Invoke"), {uint(requests[4].toObject()["id"].toInt()), QStringLiteral("default")});
    standInCall(*bus_, QStringLiteral("Invoke"), {uint(requests[5].toObject()["id"].toInt()), QStringLiteral("default")});
    QTRY_COMPARE_WITH_TIMEOUT(clicks.size(), 1, kBusWaitMs);
    QCOMPARE(clicks[0][0].toString(), QStringLiteral("n.5"));
  }

  // The status is 2 on the bus with a server and 0 on the one without.
  Q_SLOT void permissionFollowsTheServersPresence() {
    DesktopNotifications present(*bus_);
    Task<int> status = present.authorizationStatus();
    QVERIFY(finishWithin(status, kBusWaitMs));
    QCOMPARE(status.takeResult(), 2);
    Task<void> asked = present.requestAuthorization();
    QVERIFY(finishWithin(asked, kBusWaitMs));
    QCOMPARE(standInCall(*bus_, QStringLiteral("Capabilities")).arguments().value(0).toUInt(), 1u);

    DesktopNotifications absent(*noServerBus_);
    Task<int> none = absent.authorizationStatus();
    QVERIFY(finishWithin(none, kBusWaitMs));
    QCOMPARE(none.takeResult(), 0);
  }

  // No server: the delivery fails within a second, the GUI thread keeps
  // turning meanwhile, and the error is kept for the settings pane.
  Q_SLOT void noServerFailsQuicklyWithoutBlocking() {
    DesktopNotifications centre(*noServerBus_);
    QElapsedTimer timer;
    timer.start();
    Task<bool> sent = NativeMailNotificationController::sendTestNotification(*defaults_, centre);
    QVERIFY(!sent.isFinished());  // the call returned before any answer
    // finishWithin measures only the wait, whereas timer was started before the call and also
    // counts any time spent inside sendTestNotification.
    QVERIFY(finishWithin(sent, 1000));
    QVERIFY(timer.elapsed() < 1000);
    QVERIFY(!sent.takeResult());
    QVERIFY(!defaults_->string(QStringLiteral("mail.notifications.lastDeliveryError")).isEmpty());

    DesktopNotifications working(*bus_);
    // The same defaults_ still holds the error from the failed attempt, so this success also shows
    // that a delivery removes the key.
    Task<bool> test = NativeMailNotificationController::sendTestNotification(*defaults_, working);
    QVERIFY(finishWithin(test, kBusWaitMs));
    QVERIFY(test.takeResult());
    QVERIFY(!defaults_->contains(QStringLiteral("mail.notifications.lastDeliveryError")));
    const QJsonObject request = standInList(*bus_, QStringLiteral("Requests")).last().toObject();
    QCOMPARE(request["summary"].toString(), QStringLiteral("Pimo notifications are ready"));
    QCOMPARE(request["body"].toString(), QStringLiteral("New mail alerts will appear here."));
  }

  Q_SLOT void theBadgeSignal() {
    LauncherBadge badge(*bus_);
    badge.setBadgeLabel(QStringLiteral("12"));
    badge.setBadgeLabel(QStringLiteral("999+"));
    badge.setBadgeLabel(std::nullopt);
    QJsonArray seen;
    // The signals arrive in their own time, so the list is fetched anew on each poll and the last
    // fetch stays in seen for the checks below.
    QTRY_VERIFY_WITH_TIMEOUT((seen = standInList(*bus_, QStringLiteral("Badges"))).size() == 3, kBusWaitMs);
    for (const auto& value : seen) {
      QCOMPARE(value.toObject()["path"].toString(), QStringLiteral("/io/tesmor/pimo/launcher"));
      QCOMPARE(value.toObject()["uri"].toString(), QStringLiteral("application://io.tesmor.pimo.desktop"));
    }
    QCOMPARE(seen[0].toObject()["count"].toArray(), (QJsonArray{QStringLiteral("Int64"), 12}));
    // The signal carries a number and not text, so "999+" is sent as 1000, one above the largest
    // exact label.
    QCOMPARE(seen[1].toObject()["count"].toArray(), (QJsonArray{QStringLiteral("Int64"), 1000}));
    QCOMPARE(seen[1].toObject()["count-visible"].toArray(), (QJsonArray{QStringLiteral("Boolean"), true}));
    // Clearing the label still emits a signal; it hides the badge through count-visible.
    QCOMPARE(seen[2].toObject()["count-visible"].toArray(), (QJsonArray{QStringLiteral("Boolean"), false}));
  }

  // The controller over the real adapters: new mail posts one Notify, and
  // its click stores the target.
  Q_SLOT void newMailEndToEnd() {
    // A separate file starts with no handled syncs and no pending target, whatever the other tests
    // left in defaults_.
    QTemporaryDir own(QDir::tempPath() + QStringLiteral("/pimo-notify-defaults-XXXXXX"));
    UserDefaults defaults(own.filePath(QStringLiteral("defaults.conf")));
    MailAttentionStore attention(defaults, &clock_);
    DesktopNotifications centre(*bus_);
    LauncherBadge badge(*bus_);
    NativeMailNotificationController controller(defaults, attention, centre, badge);
    pimo::wire::MailAccount account;
    account.accountId = "acct";
    account.identity = "ann@example.com";
    pimo::wire::CoreEvent event;
    event.event = "mail.threadsChanged";
    // The account id has to match the account passed to handle, and 4242 is the sync time expected
    // back in lastHandledSyncByAccount.
    event.payload = {{"accountId", "acct"}, {"lastSyncMs", 4242}, {"notificationInboxAdded", 1}};
    controller.handle(event, {account});
    // handle returns before the delivery is done; the pending key goes away once the event has
    // been dealt with.
    QTRY_VERIFY_WITH_TIMEOUT(controller.pendingEventKeys().empty(), kBusWaitMs);
    const QJsonArray requests = standInList(*bus_, QStringLiteral("Requests"));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].toObject()["summary"].toString(), QStringLiteral("New Mail"));
    QCOMPARE(NativeMailNotificationController::lastHandledSyncByAccount(defaults).at(QStringLiteral("acct")),
             std::int64_t(4242));
    standInCall(*bus_, QStringLiteral("Invoke"), {uint(requests[0].toObject()["id"].toInt()), QStringLiteral("default")});
    QTRY_VERIFY_WITH_TIMEOUT(defaults.contains(QStringLiteral("mail.pendingNotificationTarget.v1")), kBusWaitMs);
    const auto target = NativeMailNotificationController::consumePendingNotificationTarget(defaults);
    QVERIFY(target && target->accountID == "acct");
    // Remaining events are run while the controller and its adapters still exist, since the locals
    // are destroyed right after this.
    drainEvents();
  }
};

PIMO_APP_TEST(DesktopNotificationsTest)
#include "desktop_notifications_test.moc"
