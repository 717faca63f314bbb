// The system-recovery monitor: after the computer wakes from sleep, after
// the network comes back or changes, and whenever the person returns to
// Pimo, the mail core is asked once to resume its background work.
//
//   PimoMacSystemRecoveryMonitor monitor(std::move(path), std::move(wake), std::move(activation), clock,
//                                        [model] { if (model) model->requestSystemRecovery(); });
//   monitor.start();   // the launch continuation
//   ...
//   monitor.stop();    // the quit's work; never started again
//
// Three sources feed it: the network path (NetworkPathSource.h; its updates
// arrive on the path monitor's own thread and are handed to the GUI
// thread), wake from sleep and application activation (notices on the GUI
// thread). A small policy decides whether an event calls for a recovery:
//   offline -> online                          yes
//   online -> online with another signature    yes
//   online -> online with the same signature   no
//   the first online path after start          no (unless a wake waits)
//   wake while online                          yes
//   wake while offline or before any path      when the path is next online
//   activation                                 always
// One delivery follows 250 ms after the first trigger on the clock; triggers
// that arrive meanwhile are absorbed by it (the wait does not restart), so a
// burst gives one request. stop() cancels a pending delivery. Each delivery
// logs "pimo.app: system recovery delivered" (info) and calls the requester.
//
// Everything but the path update handler runs on the GUI thread.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

enum class PimoMacConnectivityState {
  undetermined,  // no path seen yet
  offline,       // the path is not usable
  online,        // the path is usable
};

// The decision state of the monitor.
struct PimoMacSystemRecoveryPolicy {
  PimoMacConnectivityState connectivity = PimoMacConnectivityState::undetermined;
  // A wake arrived while not online: recover when the path is next online.
  bool recoveryPendingOnline = false;
  // The signature of the last online path.
  std::optional<QString> lastPathSignature;

  bool operator==(const PimoMacSystemRecoveryPolicy&) const = default;
};

// The kinds of a network interface, named as the signature writes them.
enum class NetworkInterfaceType { wifi, cellular, wiredEthernet, loopback, other };

struct NetworkPathInterface {
  NetworkInterfaceType type = NetworkInterfaceType::other;
  QString name;
};

// One report of the network path: whether it is usable and over what.
struct NetworkPath {
  bool isSatisfied = false;
  std::vector<NetworkPathInterface> interfaces;  // the path's available interfaces
  bool isExpensive = false;                      // metered
  bool isConstrained = false;                    // low-data mode (never on this platform)
};

QString networkInterfaceTypeName(NetworkInterfaceType type);
PimoMacConnectivityState connectivityOf(const NetworkPath& path);
// "type:name" of each interface, sorted and joined with "|", then
// ":expensive:constrained:wifi:wiredEthernet:other" as true or false, e.g.
// "wifi:wlan0:false:false:true:false:false".
QString pathSignature(const NetworkPath& path);

// The platform's path monitor. start() reports the current path and every
// later change to handler, on the monitor's own serial thread, until
// cancel(); a cancelled monitor is never started again.
class NetworkPathMonitor {
 public:
  using UpdateHandler = std::function<void(const NetworkPath&)>;
  virtual ~NetworkPathMonitor() = default;
  virtual void start(UpdateHandler handler) = 0;
  // Removes the handler (no call begins after it returns) and stops.
  virtual void cancel() = 0;
};

// A source of notices on the GUI thread (wake from sleep, activation):
// onNotice runs for each notice from start() until stop().
class PimoMacNoticeSource {
 public:
  virtual ~PimoMacNoticeSource() = default;
  virtual void start(std::function<void()> onNotice) = 0;
  virtual void stop() = 0;
};

class PimoMacSystemRecoveryMonitor : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds deliveryDelay{250};

  // requestRecovery runs on the GUI thread once per coalesced recovery.
  PimoMacSystemRecoveryMonitor(std::unique_ptr<NetworkPathMonitor> pathMonitor,
                               std::unique_ptr<PimoMacNoticeSource> wakeSource,
                               std::unique_ptr<PimoMacNoticeSource> activationSource, Clock& clock,
                               std::function<void()> requestRecovery, QObject* parent = nullptr);
  ~PimoMacSystemRecoveryMonitor() override;

  void start();
  void stop();

  // The monitor's own listeners call these (GUI thread); they do nothing
  // unless the monitor is started.
  void handlePathUpdate(PimoMacConnectivityState connectivity, const QString& signature);
  void handleWake();
  void handleActivation();
  void scheduleRecoveryDelivery();

  const PimoMacSystemRecoveryPolicy& policy() const { return policy_; }
  bool isStarted() const { return isStarted_; }
  bool hasPendingDelivery() const { return static_cast<bool>(deliveryTask_); }

 private:
  Task<void> deliverAfterDelay();

  std::unique_ptr<NetworkPathMonitor> pathMonitor_;
  std::unique_ptr<PimoMacNoticeSource> wakeSource_;
  std::unique_ptr<PimoMacNoticeSource> activationSource_;
  Clock& clock_;
  std::function<void()> requestRecovery_;
  PimoMacSystemRecoveryPolicy policy_;
  TaskHandle deliveryTask_;
  bool isStarted_ = false;
};

}  // namespace pimo::ui
