/*
 * Checks the promises CancellationSource, its tokens and its registrations make: callbacks run
 * once, inside the first cancel() and on its thread, and not after their registration is gone.
 * Linked sources pass a cancellation down from parent to child but not up or sideways.
 */
#include <QtTest/QTest>

#include <atomic>
#include <thread>

#include "PimoMac/support/Cancellation.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

class CancellationTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void callbacksRunOnceOnTheCancellingThread() {
    CancellationSource source;
    int runs = 0;
    std::thread::id ranOn;
    auto registration = source.token().onCancel([&] {
      ++runs;
      ranOn = std::this_thread::get_id();
    });
    // join() makes the other thread's writes visible here, so runs and ranOn need no lock.
    // cancel() returns true just for the call that did the cancelling.
    std::thread canceller([&] { QVERIFY(source.cancel()); });
    canceller.join();
    QVERIFY(!source.cancel());  // the second cancel does nothing
    QCOMPARE(runs, 1);
    QVERIFY(ranOn != std::this_thread::get_id());
  }

  Q_SLOT void aCallbackRegisteredAfterCancellationRunsAtOnce() {
    CancellationSource source;
    source.cancel();
    bool ran = false;
    auto registration = source.token().onCancel([&] { ran = true; });
    QVERIFY(ran);
  }

  Q_SLOT void aDroppedRegistrationNeverRuns() {
    CancellationSource source;
    bool ran = false;
    {
      // Covers both ways to give up a registration: leaving its scope here, and reset() below. The
      // callback captures ran by reference, so running it late could touch a dead variable.
      auto registration = source.token().onCancel([&] { ran = true; });
    }
    auto kept = source.token().onCancel([] {});
    kept.reset();
    source.cancel();
    QVERIFY(!ran);
  }

  Q_SLOT void aDefaultTokenIsNeverCancelled() {
    CancellationToken token;
    QVERIFY(!token.canBeCancelled());
    bool ran = false;
    auto registration = token.onCancel([&] { ran = true; });
    // A token without a source has nothing to register with, so the registration it hands back is
    // empty.
    QVERIFY(!registration);
    QVERIFY(!ran);
  }

  Q_SLOT void linkedSourcesFollowTheirParentOnly() {
    CancellationSource parent;
    CancellationSource child = CancellationSource::linkedTo(parent.token());
    CancellationSource sibling = CancellationSource::linkedTo(parent.token());
    sibling.cancel();
    QVERIFY(!parent.isCancelled());
    QVERIFY(!child.isCancelled());
    CancellationSource moved = std::move(child);  // the link survives a move
    parent.cancel();
    QVERIFY(moved.isCancelled());

    CancellationSource late = CancellationSource::linkedTo(parent.token());
    QVERIFY(late.isCancelled());  // linked to an already cancelled parent
  }

  Q_SLOT void concurrentCancelsRunEachCallbackOnce() {
    // Repeated 50 times because one round may not make the two threads overlap. With two callbacks
    // the total must be 2; a 3 or 4 would mean one ran for both cancels.
    for (int round = 0; round < 50; ++round) {
      CancellationSource source;
      std::atomic<int> runs{0};
      auto a = source.token().onCancel([&] { ++runs; });
      auto b = source.token().onCancel([&] { ++runs; });
      std::thread t1([&] { source.cancel(); });
      std::thread t2([&] { source.cancel(); });
      t1.join();
      t2.join();
      QCOMPARE(runs.load(), 2);
    }
  }
};

PIMO_APP_TEST(CancellationTest)
#include "cancellation_test.moc"
