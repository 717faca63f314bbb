/*
 * Merges up to three sources for each of two on/off preferences into one value, ranked forced,
 * then portal, then GNOME. The constructor, the overrides and the desktop handler each write one
 * source and then call update(), which publishes the result to an atomic and to a bindable
 * property. Desktop values arrive only after followDesktop().
 */
#include "PimoMac/support/AccessibilitySettings.h"

#include <QtCore/QVariant>

#include "PimoMac/support/DesktopSettings.h"

namespace pimo::ui {

namespace {

// An unset variable gives nullopt and leaves the choice to the desktop. A set one decides either
// way: " Yes " gives true, while "0" or an empty value gives false.
std::optional<bool> environmentFlag(const char* name) {
  if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
  const QByteArray value = qgetenv(name).trimmed().toLower();
  return value == "1" || value == "true" || value == "yes";
}

const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kGnomeA11y = QStringLiteral("org.gnome.desktop.a11y.interface");
const QString kGnomeInterface = QStringLiteral("org.gnome.desktop.interface");

}  // namespace

AccessibilitySettings::AccessibilitySettings(QObject* parent) : QObject(parent) {
  contrast_.forced = environmentFlag("PIMO_INCREASED_CONTRAST");
  motion_.forced = environmentFlag("PIMO_REDUCED_MOTION");
  update();
}

AccessibilitySettings& AccessibilitySettings::instance() {
  static AccessibilitySettings* settings = new AccessibilitySettings();
  return *settings;
}

void AccessibilitySettings::followDesktop(DesktopSettings& desktop) {
  connect(&desktop, &DesktopSettings::valueChanged, this,
          [this](const QString& ns, const QString& key, const QVariant& value) {
            // Only 1 turns it on. A 0 is stored as false, not nullopt, so it still outranks
            // GNOME's answer.
            if (ns == kAppearance && key == QLatin1String("contrast"))
              contrast_.portal = value.toUInt() == 1;
            else if (ns == kGnomeA11y && key == QLatin1String("high-contrast"))
              contrast_.gnome = value.toBool();
            else if (ns == kAppearance && key == QLatin1String("reduced-motion"))
              motion_.portal = value.toUInt() == 1;
            else if (ns == kGnomeInterface && key == QLatin1String("enable-animations"))
              motion_.gnome = !value.toBool();
            else
              return;
            update();
          });
  desktop.watch(kAppearance, QStringLiteral("contrast"));
  desktop.watch(kGnomeA11y, QStringLiteral("high-contrast"));
  desktop.watch(kAppearance, QStringLiteral("reduced-motion"));
  desktop.watch(kGnomeInterface, QStringLiteral("enable-animations"));
}

void AccessibilitySettings::overrideIncreasedContrast(std::optional<bool> on) {
  // nullopt returns to the environment variable, read afresh, and to the desktop only if that is
  // unset.
  contrast_.forced = on ? on : environmentFlag("PIMO_INCREASED_CONTRAST");
  update();
}

void AccessibilitySettings::overrideReducedMotion(std::optional<bool> on) {
  motion_.forced = on ? on : environmentFlag("PIMO_REDUCED_MOTION");
  update();
}

// Both atomics are written before either property, so a handler run by a property's change signal
// already reads the new values through the getters.
void AccessibilitySettings::update() {
  contrastNow_ = contrast_.value();
  motionNow_ = motion_.value();
  increasedContrast_ = contrast_.value();
  reducedMotion_ = motion_.value();
}

}  // namespace pimo::ui

#include "moc_AccessibilitySettings.cpp"
