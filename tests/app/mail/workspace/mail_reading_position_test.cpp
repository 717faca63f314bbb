// The stored form of a reading position.
#include <QtTest/QTest>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailReadingPosition.h"
#include "harness/app_harness.h"

using namespace pimo::ui;

// Both directions of the codec are tested on literal JSON text. Encoding is compared as dumped
// text and then parsed back to an equal entry, while decoding failures are compared as one string
// made of the error's kind, a space and its path. The last test covers the codec object: its name,
// and its comparison of two documents that mean the same but are written differently.
class MailReadingPositionTest : public QObject {
  Q_OBJECT

  Q_SLOT void encoding_data() {
    QTest::addColumn<double>("offset");
    QTest::addColumn<bool>("expanded");
    QTest::addColumn<QString>("json");
    QTest::newRow("nothing expanded") << 0.0 << false << R"({"offset":0,"expanded":{}})";
    QTest::newRow("a fraction") << 120.5 << true << R"({"offset":120.5,"expanded":{"m1":true,"m2":false}})";
    // A plain JSON double of 3000.0 would be dumped as 3000.0, so this row holds the encoder to
    // writing a whole offset without a fraction.
    QTest::newRow("whole") << 3000.0 << false << R"({"offset":3000,"expanded":{}})";
  }
  Q_SLOT void encoding() {
    QFETCH(double, offset);
    QFETCH(bool, expanded);
    QFETCH(QString, json);
    MailReadingPositionEntry entry{offset, {}};
    // The pairs are given with m2 first while the expected text starts with m1, so insertion order
    // must not reach the stored form.
    if (expanded) entry.expanded = {{"m2", false}, {"m1", true}};
    QCOMPARE(QString::fromStdString(encodeReadingPosition(entry).dump()), json);
    // And back.
    const auto decoded = decodeReadingPosition(nlohmann::json::parse(json.toStdString()));
    QVERIFY(decoded.has_value());
    QCOMPARE(*decoded, entry);
  }

  Q_SLOT void decoding_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("error");  // "": decodes
    QTest::newRow("an extra member") << R"({"offset":12,"expanded":{"a":true},"zoom":2})" << "";
    QTest::newRow("an integer offset") << R"({"offset":12,"expanded":{}})" << "";
    QTest::newRow("no offset") << R"({"expanded":{}})" << "missing offset";
    QTest::newRow("no expanded") << R"({"offset":1})" << "missing expanded";
    QTest::newRow("a text offset") << R"({"offset":"12","expanded":{}})" << "type offset";
    QTest::newRow("a null offset") << R"({"offset":null,"expanded":{}})" << "null offset";
    QTest::newRow("a list for expanded") << R"({"offset":1,"expanded":[]})" << "type expanded";
    // For a wrong value inside the map the path goes down to the key, here expanded.m1, and does
    // not stop at expanded.
    QTest::newRow("a text in expanded") << R"({"offset":1,"expanded":{"m1":"yes"}})" << "type expanded.m1";
    // The path is empty when the document itself has the wrong shape, which leaves the space after
    // the kind in the expected text.
    QTest::newRow("not an object") << R"([1,2])" << "notObject ";
  }
  Q_SLOT void decoding() {
    QFETCH(QString, json);
    QFETCH(QString, error);
    const auto decoded = decodeReadingPosition(nlohmann::json::parse(json.toStdString()));
    if (error.isEmpty()) {
      QVERIFY(decoded.has_value());
      return;
    }
    QVERIFY(!decoded.has_value());
    QCOMPARE(QString::fromStdString(std::string(pimo::wire::kindName(decoded.error().kind)) + " " + decoded.error().path),
             error);
  }

  Q_SLOT void theCodecCarriesTheStoresName() {
    QCOMPARE(QString::fromUtf8(mailReadingPositionCodec().name), QString("MailReadingSession.Entry"));
    const auto same = mailReadingPositionCodec().equal(nlohmann::json::parse(R"({"offset":1.0,"expanded":{}})"),
                                                       nlohmann::json::parse(R"({"expanded":{},"offset":1})"));
    // The presence check comes first because the comparison itself can end without an answer.
    QVERIFY(same.has_value() && *same);
  }
};

PIMO_APP_TEST(MailReadingPositionTest)
#include "mail_reading_position_test.moc"
