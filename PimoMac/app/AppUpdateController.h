// Software updates: whether they can work at all (the update settings of the
// program's information dictionary), the updater, started once at launch,
// and its state mirrored into properties that the menu command and the
// settings pane follow.
//
// The information dictionary is the installed data file
// share/pimo/bundle.json (client/AppBundle.h; keys "SUFeedURL" and
// "SUPublicEDKey"). This platform has no updater driver: even valid settings
// leave updates unavailable with the "download the latest version" message.
// A driver added later must verify the Ed25519 signature of an artifact,
// against the key checked here, before it installs or runs anything.
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <expected>
#include <functional>
#include <memory>

#include "PimoMac/support/Observable.h"

namespace pimo::ui {

struct AppUpdateConfiguration {
  enum class ConfigurationError { missingFeedURL, insecureFeedURL, missingPublicKey, invalidPublicKey };

  QUrl feedURL;        // always https
  QString publicEDKey;  // as found (trimmed): base64 of 32 bytes

  // The first failure wins, in the order of the cases.
  static std::expected<AppUpdateConfiguration, ConfigurationError> fromInfoDictionary(const QJsonObject& info);
  // The English text of an error (a key of the catalogue).
  static const char* messageKey(ConfigurationError error);
};

// The updater behind the controller; none exists on this platform.
class AppUpdateDriver {
 public:
  virtual ~AppUpdateDriver() = default;
  virtual void startUpdater() = 0;
  virtual void checkForUpdates() = 0;
  virtual bool canCheckForUpdates() const = 0;
  virtual bool automaticallyChecksForUpdates() const = 0;
  virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
};

struct AppUpdateAvailability {
  enum class Kind { available, appStore, temporarilyUnavailable, unavailable };
  Kind kind = Kind::temporarilyUnavailable;
  QString message;  // the reason text of `unavailable` (a catalogue key)
  bool operator==(const AppUpdateAvailability&) const = default;
};

class AppUpdateController : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(AppUpdateController)
  PIMO_OBSERVABLE(pimo::ui::AppUpdateAvailability, availability, Availability)
  PIMO_OBSERVABLE(bool, canCheckForUpdates, CanCheckForUpdates)
  PIMO_OBSERVABLE(bool, automaticallyChecksForUpdates, AutomaticallyChecksForUpdates)
 public:
  using Availability = AppUpdateAvailability;
  // Makes the updater for valid settings; the program passes none.
  using DriverFactory = std::function<std::unique_ptr<AppUpdateDriver>(const AppUpdateConfiguration&)>;

  explicit AppUpdateController(const QJsonObject& infoDictionary, DriverFactory makeDriver = {},
                               QObject* parent = nullptr);
  ~AppUpdateController() override;

  AppUpdateDriver* driver() const { return driver_.get(); }
  bool hasStarted() const { return hasStarted_; }

  // Starts the updater once, when there is one.
  void startIfNeeded();
  // Copies the updater's two flags (both false without one).
  void refreshUpdaterState();
  // The menu command's and the settings button's check: true when a check
  // was started, false when none could (the menu then explains why).
  bool checkForUpdates();
  // The settings toggle: sets the updater's automatic checks, when there is one.
  void setAutomaticChecking(bool value);
  // Why no check can start, in the current language.
  QString unavailabilityMessage() const;

 private:
  std::unique_ptr<AppUpdateDriver> driver_;
  bool hasStarted_ = false;
};

}  // namespace pimo::ui

Q_DECLARE_METATYPE(pimo::ui::AppUpdateAvailability)
