/*
 * Decides from the program's information dictionary whether software updates can work, and mirrors
 * the state of an optional driver into observable properties. The constructor validates the
 * settings first, and only valid ones reach the driver factory, so a controller without a driver
 * is a normal state that the methods here handle. The two flags are copies, brought up to date by
 * refreshUpdaterState around the calls that may change them. Reason texts are kept as English
 * catalogue keys and translated only when asked for.
 */
#include "PimoMac/app/AppUpdateController.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonValue>

#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

constexpr qsizetype kSigningKeyBytes = 32;

// A text value, trimmed of white space and line breaks; empty when the key
// is missing or holds no text.
QString trimmedText(const QJsonObject& info, const char* key) {
  // A number, an object or a missing key ends as the same empty string, so callers need one test
  // for all of them.
  const QJsonValue value = info.value(QLatin1String(key));
  return value.isString() ? value.toString().trimmed() : QString();
}

}  // namespace

std::expected<AppUpdateConfiguration, AppUpdateConfiguration::ConfigurationError>
AppUpdateConfiguration::fromInfoDictionary(const QJsonObject& info) {
  const QString feed = trimmedText(info, "SUFeedURL");
  const QUrl url(feed, QUrl::StrictMode);
  // Unparsable text is reported like an absent feed, which keeps the next test for URLs that did
  // parse.
  if (feed.isEmpty() || !url.isValid()) return std::unexpected(ConfigurationError::missingFeedURL);
  if (url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty())
    return std::unexpected(ConfigurationError::insecureFeedURL);
  const QString key = trimmedText(info, "SUPublicEDKey");
  if (key.isEmpty()) return std::unexpected(ConfigurationError::missingPublicKey);
  const auto decoded = QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  // The size counts decoded bytes, not characters: 32 bytes are 44 base64 characters with padding.
  // The Latin-1 and UTF-8 forms agree only for pure ASCII, so a key with any other character is
  // refused.
  if (!decoded || decoded.decoded.size() != kSigningKeyBytes || key.toLatin1() != key.toUtf8())
    return std::unexpected(ConfigurationError::invalidPublicKey);
  return AppUpdateConfiguration{url, key};
}

const char* AppUpdateConfiguration::messageKey(ConfigurationError error) {
  switch (error) {
    case ConfigurationError::missingFeedURL:
      return "Automatic updates are unavailable. Download the latest version from the Pimo website.";
    case ConfigurationError::insecureFeedURL:
      return "The update feed must use HTTPS.";
    case ConfigurationError::missingPublicKey:
      return "Update verification is unavailable. Download the latest version from the Pimo website.";
    case ConfigurationError::invalidPublicKey:
      return "The update signing key is invalid.";
  }
  // Reached only by a value outside the four cases.
  return "Software updates are unavailable.";
}

AppUpdateController::AppUpdateController(const QJsonObject& infoDictionary, DriverFactory makeDriver,
                                         QObject* parent)
    : QObject(parent) {
  const auto configuration = AppUpdateConfiguration::fromInfoDictionary(infoDictionary);
  // Returning here leaves driver_ empty, which turns the later start, check and toggle calls into
  // no-ops.
  if (!configuration) {
    setAvailability({Availability::Kind::unavailable,
                     QString::fromUtf8(AppUpdateConfiguration::messageKey(configuration.error()))});
    return;
  }
  if (makeDriver) driver_ = makeDriver(*configuration);
  if (driver_) {
    setAvailability({Availability::Kind::available, {}});
  } else {
    // No updater for this platform: the settings are sound, updates are not.
    setAvailability({Availability::Kind::unavailable,
                     QString::fromUtf8(AppUpdateConfiguration::messageKey(
                         AppUpdateConfiguration::ConfigurationError::missingFeedURL))});
  }
}

AppUpdateController::~AppUpdateController() = default;

void AppUpdateController::startIfNeeded() {
  if (hasStarted_ || !driver_) return;
  // Set before the driver runs, so a call made from within startUpdater returns at the guard.
  // Without a driver it stays false.
  hasStarted_ = true;
  driver_->startUpdater();
  refreshUpdaterState();
}

void AppUpdateController::refreshUpdaterState() {
  PropertyUpdateGroup group;
  // The null test comes first in each expression, so a missing driver yields false and is not
  // dereferenced.
  setCanCheckForUpdates(driver_ && driver_->canCheckForUpdates());
  setAutomaticallyChecksForUpdates(driver_ && driver_->automaticallyChecksForUpdates());
}

bool AppUpdateController::checkForUpdates() {
  // The decision needs the driver's present answer, not the last mirrored one; the second refresh
  // picks up what starting the check changed.
  refreshUpdaterState();
  if (!driver_ || !canCheckForUpdates()) return false;
  driver_->checkForUpdates();
  refreshUpdaterState();
  return true;
}

void AppUpdateController::setAutomaticChecking(bool value) {
  if (!driver_) return;
  driver_->setAutomaticallyChecksForUpdates(value);
  // Reads the setting back, so the property shows what the driver reports even if it did not take
  // the value.
  refreshUpdaterState();
}

QString AppUpdateController::unavailabilityMessage() const {
  const Availability current = m_availability.value();
  switch (current.kind) {
    case Availability::Kind::appStore:
      return pimo::ui::tr("Updates are managed by the App Store. Open the App Store and choose Updates.");
    case Availability::Kind::unavailable:
      return pimo::ui::tr(current.message);
    // A working updater can still refuse a check for the moment, so this case shares the temporary
    // text.
    case Availability::Kind::available:
    case Availability::Kind::temporarilyUnavailable:
      break;
  }
  return pimo::ui::tr("Update checking is temporarily unavailable. Try again in a moment.");
}

}  // namespace pimo::ui

#include "moc_AppUpdateController.cpp"
