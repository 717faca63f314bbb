// The coding rules every wire record follows, on records made for the test:
// every field kind, the integer rule, failure kinds and paths, unknown
// members, the field-less records.
#include <QtTest/QTest>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/wire/WireCoding.h"
#include "harness/app_harness.h"
#include "harness/wire_fixtures.h"

namespace wire = pimo::wire;
using pimo::test::decodeText;
using pimo::test::describe;

namespace {

struct Inner {
  std::int64_t n = 0;
  PIMO_WIRE_FIELDS(Inner, required("n", &Self::n))
};

// The kind given in the table, not the C++ type, sets how none is written: note and scope are both
// optional strings, yet a note of none is left out and a scope of none is written as null. The
// table's order is also the order of writing.
struct Sample {
  std::string text;
  std::optional<std::string> note;
  std::optional<std::string> scope;
  std::optional<std::optional<std::string>> twice;
  std::vector<Inner> inners;
  std::map<std::string, std::int64_t> counts;
  std::optional<bool> flag;
  PIMO_WIRE_FIELDS(Sample, required("text", &Self::text), optional("note", &Self::note),
                   nullWhenAbsent("scope", &Self::scope), twoLevel("twice", &Self::twice),
                   required("inners", &Self::inners), required("counts", &Self::counts),
                   optional("flag", &Self::flag))
};

struct Nothing : wire::FieldlessRecord {
  bool operator==(const Nothing&) const = default;
};

// Holds the three required members and no other, so each optional field starts as none.
constexpr const char* kSample = R"({"text":"a","inners":[{"n":1}],"counts":{"b":2}})";

}  // namespace

// The tests pass JSON through decodeText() or wire::decode() into one of the records above and
// look at the fields, or at the failure's kind and path. The writing tests turn the record back
// into JSON with wire::toText() or wire::encode().
class WireCodingTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void integersAreWholeAndInRange_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<qint64>("value");
    QTest::newRow("integer") << "4" << true << qint64(4);
    QTest::newRow("negative") << "-4" << true << qint64(-4);
    // The value has to be whole, however it is written: 4.0 reads as 4 and 1e3 as 1000, while 4.5
    // is refused.
    QTest::newRow("with a fraction") << "4.0" << true << qint64(4);
    QTest::newRow("with an exponent") << "1e3" << true << qint64(1000);
    QTest::newRow("largest") << "9223372036854775807" << true << std::numeric_limits<qint64>::max();
    QTest::newRow("smallest") << "-9223372036854775808" << true << std::numeric_limits<qint64>::min();
    // This is 2^32 + 1, which would read as 1 if it were cut to 32 bits.
    QTest::newRow("above 2^32") << "4294967297" << true << qint64(4294967297);
    QTest::newRow("fractional") << "4.5" << false << qint64(0);
    // 2^63 still fits an unsigned 64-bit integer, so it has to be held against the signed limit;
    // converted without that check it would wrap to the smallest value.
    QTest::newRow("one past the largest") << "9223372036854775808" << false << qint64(0);
    // As a double this rounds to -2^63, which is in range, so a range check made on the rounded
    // number would let it through.
    QTest::newRow("one past the smallest") << "-9223372036854775809" << false << qint64(0);
    QTest::newRow("far past") << "1e19" << false << qint64(0);
    // The nearest double is 2^63, one past the largest, so the number is refused although its
    // digits without the fraction would fit.
    QTest::newRow("2^63 written with a fraction") << "9223372036854775807.0" << false << qint64(0);
    QTest::newRow("a string of digits") << "\"3\"" << false << qint64(0);
    QTest::newRow("a boolean") << "true" << false << qint64(0);
  }
  Q_SLOT void integersAreWholeAndInRange() {
    QFETCH(QString, json);
    QFETCH(bool, accepted);
    QFETCH(qint64, value);
    const auto inner = decodeText<Inner>("{\"n\":" + json.toStdString() + "}");
    QCOMPARE(inner.has_value(), accepted);
    // A refused row's value is a filler and is not compared. A number out of range gets the same
    // kind as a string or a boolean: type.
    if (accepted)
      QCOMPARE(inner->n, value);
    else
      QCOMPARE(inner.error(), (wire::WireError{wire::WireErrorKind::type, "n"}));
  }

  Q_SLOT void failuresNameTheirKindAndPath_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("path");
    // When the record itself is not an object, the kind is notObject and the path is empty. Inside
    // a list the kinds differ: 5 at inners[0] is a type failure, and null there is a null failure.
    QTest::newRow("an array for the record") << "[]" << "notObject" << "";
    QTest::newRow("null for the record") << "null" << "notObject" << "";
    QTest::newRow("required member missing") << R"({"inners":[],"counts":{}})" << "missing" << "text";
    QTest::newRow("required member null") << R"({"text":null,"inners":[],"counts":{}})" << "null" << "text";
    QTest::newRow("a number for text") << R"({"text":5,"inners":[],"counts":{}})" << "type" << "text";
    QTest::newRow("a list for text") << R"({"text":["a"],"inners":[],"counts":{}})" << "type" << "text";
    // Optional covers absent and null; a value that is there must still have the right form.
    QTest::newRow("optional of the wrong form") << R"({"text":"a","note":5,"inners":[],"counts":{}})" << "type"
                                                << "note";
    QTest::newRow("a text for a bool") << R"({"text":"a","flag":"yes","inners":[],"counts":{}})" << "type"
                                       << "flag";
    QTest::newRow("a nested member missing") << R"({"text":"a","inners":[{"n":1},{}],"counts":{}})" << "missing"
                                             << "inners[1].n";
    QTest::newRow("a null element") << R"({"text":"a","inners":[null],"counts":{}})" << "null" << "inners[0]";
    QTest::newRow("an element of the wrong form") << R"({"text":"a","inners":[5],"counts":{}})" << "type"
                                                  << "inners[0]";
    QTest::newRow("an object for a list") << R"({"text":"a","inners":{},"counts":{}})" << "type" << "inners";
    // A map value is named by its key after a dot. The value of a passes, and 1.5 for b breaks the
    // whole-number rule.
    QTest::newRow("a map value of the wrong form") << R"({"text":"a","inners":[],"counts":{"a":1,"b":1.5}})"
                                                   << "type" << "counts.b";
    QTest::newRow("a list for a map") << R"({"text":"a","inners":[],"counts":[]})" << "type" << "counts";
    // A required list may be empty, but an absent one is not read as empty.
    QTest::newRow("a required list missing") << R"({"text":"a","counts":{}})" << "missing" << "inners";
  }
  Q_SLOT void failuresNameTheirKindAndPath() {
    QFETCH(QString, json);
    QFETCH(QString, kind);
    QFETCH(QString, path);
    const auto sample = decodeText<Sample>(json.toStdString());
    QVERIFY(!sample);
    // fromUtf8() gets a bare pointer here and reads up to a zero byte, so the names from
    // kindName() must end in one.
    QCOMPARE(QString::fromUtf8(wire::kindName(sample.error().kind).data()), kind);
    QCOMPARE(QString::fromStdString(sample.error().path), path);
  }

  Q_SLOT void optionalFieldsReadAbsentAndNullAsNone() {
    const auto absent = decodeText<Sample>(kSample);
    const auto null = decodeText<Sample>(R"({"text":"a","note":null,"scope":null,"twice":null,"flag":null,
                                           "inners":[{"n":1}],"counts":{"b":2}})");
    QVERIFY(absent && null);
    // Once the two are equal, looking at absent alone below covers both.
    QVERIFY(*absent == *null);
    QVERIFY(!absent->note && !absent->scope && !absent->twice && !absent->flag);
    // None is not written, except where the field says null: the core tells
    // a null member from a missing one.
    QCOMPARE(wire::toText(*absent), std::string(R"({"text":"a","scope":null,"inners":[{"n":1}],"counts":{"b":2}})"));
  }

  Q_SLOT void twoLevelOptionalsKeepThreeStates() {
    Sample outer = decodeText<Sample>(kSample).value();
    Sample inner = outer;
    // Fills the outer optional with an empty inner one: the field is set, but to no text. In outer
    // the field is not set at all.
    inner.twice.emplace();
    Sample value = outer;
    value.twice.emplace("t");
    QVERIFY(!(outer == inner) && !(inner == value) && !(outer == value));
    QCOMPARE(wire::encode(outer).contains("twice"), false);
    QVERIFY(wire::encode(inner)["twice"].is_null());
    QVERIFY(wire::encode(value)["twice"] == "t");
    // Read back, null and absent alike are the outer none.
    QVERIFY(decodeText<Sample>(wire::toText(inner)).value() == outer);
    QVERIFY(decodeText<Sample>(wire::toText(value)).value() == value);
  }

  Q_SLOT void encodingFollowsTheFieldTable() {
    // Members in any order, an unknown one among them: read, then written in
    // the listed order without the unknown member.
    const auto sample = decodeText<Sample>(
        R"({"counts":{"z":1,"a":2},"extra":{"deep":[1]},"flag":false,"inners":[],"note":"","text":""})");
    QVERIFY2(sample, sample ? "" : qPrintable(describe(sample.error())));
    // The counts come out as a, then z, because std::map keeps its keys sorted. The empty note and
    // the false flag are values and so are written; twice is none and is left out.
    QCOMPARE(wire::toText(*sample),
             std::string(R"({"text":"","note":"","scope":null,"inners":[],"counts":{"a":2,"z":1},"flag":false})"));
    QVERIFY(sample->note == std::optional<std::string>(""));
    QVERIFY(sample->inners.empty());
  }

  Q_SLOT void equalityComparesEveryFieldInOrder() {
    const auto a = decodeText<Sample>(R"({"text":"a","inners":[{"n":1},{"n":2}],"counts":{}})").value();
    const auto reordered = decodeText<Sample>(R"({"text":"a","inners":[{"n":2},{"n":1}],"counts":{}})").value();
    const auto noFlag = a;
    auto falseFlag = a;
    falseFlag.flag = false;
    // Both lists hold 1 and 2; they differ because elements are compared by position.
    QVERIFY(!(a == reordered));
    // No flag and a flag of false are different states, so a caller can tell "not said" from "no".
    QVERIFY(!(noFlag == falseFlag));
    QVERIFY(a == decodeText<Sample>(wire::toText(a)).value());
  }

  Q_SLOT void fieldlessRecordsReadAnything_data() {
    QTest::addColumn<QString>("json");
    // For Sample, [] and null are notObject failures. A record without fields has no member to
    // look for and takes them, along with numbers and text.
    for (const char* text : {"{}", "[]", "null", "5", "\"x\"", R"({"a":[1,{"b":null}]})"}) QTest::newRow(text) << text;
  }
  Q_SLOT void fieldlessRecordsReadAnything() {
    QFETCH(QString, json);
    const auto nothing = decodeText<Nothing>(json.toStdString());
    QVERIFY(nothing.has_value());
    QVERIFY(*nothing == Nothing{});
    QCOMPARE(wire::toText(*nothing), std::string("{}"));
  }

  Q_SLOT void readingFromAnRvalueMovesTheStrings() {
    // The string has to be long: a short one is kept inside the string object itself and has no
    // separate buffer to hand over.
    auto parsed = nlohmann::json::parse(R"({"text":"a text longer than the small-string buffer","inners":[],"counts":{}})");
    const auto sample = wire::decode<Sample>(std::move(parsed));
    QVERIFY(sample.has_value());
    QCOMPARE(sample->text, std::string("a text longer than the small-string buffer"));
    // Reading parsed after std::move is intended. decode() takes the strings out but leaves the
    // object and its members in place, so "text" is still a string, now empty; after a copy it
    // would still hold the words.
    QVERIFY(parsed["text"].get_ref<const std::string&>().empty());
  }

  Q_SLOT void optionalRecordsAtTheTopReadNullAsNone() {
    QVERIFY(!wire::decode<std::optional<Inner>>(nlohmann::json(nullptr)).value());
    QCOMPARE(wire::decode<std::optional<Inner>>(nlohmann::json::parse(R"({"n":3})")).value()->n, std::int64_t(3));
    // An optional record at the top accepts null in place of an object; an array fails with
    // notObject, as it does for a plain record.
    QCOMPARE(wire::decode<std::optional<Inner>>(nlohmann::json::array()).error().kind, wire::WireErrorKind::notObject);
  }

  Q_SLOT void encodingNeverFails() {
    // Text the application built may hold bytes that are not UTF-8.
    Sample sample = decodeText<Sample>(kSample).value();
    // C3 opens a two-byte UTF-8 character whose second byte is absent. The encoder writes U+FFFD,
    // the bytes EF BF BD, in its place, whereas dump() of nlohmann::json in its default strict
    // mode throws on such text.
    sample.text = std::string("caf\xC3", 4);
    QVERIFY(wire::toText(sample).starts_with("{\"text\":\"caf\xEF\xBF\xBD\","));
  }
};

PIMO_APP_TEST(WireCodingTest)
#include "wire_coding_test.moc"
