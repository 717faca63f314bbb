#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "PimoMac/support/Task.h"
#include "harness/app_harness.h"
#include "support/WorkerContext.h"

using namespace pimo::ui;
using pimo::test::drainEvents;
using pimo::test::WorkerContext;

namespace {

// Counts its steps, so a test sees exactly where a task stopped.
struct Trace {
  std::vector<int> steps;
  std::vector<QThread*> threads;
  void mark(int step) {
    steps.push_back(step);
    threads.push_back(QThread::currentThread());
  }
};

Task<int> waitFor(QObject* context, Completion<int> done, Trace* trace) {
  trace->mark(1);
  int value = co_await done.wait();
  trace->mark(2);
  co_return value * 2;
}

Task<int> awaitChild(QObject* context, Completion<int> done, Trace* trace) {
  int doubled = co_await waitFor(context, done, trace);
  trace->mark(3);
  co_return doubled + 1;
}

Task<int> unboundWaitFor(Unbound, Completion<int> done, Trace* trace) {
  trace->mark(1);
  int value = co_await done.wait();
  trace->mark(2);
  co_return value * 2;
}

Task<int> awaitUnbound(QObject* context, Completion<int> done, Trace* trace) {
  int doubled = co_await unboundWaitFor(Unbound{}, done, trace);
  trace->mark(3);
  co_return doubled + 1;
}

Task<void> throwsAfterWait(QObject* context, Completion<void> done) {
  co_await done.wait();
  throw std::runtime_error("boom");
}

Task<QString> catchesChild(QObject* context, Completion<void> done) {
  try {
    co_await throwsAfterWait(context, done);
  } catch (const std::runtime_error& e) {
    co_return QString::fromUtf8(e.what());
  }
  co_return QString();
}

Task<bool> cancelledInside(QObject* context, Completion<void> done) {
  co_await done.wait();
  CancellationToken token = co_await currentTaskToken();
  co_return token.isCancelled();
}

// A member coroutine: its object is the context.
class Model : public QObject {
 public:
  Task<int> load(Completion<int> done, Trace* trace) {
    trace->mark(1);
    int value = co_await done.wait();
    trace->mark(2);
    co_return value;
  }
};

// Waits for another task's end through its handle.
Task<void> waitsForEnd(QObject* context, TaskHandle other, Trace* trace) {
  co_await other.finished();
  trace->mark(7);
}

struct Guard {
  bool* destroyed;
  ~Guard() { *destroyed = true; }
};

Task<void> holdsGuard(QObject* context, Completion<void> done, bool* destroyed, Trace* trace) {
  Guard guard{destroyed};
  co_await done.wait();
  trace->mark(9);
}

}  // namespace

class TaskTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void startsEagerlyAndResumesInALaterTurn() {
    QObject context;
    Trace trace;
    Completion<int> done;
    Task<int> task = waitFor(&context, done, &trace);
    QCOMPARE(trace.steps, std::vector<int>{1});  // ran up to its first wait at once
    done.complete(21);
    QCOMPARE(trace.steps, std::vector<int>{1});  // never inside the completing call
    drainEvents();
    QCOMPARE(trace.steps, (std::vector<int>{1, 2}));
    QVERIFY(task.isFinished());
    QCOMPARE(task.takeResult(), 42);
  }

  Q_SLOT void resumesOnTheContextThreadWhoeverCompletes() {
    QObject context;
    Trace trace;
    Completion<int> done;
    Task<int> task = waitFor(&context, done, &trace);
    std::thread worker([done] { done.complete(1); });
    worker.join();
    QTRY_VERIFY(task.isFinished());
    QCOMPARE(trace.threads.back(), QThread::currentThread());
  }

  Q_SLOT void awaitingAChildGivesItsValueAndItsException() {
    QObject context;
    Trace trace;
    Completion<int> done;
    Task<int> parent = awaitChild(&context, done, &trace);
    done.complete(5);
    drainEvents();
    QCOMPARE(trace.steps, (std::vector<int>{1, 2, 3}));
    QCOMPARE(parent.takeResult(), 11);

    Completion<void> fails;
    Task<QString> catcher = catchesChild(&context, fails);
    fails.complete();
    drainEvents();
    QCOMPARE(catcher.takeResult(), QStringLiteral("boom"));
  }

  Q_SLOT void aHandleCanBeAwaitedUntilItsTaskEnds() {
    QObject context;
    Trace trace;
    Completion<int> done;
    Task<int> task = waitFor(&context, done, &trace);
    Task<void> first = waitsForEnd(&context, task.handle(), &trace);
    Task<void> second = waitsForEnd(&context, task.handle(), &trace);
    drainEvents();
    QCOMPARE(trace.steps, std::vector<int>{1});
    done.complete(1);
    drainEvents();
    QCOMPARE(trace.steps, (std::vector<int>{1, 2, 7, 7}));
    // A finished task and an empty handle: at once.
    Task<void> late = waitsForEnd(&context, task.handle(), &trace);
    Task<void> none = waitsForEnd(&context, TaskHandle(), &trace);
    QVERIFY(late.isFinished() && none.isFinished());
    // A task whose context went ends too.
    auto gone = std::make_unique<QObject>();
    Completion<int> never;
    Task<int> abandoned = waitFor(gone.get(), never, &trace);
    Task<void> third = waitsForEnd(&context, abandoned.handle(), &trace);
    gone.reset();
    drainEvents();
    QVERIFY(third.isFinished());
  }

  // A finish callback runs once, on the thread that ended the task (its
  // context's), with the task's value ready to take; at once for a task
  // that has ended; never for an empty handle.
  Q_SLOT void aFinishCallbackRunsWhereTheTaskEnded() {
    WorkerContext worker;
    Completion<int> done;
    Trace trace;
    auto task = std::make_shared<Task<int>>(waitFor(worker.object, done, &trace));
    std::atomic<int> runs = 0;
    std::atomic<QThread*> ranOn = nullptr;
    std::atomic<int> value = 0;
    task->handle().whenFinished([&, task] {
      ++runs;
      ranOn = QThread::currentThread();
      value = task->takeResult();
    });
    done.complete(4);
    QTRY_COMPARE_WITH_TIMEOUT(runs.load(), 1, 20000);
    QCOMPARE(ranOn.load(), &worker.thread);
    QCOMPARE(value.load(), 8);
    bool late = false;
    task->handle().whenFinished([&] { late = true; });
    QVERIFY(late);
    TaskHandle().whenFinished([&] { late = false; });
    QVERIFY(late);
    QCOMPARE(runs.load(), 1);
  }

  Q_SLOT void destroyedContextNeverResumesAndFreesTheFrame() {
    auto context = std::make_unique<QObject>();
    Trace trace;
    bool guardDestroyed = false;
    Completion<void> done;
    Task<void> task = holdsGuard(context.get(), done, &guardDestroyed, &trace);
    TaskHandle handle = task.handle();
    QVERIFY(!guardDestroyed);
    context.reset();
    QVERIFY(guardDestroyed);  // the frame went with its context
    done.complete();
    drainEvents();
    QVERIFY(trace.steps.empty());
    QVERIFY(handle.isFinished());
    QVERIFY_THROWS_EXCEPTION(TaskAbandoned, task.takeResult());
  }

  Q_SLOT void destroyedContextAfterCompletionDropsThePendingResumption() {
    auto model = std::make_unique<Model>();
    Trace trace;
    Completion<int> done;
    Task<int> task = model->load(done, &trace);
    done.complete(3);  // the resumption is posted ...
    model.reset();     // ... and its receiver goes before it runs
    drainEvents();
    QCOMPARE(trace.steps, std::vector<int>{1});
    QVERIFY_THROWS_EXCEPTION(TaskAbandoned, task.takeResult());
  }

  Q_SLOT void cancellationReachesTheTaskAndItsChildren() {
    QObject context;
    Completion<void> done;
    Task<bool> task = cancelledInside(&context, done);
    task.handle().cancel();
    done.complete();
    drainEvents();
    QVERIFY(task.takeResult());

    // A parent's cancellation reaches the child it awaits.
    Completion<void> childDone;
    auto child = [](QObject* ctx, Completion<void> d) -> Task<bool> {
      co_await d.wait();
      CancellationToken token = co_await currentTaskToken();
      co_return token.isCancelled();
    };
    auto parent = [child](QObject* ctx, Completion<void> d) -> Task<bool> {
      bool seen = co_await child(ctx, d);
      co_return seen;
    };
    Task<bool> outer = parent(&context, childDone);
    outer.cancel();
    childDone.complete();
    drainEvents();
    QVERIFY(outer.takeResult());
  }

  Q_SLOT void aTaskStartedOnAnotherThreadRunsOnItsContextThread() {
    QObject context;
    Trace trace;
    Completion<int> done;
    std::optional<Task<int>> task;
    std::thread starter([&] { task.emplace(waitFor(&context, done, &trace)); });
    starter.join();
    QVERIFY(trace.steps.empty());  // posted to the context's thread
    drainEvents();
    QCOMPARE(trace.steps, std::vector<int>{1});
    QCOMPARE(trace.threads.front(), QThread::currentThread());
    done.complete(1);
    drainEvents();
    QCOMPARE(task->takeResult(), 2);
  }

  // The task's context lives on a worker thread, so the task ends there; a
  // loop on this thread that sleeps until more events come (a headless
  // tool polling isFinished()) must still wake when it does.
  Q_SLOT void aTaskEndingOnAnotherThreadWakesAWaitingLoop() {
    WorkerContext worker;
    Completion<int> done;
    Trace trace;
    Task<int> task = waitFor(worker.object, done, &trace);
    std::atomic<bool> finished = false;
    std::atomic<bool> rescued = false;
    std::thread completer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      done.complete(3);
    });
    std::thread watchdog([&] {
      for (int i = 0; i < 100 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (finished) return;
      rescued = true;
      QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::User));
    });
    while (!task.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    finished = true;
    completer.join();
    watchdog.join();
    QVERIFY2(!rescued, "the loop slept on after the task had ended");
    QCOMPARE(task.takeResult(), 6);
    QCOMPARE(trace.threads.back(), &worker.thread);
  }

  // Without a context a task starts at once wherever it is called and
  // resumes at once where its wait ends; a task awaiting it still resumes on
  // its own context, in a later turn.
  Q_SLOT void anUnboundTaskResumesWhereItsWaitEnds() {
    QObject context;
    Trace trace;
    Completion<int> done;
    Task<int> outer = awaitUnbound(&context, done, &trace);
    QCOMPARE(trace.steps, std::vector<int>{1});
    std::thread worker([done] { done.complete(5); });
    worker.join();
    QCOMPARE(trace.steps, (std::vector<int>{1, 2}));  // no turn of this thread
    QVERIFY(trace.threads.back() != QThread::currentThread());
    QVERIFY(!outer.isFinished());
    drainEvents();
    QCOMPARE(trace.steps, (std::vector<int>{1, 2, 3}));
    QCOMPARE(trace.threads.back(), QThread::currentThread());
    QCOMPARE(outer.takeResult(), 11);
    WorkerContext starter;
    Trace started;
    Completion<int> ready;
    QVERIFY(ready.complete(1));
    std::optional<Task<int>> onWorker;
    Completion<void> made;
    auto make = [&] {
      onWorker.emplace(unboundWaitFor(Unbound{}, ready, &started));
      made.complete();
    };
    QMetaObject::invokeMethod(starter.object, make, Qt::QueuedConnection);
    made.blockingWait();
    QCOMPARE(started.steps, (std::vector<int>{1, 2}));  // ran whole where it was called
    QCOMPARE(started.threads.front(), &starter.thread);
    QCOMPARE(onWorker->takeResult(), 2);
  }

  Q_SLOT void aCompletionIsSettledOnce() {
    Completion<int> done;
    QVERIFY(done.complete(1));
    QVERIFY(!done.complete(2));
    QVERIFY(!done.fail(std::make_exception_ptr(std::runtime_error("late"))));
    QObject context;
    Trace trace;
    Task<int> task = waitFor(&context, done, &trace);  // already settled: no suspension
    QCOMPARE(trace.steps, (std::vector<int>{1, 2}));
    QCOMPARE(task.takeResult(), 2);
  }
};

PIMO_APP_TEST(TaskTest)
#include "task_test.moc"
