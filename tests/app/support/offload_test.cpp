/*
 * Hands callables to a work pool from coroutines and checks which thread ran them, where the
 * coroutine resumed, and how a result, a cancellation or an exception gets back to it. The
 * coroutines write through pointers to locals of the test, so a test waits for isFinished() before
 * those locals go out of scope.
 */
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <atomic>
#include <stdexcept>

#include "PimoMac/support/Offload.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

namespace {

struct Seen {
  QThread* worker = nullptr;
  QThread* resumedOn = nullptr;
  QString poolName;
};

Task<int> decodeOffThread(QObject* context, WorkPool pool, Seen* seen) {
  auto work = [seen] {
    seen->worker = QThread::currentThread();
    return 40 + 2;
  };
  // The lambda writes worker on a pool thread and the next line writes resumedOn after the
  // resumption, so the two writes to seen follow one another.
  int value = co_await offload(pool, work);
  seen->resumedOn = QThread::currentThread();
  co_return value;
}

Task<int> finishesDespiteCancel(QObject* context, std::atomic<bool>* release, std::atomic<bool>* ran) {
  // Holds the pool thread until the test sets release, which keeps the step unfinished for as long
  // as the test needs.
  auto work = [release, ran] {
    while (!release->load()) QThread::msleep(1);
    ran->store(true);
    return 7;
  };
  int value = co_await offload(WorkPool::fileOps, work);
  co_return value;
}

Task<QString> rethrows(QObject* context) {
  auto work = []() -> int { throw std::runtime_error("bad json"); };
  try {
    // What the callable throws on the pool thread is rethrown at this co_await, so an ordinary
    // catch around it works.
    co_await offload(WorkPool::coding, work);
  } catch (const std::runtime_error& e) {
    co_return QString::fromUtf8(e.what());
  }
  co_return QString();
}

}  // namespace

class OffloadTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void runsOnItsPoolAndComesBackToTheContext() {
    for (WorkPool pool : {WorkPool::coding, WorkPool::fileOps}) {
      QObject context;
      Seen seen;
      auto task = decodeOffThread(&context, pool, &seen);
      // The macro keeps the event loop turning while it waits, and the resumption on this thread
      // needs that.
      QTRY_VERIFY_WITH_TIMEOUT(task.isFinished(), 20000);
      QCOMPARE(task.takeResult(), 42);
      QVERIFY(seen.worker != QThread::currentThread());
      QCOMPARE(seen.resumedOn, QThread::currentThread());
    }
    QCOMPARE(workPool(WorkPool::coding).objectName(), QStringLiteral("coding"));
    QCOMPARE(workPool(WorkPool::fileOps).objectName(), QStringLiteral("file-ops"));
  }

  Q_SLOT void theCallersCancellationDoesNotStopTheStep() {
    QObject context;
    std::atomic<bool> release{false};
    std::atomic<bool> ran{false};
    auto task = finishesDespiteCancel(&context, &release, &ran);
    task.cancel();
    // Gives a wrongly ended task time to show itself: after the cancel, the task must still be
    // waiting for its step.
    QTest::qWait(20);
    QVERIFY(!task.isFinished());
    release = true;
    QTRY_VERIFY_WITH_TIMEOUT(task.isFinished(), 20000);
    QVERIFY(ran.load());
    QCOMPARE(task.takeResult(), 7);
  }

  Q_SLOT void anExceptionComesBackToTheCaller() {
    QObject context;
    auto task = rethrows(&context);
    QTRY_VERIFY_WITH_TIMEOUT(task.isFinished(), 20000);
    QCOMPARE(task.takeResult(), QStringLiteral("bad json"));
  }
};

PIMO_APP_TEST(OffloadTest)
#include "offload_test.moc"
