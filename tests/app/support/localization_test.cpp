/*
 * Checks how texts are looked up, filled and put into the singular, and how the language is
 * chosen. A key is its own English text: tr() gives the installed catalogue's entry or the key
 * itself, and format() then puts the arguments in and applies the English plural rules to the
 * counts. The installed catalogue is shared by the whole program, so cleanup() puts English back
 * after each test and each data row.
 */
#include <QtTest/QTest>

#include "PimoMac/support/Localization.h"
#include "PimoMac/support/PluralForms.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

class LocalizationTest : public QObject {
  Q_OBJECT

 private:
  // Runs after a failed test as well, so an early return cannot leave Chinese installed for the
  // next one.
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
    // The same key gives English again, so the lookup follows the catalogue installed at the time
    // of the call.
    QCOMPARE(pimo::ui::tr("Loading Local Mailbox…"), QStringLiteral("Loading Local Mailbox…"));
    qunsetenv("PIMO_LANGUAGE");
  }

  Q_SLOT void formatFillsPlaceholdersInOrder_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("text then integer") << "%@: %lld new message(s) received." << "Inbox: 3 new message(s) received.";
    // A doubled percent sign gives a single one and takes no argument, so Inbox is still there for
    // the %@.
    QTest::newRow("percent") << "100%% of %@" << "100% of Inbox";
    // Placeholders beyond the last argument stay as they are written.
    QTest::newRow("missing argument") << "%@ %@ %@ %@" << "Inbox 3 %@ %@";
    QTest::newRow("lone percent") << "50% off" << "50% off";
    QTest::newRow("trailing") << "done %" << "done %";
    // %d is not a placeholder here and uses up no argument; Inbox therefore goes to the %@ after
    // it.
    QTest::newRow("other conversions stay") << "%d days, %@" << "%d days, Inbox";
  }
  Q_SLOT void formatFillsPlaceholdersInOrder() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Each row gets the same two arguments, so the expected texts differ only through the
    // placeholders.
    QCOMPARE(format(text, QStringLiteral("Inbox"), 3), expected);
  }

  Q_SLOT void countsOfOneReadInTheSingular_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QList<qint64>>("counts");
    QTest::addColumn<QString>("english");
    QTest::newRow("one") << "%lld conversations" << QList<qint64>{1} << "1 conversation";
    QTest::newRow("other") << "%lld conversations" << QList<qint64>{2} << "2 conversations";
    QTest::newRow("none") << "%lld matches" << QList<qint64>{0} << "0 matches";
    QTest::newRow("matches") << "%lld matches" << QList<qint64>{1} << "1 match";
    // The noun belongs to the second count: 1 of 1 gives "message", while 1 of 5 in the next row
    // keeps "messages" although the first count is one.
    QTest::newRow("second count alone") << "%lld of %lld messages loaded" << QList<qint64>{1, 1}
                                        << "1 of 1 message loaded";
    QTest::newRow("first count is not the phrase's") << "%lld of %lld messages loaded" << QList<qint64>{1, 5}
                                                     << "1 of 5 messages loaded";
    QTest::newRow("each count its own word")
        << "%lld conversations · %lld messages · %lld unread" << QList<qint64>{1, 3, 1}
        << "1 conversation · 3 messages · 1 unread";
    // For a count of one the verb changes the other way round from a noun: "need" becomes "needs".
    QTest::newRow("verb follows") << "%lld queued to send · %lld need review" << QList<qint64>{2, 1}
                                  << "2 queued to send · 1 needs review";
    QTest::newRow("written plural") << "%lld new message(s) received." << QList<qint64>{1}
                                    << "1 new message received.";
    // A key that leaves the number open reads in the plural for other counts.
    QTest::newRow("written plural, many") << "%lld new message(s) received." << QList<qint64>{4}
                                          << "4 new messages received.";
    // Zero reads in the plural, as it does for the keys without "(s)".
    QTest::newRow("written plural, none") << "%lld new message(s) received." << QList<qint64>{0}
                                          << "0 new messages received.";
    // Each count settles its own words: 3 gives "accounts", and 1 gives "account" together with
    // "was" instead of "were".
    QTest::newRow("written plural, each count its own")
        << "Recovered %lld account(s). Reconnect credentials when prompted; %lld existing account(s) were left "
           "unchanged."
        << QList<qint64>{3, 1}
        << "Recovered 3 accounts. Reconnect credentials when prompted; 1 existing account was left unchanged.";
    QTest::newRow("written plural, verb follows") << "%lld mailbox folder(s) need synchronization recovery."
                                                  << QList<qint64>{2} << "2 mailbox folders need synchronization recovery.";
    QTest::newRow("capitalised") << "%lld Attachments" << QList<qint64>{1} << "1 Attachment";
    // A key without a plural rule is filled and otherwise left alone, even for a count of one.
    QTest::newRow("no rule") << "%lld selected" << QList<qint64>{1} << "1 selected";
  }
  Q_SLOT void countsOfOneReadInTheSingular() {
    QFETCH(QString, key);
    QFETCH(QList<qint64>, counts);
    QFETCH(QString, english);
    // format() takes its arguments one by one, so the list is spread out by its length; the rows
    // have one to three counts. tr() is called inside, so the same lambda gives Chinese once that
    // catalogue is installed.
    const auto filled = [&] {
      switch (counts.size()) {
        case 1: return format(pimo::ui::tr(key), counts[0]);
        case 2: return format(pimo::ui::tr(key), counts[0], counts[1]);
        default: return format(pimo::ui::tr(key), counts[0], counts[1], counts[2]);
      }
    };
    QCOMPARE(filled(), english);
    // Chinese has one form: the catalogue's text, filled as it is.
    QVERIFY(installCatalogue(Language::simplifiedChinese));
    // A key that comes back unchanged has no Chinese entry, and there is then nothing to compare.
    const QString chinese = pimo::ui::tr(key);
    if (chinese != key) {
      // The expected text is filled with the numbers as strings, so it is the catalogue's wording
      // with no count to choose a form by.
      QCOMPARE(filled(), counts.size() == 1   ? format(chinese, QString::number(counts[0]))
                         : counts.size() == 2 ? format(chinese, QString::number(counts[0]), QString::number(counts[1]))
                                              : format(chinese, QString::number(counts[0]),
                                                       QString::number(counts[1]), QString::number(counts[2])));
    }
  }

  // Every key of the table is one the catalogue has (so the program shows
  // it), and every phrase is where its rule says: after its own count's
  // placeholder, before the next one (a typo there would silently leave the
  // plural in place).
  Q_SLOT void everyPluralPhraseIsInItsKey() {
    for (const PluralRule& rule : englishPluralRules()) {
      const QString key = QString::fromUtf8(rule.key);
      QVERIFY(installCatalogue(Language::simplifiedChinese));
      // tr() returns the key itself when there is no entry, so a different text proves that the
      // catalogue has one.
      QVERIFY2(pimo::ui::tr(key) != key, rule.key);
      installCatalogue(Language::english);
      std::uint64_t counts = 0;
      for (const PluralPhrase& phrase : rule.phrases) {
        // Counts are passed as bit masks, one bit for each argument: argument 1 gives the mask 2.
        // The union gathered in counts covers each argument the rule has a phrase for.
        const std::uint64_t bit = std::uint64_t{1} << phrase.argument;
        counts |= bit;
        // The phrase's own count is marked as the only one that equals one. An unchanged text
        // means that the phrase was not found at its place in the key.
        const QString changed = englishPluralText(key, bit, bit);
        QVERIFY2(changed != key, qPrintable(QStringLiteral("%1: %2").arg(key, QString::fromUtf8(phrase.phrase))));
        QVERIFY2(changed.contains(QString::fromUtf8(phrase.singular)), rule.key);
      }
      // A key that leaves the number open reads in the plural for counts
      // other than one.
      QVERIFY2(!englishPluralText(key, 0, counts).contains(QStringLiteral("(s)")), rule.key);
    }
  }

  Q_SLOT void localeNamesChooseTheLanguage_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("chinese");
    QTest::newRow("zh_CN.UTF-8") << "zh_CN.UTF-8" << true;
    QTest::newRow("zh-Hans") << "zh-Hans" << true;
    QTest::newRow("zh_SG") << "zh_SG" << true;
    QTest::newRow("zh") << "zh" << true;
    // The traditional script, named by region here and by script in the next row, does not get the
    // simplified catalogue.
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
      // Sets the whole environment the choice depends on. LC_ALL is removed because it overrides
      // LC_MESSAGES and could hide the value under test.
      qputenv("LANGUAGE", language);
      qputenv("LC_MESSAGES", messages);
      qunsetenv("LC_ALL");
      return languageFromEnvironment();
    };
    // Cleared first because it wins over the other variables, as the check near the end shows.
    qunsetenv("PIMO_LANGUAGE");
    // An empty LANGUAGE counts as not set, so LC_MESSAGES decides.
    QCOMPARE(with("", "zh_CN.UTF-8"), Language::simplifiedChinese);
    QCOMPARE(with("fr:zh_CN:en", "en_US.UTF-8"), Language::simplifiedChinese);  // first one we ship
    // en_GB already matches English, so the search ends there and neither the zh_CN after it nor
    // the one in LC_MESSAGES is used.
    QCOMPARE(with("en_GB:zh_CN", "zh_CN.UTF-8"), Language::english);
    QCOMPARE(with("zh_CN", "C"), Language::english);  // LANGUAGE is ignored under C
    qputenv("PIMO_LANGUAGE", "zh_CN");
    // Both standard variables ask for English here, and PIMO_LANGUAGE still wins.
    QCOMPARE(with("en", "en_US.UTF-8"), Language::simplifiedChinese);
    qunsetenv("PIMO_LANGUAGE");
    qunsetenv("LANGUAGE");
    qunsetenv("LC_MESSAGES");
  }
};

PIMO_APP_TEST(LocalizationTest)
#include "localization_test.moc"
