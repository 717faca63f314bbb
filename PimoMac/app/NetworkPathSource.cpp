/*
 * Turns NetworkManager's D-Bus properties into network paths and logind's sleep signal into wake
 * notices. Both sources have the same shape: a worker QObject is moved to a thread of its own,
 * gets its orders as queued calls, and is deleted only once that thread has ended. The path reader
 * fans out from the manager to its active connections and their devices, counts the outstanding
 * replies, and hands one finished path to the monitor, which calls the handler. If the bus is
 * missing or the very first read fails, Qt's own network information takes over for good. Each
 * source can be started once; stopping it is final.
 */
#include "PimoMac/app/NetworkPathSource.h"

#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusVariant>
#include <QtNetwork/QNetworkInformation>
#include <QtNetwork/QNetworkInterface>

#include <memory>
#include <utility>

namespace pimo::ui {

namespace {

const QString kNetworkManagerService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNetworkManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
// Same text as the service name, but used as an interface: the argument of GetAll and the filter
// in onPropertiesChanged.
const QString kNetworkManagerInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString kActiveConnectionInterface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString kDeviceInterface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// What makes the path worth reading again.
const QStringList kPathProperties{QStringLiteral("State"), QStringLiteral("Metered"),
                                  QStringLiteral("ActiveConnections")};

// The list arrives still marshalled inside the variant, hence qdbus_cast; a property missing from
// the reply gives an empty list.
QList<QDBusObjectPath> objectPathsOf(const QVariant& value) { return qdbus_cast<QList<QDBusObjectPath>>(value); }

// The interfaces Qt sees, for the path without NetworkManager.
NetworkInterfaceType qtInterfaceType(QNetworkInterface::InterfaceType type) {
  switch (type) {
    case QNetworkInterface::Wifi:
      return NetworkInterfaceType::wifi;
    case QNetworkInterface::Ethernet:
      return NetworkInterfaceType::wiredEthernet;
    case QNetworkInterface::Loopback:
      return NetworkInterfaceType::loopback;
    case QNetworkInterface::Ppp:
    case QNetworkInterface::Phonet:
    case QNetworkInterface::Ieee80216:
      return NetworkInterfaceType::cellular;
    // Virtual and unknown interfaces end here, and still count as interfaces of the path.
    default:
      return NetworkInterfaceType::other;
  }
}

}  // namespace

// A device reply without "DeviceType" reads as 0 and so becomes other.
NetworkInterfaceType networkManagerDeviceType(unsigned deviceType) {
  switch (deviceType) {
    case 1:
      return NetworkInterfaceType::wiredEthernet;
    case 2:
      return NetworkInterfaceType::wifi;
    case 5:  // Bluetooth
    case 8:  // modem
      return NetworkInterfaceType::cellular;
    case 32:
      return NetworkInterfaceType::loopback;
    default:
      return NetworkInterfaceType::other;
  }
}

// Two exact values, not a threshold. A missing "State" reads as 0, which is offline.
bool networkManagerStateIsOnline(unsigned state) { return state == 60 || state == 70; }

// A missing "Metered" reads as 0, and like 2 it counts as not expensive.
bool networkManagerMeteredIsExpensive(unsigned metered) { return metered == 1 || metered == 3; }

// The reading side of NetworkManagerPathMonitor; lives on its thread.
class NetworkManagerReader : public QObject {
  Q_OBJECT
 public:
  // Has no QObject parent, because an object with a parent cannot be moved to another thread; the
  // monitor deletes it.
  explicit NetworkManagerReader(NetworkManagerPathMonitor* owner) : owner_(owner) {}

  void begin() {
    // Made here so that it happens on the reader's thread. While the pointer is null, end() knows
    // there is nothing to unsubscribe.
    bus_ = std::make_unique<QDBusConnection>(QDBusConnection::systemBus());
    if (!bus_->isConnected()) {
      startFallback();
      return;
    }
    // Subscribing comes before the first read, so a change between the two is not missed.
    bus_->connect(kNetworkManagerService, kNetworkManagerPath, kNetworkManagerInterface,
                  QStringLiteral("StateChanged"), this, SLOT(onStateChanged(uint)));
    // This signal covers every interface of the manager's object; the slot filters by the
    // interface name.
    bus_->connect(kNetworkManagerService, kNetworkManagerPath, kPropertiesInterface,
                  QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    requestRead();
  }

  // Runs on the reader's thread as the last work before its loop quits.
  void end() {
    ended_ = true;
    if (bus_ && bus_->isConnected()) {
      bus_->disconnect(kNetworkManagerService, kNetworkManagerPath, kNetworkManagerInterface,
                       QStringLiteral("StateChanged"), this, SLOT(onStateChanged(uint)));
      bus_->disconnect(kNetworkManagerService, kNetworkManagerPath, kPropertiesInterface,
                       QStringLiteral("PropertiesChanged"), this,
                       SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    }
    // The instance is shared by the process and is null when no backend was loaded; only this
    // reader's connections are removed.
    if (QNetworkInformation* information = QNetworkInformation::instance()) information->disconnect(this);
  }

  // Atomic because usesFallback() may read it from another thread. Nothing sets it back to false.
  std::atomic<bool> fallback{false};

 private:
  // The state carried by the signal is ignored: a full read takes state, metering and interfaces
  // together.
  Q_SLOT void onStateChanged(uint) { requestRead(); }

  Q_SLOT void onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                  const QStringList& invalidated) {
    if (interface != kNetworkManagerInterface) return;
    for (const QString& name : kPathProperties) {
      // A property can be announced with its new value or merely as invalidated; either one calls
      // for a read.
      if (changed.contains(name) || invalidated.contains(name)) {
        requestRead();
        // One match is enough. If "State" and "Metered" changed together, going on would set
        // readAgain_ and cost a second read.
        return;
      }
    }
  }

  // One read at a time; a change during a read asks for one more.
  void requestRead() {
    // The bus subscriptions stay in place after a switch to the fallback, so late NetworkManager
    // signals have to be dropped here.
    if (ended_ || fallback) return;
    if (readInFlight_) {
      // A flag, not a count: three changes during one read lead to a single further read.
      readAgain_ = true;
      return;
    }
    startRead();
  }

  // The state of one read, kept alive by the callbacks still waiting for replies. Each read gets a
  // new one, so results of two reads never mix.
  struct PathRead {
    NetworkPath path;
    int pending = 0;
    QSet<QString> devices;
  };

  using Finished = std::function<void(QDBusPendingCallWatcher&)>;

  // Sends a Properties call without blocking and runs finished on the reader's thread when the
  // reply or an error comes. Parented to the reader, watchers still waiting are deleted with it.
  void call(const QString& path, const QString& method, const QVariantList& arguments, Finished finished) {
    QDBusMessage message = QDBusMessage::createMethodCall(kNetworkManagerService, path, kPropertiesInterface, method);
    message.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [watcher, finished = std::move(finished)] {
              // Deferred, because this runs inside the watcher's own signal and finished still
              // reads from it.
              watcher->deleteLater();
              finished(*watcher);
            });
  }

  void startRead() {
    readInFlight_ = true;
    auto read = std::make_shared<PathRead>();
    // Stands for the manager's own reply, and is matched by the stepDone after the connections
    // have been requested.
    read->pending = 1;
    call(kNetworkManagerPath, QStringLiteral("GetAll"), {kNetworkManagerInterface},
         [this, read](QDBusPendingCallWatcher& watcher) {
           const QDBusPendingReply<QVariantMap> reply = watcher;
           if (reply.isError()) {
             // stepDone is not reached on this way out, so the flag is cleared here; left set, it
             // would keep every later read from starting.
             readInFlight_ = false;
             readAgain_ = false;
             // NetworkManager is not there (or not ours to read): Qt's view
             // of the network takes over. A later failure keeps the last path.
             if (!hasRead_) startFallback();
             return;
           }
           // Set as soon as the manager answers, before connections and devices are read: from now
           // on a failure no longer switches to the fallback.
           hasRead_ = true;
           const QVariantMap properties = reply.value();
           read->path.isSatisfied = networkManagerStateIsOnline(properties.value(QStringLiteral("State")).toUInt());
           read->path.isExpensive =
               networkManagerMeteredIsExpensive(properties.value(QStringLiteral("Metered")).toUInt());
           for (const QDBusObjectPath& connection : objectPathsOf(properties.value(QStringLiteral("ActiveConnections"))))
             readConnection(read, connection.path());
           // Must follow the loop: by then each connection has raised the count, so it cannot
           // reach 0 too early. With no connections it reaches 0 now and the path has no
           // interfaces.
           stepDone(read);
         });
  }

  void readConnection(const std::shared_ptr<PathRead>& read, const QString& connection) {
    // Counted before the call is sent, while the caller's own step is still open.
    ++read->pending;
    call(connection, QStringLiteral("Get"), {kActiveConnectionInterface, QStringLiteral("Devices")},
         [this, read](QDBusPendingCallWatcher& watcher) {
           // Get wraps its single value in a variant, unlike GetAll, which answers with a map.
           const QDBusPendingReply<QDBusVariant> reply = watcher;
           // A connection that went away during the read has no devices.
           if (!reply.isError()) {
             for (const QDBusObjectPath& device : objectPathsOf(reply.value().variant())) {
               // Two active connections may name the same device; it is read and listed once.
               if (read->devices.contains(device.path())) continue;
               read->devices.insert(device.path());
               readDevice(read, device.path());
             }
           }
           stepDone(read);
         });
  }

  void readDevice(const std::shared_ptr<PathRead>& read, const QString& device) {
    ++read->pending;
    call(device, QStringLiteral("GetAll"), {kDeviceInterface}, [this, read](QDBusPendingCallWatcher& watcher) {
      const QDBusPendingReply<QVariantMap> reply = watcher;
      // A device that cannot be read is left out, and the path is still reported with the others.
      if (!reply.isError()) {
        const QVariantMap properties = reply.value();
        // Interfaces are listed in the order the replies arrive, so their position carries no
        // meaning.
        read->path.interfaces.push_back(
            {networkManagerDeviceType(properties.value(QStringLiteral("DeviceType")).toUInt()),
             properties.value(QStringLiteral("Interface")).toString()});
      }
      stepDone(read);
    });
  }

  // Closes one step; the last one finishes the read. With one connection on two devices the count
  // goes 1, 2 (connection asked), 1 (manager done), 3 (devices asked), 2 (connection done), 1, 0,
  // and only then is the path reported.
  void stepDone(const std::shared_ptr<PathRead>& read) {
    if (--read->pending > 0) return;
    readInFlight_ = false;
    if (ended_) return;
    // Something changed while this read ran, so its path may mix old and new values; it is dropped
    // and a new read starts.
    if (readAgain_) {
      readAgain_ = false;
      startRead();
      return;
    }
    owner_->report(read->path);
  }

  void startFallback() {
    // The exchange makes the switch happen once, so the signals below are not connected twice.
    if (fallback.exchange(true)) return;
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
      if (QNetworkInformation* information = QNetworkInformation::instance()) {
        // Passing this as context makes the lambda run on the reader's thread, where ended_ may be
        // read without a lock.
        connect(information, &QNetworkInformation::reachabilityChanged, this, [this] { reportFallback(); });
        connect(information, &QNetworkInformation::isMeteredChanged, this, [this] { reportFallback(); });
      }
    }
    // Gives the handler a first path at once; without a loaded backend no signal would follow.
    reportFallback();
  }

  void reportFallback() {
    if (ended_) return;
    NetworkPath path;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
      const QNetworkInterface::InterfaceFlags flags = interface.flags();
      if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
          flags.testFlag(QNetworkInterface::IsLoopBack))
        continue;
      path.interfaces.push_back({qtInterfaceType(interface.type()), interface.name()});
    }
    using Reachability = QNetworkInformation::Reachability;
    const QNetworkInformation* information = QNetworkInformation::instance();
    const Reachability reachability = information ? information->reachability() : Reachability::Unknown;
    // With reachability unknown, a single usable interface is enough to be satisfied. When it is
    // known it decides alone: Local is not satisfied even with interfaces up.
    if (reachability == Reachability::Unknown)
      path.isSatisfied = !path.interfaces.empty();
    else
      path.isSatisfied = reachability == Reachability::Online || reachability == Reachability::Site;
    // A backend chosen for reachability may not support metering; the path then counts as not
    // expensive.
    path.isExpensive = information && information->supports(QNetworkInformation::Feature::Metered) &&
                       information->isMetered();
    owner_->report(path);
  }

  // Not owned. The monitor outlives the reader, as its destructor waits for the thread and then
  // deletes the reader.
  NetworkManagerPathMonitor* owner_;
  std::unique_ptr<QDBusConnection> bus_;
  // These four flags are plain bools because only the reader's thread touches them.
  bool readInFlight_ = false;
  bool readAgain_ = false;
  bool hasRead_ = false;
  bool ended_ = false;
};

// NetworkManagerPathMonitor

NetworkManagerPathMonitor::NetworkManagerPathMonitor() {
  thread_.setObjectName(QStringLiteral("io.tesmor.pimo.system-recovery"));
}

NetworkManagerPathMonitor::~NetworkManagerPathMonitor() {
  // cancel() has the reader end its subscriptions and its thread's loop.
  cancel();
  // Returns at once if the thread was never started. Deleting the reader before this could pull it
  // away from under a running callback.
  thread_.wait();
  delete reader_;
}

void NetworkManagerPathMonitor::start(UpdateHandler handler) {
  {
    std::lock_guard lock(mutex_);
    // A second start, or one after cancel(), does nothing and leaves its handler unused.
    if (started_ || cancelled_) return;
    started_ = true;
    handler_ = std::move(handler);
  }
  reader_ = new NetworkManagerReader(this);
  reader_->moveToThread(&thread_);
  thread_.start(QThread::LowPriority);
  NetworkManagerReader* reader = reader_;
  // Queued so that begin() runs in the new thread's loop; a direct call would create the bus
  // watchers on the caller's thread.
  QMetaObject::invokeMethod(reader, [reader] { reader->begin(); }, Qt::QueuedConnection);
}

void NetworkManagerPathMonitor::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    // report() calls the handler under the same mutex, so once this block is left no call is
    // running and none will follow.
    handler_ = nullptr;
  }
  if (!reader_) return;
  NetworkManagerReader* reader = reader_;
  // Queued behind begin(), so the subscriptions are made before they are removed, even when
  // cancel() comes right after start().
  QMetaObject::invokeMethod(
      reader,
      [reader] {
        reader->end();
        QThread::currentThread()->quit();
      },
      Qt::QueuedConnection);
}

bool NetworkManagerPathMonitor::usesFallback() const { return reader_ && reader_->fallback; }

// Runs the handler on the reader's thread with the mutex held: the handler must not call start()
// or cancel() on this monitor, which would deadlock.
void NetworkManagerPathMonitor::report(const NetworkPath& path) {
  std::lock_guard lock(mutex_);
  if (handler_) handler_(path);
}

// LogindWakeSource

namespace {

class LogindSubscriber : public QObject {
  Q_OBJECT
 public:
  // Both pointers lead into the LogindWakeSource, which waits for this object's thread before it
  // goes away.
  LogindSubscriber(QObject* owner, std::atomic<bool>* subscribed) : owner_(owner), subscribed_(subscribed) {}

  void subscribe() {
    QDBusConnection bus = QDBusConnection::systemBus();
    // Without a bus the flag stays false and no wake is ever reported.
    if (!bus.isConnected()) return;
    *subscribed_ = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                               QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                               this, SLOT(onPrepareForSleep(bool)));
  }

  void unsubscribe() {
    if (!*subscribed_) return;
    QDBusConnection::systemBus().disconnect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(onPrepareForSleep(bool)));
    *subscribed_ = false;
  }

 private:
  // Runs on the subscriber's thread, so the notice is queued to the owner's thread, where
  // onNotice_ is used.
  Q_SLOT void onPrepareForSleep(bool starting) {
    // true: going to sleep; false: the computer has resumed.
    if (!starting) QMetaObject::invokeMethod(owner_, "onResumed", Qt::QueuedConnection);
  }

  QObject* owner_;
  std::atomic<bool>* subscribed_;
};

}  // namespace

LogindWakeSource::LogindWakeSource(QObject* parent) : QObject(parent) {
  thread_.setObjectName(QStringLiteral("io.tesmor.pimo.system-wake"));
}

LogindWakeSource::~LogindWakeSource() {
  // stop() has the subscriber leave the bus and end its thread's loop.
  stop();
  // The subscriber may still be handling a signal until its thread has ended, so it is deleted
  // after this.
  thread_.wait();
  delete subscriber_;
}

void LogindWakeSource::start(std::function<void()> onNotice) {
  // The pointer stays set after stop(), so a stopped source cannot be started again.
  if (subscriber_) return;
  onNotice_ = std::move(onNotice);
  auto* subscriber = new LogindSubscriber(this, &subscribed_);
  subscriber_ = subscriber;
  subscriber->moveToThread(&thread_);
  thread_.start(QThread::LowPriority);
  QMetaObject::invokeMethod(subscriber, [subscriber] { subscriber->subscribe(); }, Qt::QueuedConnection);
}

void LogindWakeSource::stop() {
  // Cleared before the thread has ended: a wake already queued for onResumed() then finds no
  // callback. Call this on the owner's thread, since onNotice_ has no lock.
  onNotice_ = nullptr;
  // Covers a source never started and one whose thread has already ended, where a queued call
  // would not run.
  if (!subscriber_ || !thread_.isRunning()) return;
  auto* subscriber = static_cast<LogindSubscriber*>(subscriber_);
  QMetaObject::invokeMethod(
      subscriber,
      [subscriber] {
        subscriber->unsubscribe();
        QThread::currentThread()->quit();
      },
      Qt::QueuedConnection);
}

bool LogindWakeSource::isSubscribed() const { return subscribed_; }

void LogindWakeSource::onResumed() {
  // The check is needed for a wake that was queued before stop() and delivered after it.
  if (onNotice_) onNotice_();
}

}  // namespace pimo::ui

#include "NetworkPathSource.moc"

#include "moc_NetworkPathSource.cpp"
