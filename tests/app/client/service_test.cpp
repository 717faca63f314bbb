// The core service over scripted core entries: the two paths of a command,
// cancellation, registration, the first handshake, termination, the
// release of the core while the event pump waits, and the service's end
// when its last holder lets go on the service's own thread.
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUuid>
#include <QtTest/QTest>

#include <atomic>
#include <optional>
#include <string>

#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/support/Offload.h"
#include "client/client_calls.h"
#include "harness/app_harness.h"
#include "support/ScriptedTransport.h"

using namespace pimo;
using namespace pimo::client;
using pimo::test::ScriptedCore;
using pimo::ui::Task;

namespace {

// Drives PimoCoreService over a ScriptedCore, which records each entry called on it and answers,
// holds or refuses as the test has scripted. A test starts a Task, runs the event loop until the
// task ends or the core reports a state such as a held call, and then compares the result and the
// recorded entries. Registered commands should leave begin, then invokeRegistered, with cancel
// between or after them; plain ones leave invoke alone. The later tests follow ownership: who
// still holds the service, when the core is freed, and that it is freed once. One test uses the
// real core for its registry limit.
constexpr const char* kAccounts = R"({"ok":true,"data":{"accounts":[],"total":0,"duplicateConflicts":[]},"error":null})";
constexpr const char* kThread = R"({"ok":true,"data":{"thread":{}},"error":null})";
constexpr const char* kReport =
    R"({"ok":true,"data":{"graceful":true,"timedOut":false,"elapsedMs":12,"activeBridgeRequests":0,)"
    R"("receiveFinished":true,"scheduledSendFinished":true,"gmailDraftsFinished":true,"imapDraftsFinished":true,)"
    R"("runtimeTasksFinished":true},"error":null})";

// Members go in reverse order, so the service is dropped before the core and the folder. The
// fixture's own share of the core lets a test read calls and frees after the service has gone.
struct Fixture {
  QTemporaryDir dir;
  std::shared_ptr<ScriptedCore> core = std::make_shared<ScriptedCore>();
  std::shared_ptr<PimoCoreService> service;
  // QTemporaryDir makes only the outer folder; "root" below it does not exist yet and is left for
  // create to make.
  Fixture() { service = PimoCoreService::create(dir.filePath("root"), core); }
};

// Waits by running the event loop, since a blocking wait would stop work posted to this thread. It
// gives false after 20 seconds, so callers verify it before they take the result.
template <class T>
bool finishes(Task<T>& task) {
  return QTest::qWaitFor([&] { return task.isFinished(); }, 20000);
}

// Copies the entry names in call order into a new vector. Calls made later do not appear in it, so
// a polling check has to call this again.
std::vector<std::string> entriesOf(const ScriptedCore& core) {
  std::vector<std::string> out;
  for (const auto& call : core.calls()) out.push_back(call.entry);
  return out;
}

// Throws the stored exception again so that its type picks the text. The pointer must not be null:
// std::rethrow_exception has no defined result for that.
std::string errorCase(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PimoCoreServiceError& e) {
    return std::string(PimoCoreServiceError::caseName(e.which()));
  } catch (const ui::Cancelled&) {
    return "cancelled";
  } catch (...) {
    return "other";
  }
}

// Turns both endings of a finished task into one comparable text. A value is dropped and reads as
// "value", so tests that need the reply itself call takeResult instead.
template <class T>
std::string endOf(Task<T>& task) {
  try {
    (void)task.takeResult();
    return "value";
  } catch (...) {
    return errorCase(std::current_exception());
  }
}

// A step of the serial context that holds the service until `go` comes.
Task<void> holdOnSerial(QObject* serial, std::shared_ptr<PimoCoreService> service, ui::Completion<void> go) {
  // The body never names the service: the coroutine's frame keeps the by-value parameter alive
  // across this wait. A reference parameter would hold nothing.
  co_await go.wait();
}

}  // namespace

// QtTest finds the private slots through moc and runs each as a test. The class has no fields, so
// a test brings its own fixture and needs nothing from the one before.
class ServiceTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void onlyThreeMethodsAreRegistered() {
    struct Case {
      const char* method;
      bool registered;
    };
    // The list of registered methods is matched exactly, case included: "Mail.getThread" differs
    // from the first row by one letter and takes the plain path.
    const Case cases[] = {{"mail.getThread", true},       {"search.query", true},
                          {"search.indexBodyRange", true}, {"mail.getInlineImage", false},
                          {"mail.listThreads", false},     {"Mail.getThread", false}};
    for (const Case& c : cases) {
      Fixture f;
      // Both paths get the same scripted reply, set before the send so that the call is not held.
      // Only the recorded entries then differ between the rows.
      f.core->answer(c.method, kThread);
      auto task = f.service->send(c.method, "{}");
      QVERIFY(finishes(task));
      QCOMPARE(task.takeResult(), QByteArray(kThread));
      const auto calls = f.core->calls();
      if (c.registered) {
        QCOMPARE(entriesOf(*f.core), (std::vector<std::string>{"begin", "invokeRegistered"}));
        const QString id = QString::fromStdString(calls[0].requestId);
        // The id must be an upper-case UUID without braces, 8-4-4-4-12 digits or 36 characters.
        // The anchors refuse anything around it, and lower-case digits fail too.
        QVERIFY2(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                     .match(id)
                     .hasMatch(),
                 qPrintable(id));
        // The id is what ties the registration to the call, so both entries must carry the same
        // one.
        QCOMPARE(calls[1].requestId, calls[0].requestId);
      } else {
        QCOMPARE(entriesOf(*f.core), (std::vector<std::string>{"invoke"}));
      }
      QCOMPARE(calls.back().params, std::string("{}"));
    }
  }

  Q_SLOT void cancellingTheCallerOfARegisteredCommand() {
    // Before the call: it still registers, sends and cancels at once.
    {
      Fixture f;
      auto task = f.service->send("mail.getThread", "{}");
      task.cancel();
      QVERIFY(finishes(task));
      QCOMPARE(endOf(task), std::string("cancelled"));
      // The handler may have run before the id was registered (the core
      // ignores that); the id is cancelled once registered, and still sent.
      const auto entries = entriesOf(*f.core);
      // Both searches below start at this position, so a cancel recorded before begin does not
      // count. The order cancel, begin, cancel, invokeRegistered passes; cancel, begin,
      // invokeRegistered fails. The order of the two entries after begin is left open.
      const auto begin = std::find(entries.begin(), entries.end(), "begin");
      QVERIFY(begin != entries.end());
      QVERIFY(std::find(begin, entries.end(), "cancel") != entries.end());
      QVERIFY(std::find(begin, entries.end(), "invokeRegistered") != entries.end());
    }
    // While it waits, and even when the core answers with a whole reply.
    {
      Fixture f;
      // The held call now stays open after the cancel, until completeHeld gives it a full reply.
      // This shows that the service itself lets the cancellation win over a reply that did arrive.
      f.core->setCancelAnswers(false);
      auto task = f.service->send("search.query", "{}");
      // Cancelling before the core holds the call would test the earlier case again.
      QTRY_COMPARE_WITH_TIMEOUT(f.core->heldCount(), std::size_t(1), 20000);
      task.cancel();
      QTRY_VERIFY_WITH_TIMEOUT(entriesOf(*f.core).back() == "cancel", 20000);
      QVERIFY(f.core->completeHeld("search.query", kThread));
      QVERIFY(finishes(task));
      QCOMPARE(endOf(task), std::string("cancelled"));
    }
  }

  Q_SLOT void cancellingTheCallerOfAPlainCommandChangesNothing() {
    for (const char* method : {"mail.listThreads", "mail.getInlineImage"}) {
      Fixture f;
      auto task = f.service->send(method, "{}");
      QTRY_COMPARE_WITH_TIMEOUT(f.core->heldCount(), std::size_t(1), 20000);
      task.cancel();
      // Gives a wrongly early end time to show. Without this wait, the check below could pass
      // before the cancellation had any effect.
      QTest::qWait(20);
      QVERIFY(!task.isFinished());
      QVERIFY(f.core->completeHeld(method, kAccounts));
      QVERIFY(finishes(task));
      QCOMPARE(task.takeResult(), QByteArray(kAccounts));
      // A single invoke also proves that no cancel entry was sent for the plain command.
      QCOMPARE(entriesOf(*f.core), (std::vector<std::string>{"invoke"}));
    }
  }

  Q_SLOT void refusalsBeforeAnythingIsSent() {
    {
      Fixture f;
      // A refused registration must end the command there: invokeRegistered must not follow with
      // an id the core did not accept.
      f.core->setBeginResult(false);
      auto task = f.service->send("mail.getThread", "{}");
      QVERIFY(finishes(task));
      QCOMPARE(endOf(task), std::string("requestRegistrationFailed"));
      QCOMPARE(entriesOf(*f.core), (std::vector<std::string>{"begin"}));
    }
    {
      Fixture f;
      // 0xC3 opens a two-byte UTF-8 sequence and needs a byte from 0x80 to 0xBF next; 0x28 is a
      // plain "(". The text is refused before any core entry is called, as the empty call list
      // shows.
      auto task = f.service->send("account.list", QByteArray("{\"name\":\"\xc3\x28\"}"));
      QVERIFY(finishes(task));
      QCOMPARE(endOf(task), std::string("requestNotUTF8"));
      QVERIFY(f.core->calls().empty());
    }
    {
      Fixture f;
      // The byte 0xFF occurs nowhere in valid UTF-8. Here the request is sent and it is the reply
      // that fails, hence the different case.
      f.core->answer("account.list", "{\"ok\":true,\"data\":\"\xff\"}");
      auto task = f.service->send("account.list", "{}");
      QVERIFY(finishes(task));
      QCOMPARE(endOf(task), std::string("responseNotUTF8"));
    }
  }

  Q_SLOT void bootstrapReportsTheVersionAndRoot() {
    Fixture f;
    f.core->answer("account.list", kAccounts);
    auto task = f.service->bootstrap();
    QVERIFY(finishes(task));
    const auto report = task.takeResult();
    QCOMPARE(report.coreVersion, QStringLiteral("0.1.0"));
    QCOMPARE(report.storageRootPath, f.dir.filePath("root"));
    // The handshake is an ordinary account.list with an empty object, so it proves that the core
    // can answer a command.
    QCOMPARE(f.core->calls().back().method, std::string("account.list"));
    QCOMPARE(f.core->calls().back().params, std::string("{}"));

    Fixture failed;
    failed.core->answer("account.list",
                        R"({"ok":false,"data":null,"error":{"domainCode":"INTERNAL","providerCode":"CORE_INIT_FAILED"}})");
    auto refused = failed.service->bootstrap();
    QVERIFY(finishes(refused));
    try {
      (void)refused.takeResult();
      QFAIL("bootstrap answered a report");
    } catch (const wire::CoreAPIError& error) {
      // get_if gives null for the other kinds of error, so the pointer is tested before the body
      // is read.
      auto* core = std::get_if<wire::CoreAPIError::CoreError>(&error.alternative());
      QVERIFY(core && core->body.providerCode == "CORE_INIT_FAILED");
    }
  }

  Q_SLOT void terminationAnswersGiveAReportOrNone() {
    struct Case {
      const char* name;
      std::string answer;
      bool report;
    };
    std::string lacking = kReport;
    // 26 is the length of the key with its quotes (20), the colon, "true" and the comma. What
    // remains is still valid JSON, so only the missing key can cause the refusal.
    lacking.replace(lacking.find(R"("imapDraftsFinished":true,)"), 26, "");
    // In "ok false", offset 6 is where "true" starts after {"ok": and 4 is its length. In the last
    // row the first "12" in the text is elapsedMs, which becomes a string while the JSON stays
    // valid.
    const Case cases[] = {
        {"the core's report", kReport, true},
        {"ok false", std::string(kReport).replace(6, 4, "false"), false},
        {"no data", R"({"ok":true,"error":null})", false},
        {"a key missing", lacking, false},
        {"not JSON", "terminated", false},
        {"a count of the wrong type", std::string(kReport).replace(std::string(kReport).find("12"), 2, "\"12\""),
         false},
    };
    for (const Case& c : cases) {
      const auto report = PimoCoreTerminationReport::fromAnswer(c.answer);
      QVERIFY2(report.has_value() == c.report, c.name);
    }
    const auto report = PimoCoreTerminationReport::fromAnswer(kReport);
    QVERIFY(report->graceful && !report->timedOut && report->elapsedMs == 12 && report->runtimeTasksFinished);
  }

  Q_SLOT void theSerialContextIsHeldForTerminationButNotByWaitingCommands() {
    Fixture f;
    EventStream events;
    f.service->startEventPump(events);
    f.core->setTerminationAnswer(kReport);
    // Must come before prepareForTermination, so that the call stops inside the core and keeps the
    // serial context busy for the checks below.
    f.core->holdTermination();
    // A command that waits leaves the context free for another.
    auto waiting = f.service->send("mail.listThreads", "{}");
    QTRY_COMPARE_WITH_TIMEOUT(f.core->heldCount(), std::size_t(1), 20000);
    f.core->answer("account.list", kAccounts);
    auto quick = f.service->send("account.list", "{}");
    QVERIFY(finishes(quick));

    auto termination = f.service->prepareForTermination();
    QTRY_VERIFY_WITH_TIMEOUT(f.core->terminationStarted(), 20000);
    // Events keep flowing while termination holds the serial context.
    f.core->pushEvent(R"({"event":"mail.syncProgress","payload":{"n":1},"meta":{"serverTs":5}})");
    // takeAvailable drains the stream and the macro evaluates its expression repeatedly, so the
    // sum is kept outside. Polls that find 0, 0 and 1 events add up to 1, and a further poll adds
    // 0.
    std::size_t delivered = 0;
    QTRY_VERIFY_WITH_TIMEOUT((delivered += events.takeAvailable().size()) == 1, 20000);
    // The reply of a command in flight is handed back only afterwards.
    QVERIFY(f.core->completeHeld("mail.listThreads", kAccounts));
    // The reply has arrived but needs the serial context to go on. The wait gives it the chance to
    // finish too early.
    QTest::qWait(50);
    QVERIFY(!waiting.isFinished());
    f.core->releaseTermination();
    QVERIFY(finishes(termination));
    QVERIFY(termination.takeResult().has_value());
    QVERIFY(finishes(waiting));

    // Release: the core goes though the pump's call waits; the pump ends.
    QTRY_VERIFY_WITH_TIMEOUT(f.core->nextEventWaiting(), 20000);
    auto release = f.service->releaseAfterTermination();
    QVERIFY(finishes(release));
    release.takeResult();
    QVERIFY(f.service->pumpEnded());
    QVERIFY(events.isFinished());
    QCOMPARE(f.core->frees(), 1);
    // Afterwards nothing reaches the freed core.
    const auto before = f.core->calls().size();
    auto later = f.service->send("account.list", "{}");
    QVERIFY(finishes(later));
    // The two paths end differently after the release: a plain command gets an error reply as its
    // value, while a registered one throws because it cannot register.
    QVERIFY(later.takeResult().contains("CORE_TERMINATING"));
    auto registered = f.service->send("mail.getThread", "{}");
    QVERIFY(finishes(registered));
    QCOMPARE(endOf(registered), std::string("requestRegistrationFailed"));
    QCOMPARE(f.core->calls().size(), before);
    f.service.reset();
    QCOMPARE(f.core->frees(), 1);
  }

  Q_SLOT void thePumpKeepsTheCoreAliveAfterTheService() {
    Fixture f;
    EventStream events;
    f.service->startEventPump(events);
    QTRY_VERIFY_WITH_TIMEOUT(f.core->nextEventWaiting(), 20000);
    f.service.reset();
    // The pump is still inside its waiting call and holds its own share of the core. Freeing the
    // core now would pull it from under that call.
    QCOMPARE(f.core->frees(), 0);
    f.core->pushEvent("");
    QTRY_VERIFY_WITH_TIMEOUT(events.isFinished(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(f.core->frees(), 1, 20000);
  }

  // The last holder lets go on the serial thread: a step of the serial
  // context, or the steps of a client's call whose refused reply ended it
  // there. That thread cannot end itself: the service still ends it and
  // frees the core.
  Q_SLOT void theLastHolderMayLetGoOnTheSerialThread() {
    for (const bool throughTheClient : {false, true}) {
      Fixture f;
      // Atomic because the signal may come from another thread: connected without a context
      // object, the lambda runs directly on the thread that emits it.
      std::atomic<bool> serialGone{false};
      auto noteGone = [&serialGone] { serialGone = true; };
      QObject::connect(f.service->serialContext(), &QObject::destroyed, noteGone);
      if (throughTheClient) {
        std::optional<Task<clienttest::ProbeResponse>> call;
        {
          // Moving the service out of the fixture and ending the client's scope leaves the running
          // call as the only holder. The task sits in an optional outside so that it outlives the
          // client.
          const CoreAPIClient client(std::move(f.service));
          call.emplace(client.request<clienttest::ProbeResponse>("mail.listThreads", clienttest::ProbeRequest{}));
        }
        QTRY_COMPARE_WITH_TIMEOUT(f.core->heldCount(), std::size_t(1), 20000);
        // The encoding step has let go: the call's state is held on the
        // serial thread alone.
        QVERIFY(ui::workPool(ui::WorkPool::coding).waitForDone(20000));
        QVERIFY(f.core->completeHeld("mail.listThreads", "\xff"));
        QVERIFY(finishes(*call));
        QCOMPARE(clienttest::outcomeOf(*call), std::string("serviceError:responseNotUTF8"));
      } else {
        const ui::Completion<void> go;
        // Read before the move below: argument order is not fixed, and f.service is null once
        // moved from.
        QObject* serial = f.service->serialContext();
        auto step = holdOnSerial(serial, std::move(f.service), go);
        go.complete();
        QVERIFY(finishes(step));
        step.takeResult();
      }
      // The wait also keeps serialGone in scope until the lambda, which holds it by reference, has
      // run.
      QTRY_VERIFY_WITH_TIMEOUT(serialGone.load(), 20000);
      QTRY_COMPARE_WITH_TIMEOUT(f.core->frees(), 1, 20000);
    }
  }

  Q_SLOT void theCoresRegistryRefusesThe129thRegisteredCommand() {
    QTemporaryDir dir;
    auto service = PimoCoreService::create(dir.filePath("root"));
    // 128 registrations held open in the real core's registry.
    for (int i = 0; i < 128; ++i)
      QVERIFY(service->core().beginRequest(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString()));
    auto refused = service->send("search.indexBodyRange", "{}");
    QVERIFY(finishes(refused));
    QCOMPARE(endOf(refused), std::string("requestRegistrationFailed"));
    // A plain command is not counted.
    auto plain = service->send("account.list", "{}");
    QVERIFY(finishes(plain));
    QVERIFY(plain.takeResult().contains("\"ok\":true"));
  }

  Q_SLOT void everyTextIsReleasedOnce() {
    // A throwaway core reads the count that the instances share. Comparing with this baseline
    // keeps texts from earlier tests out of the result.
    const int before = ScriptedCore().liveTexts();
    {
      Fixture f;
      f.core->answer("account.list", kAccounts);
      for (int i = 0; i < 5; ++i) {
        auto task = f.service->send("account.list", "{}");
        QVERIFY(finishes(task));
      }
      // A reply whose caller has gone is released when it arrives.
      {
        auto abandoned = f.service->send("mail.listThreads", "{}");
        QTRY_COMPARE_WITH_TIMEOUT(f.core->heldCount(), std::size_t(1), 20000);
      }
      // The call is still held although its task was destroyed at the end of the scope above, so
      // the reply arrives with nobody to take it.
      QVERIFY(f.core->completeHeld("mail.listThreads", kAccounts));
      QTest::qWait(50);
    }
    // Compared only after the fixture has gone, and with retries, since a text may be released on
    // another thread a little later.
    QTRY_COMPARE_WITH_TIMEOUT(ScriptedCore().liveTexts(), before, 20000);
  }
};

PIMO_APP_TEST(ServiceTest)
#include "service_test.moc"
