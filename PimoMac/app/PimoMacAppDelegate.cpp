/*
 * Takes the process from launch to quit on the GUI thread. A launch task opens the startup gate
 * one turn after applicationDidFinishLaunching, and continueLaunch then activates the lifecycle
 * and starts the recovery monitor. Until the gate is open, activation and reopen leave the windows
 * alone. A quit goes through the termination coordinator, which answers now, or later once the
 * saves and the core's preparation have ended or run out of time. Callbacks handed to other
 * objects hold a QPointer to the delegate and test it before use.
 */
#include "PimoMac/app/PimoMacAppDelegate.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <QtNetwork/QSslCertificate>

#include <algorithm>
#include <chrono>
#include <exception>

#include "PimoMac/app/NetworkPathSource.h"
#include "PimoMac/app/PimoMacSystemRecoveryMonitor.h"
#include "PimoMac/app/ProviderAcceptanceLaunch.h"
#include "PimoMac/client/AppBundle.h"
#include "PimoMac/intelligence/LocalAIHardwareReport.h"
#include "PimoMac/intelligence/QwenModelDeliveryConfiguration.h"
#include "PimoMac/intelligence/QwenModelStore.h"

namespace pimo::ui {

namespace {

using namespace std::chrono_literals;

// With full sleeps, 100 waits of 50 ms give a new window 5 seconds to appear.
constexpr int kInitialWindowChecks = 100;
constexpr auto kInitialWindowCheckInterval = 50ms;

// qFatal ends the process, so a call from a wrong thread stops here before it touches unguarded
// state. Without an application object there is no thread to compare with, and the check passes.
void requireGuiThread(const char* where) {
  const QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() != app->thread()) qFatal("%s runs on the GUI thread only", where);
}

// A task on the GUI thread that runs start in a later turn.
Task<void> startLater(QObject* context, std::function<Task<void>()> start) {
  // The wait comes before start is even called, so none of its code runs inside the caller's own
  // event.
  co_await nextTurn();
  if (start) co_await start();
}

}  // namespace

PimoMacLaunchContext PimoMacLaunchContext::fromArguments(const std::vector<std::string>& arguments) {
  return {isProviderAcceptanceLaunch(arguments)};
}

// The product lifecycle.

PimoMacProductLifecycle::PimoMacProductLifecycle(QObject* owner, PimoMacLaunchContext launchContext,
                                                 std::function<void()> startUpdatesStep,
                                                 std::function<Task<void>()> startProductStep)
    : context(launchContext),
      startUpdates(std::move(startUpdatesStep)),
      startProduct(std::move(startProductStep)),
      owner_(owner) {}

// Reached from the launch, from activation and from reopen, so repeats are normal; the two flags
// make them do nothing. An acceptance launch leaves before either flag is set.
void PimoMacProductLifecycle::activate() {
  requireGuiThread("PimoMacProductLifecycle::activate");
  if (context.isProviderAcceptance) return;
  if (!didStartUpdates) {
    // Set before the call, so an activate that comes from inside startUpdates does not start the
    // updater twice.
    didStartUpdates = true;
    if (startUpdates) startUpdates();
  }
  if (!didRequestProductStart) {
    didRequestProductStart = true;
    // The delegate's startProduct goes through startLater itself, so the application model's start
    // begins after two waits: one here and one inside that function.
    Task<void> start = startLater(owner_.data(), startProduct);
    productStartTask = start.handle();
  }
}

// The termination coordinator.

PimoMacTerminationCoordinator::PimoMacTerminationCoordinator(QObject* parent) : QObject(parent) {}

// Moves idle to terminating to done, or back to idle when the work refuses. Completion is called
// only for the request that started the work; a request answered with false gets its answer from
// the return value alone.
bool PimoMacTerminationCoordinator::requestTermination(bool needsWork, std::function<Task<bool>()> work,
                                                       std::function<void(bool)> completion) {
  requireGuiThread("PimoMacTerminationCoordinator::requestTermination");
  switch (state) {
    // A second quit joins the one under way: its own work and completion are dropped, and the
    // first completion gives the reply.
    case State::terminating:
      return true;
    case State::done:
      return false;
    case State::idle:
      break;
  }
  if (!needsWork) {
    // There is no way back from done, so each later request is told to end now, even one that says
    // it needs work.
    state = State::done;
    return false;
  }
  state = State::terminating;
  Task<void> running = runWork(std::move(work), std::move(completion));
  // runWork clears this field at its end. It waits a turn first, so the handle is stored before
  // that can happen.
  task = running.handle();
  return true;
}

namespace {

// The work's answer into decided; a work that failed (or whose delegate went
// away) refuses the quit.
Task<void> reportTerminationWork(QObject* context, std::function<Task<bool>()> work, Completion<bool> decided) {
  // Refusal is the starting value, so an empty work function refuses the quit as well.
  bool granted = false;
  try {
    if (work) granted = co_await work();
  } catch (...) {
    granted = false;
  }
  decided.complete(granted);
}

Task<void> grantAtLimit(QObject* context, Clock& clock, std::chrono::milliseconds limit, Completion<bool> decided) {
  const CancellationToken token = co_await currentTaskToken();
  // A sleep cut short by cancellation reports false and grants nothing. Without this test,
  // cancelling the limit after a refusal would try to grant the quit.
  if (!co_await clock.sleepFor(limit, token)) co_return;
  // The warning depends on complete's result, so it is not logged when the work has already given
  // the answer.
  if (decided.complete(true))
    qWarning("pimo: the work before quitting did not end within %lld ms; quitting without it",
             static_cast<long long>(limit.count()));
}

}  // namespace

// Lets the work and the time limit race for one shared answer. With the delegate's limit of 10 s,
// a save that fails after 3 s gives false and the state returns to idle; a save that hangs gives
// true at 10 s and the state becomes done.
Task<void> PimoMacTerminationCoordinator::runWork(std::function<Task<bool>()> work,
                                                  std::function<void(bool)> completion) {
  // The reply always comes after the request has been answered "later".
  co_await nextTurn();
  const Completion<bool> decided;
  Task<void> running = reportTerminationWork(this, std::move(work), decided);
  TaskHandle limit;
  if (clock_) limit = grantAtLimit(this, *clock_, limit_, decided).handle();
  const bool granted = co_await decided.wait();
  // Only the timer is cancelled here; work that overran the limit gets no cancel from this method.
  limit.cancel();
  // State and task are settled before completion runs, so a quit requested from inside it sees the
  // result: fresh work after a refusal, an immediate end after a grant.
  state = granted ? State::done : State::idle;
  task = {};
  if (completion) completion(granted);
}

// The delegate.

PimoMacAppDelegate::PimoMacAppDelegate(PimoMacLaunchContext launchContext, Clock& clock,
                                       PimoMacAppServices services, std::unique_ptr<AppUpdateController> updates,
                                       QObject* parent)
    : QObject(parent),
      clock_(clock),
      services_(std::move(services)),
      updates_(std::move(updates)),
      launchContext_(launchContext),
      terminationCoordinator_(new PimoMacTerminationCoordinator(this)) {
  requireGuiThread("PimoMacAppDelegate");
  terminationCoordinator_->setLimit(&clock_, kTerminationWorkLimit);
  // The monitor and the lifecycle are made on first use. The assistant and
  // the local model's delivery are built now, before the application model
  // (which takes them); nothing is read from disk and no model is loaded.
  QList<QSslCertificate> releaseAuthorities;
  // The list stays empty unless the configuration names a test certificate file.
  if (const auto ca = QwenModelDeliveryConfiguration::testCertificateFile())
    releaseAuthorities = QSslCertificate::fromPath(*ca);
  intelligence_ = makeLocalIntelligenceStack(QwenModelStore::defaultModelsRoot(),
                                             QwenModelDeliveryConfiguration::fromBuildSettings(),
                                             systemHardwareProbe(), std::move(releaseAuthorities));
  // updates() and the lifecycle's callback dereference this pointer without a test, so a null
  // argument is replaced here.
  if (!updates_) updates_ = std::make_unique<AppUpdateController>(client::AppBundle::infoDictionary());
}

// Defined here because the header only forward-declares PimoMacSystemRecoveryMonitor, and
// unique_ptr needs the complete type to delete it.
PimoMacAppDelegate::~PimoMacAppDelegate() = default;

PimoMacProductLifecycle& PimoMacAppDelegate::lifecycle() {
  if (!productLifecycle_) {
    QPointer<PimoMacAppDelegate> self(this);
    auto startUpdates = [self] {
      if (self) self->updates_->startIfNeeded();
    };
    auto startProduct = [self]() -> Task<void> {
      std::function<Task<void>()> start;
      // Copies the function out of services_, so the delayed task holds its own and does not go
      // back to the delegate for it.
      if (self) start = self->services_.startProduct;
      return startLater(self.data(), std::move(start));
    };
    productLifecycle_ =
        std::make_unique<PimoMacProductLifecycle>(this, launchContext_, std::move(startUpdates), std::move(startProduct));
  }
  return *productLifecycle_;
}

void PimoMacAppDelegate::applicationDidFinishLaunching() {
  requireGuiThread("applicationDidFinishLaunching");
  if (launchContext_.isProviderAcceptance) {
    for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
  }
  // A repeated call does nothing while the launch task waits or once the gate is open.
  if (startupGate_.isOpen || startupGate_.task) return;
  Task<void> launch = runLaunchTask();
  startupGate_.task = launch.handle();
}

Task<void> PimoMacAppDelegate::runLaunchTask() {
  co_await nextTurn();
  const CancellationToken token = co_await currentTaskToken();
  if (token.isCancelled()) co_return;  // a quit came first: the gate stays closed
  // The gate opens before continueLaunch, so a quit or activation that arises during it is already
  // treated as one of a running application. The handle is cleared too, so cancelLaunchTask finds
  // nothing to cancel from here on.
  startupGate_.isOpen = true;
  startupGate_.task = {};
  continueLaunch();
}

void PimoMacAppDelegate::continueLaunch() {
  // An acceptance run that takes the launch ends it here: no lifecycle, no monitor and no
  // permission request follow.
  if (services_.runProviderAcceptanceIfRequested && services_.runProviderAcceptanceIfRequested()) return;
  lifecycle().activate();
  startMonitor();
  if (services_.requestNotificationAuthorization) {
    Task<void> permission = startLater(this, services_.requestNotificationAuthorization);
    (void)permission;
  }
}

void PimoMacAppDelegate::applicationDidBecomeActive() {
  requireGuiThread("applicationDidBecomeActive");
  // An activation before the gate opens can be dropped, since continueLaunch activates the
  // lifecycle itself.
  if (launchContext_.isProviderAcceptance || !startupGate_.isOpen) return;
  lifecycle().activate();
  // Activated through one of its own windows (one clicked, a popover taking
  // the keyboard): that window is in front already. The first window
  // brought forward would cover it, and an X11 popup or tool window with it.
  if (QGuiApplication::focusWindow()) return;
  showMainWindow();
}

// Returns true when no window was brought forward or is being opened. The argument is ignored
// because showMainWindow looks for a visible window itself.
bool PimoMacAppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  requireGuiThread("applicationShouldHandleReopen");
  (void)hasVisibleWindows;
  if (launchContext_.isProviderAcceptance) return false;
  if (!startupGate_.isOpen) return true;
  lifecycle().activate();
  return !showMainWindow();
}

// Walks the native windows to get the application's order and finds the widget behind each through
// windowHandle. The type test skips popups, tool windows and tooltips, so a visible popup beside a
// hidden main window gives null.
QWidget* PimoMacAppDelegate::firstVisibleWindow() {
  const QList<QWidget*> widgets = QApplication::topLevelWidgets();
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (!window->isVisible()) continue;
    if (window->type() != Qt::Window && window->type() != Qt::Dialog) continue;
    for (QWidget* widget : widgets) {
      if (widget->windowHandle() == window && widget->isVisible()) return widget;
    }
  }
  return nullptr;
}

void PimoMacAppDelegate::bringForward(QWidget* window) {
  // A function given through setActivate replaces the default raise and activate; it does not add
  // to them.
  if (activate_) {
    activate_(window);
    return;
  }
  window->raise();
  window->activateWindow();
}

void PimoMacAppDelegate::activateApplication() {
  // The active window comes first, so the window in use is not covered by another. With no visible
  // window nothing happens.
  if (QWidget* window = QApplication::activeWindow()) {
    bringForward(window);
  } else if (QWidget* visible = firstVisibleWindow()) {
    bringForward(visible);
  }
}

// True means a window was brought forward or an open is under way; false means no window could be
// asked for.
bool PimoMacAppDelegate::showMainWindow() {
  requireGuiThread("showMainWindow");
  if (QWidget* window = firstVisibleWindow()) {
    bringForward(window);
    return true;
  }
  if (isOpeningInitialWindow_) return true;  // an open is under way
  if (!openMainWindow_) return false;
  // Set before the call, so a showMainWindow reached from inside openMainWindow_ does not open a
  // second window.
  isOpeningInitialWindow_ = true;
  ++initialWindowOpenGeneration_;
  if (!openMainWindow_()) {
    isOpeningInitialWindow_ = false;
    return false;
  }
  Task<void> watch = watchInitialWindow(initialWindowOpenGeneration_, kInitialWindowChecks);
  (void)watch;
  return true;
}

Task<void> PimoMacAppDelegate::watchInitialWindow(std::int64_t generation, int remainingChecks) {
  for (;;) {
    // A watcher whose number is older than the counter ends without touching the flag, which then
    // belongs to the newer open.
    if (!isOpeningInitialWindow_ || generation != initialWindowOpenGeneration_) co_return;
    if (QWidget* window = firstVisibleWindow()) {
      isOpeningInitialWindow_ = false;
      bringForward(window);
      co_return;
    }
    // Tested after the look for a window, so a count of 100 gives up to 101 looks with 100 waits
    // between them, and a count of 0 still looks once.
    if (remainingChecks < 1) {
      // Giving up clears the flag; otherwise showMainWindow would go on reporting an open under
      // way and never ask for another window.
      isOpeningInitialWindow_ = false;
      co_return;
    }
    // The next check comes also when the sleep ended early.
    co_await clock_.sleepFor(kInitialWindowCheckInterval);
    --remainingChecks;
  }
}

// Quitting.

namespace {

Task<bool> terminationWorkOf(QPointer<PimoMacAppDelegate> self, bool preparesCore) {
  // The coordinator calls the work a turn after the request, so the delegate may be gone by then;
  // that counts as a refusal.
  if (!self) co_return false;
  co_return co_await self->performTerminationWork(preparesCore);
}

}  // namespace

PimoMacAppDelegate::TerminateReply PimoMacAppDelegate::applicationShouldTerminate() {
  requireGuiThread("applicationShouldTerminate");
  bool needsWork = false;
  bool preparesCore = false;
  // After a normal launch the work runs even with no unsaved composer, because the core has to be
  // prepared. Before the gate opens, or in an acceptance launch, only unsaved composers make the
  // quit wait, and the core is left out.
  if (startupGate_.isOpen && !launchContext_.isProviderAcceptance) {
    needsWork = true;
    preparesCore = true;
  } else {
    needsWork = services_.hasUnsavedComposers && services_.hasUnsavedComposers();
  }
  QPointer<PimoMacAppDelegate> self(this);
  auto work = [self, preparesCore] { return terminationWorkOf(self, preparesCore); };
  auto completion = [self](bool granted) {
    if (self && self->replyToTerminate_) self->replyToTerminate_(granted);
  };
  if (terminationCoordinator_->requestTermination(needsWork, std::move(work), std::move(completion)))
    return TerminateReply::later;
  // With an immediate end performTerminationWork does not run for this request, so the launch and
  // the monitor are stopped here.
  cancelLaunchTask();
  stopMonitor();
  return TerminateReply::now;
}

// The saves come first because they can refuse the quit, and a refusal must leave the launch task,
// the monitor and the core running. Once they pass, nothing below refuses any more.
Task<bool> PimoMacAppDelegate::performTerminationWork(bool preparesCore) {
  requireGuiThread("performTerminationWork");
  if (services_.saveComposersBeforeTermination) {
    bool saved = false;
    try {
      saved = co_await services_.saveComposersBeforeTermination();
    } catch (const TaskAbandoned&) {
      // Passed on and not counted as a failed save, so nothing below runs for an abandoned task;
      // reportTerminationWork turns it into a refusal.
      throw;
    } catch (...) {
      saved = false;
    }
    // The flag is read after the save has ended, so a system request that arrives during the save
    // still counts.
    if (!saved && !systemTermination_) {
      // The person sees the composer whose save failed; nothing is stopped.
      activateApplication();
      co_return false;
    }
    if (!saved) qWarning("pimo: a composer could not be saved; the program ends as the system asks");
  }
  cancelLaunchTask();
  stopMonitor();
  if (preparesCore && services_.prepareForTermination) {
    try {
      co_await services_.prepareForTermination();
    } catch (const TaskAbandoned&) {
      throw;
    } catch (...) {
      // A failed preparation still lets the application end.
    }
  }
  co_return true;
}

void PimoMacAppDelegate::applicationWillTerminate() {
  requireGuiThread("applicationWillTerminate");
  // Both calls can be repeated, so it does not matter whether a quit has already made them.
  cancelLaunchTask();
  stopMonitor();
}

void PimoMacAppDelegate::requestTermination() {
  requireGuiThread("requestTermination");
  // For a later reply nothing happens here; the coordinator's completion calls replyToTerminate_.
  if (applicationShouldTerminate() == TerminateReply::now && terminateNow_) terminateNow_();
}

void PimoMacAppDelegate::requestSystemTermination() {
  requireGuiThread("requestSystemTermination");
  // Set before the request: if a quit is already running, the call below starts no new work, and
  // this flag is what changes its outcome.
  systemTermination_ = true;
  requestTermination();
}

void PimoMacAppDelegate::cancelLaunchTask() {
  if (startupGate_.task) {
    startupGate_.task.cancel();
    startupGate_.task = {};
  }
}

// The system-recovery monitor: the program's own unless services give one.

namespace {

// Every time the application becomes the active one.
class ApplicationActivationSource : public PimoMacNoticeSource {
 public:
  // Without a QGuiApplication nothing is connected, and stop then disconnects an empty connection,
  // which Qt answers with false.
  void start(std::function<void()> onNotice) override {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return;
    connection_ = QObject::connect(app, &QGuiApplication::applicationStateChanged, app,
                                   [onNotice = std::move(onNotice)](Qt::ApplicationState state) {
                                     if (state == Qt::ApplicationActive) onNotice();
                                   });
  }
  void stop() override { QObject::disconnect(connection_); }

 private:
  QMetaObject::Connection connection_;
};

}  // namespace

void PimoMacAppDelegate::startMonitor() {
  // A monitor from the services takes the place of the built-in one, which is then not created.
  if (services_.startMonitor) {
    services_.startMonitor();
    return;
  }
  if (!systemRecoveryMonitor_) {
    QPointer<PimoMacAppDelegate> self(this);
    auto requestRecovery = [self] {
      if (self) self->requestSystemRecovery();
    };
    systemRecoveryMonitor_ = std::make_unique<PimoMacSystemRecoveryMonitor>(
        std::make_unique<NetworkManagerPathMonitor>(), std::make_unique<LogindWakeSource>(),
        std::make_unique<ApplicationActivationSource>(), clock_, std::move(requestRecovery));
  }
  // The monitor object is kept after a stop, so a later start uses the same one again.
  systemRecoveryMonitor_->start();
}

// Quit paths can call this more than once or before a monitor exists; the built-in monitor returns
// at once when it is not started.
void PimoMacAppDelegate::stopMonitor() {
  if (services_.stopMonitor) services_.stopMonitor();
  if (systemRecoveryMonitor_) systemRecoveryMonitor_->stop();
}

void PimoMacAppDelegate::requestSystemRecovery() {
  // The application model asks the core to resume
  // ("sync.resumeAfterSystemRecovery"), or keeps the request until it has
  // booted.
  if (services_.requestSystemRecovery) services_.requestSystemRecovery();
}

}  // namespace pimo::ui

#include "moc_PimoMacAppDelegate.cpp"
