/*
 * Keeps the user's choice of interface language and works out which shipped catalogue a launch
 * should use. Stored lists and the desktop's preferred languages go through the same matcher,
 * bestLocalization, so both are judged by one set of rules. The constructor reads the stored
 * choice into initialSelection_ and the observable selection; select later writes the store and
 * then moves the selection, leaving initialSelection_ as it was.
 */
#include "PimoMac/app/AppLanguagePreferences.h"

#include <QtCore/QVariant>

#include "PimoMac/support/UserDefaults.h"

namespace pimo::ui {

QString rawValue(AppLanguage language) {
  switch (language) {
    case AppLanguage::system:
      return QStringLiteral("system");
    case AppLanguage::simplifiedChinese:
      return QStringLiteral("zh-Hans");
    case AppLanguage::english:
      return QStringLiteral("en");
  }
  return QStringLiteral("system");
}

std::optional<AppLanguage> appLanguageFromRawValue(const QString& raw) {
  for (AppLanguage language : {AppLanguage::system, AppLanguage::simplifiedChinese, AppLanguage::english})
    if (raw == rawValue(language)) return language;
  return std::nullopt;
}

namespace {

std::optional<Language> localizationOfEntry(const QString& entry) {
  // Strips the encoding and modifier of a POSIX locale name: "zh_CN.UTF-8" becomes "zh-CN", whose
  // region then gives Simplified Chinese.
  QString code = entry.trimmed().section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
  code.replace(QLatin1Char('_'), QLatin1Char('-'));
  const QStringList parts = code.split(QLatin1Char('-'), Qt::SkipEmptyParts);
  if (parts.isEmpty()) return std::nullopt;
  const QString language = parts.first().toLower();
  if (language == QLatin1String("en")) return Language::english;
  if (language != QLatin1String("zh")) return std::nullopt;
  // A four-letter subtag is the script; a two-letter one the region.
  QString script;
  QString region;
  for (const QString& part : parts.mid(1)) {
    // A script counts only before the region, as in "zh-Hans-SG".
    if (part.size() == 4 && script.isEmpty() && region.isEmpty())
      script = part.toLower();
    else if (part.size() == 2 && region.isEmpty())
      region = part.toUpper();
  }
  // A script outranks the region: "zh-Hans-TW" fits, "zh-Hant-CN" does not. Plain "zh" has neither
  // and falls through to none.
  if (!script.isEmpty()) return script == QLatin1String("hans") ? std::optional(Language::simplifiedChinese) : std::nullopt;
  if (region == QLatin1String("CN") || region == QLatin1String("SG") || region == QLatin1String("MY"))
    return Language::simplifiedChinese;
  return std::nullopt;
}

}  // namespace

std::optional<Language> bestLocalization(const QStringList& preferredLanguages) {
  for (const QString& entry : preferredLanguages)
    if (const auto fit = localizationOfEntry(entry)) return fit;
  return std::nullopt;
}

// defaults is kept by reference and must outlive the object.
AppLanguagePreferences::AppLanguagePreferences(UserDefaults& defaults, QString domainName, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      domainName_(std::move(domainName)),
      initialSelection_(storedSelection(defaults)) {
  setSelection(initialSelection_);
}

AppLanguagePreferences& AppLanguagePreferences::shared() {
  // Allocated once and never deleted, so the reference stays valid during static destruction too.
  static auto* instance = new AppLanguagePreferences(UserDefaults::standard(), QString::fromLatin1(kDefaultDomain));
  return *instance;
}

AppLanguage AppLanguagePreferences::storedSelection(const UserDefaults& defaults) {
  const QVariant value = defaults.storedValue(QString::fromLatin1(kLanguagesKey));
  QStringList list;
  // The INI text gives a list of one code back as that code.
  if (value.typeId() == QMetaType::QStringList)
    list = value.toStringList();
  else if (value.typeId() == QMetaType::QString)
    list = QStringList{value.toString()};
  else
    return AppLanguage::system;
  if (list.isEmpty() || (list.size() == 1 && list.first().isEmpty())) return AppLanguage::system;
  // A stored list that fits nothing, such as "fr", counts as English, not as the desktop's
  // language.
  return bestLocalization(list) == Language::simplifiedChinese ? AppLanguage::simplifiedChinese
                                                               : AppLanguage::english;
}

Language AppLanguagePreferences::interfaceLanguage(AppLanguage selection, const QStringList& systemLanguages) {
  switch (selection) {
    case AppLanguage::simplifiedChinese:
      return Language::simplifiedChinese;
    case AppLanguage::english:
      return Language::english;
    case AppLanguage::system:
      break;
  }
  // English is the fallback when no desktop language has a catalogue.
  return bestLocalization(systemLanguages).value_or(Language::english);
}

void AppLanguagePreferences::select(AppLanguage language) {
  if (language == selection()) return;
  const QString key = QString::fromLatin1(kLanguagesKey);
  // The system choice is stored as the key's absence, which storedSelection reads back as system.
  // The other raw values survive the trip through bestLocalization: "zh-Hans" matches by its
  // script, "en" by its language.
  if (language == AppLanguage::system)
    defaults_.remove(key);
  else
    defaults_.setStringList(key, QStringList{rawValue(language)});
  setSelection(language);
}

}  // namespace pimo::ui

#include "moc_AppLanguagePreferences.cpp"
