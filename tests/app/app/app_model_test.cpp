// The application model over a fake legacy migrator, a fake recovery
// service and a scripted core: the start decision, the boot and its
// retries, the first-run and recovery actions, the event fan-out, system
// recovery, mailto links and termination.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QSignalSpy>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtTest/QTest>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "PimoMac/app/MacAppModel.h"
#include "PimoMac/support/ManualClock.h"
#include "harness/app_harness.h"
#include "support/ScriptedTransport.h"

using namespace pimo;
using namespace pimo::ui;
using namespace std::chrono_literals;
using client::LegacyDataMigrationError;
using client::LegacyMigrationStrategy;
using client::LegacyStorageInspection;
using pimo::test::ScriptedCore;
using pimo::test::ScriptedGate;

namespace {

// An empty account list that still counts as a good answer: a boot that gets it ends in Ready,
// with a loaded mailbox that has no accounts.
constexpr const char* kAccounts = R"({"ok":true,"data":{"accounts":[],"total":0,"duplicateConflicts":[]},"error":null})";
// The boot test checks that neither `INTERNAL` nor `schema too new` from this text reaches the
// failure screen, so a change to either string must be made there too.
constexpr const char* kInitFailed =
    R"({"ok":false,"data":null,"error":{"domainCode":"INTERNAL","providerCode":"CORE_INIT_FAILED",)"
    R"("httpOrProtoCode":500,"retryable":false,"displayKey":"error.internal","debugMessage":"schema too new"}})";
constexpr const char* kResumed = R"({"ok":true,"data":null,"error":null})";
// No fixture scripts an answer for this method, so the scripted core holds each request until a
// test calls `completeHeld`. That lets the recovery tests look at a request in flight.
constexpr const char* kResume = "sync.resumeAfterSystemRecovery";
// `terminationCancelsTheRecoveryRequest` reads `graceful` back from this answer through the
// model's report.
constexpr const char* kTermination =
    R"({"ok":true,"data":{"graceful":true,"timedOut":false,"elapsedMs":3,"activeBridgeRequests":0,)"
    R"("receiveFinished":true,"scheduledSendFinished":true,"gmailDraftsFinished":true,"imapDraftsFinished":true,)"
    R"("runtimeTasksFinished":true},"error":null})";

// The third field is derived from `strategy`, so it is true for `fullDatabase` and false for
// `accountsOnly`, and the two cannot disagree in a test. `failedImport` lands in the last field.
LegacyStorageInspection inspection(LegacyMigrationStrategy strategy, bool failedImport) {
  return LegacyStorageInspection{strategy, 1, strategy == LegacyMigrationStrategy::fullDatabase, 58, std::nullopt,
                                 0, 0, 0, failedImport};
}

// Compared as a whole with the model's `lastMigrationReport()`, so each field has to come through
// the import unchanged.
const client::LegacyMigrationReport kMigrated{1, false, false, LegacyMigrationStrategy::accountsOnly, true,
                                              std::nullopt, 0, 0, 0, false};

// A migrator whose answers the test sets; every call is logged, and calls
// wait while `gate` is closed.
class FakeMigrator : public client::LegacyDataMigrating {
 public:
  // One entry per call, the verb followed by its paths, such as `migrate /older <root>`. The entry
  // is written before the gate is awaited, so a call that is still waiting already counts.
  std::vector<std::string> calls;
  // Null means that calls do not wait. A test sets a gate to keep an action suspended while it
  // checks what a second action does.
  std::shared_ptr<ScriptedGate> gate;
  // Empty makes the inspection throw `failure`; `migrationResult` and `recoveryResult` work the
  // same way for their calls.
  std::optional<LegacyStorageInspection> inspectionResult;
  std::optional<client::LegacyMigrationReport> migrationResult;
  bool replacementSucceeds = true;
  std::optional<client::LegacyAccountRecoveryReport> recoveryResult;
  // The tests expect this exact text as the first-run error or as the message of the Failed phase,
  // which shows that the model passes it on unaltered.
  QString failure = QStringLiteral("The selected legacy data location is not a directory.");

  // Answered by the real migrator from the files the fixture created, so the start decision is
  // tested against an actual folder. The call leaves no entry in `calls`.
  bool needsFirstRun(const QString& root) const override { return real_.needsFirstRun(root); }
  Task<LegacyStorageInspection> inspectLegacyStorage(QString folder) override {
    calls.push_back("inspect " + folder.toStdString());
    if (gate) co_await gate->wait();
    // The result is read after the gate opens, so a test may still change it while the call waits.
    if (!inspectionResult) throw LegacyDataMigrationError::failed(failure);
    co_return *inspectionResult;
  }
  Task<client::LegacyMigrationReport> migrateLegacyStorage(QString source, QString destination) override {
    calls.push_back("migrate " + source.toStdString() + " " + destination.toStdString());
    if (gate) co_await gate->wait();
    if (!migrationResult) throw LegacyDataMigrationError::failed(failure);
    co_return *migrationResult;
  }
  Task<void> replaceFailedLegacyImportWithFreshStorage(QString root) override {
    calls.push_back("replace " + root.toStdString());
    if (gate) co_await gate->wait();
    // There is no value to leave empty here, so a flag chooses between success and failure.
    if (!replacementSucceeds) throw LegacyDataMigrationError::failed(failure);
  }
  Task<client::LegacyAccountRecoveryReport> recoverLegacyAccounts(QString folder) override {
    calls.push_back("recover " + folder.toStdString());
    if (gate) co_await gate->wait();
    if (!recoveryResult) throw LegacyDataMigrationError::failed(failure);
    co_return *recoveryResult;
  }

 private:
  client::CoreLegacyDataMigrator real_;
};

// Counts its calls so that tests can tell a request the model refused from one that reached the
// service and failed.
class FakeRecoveryService : public client::MailRecoveryServing {
 public:
  // Goes up when a failed boot loads the copies, so it also shows whether a later load was really
  // skipped.
  int lists = 0;
  int exports = 0;
  // Holds back exports only; listing does not wait for it.
  std::shared_ptr<ScriptedGate> gate;
  std::vector<client::MailRecoverySet> sets;
  std::optional<client::MailRecoveryExportReport> report;

  Task<std::vector<client::MailRecoverySet>> listRecoverySets(QString) override {
    ++lists;
    co_return sets;
  }
  Task<client::MailRecoveryExportReport> exportRecoverySet(QString, QString, QString) override {
    // Counted before the wait and before a possible failure, so running and failed exports are
    // included.
    ++exports;
    if (gate) co_await gate->wait();
    // The code thrown here comes back in parentheses at the end of the message shown to the user.
    if (!report) throw client::MailRecoveryServiceError::failed("MIGRATION_BACKUP_EXPORT_VERIFY_FAILED");
    co_return *report;
  }
};

// Records what the model hands over. `events` and `accountCounts` grow together, so the same index
// in both belongs to one event.
class FakeNotifications : public MailNotificationHandling {
 public:
  std::vector<std::string> events;
  std::vector<std::size_t> accountCounts;
  // One whole map per call, so the length of the vector is the number of updates and an empty map
  // is still recorded.
  std::vector<std::map<QString, std::int64_t>> unread;
  int badgeUpdates = 0;
  void handle(const wire::CoreEvent& event, const MailAccountList& accounts) override {
    events.push_back(event.event);
    accountCounts.push_back(accounts.size());
  }
  void setUnreadByAccount(const std::map<QString, std::int64_t>& counts) override { unread.push_back(counts); }
  void updateDockBadge() override { ++badgeUpdates; }
};

// Only the name is set, which is enough to check order. These events go straight into a stream,
// while `eventText` gives the JSON form that is pushed through the core.
wire::CoreEvent makeEvent(int n) {
  wire::CoreEvent e;
  e.event = "test.event" + std::to_string(n);
  return e;
}

// For 36 this yields `{"event":"test.event36","payload":{},"meta":{"serverTs":1}}`, the same name
// that `makeEvent(36)` produces.
std::string eventText(int n) {
  return R"({"event":"test.event)" + std::to_string(n) + R"(","payload":{},"meta":{"serverTs":1}})";
}

// Builds one model over fakes that the test can still reach through its own shared pointers. The
// order of members matters: `root` is computed from `dir`, and the model holds a plain pointer to
// `clock`. The factory lambda captures `this`, so a fixture must stay where it was built.
struct Fixture {
  QTemporaryDir dir;
  // A subfolder, so that a test can name paths such as `other` or `out.zip` that lie beside the
  // storage root and not inside it.
  QString root = dir.filePath("root");
  ManualClock clock;
  std::shared_ptr<ScriptedCore> core = std::make_shared<ScriptedCore>();
  std::shared_ptr<FakeMigrator> migrator = std::make_shared<FakeMigrator>();
  std::shared_ptr<FakeRecoveryService> recovery = std::make_shared<FakeRecoveryService>();
  std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>();
  // Written on the thread that creates the service, which is not the GUI thread. Tests read it
  // after the boot task has finished, or where no boot was started.
  int servicesMade = 0;
  // Kept for comparison by address only; the threads are not used through these pointers.
  std::vector<QThread*> creationThreads;
  std::function<void()> beforeCreation;  // runs on the creating thread
  std::unique_ptr<MacAppModel> model;

  // The named files are created empty, before the model exists, so it is their presence that
  // steers the start decision. The boot is not started here; a test first adjusts the fakes and
  // then calls `start()` or `boot()`.
  explicit Fixture(std::vector<const char*> files = {}) {
    QDir().mkpath(root);
    for (const char* name : files) {
      QFile file(root + "/" + name);
      file.open(QIODevice::WriteOnly);
    }
    // Default answers for a boot that succeeds and an orderly end. A test that wants a failing
    // boot replaces the first one before booting.
    core->answer("account.list", kAccounts);
    core->setTerminationAnswer(kTermination);
    MacAppModelDependencies dependencies;
    dependencies.clock = &clock;
    dependencies.storageRoot = root;
    dependencies.legacyMigrator = migrator;
    dependencies.mailRecoveryService = recovery;
    dependencies.mailNotificationController = notifications;
    // Each call makes a new service over the same scripted core. The recorded calls therefore run
    // on across a failed boot and its retry, and tests compare counts with a value taken earlier.
    dependencies.makeCoreService = [this](const QString& storageRoot) {
      ++servicesMade;
      creationThreads.push_back(QThread::currentThread());
      if (beforeCreation) beforeCreation();
      return client::PimoCoreService::create(storageRoot, core);
    };
    model = std::make_unique<MacAppModel>(std::move(dependencies));
  }
  // Ends the model in stages: recovery request, termination, held requests, release of the core,
  // then the model itself. Each wait gives up after 20 seconds and its result is ignored, so a
  // stuck stage delays the teardown but does not stop it.
  ~Fixture() {
    if (model) {
      // A recovery request still on its way is answered first (the scripted
      // core holds it otherwise, where the real one would refuse it).
      (void)QTest::qWaitFor(
          [&] {
            (void)core->completeHeld(kResume, kResumed);
            // The condition is polled, and every round also answers a held request. A follow-up
            // request sent after the first answer is thus completed too, before the task handle
            // goes empty.
            return !model->systemRecoveryTask();
          },
          20000);
      // For tests that have already ended the model this is a second call, so
      // `prepareForTermination()` has to cope with being repeated.
      auto end = model->prepareForTermination();
      (void)QTest::qWaitFor([&] { return end.isFinished(); }, 20000);
      // Requests the test left waiting end as the core ends them.
      while (core->completeHeld(kResume, kResumed)) {
      }
      // Lets queued work run while the model still exists.
      pimo::test::drainEvents();
      // Frees the core, which ends the pump's wait.
      if (const auto service = model->coreService()) {
        // A model that stayed on the first-run screen has no service, and this step is skipped.
        auto release = service->releaseAfterTermination();
        (void)QTest::qWaitFor([&] { return release.isFinished(); }, 20000);
      }
      // Destroyed explicitly, while the clock and the fakes it refers to are still alive; the
      // second drain then runs whatever its destruction has queued.
      model.reset();
      pimo::test::drainEvents();
    }
  }

  // Counts both ways a request can enter the core, whether or not it has been answered. The number
  // covers the whole life of the fixture, which is why tests subtract or add to an earlier count.
  int sent(const std::string& method) const {
    int n = 0;
    for (const auto& call : core->calls())
      if ((call.entry == "invoke" || call.entry == "invokeRegistered") && call.method == method) ++n;
    return n;
  }
};

// Runs the event loop while it waits, since the model's tasks need it to go on. A task that hangs
// gives false after 20 seconds.
template <class T>
bool finishes(Task<T>& task) {
  return QTest::qWaitFor([&] { return task.isFinished(); }, 20000);
}

// On a timeout `QVERIFY` marks the test as failed but returns only from this helper, so the
// calling test goes on with its next line.
void run(Task<void> task) {
  QVERIFY(finishes(task));
  task.takeResult();
}

template <class Case>
bool phaseIs(const MacAppModel& model) {
  return std::holds_alternative<Case>(model.bootPhase());
}

// Folds phase and error into one value. `nullopt` means the first-run screen without an error, so
// comparing with it also proves the phase; in any other phase the placeholder text makes the
// comparison fail.
std::optional<QString> firstRunError(const MacAppModel& model) {
  // A local copy, because `std::get_if` returns a pointer into the variant and that pointer is
  // used on the lines below.
  const BootPhase phase = model.bootPhase();
  const auto* firstRun = std::get_if<boot_phase::FirstRun>(&phase);
  return firstRun ? firstRun->errorMessage : std::optional<QString>(QStringLiteral("<not first run>"));
}

// Boots a fixture into `failed` through a core that answers "account.list"
// with an error.
void bootIntoFailure(Fixture& f) {
  // This answer stays in place after the helper returns. A test that wants a later boot to succeed
  // must set `kAccounts` again first.
  f.core->answer("account.list", kInitFailed);
  run(f.model->boot());
  QVERIFY(phaseIs<boot_phase::Failed>(*f.model));
}

}  // namespace

// Each private slot is run by Qt Test as a separate test, and each builds its own fixtures, so no
// state passes from one to another.
class AppModelTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void theStartDecision() {
    using Files = std::vector<const char*>;
    // `phase` is compared with the text of `bootPhaseName`. `inspects` and `boots` say whether the
    // migrator is asked once and whether a core service is made once.
    struct Case {
      const char* name;
      Files files;
      std::optional<LegacyStorageInspection> inspection;  // what the marker's inspection answers
      const char* phase;
      bool inspects;
      bool boots;
    };
    const auto failedAccounts = inspection(LegacyMigrationStrategy::accountsOnly, true);
    const auto failedDatabase = inspection(LegacyMigrationStrategy::fullDatabase, true);
    const auto notFailed = inspection(LegacyMigrationStrategy::accountsOnly, false);
    // With a marker file present the inspection decides, not the data files alone: a failed
    // accounts-only import returns to the first-run choice although an account store exists, while
    // a failed full import beside a database boots. An empty third column means that no inspection
    // takes place in the first three rows, but in the last row it makes the fake throw.
    const Case cases[] = {
        {"an empty root", {}, {}, "firstRun", false, false},
        {"only the account store", {"account_store.json"}, {}, "ready", false, true},
        {"only the database", {"mail_cache.db"}, {}, "ready", false, true},
        {"a failed accounts-only import", {"legacy-import.json", "account_store.json"}, failedAccounts, "firstRun",
         true, false},
        {"a failed full import beside a database", {"legacy-import.json", "mail_cache.db"}, failedDatabase, "ready",
         true, true},
        {"a marker of a completed import", {"legacy-import.json", "mail_cache.db"}, notFailed, "ready", true, true},
        {"a marker of a completed import, no data", {"legacy-import.json"}, notFailed, "firstRun", true, false},
        {"a marker whose inspection fails", {"legacy-import.json", "mail_cache.db"}, {}, "failed", true, false},
    };
    for (const Case& c : cases) {
      Fixture f(c.files);
      // Early enough although the model already exists, since the marker is inspected by `start()`
      // and not on construction.
      f.migrator->inspectionResult = c.inspection;
      run(f.model->start());
      QVERIFY2(QString::fromLatin1(bootPhaseName(f.model->bootPhase())) == QLatin1String(c.phase), c.name);
      QVERIFY2(f.migrator->calls.size() == (c.inspects ? 1u : 0u), c.name);
      QVERIFY2((f.servicesMade == 1) == c.boots, c.name);
      // Recovery copies are loaded after a failed boot only.
      QVERIFY2(f.recovery->lists == 0, c.name);
      // True for the failed accounts-only row alone. There the model keeps the inspection and
      // takes its own storage root as the source, which is what `setUpNewMailbox()` later needs to
      // replace the failed import.
      if (c.inspects && c.inspection == failedAccounts) {
        QCOMPARE(f.model->legacyMigrationInspection(), c.inspection);
        QCOMPARE(f.model->pendingLegacySourceRoot(), std::optional<QString>(f.root));
        QCOMPARE(firstRunError(*f.model), std::nullopt);
      }
      if (QLatin1String(c.phase) == QLatin1String("failed"))
        QCOMPARE(std::get<boot_phase::Failed>(f.model->bootPhase()).message, f.migrator->failure);
      // A second start does nothing, whatever the phase.
      run(f.model->start());
      // The same numbers as before the second call: neither another inspection nor another
      // service.
      QVERIFY2(f.migrator->calls.size() == (c.inspects ? 1u : 0u), c.name);
      QVERIFY2(f.servicesMade == (c.boots ? 1 : 0), c.name);
    }
  }

  Q_SLOT void aSecondStartWhileTheMarkerIsInspectedDoesNothing() {
    Fixture f({"legacy-import.json", "mail_cache.db"});
    f.migrator->inspectionResult = inspection(LegacyMigrationStrategy::accountsOnly, false);
    f.migrator->gate = std::make_shared<ScriptedGate>();
    auto first = f.model->start();
    auto second = f.model->start();
    // The second call finishes while the gate is still closed, so it returns by itself and does
    // not join the first.
    QVERIFY(finishes(second));
    QVERIFY(phaseIs<boot_phase::Launching>(*f.model));
    f.migrator->gate->open();
    QVERIFY(finishes(first));
    QCOMPARE(f.migrator->calls.size(), 1u);
    QCOMPARE(f.servicesMade, 1);
  }

  Q_SLOT void bootBuildsOnceAndRetriesWithAFreshService() {
    Fixture f({"mail_cache.db"});
    // Attached before the first boot, so the total checked further down covers the failed boot,
    // the retry and the repeated boot.
    QSignalSpy phases(f.model.get(), &MacAppModel::bootPhaseChanged);
    bootIntoFailure(f);
    // The failure screen offers recovery copies; nothing was kept.
    QCOMPARE(f.recovery->lists, 1);
    QVERIFY(std::holds_alternative<mail_recovery::Loaded>(f.model->mailRecoveryState()));
    QVERIFY(!f.model->coreService());
    QVERIFY(!f.model->mailboxModel());
    QVERIFY(!f.model->eventTask());
    // The failure reads as its kind, never in the core's own words.
    const QString shown = std::get<boot_phase::Failed>(f.model->bootPhase()).message;
    QVERIFY2(!shown.isEmpty() && !shown.contains("schema too new") && !shown.contains("INTERNAL"), qPrintable(shown));
    // The core service was made off the GUI thread.
    QCOMPARE(f.creationThreads.size(), 1u);
    QVERIFY(f.creationThreads[0] != QThread::currentThread());

    // "Try Again": a new service, then ready.
    f.core->answer("account.list", kAccounts);
    // The retry goes through `boot()`, because a second `start()` does nothing.
    run(f.model->boot());
    QCOMPARE(f.servicesMade, 2);
    QVERIFY(phaseIs<boot_phase::Ready>(*f.model));
    QCOMPARE(std::get<boot_phase::Ready>(f.model->bootPhase()).report.storageRootPath, f.root);
    // Reaching Ready also drops the recovery copies that the failed boot had loaded.
    QVERIFY(std::holds_alternative<mail_recovery::Idle>(f.model->mailRecoveryState()));
    const auto service = f.model->coreService();
    MailboxModel* mailbox = f.model->mailboxModel();
    const TaskHandle events = f.model->eventTask();
    QVERIFY(service && mailbox && events);
    // The mailbox is already loaded when the boot task ends; a caller need not wait for it
    // separately.
    QVERIFY(mailbox->loadState().is(MailboxLoadState::Case::loaded));
    // The invoice model is made with the others and starts no load of its own.
    InvoiceModel* invoices = f.model->invoiceModel();
    QVERIFY(invoices);
    QVERIFY(std::holds_alternative<invoice_load_state::Idle>(invoices->loadState()));
    QVERIFY(!invoices->referenceDate());

    // A later boot reuses the service, the mailbox model and the event task.
    run(f.model->boot());
    // Still two: one service from the failed boot and one from the retry.
    QCOMPARE(f.servicesMade, 2);
    QCOMPARE(f.model->coreService(), service);
    QCOMPARE(f.model->mailboxModel(), mailbox);
    QCOMPARE(f.model->invoiceModel(), invoices);
    // `rfind` with position 0 tests for a prefix: a method starting with `invoices.` gives 0 and
    // fails the check. The loop covers all calls of this fixture, from the failed boot to the last
    // one.
    for (const auto& call : f.core->calls())
      QVERIFY2(call.method.rfind("invoices.", 0) != 0, call.method.c_str());
    QCOMPARE(f.model->eventTask(), events);
    QVERIFY(phaseIs<boot_phase::Ready>(*f.model));
    // startingCore, failed, startingCore, ready, startingCore, ready.
    QCOMPARE(phases.count(), 6);

    // A boot while another runs returns at once: one core, not two.
    Fixture twice({"mail_cache.db"});
    // The failed boot leaves no service behind, so the two boots below both start without one. The
    // expected total is 2: one for the failure and one shared by the overlapping calls.
    twice.core->answer("account.list", kInitFailed);
    run(twice.model->boot());
    twice.core->answer("account.list", kAccounts);
    auto first = twice.model->boot();
    auto second = twice.model->boot();
    QVERIFY(finishes(second));
    QVERIFY(finishes(first));
    QCOMPARE(twice.servicesMade, 2);
    QVERIFY(phaseIs<boot_phase::Ready>(*twice.model));

    // Equal writes notify nothing.
    phases.clear();
    f.model->setBootPhase(f.model->bootPhase());
    QCOMPARE(phases.count(), 0);
  }

  Q_SLOT void firstRunActions() {
    const auto failedAccounts = inspection(LegacyMigrationStrategy::accountsOnly, true);
    // Continue without an inspection does nothing.
    {
      // An empty root leads to the first-run screen without any inspection, so there is nothing to
      // continue with.
      Fixture f;
      run(f.model->start());
      run(f.model->continueWithPreviousData());
      QVERIFY(f.migrator->calls.empty());
      QCOMPARE(firstRunError(*f.model), std::nullopt);
    }
    // A folder the core cannot inspect: the first-run choice with its text,
    // the earlier inspection kept.
    {
      Fixture f({"legacy-import.json", "account_store.json"});
      f.migrator->inspectionResult = failedAccounts;
      run(f.model->start());
      // From here on the fake throws, so the next inspection fails although the first one
      // succeeded.
      f.migrator->inspectionResult.reset();
      run(f.model->inspectLegacyData("/elsewhere"));
      QCOMPARE(firstRunError(*f.model), std::optional<QString>(f.migrator->failure));
      QCOMPARE(f.model->legacyMigrationInspection(), std::optional(failedAccounts));
      // Still the root and not `/elsewhere`: a failed inspection must not move the source, or a
      // later action would work on a folder that was never inspected.
      QCOMPARE(f.model->pendingLegacySourceRoot(), std::optional<QString>(f.root));
    }
    // A failed import recorded for another folder is refused: no replace,
    // no boot.
    {
      Fixture f;
      run(f.model->start());
      f.migrator->inspectionResult = failedAccounts;
      run(f.model->inspectLegacyData(f.dir.filePath("other")));
      QCOMPARE(firstRunError(*f.model), std::nullopt);
      run(f.model->setUpNewMailbox());
      QCOMPARE(firstRunError(*f.model),
               std::optional<QString>("The failed import no longer matches Pimo's active storage."));
      // The one call is the inspection; a replacement would have added a second entry.
      QCOMPARE(f.migrator->calls.size(), 1u);
      QCOMPARE(f.servicesMade, 0);
    }
    // The same folder (in another spelling): replaced, then the boot.
    {
      Fixture f({"legacy-import.json", "account_store.json"});
      f.migrator->inspectionResult = failedAccounts;
      run(f.model->start());
      // `<root>/./` names the same folder as `<root>`. A plain string comparison would refuse it,
      // so the model has to compare normalised paths.
      f.model->setPendingLegacySourceRoot(f.root + "/./");
      run(f.model->setUpNewMailbox());
      // The migrator receives the root in its plain spelling, not the variant set above.
      QCOMPARE(f.migrator->calls.back(), "replace " + f.root.toStdString());
      QVERIFY(phaseIs<boot_phase::Ready>(*f.model));
      QCOMPARE(f.model->legacyMigrationInspection(), std::nullopt);
      QCOMPARE(f.model->pendingLegacySourceRoot(), std::nullopt);
    }
    // A new mailbox over data only offered for import ignores it.
    {
      Fixture f;
      run(f.model->start());
      f.migrator->inspectionResult = inspection(LegacyMigrationStrategy::fullDatabase, false);
      run(f.model->inspectLegacyData("/older"));
      run(f.model->setUpNewMailbox());
      // Only the inspection was logged. Without a failed import there is nothing to replace, and
      // the offered folder is left alone.
      QCOMPARE(f.migrator->calls.size(), 1u);
      QVERIFY(phaseIs<boot_phase::Ready>(*f.model));
    }
    // An import that fails keeps the offer; one that succeeds boots.
    {
      Fixture f;
      run(f.model->start());
      f.migrator->inspectionResult = inspection(LegacyMigrationStrategy::accountsOnly, false);
      run(f.model->inspectLegacyData("/older"));
      // No migration result is set yet, so this import throws. The source is kept, and the next
      // attempt needs no new inspection.
      run(f.model->continueWithPreviousData());
      QCOMPARE(firstRunError(*f.model), std::optional<QString>(f.migrator->failure));
      QCOMPARE(f.model->pendingLegacySourceRoot(), std::optional<QString>("/older"));
      // A second action while one runs returns at once.
      f.migrator->migrationResult = kMigrated;
      f.migrator->gate = std::make_shared<ScriptedGate>();
      auto importing = f.model->continueWithPreviousData();
      // Checked before the event loop runs again: the phase changes within the call itself, and
      // that is what lets the next action see that one is running.
      QVERIFY(phaseIs<boot_phase::PreparingData>(*f.model));
      run(f.model->setUpNewMailbox());
      f.migrator->gate->open();
      QVERIFY(finishes(importing));
      QCOMPARE(f.model->lastMigrationReport(), std::optional(kMigrated));
      QCOMPARE(f.model->legacyMigrationInspection(), std::nullopt);
      QVERIFY(phaseIs<boot_phase::Ready>(*f.model));
      // The import is the last entry, so the refused `setUpNewMailbox()` did not reach the
      // migrator either.
      QCOMPARE(f.migrator->calls.back(), "migrate /older " + f.root.toStdString());
    }
  }

  Q_SLOT void accountRecoveryWhileTheMailboxRuns() {
    Fixture f({"mail_cache.db"});
    // Not while the boot has failed.
    bootIntoFailure(f);
    run(f.model->recoverLegacyAccounts("/older"));
    QVERIFY(f.migrator->calls.empty());
    f.core->answer("account.list", kAccounts);
    run(f.model->boot());
    // The failed boot and the retry have already asked for the accounts, so only the difference
    // from this count says anything about the recovery.
    const int listsBefore = f.sent("account.list");
    f.migrator->gate = std::make_shared<ScriptedGate>();
    auto first = f.model->recoverLegacyAccounts("/older");
    run(f.model->recoverLegacyAccounts("/older"));  // one runs: nothing
    QVERIFY(std::holds_alternative<legacy_account_recovery::Recovering>(f.model->legacyAccountRecoveryState()));
    f.migrator->gate->open();
    QVERIFY(finishes(first));
    // The first request failed because no recovery result was set; the second, made while it ran,
    // left no entry.
    QCOMPARE(f.migrator->calls.size(), 1u);
    QVERIFY(std::holds_alternative<legacy_account_recovery::Failed>(f.model->legacyAccountRecoveryState()));
    // After a failure a new request runs; success reloads the accounts first.
    f.migrator->recoveryResult = client::LegacyAccountRecoveryReport{2, 1, 1};
    run(f.model->recoverLegacyAccounts("/older"));
    QCOMPARE(f.model->legacyAccountRecoveryState(),
             LegacyAccountRecoveryState(legacy_account_recovery::Finished{{2, 1, 1}}));
    // Exactly one reload, from the successful recovery; the failed one asked for nothing.
    QCOMPARE(f.sent("account.list"), listsBefore + 1);
  }

  Q_SLOT void recoveryCopiesOnTheFailureScreen() {
    // The two sets differ in the validity flag, which is followed by the reason. Both are listed
    // on the failure screen, but only the valid one may be exported.
    const client::MailRecoverySet valid{"backup-v1", 1, 57, 58, 100, 0, 0, true, std::nullopt};
    const client::MailRecoverySet invalid{"backup-v2", 2, 57, 58, 100, 0, 0, false, QString("X")};
    Fixture f({"mail_cache.db"});
    // Set before the boot, because the failing boot itself loads the list.
    f.recovery->sets = {valid, invalid};
    bootIntoFailure(f);
    QCOMPARE(f.model->mailRecoveryState(), MailRecoveryState(mail_recovery::Loaded{{valid, invalid}}));
    QCOMPARE(f.model->mailRecoveryActionMessage(), std::nullopt);

    run(f.model->exportRecoveryCopy(invalid, f.dir.filePath("out.zip")));
    // The model turned the invalid copy away before asking the service.
    QCOMPARE(f.recovery->exports, 0);

    run(f.model->exportRecoveryCopy(valid, f.dir.filePath("out.zip")));
    QCOMPARE(f.model->mailRecoveryActionMessage(),
             std::optional<QString>("Pimo could not validate or export this recovery copy. No mailbox data was "
                                    "changed. (MIGRATION_BACKUP_EXPORT_VERIFY_FAILED)"));

    // While an export runs, neither a second export nor a load starts.
    f.recovery->gate = std::make_shared<ScriptedGate>();
    f.recovery->report = client::MailRecoveryExportReport{"backup-v1", 1500000, "ab", 57, 0};
    auto exporting = f.model->exportRecoveryCopy(valid, f.dir.filePath("out.zip"));
    QCOMPARE(f.model->mailRecoveryActionMessage(), std::optional<QString>("Exporting recovery copy…"));
    run(f.model->exportRecoveryCopy(valid, f.dir.filePath("out.zip")));
    run(f.model->loadMailRecoveryState());
    // Two exports: the failed one above and the one now waiting at the gate. The list count is
    // still the single load from the failed boot, so the extra load did not reach the service.
    QCOMPARE(f.recovery->exports, 2);
    QCOMPARE(f.recovery->lists, 1);
    f.recovery->gate->open();
    QVERIFY(finishes(exporting));
    // The expected size is formatted with the same locale call as the model's, so the check does
    // not depend on the machine's language. In an English locale 1500000 reads as 1.5 MB.
    QCOMPARE(f.model->mailRecoveryActionMessage(),
             std::optional<QString>("Recovery copy exported (" +
                                    QLocale().formattedDataSize(1500000, 1, QLocale::DataSizeSIFormat) +
                                    "). Your active mailbox was not changed."));
    // A size past the largest signed 64-bit number shows as that number.
    f.model->setMailRecoveryActionState(
        mail_recovery_action::Completed{{"backup-v1", 18446744073709551615ull, "ab", 57, 0}});
    // `formattedDataSize` takes a signed 64-bit number, and a plain conversion of
    // 18446744073709551615 would give -1. The value has to be capped at 9223372036854775807 first.
    QVERIFY(f.model->mailRecoveryActionMessage()->contains(
        QLocale().formattedDataSize(std::numeric_limits<qint64>::max(), 1, QLocale::DataSizeSIFormat)));

    // Once ready, loading does nothing.
    f.core->answer("account.list", kAccounts);
    run(f.model->boot());
    QVERIFY(std::holds_alternative<mail_recovery::Idle>(f.model->mailRecoveryState()));
    run(f.model->loadMailRecoveryState());
    QCOMPARE(f.recovery->lists, 1);
    QVERIFY(std::holds_alternative<mail_recovery::Idle>(f.model->mailRecoveryState()));
  }

  Q_SLOT void eventsReachTheNotificationsInOrder() {
    // Before any model: the notifications only, with no accounts; of 65
    // waiting events the newest 64, in order.
    Fixture f;
    // A stream made by the test stands in for the core's, so the event task can run on a model
    // that has never booted.
    client::EventStream stream;
    // `yield` returns true even for the 65th event: a full stream accepts the new event and gives
    // up the oldest, number 0.
    for (int n = 0; n < 65; ++n) QVERIFY(stream.yield(makeEvent(n)));
    f.model->startEventTask(stream);
    QVERIFY(QTest::qWaitFor([&] { return f.notifications->events.size() == 64; }, 20000));
    pimo::test::drainEvents();
    // Checked again after draining, so that a late 65th event would be noticed.
    QCOMPARE(f.notifications->events.size(), 64u);
    // Number 0 was dropped, so index 0 holds `test.event1` and index 63 holds `test.event64`.
    for (int n = 0; n < 64; ++n) QCOMPARE(f.notifications->events[n], "test.event" + std::to_string(n + 1));
    QCOMPARE(f.notifications->accountCounts, std::vector<std::size_t>(64, 0));
    // The task ends with the stream.
    stream.finish();
    QVERIFY(QTest::qWaitFor([&] { return f.model->eventTask().isFinished(); }, 20000));
  }

  Q_SLOT void droppedEventsReloadTheMailboxOnce() {
    Fixture f({"mail_cache.db"});
    run(f.model->start());
    QVERIFY(phaseIs<boot_phase::Ready>(*f.model));
    // Lets work left over from the boot finish before the baseline is taken.
    pimo::test::drainEvents();
    const int listsBefore = f.sent("account.list");
    // A burst the GUI thread cannot follow: the pump fills the stream while
    // the event loop does not run.
    for (int n = 0; n < 100; ++n) f.core->pushEvent(eventText(n));
    // Sleeps instead of running the event loop, so nothing is taken out of the stream meanwhile.
    // Call 101 is the pump asking again after it has received all 100 events. The loop ends after
    // about 10 seconds at the latest.
    for (int i = 0; i < 2000 && f.core->nextEventCalls() < 101; ++i) QThread::msleep(5);
    QThread::msleep(50);
    QVERIFY(QTest::qWaitFor([&] { return f.notifications->events.size() >= 64; }, 20000));
    QVERIFY(QTest::qWaitFor([&] { return f.sent("account.list") == listsBefore + 1; }, 20000));
    pimo::test::drainEvents();
    QCOMPARE(f.notifications->events.size(), 64u);
    // 100 events into 64 places drop numbers 0 to 35, so 36 is the first one seen.
    QCOMPARE(f.notifications->events.front(), std::string("test.event36"));
    // One reload covers all 36 lost events; it is not one per event.
    QCOMPARE(f.sent("account.list"), listsBefore + 1);
  }

  // The core dropped events of its own (its channel was full): its marker
  // reloads the mailbox once the events before it are handed out.
  Q_SLOT void theCoresDropMarkerReloadsTheMailbox() {
    Fixture f({"mail_cache.db"});
    run(f.model->start());
    QVERIFY(phaseIs<boot_phase::Ready>(*f.model));
    pimo::test::drainEvents();
    const int listsBefore = f.sent("account.list");
    f.core->pushEvent(eventText(1));
    f.core->pushEvent(R"({"event":"core.eventsDropped","payload":{"dropped":12},"meta":{"serverTs":1}})");
    QVERIFY(QTest::qWaitFor([&] { return f.sent("account.list") == listsBefore + 1; }, 20000));
    pimo::test::drainEvents();
    QCOMPARE(f.sent("account.list"), listsBefore + 1);
    f.core->pushEvent(eventText(2));
    // Three entries are `test.event1`, the drop marker and `test.event2`, so the marker is passed
    // on to the notifications as well.
    QVERIFY(QTest::qWaitFor([&] { return f.notifications->events.size() >= 3; }, 20000));
    pimo::test::drainEvents();
    // An ordinary event after the marker brings no further reload: the marker counts once.
    QCOMPARE(f.sent("account.list"), listsBefore + 1);
  }

  // The account settings exist once the core runs and take each event
  // before the notifications: an account's sync change brings one health
  // refresh 150 ms later.
  Q_SLOT void theAccountSettingsFollowTheEvents() {
    Fixture f({"mail_cache.db"});
    f.core->answer("account.health",
                   R"({"ok":true,"data":{"accounts":[],"cleanup":{"available":true,"pendingTaskCount":0,)"
                   R"("failedTaskCount":0,"pendingSteps":[]}},"error":null})");
    run(f.model->start());
    QVERIFY(phaseIs<boot_phase::Ready>(*f.model));
    AccountSettingsModel* settings = f.model->accountSettingsModel();
    QVERIFY(settings);
    run(settings->reload());
    QCOMPARE(settings->loadState(), AccountSettingsLoadState::loaded());
    // The reload above has already asked for the health, so the refresh is measured from here.
    const int before = f.sent("account.health");
    f.core->pushEvent(R"({"event":"mail.syncStateChanged","payload":{"accountId":"A"},"meta":{"serverTs":1}})");
    // The settings take each event before the notifications do. Once the event shows up here, the
    // refresh has been scheduled and the next check cannot come too early.
    QVERIFY(QTest::qWaitFor(
        [&] {
          const auto& seen = f.notifications->events;
          return std::find(seen.begin(), seen.end(), "mail.syncStateChanged") != seen.end();
        },
        20000));
    QVERIFY(settings->healthRefreshTask());
    // The clock moves only when told to, so the refresh must be scheduled before this line; an
    // advance made earlier would not count towards its delay.
    f.clock.advance(150ms);
    QVERIFY(QTest::qWaitFor([&] { return f.sent("account.health") == before + 1; }, 20000));
  }

  Q_SLOT void theDockBadgeFollowsTheFirstLoad() {
    Fixture f({"mail_cache.db"});
    run(f.model->start());
    QVERIFY(QTest::qWaitFor([&] { return f.notifications->badgeUpdates == 1; }, 20000));
    // One update with an empty map, as the scripted core has no accounts.
    QCOMPARE(f.notifications->unread, (std::vector<std::map<QString, std::int64_t>>{{}}));
  }

  Q_SLOT void oneSystemRecoveryRequestAtATime() {
    Fixture f({"mail_cache.db"});
    // Before the boot is ready nothing is sent; the boot's end sends one.
    f.model->requestSystemRecovery();
    QVERIFY(f.model->hasPendingSystemRecovery());
    QCOMPARE(f.sent(kResume), 0);
    run(f.model->start());
    QVERIFY(QTest::qWaitFor([&] { return f.sent(kResume) == 1; }, 20000));
    // The mark is cleared when the request is sent, not when it is answered. A system event during
    // the request can therefore set it again and is not lost.
    QVERIFY(!f.model->hasPendingSystemRecovery());
    QVERIFY(f.model->systemRecoveryTask());
    // Three system events while it runs: exactly one more, afterwards.
    for (int i = 0; i < 3; ++i) f.model->requestSystemRecovery();
    QVERIFY(f.model->hasPendingSystemRecovery());
    pimo::test::drainEvents();
    QCOMPARE(f.sent(kResume), 1);
    // `completeHeld` gives false while no such request is held, so it is polled until there is one
    // to answer.
    QVERIFY(QTest::qWaitFor([&] { return f.core->completeHeld(kResume, kResumed); }, 20000));
    QVERIFY(QTest::qWaitFor([&] { return f.sent(kResume) == 2; }, 20000));
    QVERIFY(!f.model->hasPendingSystemRecovery());
    QVERIFY(QTest::qWaitFor([&] { return f.core->completeHeld(kResume, kResumed); }, 20000));
    QVERIFY(QTest::qWaitFor([&] { return !f.model->systemRecoveryTask(); }, 20000));
    pimo::test::drainEvents();
    // One request from the end of the boot and one for the three merged events; the second answer
    // triggers nothing more.
    QCOMPARE(f.sent(kResume), 2);
  }

  // A quit while a file-operations thread is inside the core's creation:
  // the termination waits for it, then prepares the core it made; the boot
  // goes no further (no bootstrap, no child models).
  Q_SLOT void aQuitDuringTheCoresCreationWaitsForItAndPreparesIt() {
    Fixture f({"mail_cache.db"});
    // If a check fails before `set_value`, the promise is destroyed ahead of the fixture. That
    // makes the shared state ready, so the creating thread is not left blocked during teardown.
    std::promise<void> release;
    // `std::function` needs a copyable callable, and a plain `std::future` cannot be copied into
    // the lambda.
    const std::shared_future<void> gate = release.get_future().share();
    // Set on the creating thread and read on the GUI thread, hence atomic.
    std::atomic<bool> creating = false;
    f.beforeCreation = [&creating, gate] {
      creating = true;
      gate.wait();
    };
    Task<void> start = f.model->start();
    // The quit must come while the creation is under way; without this wait it could arrive before
    // the thread has entered the hook.
    QVERIFY(QTest::qWaitFor([&] { return creating.load(); }, 20000));
    QVERIFY(phaseIs<boot_phase::StartingCore>(*f.model));
    auto end = f.model->prepareForTermination();
    // Runs the event loop for a while, so that a termination which did not wait for the creation
    // would have time to finish and fail the next check.
    QTest::qWait(100);
    QVERIFY(!end.isFinished());
    release.set_value();
    QVERIFY(QTest::qWaitFor([&] { return end.isFinished() && start.isFinished(); }, 20000));
    // A report exists only if there was a core to prepare, so the termination did pick up the
    // service made after it had begun.
    QVERIFY(end.takeResult().has_value());
    QVERIFY(f.model->coreService());
    QCOMPARE(f.servicesMade, 1);
    QCOMPARE(f.sent("account.list"), 0);
    QVERIFY(!f.model->mailboxModel());
    // The boot stops where the quit met it: it becomes neither Ready nor Failed.
    QVERIFY(phaseIs<boot_phase::StartingCore>(*f.model));
  }

  Q_SLOT void terminationCancelsTheRecoveryRequest() {
    Fixture f({"mail_cache.db"});
    run(f.model->start());
    // The end of the boot sends a recovery request even though this test has not asked for one.
    QVERIFY(QTest::qWaitFor([&] { return f.sent(kResume) == 1; }, 20000));
    f.model->requestSystemRecovery();
    QVERIFY(f.model->hasPendingSystemRecovery());
    auto end = f.model->prepareForTermination();
    // These checks run before the event loop does, so the cancelling happens inside the call and
    // not at some later point of the task.
    QVERIFY(!f.model->hasPendingSystemRecovery());
    QVERIFY(!f.model->systemRecoveryTask());
    QVERIFY(!f.model->eventTask());
    QVERIFY(!f.model->supplementalStartupTask());
    QVERIFY(finishes(end));
    const auto report = end.takeResult();
    QVERIFY(report && report->graceful);
    // The request in flight ends; nothing follows it.
    QVERIFY(QTest::qWaitFor([&] { return f.core->completeHeld(kResume, kResumed); }, 20000));
    pimo::test::drainEvents();
    QTest::qWait(50);
    // The pending request was dropped at termination, so the answer to the first one starts no
    // second.
    QCOMPARE(f.sent(kResume), 1);
    QVERIFY(f.model->coreService());
    QVERIFY(phaseIs<boot_phase::Ready>(*f.model));

    // Without a core service there is no report.
    Fixture firstRun;
    run(firstRun.model->start());
    auto none = firstRun.model->prepareForTermination();
    QVERIFY(finishes(none));
    QCOMPARE(none.takeResult(), std::nullopt);
  }

  Q_SLOT void mailtoLinksWait() {
    struct Case {
      const char* url;
      bool stored;
    };
    // The scheme is matched whole and without regard to case: `mailtox` is refused although it
    // begins with `mailto`, and a bare address has no scheme at all.
    const Case cases[] = {{"mailto:ann@example.com", true},  {"MAILTO:ann@example.com", true},
                          {"MailTo:ann@example.com", true},  {"mailtox:ann@example.com", false},
                          {"ann@example.com", false},        {"https://example.com", false}};
    for (const Case& c : cases) {
      // The model is not started, so a link that arrives before the boot is stored too.
      Fixture f;
      f.model->handleOpenURL(QUrl(QString::fromLatin1(c.url)));
      QVERIFY2(f.model->pendingMailtoURL().has_value() == c.stored, c.url);
    }
    // No composer can be made yet: none, and the link keeps waiting.
    Fixture f({"mail_cache.db"});
    f.model->handleOpenURL(QUrl("mailto:ann@example.com"));
    QCOMPARE(f.model->openPendingMailtoComposer(), std::nullopt);
    run(f.model->start());
    // The boot is ready now, but the account list is empty, so there is still no account to write
    // from.
    QCOMPARE(f.model->openPendingMailtoComposer(), std::nullopt);
    QCOMPARE(f.model->pendingMailtoURL(), std::optional<QUrl>(QUrl("mailto:ann@example.com")));
    // A later link replaces it.
    f.model->handleOpenURL(QUrl("mailto:bob@example.com"));
    // There is one place for a waiting link and no queue, so the earlier address is gone.
    QCOMPARE(f.model->pendingMailtoURL(), std::optional<QUrl>(QUrl("mailto:bob@example.com")));
    // With an account the composer centre takes it: a registered composer of
    // that account, and the link no longer waits.
    QVERIFY(f.model->composerCenter());
    const auto account = wire::decode<wire::MailAccount>(nlohmann::json::parse(
        R"({"accountId":"A","provider":"custom","identity":"a@example.com","authType":"password",)"
        R"("oauth":{"refreshTokenPresent":false},"createdAtMs":0,"updatedAtMs":0})"));
    QVERIFY(account.has_value());
    // Puts an account straight into the mailbox model, as the scripted core still answers with an
    // empty list.
    f.model->mailboxModel()->setAccounts({*account});
    const std::optional<QUuid> id = f.model->openPendingMailtoComposer();
    QVERIFY(id.has_value());
    const ComposerPointer composer = f.model->composerCenter()->composer(*id);
    QVERIFY(composer);
    QCOMPARE(composer->accountId(), QString("A"));
    QCOMPARE(composer->toText(), QString("bob@example.com"));
    QCOMPARE(f.model->pendingMailtoURL(), std::nullopt);
    // The link was used up by the first call, so a repeated call opens no second composer.
    QCOMPARE(f.model->openPendingMailtoComposer(), std::nullopt);
  }
};

PIMO_APP_TEST(AppModelTest)
#include "app_model_test.moc"
