// The desktop's settings as the XDG desktop portal publishes them
// (org.freedesktop.portal.Settings on the session bus): each watched key is
// read once, asynchronously, and followed through SettingChanged.
//
//   DesktopSettings& desktop = DesktopSettings::session();
//   connect(&desktop, &DesktopSettings::valueChanged, ...);
//   desktop.watch("org.freedesktop.appearance", "color-scheme");
//
// valueChanged carries the key's value with the portal's variant wrapping
// removed. The portal sends its replies and signals in order, so a change
// that arrives before the reply to a read is never newer than that reply. A key the portal does not have (or no portal at all) is never
// reported: callers keep their fallback.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtDBus/QDBusConnection>

class QDBusMessage;

namespace pimo::ui {

class DesktopSettings : public QObject {
  Q_OBJECT
 public:
  explicit DesktopSettings(const QDBusConnection& bus, QObject* parent = nullptr);
  // On the session bus; made on first use (GUI thread).
  static DesktopSettings& session();

  void watch(const QString& settingsNamespace, const QString& key);

  Q_SIGNAL void valueChanged(const QString& settingsNamespace, const QString& key, const QVariant& value);

 private:
  Q_SLOT void onSettingChanged(const QDBusMessage& message);
  QDBusConnection bus_;
  QSet<QString> watched_;
  QString portalOwner_;  // the unique bus name that answered a read
  bool subscribed_ = false;
};

// The value inside a portal variant, unwrapped however deep.
QVariant unwrapPortalValue(const QVariant& value);

}  // namespace pimo::ui
