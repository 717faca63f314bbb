// The system-recovery monitor's platform sources against a private system
// bus with stand-ins for NetworkManager and logind
// (tests/peers/fake_system_bus.py): the path they read, the changes they
// follow, the fallback without NetworkManager and the wake from sleep; then
// the monitor over them.
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtTest/QTest>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "PimoMac/app/NetworkPathSource.h"
#include "PimoMac/app/PimoMacSystemRecoveryMonitor.h"
#include "PimoMac/support/ManualClock.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using namespace std::chrono_literals;
using pimo::test::drainEvents;

namespace {

// Runs the monitors against a private D-Bus system bus served by a Python child process, which
// initTestCase starts and puts in place of the real bus. Tests change the simulated network or
// sleep state with blocking control calls, then poll until the asynchronous monitors have reported
// it. Silence is proved with a second, live listener: once that one has heard an event, the
// stopped one's count must be unchanged. The slots share the bus and its state and run in
// declaration order. The value below is an upper limit for each wait, not a delay.
constexpr int kBusWaitMs = 20000;

// The paths a monitor reported, from its own thread.
class PathLog {
 public:
  // The returned function captures this, so the log must outlive the monitor. The tests declare
  // the log first for that reason. An entry reads like "online
  // wifi:wlan0:false:false:true:false:false".
  NetworkPathMonitor::UpdateHandler handler() {
    return [this](const NetworkPath& path) {
      std::lock_guard lock(mutex_);
      signatures_.push_back(QStringLiteral("%1 %2").arg(path.isSatisfied ? "online" : "offline",
                                                        pathSignature(path)));
    };
  }
  int count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(signatures_.size());
  }
  // Gives an empty string before the first report, which matches no expected path, so a polling
  // comparison simply keeps waiting.
  QString last() const {
    std::lock_guard lock(mutex_);
    return signatures_.empty() ? QString() : signatures_.back();
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<QString> signatures_;
};

// Steers the stand-ins (blocking calls; the sources under test never block).
bool control(const QString& method, const QVariantList& arguments = {}) {
  QDBusMessage message =
      QDBusMessage::createMethodCall(QStringLiteral("io.tesmor.pimo.test.FakeSystem"), QStringLiteral("/io/tesmor/pimo/test"),
                                     QStringLiteral("io.tesmor.pimo.test.FakeSystem"), method);
  message.setArguments(arguments);
  // systemBus() opens the process-wide connection on first use and then keeps it, so this must not
  // run before initTestCase has set the address.
  const QDBusMessage reply = QDBusConnection::systemBus().call(message, QDBus::Block, kBusWaitMs);
  if (reply.type() == QDBusMessage::ErrorMessage) qWarning("control %s: %s", qPrintable(method), qPrintable(reply.errorMessage()));
  return reply.type() == QDBusMessage::ReplyMessage;
}

// types and interfaces are matched by position: {2, 1} with {"wlan0", "eth0"} means wlan0 has type
// 2 and eth0 type 1. announce selects the change signals to send; "none" changes the state
// silently. The type list is wrapped with fromValue because QVariant has no direct constructor for
// it.
bool configure(uint state, uint metered, QList<uint> types, QStringList interfaces, const char* announce) {
  return control(QStringLiteral("Configure"), {state, metered, QVariant::fromValue(types), interfaces,
                                               QString::fromLatin1(announce)});
}

}  // namespace

class NetworkPathSourceTest : public QObject {
  Q_OBJECT

  QTemporaryDir folder_{QDir::tempPath() + QStringLiteral("/pimo-system-bus-XXXXXX")};
  // Declared after folder_ and so destroyed before it: the process is gone before its directory is
  // removed.
  QProcess bus_;

  Q_SLOT void initTestCase() {
    QVERIFY(folder_.isValid());
    // Needs PIMO_SOURCE_DIR in the environment; without it the path starts at the root and the
    // script is not found.
    const QString script = qEnvironmentVariable("PIMO_SOURCE_DIR") + QStringLiteral("/tests/peers/fake_system_bus.py");
    // Errors go to the test's own output, which leaves standard output to the two lines read
    // below: the address, then "ready".
    bus_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bus_.start(QStringLiteral("/usr/bin/python3"), {script, folder_.filePath(QStringLiteral("run"))});
    QVERIFY(bus_.waitForStarted());
    // Ready data may be only part of a line, so the loop after this waits until a whole line can
    // be read.
    QVERIFY(bus_.waitForReadyRead(kBusWaitMs));
    while (!bus_.canReadLine()) QVERIFY(bus_.waitForReadyRead(kBusWaitMs));
    const QByteArray address = bus_.readLine().trimmed();
    QVERIFY(address.startsWith("unix:"));
    while (!bus_.canReadLine()) QVERIFY(bus_.waitForReadyRead(kBusWaitMs));
    QCOMPARE(bus_.readLine().trimmed(), QByteArray("ready"));
    // Before anything in this process opens the system bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
    QVERIFY(QDBusConnection::systemBus().isConnected());
  }

  Q_SLOT void cleanupTestCase() {
    bus_.closeWriteChannel();  // the stand-ins end with their input
    if (!bus_.waitForFinished(kBusWaitMs)) bus_.kill();
  }

  Q_SLOT void networkManagerNumbers() {
    using T = NetworkInterfaceType;
    // Numbers 5 and 8 both map to cellular, and numbers without a type of their own, such as 0, 14
    // and 29, map to other.
    const std::pair<unsigned, T> types[] = {{1, T::wiredEthernet}, {2, T::wifi},     {5, T::cellular},
                                            {8, T::cellular},      {32, T::loopback}, {0, T::other},
                                            {14, T::other},        {29, T::other}};
    for (const auto& [number, type] : types) QCOMPARE(networkManagerDeviceType(number), type);
    for (unsigned state : {0u, 10u, 20u, 30u, 40u, 50u, 60u, 70u, 80u})
      QCOMPARE(networkManagerStateIsOnline(state), state == 60 || state == 70);
    for (unsigned metered : {0u, 1u, 2u, 3u, 4u})
      QCOMPARE(networkManagerMeteredIsExpensive(metered), metered == 1 || metered == 3);
  }

  // The stand-in starts at State 70 with one Wi-Fi device "wlan0".
  Q_SLOT void readsThePathAndFollowsItsChanges() {
    // Set silently before the monitor starts, so the first report must come from reading the
    // current state, not from a signal.
    QVERIFY(configure(70, 4, {2}, {QStringLiteral("wlan0")}, "none"));
    PathLog log;
    NetworkManagerPathMonitor monitor;
    monitor.start(log.handler());
    // After the interfaces come five flags. In the rows below the first follows the metered value,
    // the third marks Wi-Fi, the fourth wired, and the fifth is true with the loopback and other
    // interfaces.
    QTRY_COMPARE_WITH_TIMEOUT(log.last(), QStringLiteral("online wifi:wlan0:false:false:true:false:false"),
                              kBusWaitMs);
    QVERIFY(!monitor.usesFallback());

    struct Change {
      uint state;
      uint metered;
      QList<uint> types;
      QStringList interfaces;
      const char* announce;
      const char* path;
    };
    // State 50 is offline although an interface is present, so the state number alone decides.
    // Interfaces need not keep the order sent: tun0, lo is reported as loopback:lo, then
    // other:tun0.
    const Change changes[] = {
        {20, 4, {}, {}, "both", "offline :false:false:false:false:false"},
        {70, 4, {1}, {"eth0"}, "state", "online wiredEthernet:eth0:false:false:false:true:false"},
        {70, 1, {2, 1}, {"wlan0", "eth0"}, "properties",
         "online wifi:wlan0|wiredEthernet:eth0:true:false:true:true:false"},
        {60, 3, {8}, {"wwan0"}, "both", "online cellular:wwan0:true:false:false:false:false"},
        {50, 2, {8}, {"wwan0"}, "state", "offline cellular:wwan0:false:false:false:false:false"},
        {70, 4, {14, 32}, {"tun0", "lo"}, "both", "online loopback:lo|other:tun0:false:false:false:false:true"},
    };
    for (const Change& change : changes) {
      QVERIFY(configure(change.state, change.metered, change.types, change.interfaces, change.announce));
      // Each path is awaited before the next change, since changes in quick succession may be
      // merged. Neighbouring rows must expect different paths, or the comparison would pass on the
      // old report.
      QTRY_COMPARE_WITH_TIMEOUT(log.last(), QString::fromLatin1(change.path), kBusWaitMs);
    }

    // A burst of changes: the last path reported is the last one set.
    for (int i = 0; i < 6; ++i)
      QVERIFY(configure(i % 2 ? 70 : 20, 4, {2}, {QStringLiteral("wlan%1").arg(i)}, "both"));
    // The last round has i = 5, which is odd, so state 70 and wlan5 are what must remain. Paths in
    // between may be skipped.
    QTRY_COMPARE_WITH_TIMEOUT(log.last(), QStringLiteral("online wifi:wlan5:false:false:true:false:false"),
                              kBusWaitMs);

    // After cancel() nothing more arrives: a second monitor, started after
    // the change, sees it while the first stays silent.
    monitor.cancel();
    const int reported = log.count();
    QVERIFY(configure(20, 4, {}, {}, "both"));
    PathLog sentinelLog;
    NetworkManagerPathMonitor sentinel;
    sentinel.start(sentinelLog.handler());
    QTRY_COMPARE_WITH_TIMEOUT(sentinelLog.last(), QStringLiteral("offline :false:false:false:false:false"),
                              kBusWaitMs);
    // A second change, seen by the sentinel as a live signal, gives the cancelled monitor another
    // chance to report before its count is compared.
    QVERIFY(configure(70, 4, {2}, {QStringLiteral("wlan0")}, "both"));
    QTRY_COMPARE_WITH_TIMEOUT(sentinelLog.last(), QStringLiteral("online wifi:wlan0:false:false:true:false:false"),
                              kBusWaitMs);
    QCOMPARE(log.count(), reported);
  }

  Q_SLOT void wakeFromSleepComesOnResume() {
    int notices = 0;
    LogindWakeSource source;
    source.start([&notices] { ++notices; });
    // Subscribing is asynchronous, and a signal sent before it completes would be lost.
    QTRY_VERIFY_WITH_TIMEOUT(source.isSubscribed(), kBusWaitMs);
    QVERIFY(control(QStringLiteral("Sleep"), {true}));   // going to sleep: no notice
    QVERIFY(control(QStringLiteral("Sleep"), {false}));  // resumed
    QTRY_COMPARE_WITH_TIMEOUT(notices, 1, kBusWaitMs);

    // Stopped: a sentinel hears the next resume, the source does not.
    source.stop();
    int sentinelNotices = 0;
    LogindWakeSource sentinel;
    sentinel.start([&sentinelNotices] { ++sentinelNotices; });
    QTRY_VERIFY_WITH_TIMEOUT(sentinel.isSubscribed(), kBusWaitMs);
    QVERIFY(control(QStringLiteral("Sleep"), {false}));
    QTRY_COMPARE_WITH_TIMEOUT(sentinelNotices, 1, kBusWaitMs);
    QCOMPARE(notices, 1);
  }

  // The monitor over the real sources: offline then online gives one
  // recovery 250 ms later, a resume while online one more, and a network
  // change together with a resume exactly one.
  Q_SLOT void monitorOverTheBusSources() {
    QVERIFY(configure(70, 4, {2}, {QStringLiteral("wlan0")}, "none"));
    // The recovery delay runs on this clock and moves only when advanced; the bus waits use real
    // time.
    ManualClock clock;
    int recoveries = 0;
    auto path = std::make_unique<NetworkManagerPathMonitor>();
    auto wake = std::make_unique<LogindWakeSource>();
    // Kept because ownership moves into the monitor on the next line; valid only while the monitor
    // holds the source.
    LogindWakeSource* wakeSource = wake.get();
    PimoMacSystemRecoveryMonitor monitor(std::move(path), std::move(wake), nullptr, clock,
                                         [&recoveries] { ++recoveries; });
    monitor.start();
    const auto connectivity = [&monitor] { return monitor.policy().connectivity; };
    QTRY_COMPARE_WITH_TIMEOUT(connectivity(), PimoMacConnectivityState::online, kBusWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(wakeSource->isSubscribed(), kBusWaitMs);
    // The first online report is a starting point, not a recovery, so nothing may be scheduled.
    QVERIFY(!monitor.hasPendingDelivery());

    QVERIFY(configure(20, 4, {}, {}, "both"));
    // Offline must be seen before the network returns, or the two changes could merge and no
    // recovery would follow.
    QTRY_COMPARE_WITH_TIMEOUT(connectivity(), PimoMacConnectivityState::offline, kBusWaitMs);
    QVERIFY(configure(70, 4, {2}, {QStringLiteral("wlan0")}, "both"));
    // The delivery must be scheduled before the clock moves, because time advanced earlier would
    // not count towards it. Then 249 ms gives nothing and 1 ms more completes the 250.
    QTRY_VERIFY_WITH_TIMEOUT(monitor.hasPendingDelivery(), kBusWaitMs);
    clock.advance(249ms);
    drainEvents();
    QCOMPARE(recoveries, 0);
    clock.advance(1ms);
    drainEvents();
    QCOMPARE(recoveries, 1);

    QVERIFY(control(QStringLiteral("Sleep"), {false}));
    QTRY_VERIFY_WITH_TIMEOUT(monitor.hasPendingDelivery(), kBusWaitMs);
    clock.advance(250ms);
    drainEvents();
    QCOMPARE(recoveries, 2);

    // Wi-Fi to wired and a resume at once.
    QVERIFY(configure(70, 4, {1}, {QStringLiteral("eth0")}, "both"));
    QVERIFY(control(QStringLiteral("Sleep"), {false}));
    const QString wired = QStringLiteral("wiredEthernet:eth0:false:false:false:true:false");
    QTRY_COMPARE_WITH_TIMEOUT(monitor.policy().lastPathSignature, std::optional<QString>(wired), kBusWaitMs);
    clock.advance(250ms);
    drainEvents();
    QCOMPARE(recoveries, 3);
    // A separate delivery for the resume would fall due within these ten seconds; the count
    // staying at 3 shows that both events shared one.
    clock.advance(10s);
    drainEvents();
    QCOMPARE(recoveries, 3);
    monitor.stop();
  }

  // Last: NetworkManager leaves the bus, and a new monitor falls back to
  // Qt's view of the network.
  Q_SLOT void withoutNetworkManagerTheFallbackReports() {
    QVERIFY(control(QStringLiteral("Vanish")));
    PathLog log;
    NetworkManagerPathMonitor monitor;
    monitor.start(log.handler());
    QTRY_VERIFY_WITH_TIMEOUT(log.count() >= 1, kBusWaitMs);
    QVERIFY(monitor.usesFallback());
    // The fallback reports the state of the machine running the test, so either answer is accepted
    // and only the form is checked.
    QVERIFY(log.last().startsWith(QLatin1String("online ")) || log.last().startsWith(QLatin1String("offline ")));
    QVERIFY(!log.last().contains(QLatin1String("loopback:")));
  }
};

PIMO_APP_TEST(NetworkPathSourceTest)
#include "network_path_source_test.moc"
