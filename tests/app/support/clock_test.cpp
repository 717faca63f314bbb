#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <vector>

#include "PimoMac/support/Clock.h"
#include "PimoMac/support/ManualClock.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using namespace std::chrono_literals;
using pimo::test::drainEvents;

namespace {

Task<void> sleeper(QObject* context, Clock& clock, std::chrono::milliseconds ms, CancellationToken token,
                   std::vector<int>* woke, int id, bool* elapsed) {
  *elapsed = co_await clock.sleepFor(ms, token);
  woke->push_back(id);
}

Task<bool> wallSleeper(QObject* context, Clock& clock, QDateTime when, CancellationToken token) {
  bool elapsed = co_await clock.sleepUntilWall(when, token);
  co_return elapsed;
}

}  // namespace

class ClockTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void advanceResumesExactlyTheSleepersDue() {
    QObject context;
    ManualClock clock;
    std::vector<int> woke;
    bool elapsed[4] = {};
    // Deadlines 100, 300, 300 (begun later), 301.
    auto a = sleeper(&context, clock, 300ms, {}, &woke, 1, &elapsed[0]);
    auto b = sleeper(&context, clock, 100ms, {}, &woke, 2, &elapsed[1]);
    auto c = sleeper(&context, clock, 301ms, {}, &woke, 3, &elapsed[2]);
    auto d = sleeper(&context, clock, 300ms, {}, &woke, 4, &elapsed[3]);
    clock.advance(299ms);
    drainEvents();
    QCOMPARE(woke, std::vector<int>{2});
    clock.advance(1ms);
    drainEvents();
    QCOMPARE(woke, (std::vector<int>{2, 1, 4}));
    QCOMPARE(clock.pendingSleeps(), std::size_t(1));
    clock.advance(1ms);
    drainEvents();
    QCOMPARE(woke, (std::vector<int>{2, 1, 4, 3}));
    QVERIFY(elapsed[0] && elapsed[1] && elapsed[2] && elapsed[3]);
  }

  Q_SLOT void aCancelledSleepEndsAtOnce() {
    QObject context;
    ManualClock clock;
    std::vector<int> woke;
    bool elapsed = true;
    CancellationSource source;
    auto task = sleeper(&context, clock, 10min, source.token(), &woke, 1, &elapsed);
    source.cancel();
    drainEvents();
    QCOMPARE(woke, std::vector<int>{1});
    QVERIFY(!elapsed);

    // Already cancelled before it began: no suspension at all.
    bool elapsedAgain = true;
    auto again = sleeper(&context, clock, 10min, source.token(), &woke, 2, &elapsedAgain);
    QCOMPARE(woke, (std::vector<int>{1, 2}));
    QVERIFY(!elapsedAgain);
  }

  Q_SLOT void aSleepThatEndedIgnoresALaterCancel() {
    QObject context;
    ManualClock clock;
    std::vector<int> woke;
    bool elapsed = false;
    CancellationSource source;
    auto task = sleeper(&context, clock, 50ms, source.token(), &woke, 1, &elapsed);
    clock.advance(50ms);
    source.cancel();  // after the wake-up, before the task ran
    drainEvents();
    QCOMPARE(woke, std::vector<int>{1});
    QVERIFY(elapsed);
  }

  Q_SLOT void wallSleepsCountSuspendedTime() {
    QObject context;
    ManualClock clock;
    const QDateTime inTwoHours = clock.wallNow().addSecs(2 * 3600);
    auto task = wallSleeper(&context, clock, inTwoHours, {});
    clock.suspendFor(std::chrono::minutes(119));  // the computer slept
    drainEvents();
    QVERIFY(!task.isFinished());
    clock.advance(1min);
    drainEvents();
    QVERIFY(task.isFinished());
    QVERIFY(task.takeResult());
    QCOMPARE(clock.now(), std::chrono::milliseconds(1min));  // monotonic time moved a minute only

    auto past = wallSleeper(&context, clock, clock.wallNow().addSecs(-5), {});
    QVERIFY(past.isFinished());
  }

  Q_SLOT void qtClockSleepsAndWakes() {
    QObject context;
    QtClock clock;
    std::vector<int> woke;
    bool elapsed = false;
    QElapsedTimer timer;
    timer.start();
    auto task = sleeper(&context, clock, 30ms, {}, &woke, 1, &elapsed);
    QTRY_VERIFY_WITH_TIMEOUT(task.isFinished(), 10000);
    QVERIFY(elapsed);
    QVERIFY(timer.elapsed() >= 29);

    // A wall sleep re-armed by a wake-up report still ends once.
    auto wall = wallSleeper(&context, clock, clock.wallNow().addMSecs(40), {});
    clock.systemResumed();
    clock.systemResumed();
    QTRY_VERIFY_WITH_TIMEOUT(wall.isFinished(), 10000);
    QVERIFY(wall.takeResult());

    // Cancelled: ends long before its time.
    CancellationSource source;
    bool cancelledElapsed = true;
    auto cancelled = sleeper(&context, clock, 1h, source.token(), &woke, 2, &cancelledElapsed);
    source.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(cancelled.isFinished(), 10000);
    QVERIFY(!cancelledElapsed);
  }

  // logind on a private system bus: following it never waits on this
  // thread, and only logind's own PrepareForSleep(false) counts.
  Q_SLOT void followsLogindsWakeUpsOnly() {
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address=1")});
    QVERIFY2(daemon.waitForStarted(20000), "dbus-daemon does not start");
    QTRY_VERIFY_WITH_TIMEOUT(daemon.canReadLine(), 20000);
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
    QDBusConnection logind = QDBusConnection::connectToBus(address, QStringLiteral("logind"));
    QDBusConnection impostor = QDBusConnection::connectToBus(address, QStringLiteral("impostor"));
    QVERIFY(logind.isConnected() && impostor.isConnected());
    QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    auto prepareForSleep = [](QDBusConnection& from, bool starting) {
      QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("PrepareForSleep"));
      signal << starting;
      from.send(signal);
    };
    {
      QtClock clock;
      QSignalSpy resumed(&clock, &QtClock::resumedFromSleep);
      clock.followSystemSleep();
      // Subscribed and logind's name known: its report arrives.
      QTRY_VERIFY_WITH_TIMEOUT(
          [&] {
            prepareForSleep(logind, false);
            return resumed.wait(200);
          }(),
          20000);
      QTest::qWait(500);  // reports still on their way
      resumed.clear();
      prepareForSleep(impostor, false);
      prepareForSleep(logind, true);
      QTest::qWait(300);
      QCOMPARE(resumed.size(), 0);
      prepareForSleep(logind, false);
      QTRY_COMPARE_WITH_TIMEOUT(resumed.size(), 1, 20000);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
    QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
    daemon.kill();
    daemon.waitForFinished(20000);
  }
};

PIMO_APP_TEST(ClockTest)
#include "clock_test.moc"
