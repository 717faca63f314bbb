// The search records: pages with their cursors and statistics, the body
// download of a date range, and the one reading of a message's time.
#include <QtTest/QTest>

#include <cstdint>
#include <limits>
#include <string>

#include "PimoMac/wire/MailRecords.h"
#include "PimoMac/wire/SearchRecords.h"
#include "PimoMac/wire/WireRegistry.h"
#include "harness/app_harness.h"
#include "harness/wire_fixtures.h"

namespace wire = pimo::wire;
using pimo::test::decodeText;

namespace {

// The failure rows edit this text by search and replace. The digits 1700000000 occur once, as the
// timestamp is "09:15", and the subject is followed by a comma, so quoting the number or cutting
// the subject leaves valid JSON with that one change.
constexpr const char* kResult = R"({"threadId":"t1","messageId":"m1","subject":"Notes","snippet":"the table",)"
                                R"("from":"Ada","timestamp":"09:15","internalTs":1700000000})";
constexpr const char* kStats = R"({"total":1,"tookMs":3,"coverage":"localPartial","source":"local",)"
                               R"("totalIsEstimate":false,"warningCode":"LOCAL_SEARCH_ONLY"})";
// The order matters: bodyRange() writes the counts as listed here, and its text is compared with
// the encoder's output. The failure table also makes one row from each name.
constexpr const char* kBodyCounts[] = {"processed",      "fetched",        "alreadyAvailable",       "failed",
                                       "failedTotal",    "processedTotal", "estimatedTransferBytes"};

// Both arguments are pasted in as raw JSON: items is a whole array, cursorAndMore one or more
// members with no comma at either end. That lets a row leave the cursor out or make it null.
std::string page(const std::string& items, const std::string& cursorAndMore) {
  return R"({"items":)" + items + "," + cursorAndMore + R"(,"stats":)" + kStats + "}";
}

// A body download reply, without one member when `without` names it.
std::string bodyRange(const char* without = nullptr) {
  std::string out = "{";
  // Whole names are compared: leaving out "failed" keeps "failedTotal", and leaving out
  // "processed" keeps "processedTotal".
  for (const char* count : kBodyCounts)
    if (without == nullptr || std::string(count) != without) out += std::string("\"") + count + "\":1,";
  for (const char* member : {R"("nextCursor":"c2")", R"("hasMore":true)", R"("complete":false)"}) {
    const std::string text = member;
    // These texts carry their values too, so the quoted name is looked for at position 0:
    // "nextCursor" starts "nextCursor":"c2", and that member is skipped.
    if (without == nullptr || text.find(std::string("\"") + without + "\"") != 0) out += text + ",";
  }
  // Each member was added with a comma after it, so the last character is a comma that gives way
  // to the closing brace. At most one member is left out, so the opening brace is not overwritten.
  out.back() = '}';
  return out;
}

}  // namespace

// QtTest runs the private slots as tests; a slot ending in _data fills the table for its namesake,
// which then runs once per row. The two recode tables share their columns and their check: a
// record name, the input text, then either the text expected back or the failure as kind and path.
class SearchRecordsTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void aFirstPageHasNoCursor() {
    // With no cursor set, the member is left out of the text; it is not written as null or as an
    // empty string.
    QCOMPARE(wire::toText(wire::SearchQueryRequest{.accountId = "a", .query = "from:ada", .limit = 50}),
             std::string(R"({"accountId":"a","query":"from:ada","limit":50})"));
    const auto first = decodeText<wire::SearchQueryResponse>(page("[]", R"("nextCursor":"c:2","hasMore":true)")).value();
    QCOMPARE(wire::toText(wire::SearchQueryRequest{
                 .accountId = "a", .query = "from:ada", .limit = 50, .cursor = first.nextCursor}),
             std::string(R"({"accountId":"a","query":"from:ada","limit":50,"cursor":"c:2"})"));
    QCOMPARE(wire::toText(wire::SearchIndexBodyRangeRequest{
                 .accountId = "a", .afterDate = "2026-03-01", .beforeDate = "2026-03-31", .limit = 5}),
             std::string(R"({"accountId":"a","afterDate":"2026-03-01","beforeDate":"2026-03-31","limit":5})"));
  }

  Q_SLOT void recordsComeBackAsListed_data() {
    pimo::test::addRecodeColumns();
    // The cursor comes back as "" and is not dropped as if it were none. The same member absent or
    // null is a failure, as recordsFail_data() lists.
    QTest::newRow("the last page: an empty cursor is a value")
        << "SearchQueryResponse" << QString::fromStdString(page("[]", R"("nextCursor":"","hasMore":false)"))
        << QString::fromStdString(page("[]", R"("nextCursor":"","hasMore":false)"));
    QTest::newRow("a result with empty texts")
        << "MailSearchResult"
        << R"({"threadId":"t","messageId":"m","subject":"","snippet":"","from":"","timestamp":"1700000000","internalTs":1700000000})"
        << R"({"threadId":"t","messageId":"m","subject":"","snippet":"","from":"","timestamp":"1700000000","internalTs":1700000000})";
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; a detour through one would give
    // 9007199254740992.
    QTest::newRow("a time past 2^53 kept exactly")
        << "MailSearchResult"
        << R"({"threadId":"t","messageId":"m","subject":"","snippet":"","from":"","timestamp":"","internalTs":9007199254740993})"
        << R"({"threadId":"t","messageId":"m","subject":"","snippet":"","from":"","timestamp":"","internalTs":9007199254740993})";
    // A null warningCode reads as none, and none is not written, so the expected text is shorter
    // than the input.
    QTest::newRow("provider statistics without a warning")
        << "MailSearchStats"
        << R"({"total":120,"tookMs":850,"coverage":"providerComplete","source":"imap","totalIsEstimate":true,"warningCode":null})"
        << R"({"total":120,"tookMs":850,"coverage":"providerComplete","source":"imap","totalIsEstimate":true})";
    QTest::newRow("local statistics keep their warning") << "MailSearchStats" << kStats << kStats;
    // The coverage is carried as its text, so "partial2" comes back letter for letter and is
    // neither a failure nor replaced by a default.
    QTest::newRow("an unknown coverage is kept")
        << "MailSearchStats"
        << R"({"total":0,"tookMs":0,"coverage":"partial2","source":"ews","totalIsEstimate":false,"debugError":"x"})"
        << R"({"total":0,"tookMs":0,"coverage":"partial2","source":"ews","totalIsEstimate":false,"debugError":"x"})";
    QTest::newRow("a body download with nothing failed")
        << "SearchIndexBodyRangeResponse" << QString::fromStdString(bodyRange())
        << QString::fromStdString(bodyRange());
    // 268435456000 is 62.5 times 2^32; a count cut to 32 bits would keep 2147483648 of it.
    QTest::newRow("a body download past 2^32 bytes")
        << "SearchIndexBodyRangeResponse"
        << QString::fromStdString(bodyRange()).replace(R"("estimatedTransferBytes":1)",
                                                        R"("estimatedTransferBytes":268435456000)")
        << QString::fromStdString(bodyRange()).replace(R"("estimatedTransferBytes":1)",
                                                        R"("estimatedTransferBytes":268435456000)");
    // bodyRange() has a single closing brace, so replacing "}" adds the warning once, as the last
    // member, where the encoder writes it too.
    QTest::newRow("a body download with a failure")
        << "SearchIndexBodyRangeResponse"
        << QString::fromStdString(bodyRange()).replace("}", R"(,"warningCode":"BODY_INDEX_MESSAGE_FAILED"})")
        << QString::fromStdString(bodyRange()).replace("}", R"(,"warningCode":"BODY_INDEX_MESSAGE_FAILED"})");
  }
  Q_SLOT void recordsComeBackAsListed() { pimo::test::checkRecoded(); }

  Q_SLOT void recordsFail_data() {
    pimo::test::addRecodeColumns();
    QTest::newRow("a page without its cursor")
        << "SearchQueryResponse" << QString::fromStdString(page("[]", R"("hasMore":false)"))
        << "missing at \"nextCursor\"";
    // An absent cursor and a null one both fail, but under different kinds, so the failure tells
    // which of the two the reply held.
    QTest::newRow("a page with a null cursor")
        << "SearchQueryResponse" << QString::fromStdString(page("[]", R"("nextCursor":null,"hasMore":false)"))
        << "null at \"nextCursor\"";
    QTest::newRow("a page without statistics")
        << "SearchQueryResponse" << R"({"items":[],"nextCursor":"","hasMore":false})" << "missing at \"stats\"";
    // The first result is whole and the second lacks its subject. Paths count from zero, so
    // items[1] points at the second.
    QTest::newRow("a result without its subject key")
        << "SearchQueryResponse"
        << QString::fromStdString(page(std::string("[") + kResult + "," +
                                           QString::fromUtf8(kResult).remove(R"("subject":"Notes",)").toStdString() +
                                           "]",
                                       R"("nextCursor":"","hasMore":false)"))
        << "missing at \"items[1].subject\"";
    QTest::newRow("a time in digits") << "MailSearchResult"
                                      << QString::fromUtf8(kResult).replace("1700000000", "\"1700000000\"")
                                      << "type at \"internalTs\"";
    QTest::newRow("statistics without the estimate flag")
        << "MailSearchStats" << R"({"total":1,"tookMs":3,"coverage":"localPartial","source":"local"})"
        << "missing at \"totalIsEstimate\"";
    // Each count is required: a reply that lacks one fails, and the count is not taken as 0.
    for (const char* member : kBodyCounts)
      QTest::addRow("a body download without %s", member)
          << "SearchIndexBodyRangeResponse" << QString::fromStdString(bodyRange(member))
          << QStringLiteral("missing at \"%1\"").arg(member);
    for (const char* member : {"nextCursor", "hasMore", "complete"})
      QTest::addRow("a body download without %s", member)
          << "SearchIndexBodyRangeResponse" << QString::fromStdString(bodyRange(member))
          << QStringLiteral("missing at \"%1\"").arg(member);
    QTest::newRow("a search without its limit") << "SearchQueryRequest" << R"({"accountId":"a","query":"q"})"
                                                << "missing at \"limit\"";
  }
  Q_SLOT void recordsFail() { pimo::test::checkRecoded(); }

  // Seconds below 10,000,000,000, milliseconds from there; the thread list
  // (MailMessage) and the search list read the same number the same way.
  Q_SLOT void messageTimesReadOneWay_data() {
    QTest::addColumn<qint64>("internalTs");
    QTest::addColumn<qint64>("ms");
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    QTest::newRow("seconds") << qint64(1700000000) << qint64(1700000000000);
    QTest::newRow("the last second") << qint64(9999999999) << qint64(9999999999000);
    // The limit itself counts as milliseconds: 9999999999 gives 9999999999000, but 10000000000
    // stays as it is. Millisecond times below the limit, which ends in late April 1970, are
    // therefore read as seconds.
    QTest::newRow("the first millisecond") << qint64(10000000000) << qint64(10000000000);
    QTest::newRow("milliseconds") << qint64(1700000000123) << qint64(1700000000123);
    QTest::newRow("zero") << qint64(0) << qint64(0);
    // Negative numbers lie below the limit and count as seconds: -86400, one day before 1970,
    // becomes -86400000.
    QTest::newRow("before 1970") << qint64(-86400) << qint64(-86400000);
    QTest::newRow("the largest") << qint64(kMax) << qint64(kMax);
    // The smallest value times 1000 would overflow, so the result is held at the smallest value.
    QTest::newRow("seconds past the range stop at its end") << qint64(kMin) << qint64(kMin);
    // kMin / 1000 rounds toward zero to -9223372036854775, and times 1000 that is
    // -9223372036854775000, still in range. One second earlier would give -9223372036854776000,
    // below the smallest, -9223372036854775808.
    QTest::newRow("the last seconds in range") << qint64(kMin / 1000) << qint64(kMin / 1000 * 1000);
  }
  Q_SLOT void messageTimesReadOneWay() {
    QFETCH(qint64, internalTs);
    QFETCH(qint64, ms);
    QCOMPARE(qint64(wire::messageTimeMs(internalTs)), ms);
    const wire::MailSearchResult result{.internalTs = internalTs};
    const wire::MailMessage message{.internalTs = internalTs};
    QCOMPARE(wire::messageTimeMs(result.internalTs), wire::messageTimeMs(message.internalTs));
  }

  Q_SLOT void pagesCompareEveryField() {
    // The two results are equal, and each case below starts from a fresh copy, so a single
    // difference decides each comparison.
    const auto one = decodeText<wire::SearchQueryResponse>(
                         page(std::string("[") + kResult + "," + kResult + "]", R"("nextCursor":"","hasMore":false)"))
                         .value();
    auto other = one;
    other.items[1].internalTs = 1700000001;
    QVERIFY(!(one == other));
    other = one;
    other.stats.warningCode.reset();
    QVERIFY(!(one == other));
    other = one;
    other.items.pop_back();
    QVERIFY(!(one == other));
  }
};

PIMO_APP_TEST(SearchRecordsTest)
#include "search_records_test.moc"
