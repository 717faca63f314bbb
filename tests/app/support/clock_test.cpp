/*
 * Checks the sleeps of ManualClock, whose time moves when a test says so, and of QtClock, which
 * runs on real timers. The manual tests advance the clock and then drain the event loop, since a
 * due sleeper resumes from there and not inside advance(). The last test puts QtClock on a private
 * bus behind a relay that answers late, to show that following logind does not block the thread
 * and that only logind's own wake-up report counts.
 */
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include <algorithm>
#include <memory>
#include <vector>

#include "PimoMac/support/Clock.h"
#include "PimoMac/support/ManualClock.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using namespace std::chrono_literals;
using pimo::test::drainEvents;

namespace {

// Records its id on waking, so woke shows the order of resumption, and stores whether the time ran
// out (true) or the sleep was cancelled (false). The pointers and the clock are used after the
// suspension, so they must outlive the task.
Task<void> sleeper(QObject* context, Clock& clock, std::chrono::milliseconds ms, CancellationToken token,
                   std::vector<int>* woke, int id, bool* elapsed) {
  *elapsed = co_await clock.sleepFor(ms, token);
  woke->push_back(id);
}

Task<bool> wallSleeper(QObject* context, Clock& clock, QDateTime when, CancellationToken token) {
  bool elapsed = co_await clock.sleepUntilWall(when, token);
  co_return elapsed;
}

// A bus that answers late: relays each connection to the bus at `busPath`,
// holding what the client sends for `hold` after it connects (its
// handshake, its calls), on this thread.
class LateBusRelay : public QObject {
 public:
  LateBusRelay(QString busPath, std::chrono::milliseconds hold) : busPath_(std::move(busPath)), hold_(hold) {
    // Takes every waiting connection in one go, because newConnection may stand for several
    // clients.
    QObject::connect(&server_, &QLocalServer::newConnection, this, [this] {
      while (QLocalSocket* client = server_.nextPendingConnection()) relay(client);
    });
  }
  bool listen(const QString& path) { return server_.listen(path); }

 private:
  void relay(QLocalSocket* client) {
    // A child of the client's socket, so the pair goes together.
    auto* upstream = new QLocalSocket(client);
    upstream->connectToServer(busPath_);
    // Both are shared by the handler and the timer below, which run after relay() has returned;
    // locals captured by reference would be gone by then.
    auto held = std::make_shared<QByteArray>();
    auto open = std::make_shared<bool>(false);
    // Until the hold ends the bytes pile up in held; afterwards they pass straight through. Bytes
    // sent at 10 ms with a hold of 5 s thus leave at 5 s, ahead of anything that arrives later.
    QObject::connect(client, &QLocalSocket::readyRead, client, [client, upstream, held, open] {
      const QByteArray bytes = client->readAll();
      if (*open)
        upstream->write(bytes);
      else
        held->append(bytes);
    });
    // The way back needs no delay of its own: the bus has nothing to answer until the held bytes
    // reach it.
    QObject::connect(upstream, &QLocalSocket::readyRead, client,
                     [client, upstream] { client->write(upstream->readAll()); });
    QObject::connect(client, &QLocalSocket::disconnected, upstream, &QLocalSocket::disconnectFromServer);
    QObject::connect(upstream, &QLocalSocket::disconnected, client, &QLocalSocket::disconnectFromServer);
    // With client as its context the timer is dropped if the client goes first, and with it the
    // use of upstream. Opening and flushing happen in one event on one thread, so no new bytes can
    // slip in between and change the order.
    QTimer::singleShot(hold_, client, [upstream, held, open] {
      *open = true;
      upstream->write(*held);
      held->clear();
    });
  }

  QString busPath_;
  std::chrono::milliseconds hold_;
  QLocalServer server_;
};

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
    // At 299 only id 2 (100 ms) is due. One more millisecond wakes ids 1 and 4, which share the
    // deadline 300 and resume in the order they began, and the next one wakes id 3 at 301.
    clock.advance(299ms);
    drainEvents();
    QCOMPARE(woke, std::vector<int>{2});
    clock.advance(1ms);
    drainEvents();
    QCOMPARE(woke, (std::vector<int>{2, 1, 4}));
    // Id 3 is the one still asleep.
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
    // The clock never moves in this test, so the sleep can only have ended through the
    // cancellation.
    source.cancel();
    drainEvents();
    QCOMPARE(woke, std::vector<int>{1});
    QVERIFY(!elapsed);

    // Already cancelled before it began: no suspension at all.
    bool elapsedAgain = true;
    auto again = sleeper(&context, clock, 10min, source.token(), &woke, 2, &elapsedAgain);
    // Checked without draining the event loop: the coroutine ran to its end inside the call that
    // created it.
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
    // The deadline settles the outcome here, although the task resumes only in drainEvents(). The
    // cancel in between comes too late to turn true into false.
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
    // Moves the wall clock but not now(). 119 minutes of suspension and 1 minute of running time
    // add up to the 120 the sleeper waits for.
    clock.suspendFor(std::chrono::minutes(119));  // the computer slept
    drainEvents();
    QVERIFY(!task.isFinished());
    clock.advance(1min);
    drainEvents();
    QVERIFY(task.isFinished());
    QVERIFY(task.takeResult());
    QCOMPARE(clock.now(), std::chrono::milliseconds(1min));  // monotonic time moved a minute only

    auto past = wallSleeper(&context, clock, clock.wallNow().addSecs(-5), {});
    // A time already past needs no suspension, so the task is finished before any event has run.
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
    // 29 rather than 30 leaves a millisecond for rounding between the timer and the stopwatch.
    QVERIFY(timer.elapsed() >= 29);

    // A wall sleep re-armed by a wake-up report still ends once.
    auto wall = wallSleeper(&context, clock, clock.wallNow().addMSecs(40), {});
    // Reported twice while the sleep is pending: neither report may end it early as cancelled, nor
    // keep it from ending.
    clock.systemResumed();
    clock.systemResumed();
    QTRY_VERIFY_WITH_TIMEOUT(wall.isFinished(), 10000);
    QVERIFY(wall.takeResult());

    // Cancelled: ends long before its time.
    CancellationSource source;
    bool cancelledElapsed = true;
    // An hour is far beyond the 10 s limit below, so finishing in time proves that the
    // cancellation did it.
    auto cancelled = sleeper(&context, clock, 1h, source.token(), &woke, 2, &cancelledElapsed);
    source.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(cancelled.isFinished(), 10000);
    QVERIFY(!cancelledElapsed);
  }

  // logind on a private system bus that answers only after 5 s: following
  // it never waits on this thread, which keeps its timers on time
  // meanwhile; then only logind's own PrepareForSleep(false) counts.
  Q_SLOT void followsLogindsWakeUpsOnly() {
    // Declared before the daemon, so the directory with the sockets is removed after the process
    // object is gone.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString busPath = dir.filePath(QStringLiteral("bus"));
    QProcess daemon;
    // The extra --address puts the bus at a known socket path, which the relay needs in order to
    // connect to it.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                  QStringLiteral("--address=unix:path=") + busPath});
    QVERIFY2(daemon.waitForStarted(20000), "dbus-daemon does not start");
    QTRY_VERIFY_WITH_TIMEOUT(daemon.canReadLine(), 20000);
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    LateBusRelay relay(busPath, 5s);
    const QString relayPath = dir.filePath(QStringLiteral("late-bus"));
    QVERIFY(relay.listen(relayPath));
    // Must be set before the clock asks for the system bus, whose address is taken from this
    // variable. The clock thus goes through the relay, while logind and impostor below connect
    // directly and are not delayed.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + relayPath).toUtf8());
    QDBusConnection logind = QDBusConnection::connectToBus(address, QStringLiteral("logind"));
    QDBusConnection impostor = QDBusConnection::connectToBus(address, QStringLiteral("impostor"));
    QVERIFY(logind.isConnected() && impostor.isConnected());
    // Owning this name is what sets logind apart; impostor sends the same signal without it.
    QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    // logind sends true before the computer sleeps and false after it has woken.
    auto prepareForSleep = [](QDBusConnection& from, bool starting) {
      QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("PrepareForSleep"));
      signal << starting;
      from.send(signal);
    };
    {
      // Scoped so that the clock and the spy are gone before the connections are closed and the
      // daemon is killed.
      QtClock clock;
      QSignalSpy resumed(&clock, &QtClock::resumedFromSleep);
      QElapsedTimer elapsed;
      elapsed.start();
      clock.followSystemSleep();
      QVERIFY2(elapsed.elapsed() < 100, std::to_string(elapsed.elapsed()).c_str());
      // While the bus holds its answers, a 10 ms timer keeps ticking (the
      // bound leaves room for a loaded machine; a wait on the bus would
      // hold this thread for the full 5 s).
      qint64 last = elapsed.elapsed(), longestGap = 0;
      QTimer ticks;
      QObject::connect(&ticks, &QTimer::timeout, &ticks, [&] {
        // Keeps the longest time between two ticks: ticks at 10, 20 and 720 ms would give 700 and
        // fail the bound of 500.
        longestGap = std::max(longestGap, elapsed.elapsed() - last);
        last = elapsed.elapsed();
      });
      ticks.start(10);
      QTest::qWait(1000);
      prepareForSleep(logind, false);  // the subscription is still held by the bus
      // 1 s before and 3 s after the report make 4 s, so the whole measurement ends before the
      // relay opens at 5 s.
      QTest::qWait(3000);
      ticks.stop();
      QVERIFY2(longestGap < 500, std::to_string(longestGap).c_str());
      QCOMPARE(resumed.size(), 0);
      // Subscribed and logind's name known: its report arrives.
      QTRY_VERIFY_WITH_TIMEOUT(
          [&] {
            // Nothing tells the test when the subscription takes effect, so each poll sends a new
            // report and gives it 200 ms to arrive.
            prepareForSleep(logind, false);
            return resumed.wait(200);
          }(),
          30000);
      QTest::qWait(500);  // reports still on their way
      // Earlier polls may have sent several reports; once they are in, the count starts again at
      // zero so that the exact numbers below hold.
      resumed.clear();
      // One has the right value from the wrong sender, the next the right sender with the wrong
      // value. Neither may be counted.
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
