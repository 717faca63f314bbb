/*
 * Holds the colour values behind the palette's tokens and ties the running application to the
 * current appearance. Each accessor builds its light and dark pair on the first call and returns
 * the same object afterwards, so callers may keep a pointer to it. The scheme is picked only when
 * color() is called, which is why widgets that paint from tokens need just a repaint. A QPalette
 * stores finished colours instead, so followAppearanceInWindows() rebuilds it on each scheme
 * change before asking the widgets to paint.
 */
#include "PimoMac/views/PimoPalette.h"

#include "PimoMac/support/AccessibilitySettings.h"

#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace pimo::ui {

// The light bytes come first, then the dark ones, with alpha last in each group, as qRgba() takes
// them.
PimoColor PimoColor::fromBytes(quint8 lr, quint8 lg, quint8 lb, quint8 la, quint8 dr, quint8 dg, quint8 db,
                               quint8 da) {
  return PimoColor(qRgba(lr, lg, lb, la), qRgba(dr, dg, db, da));
}

QColor PimoColor::color(qreal opacity) const {
  QColor c = color();
  // Scales the token's own alpha instead of replacing it: an opaque token at 0.72 gets alpha 0.72,
  // while one already at half alpha would get 0.36. The opacity is expected to lie between 0 and
  // 1.
  c.setAlphaF(c.alphaF() * opacity);
  return c;
}

namespace {

// Splits two 0xRRGGBB numbers into bytes and makes both colours opaque. For 0x3D5AFE, shifting by
// 16, 8 and 0 bits and masking gives 0x3D, 0x5A and 0xFE, that is 61, 90 and 254. Bits above the
// lowest 24 are dropped, so an alpha cannot be passed this way.
PimoColor rgb(quint32 light, quint32 dark) {
  return PimoColor::fromBytes((light >> 16) & 0xFF, (light >> 8) & 0xFF, light & 0xFF, 255, (dark >> 16) & 0xFF,
                              (dark >> 8) & 0xFF, dark & 0xFF, 255);
}

}  // namespace

// Defines one accessor per token. The function-local static is built when first asked for, so a
// token can be used even while another file's statics are being initialised.
#define PIMO_TOKEN(name, light, dark)          \
  const PimoColor& PimoPalette::name() {       \
    static const PimoColor token = rgb(light, dark); \
    return token;                              \
  }

// Tokens with equal values, such as accent and focusRing, are still separate objects, so one can
// be changed without touching the other.
PIMO_TOKEN(accent, 0x3D5AFE, 0x7A88FF)
PIMO_TOKEN(unreadIndicator, 0x3D5AFE, 0x7A88FF)
PIMO_TOKEN(focusRing, 0x3D5AFE, 0x7A88FF)
PIMO_TOKEN(primaryText, 0x1D1D1F, 0xF7F8F8)
PIMO_TOKEN(secondaryText, 0x58585F, 0xCBD5E1)
PIMO_TOKEN(tertiaryText, 0x8F8F96, 0x8A8F98)
PIMO_TOKEN(surface, 0xFFFFFF, 0x0F1115)
PIMO_TOKEN(windowBackground, 0xFAFAFA, 0x151922)
PIMO_TOKEN(sidebarBackground, 0xF5F5F7, 0x0D1017)
PIMO_TOKEN(listBackground, 0xFAFAFC, 0x11151D)
PIMO_TOKEN(readerBackground, 0xF6F7FA, 0x161B26)
PIMO_TOKEN(subtleFill, 0xF4F4F5, 0x1A1F29)
PIMO_TOKEN(hoverFill, 0xF4F4F5, 0x1D2634)
PIMO_TOKEN(selectedFill, 0xEFEFF1, 0x202938)
PIMO_TOKEN(pressedFill, 0xDCDCDE, 0x334155)
PIMO_TOKEN(activeSelectionFill, 0xEDF1FF, 0x243258)
PIMO_TOKEN(mutedFill, 0xEBEBEC, 0x1E293B)
PIMO_TOKEN(separator, 0xEBEBEC, 0x1A1D22)
PIMO_TOKEN(controlBorder, 0xD4D4D8, 0x2A2D34)
PIMO_TOKEN(inverseFill, 0x1D1D1F, 0xE2E8F0)
PIMO_TOKEN(inverseText, 0xFFFFFF, 0x0F172A)
PIMO_TOKEN(star, 0xCA8A04, 0xFBBF24)
PIMO_TOKEN(canvas, 0xFFFFFF, 0x0F1115)
PIMO_TOKEN(cardBackground, 0xFAFAFA, 0x151922)
PIMO_TOKEN(cardBorder, 0xEBEBEC, 0x1A1D22)
PIMO_TOKEN(iconTile, 0xF4F4F5, 0x1A1F29)
PIMO_TOKEN(selectedRow, 0xEFEFF1, 0x202938)
PIMO_TOKEN(hoverRow, 0xF4F4F5, 0x1D2634)
PIMO_TOKEN(fieldBorder, 0xD4D4D8, 0x2A2D34)
PIMO_TOKEN(chipFill, 0xF4F4F5, 0x1A1F29)
PIMO_TOKEN(hairline, 0xEBEBEC, 0x1A1D22)
PIMO_TOKEN(successText, 0x166534, 0x86EFAC)
PIMO_TOKEN(warningText, 0x92400E, 0xFDE68A)
PIMO_TOKEN(dangerText, 0xB91C1C, 0xFECACA)

#undef PIMO_TOKEN

const PimoToneColors& PimoPalette::success() {
  // The four values fill PimoToneColors by position: background, foreground, text, border. All
  // have the same type, so a swapped pair would still compile.
  static const PimoToneColors tone{rgb(0xEAF7EE, 0x052E16), rgb(0x15803D, 0x4ADE80), rgb(0x166534, 0x86EFAC),
                                   rgb(0x15803D, 0x052E16)};
  return tone;
}

const PimoToneColors& PimoPalette::warning() {
  static const PimoToneColors tone{rgb(0xFFF4E5, 0x451A03), rgb(0xB45309, 0xFBBF24), rgb(0x92400E, 0xFDE68A),
                                   rgb(0xF5C98A, 0x78350F)};
  return tone;
}

const PimoToneColors& PimoPalette::error() {
  static const PimoToneColors tone{rgb(0xFEE2E2, 0x450A0A), rgb(0xDC2626, 0xF87171), rgb(0xB91C1C, 0xFECACA),
                                   rgb(0xFCA5A5, 0x7F1D1D)};
  return tone;
}

std::span<const PimoPalette::Named> PimoPalette::namedTokens() {
  // The table holds accessor pointers, so building it creates no token, and its static storage
  // keeps the returned span valid. A tone's colours are fields and not functions, so captureless
  // lambdas wrap them to fit the pointer type. Nothing ties this list to the accessors: a new
  // token has to be added here as well to appear in it.
  static const Named named[] = {
      {"accent", &PimoPalette::accent},
      {"unreadIndicator", &PimoPalette::unreadIndicator},
      {"focusRing", &PimoPalette::focusRing},
      {"primaryText", &PimoPalette::primaryText},
      {"secondaryText", &PimoPalette::secondaryText},
      {"tertiaryText", &PimoPalette::tertiaryText},
      {"surface", &PimoPalette::surface},
      {"windowBackground", &PimoPalette::windowBackground},
      {"sidebarBackground", &PimoPalette::sidebarBackground},
      {"listBackground", &PimoPalette::listBackground},
      {"readerBackground", &PimoPalette::readerBackground},
      {"subtleFill", &PimoPalette::subtleFill},
      {"hoverFill", &PimoPalette::hoverFill},
      {"selectedFill", &PimoPalette::selectedFill},
      {"pressedFill", &PimoPalette::pressedFill},
      {"activeSelectionFill", &PimoPalette::activeSelectionFill},
      {"mutedFill", &PimoPalette::mutedFill},
      {"separator", &PimoPalette::separator},
      {"controlBorder", &PimoPalette::controlBorder},
      {"inverseFill", &PimoPalette::inverseFill},
      {"inverseText", &PimoPalette::inverseText},
      {"star", &PimoPalette::star},
      {"canvas", &PimoPalette::canvas},
      {"cardBackground", &PimoPalette::cardBackground},
      {"cardBorder", &PimoPalette::cardBorder},
      {"iconTile", &PimoPalette::iconTile},
      {"selectedRow", &PimoPalette::selectedRow},
      {"hoverRow", &PimoPalette::hoverRow},
      {"fieldBorder", &PimoPalette::fieldBorder},
      {"chipFill", &PimoPalette::chipFill},
      {"hairline", &PimoPalette::hairline},
      {"successText", &PimoPalette::successText},
      {"warningText", &PimoPalette::warningText},
      {"dangerText", &PimoPalette::dangerText},
      {"success.background", []() -> const PimoColor& { return PimoPalette::success().background; }},
      {"success.foreground", []() -> const PimoColor& { return PimoPalette::success().foreground; }},
      {"success.text", []() -> const PimoColor& { return PimoPalette::success().text; }},
      {"success.border", []() -> const PimoColor& { return PimoPalette::success().border; }},
      {"warning.background", []() -> const PimoColor& { return PimoPalette::warning().background; }},
      {"warning.foreground", []() -> const PimoColor& { return PimoPalette::warning().foreground; }},
      {"warning.text", []() -> const PimoColor& { return PimoPalette::warning().text; }},
      {"warning.border", []() -> const PimoColor& { return PimoPalette::warning().border; }},
      {"error.background", []() -> const PimoColor& { return PimoPalette::error().background; }},
      {"error.foreground", []() -> const PimoColor& { return PimoPalette::error().foreground; }},
      {"error.text", []() -> const PimoColor& { return PimoPalette::error().text; }},
      {"error.border", []() -> const PimoColor& { return PimoPalette::error().border; }},
  };
  return named;
}

namespace {

// Resolves the tokens for the scheme in force at the moment of the call; the result does not
// follow later changes.
QPalette tokenPalette() {
  QPalette p;
  const auto set = [&p](QPalette::ColorRole role, const PimoColor& token) {
    p.setColor(QPalette::All, role, token.color());
  };
  set(QPalette::Window, PimoPalette::windowBackground());
  set(QPalette::WindowText, PimoPalette::primaryText());
  set(QPalette::Base, PimoPalette::surface());
  set(QPalette::AlternateBase, PimoPalette::listBackground());
  set(QPalette::Text, PimoPalette::primaryText());
  set(QPalette::Button, PimoPalette::surface());
  set(QPalette::ButtonText, PimoPalette::primaryText());
  set(QPalette::PlaceholderText, PimoPalette::tertiaryText());
  set(QPalette::Highlight, PimoPalette::accent());
  set(QPalette::HighlightedText, PimoPalette::inverseText());
  set(QPalette::ToolTipBase, PimoPalette::surface());
  set(QPalette::ToolTipText, PimoPalette::primaryText());
  set(QPalette::Link, PimoPalette::accent());
  set(QPalette::Mid, PimoPalette::controlBorder());
  set(QPalette::Midlight, PimoPalette::separator());
  // These have to come after the set() calls, which write the active, inactive and disabled groups
  // alike and would otherwise overwrite the paler disabled text.
  p.setColor(QPalette::Disabled, QPalette::WindowText, PimoPalette::tertiaryText().color());
  p.setColor(QPalette::Disabled, QPalette::Text, PimoPalette::tertiaryText().color());
  p.setColor(QPalette::Disabled, QPalette::ButtonText, PimoPalette::tertiaryText().color());
  return p;
}

}  // namespace

// To be called once: a second call would take our own palette for the desktop's and connect the
// handlers again.
void followAppearanceInWindows(QApplication& app) {
  // The desktop's own palette, before ours replaces it, says light or dark
  // when the portal does not.
  const bool desktopDark = app.palette().color(QPalette::Window).lightness() < 128;
  Appearance& appearance = Appearance::instance();
  // Keeps the answer and not the palette, which is ours from apply() on. Lightness runs from 0 to
  // 255: a window colour of 0xFAFAFA has 250 and counts as light.
  appearance.setFallback([desktopDark] { return desktopDark ? ColorScheme::dark : ColorScheme::light; });
  const auto apply = [] {
    QApplication::setPalette(tokenPalette());
    // Widgets that paint from tokens do not depend on the palette, so they are asked to repaint as
    // well. update() only schedules the paint.
    for (QWidget* widget : QApplication::allWidgets()) widget->update();
  };
  QObject::connect(&appearance, &Appearance::colorSchemeChanged, &app, apply);
  // Outlines are drawn heavier at increased contrast: repaint for it too.
  QObject::connect(&AccessibilitySettings::instance(), &AccessibilitySettings::increasedContrastChanged, &app, [] {
    // The palette stays as it is, since no token depends on contrast.
    for (QWidget* widget : QApplication::allWidgets()) widget->update();
  });
  // Sets the first palette without waiting for a change signal; the fallback is already in place
  // for it.
  apply();
}

}  // namespace pimo::ui
