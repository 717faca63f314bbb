#include <QtTest/QTest>

#include "PimoMac/support/Localization.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

class LocalizationTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void cleanup() { installCatalogue(Language::english); }

  Q_SLOT void chineseCatalogueTranslatesKeys() {
    qputenv("PIMO_LANGUAGE", "zh_CN");
    QVERIFY(installCatalogue(languageFromEnvironment()));
    QCOMPARE(installedLanguage(), Language::simplifiedChinese);
    QCOMPARE(pimo::ui::tr("Loading Local Mailbox…"), QStringLiteral("正在载入本地邮箱…"));
    QCOMPARE(format(pimo::ui::tr("%lld new message(s) received."), 3), QStringLiteral("收到 3 封新邮件。"));
    QCOMPARE(pimo::ui::tr(QStringLiteral("Try again")), QStringLiteral("重试"));
    // A class's own tr() (its class name as the context) finds the same text.
    QCOMPARE(QObject::tr("Try again"), QStringLiteral("重试"));
    QCOMPARE(LocalizationTest::tr("Try again"), QStringLiteral("重试"));
    // A key without an entry stays English.
    QCOMPARE(pimo::ui::tr("Not in the catalogue"), QStringLiteral("Not in the catalogue"));
    installCatalogue(Language::english);
    QCOMPARE(pimo::ui::tr("Loading Local Mailbox…"), QStringLiteral("Loading Local Mailbox…"));
    qunsetenv("PIMO_LANGUAGE");
  }

  Q_SLOT void formatFillsPlaceholdersInOrder_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("text then integer") << "%@: %lld new message(s) received." << "Inbox: 3 new message(s) received.";
    QTest::newRow("percent") << "100%% of %@" << "100% of Inbox";
    QTest::newRow("missing argument") << "%@ %@ %@ %@" << "Inbox 3 %@ %@";
    QTest::newRow("lone percent") << "50% off" << "50% off";
    QTest::newRow("trailing") << "done %" << "done %";
    QTest::newRow("other conversions stay") << "%d days, %@" << "%d days, Inbox";
  }
  Q_SLOT void formatFillsPlaceholdersInOrder() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(format(text, QStringLiteral("Inbox"), 3), expected);
  }

  Q_SLOT void localeNamesChooseTheLanguage_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("chinese");
    QTest::newRow("zh_CN.UTF-8") << "zh_CN.UTF-8" << true;
    QTest::newRow("zh-Hans") << "zh-Hans" << true;
    QTest::newRow("zh_SG") << "zh_SG" << true;
    QTest::newRow("zh") << "zh" << true;
    QTest::newRow("zh_TW") << "zh_TW.UTF-8" << false;
    QTest::newRow("zh-Hant-HK") << "zh-Hant-HK" << false;
    QTest::newRow("en_GB") << "en_GB.UTF-8" << false;
    QTest::newRow("C") << "C" << false;
    QTest::newRow("empty") << "" << false;
  }
  Q_SLOT void localeNamesChooseTheLanguage() {
    QFETCH(QString, name);
    QFETCH(bool, chinese);
    QCOMPARE(languageOfLocaleName(name) == Language::simplifiedChinese, chinese);
  }

  Q_SLOT void theEnvironmentDecides() {
    const auto with = [](const char* language, const char* messages) {
      qputenv("LANGUAGE", language);
      qputenv("LC_MESSAGES", messages);
      qunsetenv("LC_ALL");
      return languageFromEnvironment();
    };
    qunsetenv("PIMO_LANGUAGE");
    QCOMPARE(with("", "zh_CN.UTF-8"), Language::simplifiedChinese);
    QCOMPARE(with("fr:zh_CN:en", "en_US.UTF-8"), Language::simplifiedChinese);  // first one we ship
    QCOMPARE(with("en_GB:zh_CN", "zh_CN.UTF-8"), Language::english);
    QCOMPARE(with("zh_CN", "C"), Language::english);  // LANGUAGE is ignored under C
    qputenv("PIMO_LANGUAGE", "zh_CN");
    QCOMPARE(with("en", "en_US.UTF-8"), Language::simplifiedChinese);
    qunsetenv("PIMO_LANGUAGE");
    qunsetenv("LANGUAGE");
    qunsetenv("LC_MESSAGES");
  }
};

PIMO_APP_TEST(LocalizationTest)
#include "localization_test.moc"
