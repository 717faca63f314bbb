// The platform sources of the system-recovery monitor on this desktop: the
// network path from NetworkManager and wake from sleep from logind, both on
// the system bus (QDBusConnection::systemBus(), which follows
// DBUS_SYSTEM_BUS_ADDRESS).
//
// NetworkManagerPathMonitor works on its own thread,
// "io.tesmor.pimo.system-recovery", where every bus call is asynchronous:
// it reads the manager's "State" (online when 60 or 70, connected to the
// site or globally), "Metered" (1 or 3: expensive) and "ActiveConnections",
// then each connection's "Devices" and each device's "DeviceType" and
// "Interface", and reports one NetworkPath. It reads again on the manager's
// StateChanged and on PropertiesChanged of its state, metering or active
// connections; a change that comes during a read makes one more read, whose
// path alone is reported. When the system bus or NetworkManager is missing
// it falls back to Qt's reachability (QNetworkInformation) and the
// interfaces that are up, running and not loopback (QNetworkInterface).
//
// LogindWakeSource reports logind's PrepareForSleep(false) (the computer has
// resumed) on the GUI thread; it subscribes on a thread of its own, so a slow
// or missing bus never holds the GUI thread.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QThread>

#include <atomic>
#include <functional>
#include <mutex>

#include "PimoMac/app/PimoMacSystemRecoveryMonitor.h"

namespace pimo::ui {

// NetworkManager's numbers as the path reads them.
NetworkInterfaceType networkManagerDeviceType(unsigned deviceType);
bool networkManagerStateIsOnline(unsigned state);
bool networkManagerMeteredIsExpensive(unsigned metered);

class NetworkManagerReader;

class NetworkManagerPathMonitor : public NetworkPathMonitor {
 public:
  NetworkManagerPathMonitor();
  ~NetworkManagerPathMonitor() override;

  void start(UpdateHandler handler) override;
  void cancel() override;

  // Whether the fallback source took over (read on the monitor's thread;
  // for tests and diagnostics).
  bool usesFallback() const;

 private:
  friend class NetworkManagerReader;
  void report(const NetworkPath& path);

  QThread thread_;
  NetworkManagerReader* reader_ = nullptr;  // lives on thread_
  mutable std::mutex mutex_;
  UpdateHandler handler_;
  bool started_ = false;
  bool cancelled_ = false;
};

class LogindWakeSource : public QObject, public PimoMacNoticeSource {
  Q_OBJECT
 public:
  explicit LogindWakeSource(QObject* parent = nullptr);
  ~LogindWakeSource() override;

  void start(std::function<void()> onNotice) override;
  void stop() override;

  // Whether the subscription on the system bus is in place (any thread).
  bool isSubscribed() const;

 private:
  Q_SLOT void onResumed();

  QThread thread_;
  QObject* subscriber_ = nullptr;  // lives on thread_
  std::function<void()> onNotice_;
  std::atomic<bool> subscribed_{false};
};

}  // namespace pimo::ui
