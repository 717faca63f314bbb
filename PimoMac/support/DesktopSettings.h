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
// that arrives before the reply to a read is never newer than that reply.
// A key the portal does not have (or no portal at all) is never reported:
// callers keep their fallback.
//
// Only the portal's own changes count: its unique bus name is asked of the
// bus (GetNameOwner, asynchronously) before the first read and the
// subscription, and a SettingChanged from any other sender is dropped,
// also while that answer is still on its way.
#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPair>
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
  void resolvePortalOwner();
  void read(const QString& settingsNamespace, const QString& key);
  QDBusConnection bus_;
  QSet<QString> watched_;
  QList<QPair<QString, QString>> pendingReads_;  // asked before the owner was known
  QString portalOwner_;                          // the portal's unique bus name
  bool resolving_ = false;
};

// The value inside a portal variant, unwrapped however deep.
QVariant unwrapPortalValue(const QVariant& value);

}  // namespace pimo::ui
