// The desktop's accessibility preferences that the views follow.
//
// increasedContrast: PIMO_INCREASED_CONTRAST=1 (tests), else the portal's
//   org.freedesktop.appearance contrast (1: higher), or GNOME's
//   org.gnome.desktop.a11y.interface high-contrast where the portal has it;
//   else off. Outlines are drawn heavier while it is on.
// reducedMotion: PIMO_REDUCED_MOTION=1 (tests), else the portal's
//   org.freedesktop.appearance reduced-motion (1: reduce), or GNOME's
//   org.gnome.desktop.interface enable-animations turned off; else off.
//   Every animation is instant while it is on (AppMotion).
//
// Either is read asynchronously once followDesktop() was called and
// followed through the portal's SettingChanged. GUI thread only, except
// that reading the current values is safe from any thread.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QProperty>

#include <atomic>
#include <optional>

namespace pimo::ui {

class DesktopSettings;

class AccessibilitySettings : public QObject {
  Q_OBJECT
 public:
  static AccessibilitySettings& instance();

  bool increasedContrast() const { return contrastNow_.load(); }
  bool reducedMotion() const { return motionNow_.load(); }
  QBindable<bool> bindableIncreasedContrast() { return QBindable<bool>(&increasedContrast_); }
  QBindable<bool> bindableReducedMotion() { return QBindable<bool>(&reducedMotion_); }
  Q_SIGNAL void increasedContrastChanged();
  Q_SIGNAL void reducedMotionChanged();

  void followDesktop(DesktopSettings& desktop);
  // Fixes the values (tests and the inspection tool); nullopt: the sources.
  void overrideIncreasedContrast(std::optional<bool> on);
  void overrideReducedMotion(std::optional<bool> on);

 private:
  explicit AccessibilitySettings(QObject* parent = nullptr);
  void update();
  struct Sources {
    std::optional<bool> forced;    // environment or override
    std::optional<bool> portal;    // org.freedesktop.appearance
    std::optional<bool> gnome;     // GNOME's key, already turned the same way
    bool value() const { return forced ? *forced : portal ? *portal : gnome.value_or(false); }
  };
  Sources contrast_;
  Sources motion_;
  std::atomic<bool> contrastNow_{false};
  std::atomic<bool> motionNow_{false};
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AccessibilitySettings, bool, increasedContrast_, false,
                                       &AccessibilitySettings::increasedContrastChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AccessibilitySettings, bool, reducedMotion_, false,
                                       &AccessibilitySettings::reducedMotionChanged)
};

}  // namespace pimo::ui
