// The typed command client's steps: where the coding runs, that the
// caller's thread stays free and that a caller resumes on its own thread,
// and what a cancelled caller gets (the replies themselves: client_test.cpp).
#include <QtCore/QDeadlineTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtTest/QTest>

#include <atomic>
#include <string>

#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/client/CoreCommandCatalogue.h"
#include "PimoMac/client/PimoCoreService.h"
#include "client/client_calls.h"
#include "harness/app_harness.h"
#include "support/ScriptedTransport.h"
#include "support/WorkerContext.h"

using namespace pimo;
using namespace pimo::client;
using clienttest::outcomeOf;
using clienttest::waitFor;
using pimo::test::ScriptedTransport;
using pimo::test::WorkerContext;
using pimo::ui::Task;

namespace {

// A transport whose replies are made on a thread of its own, as the core
// service's are on its serial context.
class ThreadTransport final : public CoreTransport {
 public:
  ThreadTransport() {
    context_->moveToThread(&thread_);
    thread_.start();
  }
  ~ThreadTransport() override {
    thread_.quit();
    thread_.wait();
    delete context_;
  }
  Task<QByteArray> send(std::string method, QByteArray params) override { return answer(context_, method); }

 private:
  static Task<QByteArray> answer(QObject* context, std::string method) { co_return QByteArray::fromStdString(method); }
  QThread thread_;
  QObject* context_ = new QObject();
};

// A caller of the client on its context; notes the thread it resumed on.
Task<std::string> awaitCall(QObject* context, CoreAPIClient client, std::atomic<QThread*>* resumedOn) {
  auto response = co_await client.request<clienttest::ProbeResponse>("mail.probe", clienttest::ProbeRequest{});
  *resumedOn = QThread::currentThread();
  co_return response.value;
}

}  // namespace

class ClientThreadsTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void codingRunsOffTheCallersThreadWhichStaysFree() {
    auto transport = std::make_shared<ScriptedTransport>();
    auto gate = transport->makeGate();
    transport->queueReply("mail.probe", "held", gate);
    CoreAPIClient client(transport);
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start();
    QTimer::singleShot(2000, [gate] { gate->open(); });
    clienttest::encodedOn = nullptr;
    clienttest::decodedOn = nullptr;
    auto task = client.request<clienttest::ProbeResponse>("mail.probe", clienttest::ProbeRequest{});
    waitFor(task);
    QCOMPARE(task.takeResult().value, std::string("held"));
    // The GUI thread kept turning its event loop for the whole wait.
    QVERIFY2(ticks > 50, std::to_string(ticks).c_str());
    QThread* gui = QThread::currentThread();
    QVERIFY(clienttest::encodedOn.load() != nullptr && clienttest::encodedOn.load() != gui);
    QVERIFY(clienttest::decodedOn.load() != nullptr && clienttest::decodedOn.load() != gui);
    QCOMPARE(transport->sent().at(0).thread, gui);
  }

  // Encoding, the transport's reply and decoding follow one another without
  // the caller's thread, and so does the end of the call's own task: a
  // caller that does not turn its event loop finds the call done.
  Q_SLOT void theStepsOfACallNeedNoTurnOfTheCallersThread() {
    auto transport = std::make_shared<ThreadTransport>();
    CoreAPIClient client(transport);
    clienttest::encodedOn = nullptr;
    clienttest::decodedOn = nullptr;
    auto task = client.request<clienttest::ProbeResponse>("mail.probe", clienttest::ProbeRequest{});
    QDeadlineTimer deadline(20000);
    while (!task.isFinished() && !deadline.hasExpired()) QThread::msleep(1);
    QVERIFY(task.isFinished());
    QThread* gui = QThread::currentThread();
    QVERIFY(clienttest::encodedOn.load() != nullptr && clienttest::encodedOn.load() != gui);
    QVERIFY(clienttest::decodedOn.load() != nullptr && clienttest::decodedOn.load() != gui);
    QCOMPARE(task.takeResult().value, std::string("mail.probe"));
  }

  // Whoever awaits a call resumes on its own context's thread: a caller on
  // another thread while this one never turns its loop, a caller here only
  // once it does.
  Q_SLOT void aCallerResumesOnItsOwnThread() {
    auto transport = std::make_shared<ThreadTransport>();
    CoreAPIClient client(transport);
    WorkerContext worker;
    QObject here;
    std::atomic<QThread*> workerResumedOn{nullptr};
    std::atomic<QThread*> hereResumedOn{nullptr};
    auto onWorker = awaitCall(worker.object, client, &workerResumedOn);
    auto onHere = awaitCall(&here, client, &hereResumedOn);
    QDeadlineTimer deadline(20000);
    while (!onWorker.isFinished() && !deadline.hasExpired()) QThread::msleep(1);
    QVERIFY(onWorker.isFinished());
    QCOMPARE(workerResumedOn.load(), &worker.thread);
    QVERIFY(!onHere.isFinished());
    waitFor(onHere);
    QCOMPARE(hereResumedOn.load(), QThread::currentThread());
    QCOMPARE(onWorker.takeResult(), std::string("mail.probe"));
    QCOMPARE(onHere.takeResult(), std::string("mail.probe"));
  }

  // Through the core service: the caller's cancellation still reaches a
  // registered command, before it is sent and while the core holds it, and
  // the call ends with the cancellation once the core has answered; a plain
  // command of a cancelled caller still gets its reply.
  Q_SLOT void aCancelledCallerThroughTheServiceStillEnds() {
    QTemporaryDir dir;
    auto core = std::make_shared<test::ScriptedCore>();
    core->answer("account.list", R"({"ok":true,"data":{"accounts":[],"total":0,"duplicateConflicts":[]}})");
    auto service = PimoCoreService::create(dir.filePath("root"), core);
    CoreAPIClient client(service);
    {
      auto task = commands::mailGetThread(client, {});
      task.cancel();
      waitFor(task);
      QVERIFY_THROWS_EXCEPTION(ui::Cancelled, task.takeResult());
    }
    {
      auto task = commands::mailGetThread(client, {});
      QTRY_COMPARE_WITH_TIMEOUT(core->heldCount(), std::size_t(1), 20000);
      task.cancel();
      waitFor(task);
      QVERIFY_THROWS_EXCEPTION(ui::Cancelled, task.takeResult());
      QCOMPARE(core->heldCount(), std::size_t(0));
    }
    {
      auto task = commands::accountList(client, {});
      task.cancel();
      waitFor(task);
      QCOMPARE(task.takeResult().total, 0);
    }
    service->releaseNow();
  }

  Q_SLOT void aCancelledCallerOfAPlainCommandStillGetsTheReply() {
    auto transport = std::make_shared<ScriptedTransport>();
    auto gate = transport->makeGate();
    transport->queueReply("mail.listThreads",
                          ScriptedTransport::okReply({{"accountId", "__all__"},
                                                      {"folder", "inbox"},
                                                      {"items", nlohmann::json::array()},
                                                      {"nextCursor", nullptr}}),
                          gate);
    CoreAPIClient client(transport);
    wire::ListThreadsRequest request;
    request.folder = "inbox";
    request.limit = 20;
    auto task = commands::mailListThreads(client, request);
    QTRY_VERIFY_WITH_TIMEOUT(!transport->sent().empty(), 20000);
    task.cancel();
    gate->open();
    waitFor(task);
    const std::string outcome = outcomeOf(task);
    QVERIFY2(outcome.starts_with("data:"), outcome.c_str());
    QCOMPARE(transport->sent().at(0).params, QByteArray(R"({"accountId":null,"folder":"inbox","limit":20})"));
  }
};

PIMO_APP_TEST(ClientThreadsTest)
#include "client_threads_test.moc"
