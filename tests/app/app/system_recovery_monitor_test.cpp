// The system-recovery monitor: its policy over scripted sources and the
// manual clock (which events call for a recovery, the 250 ms delivery, the
// absorbed bursts, stop), the path signature, and the delegate starting and
// stopping its own monitor.
#include <QtCore/QLoggingCategory>
#include <QtTest/QTest>

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "PimoMac/app/PimoMacAppDelegate.h"
#include "PimoMac/app/PimoMacSystemRecoveryMonitor.h"
#include "PimoMac/support/ManualClock.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using namespace std::chrono_literals;
using pimo::test::drainEvents;

namespace {

// Path source driven by the test. It keeps the handler it is given and calls it directly from
// report(), so any queueing seen in a test comes from the monitor itself.
class ScriptedPathMonitor : public NetworkPathMonitor {
 public:
  void start(UpdateHandler handler) override {
    ++starts;
    handler_ = std::move(handler);
  }
  void cancel() override {
    ++cancels;
    // Dropping the handler makes later reports do nothing, and lets a test see that the source was
    // cancelled.
    handler_ = nullptr;
  }
  void report(const NetworkPath& path) {
    if (handler_) handler_(path);
  }
  // Returns a copy, so a test can still call it after the monitor, which owns this object, has
  // been destroyed.
  UpdateHandler handler() const { return handler_; }
  int starts = 0;
  int cancels = 0;

 private:
  UpdateHandler handler_;
};

// Serves as both the wake source and the activation source. fire() calls back before it returns
// and does nothing before start() or after stop().
class ScriptedNotices : public PimoMacNoticeSource {
 public:
  void start(std::function<void()> onNotice) override { onNotice_ = std::move(onNotice); }
  void stop() override { onNotice_ = nullptr; }
  void fire() {
    if (onNotice_) onNotice_();
  }

 private:
  std::function<void()> onNotice_;
};

NetworkPath wifiPath() { return {true, {{NetworkInterfaceType::wifi, QStringLiteral("wlan0")}}, false, false}; }
// Differs from the wifi path in its interface alone, so switching between the two changes the
// signature while the state stays online.
NetworkPath wiredPath() {
  return {true, {{NetworkInterfaceType::wiredEthernet, QStringLiteral("eth0")}}, false, false};
}
NetworkPath offlinePath() { return {false, {}, false, false}; }

// A monitor over scripted sources that counts its recoveries.
struct Rig {
  // Declared first and therefore destroyed last: the monitor is constructed with this clock and
  // must not outlive it.
  ManualClock clock;
  // The three raw pointers refer to objects owned by the monitor, so they are valid only until the
  // monitor is reset.
  ScriptedPathMonitor* path = nullptr;
  ScriptedNotices* wake = nullptr;
  ScriptedNotices* activation = nullptr;
  int recoveries = 0;
  std::unique_ptr<PimoMacSystemRecoveryMonitor> monitor;

  Rig() {
    auto pathMonitor = std::make_unique<ScriptedPathMonitor>();
    auto wakeSource = std::make_unique<ScriptedNotices>();
    auto activationSource = std::make_unique<ScriptedNotices>();
    // Taken before the moves below, which leave the unique_ptrs empty.
    path = pathMonitor.get();
    wake = wakeSource.get();
    activation = activationSource.get();
    monitor = std::make_unique<PimoMacSystemRecoveryMonitor>(std::move(pathMonitor), std::move(wakeSource),
                                                             std::move(activationSource), clock,
                                                             [this] { ++recoveries; });
    // Every Rig starts out running with no path reported yet, so its connectivity is still
    // undetermined.
    monitor->start();
  }
  // The monitor passes path updates on through the event queue, so without the drain the policy
  // would not have seen the path when this returns. Wake and activation notices take effect
  // directly and need none.
  void reportPath(const NetworkPath& update) {
    path->report(update);
    drainEvents();
  }
  // Moving the clock makes a delivery due; draining afterwards runs whatever that put in the queue
  // before the count is read.
  void advance(std::chrono::milliseconds by) {
    clock.advance(by);
    drainEvents();
  }
};

// One step of a scripted story.
struct PathStep {
  NetworkPath path;
};
struct WakeStep {};
struct ActivateStep {};
struct AdvanceStep {
  std::chrono::milliseconds by;
};
struct StopStep {};
struct ExpectStep {
  // The total since the Rig was made, not the number since the previous check.
  int recoveries;
};
using Step = std::variant<PathStep, WakeStep, ActivateStep, AdvanceStep, StopStep, ExpectStep>;

const Step kOnlineWifi = PathStep{wifiPath()};
const Step kOnlineWired = PathStep{wiredPath()};
const Step kOffline = PathStep{offlinePath()};
const Step kWake = WakeStep{};
const Step kActivate = ActivateStep{};
const Step kStop = StopStep{};
Step advance(std::chrono::milliseconds by) { return AdvanceStep{by}; }
Step expect(int recoveries) { return ExpectStep{recoveries}; }

struct Story {
  const char* name;
  std::vector<Step> steps;
};

}  // namespace

class SystemRecoveryMonitorTest : public QObject {
  Q_OBJECT

  Q_SLOT void policyStories() {
    // Each story runs from left to right on a new monitor. For the absorbed activation: triggers
    // at 0 and 200 ms, still 0 recoveries at 249 ms, 1 at 250 ms. A wait restarted by the second
    // trigger would end at 450 ms and fail that check. The closing 10 s steps prove that no second
    // delivery follows.
    const Story stories[] = {
        {"the first online path after start requests nothing", {kOnlineWifi, advance(10s), expect(0)}},
        {"offline then online: one recovery 250 ms after the online path",
         {kOnlineWifi, kOffline, advance(5s), expect(0), kOnlineWifi, advance(249ms), expect(0), advance(1ms),
          expect(1), advance(10s), expect(1)}},
        {"the first path offline, then online: one", {kOffline, kOnlineWifi, advance(250ms), expect(1)}},
        {"wifi to wired while online: one", {kOnlineWifi, kOnlineWired, advance(250ms), expect(1), advance(10s),
                                             expect(1)}},
        {"the same signature again while online: none",
         {kOnlineWifi, kOnlineWifi, kOnlineWifi, advance(10s), expect(0)}},
        {"a signature that changed while offline counts once",
         {kOnlineWifi, kOffline, kOnlineWired, advance(250ms), expect(1), advance(10s), expect(1)}},
        {"wake while online: one after 250 ms",
         {kOnlineWifi, kWake, advance(249ms), expect(0), advance(1ms), expect(1), advance(10s), expect(1)}},
        {"wake while offline: none until online, then exactly one",
         {kOnlineWifi, kOffline, kWake, advance(10s), expect(0), kOffline, advance(10s), expect(0), kOnlineWifi,
          advance(250ms), expect(1), advance(10s), expect(1)}},
        {"wake before the first path waits for the first online path",
         {kWake, advance(10s), expect(0), kOnlineWifi, advance(249ms), expect(0), advance(1ms), expect(1),
          advance(10s), expect(1)}},
        {"wake before a first offline path waits for online",
         {kWake, kOffline, advance(10s), expect(0), kOnlineWifi, advance(250ms), expect(1)}},
        {"a pending wake is used once: the next identical online path requests nothing",
         {kWake, kOnlineWifi, advance(250ms), expect(1), kOnlineWifi, advance(10s), expect(1)}},
        {"every activation requests one, online or not",
         {kActivate, advance(250ms), expect(1), kOffline, kActivate, advance(250ms), expect(2), kOnlineWifi,
          advance(250ms), expect(3), kActivate, advance(250ms), expect(4)}},
        {"an activation while one is pending is absorbed; the wait is not restarted",
         {kActivate, advance(200ms), kActivate, advance(49ms), expect(0), advance(1ms), expect(1), advance(10s),
          expect(1)}},
        {"activation, wake and a path change within 250 ms: one",
         {kOnlineWifi, kActivate, advance(100ms), kWake, advance(100ms), kOnlineWired, advance(49ms), expect(0),
          advance(1ms), expect(1), advance(10s), expect(1)}},
        {"a trigger after a delivery starts a new wait",
         {kOnlineWifi, kWake, advance(250ms), expect(1), kWake, advance(249ms), expect(1), advance(1ms),
          expect(2)}},
        {"stop with a delivery pending: none", {kOnlineWifi, kActivate, advance(100ms), kStop, advance(10s),
                                                expect(0)}},
        {"after stop the sources are not heard",
         {kOnlineWifi, kStop, kActivate, kWake, kOffline, kOnlineWired, advance(10s), expect(0)}},
    };
    for (const Story& story : stories) {
      // A new Rig per story, so no pending wake, signature or count carries over from the one
      // before.
      Rig rig;
      int position = 0;
      for (const Step& step : story.steps) {
        // Raised before the step runs, so the number in a failure message counts from 1.
        ++position;
        if (const auto* path = std::get_if<PathStep>(&step)) {
          rig.reportPath(path->path);
        } else if (std::holds_alternative<WakeStep>(step)) {
          rig.wake->fire();
        } else if (std::holds_alternative<ActivateStep>(step)) {
          rig.activation->fire();
        } else if (const auto* wait = std::get_if<AdvanceStep>(&step)) {
          rig.advance(wait->by);
        } else if (std::holds_alternative<StopStep>(step)) {
          rig.monitor->stop();
        } else if (const auto* check = std::get_if<ExpectStep>(&step)) {
          // Compared by hand because QCOMPARE would not say which story and step failed. QFAIL
          // returns from the test, so the stories after the first mismatch are not run.
          if (rig.recoveries != check->recoveries) {
            QFAIL(qPrintable(QStringLiteral("%1, step %2: %3 recoveries, expected %4")
                                 .arg(QString::fromUtf8(story.name))
                                 .arg(position)
                                 .arg(rig.recoveries)
                                 .arg(check->recoveries)));
          }
        }
      }
    }
  }

  Q_SLOT void policyStateFollowsPathsAndWakes() {
    Rig rig;
    QCOMPARE(rig.monitor->policy(), PimoMacSystemRecoveryPolicy{});
    // With no path known yet the wake is only remembered: the flag turns true, and connectivity
    // and signature keep their initial values.
    rig.wake->fire();
    QCOMPARE(rig.monitor->policy(),
             (PimoMacSystemRecoveryPolicy{PimoMacConnectivityState::undetermined, true, std::nullopt}));
    rig.reportPath(wifiPath());
    const QString wifi = pathSignature(wifiPath());
    // The first online path does three things at once: it sets the state, uses up the pending wake
    // and stores its own signature.
    QCOMPARE(rig.monitor->policy(), (PimoMacSystemRecoveryPolicy{PimoMacConnectivityState::online, false, wifi}));
    // Offline keeps the last online signature and the pending flag as they are.
    rig.reportPath(offlinePath());
    QCOMPARE(rig.monitor->policy(), (PimoMacSystemRecoveryPolicy{PimoMacConnectivityState::offline, false, wifi}));
    // Offline, a wake is remembered again, and the signature of the last online path stays next to
    // it.
    rig.wake->fire();
    QCOMPARE(rig.monitor->policy(), (PimoMacSystemRecoveryPolicy{PimoMacConnectivityState::offline, true, wifi}));
    // stop() keeps the policy's values.
    rig.monitor->stop();
    QCOMPARE(rig.monitor->policy(), (PimoMacSystemRecoveryPolicy{PimoMacConnectivityState::offline, true, wifi}));
  }

  Q_SLOT void pathUpdateOnItsWayWhenStopCameIsIgnored() {
    Rig rig;
    rig.reportPath(wifiPath());
    // Leaves the monitor offline, so the wifi report below would call for a recovery if it were
    // handled. From the online state the same path would prove nothing.
    rig.reportPath(offlinePath());
    // The hop to the GUI thread is queued; stop() comes before it lands.
    rig.path->report(wifiPath());
    rig.monitor->stop();
    drainEvents();
    rig.advance(10s);
    QCOMPARE(rig.recoveries, 0);
    // The whole update is dropped, not just its recovery: the state is still the one from before
    // stop().
    QCOMPARE(rig.monitor->policy().connectivity, PimoMacConnectivityState::offline);
  }

  Q_SLOT void startAndStopHappenOnce() {
    Rig rig;
    // The Rig's constructor has already started the monitor, so this is the second call, and the
    // source must still count one start.
    rig.monitor->start();
    QCOMPARE(rig.path->starts, 1);
    rig.monitor->stop();
    rig.monitor->stop();
    QCOMPARE(rig.path->cancels, 1);
    // The source was cancelled and holds no callback into the monitor any more.
    QVERIFY(!rig.path->handler());
    QVERIFY(!rig.monitor->hasPendingDelivery());
  }

  Q_SLOT void aDestroyedMonitorDeliversNothing() {
    Rig rig;
    // Leaves a delivery waiting on the clock when the monitor goes away.
    rig.activation->fire();
    // Copied now, because resetting the monitor also destroys the path source that holds it.
    const auto handler = rig.path->handler();
    rig.monitor.reset();
    // The clock belongs to the Rig and lives on, so time can pass the 250 ms at which the delivery
    // was due.
    rig.advance(10s);
    QCOMPARE(rig.recoveries, 0);
    // A path that was already on its way finds no monitor.
    if (handler) handler(wifiPath());
    drainEvents();
    QCOMPARE(rig.recoveries, 0);
  }

  Q_SLOT void eachDeliveryLogsOneLine() {
    // A Qt message handler is a plain function pointer and its lambda cannot capture, so it
    // reaches the local vector through this static pointer.
    static std::vector<std::pair<QString, QString>>* captured = nullptr;
    std::vector<std::pair<QString, QString>> lines;
    captured = &lines;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context,
                                                               const QString& message) {
      // Takes info messages of every category, so the comparison at the end also proves that
      // nothing else was logged at that level.
      if (captured && type == QtInfoMsg) captured->emplace_back(QString::fromUtf8(context.category), message);
    });
    {
      // The inner scope destroys the Rig while the handler is still installed, so a line logged
      // during teardown would be captured too.
      Rig rig;
      rig.reportPath(wifiPath());
      // The first wifi path requests nothing. The switch to wired, the activation and the wake all
      // fall into one 250 ms wait and give one delivery; the later activation gives the second.
      rig.reportPath(wiredPath());
      rig.activation->fire();
      rig.wake->fire();
      rig.advance(250ms);
      rig.activation->fire();
      rig.advance(250ms);
      QCOMPARE(rig.recoveries, 2);
    }
    qInstallMessageHandler(previous);
    // The pointer is static and lines is local, so it is cleared before the function returns.
    captured = nullptr;
    // Two equal entries, one for each delivery: parentheses select the constructor that takes a
    // count and a value.
    const std::vector<std::pair<QString, QString>> expected(
        2, {QStringLiteral("pimo.app"), QStringLiteral("system recovery delivered")});
    QCOMPARE(lines, expected);
  }

  Q_SLOT void signatureTable() {
    using T = NetworkInterfaceType;
    struct Case {
      NetworkPath path;
      const char* signature;
    };
    // A signature is the "type:name" entries, sorted and joined by "|", then five flags. The first
    // two are the path's own flags in order; the others tell whether a wifi, a wired or an "other"
    // interface is present. Cellular and loopback set none of these. In the third case wlan1 comes
    // before wlan0 but is listed after it, so the order of the interfaces does not change the
    // signature.
    const Case cases[] = {
        {{true, {{T::wifi, "wlan0"}}, false, false}, "wifi:wlan0:false:false:true:false:false"},
        {{true, {{T::wiredEthernet, "eth0"}, {T::cellular, "wwan0"}}, false, false},
         "cellular:wwan0|wiredEthernet:eth0:false:false:false:true:false"},
        {{true, {{T::wifi, "wlan1"}, {T::wifi, "wlan0"}}, false, false},
         "wifi:wlan0|wifi:wlan1:false:false:true:false:false"},
        {{true, {{T::wifi, "wlan0"}}, true, false}, "wifi:wlan0:true:false:true:false:false"},
        {{true, {{T::other, "tun0"}, {T::wiredEthernet, "eth0"}}, false, false},
         "other:tun0|wiredEthernet:eth0:false:false:false:true:true"},
        {{true, {{T::loopback, "lo"}}, false, true}, "loopback:lo:false:true:false:false:false"},
        {{false, {}, false, false}, ":false:false:false:false:false"},
    };
    for (const Case& c : cases) QCOMPARE(pathSignature(c.path), QString::fromUtf8(c.signature));
    QCOMPARE(connectivityOf(cases[0].path), PimoMacConnectivityState::online);
    QCOMPARE(connectivityOf(cases[6].path), PimoMacConnectivityState::offline);
  }

  // Without monitor services the delegate makes its own monitor when the
  // launch continues, and stops it in the quit's work.
  Q_SLOT void delegateStartsAndStopsItsOwnMonitor() {
    // No system bus: the monitor's sources fall back quietly.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/pimo-test-system-bus");
    ManualClock clock;
    PimoMacAppServices services;
    PimoMacAppDelegate delegate(PimoMacLaunchContext{}, clock, std::move(services), nullptr);
    // Constructing the delegate makes no monitor; it appears only after the launch.
    QVERIFY(!delegate.systemRecoveryMonitor());
    delegate.applicationDidFinishLaunching();
    // Drained twice, so that work queued during the first pass also gets its turn before the
    // monitor is looked for.
    drainEvents();
    drainEvents();
    QVERIFY(delegate.systemRecoveryMonitor());
    QVERIFY(delegate.systemRecoveryMonitor()->isStarted());
    auto work = delegate.performTerminationWork(false);
    drainEvents();
    // The work has to be complete after one drain, and its result is taken only once that is
    // known.
    QVERIFY(work.isFinished());
    QVERIFY(work.takeResult());
    // The delegate still holds the monitor after the quit's work; it has been stopped, not
    // destroyed.
    QVERIFY(!delegate.systemRecoveryMonitor()->isStarted());
  }
};

// Needs the moc output included below it for the same reason as any Q_OBJECT class defined in a
// .cpp: its slots are found through the generated meta-object.
PIMO_APP_TEST(SystemRecoveryMonitorTest)
#include "system_recovery_monitor_test.moc"
