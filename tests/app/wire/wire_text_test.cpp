// Records read straight from text (wire::readText) against parsing and
// decoding: where the straight reading gives a record it is the parsed
// route's, for every member kind, broken and hostile texts, every golden
// reply and every one-byte change of a sample; and it takes the texts the
// core writes rather than leaving them all to the parsed route.
#include <QtTest/QTest>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "PimoMac/wire/CoreEnvelope.h"
#include "PimoMac/wire/WireCoding.h"
#include "PimoMac/wire/WireRegistry.h"
#include "harness/app_harness.h"
#include "harness/wire_fixtures.h"
#include "wire/wire_text_records.h"

namespace wire = pimo::wire;

namespace {

using Sample = pimo::test::wiretext::Sample<wire::JSONValue>;
using Envelope = wire::CoreResponseEnvelope<Sample>;

// The parsed route: none where the text is not JSON or not the record.
template <class T>
std::optional<T> parsedThenDecoded(const std::string& text) {
  // With the third argument false a syntax error gives a discarded value instead of an exception,
  // so broken text ends as none on the next line.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  auto decoded = wire::decode<T>(std::move(parsed));
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// Whether readText took the text; fails the test where it disagrees.
template <class T>
bool takenAndAgrees(const std::string& text) {
  const auto straight = wire::readText<T>(text);
  // A refusal returns before the parsed route is tried, so it never fails the test here, even for
  // a text that route could decode. Whether a refusal was right is for the caller to judge from
  // the returned value.
  if (!straight) return false;
  const auto parsed = parsedThenDecoded<T>(text);
  if (!parsed || !(*parsed == *straight)) {
    // qFail records the failure but does not leave this function, so the text still counts as
    // taken and the caller carries on.
    QTest::qFail(("read straight, but not as parsed: " + text).c_str(), __FILE__, __LINE__);
    return true;
  }
  return true;
}

// Adjacent literals join into one text. It writes é both as an escape and as raw UTF-8 bytes,
// leaves the second part without a label, so that its default would show if it were kept, and ends
// with a member the record does not declare.
constexpr const char* kSample =
    // (escapes in an ordinary literal: moc misreads them in a raw one)
    "{\"text\":\"a\\\"b\\\\c\\/\\n\\u00e9\\u20ac \xc3\xa9\",\"flag\":true,\"count\":-42,\"note\":null,"
    R"("scope":"s","twice":null,)"
    R"("parts":[{"n":1,"label":"one"},{"n":2}],"counts":{"x":1,"y":-2},"names":["a",null],)"
    R"("extra":{"k":[1,2.5,"v",true,null,{"z":{}}],"big":1e300},"any":[1,{"q":null}],"unknown":{"deep":[[[]]]}})";

}  // namespace

// Qt Test runs the private slots by itself and pairs a slot with the one of the same name ending
// in _data, whose rows it is then run for.
class WireTextTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void readsAsParsingAndDecoding_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("taken");
    const auto row = [](const char* name, const std::string& text, bool taken) {
      QTest::newRow(name) << QByteArray::fromStdString(text) << taken;
    };
    // The base leaves out the count, so that `with` can write it as raw text, malformed numbers
    // included. Members go last and bring their own leading comma: with(",\"u\":1", "01") ends in
    // "count":01,"u":1}.
    const std::string base = R"("text":"t","flag":false,"parts":[],"counts":{})";
    const auto with = [&base](const std::string& members, const std::string& count = "1") {
      return "{" + base + R"(,"count":)" + count + members + "}";
    };
    row("every member kind", kSample, true);
    row("the least", with(""), true);
    row("whitespace everywhere", " \t\n{ \"text\" : \"t\" , \"flag\" :false,\"count\":1 ,\"parts\":[ ] ,\"counts\":{ }}\r\n ",
        true);
    // What counts is the value, not the spelling: 1E1 is 10, 1e3 is 1000 and 2.0e+0 is 2.
    row("an integer written with a fraction",
        R"({"text":"t","flag":false,"count":1E1,"parts":[{"n":4.0},{"n":1e3},{"n":-0}],"counts":{"z":2.0e+0}})", true);
    row("the largest integers of 18 digits",
        R"({"text":"t","flag":false,"count":999999999999999999,"parts":[],"counts":{"m":-999999999999999999}})", true);
    row("a fractional integer", with(R"(,"parts":[{"n":4.5}])"), false);
    // This is the largest 64-bit signed integer, a valid count. False in this column means only
    // that the straight reading declines, not that the text is bad.
    row("19 digits, left to the parsed route", with("", "9223372036854775807"), false);
    row("past the range", with("", "9223372036854775808"), false);
    // The number sits in a member the record does not know, so skipped values have to be checked
    // too.
    row("a number past the doubles", with(R"(,"unknown":1e999)"), false);
    row("a leading zero", with("", "01"), false);
    row("a bare minus", with("", "-"), false);
    row("a fraction without digits", with(R"(,"extra":1.)"), false);
    row("a null required member", R"({"text":null,"flag":false,"count":1,"parts":[],"counts":{}})", false);
    row("a missing required member", R"({"flag":false,"count":1,"parts":[],"counts":{}})", false);
    row("a text of the wrong kind", R"({"text":1,"flag":false,"count":1,"parts":[],"counts":{}})", false);
    row("a list that is no list", with(R"(,"names":"a")"), false);
    // The base already holds a flag, so this is its second.
    row("a repeated member", with(R"(,"flag":true)"), false);
    row("a repeated map key", with(R"(,"counts":{"a":1,"a":2})"), false);
    row("a repeated name in a generic value", with(R"(,"extra":{"a":1,"a":2})"), false);
    row("a repeated unknown member", with(R"(,"u":1,"u":[2])"), true);
    row("the first spelling", with(R"(,"spelled":"x")"), true);
    row("the second spelling", with(R"(,"spelt":"x")"), true);
    row("both spellings: the first", with(R"(,"spelt":"x","spelled":"y")"), true);
    // The 7 would be the wrong kind for this member, but "y" is already there. A few rows down the
    // same mix with the 7 first is refused.
    row("the first holds a value: the second is not read", with(R"(,"spelled":"y","spelt":7)"), true);
    row("the first null: the second", with(R"(,"spelt":"x","spelled":null)"), true);
    row("the first null, then the second", with(R"(,"spelled":null,"spelt":"x")"), true);
    row("the second null", with(R"(,"spelt":null)"), true);
    row("the second of the wrong kind before the first", with(R"(,"spelt":7,"spelled":"y")"), false);
    row("the second of the wrong kind alone", with(R"(,"spelt":7)"), false);
    row("the second repeated", with(R"(,"spelt":"a","spelt":"b")"), false);
    row("an escaped name", R"({"te\u0078t":"t","flag":false,"count":1,"parts":[],"counts":{}})", true);
    row("a surrogate pair", with(R"(,"note":"\ud83d\ude00")"), false);
    row("a lone surrogate", with(R"(,"note":"\ud83d")"), false);
    row("an escaped nul", with(R"(,"note":"a\u0000b")"), true);
    row("a bad escape", with(R"(,"note":"\q")"), false);
    row("a short \\u escape", with(R"(,"note":"\u12")"), false);
    row("a raw control character", with(",\"note\":\"a\x01\""), false);
    row("invalid UTF-8", with(",\"note\":\"\xff\""), false);
    row("an overlong UTF-8 form", with(",\"note\":\"\xc0\xaf\""), false);
    row("an encoded surrogate", with(",\"note\":\"\xed\xa0\x80\""), false);
    // These bytes are U+1F600, the character the surrogate pair above spells in escapes; only the
    // raw form is read straight.
    row("four-byte UTF-8", with(",\"note\":\"\xf0\x9f\x98\x80\""), true);
    row("UTF-8 cut short", with(",\"note\":\"\xe2\x82\""), false);
    // nlohmann's parser skips a leading UTF-8 mark, so the parsed route may still take this text.
    row("a byte-order mark", "\xef\xbb\xbf" + with(""), false);
    row("trailing text", with("") + " x", false);
    row("two values", with("") + with(""), false);
    // Thirty bytes end inside the name "parts", just after its t.
    row("cut short", with("").substr(0, 30), false);
    row("a trailing comma", "{" + base + ",}", false);
    row("a missing colon", with(R"(,"note" "x")"), false);
    row("a top-level array", "[" + with("") + "]", false);
    row("empty", "", false);
    row("nesting past the limit", with(R"(,"unknown":)" + std::string(200, '[') + std::string(200, ']')), false);
    // The record adds a level around the 100 brackets and the envelope another, so 102 levels must
    // still be read.
    row("nesting inside the limit", with(R"(,"unknown":)" + std::string(100, '[') + std::string(100, ']')), true);
    row("a literal cut short", with(R"(,"flag":tru)"), false);
    row("a literal run on", with(R"(,"any":nullx)"), false);
    // The length is given explicitly because a "\0" literal would convert to an empty string and
    // add nothing.
    row("a nul byte outside strings", with("") + std::string(1, '\0'), false);
  }
  Q_SLOT void readsAsParsingAndDecoding() {
    QFETCH(QByteArray, text);
    QFETCH(bool, taken);
    const std::string bytes = text.toStdString();
    QCOMPARE(takenAndAgrees<Sample>(bytes), taken);
    // The same inside a reply's envelope.
    QCOMPARE(takenAndAgrees<Envelope>(R"({"ok":true,"data":)" + bytes + R"(,"error":null})"), taken);
  }

  // Every one-byte change and every cut of the sample reply: whatever is
  // read straight is what the parsed route reads.
  Q_SLOT void everyOneByteChangeReadsAsParsed() {
    // The error is filled in here, so the changes also fall on its members and on the envelope
    // around the sample.
    const std::string reply = std::string(R"({"ok":true,"data":)") + kSample +
                              R"(,"error":{"domainCode":"X","retryable":false,"httpOrProtoCode":4}})";
    int taken = 0;
    for (std::size_t at = 0; at <= reply.size(); ++at) {
      taken += takenAndAgrees<Envelope>(reply.substr(0, at));
      // The last round tests only the whole reply: there is no byte at this index left to replace
      // or erase.
      if (at == reply.size()) break;
      for (const char replacement : {'"', '\\', '{', '}', '[', ',', ':', '0', '-', 'e', 'n', ' ', '\x01', '\xff'}) {
        std::string text = reply;
        text[at] = replacement;
        taken += takenAndAgrees<Envelope>(text);
      }
      std::string without = reply;
      without.erase(at, 1);
      taken += takenAndAgrees<Envelope>(without);
    }
    // A reader that refused everything would never disagree, so a minimum of taken texts is
    // required. Replacements equal to the byte already there count as well.
    QVERIFY(taken > 100);
  }

  // The core's own replies (the golden fixtures) are read straight, as
  // their response records, and as parsed.
  Q_SLOT void theCoresRepliesAreReadStraight() {
    const auto files = pimo::test::wireFixtureFiles();
    // With no fixtures the loop would check nothing and the test would still pass.
    QVERIFY(!files.empty());
    for (const auto& file : files) {
      const auto fixture = pimo::test::wireFixture(file.stem().string());
      const auto* response = wire::recordByName(fixture["response"].get<std::string>());
      QVERIFY(response);
      if (fixture["reply"]["data"].is_null()) continue;  // a refusal: no data to read
      // The reader is given a fresh compact dump of the data, not the bytes as they stand in the
      // fixture.
      const std::string data = fixture["reply"]["data"].dump();
      const auto agrees = response->readsAsParsed(data);
      // An empty result fails as much as a false one, and has to be ruled out before the value is
      // read.
      QVERIFY2(agrees.has_value(), file.stem().c_str());
      QVERIFY2(*agrees, file.stem().c_str());
    }
  }
};

PIMO_APP_TEST(WireTextTest)
#include "wire_text_test.moc"
