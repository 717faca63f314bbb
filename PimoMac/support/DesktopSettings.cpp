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
    subscribed_ = bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                               SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  }
  watched_.insert(watchKey(settingsNamespace, key));
  pendingReads_.insert(watchKey(settingsNamespace, key));
  QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
  read << settingsNamespace << key;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, settingsNamespace, key](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            const QDBusMessage reply = call->reply();
            const QString name = watchKey(settingsNamespace, key);
            pendingReads_.remove(name);
            if (changedBeforeRead_.remove(name)) return;
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
            Q_EMIT valueChanged(settingsNamespace, key, unwrapPortalValue(reply.arguments().first()));
          });
}

void DesktopSettings::onSettingChanged(const QString& settingsNamespace, const QString& key,
                                       const QDBusVariant& value) {
  const QString name = watchKey(settingsNamespace, key);
  if (!watched_.contains(name)) return;
  if (pendingReads_.contains(name)) changedBeforeRead_.insert(name);
  Q_EMIT valueChanged(settingsNamespace, key, unwrapPortalValue(value.variant()));
}

}  // namespace pimo::ui
