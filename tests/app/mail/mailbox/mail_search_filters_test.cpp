// The search query's tokens and its rewrites.
#include <QtCore/QDate>
#include <QtTest/QTest>

#include <optional>

#include "PimoMac/mail/MailSearchFilters.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

namespace {

// "kind=value" per token, "-" for free text: "from=Billing -=x".
QString described(const QString& query) {
  QStringList parts;
  for (const auto& token : parseSearchTokens(query))
    parts.push_back((token.kind ? mailSearchFilterKindRawValue(*token.kind) : QString("-")) + "=" + token.value);
  return parts.join(' ');
}

// Stands for "no result", so a refused rewrite can be told apart from one that returns a query,
// even an empty one.
const QString kRefused = QStringLiteral("<refused>");

QString orRefused(const std::optional<QString>& text) { return text.value_or(kRefused); }

// Dereferences the lookup without a check, so the data rows must name a kind that exists.
MailSearchFilterKind kindNamed(const QString& raw) { return *mailSearchFilterKindFromRawValue(raw); }

}  // namespace

// Qt Test feeds each slot from the one of the same name ending in "_data". The helpers above turn
// tokens and optional results into plain strings, so a row can state its outcome as text.
class MailSearchFiltersTest : public QObject {
  Q_OBJECT

  Q_SLOT void kinds() {
    QStringList raw, titles;
    for (auto kind : allMailSearchFilterKinds()) {
      raw.push_back(mailSearchFilterKindRawValue(kind));
      titles.push_back(mailSearchFilterKindTitle(kind));
      QCOMPARE(mailSearchFilterKindFromRawValue(raw.back()), std::optional(kind));
    }
    // This pins the order of the kinds too, not just their names.
    QCOMPARE(raw, (QStringList{"from", "to", "subject", "after", "before", "attachment", "unread", "starred",
                               "folder", "label"}));
    QCOMPARE(titles.last(), QString("Gmail Label"));
    // Raw names are matched exactly, though a query's prefix may be in any case. "is" is a prefix
    // in a query and not a kind.
    QVERIFY(!mailSearchFilterKindFromRawValue("From") && !mailSearchFilterKindFromRawValue("is"));
    QVERIFY(!mailSearchFilterKindRequiresValue(MailSearchFilterKind::unread));
    QVERIFY(mailSearchFilterKindRequiresValue(MailSearchFilterKind::after));
  }

  Q_SLOT void tokens_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("tokens");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("spaces and line breaks") << "  \n\t \u2028" << "";
    QTest::newRow("prefix case") << "FROM:Billing" << "from=Billing";
    // The flag is recognised in any case, but the token's value keeps the case that was typed.
    QTest::newRow("flag case") << "IS:Unread has:ATTACHMENT is:starred" << "unread=Unread attachment=ATTACHMENT starred=starred";
    // An unknown prefix is dropped and the rest becomes free text. Only the first colon splits, so
    // "note:a:b" leaves "a:b".
    QTest::newRow("unknown flags and prefixes") << "is:flagged has:pdf unread:yes note:a:b"
                                                << "-=flagged -=pdf -=yes -=a:b";
    // A known prefix with nothing after it loses its kind and counts as free text with an empty
    // value.
    QTest::newRow("empty values") << "from: subject:\"\"" << "-= -=";
    QTest::newRow("quoted value") << "subject:\"quarterly report\" x" << "subject=quarterly report -=x";
    // Quotes around plain words stay in the value, while those after a prefix, as in the row
    // before, are taken off.
    QTest::newRow("quoted words") << "\"hello world\"" << "-=\"hello world\"";
    QTest::newRow("open quote runs to the end") << "a \"b c" << "-=a -=\"b c";
    QTest::newRow("no-break and ideographic spaces") << "a\u00a0b\u3000c" << "-=a -=b -=c";
    // The letter and its combining accent form one character before the colon, and so an unknown
    // prefix.
    QTest::newRow("a grapheme stays whole") << "e\u0301:x" << "-=x";
    QTest::newRow("leading colon") << ":x" << "-=x";
  }
  Q_SLOT void tokens() {
    QFETCH(QString, query);
    QFETCH(QString, tokens);
    QCOMPARE(described(query), tokens);
  }

  // The text is kept as typed, quotes and prefix included. Ids count tokens from 0, and the
  // leading spaces use up none.
  Q_SLOT void tokenFields() {
    const auto tokens = parseSearchTokens("  FROM:Billing  subject:\"q r\" ");
    QCOMPARE(tokens.size(), std::size_t(2));
    QCOMPARE(tokens[0], MailSearchToken(0, "FROM:Billing"));
    QCOMPARE(tokens[0].text, QString("FROM:Billing"));
    QCOMPARE(tokens[1].id, 1);
    QCOMPARE(tokens[1].text, QString("subject:\"q r\""));
    QCOMPARE(tokens[1].kind, std::optional(MailSearchFilterKind::subject));
  }

  Q_SLOT void applyingFilters_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("result");
    QTest::newRow("replaces every token of the kind") << "from" << "team" << "from:billing x from:support"
                                                      << "x from:team";
    // The new token goes to the end, and the double space in the old query shrinks to one.
    QTest::newRow("quoted when it holds a space") << "subject" << "quarterly report" << "from:billing  report"
                                                  << "from:billing report subject:\"quarterly report\"";
    QTest::newRow("trimmed") << "from" << "  billing  " << "" << "from:billing";
    QTest::newRow("empty after trimming") << "from" << " \n " << "x" << kRefused;
    QTest::newRow("double quote") << "from" << "a\"b" << "x" << kRefused;
    QTest::newRow("tab") << "to" << "a\tb" << "x" << kRefused;
    // A line feed inside the value is refused, while one at its ends is trimmed away first.
    QTest::newRow("line feed") << "label" << "a\nb" << "x" << kRefused;
    // The after date must be strictly earlier than the before date: the same day is refused here,
    // one day apart passes in the next row.
    QTest::newRow("after not before the before date") << "after" << "2024-05-01" << "before:2024-05-01" << kRefused;
    QTest::newRow("after before the before date") << "after" << "2024-05-01" << "before:2024-05-02"
                                                  << "before:2024-05-02 after:2024-05-01";
    QTest::newRow("short date") << "after" << "2024-5-1" << "" << kRefused;
    QTest::newRow("no such day") << "before" << "2024-02-30" << "" << kRefused;
    QTest::newRow("leap day") << "before" << "2024-02-29" << "" << "before:2024-02-29";
    // A flag's value is not looked at, so even a line feed in it does no harm.
    QTest::newRow("flag ignores the value") << "unread" << "anything\n" << "x" << "x is:unread";
  }
  Q_SLOT void applyingFilters() {
    QFETCH(QString, kind);
    QFETCH(QString, value);
    QFETCH(QString, query);
    QFETCH(QString, result);
    QCOMPARE(orRefused(applyingSearchFilter(kindNamed(kind), value, query)), result);
  }

  Q_SLOT void togglingAndRemoving() {
    QCOMPARE(orRefused(togglingSearchFlag(MailSearchFilterKind::unread, "is:unread x")), QString("x"));
    QCOMPARE(orRefused(togglingSearchFlag(MailSearchFilterKind::unread, "x")), QString("x is:unread"));
    // One toggle of a doubled flag leaves a single copy, so the flag is still set.
    QCOMPARE(orRefused(togglingSearchFlag(MailSearchFilterKind::starred, "is:starred a is:starred")),
             QString("a is:starred"));
    // The flag itself is fine, but the dates already in the query contradict each other, and the
    // whole rewrite is refused.
    QCOMPARE(orRefused(togglingSearchFlag(MailSearchFilterKind::unread, "after:2024-06-01 before:2024-05-01")),
             kRefused);
    QCOMPARE(orRefused(togglingSearchFlag(MailSearchFilterKind::from, "x")), kRefused);
    QCOMPARE(removingSearchToken(1, "a  b   c"), QString("a c"));
    // An index past the last token removes nothing, yet the spacing is still tidied.
    QCOMPARE(removingSearchToken(7, " a  b "), QString("a b"));
    QCOMPARE(removingSearchToken(0, "   "), QString());
  }

  Q_SLOT void datesAndControls() {
    QCOMPARE(searchFilterDateString(QDate(2024, 5, 1)), QString("2024-05-01"));
    // U+0085 and U+007F are control characters. The no-break space and the zero-width space below
    // are not, so they pass.
    QVERIFY(containsControlCharacters("a\u0085b"));
    QVERIFY(containsControlCharacters(QString("a") + QChar(0x7F)));
    QVERIFY(!containsControlCharacters("a b\u00a0\u200b"));
  }
};

PIMO_APP_TEST(MailSearchFiltersTest)
#include "mail_search_filters_test.moc"
