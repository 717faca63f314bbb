/*
 * Reads the mail list's density, preview line count and avatar switch from the user defaults and
 * publishes them as one bindable value. MailListAppearanceSource registers the default values,
 * reads once, then rereads all three settings whenever one of their keys changes.
 * currentMailListAppearance() hands out the shared source's property.
 */
#include "PimoMac/mail/MailListAppearance.h"

#include <algorithm>

#include "PimoMac/support/Localization.h"
#include "PimoMac/support/UserDefaults.h"

namespace pimo::ui {

namespace keys = mail_list_appearance_keys;

const std::vector<MailListDensity>& allMailListDensities() {
  static const std::vector<MailListDensity> densities{MailListDensity::comfortable, MailListDensity::compact};
  return densities;
}

QString mailListDensityRawValue(MailListDensity density) {
  return density == MailListDensity::compact ? QStringLiteral("compact") : QStringLiteral("comfortable");
}

// Goes through allMailListDensities(), so a density missing from that list cannot be read back
// from its text.
std::optional<MailListDensity> mailListDensityFromRawValue(const QString& raw) {
  for (MailListDensity density : allMailListDensities())
    if (raw == mailListDensityRawValue(density)) return density;
  return std::nullopt;
}

QString mailListDensityTitle(MailListDensity density) {
  return density == MailListDensity::compact ? pimo::ui::tr("Compact") : pimo::ui::tr("Comfortable");
}

// Unknown density text leaves the default density in place. Preview lines are clamped to 0 to 2
// while still 64 bits wide: 7 gives 2, -3 gives 0, and 4294967297 gives 2, where narrowing to int
// first could have turned it into 1.
MailListAppearance MailListAppearance::fromDefaults(const UserDefaults& defaults) {
  const MailListAppearance fallback;
  const QString densityKey = QString::fromLatin1(keys::density);
  const QString linesKey = QString::fromLatin1(keys::previewLines);
  const QString avatarsKey = QString::fromLatin1(keys::showAvatars);
  MailListAppearance look;
  if (defaults.contains(densityKey) && defaults.string(densityKey) == QLatin1String("compact"))
    look.density = MailListDensity::compact;
  look.previewLines =
      defaults.contains(linesKey) ? int(std::clamp<qint64>(defaults.int64(linesKey), 0, 2)) : fallback.previewLines;
  look.showsAvatars = defaults.contains(avatarsKey) ? defaults.boolean(avatarsKey) : fallback.showsAvatars;
  return look;
}

void MailListAppearance::registerDefaults(UserDefaults& defaults) {
  defaults.registerDefaults({{QString::fromLatin1(keys::density), QStringLiteral("comfortable")},
                             {QString::fromLatin1(keys::previewLines), 1},
                             {QString::fromLatin1(keys::showAvatars), true}});
}

// Filters change signals for the source. A setting added to fromDefaults() needs its key here too,
// or its changes go unnoticed until another of these keys changes.
bool MailListAppearance::isAppearanceKey(const QString& key) {
  return key == QLatin1String(keys::density) || key == QLatin1String(keys::previewLines) ||
         key == QLatin1String(keys::showAvatars);
}

// Defaults are registered before the first read. Passing this as context ends the connection with
// the source, and the store pointer is used only while the store itself is emitting.
MailListAppearanceSource::MailListAppearanceSource(UserDefaults& defaults, QObject* parent) : QObject(parent) {
  MailListAppearance::registerDefaults(defaults);
  setAppearance(MailListAppearance::fromDefaults(defaults));
  UserDefaults* store = &defaults;
  connect(store, &UserDefaults::valueChanged, this, [this, store](const QString& key) {
    if (MailListAppearance::isAppearanceKey(key)) setAppearance(MailListAppearance::fromDefaults(*store));
  });
}

// Created on first use and never deleted, so the bindable handed out below stays valid until the
// process ends.
MailListAppearanceSource& MailListAppearanceSource::shared() {
  static MailListAppearanceSource* source = new MailListAppearanceSource(UserDefaults::standard());
  return *source;
}

QBindable<MailListAppearance> currentMailListAppearance() { return MailListAppearanceSource::shared().bindableAppearance(); }

}  // namespace pimo::ui

#include "moc_MailListAppearance.cpp"
