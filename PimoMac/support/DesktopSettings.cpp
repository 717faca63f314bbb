/*
 * Reads desktop settings from the portal and reports them, and their later changes, through
 * valueChanged. The first watch() queues its key and asks the bus who owns the portal's name; the
 * answer subscribes to SettingChanged and then sends the queued reads. Once the owner is known,
 * watch() reads directly. Nothing here waits for a reply, so values arrive after watch() has
 * returned.
 */
#include "PimoMac/support/DesktopSettings.h"

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusVariant>

#include <utility>

namespace pimo::ui {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// The line break keeps pairs apart that would join to the same text: "a" with "bc" and "ab" with
// "c".
QString watchKey(const QString& ns, const QString& key) { return ns + QLatin1Char('\n') + key; }
}  // namespace

// Peels one variant layer per pass, at most eight. A uint 1 wrapped twice takes two passes, and
// the third finds a plain value and stops. Listeners can then call toUInt() or toBool() directly.
QVariant unwrapPortalValue(const QVariant& value) {
  QVariant current = value;
  for (int depth = 0; depth < 8; ++depth) {
    if (current.canConvert<QDBusVariant>() && current.userType() == qMetaTypeId<QDBusVariant>()) {
      current = qvariant_cast<QDBusVariant>(current).variant();
      continue;
    }
    if (current.userType() == qMetaTypeId<QDBusArgument>()) {
      const auto argument = qvariant_cast<QDBusArgument>(current);
      // Only a variant is extracted; an argument holding another type, such as an array, is
      // returned as it is.
      if (argument.currentType() == QDBusArgument::VariantType) {
        QDBusVariant inner;
        argument >> inner;
        current = inner.variant();
        continue;
      }
    }
    break;
  }
  return current;
}

DesktopSettings::DesktopSettings(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {}

DesktopSettings& DesktopSettings::session() {
  static DesktopSettings* settings = new DesktopSettings(QDBusConnection::sessionBus());
  return *settings;
}

void DesktopSettings::watch(const QString& settingsNamespace, const QString& key) {
  // Without a bus connection the key is not even remembered, and no value is reported for it.
  if (!bus_.isConnected()) return;
  watched_.insert(watchKey(settingsNamespace, key));
  // A known owner means the subscription is already in place, so the read can go out at once.
  if (!portalOwner_.isEmpty()) {
    read(settingsNamespace, key);
    return;
  }
  pendingReads_.append({settingsNamespace, key});
  resolvePortalOwner();
}

void DesktopSettings::resolvePortalOwner() {
  // Watches made before the answer share one lookup: five queued keys cost one GetNameOwner call
  // and then five reads.
  if (resolving_) return;
  resolving_ = true;
  QDBusMessage ask = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
  ask << kService;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    resolving_ = false;
    const QDBusMessage reply = call->reply();
    const QList<QVariant> arguments = reply.arguments();
    if (reply.type() != QDBusMessage::ReplyMessage || arguments.isEmpty()) {
      // No portal on this bus: nothing is reported, a later watch asks again.
      pendingReads_.clear();
      return;
    }
    // From here on watch() skips the queue, and onSettingChanged() has a sender to compare with.
    portalOwner_ = arguments.first().toString();
    // Matched without the service name, whose owner Qt would look up again
    // and drop signals until it knew it; the sender is checked in the slot.
    // Subscribed before the reads, so no change between a read's reply and
    // the subscription goes unseen.
    bus_.connect(QString(), kPath, kInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(onSettingChanged(QDBusMessage)));
    const auto reads = std::exchange(pendingReads_, {});
    for (const auto& [settingsNamespace, key] : reads) read(settingsNamespace, key);
  });
}

void DesktopSettings::read(const QString& settingsNamespace, const QString& key) {
  QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  message << settingsNamespace << key;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
  // The namespace and key are captured by value, because the reply comes after the caller's
  // references may have ended.
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, settingsNamespace, key](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            const QDBusMessage reply = call->reply();
            // A failed read emits nothing, so a listener's source stays unset instead of turning
            // false, and its next source can answer.
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
            Q_EMIT valueChanged(settingsNamespace, key, unwrapPortalValue(reply.arguments().first()));
          });
}

void DesktopSettings::onSettingChanged(const QDBusMessage& message) {
  // The subscription matches any sender, so only signals from the owner's unique bus name pass.
  if (portalOwner_.isEmpty() || message.service() != portalOwner_) return;
  const QList<QVariant> arguments = message.arguments();
  if (arguments.size() != 3) return;
  const QString settingsNamespace = arguments.at(0).toString();
  const QString key = arguments.at(1).toString();
  // The signal covers every setting of the portal; keys nobody watches stop here.
  if (!watched_.contains(watchKey(settingsNamespace, key))) return;
  Q_EMIT valueChanged(settingsNamespace, key, unwrapPortalValue(arguments.at(2)));
}

}  // namespace pimo::ui

#include "moc_DesktopSettings.cpp"
