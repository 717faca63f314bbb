// Light or dark: the one appearance every view paints in.
//
// Sources, first that answers:
//   1. PIMO_APPEARANCE=light|dark in the environment (tests), or override()
//      (the inspection tool);
//   2. the desktop portal's org.freedesktop.appearance color-scheme
//      (1 prefers dark, 2 prefers light), read asynchronously and followed
//      through SettingChanged once followDesktop() was called;
//   3. the fallback the views install (the lightness of the desktop's
//      palette); light without one.
//
//   Appearance& appearance = Appearance::instance();
//   QColor c = token.color(appearance.colorScheme());
//   connect(&appearance, &Appearance::colorSchemeChanged, ...);
//
// The views layer repaints every window on a change (PimoPalette.h).
// GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QProperty>

#include <functional>
#include <optional>

namespace pimo::ui {

class DesktopSettings;

enum class ColorScheme { light, dark };

class Appearance : public QObject {
  Q_OBJECT
 public:
  static Appearance& instance();

  ColorScheme colorScheme() const { return scheme_.value(); }
  bool isDark() const { return colorScheme() == ColorScheme::dark; }
  QBindable<ColorScheme> bindableColorScheme() { return QBindable<ColorScheme>(&scheme_); }
  Q_SIGNAL void colorSchemeChanged();

  // Reads and follows the portal (a no-op under PIMO_APPEARANCE).
  void followDesktop(DesktopSettings& desktop);
  // The answer when neither the environment nor the portal has one.
  void setFallback(std::function<ColorScheme()> fallback);
  // Fixes the appearance (nullopt: back to the sources above).
  void override(std::optional<ColorScheme> scheme);
  // Asks the sources again (after the fallback's input changed).
  void refresh();

  // PIMO_APPEARANCE's value, if it names one.
  static std::optional<ColorScheme> environmentScheme();
  // The portal's color-scheme value: 1 dark, 2 light, anything else none.
  static std::optional<ColorScheme> portalScheme(const QVariant& value);

 private:
  explicit Appearance(QObject* parent = nullptr);
  std::optional<ColorScheme> override_;
  std::optional<ColorScheme> portal_;
  std::function<ColorScheme()> fallback_;
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(Appearance, ColorScheme, scheme_, ColorScheme::light,
                                       &Appearance::colorSchemeChanged)
};

}  // namespace pimo::ui
