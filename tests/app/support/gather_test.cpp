/*
 * Runs gatherInCompletionOrder over child tasks that sleep on a ManualClock, so starts, ends and
 * cancellations fall on exact times. Each plan entry is a duration and a value; the factories turn
 * it into a child when the gather calls them, and a shared Load counts what has started and is
 * running. The tests cover the limit on concurrency, the order of results, cancellation and a
 * failing child.
 */
#include <QtTest/QTest>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "PimoMac/support/Gather.h"
#include "PimoMac/support/ManualClock.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using namespace std::chrono_literals;
using pimo::test::drainEvents;

namespace {

// One per test, shared by its children through a pointer. Plain integers do, because the children
// run on the test's own thread.
struct Load {
  int running = 0;
  int maxRunning = 0;
  int started = 0;
};

// The result tells how the child ended: value after a full sleep, -value after a cancellation, so
// {500, 2} cancelled gives -2. A negative value makes a full sleep throw instead. running is
// lowered before the throw, so a failed child is not counted as running.
Task<int> child(QObject* context, ManualClock& clock, std::chrono::milliseconds ms, int value, Load* load,
                CancellationToken token) {
  ++load->started;
  ++load->running;
  load->maxRunning = std::max(load->maxRunning, load->running);
  const bool elapsed = co_await clock.sleepFor(ms, token);
  --load->running;
  if (value < 0 && elapsed) throw std::runtime_error("child failed");
  co_return elapsed ? value : -value;
}

using Factories = std::vector<std::function<Task<int>(CancellationToken)>>;

// Nothing starts here: a child begins when its factory is called, which makes load.started the
// number of children the gather launched. The clock and load are captured by reference and must
// outlive the gather.
Factories factories(QObject* context, ManualClock& clock, Load& load, std::vector<std::pair<int, int>> plan) {
  Factories out;
  for (auto [ms, value] : plan)
    out.push_back([context, &clock, &load, ms, value](CancellationToken token) {
      return child(context, clock, std::chrono::milliseconds(ms), value, &load, token);
    });
  return out;
}

}  // namespace

class GatherTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void neverRunsMoreThanMaxConcurrentAndGivesCompletionOrder() {
    QObject context;
    ManualClock clock;
    Load load;
    auto gather = gatherInCompletionOrder<int>(
        &context, factories(&context, clock, load, {{300, 1}, {100, 2}, {200, 3}, {50, 4}, {10, 5}, {400, 6}}), 3);
    // The durations are multiples of 10 ms, so these steps hit each deadline exactly. The last
    // child starts at 160 and ends at 560, well within the 100 steps.
    for (int step = 0; step < 100 && !gather.isFinished(); ++step) {
      clock.advance(10ms);
      drainEvents();
      QVERIFY(load.running <= 3);
    }
    QVERIFY(gather.isFinished());
    QCOMPARE(load.maxRunning, 3);
    QCOMPARE(load.started, 6);
    std::vector<int> values;
    std::vector<std::size_t> indices;
    for (auto& done : gather.takeResult()) {
      values.push_back(done.value);
      indices.push_back(done.index);
    }
    // 2 ends at 100; 4 starts then and ends at 150; 5 at 160; 3 at 200 ...
    QCOMPARE(values, (std::vector<int>{2, 4, 5, 3, 1, 6}));
    // The index is the place in the list of factories, whatever the order of finishing: value 2
    // ends first and was second in the plan, so it has index 1.
    QCOMPARE(indices, (std::vector<std::size_t>{1, 3, 4, 2, 0, 5}));
  }

  Q_SLOT void cancellingTheCallerCancelsChildrenAndStartsNoMore() {
    QObject context;
    ManualClock clock;
    Load load;
    auto gather = gatherInCompletionOrder<int>(
        &context, factories(&context, clock, load, {{100, 1}, {500, 2}, {500, 3}, {500, 4}}), 2);
    clock.advance(100ms);
    drainEvents();
    // Two began at once; the first ended at 100 ms and its slot went to the third.
    QCOMPARE(load.started, 3);
    gather.cancel();
    drainEvents();
    QVERIFY(gather.isFinished());
    QCOMPARE(load.started, 3);  // the fourth never began
    QCOMPARE(load.running, 0);
    auto results = gather.takeResult();
    QCOMPARE(results.size(), std::size_t(3));
    QCOMPARE(results[0].value, 1);
    // The other two ended early, by the cancellation.
    QCOMPARE(std::min(results[1].value, results[2].value), -3);
    // Minimum and maximum are compared because the order in which the two cancelled children
    // finish is left open.
    QCOMPARE(std::max(results[1].value, results[2].value), -2);
  }

  Q_SLOT void aFailingChildCancelsTheRestAndRethrows() {
    QObject context;
    ManualClock clock;
    Load load;
    auto gather = gatherInCompletionOrder<int>(
        &context, factories(&context, clock, load, {{50, -1}, {500, 2}, {500, 3}}), 2);
    clock.advance(50ms);
    drainEvents();
    QVERIFY(gather.isFinished());
    // Two slots were filled at the start. The failure at 50 ms freed one, but the third child was
    // not started in it.
    QCOMPARE(load.started, 2);
    // The sibling, due at 500 ms, has already ended through its token when the gather finishes, so
    // no child is left using the locals of this test.
    QCOMPARE(load.running, 0);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, gather.takeResult());
  }
};

PIMO_APP_TEST(GatherTest)
#include "gather_test.moc"
