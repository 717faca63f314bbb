// The count on the application's launcher icon, where the desktop shows one:
// the signal com.canonical.Unity.LauncherEntry.Update from the object
// /io/tesmor/pimo/launcher on the session bus, for
// "application://io.tesmor.pimo.desktop".
//
//   LauncherBadge badge;
//   badge.setBadgeLabel(QStringLiteral("12"));   // count 12, visible
//   badge.setBadgeLabel(QStringLiteral("999+")); // count 1000, visible
//   badge.setBadgeLabel(std::nullopt);           // count 0, hidden
//
// Emitting a signal never waits for anyone; without a bus nothing happens.
#pragma once

#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusConnection>

#include <optional>

namespace pimo::ui {

class BadgeSink {
 public:
  virtual ~BadgeSink() = default;
  // None removes the badge; otherwise a decimal number or "999+".
  virtual void setBadgeLabel(const std::optional<QString>& label) = 0;
};

class LauncherBadge : public BadgeSink {
 public:
  static constexpr const char* kAppURI = "application://io.tesmor.pimo.desktop";
  static constexpr const char* kObjectPath = "/io/tesmor/pimo/launcher";

  explicit LauncherBadge(QDBusConnection bus = QDBusConnection::sessionBus()) : bus_(std::move(bus)) {}
  void setBadgeLabel(const std::optional<QString>& label) override;

  // The properties of one label: {"count": int64, "count-visible": bool}.
  static QVariantMap propertiesFor(const std::optional<QString>& label);

 private:
  QDBusConnection bus_;
};

}  // namespace pimo::ui
