// The typed command client over a scripted transport: what each reply turns
// into, what is sent, where the coding runs, and that the caller's thread
// stays free.
#include <QtCore/QDeadlineTimer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtTest/QTest>

#include <atomic>
#include <stdexcept>
#include <string>
#include <variant>

#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/client/CoreCommandCatalogue.h"
#include "PimoMac/client/PimoCoreService.h"
#include "harness/app_harness.h"
#include "support/ScriptedTransport.h"
#include "support/WorkerContext.h"

using namespace pimo;
using namespace pimo::client;
using pimo::test::ScriptedTransport;
using pimo::test::WorkerContext;
using pimo::ui::Task;

namespace clienttest {

// A record that reports the thread its coding runs on (and can refuse to
// encode).
struct ProbeRequest {
  bool refuse = false;
};
struct ProbeResponse {
  std::string value;
};
std::atomic<QThread*> encodedOn{nullptr};
std::atomic<QThread*> decodedOn{nullptr};

QByteArray encodeCommandParams(const ProbeRequest& request) {
  encodedOn = QThread::currentThread();
  if (request.refuse) throw std::invalid_argument("not encodable");
  return "{}";
}
std::variant<ProbeResponse, wire::CoreAPIError> decodeCommandReply(std::type_identity<ProbeResponse>,
                                                                   const QByteArray& reply) {
  decodedOn = QThread::currentThread();
  return ProbeResponse{reply.toStdString()};
}

}  // namespace clienttest

namespace {

// What one call ended with, as text: "data:<json>", "invalidResponse:<text>",
// "coreError:<domainCode>|<retryable>|<debugMessage>", "missingResponseData",
// "serviceError:<case>", "other:<what>".
template <class Response>
std::string outcomeOf(Task<Response>& task) {
  try {
    auto value = task.takeResult();
    if constexpr (wire::Record<Response>)
      return "data:" + wire::toText(value);
    else
      return "data";
  } catch (const wire::CoreAPIError& error) {
    const auto& alternative = error.alternative();
    if (auto* invalid = std::get_if<wire::CoreAPIError::InvalidResponse>(&alternative))
      return "invalidResponse:" + invalid->text;
    if (auto* core = std::get_if<wire::CoreAPIError::CoreError>(&alternative))
      return "coreError:" + core->body.domainCode + "|" +
             (core->body.retryable ? (*core->body.retryable ? "true" : "false") : "absent") + "|" +
             core->body.debugMessage.value_or("absent");
    return "missingResponseData";
  } catch (const PimoCoreServiceError& error) {
    return "serviceError:" + std::string(PimoCoreServiceError::caseName(error.which()));
  } catch (const std::exception& error) {
    return std::string("other:") + error.what();
  }
}

struct Total {
  std::int64_t total = 0;
  PIMO_WIRE_FIELDS(Total, required("total", &Self::total))
};

template <class T>
void waitFor(Task<T>& task) {
  QTRY_VERIFY_WITH_TIMEOUT(task.isFinished(), 20000);
}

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

class ClientTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void repliesTurnIntoDataOrErrors() {
    struct Case {
      const char* name;
      QByteArray reply;
      std::string expected;
    };
    const std::string cleanup = R"({"accountId":"a1","status":"done"})";
    const Case cases[] = {
        {"ok with data", R"({"ok":true,"data":{"total":3},"error":null})", "data"},
        {"ok with data and an error: the data", R"({"ok":true,"data":{"total":3},"error":{"domainCode":"X"}})",
         "data"},
        {"ok without data", R"({"ok":true})", "missingResponseData"},
        {"ok with null data", R"({"ok":true,"data":null})", "missingResponseData"},
        {"failure without error", R"({"ok":false})", "coreError:UNKNOWN|false|Unknown core error"},
        {"failure with null error", R"({"ok":false,"error":null})", "coreError:UNKNOWN|false|Unknown core error"},
        {"failure with its body",
         R"({"ok":false,"data":null,"error":{"domainCode":"UNKNOWN_METHOD","debugMessage":"Unsupported method"}})",
         "coreError:UNKNOWN_METHOD|absent|Unsupported method"},
        {"failure with data that decodes: the error",
         R"({"ok":false,"data":{"total":1},"error":{"domainCode":"X","retryable":true}})",
         "coreError:X|true|absent"},
        {"failure with data of the wrong shape", R"({"ok":false,"data":{"total":"many"},"error":{"domainCode":"X"}})",
         "invalidResponse:{\"ok\":false,\"data\":{\"total\":\"many\"},\"error\":{\"domainCode\":\"X\"}}"},
        {"ok as text", R"({"ok":"true","data":{"total":1}})", "invalidResponse:{\"ok\":\"true\",\"data\":{\"total\":1}}"},
        {"no ok", R"({"data":{"total":1}})", "invalidResponse:{\"data\":{\"total\":1}}"},
        {"error without domainCode", R"({"ok":false,"error":{"debugMessage":"x"}})",
         "invalidResponse:{\"ok\":false,\"error\":{\"debugMessage\":\"x\"}}"},
        {"a whole number written with a fraction", R"({"ok":true,"data":{"total":3.0},"error":null})",
         "data:{\"total\":3}"},
        // Replies the straight reading leaves to the parse end the same way.
        {"a repeated data: the last", R"({"ok":true,"data":{"total":3},"data":{"total":4}})", "data:{\"total\":4}"},
        {"after a byte-order mark", "\xef\xbb\xbf{\"ok\":true,\"data\":{\"total\":5}}", "data:{\"total\":5}"},
        {"a total past 18 digits", R"({"ok":true,"data":{"total":1000000000000000000}})",
         "data:{\"total\":1000000000000000000}"},
        {"not JSON", "ok", "invalidResponse:ok"},
        {"not UTF-8", "\xff\xfe{", "invalidResponse:<non-UTF8 response>"},
    };
    for (const Case& c : cases) {
      auto transport = std::make_shared<ScriptedTransport>();
      transport->queueReply("mail.probe", c.reply);
      CoreAPIClient client(transport);
      auto task = client.request<Total>("mail.probe", wire::AccountListRequest{});
      waitFor(task);
      std::string outcome = outcomeOf(task);
      if (c.expected == "data") {
        QVERIFY2(outcome.starts_with("data:"), c.name);
      } else {
        QCOMPARE(outcome, c.expected);
      }
    }
  }

  Q_SLOT void anOptionalResponseStillNeedsData() {
    for (const QByteArray& reply : {QByteArray(R"({"ok":true})"), QByteArray(R"({"ok":true,"data":null})")}) {
      auto transport = std::make_shared<ScriptedTransport>();
      transport->queueReply("sync.resumeAfterSystemRecovery", reply);
      CoreAPIClient client(transport);
      auto task = commands::syncResumeAfterSystemRecovery(client, {});
      waitFor(task);
      QCOMPARE(outcomeOf(task), std::string("missingResponseData"));
      QCOMPARE(transport->sent().at(0).params, QByteArray("{}"));
    }
  }

  Q_SLOT void requestsAreSentAsTheirRecordsEncode() {
    auto transport = std::make_shared<ScriptedTransport>();
    transport->queueReply("account.list", ScriptedTransport::okReply(
                                              {{"accounts", nlohmann::json::array()},
                                               {"total", 0},
                                               {"duplicateConflicts", nlohmann::json::array()}}));
    transport->queueReply("mail.archive", R"({"ok":false})");
    transport->queueReply("mail.trash", R"({"ok":false})");
    CoreAPIClient client(transport);
    auto accounts = commands::accountList(client, {});
    waitFor(accounts);
    QCOMPARE(accounts.takeResult().total, 0);
    wire::MailThreadMutationRequest change;
    change.accountId = "a1";
    change.threadId = "t1";
    auto archive = commands::threadAction(client, commands::ThreadAction::archive, change);
    waitFor(archive);
    auto trash = commands::threadAction(client, commands::ThreadAction::trash, change);
    waitFor(trash);
    const auto sent = transport->sent();
    QCOMPARE(sent.size(), std::size_t(3));
    QCOMPARE(sent[0].params, QByteArray("{}"));
    QCOMPARE(sent[1].method, std::string("mail.archive"));
    QCOMPARE(sent[2].method, std::string("mail.trash"));
    QCOMPARE(sent[1].params, sent[2].params);
  }

  Q_SLOT void transportErrorsPassUnchanged() {
    auto transport = std::make_shared<ScriptedTransport>();
    transport->queueError("mail.getThread", std::make_exception_ptr(PimoCoreServiceError(
                                                PimoCoreServiceError::Case::requestRegistrationFailed)));
    transport->queueError("search.query", std::make_exception_ptr(ui::Cancelled()));
    CoreAPIClient client(transport);
    auto thread = commands::mailGetThread(client, {});
    waitFor(thread);
    QCOMPARE(outcomeOf(thread), std::string("serviceError:requestRegistrationFailed"));
    auto search = client.request<wire::AccountListResponse>("search.query", wire::AccountListRequest{});
    waitFor(search);
    QVERIFY_THROWS_EXCEPTION(ui::Cancelled, search.takeResult());
  }

  Q_SLOT void aRefusedRequestIsNeverSent() {
    auto transport = std::make_shared<ScriptedTransport>();
    CoreAPIClient client(transport);
    auto task = client.request<clienttest::ProbeResponse>("mail.probe", clienttest::ProbeRequest{true});
    waitFor(task);
    QCOMPARE(outcomeOf(task), std::string("other:not encodable"));
    QVERIFY(transport->sent().empty());
  }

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

PIMO_APP_TEST(ClientTest)
#include "client_test.moc"
