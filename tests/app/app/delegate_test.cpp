// The delegate: the launch gate, the product lifecycle, the initial-window
// watch and the quit's termination table.
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PimoMac/app/PimoMacAppDelegate.h"
#include "PimoMac/support/ManualClock.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using namespace std::chrono_literals;
using pimo::test::drainEvents;

namespace {

// What the delegate did to the rest of the application.
struct Probe {
  int productStarts = 0;
  int prepares = 0;
  int saves = 0;
  int monitorStarts = 0;
  int monitorStops = 0;
  int permissions = 0;
  int updaterStarts = 0;
  int opens = 0;
  int terminateNow = 0;
  // Kept as a list rather than a count, so that a test can check the order of the answers and
  // notice one too many: a refusal followed by a grant reads {false, true}.
  std::vector<bool> replies;
  std::vector<QWidget*> activations;
  // Matters only when Setup::composerCentre is true; otherwise makeDelegate does not install the
  // service that reads it.
  bool hasUnsavedComposers = false;
  bool saveSucceeds = true;
  bool acceptanceTakesLaunch = false;
  // Left empty, the preparation finishes without waiting. A test that wants it to hang puts a
  // Completion here before asking for the quit and completes it later, or leaves it pending while
  // the limit passes.
  std::optional<Completion<void>> prepareGate;  // the preparation waits for it
  std::optional<Completion<void>> saveGate;     // the composers' save waits for it
};

// Finishes without suspending, so a step counted through it is not left half done. The counter is
// a raw pointer into the Probe, which has to be alive when the body runs.
Task<void> countStart(QObject* context, int* counter) {
  ++*counter;
  co_return;
}

// Counts the save before the first suspension, so one that hangs on saveGate still shows as saves
// == 1. The result is read from the probe at the very end, after the gate has opened.
Task<bool> saveComposers(QObject* context, Probe* probe) {
  ++probe->saves;
  // Gives even an ungated save one real suspension, so its answer arrives in a later turn, as from
  // a composer that does real work, and not inside the call that asked for the quit.
  co_await nextTurn();
  if (probe->saveGate) co_await probe->saveGate->wait();
  co_return probe->saveSucceeds;
}

// Counts on entry and waits afterwards. That is how a test can tell a preparation that has begun
// (prepares == 1, no reply yet) from one that was not reached (prepares == 0).
Task<void> prepareCore(QObject* context, Probe* probe) {
  ++probe->prepares;
  if (probe->prepareGate) co_await probe->prepareGate->wait();
}

// Stands in for the real updater and records only its start; the other overrides return fixed
// values or do nothing. It borrows the counter, so the Probe must outlive the delegate whose
// update controller uses this driver.
class CountingDriver : public AppUpdateDriver {
 public:
  explicit CountingDriver(int* starts) : starts_(starts) {}
  void startUpdater() override { ++*starts_; }
  void checkForUpdates() override {}
  bool canCheckForUpdates() const override { return true; }
  bool automaticallyChecksForUpdates() const override { return false; }
  void setAutomaticallyChecksForUpdates(bool) override {}

 private:
  int* starts_;
};

// Settings with both entries filled in, so that the update controller has a configuration to start
// from. The key is 32 equal bytes, the length of an Ed25519 public key, written as 44 Base64
// characters.
QJsonObject validUpdateSettings() {
  return QJsonObject{{"SUFeedURL", "https://updates.example.test/appcast.xml"},
                     {"SUPublicEDKey", QString::fromLatin1(QByteArray(32, 'k').toBase64())}};
}

// Filled by position in the tests: {true, {}} means a composer centre and a default launch
// context, {false, {true}} no centre and an acceptance launch. Changing the order of the fields
// changes what those calls mean.
struct Setup {
  bool composerCentre = false;
  PimoMacLaunchContext launchContext;
};

// Builds a delegate whose every effect lands in the probe. The callbacks keep a raw pointer to the
// probe and the delegate is given the clock, so tests declare both before the delegate: locals are
// destroyed in reverse order, and the delegate goes first.
std::unique_ptr<PimoMacAppDelegate> makeDelegate(Probe& probe, Clock& clock, Setup setup = {}) {
  Probe* p = &probe;
  PimoMacAppServices services;
  services.startProduct = [p] { return countStart(qApp, &p->productStarts); };
  services.prepareForTermination = [p] { return prepareCore(qApp, p); };
  // Without a centre both services keep their default state, which is how the delegate sees an
  // application that has no composers. A quit then goes to the preparation with no save, as the
  // first row of terminationTable expects.
  if (setup.composerCentre) {
    services.hasUnsavedComposers = [p] { return p->hasUnsavedComposers; };
    services.saveComposersBeforeTermination = [p] { return saveComposers(qApp, p); };
  }
  services.runProviderAcceptanceIfRequested = [p] { return p->acceptanceTakesLaunch; };
  services.startMonitor = [p] { ++p->monitorStarts; };
  services.stopMonitor = [p] { ++p->monitorStops; };
  services.requestNotificationAuthorization = [p] { return countStart(qApp, &p->permissions); };
  // The configuration is ignored: whatever the controller passes in, it gets a driver that counts
  // into this probe.
  auto makeDriver = [p](const AppUpdateConfiguration&) -> std::unique_ptr<AppUpdateDriver> {
    return std::make_unique<CountingDriver>(&p->updaterStarts);
  };
  auto delegate = std::make_unique<PimoMacAppDelegate>(setup.launchContext, clock, std::move(services),
                                                       std::make_unique<AppUpdateController>(validUpdateSettings(),
                                                                                             makeDriver));
  delegate->setReplyToTerminate([p](bool granted) { p->replies.push_back(granted); });
  delegate->setTerminateNow([p] { ++p->terminateNow; });
  delegate->setActivate([p](QWidget* window) { p->activations.push_back(window); });
  // Reports that the open was sent but shows no window. The initial-window watch therefore keeps
  // looking until a test shows a widget itself or the watch gives up.
  delegate->setOpenMainWindow([p] {
    ++p->opens;
    return true;
  });
  return delegate;
}

// Takes the delegate through its launch task. applicationDidFinishLaunching only schedules that
// task, so the event loop has to turn before the startup gate can open.
void launch(PimoMacAppDelegate& delegate) {
  delegate.applicationDidFinishLaunching();
  drainEvents();
  drainEvents();
}

using Reply = PimoMacAppDelegate::TerminateReply;
using State = PimoMacTerminationCoordinator::State;

}  // namespace

// Each test builds its own clock, probe and delegate, and the table tests do so for each row, so
// no count carries over. The slots are private, which is where Qt Test looks for test functions,
// and Q_OBJECT in a .cpp file is why the moc output is included at the end.
class DelegateTest : public QObject {
  Q_OBJECT

  Q_SLOT void launchContextComesFromAnyArgument() {
    struct Case {
      std::vector<std::string> arguments;
      bool acceptance;
    };
    // The flag may stand at any position, but it has to match exactly: a value added with "=1" or
    // a change of case makes it a different argument.
    const Case cases[] = {
        {{"pimo"}, false},
        {{"pimo", "--provider-manifest-acceptance-stdin"}, true},
        {{"--provider-manifest-acceptance-stdin"}, true},  // the program path counts too
        {{"pimo", "mailto:a@example.test", "--provider-manifest-acceptance-stdin"}, true},
        {{"pimo", "--provider-manifest-acceptance-stdin=1"}, false},
        {{"pimo", "--PROVIDER-MANIFEST-ACCEPTANCE-STDIN"}, false},
    };
    for (const Case& c : cases) {
      QCOMPARE(PimoMacLaunchContext::fromArguments(c.arguments).isProviderAcceptance, c.acceptance);
    }
  }

  Q_SLOT void activationBeforeTheContinuationDoesNothing() {
    ManualClock clock;
    Probe probe;
    auto delegate = makeDelegate(probe, clock);
    delegate->applicationDidBecomeActive();
    QVERIFY(delegate->applicationShouldHandleReopen(false));  // the system's default
    delegate->applicationDidFinishLaunching();
    delegate->applicationDidBecomeActive();  // the launch task has not run yet
    QVERIFY(!delegate->startupGate().isOpen);
    // The lifecycle object does not exist until the launch task has run, so code that runs before
    // the gate opens must expect null here.
    QCOMPARE(delegate->productLifecycle(), nullptr);
    QCOMPARE(probe.opens, 0);
    drainEvents();
    drainEvents();
    QVERIFY(delegate->startupGate().isOpen);
    // The launch itself starts the product. The two activations that came too early were neither
    // saved up nor counted as further starts.
    QCOMPARE(probe.productStarts, 1);
  }

  Q_SLOT void launchRunsOnceAndActivationStartsEachStepOnce() {
    ManualClock clock;
    Probe probe;
    auto delegate = makeDelegate(probe, clock);
    delegate->applicationDidFinishLaunching();
    delegate->applicationDidFinishLaunching();  // a second call schedules nothing more
    drainEvents();
    drainEvents();
    QVERIFY(delegate->startupGate().isOpen);
    // The launch task is released once it has finished; a task still held here would look like a
    // launch in progress.
    QVERIFY(!delegate->startupGate().task);
    // Five rounds of three entry points make fifteen activations, and every counter below must
    // still read 1.
    for (int i = 0; i < 5; ++i) {
      delegate->applicationDidBecomeActive();
      delegate->applicationShouldHandleReopen(true);
      delegate->productLifecycle()->activate();
    }
    // Unlike the repeated call above, this one comes after the gate has opened, when no pending
    // task is left to reveal that the launch was already done.
    delegate->applicationDidFinishLaunching();
    drainEvents();
    drainEvents();
    QCOMPARE(probe.updaterStarts, 1);
    QVERIFY(delegate->updates().hasStarted());
    QCOMPARE(probe.productStarts, 1);
    QCOMPARE(probe.monitorStarts, 1);
    QCOMPARE(probe.permissions, 1);
  }

  // Once the acceptance run has taken the launch, none of the product's own steps may happen: no
  // product, updater, monitor, permission request or window.
  Q_SLOT void acceptanceRunTakesTheLaunch() {
    struct Case {
      const char* name;
      bool acceptanceContext;
      bool runTakesLaunch;
    };
    const Case cases[] = {
        {"the run took the launch", false, true},
        {"acceptance launch context", true, true},
    };
    for (const Case& c : cases) {
      ManualClock clock;
      Probe probe;
      probe.acceptanceTakesLaunch = c.runTakesLaunch;
      auto delegate = makeDelegate(probe, clock, {false, {c.acceptanceContext}});
      launch(*delegate);
      // In acceptance mode the activation and the reopen are swallowed. A reopen without visible
      // windows returns false, so the system's default does not run either, and opens stays 0
      // below.
      if (c.acceptanceContext) {
        delegate->applicationDidBecomeActive();
        QVERIFY2(!delegate->applicationShouldHandleReopen(false), c.name);
      }
      drainEvents();
      QCOMPARE(probe.productStarts, 0);
      QCOMPARE(probe.updaterStarts, 0);
      QCOMPARE(probe.monitorStarts, 0);
      QCOMPARE(probe.permissions, 0);
      QCOMPARE(probe.opens, 0);
    }
  }

  // Each row is one quit request. reply is what the request returns at once, laterReplies what is
  // sent afterwards; with Reply::now the return value is the whole answer and the list stays
  // empty.
  Q_SLOT void terminationTable() {
    struct Case {
      const char* name;
      bool launched;
      bool acceptance;
      bool composerCentre;
      bool hasUnsaved;
      bool saveSucceeds;
      Reply reply;
      std::vector<bool> laterReplies;
      int saves;
      int prepares;
      State state;
    };
    // The save comes before the preparation, so a failed save leaves prepares at 0 and the state
    // idle, ready for another quit. After a normal launch the save runs even with nothing unsaved;
    // before the launch or in acceptance mode it runs only for an unsaved composer, and the core
    // is not prepared.
    const Case cases[] = {
        {"launched, no composer centre", true, false, false, false, true, Reply::later, {true}, 0, 1, State::done},
        {"launched, composers saved", true, false, true, false, true, Reply::later, {true}, 1, 1, State::done},
        {"launched, a save fails", true, false, true, true, false, Reply::later, {false}, 1, 0, State::idle},
        {"before the launch, nothing unsaved", false, false, true, false, true, Reply::now, {}, 0, 0, State::done},
        {"before the launch, no composer centre", false, false, false, false, true, Reply::now, {}, 0, 0,
         State::done},
        {"before the launch, an unsaved composer", false, false, true, true, true, Reply::later, {true}, 1, 0,
         State::done},
        {"acceptance mode, nothing unsaved", true, true, true, false, true, Reply::now, {}, 0, 0, State::done},
        {"acceptance mode, an unsaved composer", true, true, true, true, true, Reply::later, {true}, 1, 0,
         State::done},
    };
    for (const Case& c : cases) {
      ManualClock clock;
      Probe probe;
      probe.hasUnsavedComposers = c.hasUnsaved;
      probe.saveSucceeds = c.saveSucceeds;
      QWidget window;  // brought forward when a save fails
      window.show();
      auto delegate = makeDelegate(probe, clock, {c.composerCentre, {c.acceptance}});
      if (c.launched)
        launch(*delegate);
      else
        delegate->applicationDidFinishLaunching();  // the launch task is pending
      // Taken after the launch, so that only stops caused by the quit are compared.
      const int stopsBefore = probe.monitorStops;
      QVERIFY2(delegate->applicationShouldTerminate() == c.reply, c.name);
      QVERIFY2(probe.replies.empty(), c.name);  // never answered inside the request
      for (int i = 0; i < 6; ++i) drainEvents();
      QVERIFY2(probe.replies == c.laterReplies, c.name);
      QVERIFY2(probe.saves == c.saves, c.name);
      QVERIFY2(probe.prepares == c.prepares, c.name);
      QVERIFY2(delegate->terminationCoordinator().state == c.state, c.name);
      QVERIFY2(!delegate->terminationCoordinator().task, c.name);
      // True only for the row that expects {false}. The two checks below use it both ways: a
      // refusal must leave the stop count alone and activate a window, while a grant must raise
      // the count, even before the launch, and activate nothing.
      const bool refused = c.laterReplies == std::vector<bool>{false};
      // A refused quit stops nothing and brings the application forward.
      QVERIFY2((probe.monitorStops == stopsBefore) == refused, c.name);
      QVERIFY2(probe.activations.empty() != refused, c.name);
      if (!c.launched && c.reply == Reply::now) {
        // The pending launch was cancelled: the gate stays closed, the model
        // never starts.
        QVERIFY2(!delegate->startupGate().isOpen, c.name);
        QVERIFY2(!delegate->startupGate().task, c.name);
        QVERIFY2(probe.productStarts == 0, c.name);
      }
      // A granted quit is final: asking again answers now and does not run the save a second time.
      if (c.state == State::done) {
        QVERIFY2(delegate->applicationShouldTerminate() == Reply::now, c.name);
        QVERIFY2(probe.saves == c.saves, c.name);
      }
    }
  }

  Q_SLOT void refusedQuitRunsTheWholeWorkAgain() {
    ManualClock clock;
    Probe probe;
    probe.hasUnsavedComposers = true;
    probe.saveSucceeds = false;
    auto delegate = makeDelegate(probe, clock, {true, {}});
    launch(*delegate);
    QVERIFY(delegate->applicationShouldTerminate() == Reply::later);
    for (int i = 0; i < 4; ++i) drainEvents();
    QCOMPARE(probe.replies, std::vector<bool>{false});
    // From here the same delegate is asked again with a save that works. The first round left
    // saves at 1 and prepares at 0; the second adds one to each.
    probe.saveSucceeds = true;
    QVERIFY(delegate->applicationShouldTerminate() == Reply::later);
    for (int i = 0; i < 4; ++i) drainEvents();
    QCOMPARE(probe.saves, 2);  // composers first, again
    QCOMPARE(probe.prepares, 1);
    QCOMPARE(probe.replies, (std::vector<bool>{false, true}));
  }

  Q_SLOT void secondQuitDuringTheWorkStartsNothing() {
    ManualClock clock;
    Probe probe;
    // Holds the first quit inside the preparation, so that the later requests arrive while its
    // work is still running.
    probe.prepareGate = Completion<void>();
    auto delegate = makeDelegate(probe, clock);
    launch(*delegate);
    delegate->requestTermination();
    drainEvents();
    QCOMPARE(probe.prepares, 1);
    QCOMPARE(delegate->terminationCoordinator().state, State::terminating);
    delegate->requestTermination();
    delegate->requestTermination();
    drainEvents();
    QCOMPARE(probe.prepares, 1);
    QVERIFY(probe.replies.empty());  // only after the core was prepared
    QCOMPARE(probe.terminateNow, 0);
    probe.prepareGate->complete();
    drainEvents();
    drainEvents();
    QCOMPARE(probe.replies, std::vector<bool>{true});
    // The first grant went out through the reply callback; only a request made after it goes
    // through terminateNow, which is why that count was still 0 above.
    delegate->requestTermination();  // granted: every later request ends at once
    QCOMPARE(probe.terminateNow, 1);
    QCOMPARE(probe.prepares, 1);
  }

  // A save or a core preparation that never answers holds the quit only
  // for the limit; then the quit is granted (and a later request ends at
  // once). Work that answers first keeps its own answer.
  Q_SLOT void workThatHangsHoldsTheQuitOnlyForTheLimit() {
    struct Case {
      const char* name;
      bool saveHangs;
      bool prepareHangs;
      // The limit covers the save and the preparation together. A hanging save uses it up, and the
      // quit is then granted without the preparation being started, hence 0.
      int prepares;
    };
    const Case cases[] = {
        {"the core's preparation hangs", false, true, 1},
        {"a composer's save hangs", true, false, 0},
    };
    for (const Case& c : cases) {
      ManualClock clock;
      Probe probe;
      probe.hasUnsavedComposers = true;
      if (c.saveHangs) probe.saveGate = Completion<void>();
      if (c.prepareHangs) probe.prepareGate = Completion<void>();
      auto delegate = makeDelegate(probe, clock, {true, {}});
      launch(*delegate);
      delegate->requestTermination();
      // Lets the work run up to its gate before the clock moves.
      for (int i = 0; i < 6; ++i) drainEvents();
      // Checks the limit to the millisecond: one short of it there is no reply, and the last
      // millisecond brings the grant.
      clock.advance(PimoMacAppDelegate::kTerminationWorkLimit - std::chrono::milliseconds(1));
      for (int i = 0; i < 6; ++i) drainEvents();
      QVERIFY2(probe.replies.empty(), c.name);
      clock.advance(std::chrono::milliseconds(1));
      for (int i = 0; i < 6; ++i) drainEvents();
      QVERIFY2(probe.replies == std::vector<bool>{true}, c.name);
      QVERIFY2(probe.prepares == c.prepares, c.name);
      QVERIFY2(delegate->terminationCoordinator().state == State::done, c.name);
      delegate->requestTermination();
      QVERIFY2(probe.terminateNow == 1, c.name);
      // The work that answers late changes nothing.
      if (probe.saveGate) probe.saveGate->complete();
      // Both gates open only after the grant. The list must still hold the single true, since a
      // second reply would answer a request that is already settled.
      if (probe.prepareGate) probe.prepareGate->complete();
      for (int i = 0; i < 6; ++i) drainEvents();
      QVERIFY2(probe.replies == std::vector<bool>{true}, c.name);
    }
    // A save that fails before the limit still refuses the quit, and the
    // limit passing afterwards grants nothing.
    ManualClock clock;
    Probe probe;
    probe.hasUnsavedComposers = true;
    probe.saveSucceeds = false;
    auto delegate = makeDelegate(probe, clock, {true, {}});
    launch(*delegate);
    delegate->requestTermination();
    for (int i = 0; i < 6; ++i) drainEvents();
    QCOMPARE(probe.replies, std::vector<bool>{false});
    // Passes the whole limit after the refusal. If the refused quit had left its time limit
    // running, a true would now follow the false.
    clock.advance(PimoMacAppDelegate::kTerminationWorkLimit);
    for (int i = 0; i < 6; ++i) drainEvents();
    QCOMPARE(probe.replies, std::vector<bool>{false});
    QCOMPARE(delegate->terminationCoordinator().state, State::idle);
  }

  // The system's end (SIGTERM) is never refused by a save that fails: the
  // composers are saved, the core prepared, the quit granted at once, the
  // application not brought forward. One that comes while the person's quit
  // is saving holds for that quit's work too.
  Q_SLOT void aSystemEndEndsWhateverASaveAnswers() {
    struct Case {
      const char* name;
      bool duringThePersonsQuit;
    };
    for (const Case& c : {Case{"asked alone", false}, Case{"while the person's quit saves", true}}) {
      ManualClock clock;
      Probe probe;
      probe.hasUnsavedComposers = true;
      probe.saveSucceeds = false;
      // Keeps the person's quit in its save, so the system's request arrives halfway through it.
      // The gate opens only after that request, and the failed result is then judged under the
      // system's rule.
      if (c.duringThePersonsQuit) probe.saveGate = Completion<void>();
      QWidget window;
      window.show();
      auto delegate = makeDelegate(probe, clock, {true, {}});
      launch(*delegate);
      if (c.duringThePersonsQuit) {
        delegate->requestTermination();
        for (int i = 0; i < 4; ++i) drainEvents();
        QVERIFY2(probe.saves == 1 && probe.replies.empty(), c.name);
      }
      delegate->requestSystemTermination();
      if (probe.saveGate) probe.saveGate->complete();
      for (int i = 0; i < 6; ++i) drainEvents();
      QVERIFY2(probe.replies == std::vector<bool>{true}, c.name);
      // One save in both cases: a system request that arrives during a save joins it instead of
      // starting another.
      QVERIFY2(probe.saves == 1, c.name);
      // In terminationTable the same failed save leaves prepares at 0. Here the failure does not
      // stop the sequence, so the preparation still runs before the grant.
      QVERIFY2(probe.prepares == 1, c.name);
      QVERIFY2(probe.activations.empty(), c.name);
      QVERIFY2(delegate->terminationCoordinator().state == State::done, c.name);
    }
  }

  Q_SLOT void visibleWindowIsBroughtForwardWithoutOpening() {
    ManualClock clock;
    Probe probe;
    auto delegate = makeDelegate(probe, clock);
    // Created before the others but not shown, so taking simply the first widget would pick the
    // wrong one.
    QWidget hidden;
    QWidget first;
    QWidget second;
    first.show();
    second.show();
    launch(*delegate);
    QVERIFY(delegate->showMainWindow());
    QCOMPARE(probe.opens, 0);
    // Exactly one activation, which also shows that the launch itself brought no window forward.
    QCOMPARE(probe.activations.size(), std::size_t(1));
    QCOMPARE(probe.activations.front(), &first);  // the application's order, not the newest
  }

  // Activated through one of its own windows (one clicked, a popover that
  // took the keyboard), the application keeps its windows' order: bringing
  // its first window forward covered the one in use (under X11 the Mail
  // Status popover went behind the main window).
  Q_SLOT void activationThroughAWindowKeepsTheOrder() {
    ManualClock clock;
    Probe probe;
    auto delegate = makeDelegate(probe, clock);
    QWidget first;
    QWidget second;
    first.show();
    second.show();
    launch(*delegate);
    second.activateWindow();
    // activateWindow is only a request that the window system grants later. Without this wait the
    // delegate could be told of the activation while no window of the application is active yet,
    // which is a different case.
    QVERIFY(QTest::qWaitForWindowActive(&second));
    delegate->applicationDidBecomeActive();
    QVERIFY2(probe.activations.empty(), "the first window was brought forward over the active one");
    QCOMPARE(probe.productStarts, 1);  // the lifecycle still ran
  }

  Q_SLOT void initialWindowWatchGivesUpAfterOneHundredChecks() {
    ManualClock clock;
    Probe probe;
    auto delegate = makeDelegate(probe, clock);
    launch(*delegate);
    QVERIFY(delegate->showMainWindow());
    QCOMPARE(probe.opens, 1);
    QVERIFY(delegate->isOpeningInitialWindow());
    QVERIFY(delegate->showMainWindow());  // an open is under way: no second window
    QCOMPARE(probe.opens, 1);
    // Moves one interval at a time and drains between, so that each check runs before the next is
    // due. 99 steps of 50 ms make 4950 ms.
    for (int i = 0; i < 99; ++i) {
      clock.advance(50ms);
      drainEvents();
    }
    QVERIFY(delegate->isOpeningInitialWindow());
    // 4950 + 49 = 4999 ms, one short of the hundredth check. The next millisecond makes 5000, and
    // that check ends the watch.
    clock.advance(49ms);
    drainEvents();
    QVERIFY(delegate->isOpeningInitialWindow());
    clock.advance(1ms);
    drainEvents();
    QVERIFY(!delegate->isOpeningInitialWindow());
    // Giving up must leave no sleep waiting on the clock, or an old watch could wake during a
    // later one.
    QCOMPARE(clock.pendingSleeps(), std::size_t(0));
    // The next activation may try again.
    QVERIFY(delegate->showMainWindow());
    QCOMPARE(probe.opens, 2);
    // The generation rises with each open that is sent, not with each call: showMainWindow ran
    // three times here, but the second call found an open under way and sent nothing.
    QCOMPARE(delegate->initialWindowOpenGeneration(), std::int64_t(2));
  }

  Q_SLOT void initialWindowWatchBringsTheNewWindowForward() {
    ManualClock clock;
    Probe probe;
    auto delegate = makeDelegate(probe, clock);
    // Exists from the start but stays hidden, so the checks at 50 and 100 ms must pass it over. It
    // is shown before the check at 150 ms, which brings it forward and ends the watch.
    QWidget window;
    launch(*delegate);
    QVERIFY(delegate->showMainWindow());
    clock.advance(50ms);
    drainEvents();
    clock.advance(50ms);
    drainEvents();
    QVERIFY(probe.activations.empty());
    window.show();
    clock.advance(50ms);
    drainEvents();
    QVERIFY(!delegate->isOpeningInitialWindow());
    QCOMPARE(probe.activations, std::vector<QWidget*>{&window});
  }

  Q_SLOT void openThatIsNotSentReturnsFalse() {
    ManualClock clock;
    Probe probe;
    auto delegate = makeDelegate(probe, clock);
    // Replaces the opener from makeDelegate with one that reports failure.
    delegate->setOpenMainWindow([] { return false; });
    launch(*delegate);
    QVERIFY(!delegate->showMainWindow());
    // With no open sent there is no window to wait for, so no watch starts and the next request is
    // free to try again.
    QVERIFY(!delegate->isOpeningInitialWindow());
    QVERIFY(delegate->applicationShouldHandleReopen(false));  // the negation
  }
};

PIMO_APP_TEST(DelegateTest)
#include "delegate_test.moc"
