// The event pump and its stream, over a scripted next_event source.
#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <memory>
#include <string>
#include <vector>

#include "PimoMac/client/PimoCoreService.h"
#include "harness/app_harness.h"
#include "support/ScriptedTransport.h"

using namespace pimo;
using namespace pimo::client;
using pimo::test::ScriptedCore;
using pimo::ui::Task;

namespace {

std::string eventText(int n) {
  return R"({"event":"mail.syncProgress","payload":{"n":)" + std::to_string(n) + R"(},"meta":{"serverTs":)" +
         std::to_string(1000 + n) + "}}";
}

int numberOf(const wire::CoreEvent& event) {
  return static_cast<int>(std::get<double>(event.payload.at("n").value));
}

// Takes events until the stream ends.
Task<std::vector<int>> consumeAll(QObject* context, EventStream events) {
  // The consumer's own cancellation ends its wait, and so the stream.
  ui::CancellationToken token = co_await ui::currentTaskToken();
  std::vector<int> seen;
  while (auto event = co_await events.next(token)) seen.push_back(numberOf(*event));
  co_return seen;
}

// Takes events into `seen` as they come, until the stream ends.
Task<void> collect(QObject* context, EventStream events, std::shared_ptr<std::vector<int>> seen) {
  while (auto event = co_await events.next()) seen->push_back(static_cast<int>(event->meta.serverTs));
}

// Takes `count` events that wait already, or fewer if the stream ends.
Task<std::vector<int>> takeSome(QObject* context, EventStream events, int count) {
  std::vector<int> seen;
  for (int i = 0; i < count; ++i) {
    auto event = co_await events.next();
    if (!event) break;
    seen.push_back(static_cast<int>(event->meta.serverTs));
  }
  co_return seen;
}

wire::CoreEvent numbered(int n) {
  wire::CoreEvent event;
  event.event = "mail.syncProgress";
  event.meta.serverTs = n;
  return event;
}

std::vector<int> upTo(int last, int first = 1) {
  std::vector<int> out;
  for (int n = first; n <= last; ++n) out.push_back(n);
  return out;
}

struct PumpFixture {
  QTemporaryDir dir;
  std::shared_ptr<ScriptedCore> core = std::make_shared<ScriptedCore>();
  std::shared_ptr<PimoCoreService> service = PimoCoreService::create(dir.filePath("root"), core);
  EventStream events;
};

}  // namespace

class PumpTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void theStreamKeepsTheNewest64() {
    PumpFixture f;
    for (int n = 1; n <= 65; ++n) f.core->pushEvent(eventText(n));
    f.core->pushEvent("");
    f.service->startEventPump(f.events);
    QTRY_VERIFY_WITH_TIMEOUT(f.service->pumpEnded(), 20000);
    QObject context;
    auto task = consumeAll(&context, f.events);
    QTRY_VERIFY_WITH_TIMEOUT(task.isFinished(), 20000);
    const auto seen = task.takeResult();
    QCOMPARE(seen.size(), std::size_t(64));
    QCOMPARE(seen.front(), 2);
    QCOMPARE(seen.back(), 65);
    // The drop is reported once.
    QCOMPARE(f.events.takeDroppedCount(), std::uint64_t(1));
    QCOMPARE(f.events.takeDroppedCount(), std::uint64_t(0));
  }

  Q_SLOT void undecodableAnswersAreDropped() {
    PumpFixture f;
    for (const std::string& text :
         {eventText(1), std::string("not json"), std::string("{}"),
          std::string(R"({"event":"x","payload":[],"meta":{"serverTs":1}})"),
          std::string(R"({"event":"x","payload":{},"meta":{}})"), std::string("\xff"), eventText(2), std::string()})
      f.core->pushEvent(text);
    f.service->startEventPump(f.events);
    QObject context;
    auto task = consumeAll(&context, f.events);
    QTRY_VERIFY_WITH_TIMEOUT(task.isFinished(), 20000);
    QCOMPARE(task.takeResult(), (std::vector<int>{1, 2}));
    // The empty text ended it: no further call.
    QTRY_VERIFY_WITH_TIMEOUT(f.service->pumpEnded(), 20000);
    QCOMPARE(f.core->nextEventCalls(), 8);
  }

  Q_SLOT void aWaitingConsumerIsWokenOnItsOwnThread() {
    PumpFixture f;
    f.service->startEventPump(f.events);
    QObject context;
    auto task = consumeAll(&context, f.events);
    QTRY_VERIFY_WITH_TIMEOUT(f.core->nextEventWaiting(), 20000);
    for (int n = 1; n <= 3; ++n) {
      f.core->pushEvent(eventText(n));
      QTRY_VERIFY_WITH_TIMEOUT(f.core->nextEventWaiting(), 20000);
    }
    f.core->pushEvent("");
    QTRY_VERIFY_WITH_TIMEOUT(task.isFinished(), 20000);
    QCOMPARE(task.takeResult(), (std::vector<int>{1, 2, 3}));
  }

  Q_SLOT void theConsumersEndStopsThePump() {
    PumpFixture f;
    f.service->startEventPump(f.events);
    QObject context;
    auto task = consumeAll(&context, f.events);
    QTRY_VERIFY_WITH_TIMEOUT(f.core->nextEventWaiting(), 20000);
    task.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(task.isFinished(), 20000);
    QVERIFY(task.takeResult().empty());
    QVERIFY(f.events.isFinished());
    const int calls = f.core->nextEventCalls();
    // The call in flight still returns; its event is lost and no call follows.
    f.core->pushEvent(eventText(9));
    QTRY_VERIFY_WITH_TIMEOUT(f.service->pumpEnded(), 20000);
    QCOMPARE(f.core->nextEventCalls(), calls);
    QVERIFY(f.events.takeAvailable().empty());
  }

  // A program about to end frees its core on its own thread: the pump's
  // waiting call ends with the empty text and the pump is joined before the
  // release returns, so no thread of the core outlives it. Twice is once.
  Q_SLOT void releasingNowFreesTheCoreAndJoinsAWaitingPump() {
    PumpFixture f;
    f.service->startEventPump(f.events);
    QTRY_VERIFY_WITH_TIMEOUT(f.core->nextEventWaiting(), 20000);
    f.service->releaseNow();
    QVERIFY(f.service->pumpEnded());
    QVERIFY(f.events.isFinished());
    QCOMPARE(f.core->frees(), 1);
    f.service->releaseNow();
    QCOMPARE(f.core->frees(), 1);
  }

  // A burst wakes its waiting consumer once per kHeldWakeLimit events, or
  // when the producer flushes or ends; an event yielded to wake wakes at
  // once; nothing is reordered or lost on the way.
  Q_SLOT void heldWakeUpsKeepTheOrderOfABurst() {
    constexpr int limit = static_cast<int>(EventStream::kHeldWakeLimit);
    EventStream events;
    QObject context;
    auto seen = std::make_shared<std::vector<int>>();
    auto consumer = collect(&context, events, seen);
    QCoreApplication::processEvents();
    int n = 0;
    for (int i = 1; i < limit; ++i) QVERIFY(events.yieldHeld(numbered(++n)));
    QTest::qWait(50);
    QVERIFY(seen->empty());
    QVERIFY(events.yieldHeld(numbered(++n)));
    QTRY_COMPARE_WITH_TIMEOUT(*seen, upTo(limit), 20000);
    for (int i = 0; i < 3; ++i) QVERIFY(events.yieldHeld(numbered(++n)));
    QTest::qWait(50);
    QCOMPARE(seen->size(), std::size_t(limit));
    events.flush();
    QTRY_COMPARE_WITH_TIMEOUT(*seen, upTo(limit + 3), 20000);
    QVERIFY(events.yield(numbered(++n)));
    QTRY_COMPARE_WITH_TIMEOUT(*seen, upTo(limit + 4), 20000);
    // Held events are still taken after the end.
    QVERIFY(events.yieldHeld(numbered(++n)));
    QVERIFY(events.yieldHeld(numbered(++n)));
    events.finish();
    QTRY_VERIFY_WITH_TIMEOUT(consumer.isFinished(), 20000);
    QCOMPARE(*seen, upTo(limit + 6));
    QCOMPARE(events.takeDroppedCount(), std::uint64_t(0));
  }

  // Events the core had at hand hold their wake-ups, and all of them reach
  // the consumer, in order, once the pump waits for the next one: no end
  // of the stream is needed to see them.
  Q_SLOT void aBurstReachesTheConsumerBeforeThePumpWaits() {
    PumpFixture f;
    constexpr int burst = 40;
    for (int n = 1; n <= burst; ++n) f.core->pushEvent(eventText(n));
    QObject context;
    auto seen = std::make_shared<std::vector<int>>();
    auto consumer = collect(&context, f.events, seen);
    f.service->startEventPump(f.events);
    QTRY_VERIFY_WITH_TIMEOUT(f.core->nextEventWaiting(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(*seen, upTo(1000 + burst, 1001), 20000);
    // One more after the wait wakes the consumer by itself.
    f.core->pushEvent(eventText(burst + 1));
    QTRY_COMPARE_WITH_TIMEOUT(*seen, upTo(1000 + burst + 1, 1001), 20000);
    f.core->pushEvent("");
    QTRY_VERIFY_WITH_TIMEOUT(consumer.isFinished(), 20000);
    QCOMPARE(f.events.takeDroppedCount(), std::uint64_t(0));
  }

  // The consumer takes what waits as one batch: its events still count as
  // waiting, the oldest of them is dropped first, and the other ways of
  // taking see them in order.
  Q_SLOT void eventsTheConsumerHasTakenInABatchStillWait() {
    struct Case {
      const char* name;
      int taken;      // events handed out of the first 64 before the next ones come
      int more;       // events yielded after that
      int dropped;    // expected
      int firstSeen;  // the oldest still to be handed out
    };
    const Case cases[] = {
        {"none taken, one more", 0, 1, 1, 2},
        {"one taken, ten more", 1, 10, 9, 11},
        {"all taken, ten more", 64, 10, 0, 65},
        {"half taken, more than a buffer", 32, 100, 68, 101},
    };
    for (const Case& c : cases) {
      EventStream events;
      QObject context;
      for (int n = 1; n <= 64; ++n) QVERIFY(events.yieldHeld(numbered(n)));
      if (c.taken > 0) {
        auto first = takeSome(&context, events, c.taken);
        QVERIFY2(first.isFinished(), c.name);
        QCOMPARE(first.takeResult(), upTo(c.taken));
      }
      for (int n = 65; n < 65 + c.more; ++n) QVERIFY(events.yieldHeld(numbered(n)));
      const int last = 64 + c.more;
      QCOMPARE(events.waitingCount(), std::size_t(last - c.firstSeen + 1));
      QCOMPARE(events.takeDroppedCount(), std::uint64_t(c.dropped));
      // One by one and then all at once: the same order.
      auto one = takeSome(&context, events, 1);
      QVERIFY2(one.isFinished(), c.name);
      QCOMPARE(one.takeResult(), std::vector<int>{c.firstSeen});
      std::vector<int> rest;
      for (const auto& event : events.takeAvailable()) rest.push_back(static_cast<int>(event.meta.serverTs));
      QCOMPARE(rest, upTo(last, c.firstSeen + 1));
      QCOMPARE(events.waitingCount(), std::size_t(0));
    }
  }

  // Cancelled while a batch is being handed out: nothing more comes.
  Q_SLOT void aCancelledStreamForgetsItsBatch() {
    EventStream events;
    QObject context;
    for (int n = 1; n <= 10; ++n) QVERIFY(events.yieldHeld(numbered(n)));
    auto first = takeSome(&context, events, 2);
    QCOMPARE(first.takeResult(), upTo(2));
    events.cancel();
    QCOMPARE(events.waitingCount(), std::size_t(0));
    auto after = takeSome(&context, events, 1);
    QVERIFY(after.isFinished());
    QVERIFY(after.takeResult().empty());
    QVERIFY(events.takeAvailable().empty());
    QVERIFY(!events.yield(numbered(11)));
  }

  Q_SLOT void eventsDecodeWhole() {
    PumpFixture f;
    f.core->pushEvent(R"({"event":"account.cleanupChanged","payload":{"accountId":"a1","ok":true},)"
                      R"("meta":{"serverTs":1767000000000},"extra":1})");
    f.core->pushEvent("");
    f.service->startEventPump(f.events);
    QTRY_VERIFY_WITH_TIMEOUT(f.service->pumpEnded(), 20000);
    const auto events = f.events.takeAvailable();
    QCOMPARE(events.size(), std::size_t(1));
    QCOMPARE(events[0].event, std::string("account.cleanupChanged"));
    QCOMPARE(events[0].meta.serverTs, std::int64_t(1767000000000));
    QVERIFY(events[0].payload.at("ok") == wire::JSONValue(true));
  }
};

PIMO_APP_TEST(PumpTest)
#include "pump_test.moc"
