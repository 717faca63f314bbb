#include "PimoMac/support/DesktopSettings.h"

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusVariant>

namespace pimo::ui {

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

QString watchKey(const QString& ns, const QString& key) { return ns + QLatin1Char('\n') + key; }
}  // namespace

QVariant unwrapPortalValue(const QVariant& value) {
  QVariant current = value;
  for (int depth = 0; depth < 8; ++depth) {
    if (current.canConvert<QDBusVariant>() && current.userType() == qMetaTypeId<QDBusVariant>()) {
      current = qvariant_cast<QDBusVariant>(current).variant();
      continue;
    }
    if (current.userType() == qMetaTypeId<QDBusArgument>()) {
      const auto argument = qvariant_cast<QDBusArgument>(current);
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
  if (!bus_.isConnected()) return;
  if (!subscribed_) {
    // Matched without the service name, whose owner Qt would look up first
    // and drop signals until it knew it; the sender is checked in the slot.
    subscribed_ = bus_.connect(QString(), kPath, kInterface, QStringLiteral("SettingChanged"), this,
                               SLOT(onSettingChanged(QDBusMessage)));
  }
  watched_.insert(watchKey(settingsNamespace, key));
  QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  read << settingsNamespace << key;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, settingsNamespace, key](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            const QDBusMessage reply = call->reply();
            // The portal answered (a value, or its own "not found"): it is
            // the one sender whose changes count.
            const bool fromPortal = reply.type() == QDBusMessage::ReplyMessage ||
                                    reply.errorName().startsWith(QLatin1String("org.freedesktop.portal."));
            if (fromPortal && !reply.service().isEmpty()) portalOwner_ = reply.service();
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
            Q_EMIT valueChanged(settingsNamespace, key, unwrapPortalValue(reply.arguments().first()));
          });
}

void DesktopSettings::onSettingChanged(const QDBusMessage& message) {
  if (!portalOwner_.isEmpty() && message.service() != portalOwner_) return;
  const QList<QVariant> arguments = message.arguments();
  if (arguments.size() != 3) return;
  const QString settingsNamespace = arguments.at(0).toString();
  const QString key = arguments.at(1).toString();
  if (!watched_.contains(watchKey(settingsNamespace, key))) return;
  Q_EMIT valueChanged(settingsNamespace, key, unwrapPortalValue(arguments.at(2)));
}

}  // namespace pimo::ui
