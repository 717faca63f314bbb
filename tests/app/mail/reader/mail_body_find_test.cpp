// The find model of the reading pane: literal case-insensitive matching in
// UTF-16 ranges, the selection through query and body changes, the rows of
// 1,000 grapheme clusters and the scroll target.
#include <QtTest/QTest>

#include "PimoMac/mail/MailBodyFind.h"
#include "harness/app_harness.h"

using namespace pimo::ui;
using Match = MailBodyFindModel::Match;

Q_DECLARE_METATYPE(QList<Match>)

namespace {

QString repeated(const QString& unit, int n) {
  QString out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

}  // namespace

class MailBodyFindTest : public QObject {
  Q_OBJECT

  Q_SLOT void matchesLiterallyIgnoringCase_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<Match>>("expected");
    QTest::newRow("pattern characters are literal") << "axb a.b" << "a.b" << QList<Match>{{"b", 4, 3}};
    QTest::newRow("a lone parenthesis") << "f(x) (" << "(" << QList<Match>{{"b", 1, 1}, {"b", 5, 1}};
    QTest::newRow("case folds") << "INVOICE, Invoice" << "invoice"
                                << QList<Match>{{"b", 0, 7}, {"b", 9, 7}};
    QTest::newRow("accented capitals") << "ÉCOLE école" << "é" << QList<Match>{{"b", 0, 1}, {"b", 6, 1}};
    QTest::newRow("no diacritic folding") << "résumé" << "resume" << QList<Match>{};
    QTest::newRow("emoji before a match counts two units") << "😀 cat" << "cat" << QList<Match>{{"b", 3, 3}};
    QTest::newRow("non-overlapping") << "aaaa" << "aa" << QList<Match>{{"b", 0, 2}, {"b", 2, 2}};
    QTest::newRow("spaces are searched") << "a  b" << " " << QList<Match>{{"b", 1, 1}, {"b", 2, 1}};
    QTest::newRow("empty query") << "anything" << "" << QList<Match>{};
  }
  Q_SLOT void matchesLiterallyIgnoringCase() {
    QFETCH(QString, text);
    QFETCH(QString, query);
    QFETCH(QList<Match>, expected);
    MailBodyFindModel find;
    find.setBodies({{"b", text}});
    find.setQuery(query);
    QCOMPARE(find.matches(), expected);
  }

  Q_SLOT void selectionWrapsAndFollowsChanges() {
    MailBodyFindModel find;
    find.setBodies({{"m1", "invoice one, invoice two"}, {"m2", "last invoice"}});
    find.refreshMatches(true);
    find.setQuery("invoic");
    find.setSelectedIndex(2);
    // Typing a further letter goes back to the first match, in the first body.
    find.setQuery("invoice");
    QCOMPARE(find.matches().size(), 3);
    QCOMPARE(find.selectedIndex(), 0);
    QCOMPARE(find.selectedMatch()->bodyID, QString("m1"));
    find.moveSelection(-1);
    QCOMPARE(find.selectedIndex(), 2);
    find.moveSelection(1);
    QCOMPARE(find.selectedIndex(), 0);
    find.moveSelection(4);
    QCOMPARE(find.selectedIndex(), 1);

    // The same text: nothing recomputed; the selected match still there:
    // kept; gone: the old index within the shorter list.
    int refreshed = 0;
    connect(&find, &MailBodyFindModel::matchesChanged, &find, [&] { ++refreshed; });
    find.updateBody("m1", "invoice one, invoice two");
    QCOMPARE(refreshed, 0);
    find.updateBody("m1", "invoice one, invoice two, invoice three");
    QCOMPARE(find.selectedMatch(), std::optional<Match>(Match{"m1", 13, 7}));
    QCOMPARE(find.selectedIndex(), 1);
    find.setSelectedIndex(3);
    find.updateBody("m2", "nothing");
    QCOMPARE(find.matches().size(), 3);
    QCOMPARE(find.selectedIndex(), 2);
    // A new body goes last, its matches after all others.
    find.updateBody("m0", "invoice");
    QCOMPARE(find.matches().last(), (Match{"m0", 0, 7}));
    QCOMPARE(find.selectedIndex(), 2);

    // An empty query: no matches, the index left as it was; moving does nothing.
    find.setQuery("");
    QVERIFY(find.matches().isEmpty());
    QCOMPARE(find.selectedIndex(), 2);
    find.moveSelection(1);
    QCOMPARE(find.selectedIndex(), 2);
    QVERIFY(!find.selectedMatch());
    QVERIFY(!find.selectedMatchScrollID());

    // Hiding keeps everything; dismissing clears all but the index.
    find.setQuery("invoice");
    find.setIsPresented(true);
    find.setIsPresented(false);
    QCOMPARE(find.matches().size(), 4);
    find.setIsPresented(true);
    find.dismiss();
    QVERIFY(!find.isPresented());
    QVERIFY(find.bodies().isEmpty());
    QVERIFY(find.query().isEmpty());
    QVERIFY(find.matches().isEmpty());
  }

  Q_SLOT void rowsOfGraphemeClusters() {
    QVERIFY(MailBodyFindModel::chunks("").isEmpty());
    const QString text = repeated("x", 2500);
    const auto rows = MailBodyFindModel::chunks(text);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].length, 1000);
    QCOMPARE(rows[1].location, 1000);
    QCOMPARE(rows[2].length, 500);

    // Combined characters and emoji stay whole; ranges count UTF-16 units.
    const QString family = QString::fromUtf8("👩‍👩‍👧");  // one cluster of 8 units
    const QString combined = repeated(QStringLiteral("e\u0301"), 999) + family + "tail";
    const auto whole = MailBodyFindModel::chunks(combined);
    QCOMPARE(whole.size(), 2);
    QCOMPARE(whole[0].length, 999 * 2 + family.size());
    QCOMPARE(whole[0].text.right(family.size()), family);
    QCOMPARE(whole[1].location, whole[0].length);
    QCOMPARE(whole[1].text, QString("tail"));

    // A match starting at 1,500 scrolls to row 1; one across the edge of
    // rows 0 and 1 is in both rows' ranges.
    MailBodyFindModel find;
    QString body = repeated("x", 2500);
    body.replace(1500, 3, "abc");
    body.replace(998, 5, "edges");
    find.setBodies({{"m-17", body}});
    find.setQuery("abc");
    QCOMPARE(find.selectedMatchScrollID(), std::optional<QString>("find.m-17.1"));
    find.setQuery("edges");
    const Match across = *find.selectedMatch();
    QCOMPARE(across.location, 998);
    QVERIFY(across.location < rows[0].location + rows[0].length);
    QVERIFY(across.location + across.length > rows[1].location);
    QCOMPARE(find.selectedMatchScrollID(), std::optional<QString>("find.m-17.0"));
    // A match whose body is gone has no row.
    find.setBodies({{"other", "edges"}});
    QVERIFY(!find.selectedMatchScrollID());
    find.refreshMatches(false);
    QCOMPARE(find.selectedMatchScrollID(), std::optional<QString>("find.other.0"));
    find.setBodies({});
    QVERIFY(!find.selectedMatchScrollID());
  }
};

PIMO_APP_TEST(MailBodyFindTest)
#include "mail_body_find_test.moc"
