/*
 * Checks how the language choice is read from the stored "AppleLanguages" list, written back to it
 * and turned into the interface language, and that the help links are fixed https pages. Most
 * tests build a UserDefaults on a new temporary file and an AppLanguagePreferences over it, then
 * look at the file as well as the object. Two values matter throughout: selection follows each
 * choice at once, while initialSelection keeps what was stored when the object was created. A
 * changed language therefore shows up as initial only in the next object made over the same file.
 */
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>

#include "PimoMac/app/AppLanguagePreferences.h"
#include "PimoMac/app/HelpLinks.h"
#include "PimoMac/support/UserDefaults.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

// Qt requires this at global scope, outside any namespace.
Q_DECLARE_METATYPE(std::optional<pimo::ui::AppLanguage>)

class LanguagePreferencesTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_{QStringLiteral("/tmp/h4-prefs-language-XXXXXX")};
  int fileNumber_ = 0;
  // Each call gives a new name, starting with defaults-1.conf, so a test that reopens a file must
  // keep the path instead of calling this again.
  QString freshPath() { return dir_.filePath(QStringLiteral("defaults-%1.conf").arg(++fileNumber_)); }
  // A missing file and an empty one both read as empty bytes, so callers cannot tell them apart.
  static QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  Q_SLOT void rawValuesRoundTrip() {
    for (AppLanguage language : {AppLanguage::system, AppLanguage::simplifiedChinese, AppLanguage::english})
      QCOMPARE(appLanguageFromRawValue(rawValue(language)), std::optional(language));
    QCOMPARE(rawValue(AppLanguage::simplifiedChinese), QStringLiteral("zh-Hans"));
    // Raw values match exactly, including case, so "System" and "en-GB" are refused here even
    // though a stored list may hold regional tags.
    for (const char* other : {"", "zh", "en-GB", "System", "zh_CN"})
      QVERIFY2(!appLanguageFromRawValue(QString::fromLatin1(other)), other);
  }

  // What a stored "AppleLanguages" value reads as, written as another
  // process (or the platform) would have left it in the file.
  Q_SLOT void storedListReadsAsChoice_data() {
    // The column is a QVariant because some rows store something other than a list of texts.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<AppLanguage>("expected");
    QTest::newRow("regional English") << QVariant(QStringList{"en-GB"}) << AppLanguage::english;
    QTest::newRow("zh-Hans-CN") << QVariant(QStringList{"zh-Hans-CN"}) << AppLanguage::simplifiedChinese;
    QTest::newRow("zh-CN") << QVariant(QStringList{"zh-CN"}) << AppLanguage::simplifiedChinese;
    // The first entry that matches decides: zh-Hant-TW and fr are passed over and zh-Hans is
    // taken.
    QTest::newRow("Traditional first, then Simplified")
        << QVariant(QStringList{"zh-Hant-TW", "fr", "zh-Hans"}) << AppLanguage::simplifiedChinese;
    QTest::newRow("English before Chinese") << QVariant(QStringList{"de", "en-US", "zh-Hans"}) << AppLanguage::english;
    // A list that names only other languages reads as English, whereas an empty or unusable value
    // reads as system.
    QTest::newRow("neither matches") << QVariant(QStringList{"fr", "de"}) << AppLanguage::english;
    QTest::newRow("empty list") << QVariant(QStringList{}) << AppLanguage::system;
    QTest::newRow("not a list of texts") << QVariant(QByteArray("zh-Hans")) << AppLanguage::system;
    QTest::newRow("a map") << QVariant(QVariantMap{{"a", 1}}) << AppLanguage::system;
  }
  Q_SLOT void storedListReadsAsChoice() {
    QFETCH(QVariant, stored);
    QFETCH(AppLanguage, expected);
    const QString path = freshPath();
    {
      // The writer is synced and destroyed before UserDefaults opens the path, so the value is
      // read as something already in the file.
      QSettings raw(path, QSettings::IniFormat);
      raw.setValue(QStringLiteral("AppleLanguages"), stored);
      raw.sync();
    }
    UserDefaults defaults(path);
    AppLanguagePreferences preferences(defaults, QStringLiteral("io.tesmor.pimo"));
    QCOMPARE(preferences.initialSelection(), expected);
    QCOMPARE(preferences.selection(), expected);
  }

  Q_SLOT void noKeyReadsAsSystem() {
    UserDefaults defaults(freshPath());
    QCOMPARE(AppLanguagePreferences(defaults, QStringLiteral("io.tesmor.pimo")).selection(), AppLanguage::system);
  }

  // Follows three choices on one object and checks the file after each; choosing system removes
  // the key instead of storing a value for it.
  Q_SLOT void choosingWritesTheListAndSystemRemovesIt() {
    const QString path = freshPath();
    UserDefaults defaults(path);
    AppLanguagePreferences preferences(defaults, QStringLiteral("io.tesmor.pimo"));
    QSignalSpy changes(&preferences, &AppLanguagePreferences::selectionChanged);

    preferences.select(AppLanguage::simplifiedChinese);
    QCOMPARE(QSettings(path, QSettings::IniFormat).value("AppleLanguages").toStringList(), QStringList{"zh-Hans"});
    preferences.select(AppLanguage::english);
    QCOMPARE(QSettings(path, QSettings::IniFormat).value("AppleLanguages").toStringList(), QStringList{"en"});
    QCOMPARE(preferences.selection(), AppLanguage::english);
    // Three steps in, the initial value is still the one from creation, when the file had no key.
    QCOMPARE(preferences.initialSelection(), AppLanguage::system);

    preferences.select(AppLanguage::system);
    QVERIFY(!QSettings(path, QSettings::IniFormat).contains("AppleLanguages"));
    // The raw bytes are read too, because QSettings objects in one process share changes to a file
    // before those are written out.
    QVERIFY(!bytesOf(path).contains("AppleLanguages"));
    QCOMPARE(changes.count(), 3);
    QCOMPARE(preferences.selection(), preferences.initialSelection());
  }

  Q_SLOT void choosingTheCurrentSelectionWritesNothing() {
    const QString path = freshPath();
    {
      UserDefaults defaults(path);
      AppLanguagePreferences(defaults, QStringLiteral("io.tesmor.pimo")).select(AppLanguage::english);
    }
    const QByteArray before = bytesOf(path);
    // Without this check, a file that was never written would make the comparison below pass as
    // empty against empty.
    QVERIFY(!before.isEmpty());
    UserDefaults defaults(path);
    AppLanguagePreferences preferences(defaults, QStringLiteral("io.tesmor.pimo"));
    QSignalSpy changes(&preferences, &AppLanguagePreferences::selectionChanged);
    // Watching the defaults as well catches a write of the same value, which would leave the bytes
    // unchanged.
    QSignalSpy writes(&defaults, &UserDefaults::valueChanged);
    preferences.select(AppLanguage::english);
    QCOMPARE(bytesOf(path), before);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(writes.count(), 0);

    // A fresh defaults file: choosing the desktop's language creates nothing.
    const QString empty = freshPath();
    UserDefaults fresh(empty);
    AppLanguagePreferences(fresh, QStringLiteral("io.tesmor.pimo")).select(AppLanguage::system);
    // Holds whether the file is absent or empty; either way nothing was stored.
    QVERIFY(bytesOf(empty).isEmpty());
  }

  Q_SLOT void theChoiceAppliesAtTheNextCreation() {
    const QString path = freshPath();
    UserDefaults defaults(path);
    AppLanguagePreferences running(defaults, QStringLiteral("io.tesmor.pimo"));
    running.select(AppLanguage::simplifiedChinese);
    QVERIFY(running.selection() != running.initialSelection());

    UserDefaults reread(path);  // the next launch
    AppLanguagePreferences next(reread, QStringLiteral("io.tesmor.pimo"));
    QCOMPARE(next.initialSelection(), AppLanguage::simplifiedChinese);
    QCOMPARE(next.selection(), next.initialSelection());
  }

  // An explicit choice wins over the desktop's list; only system consults it, and English is the
  // result when nothing there matches.
  Q_SLOT void launchLanguageFollowsTheChoiceOrTheDesktop() {
    const QStringList chineseDesktop{"zh-Hans-CN", "zh-CN", "zh"};
    const QStringList frenchDesktop{"fr-FR", "fr"};
    QCOMPARE(AppLanguagePreferences::interfaceLanguage(AppLanguage::english, chineseDesktop), Language::english);
    QCOMPARE(AppLanguagePreferences::interfaceLanguage(AppLanguage::simplifiedChinese, frenchDesktop),
             Language::simplifiedChinese);
    QCOMPARE(AppLanguagePreferences::interfaceLanguage(AppLanguage::system, chineseDesktop),
             Language::simplifiedChinese);
    QCOMPARE(AppLanguagePreferences::interfaceLanguage(AppLanguage::system, frenchDesktop), Language::english);
    // The underscore form of a tag is understood as well, and zh_SG counts as Simplified.
    QCOMPARE(AppLanguagePreferences::interfaceLanguage(AppLanguage::system, {"zh_SG", "en"}),
             Language::simplifiedChinese);
    // zh-TW does not count as Chinese here; the search goes on to zh-Hans.
    QCOMPARE(AppLanguagePreferences::interfaceLanguage(AppLanguage::system, {"zh-TW", "zh-Hans"}),
             Language::simplifiedChinese);
    QCOMPARE(AppLanguagePreferences::interfaceLanguage(AppLanguage::system, {}), Language::english);
  }

  Q_SLOT void helpLinksAreHttpsPagesOfOneSite() {
    const QUrl& privacy = HelpLinks::privacyPolicy();
    const QUrl& support = HelpLinks::support();
    for (const QUrl* url : {&privacy, &support}) {
      QVERIFY(url->isValid());
      QCOMPARE(url->scheme(), QStringLiteral("https"));
      QCOMPARE(url->host(), QString::fromLatin1(HelpLinks::kSiteHost));
    }
    QCOMPARE(privacy.path(), QStringLiteral("/privacy/"));
    QCOMPARE(support.path(), QStringLiteral("/support/"));
    // Comparing addresses shows that repeated calls return the same object, so the references
    // taken above stay usable.
    QCOMPARE(&HelpLinks::privacyPolicy(), &privacy);  // built once
  }
};

PIMO_APP_TEST(LanguagePreferencesTest)
#include "language_preferences_test.moc"
