// An event text read straight into a CoreEvent gives what parsing it and
// decoding the parsed value gives: the same event, or none, for envelopes
// of every shape (the payload's values of each kind, repeated names, a
// payload that is no object, broken texts).
#include <QtTest/QTest>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "PimoMac/wire/CoreEventText.h"
#include "harness/app_harness.h"

namespace wire = pimo::wire;

namespace {

std::optional<wire::CoreEvent> parsedThenDecoded(const std::string& text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  auto event = wire::decode<wire::CoreEvent>(std::move(parsed));
  if (!event) return std::nullopt;
  return std::move(*event);
}

}  // namespace

class CoreEventTextTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void readsAsParsingAndDecoding_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("decodes");
    const auto row = [](const char* name, const char* text, bool decodes) {
      QTest::newRow(name) << QByteArray(text) << decodes;
    };
    row("progress",
        "{\"event\":\"mail.syncProgress\",\"payload\":{\"accountId\":\"acc-1\",\"done\":7,\"total\":100000},"
        "\"meta\":{\"serverTs\":1767000000000}}",
        true);
    row("every kind in the payload",
        "{\"meta\":{\"serverTs\":1},\"event\":\"e\",\"payload\":{\"s\":\"a\\u00e9\\n\\\"\",\"i\":-5,\"u\":18446744073709551615,"
        "\"f\":1.5e3,\"t\":true,\"n\":null,\"a\":[1,[2,{\"x\":[]}],{}],\"o\":{\"p\":{\"q\":\"r\"}},\"payload\":{\"deep\":1}}}",
        true);
    row("a repeated name in the payload keeps the last",
        "{\"event\":\"e\",\"payload\":{\"k\":1,\"k\":{\"v\":2}},\"meta\":{\"serverTs\":1}}", true);
    row("two payloads, the last an object",
        "{\"event\":\"e\",\"payload\":{\"a\":1},\"payload\":{\"b\":2},\"meta\":{\"serverTs\":1}}", true);
    row("two payloads, the last a number", "{\"event\":\"e\",\"payload\":{\"a\":1},\"payload\":5,\"meta\":{\"serverTs\":1}}",
        false);
    row("two payloads, the first a number", "{\"event\":\"e\",\"payload\":5,\"payload\":{\"a\":1},\"meta\":{\"serverTs\":1}}",
        true);
    row("a payload under meta", "{\"event\":\"e\",\"payload\":{},\"meta\":{\"serverTs\":2,\"payload\":{\"x\":1}}}", true);
    row("extra envelope fields", "{\"x\":[{\"payload\":{}}],\"event\":\"e\",\"payload\":{},\"meta\":{\"serverTs\":3}}", true);
    row("an empty payload", "{\"event\":\"e\",\"payload\":{},\"meta\":{\"serverTs\":1}}", true);
    row("a payload array", "{\"event\":\"e\",\"payload\":[1],\"meta\":{\"serverTs\":1}}", false);
    row("a payload text", "{\"event\":\"e\",\"payload\":\"x\",\"meta\":{\"serverTs\":1}}", false);
    row("a null payload", "{\"event\":\"e\",\"payload\":null,\"meta\":{\"serverTs\":1}}", false);
    row("no payload", "{\"event\":\"e\",\"meta\":{\"serverTs\":1}}", false);
    row("no event", "{\"payload\":{},\"meta\":{\"serverTs\":1}}", false);
    row("an event number", "{\"event\":1,\"payload\":{},\"meta\":{\"serverTs\":1}}", false);
    row("no meta", "{\"event\":\"e\",\"payload\":{}}", false);
    row("a fractional time", "{\"event\":\"e\",\"payload\":{},\"meta\":{\"serverTs\":1.5}}", false);
    row("a top-level array", "[{\"event\":\"e\",\"payload\":{},\"meta\":{\"serverTs\":1}}]", false);
    row("cut short", "{\"event\":\"e\",\"payload\":{\"a\":[1,2", false);
    row("trailing text", "{\"event\":\"e\",\"payload\":{},\"meta\":{\"serverTs\":1}} x", false);
    row("empty", "", false);
    row("not UTF-8 in a payload text", "{\"event\":\"e\",\"payload\":{\"a\":\"\xff\"},\"meta\":{\"serverTs\":1}}", false);
  }
  Q_SLOT void readsAsParsingAndDecoding() {
    QFETCH(QByteArray, text);
    QFETCH(bool, decodes);
    const std::string bytes = text.toStdString();
    const auto want = parsedThenDecoded(bytes);
    const auto got = wire::decodeCoreEventText(bytes);
    QCOMPARE(want.has_value(), decodes);
    QCOMPARE(got.has_value(), want.has_value());
    if (!got) return;
    QCOMPARE(got->event, want->event);
    QCOMPARE(got->meta.serverTs, want->meta.serverTs);
    QVERIFY(got->payload == want->payload);
  }
};

PIMO_APP_TEST(CoreEventTextTest)
#include "core_event_text_test.moc"
