/*
 * Checks that LoadGate::run executes a load and returns true while the gate is open, and that
 * close() waits for a load in progress and makes later calls return false without running theirs.
 */
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "PimoMac/support/LoadGate.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

class LoadGateTest : public QObject {
  Q_OBJECT

  // The program's end (close) waits for a load under way on another thread,
  // and a load asked for after it does nothing.
  Q_SLOT void closeWaitsForTheLoadUnderWayAndStopsLaterOnes() {
    LoadGate gate;
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    std::thread loader([&] {
      (void)gate.run([&] {
        started = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        finished = true;
      });
    });
    // Makes sure the load is inside run() before close() is called; otherwise close() could come
    // first and the load would never run.
    QTRY_VERIFY_WITH_TIMEOUT(started.load(), 20000);
    // Needs a thread of its own, since this one is blocked in close() until the load ends.
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      release = true;
    });
    gate.close();
    // The load sets finished as its last step, so true here shows that close() did not return
    // before it ended.
    QVERIFY(finished.load());
    loader.join();
    releaser.join();
    bool ranLater = false;
    QVERIFY(!gate.run([&] { ranLater = true; }));
    QVERIFY(!ranLater);
  }

  Q_SLOT void aLoadBeforeTheEndRuns() {
    LoadGate gate;
    int runs = 0;
    QVERIFY(gate.run([&] { ++runs; }));
    QVERIFY(gate.run([&] { ++runs; }));
    QCOMPARE(runs, 2);
    gate.close();
    QCOMPARE(runs, 2);
  }
};

PIMO_APP_TEST(LoadGateTest)
#include "load_gate_test.moc"
