/*
 * Picks light or dark from the first source that answers: override_, portal_, then the fallback.
 * Each setter stores its source and calls refresh(), which ranks them again and writes scheme_,
 * the property that views observe.
 */
#include "PimoMac/support/Appearance.h"

#include <QtCore/QVariant>

#include "PimoMac/support/DesktopSettings.h"

namespace pimo::ui {

Appearance::Appearance(QObject* parent) : QObject(parent) {
  override_ = environmentScheme();
  refresh();
}

Appearance& Appearance::instance() {
  static Appearance* appearance = new Appearance();
  return *appearance;
}

std::optional<ColorScheme> Appearance::environmentScheme() {
  const QByteArray value = qgetenv("PIMO_APPEARANCE").trimmed().toLower();
  if (value == "dark") return ColorScheme::dark;
  if (value == "light") return ColorScheme::light;
  return std::nullopt;
}

// Anything but 1 or 2, such as 0 or a value that is no number, gives nullopt. That clears an
// earlier portal answer, so refresh() moves on to the fallback.
std::optional<ColorScheme> Appearance::portalScheme(const QVariant& value) {
  bool ok = false;
  const uint number = value.toUInt(&ok);
  if (!ok) return std::nullopt;
  if (number == 1) return ColorScheme::dark;
  if (number == 2) return ColorScheme::light;
  return std::nullopt;
}

void Appearance::followDesktop(DesktopSettings& desktop) {
  // override(nullopt) falls back to the environment's scheme, so a portal answer could not win
  // here.
  if (environmentScheme()) return;
  connect(&desktop, &DesktopSettings::valueChanged, this,
          [this](const QString& ns, const QString& key, const QVariant& value) {
            if (ns != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) return;
            portal_ = portalScheme(value);
            refresh();
          });
  desktop.watch(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"));
}

void Appearance::setFallback(std::function<ColorScheme()> fallback) {
  fallback_ = std::move(fallback);
  refresh();
}

void Appearance::override(std::optional<ColorScheme> scheme) {
  override_ = scheme ? scheme : environmentScheme();
  refresh();
}

// The fallback is called only when both other sources are empty, and again on each such refresh,
// as its result is not kept.
void Appearance::refresh() {
  if (override_)
    scheme_ = *override_;
  else if (portal_)
    scheme_ = *portal_;
  else
    scheme_ = fallback_ ? fallback_() : ColorScheme::light;
}

}  // namespace pimo::ui

#include "moc_Appearance.cpp"
