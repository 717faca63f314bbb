// The interface language the user pins for the next launch: English,
// Simplified Chinese, or the desktop's language.
//
//   auto& languages = AppLanguagePreferences::shared();
//   languages.select(AppLanguage::simplifiedChinese);   // "AppleLanguages" = ["zh-Hans"]
//   bool restartNeeded = languages.selection() != languages.initialSelection();
//
// The choice lives in the application's own defaults under "AppleLanguages"
// as a list of language codes, absent for the desktop's language. It is read
// once, when the object is made; the running interface keeps the language it
// started with, so a change applies at the next launch. GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

#include "PimoMac/support/Localization.h"
#include "PimoMac/support/Observable.h"

namespace pimo::ui {

class UserDefaults;

enum class AppLanguage { system, simplifiedChinese, english };

// "system", "zh-Hans", "en"; any other text gives none.
QString rawValue(AppLanguage language);
std::optional<AppLanguage> appLanguageFromRawValue(const QString& raw);

// Which of the shipped localizations ("en", "zh-Hans") best fits a list of
// preferred languages: the first entry that matches one decides ("zh" with
// the Hans script, or a CN/SG/MY region without a script, is "zh-Hans"; any
// "en" variant is "en"; others are skipped). None fits: none.
std::optional<Language> bestLocalization(const QStringList& preferredLanguages);

class AppLanguagePreferences : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(AppLanguagePreferences)
  PIMO_OBSERVABLE(pimo::ui::AppLanguage, selection, Selection)

 public:
  static constexpr const char* kLanguagesKey = "AppleLanguages";
  static constexpr const char* kDefaultDomain = "io.tesmor.pimo";

  AppLanguagePreferences(UserDefaults& defaults, QString domainName, QObject* parent = nullptr);

  // Over UserDefaults::standard() and the domain "io.tesmor.pimo"; made on
  // first use.
  static AppLanguagePreferences& shared();

  AppLanguage initialSelection() const { return initialSelection_; }
  const QString& domainName() const { return domainName_; }
  // Stores a new choice; the current one again writes nothing.
  void select(AppLanguage language);

  // The stored choice in defaults.
  static AppLanguage storedSelection(const UserDefaults& defaults);
  // The catalogue a launch uses for a choice; `system` follows the desktop's
  // preferred languages (QLocale::system().uiLanguages()).
  static Language interfaceLanguage(AppLanguage selection, const QStringList& systemLanguages);

 private:
  UserDefaults& defaults_;
  QString domainName_;
  AppLanguage initialSelection_;
};

}  // namespace pimo::ui

Q_DECLARE_METATYPE(pimo::ui::AppLanguage)
