// The event pump and its stream, over a scripted next_event source.
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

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
