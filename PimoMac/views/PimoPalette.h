// The application's colours: named tokens, each a light and a dark colour,
// resolved when painting from the current appearance (Appearance.h).
//
//   painter.setPen(PimoPalette::primaryText().color());
//   painter.setBrush(PimoPalette::accent().color(0.12));        // at 12 % opacity
//   PimoPalette::success().border.color(ColorScheme::dark);
//
// Any scheme other than dark resolves to the light colour. Every token, and
// every tone record as a whole, is made once on first use (from any thread)
// and shared. Views read tokens in paintEvent, so a change of appearance
// needs nothing of them but a repaint, which followAppearanceInWindows()
// arranges for every window.
#pragma once

#include <QtGui/QColor>

#include <span>

#include "PimoMac/support/Appearance.h"

class QApplication;

namespace pimo::ui {

class PimoColor {
 public:
  constexpr PimoColor(QRgb light, QRgb dark) : light_(light), dark_(dark) {}
  // A token from light and dark red, green, blue and alpha bytes.
  static PimoColor fromBytes(quint8 lr, quint8 lg, quint8 lb, quint8 la, quint8 dr, quint8 dg, quint8 db, quint8 da);

  QColor color(ColorScheme scheme) const { return QColor::fromRgba(scheme == ColorScheme::dark ? dark_ : light_); }
  QColor color() const { return color(Appearance::instance().colorScheme()); }
  // The current colour at the given opacity (multiplies its alpha).
  QColor color(qreal opacity) const;
  QColor light() const { return QColor::fromRgba(light_); }
  QColor dark() const { return QColor::fromRgba(dark_); }

 private:
  QRgb light_;
  QRgb dark_;
};

struct PimoToneColors {
  PimoColor background;  // fill behind a status element
  PimoColor foreground;  // icon colour of the status
  PimoColor text;        // text on the background
  PimoColor border;      // outline of the status element
};

struct PimoPalette {
  static const PimoColor& accent();
  static const PimoColor& unreadIndicator();
  static const PimoColor& focusRing();
  static const PimoColor& primaryText();
  static const PimoColor& secondaryText();
  static const PimoColor& tertiaryText();
  static const PimoColor& surface();
  static const PimoColor& windowBackground();
  static const PimoColor& sidebarBackground();
  static const PimoColor& listBackground();
  static const PimoColor& readerBackground();
  static const PimoColor& subtleFill();
  static const PimoColor& hoverFill();
  static const PimoColor& selectedFill();
  static const PimoColor& pressedFill();
  static const PimoColor& activeSelectionFill();
  static const PimoColor& mutedFill();
  static const PimoColor& separator();
  static const PimoColor& controlBorder();
  static const PimoColor& inverseFill();
  static const PimoColor& inverseText();
  static const PimoColor& star();
  // The settings pages: page and card surfaces, sidebar rows, fields,
  // capsules, outlines and the status texts.
  static const PimoColor& canvas();
  static const PimoColor& cardBackground();
  static const PimoColor& cardBorder();
  static const PimoColor& iconTile();
  static const PimoColor& selectedRow();
  static const PimoColor& hoverRow();
  static const PimoColor& fieldBorder();
  static const PimoColor& chipFill();
  static const PimoColor& hairline();
  static const PimoColor& successText();
  static const PimoColor& warningText();
  static const PimoColor& dangerText();

  static const PimoToneColors& success();
  static const PimoToneColors& warning();
  static const PimoToneColors& error();

  // Every single-colour token and every tone colour by its name ("accent",
  // "success.background"), in the order above: for the gallery and tests.
  struct Named {
    const char* name;
    const PimoColor& (*token)();
  };
  static std::span<const Named> namedTokens();
};

// Makes the application follow the appearance: the desktop palette's
// lightness becomes the fallback, the application palette is made of the
// tokens, and every widget is repainted when the appearance (or the
// increased-contrast setting) changes.
void followAppearanceInWindows(QApplication& app);

}  // namespace pimo::ui
