// How the rows of the mail list and of search results look: their density,
// how many preview lines they show and whether they show sender avatars.
// The choice lives in three user defaults; the Settings card writes them and
// the list rows read the appearance built from them.
//
//   const MailListAppearance look = currentMailListAppearance().value();  // in a binding
//   bindView(row, [] { return currentMailListAppearance().value(); }, apply);
//   MailListAppearance::fromDefaults(defaults);   // the stored choice, once
//
// GUI thread only (the appearance source follows UserDefaults::valueChanged).
#pragma once

#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>
#include <vector>

#include "PimoMac/support/Observable.h"

namespace pimo::ui {

class UserDefaults;

enum class MailListDensity { comfortable, compact };

// In order: comfortable, compact.
const std::vector<MailListDensity>& allMailListDensities();
// "comfortable", "compact".
QString mailListDensityRawValue(MailListDensity density);
std::optional<MailListDensity> mailListDensityFromRawValue(const QString& raw);
// The localised title: "Comfortable", "Compact".
QString mailListDensityTitle(MailListDensity density);

namespace mail_list_appearance_keys {
inline constexpr char density[] = "mail.list.density";            // raw value, default "comfortable"
inline constexpr char previewLines[] = "mail.list.previewLines";  // integer, default 1
inline constexpr char showAvatars[] = "mail.list.showAvatars";    // Boolean, default true
}  // namespace mail_list_appearance_keys

struct MailListAppearance {
  MailListDensity density = MailListDensity::comfortable;
  int previewLines = 1;  // 0 (hidden), 1 or 2
  bool showsAvatars = true;
  bool operator==(const MailListAppearance&) const = default;

  // The stored choice: only "compact" is compact, preview lines clamped
  // into 0...2, the stored switch; an absent key gives its default.
  static MailListAppearance fromDefaults(const UserDefaults& defaults);
  // Registers the three keys' defaults (idempotent).
  static void registerDefaults(UserDefaults& defaults);
  static bool isAppearanceKey(const QString& key);
};

// The appearance of one defaults store, rebuilt whenever one of the three
// keys is written.
class MailListAppearanceSource : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(MailListAppearanceSource)
  PIMO_OBSERVABLE(MailListAppearance, appearance, Appearance)
 public:
  explicit MailListAppearanceSource(UserDefaults& defaults, QObject* parent = nullptr);
  // Over UserDefaults::standard(); lives as long as the process.
  static MailListAppearanceSource& shared();
};

// The shared source's appearance: what the list rows read.
QBindable<MailListAppearance> currentMailListAppearance();

}  // namespace pimo::ui

Q_DECLARE_METATYPE(pimo::ui::MailListAppearance)
