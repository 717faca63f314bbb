// The application delegate: how a launch proceeds, activation and reopen,
// and the orderly quit.
//
// The program maps the desktop's life-cycle events onto the entry points:
//   applicationDidFinishLaunching   a queued call once the main window is shown
//   applicationDidBecomeActive      applicationStateChanged(Qt::ApplicationActive)
//   applicationShouldHandleReopen   a second start of the program by the user
//   requestTermination              "Quit Pimo", the session manager's
//                                   commitDataRequest
//   requestSystemTermination        SIGTERM and SIGINT
//   applicationWillTerminate        aboutToQuit
// Everything here runs on the GUI thread; every entry point checks it.
//
// The application model, the composers, the acceptance run, the
// system-recovery monitor and the notification permission come from other
// parts of the application through PimoMacAppServices; what is not there
// yet does nothing (a missing composer centre has nothing to save).
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PimoMac/app/AppUpdateController.h"
#include "PimoMac/intelligence/MailIntelligenceStack.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Task.h"

class QWidget;

namespace pimo::ui {

class PimoMacSystemRecoveryMonitor;

// How this process was launched.
struct PimoMacLaunchContext {
  bool isProviderAcceptance = false;
  // True when any argument, the program path included, is the acceptance
  // option.
  static PimoMacLaunchContext fromArguments(const std::vector<std::string>& arguments);
};

// Schedules the launch continuation once and records that it ran.
struct PimoMacStartupGate {
  bool isOpen = false;
  TaskHandle task;
};

// Starts the updater once and the application model once, however often it
// is activated.
class PimoMacProductLifecycle {
 public:
  PimoMacProductLifecycle(QObject* owner, PimoMacLaunchContext launchContext, std::function<void()> startUpdates,
                          std::function<Task<void>()> startProduct);
  void activate();

  PimoMacLaunchContext context;
  std::function<void()> startUpdates;
  std::function<Task<void>()> startProduct;
  bool didStartUpdates = false;
  bool didRequestProductStart = false;
  TaskHandle productStartTask;

 private:
  QPointer<QObject> owner_;
};

// Runs the quit's work once and gives the later reply. With a limit, a work
// that has not answered when it passes (a save or the core's preparation
// that hangs) no longer holds the program: the quit is granted then, and
// what the work saved before stays saved.
class PimoMacTerminationCoordinator : public QObject {
  Q_OBJECT
 public:
  enum class State { idle, terminating, done };

  explicit PimoMacTerminationCoordinator(QObject* parent = nullptr);
  // True: the answer comes later through completion; false: end now.
  bool requestTermination(bool needsWork, std::function<Task<bool>()> work, std::function<void(bool)> completion);
  void setLimit(Clock* clock, std::chrono::milliseconds limit) {
    clock_ = clock;
    limit_ = limit;
  }

  State state = State::idle;
  TaskHandle task;

 private:
  Task<void> runWork(std::function<Task<bool>()> work, std::function<void(bool)> completion);

  Clock* clock_ = nullptr;
  std::chrono::milliseconds limit_{0};
};

// What the delegate uses of the rest of the application; an empty function
// is a part that is not there yet.
struct PimoMacAppServices {
  // The application model's start (once per process) and its preparation
  // for termination (cancels its tasks, prepares the core).
  std::function<Task<void>()> startProduct;
  std::function<Task<void>()> prepareForTermination;
  // The composer centre: whether a composer is dirty or saving, and saving
  // them all (true when every save succeeded).
  std::function<bool()> hasUnsavedComposers;
  std::function<Task<bool>()> saveComposersBeforeTermination;
  // The headless acceptance run; true when it took the launch.
  std::function<bool()> runProviderAcceptanceIfRequested;
  // The system-recovery monitor; without them the delegate makes its own
  // when the launch continues.
  std::function<void()> startMonitor;
  std::function<void()> stopMonitor;
  // Where the monitor's deliveries go: the application model asks the core
  // to resume its background work.
  std::function<void()> requestSystemRecovery;
  // Asks for notification permission when notifications are enabled.
  std::function<Task<void>()> requestNotificationAuthorization;
};

class PimoMacAppDelegate : public QObject {
  Q_OBJECT
 public:
  // How long the work before quitting (the composers' saves, then the
  // core's preparation, which waits up to its own 8 s barrier for its
  // workers) may hold a granted quit.
  static constexpr std::chrono::milliseconds kTerminationWorkLimit{10'000};

  enum class TerminateReply { now, later };

  PimoMacAppDelegate(PimoMacLaunchContext launchContext, Clock& clock, PimoMacAppServices services,
                     std::unique_ptr<AppUpdateController> updates, QObject* parent = nullptr);
  ~PimoMacAppDelegate() override;

  // How the delegate reaches the desktop. openMainWindow opens one more main
  // window (the "New Window" command) and says whether it was sent;
  // terminateNow ends the event loop with status 0; replyToTerminate
  // receives the later reply of a quit (yes: end the event loop with 0).
  void setOpenMainWindow(std::function<bool()> open) { openMainWindow_ = std::move(open); }
  void setTerminateNow(std::function<void()> terminate) { terminateNow_ = std::move(terminate); }
  void setReplyToTerminate(std::function<void(bool)> reply) { replyToTerminate_ = std::move(reply); }
  // Brings the application forward (default: raise and activate the window).
  void setActivate(std::function<void(QWidget*)> activate) { activate_ = std::move(activate); }

  AppUpdateController& updates() { return *updates_; }
  const PimoMacLaunchContext& launchContext() const { return launchContext_; }
  const PimoMacStartupGate& startupGate() const { return startupGate_; }
  bool isOpeningInitialWindow() const { return isOpeningInitialWindow_; }
  std::int64_t initialWindowOpenGeneration() const { return initialWindowOpenGeneration_; }
  PimoMacTerminationCoordinator& terminationCoordinator() { return *terminationCoordinator_; }
  PimoMacProductLifecycle* productLifecycle() const { return productLifecycle_.get(); }
  const MailIntelligenceComponents& intelligence() const { return intelligence_; }
  // The system-recovery monitor, made when the launch starts it (without
  // services.startMonitor).
  PimoMacSystemRecoveryMonitor* systemRecoveryMonitor() const { return systemRecoveryMonitor_.get(); }

  void applicationDidFinishLaunching();
  // The lifecycle's activation, then the first visible window brought forward
  // unless one of the program's windows has just become the active one.
  void applicationDidBecomeActive();
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
  TerminateReply applicationShouldTerminate();
  void applicationWillTerminate();

  // Every quit path: asks applicationShouldTerminate and ends the event
  // loop now, or when the later reply is yes.
  void requestTermination();
  // The system ends the program (SIGTERM, SIGINT): the same work, but a
  // composer whose save fails no longer refuses the quit, which ends within
  // the work's limit whatever the saves answer (what they could not save
  // stays as its last saved revision). It also holds for a quit whose work
  // is already running when it comes.
  void requestSystemTermination();

  bool showMainWindow();
  Task<void> watchInitialWindow(std::int64_t generation, int remainingChecks);
  Task<bool> performTerminationWork(bool preparesCore);

  // The first visible window in the application's order, or none.
  static QWidget* firstVisibleWindow();

 private:
  Task<void> runLaunchTask();
  void continueLaunch();
  PimoMacProductLifecycle& lifecycle();
  void cancelLaunchTask();
  void startMonitor();
  void stopMonitor();
  // What the monitor's deliveries call.
  void requestSystemRecovery();
  void bringForward(QWidget* window);
  void activateApplication();

  Clock& clock_;
  PimoMacAppServices services_;
  std::unique_ptr<AppUpdateController> updates_;
  PimoMacLaunchContext launchContext_;
  PimoMacStartupGate startupGate_;
  bool isOpeningInitialWindow_ = false;
  bool systemTermination_ = false;
  std::int64_t initialWindowOpenGeneration_ = 0;
  PimoMacTerminationCoordinator* terminationCoordinator_;
  std::unique_ptr<PimoMacProductLifecycle> productLifecycle_;
  MailIntelligenceComponents intelligence_;
  std::unique_ptr<PimoMacSystemRecoveryMonitor> systemRecoveryMonitor_;

  std::function<bool()> openMainWindow_;
  std::function<void()> terminateNow_;
  std::function<void(bool)> replyToTerminate_;
  std::function<void(QWidget*)> activate_;
};

}  // namespace pimo::ui
