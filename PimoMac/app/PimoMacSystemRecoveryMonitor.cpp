/*
 * Turns network changes, wakes from sleep and application activations into one delayed request for
 * recovery. Each event reaches a handler on the GUI thread, which updates the shared policy_ and
 * schedules a delivery if none is waiting, so a burst of events gives a single request. The path
 * monitor reports on its own thread, and its updates are queued to the GUI thread first. Handlers
 * act only between start and stop, and stop also cancels a waiting delivery.
 */
#include "PimoMac/app/PimoMacSystemRecoveryMonitor.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QLoggingCategory>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QThread>

#include <algorithm>

Q_LOGGING_CATEGORY(systemRecoveryLog, "pimo.app", QtInfoMsg)

namespace pimo::ui {

namespace {

void requireRecoveryMonitorThread(const char* where) {
  const QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() != app->thread()) qFatal("%s runs on the GUI thread only", where);
}

QString signatureFlag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

// The name becomes part of pathSignature, so two types with the same text could no longer be told
// apart there. A value outside the listed cases counts as other.
QString networkInterfaceTypeName(NetworkInterfaceType type) {
  switch (type) {
    case NetworkInterfaceType::wifi:
      return QStringLiteral("wifi");
    case NetworkInterfaceType::cellular:
      return QStringLiteral("cellular");
    case NetworkInterfaceType::wiredEthernet:
      return QStringLiteral("wiredEthernet");
    case NetworkInterfaceType::loopback:
      return QStringLiteral("loopback");
    case NetworkInterfaceType::other:
      break;
  }
  return QStringLiteral("other");
}

PimoMacConnectivityState connectivityOf(const NetworkPath& path) {
  return path.isSatisfied ? PimoMacConnectivityState::online : PimoMacConnectivityState::offline;
}

// Builds a text that differs when the interfaces or the path's properties differ. A plain wifi
// path on wlan0 gives "wifi:wlan0:false:false:true:false:false": the interface, then expensive,
// constrained, wifi, wired and other.
QString pathSignature(const NetworkPath& path) {
  QStringList items;
  bool usesWifi = false;
  bool usesWired = false;
  bool usesOther = false;
  for (const NetworkPathInterface& interface : path.interfaces) {
    items << networkInterfaceTypeName(interface.type) + QLatin1Char(':') + interface.name;
    usesWifi = usesWifi || interface.type == NetworkInterfaceType::wifi;
    usesWired = usesWired || interface.type == NetworkInterfaceType::wiredEthernet;
    usesOther = usesOther || interface.type == NetworkInterfaceType::other;
  }
  // Sorted so that the same interfaces reported in another order give the same signature and do
  // not look like a path change.
  std::sort(items.begin(), items.end());
  QString signature = items.join(QLatin1Char('|'));
  for (bool flag : {path.isExpensive, path.isConstrained, usesWifi, usesWired, usesOther})
    signature += QLatin1Char(':') + signatureFlag(flag);
  return signature;
}

PimoMacSystemRecoveryMonitor::PimoMacSystemRecoveryMonitor(std::unique_ptr<NetworkPathMonitor> pathMonitor,
                                                           std::unique_ptr<PimoMacNoticeSource> wakeSource,
                                                           std::unique_ptr<PimoMacNoticeSource> activationSource,
                                                           Clock& clock, std::function<void()> requestRecovery,
                                                           QObject* parent)
    : QObject(parent),
      pathMonitor_(std::move(pathMonitor)),
      wakeSource_(std::move(wakeSource)),
      activationSource_(std::move(activationSource)),
      clock_(clock),
      requestRecovery_(std::move(requestRecovery)) {}

// A monitor destroyed while started still stops its sources and its waiting delivery. The thread
// check in stop therefore holds for destruction too.
PimoMacSystemRecoveryMonitor::~PimoMacSystemRecoveryMonitor() { stop(); }

void PimoMacSystemRecoveryMonitor::start() {
  requireRecoveryMonitorThread("PimoMacSystemRecoveryMonitor::start");
  // A second start is ignored, as it would register the callbacks again. After a stop the monitor
  // can start anew, and policy_ keeps its last connectivity and signature.
  if (isStarted_) return;
  isStarted_ = true;
  QPointer<PimoMacSystemRecoveryMonitor> self(this);
  if (pathMonitor_) {
    // On the path monitor's thread: two values, then the hop to the GUI
    // thread; no state of the monitor is touched here.
    pathMonitor_->start([self](const NetworkPath& path) {
      const PimoMacConnectivityState connectivity = connectivityOf(path);
      const QString signature = pathSignature(path);
      QCoreApplication* app = QCoreApplication::instance();
      if (!app) return;
      // Queued on the application object, so self is tested only inside the call, on the GUI
      // thread.
      QMetaObject::invokeMethod(
          app,
          [self, connectivity, signature] {
            if (self) self->handlePathUpdate(connectivity, signature);
          },
          Qt::QueuedConnection);
    });
  }
  if (activationSource_) {
    activationSource_->start([self] {
      if (self) self->handleActivation();
    });
  }
  if (wakeSource_) {
    wakeSource_->start([self] {
      if (self) self->handleWake();
    });
  }
}

void PimoMacSystemRecoveryMonitor::stop() {
  requireRecoveryMonitorThread("PimoMacSystemRecoveryMonitor::stop");
  if (!isStarted_) return;
  // Cleared before the sources stop, so a notice that still arrives is dropped by its handler.
  isStarted_ = false;
  if (pathMonitor_) pathMonitor_->cancel();
  if (wakeSource_) wakeSource_->stop();
  if (activationSource_) activationSource_->stop();
  if (deliveryTask_) {
    deliveryTask_.cancel();
    deliveryTask_ = {};
  }
}

void PimoMacSystemRecoveryMonitor::handlePathUpdate(PimoMacConnectivityState connectivity, const QString& signature) {
  requireRecoveryMonitorThread("PimoMacSystemRecoveryMonitor::handlePathUpdate");
  // An update that was already on its way when the monitor stopped.
  if (!isStarted_) return;
  // Going offline keeps the last signature and a pending wake, and does not cancel a delivery that
  // is already waiting.
  if (connectivity != PimoMacConnectivityState::online) {
    policy_.connectivity = connectivity;
    return;
  }
  // The old connectivity, signature and pending flag are read before the lines below overwrite
  // them. Online with signature A, then online with B, is a path change; A again is not. Offline
  // and back with A still asks for recovery, through the offline test.
  const PimoMacConnectivityState previous = policy_.connectivity;
  const bool pathChanged = previous == PimoMacConnectivityState::online && policy_.lastPathSignature &&
                           *policy_.lastPathSignature != signature;
  const bool wasPending = policy_.recoveryPendingOnline;
  policy_.lastPathSignature = signature;
  policy_.connectivity = PimoMacConnectivityState::online;
  policy_.recoveryPendingOnline = false;
  if (previous == PimoMacConnectivityState::offline || wasPending || pathChanged) {
    // A waiting delivery covers this event too, and its delay is not restarted.
    if (!deliveryTask_) scheduleRecoveryDelivery();
  }
}

void PimoMacSystemRecoveryMonitor::handleWake() {
  requireRecoveryMonitorThread("PimoMacSystemRecoveryMonitor::handleWake");
  if (!isStarted_) return;
  if (policy_.connectivity != PimoMacConnectivityState::online) {
    // A wake often comes before the network is back, so it is remembered and the next online
    // update schedules the delivery.
    policy_.recoveryPendingOnline = true;
    return;
  }
  if (!deliveryTask_) scheduleRecoveryDelivery();
}

// Unlike a wake, an activation schedules a delivery whatever the connectivity is, and it leaves a
// pending wake as it was.
void PimoMacSystemRecoveryMonitor::handleActivation() {
  requireRecoveryMonitorThread("PimoMacSystemRecoveryMonitor::handleActivation");
  if (!isStarted_) return;
  if (!deliveryTask_) scheduleRecoveryDelivery();
}

void PimoMacSystemRecoveryMonitor::scheduleRecoveryDelivery() {
  requireRecoveryMonitorThread("PimoMacSystemRecoveryMonitor::scheduleRecoveryDelivery");
  Task<void> delivery = deliverAfterDelay();
  // The task is suspended in its sleep (or has already ended, cancelled).
  if (!delivery.isFinished()) deliveryTask_ = delivery.handle();
}

// Runs on the monitor's context: a monitor that is destroyed ends it.
Task<void> PimoMacSystemRecoveryMonitor::deliverAfterDelay() {
  const CancellationToken token = co_await currentTaskToken();
  const bool elapsed = co_await clock_.sleepFor(deliveryDelay, token);
  // The token is tested as well, for a cancel that comes after the sleep has elapsed but before
  // this task goes on.
  if (!elapsed || token.isCancelled()) co_return;
  // Cleared before the request, so an event that arrives during requestRecovery_ can schedule the
  // next delivery.
  deliveryTask_ = {};
  qCInfo(systemRecoveryLog, "system recovery delivered");
  if (requestRecovery_) requestRecovery_();
}

}  // namespace pimo::ui

#include "moc_PimoMacSystemRecoveryMonitor.cpp"
