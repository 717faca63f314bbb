// What the core sends, as values: JSON values, events, error bodies, reply
// envelopes, and the error a command call ends with.
#include <QtTest/QTest>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "PimoMac/wire/CoreEnvelope.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/wire/AccountCommands.h"
#include "harness/app_harness.h"
#include "harness/wire_fixtures.h"

namespace wire = pimo::wire;
using pimo::test::decodeText;
using pimo::test::describe;
using wire::CoreAPIError;
using wire::JSONValue;

namespace {

QString repeated(const QString& text, int times) {
  QString out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

wire::CoreErrorBody body(const char* json) { return decodeText<wire::CoreErrorBody>(json).value(); }

}  // namespace

class CoreEnvelopeTest : public QObject {
  Q_OBJECT

 private:
  Q_SLOT void cleanup() {
    pimo::ui::installCatalogue(pimo::ui::Language::english);
    qunsetenv("PIMO_LANGUAGE");
  }

  Q_SLOT void jsonValuesTakeTheirKind_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("alternative");  // string, number, bool, object, array, null
    QTest::newRow("true") << "true" << 2;
    QTest::newRow("1") << "1" << 1;
    QTest::newRow("1.5") << "1.5" << 1;
    QTest::newRow("-0") << "-0" << 1;
    QTest::newRow("\"1\"") << "\"1\"" << 0;
    QTest::newRow("null") << "null" << 5;
    QTest::newRow("[]") << "[]" << 4;
    QTest::newRow("{}") << "{}" << 3;
  }
  Q_SLOT void jsonValuesTakeTheirKind() {
    QFETCH(QString, json);
    QFETCH(int, alternative);
    const auto value = decodeText<JSONValue>(json.toStdString());
    QVERIFY(value.has_value());
    QCOMPARE(int(value->value.index()), alternative);
  }

  Q_SLOT void jsonValuesCompareStructurally() {
    const auto read = [](const char* text) { return decodeText<JSONValue>(text).value(); };
    QVERIFY(read("1") == read("1.0"));
    QVERIFY(!(read("1") == read("true")));
    QVERIFY(!(read("0") == read("false")));
    QVERIFY(!(read("null") == read("0")));
    QVERIFY(read("0") == read("-0"));
    const JSONValue nan(std::numeric_limits<double>::quiet_NaN());
    QVERIFY(!(nan == nan));
    QVERIFY(read(R"({"a":1,"b":[true,null]})") == read(R"({"b":[true,null],"a":1})"));
    QVERIFY(!(read("[1,2]") == read("[2,1]")));
    QVERIFY(!(read(R"({"a":null})") == read("{}")));
    // 2^53 + 1 has no double of its own.
    QVERIFY(read("9007199254740993") == JSONValue(9007199254740992.0));
  }

  Q_SLOT void jsonValuesEncodeAsTheyCame() {
    for (const char* text : {R"({"a":[1,2.5,null,{"b":"x"}],"c":true,"d":"邮件"})", "-3", "[]", "{}", "null"}) {
      QCOMPARE(wire::toText(decodeText<JSONValue>(text).value()), std::string(text));
    }
    QCOMPARE(wire::toText(decodeText<JSONValue>("9007199254740993").value()), std::string("9007199254740992"));
    QCOMPARE(wire::toText(JSONValue(1e300)), std::string("1e+300"));
    // What no JSON text holds does not decode.
    const auto binary = wire::decode<JSONValue>(nlohmann::json::binary({1, 2}));
    QVERIFY(!binary);
    QCOMPARE(binary.error().kind, wire::WireErrorKind::type);
  }

  Q_SLOT void integersComeBackFromJsonValues_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<qint64>("value");
    QTest::newRow("integer") << "1700000000000" << true << qint64(1700000000000);
    QTest::newRow("with a fraction") << "4.0" << true << qint64(4);
    QTest::newRow("negative zero") << "-0.0" << true << qint64(0);
    QTest::newRow("fractional") << "4.5" << false << qint64(0);
    QTest::newRow("out of range") << "1e20" << false << qint64(0);
    QTest::newRow("digits") << "\"4\"" << false << qint64(0);
    QTest::newRow("bool") << "true" << false << qint64(0);
    QTest::newRow("null") << "null" << false << qint64(0);
  }
  Q_SLOT void integersComeBackFromJsonValues() {
    QFETCH(QString, json);
    QFETCH(bool, whole);
    QFETCH(qint64, value);
    const auto integer = wire::integerFrom(decodeText<JSONValue>(json.toStdString()).value());
    QCOMPARE(integer.has_value(), whole);
    if (whole) QCOMPARE(*integer, value);
  }

  Q_SLOT void eventsDecode() {
    const auto event = decodeText<wire::CoreEvent>(
        R"({"event":"mail.threadsChanged","payload":{"taskId":"t1","accountId":"a1","cursor":null},
            "meta":{"serverTs":1700000000000},"extra":1})");
    QVERIFY2(event, event ? "" : qPrintable(describe(event.error())));
    QCOMPARE(event->event, std::string("mail.threadsChanged"));
    QCOMPARE(event->meta.serverTs, std::int64_t(1700000000000));
    QCOMPARE(event->payload.size(), std::size_t(3));
    QVERIFY(event->payload.at("taskId") == JSONValue("t1"));
    // A null member stays, as the null value.
    QVERIFY(event->payload.at("cursor") == JSONValue(nullptr));
  }

  Q_SLOT void eventsFail_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("path");
    const QString meta = QStringLiteral(R"("meta":{"serverTs":1})");
    QTest::newRow("payload null") << R"({"event":"e","payload":null,)" + meta + "}" << "null" << "payload";
    QTest::newRow("payload an array") << R"({"event":"e","payload":[],)" + meta + "}" << "type" << "payload";
    QTest::newRow("payload a scalar") << R"({"event":"e","payload":1,)" + meta + "}" << "type" << "payload";
    QTest::newRow("no serverTs") << R"({"event":"e","payload":{},"meta":{}})" << "missing" << "meta.serverTs";
    QTest::newRow("serverTs 1.5") << R"({"event":"e","payload":{},"meta":{"serverTs":1.5}})" << "type"
                                  << "meta.serverTs";
    QTest::newRow("serverTs text") << R"({"event":"e","payload":{},"meta":{"serverTs":"1"}})" << "type"
                                   << "meta.serverTs";
    QTest::newRow("no event") << R"({"payload":{},)" + meta + "}" << "missing" << "event";
  }
  Q_SLOT void eventsFail() {
    QFETCH(QString, json);
    QFETCH(QString, kind);
    QFETCH(QString, path);
    const auto event = decodeText<wire::CoreEvent>(json.toStdString());
    QVERIFY(!event);
    QCOMPARE(describe(event.error()), kind + " at \"" + path + "\"");
  }

  Q_SLOT void errorBodiesNeedOnlyTheirCode() {
    const auto bare = body(R"({"domainCode":"UNKNOWN_METHOD"})");
    QVERIFY(!bare.providerCode && !bare.httpOrProtoCode && !bare.retryable && !bare.displayKey && !bare.debugMessage);
    QVERIFY(bare == body(R"({"domainCode":"UNKNOWN_METHOD","retryable":null,"debugMessage":null})"));
    // An absent retryable is not false.
    QVERIFY(!(bare == body(R"({"domainCode":"UNKNOWN_METHOD","retryable":false})")));
    const auto full = body(R"({"domainCode":"CANCELLED","providerCode":"REQUEST_CANCELLED","httpOrProtoCode":499.0,
                              "retryable":true,"displayKey":"error.cancelled","debugMessage":"cancelled"})");
    QCOMPARE(full.httpOrProtoCode.value(), std::int64_t(499));
    QCOMPARE(wire::toText(full), std::string(R"({"domainCode":"CANCELLED","providerCode":"REQUEST_CANCELLED",)"
                                             R"("httpOrProtoCode":499,"retryable":true,"displayKey":"error.cancelled",)"
                                             R"("debugMessage":"cancelled"})"));
  }

  Q_SLOT void errorBodiesFail_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("failure");
    QTest::newRow("retryable as text") << R"({"domainCode":"X","retryable":"yes"})" << "type at \"retryable\"";
    QTest::newRow("fractional status") << R"({"domainCode":"X","httpOrProtoCode":4.5})"
                                       << "type at \"httpOrProtoCode\"";
    QTest::newRow("no code") << R"({"displayKey":"error.internal"})" << "missing at \"domainCode\"";
    QTest::newRow("null code") << R"({"domainCode":null})" << "null at \"domainCode\"";
  }
  Q_SLOT void errorBodiesFail() {
    QFETCH(QString, json);
    QFETCH(QString, failure);
    const auto decoded = decodeText<wire::CoreErrorBody>(json.toStdString());
    QVERIFY(!decoded);
    QCOMPARE(describe(decoded.error()), failure);
  }

  Q_SLOT void envelopesDecodeInOrder_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("failure");  // "" when it decodes
    QTest::newRow("data") << R"({"ok":true,"data":{"accountId":"a","defaultSender":true},"error":null})" << "";
    QTest::newRow("no data") << R"({"ok":true})" << "";
    QTest::newRow("null data") << R"({"ok":true,"data":null})" << "";
    QTest::newRow("an error") << R"({"ok":false,"data":null,"error":{"domainCode":"X"}})" << "";
    // A data that is not the record fails the envelope, whatever ok says.
    QTest::newRow("a number for data though not ok") << R"({"ok":false,"data":42,"error":{"domainCode":"X"}})"
                                                     << "type at \"data\"";
    QTest::newRow("data missing a member") << R"({"ok":true,"data":{"accountId":"a"}})"
                                           << "missing at \"data.defaultSender\"";
    QTest::newRow("an error body without its code") << R"({"ok":false,"error":{"debugMessage":"x"}})"
                                                    << "missing at \"error.domainCode\"";
    QTest::newRow("ok is read first") << R"({"ok":"yes","data":42})" << "type at \"ok\"";
    QTest::newRow("no ok") << R"({"data":{"accountId":"a","defaultSender":true}})" << "missing at \"ok\"";
    QTest::newRow("not an object") << "[]" << "notObject at \"\"";
  }
  Q_SLOT void envelopesDecodeInOrder() {
    QFETCH(QString, json);
    QFETCH(QString, failure);
    const auto envelope =
        decodeText<wire::CoreResponseEnvelope<wire::AccountSetDefaultResponse>>(json.toStdString());
    QCOMPARE(envelope ? QString() : describe(envelope.error()), failure);
  }

  // The log's form: the code and the core's own words, never localised.
  Q_SLOT void coreErrorsDiagnoseWithTheirBody_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("diagnostic");
    QTest::newRow("display key") << R"({"domainCode":"INTERNAL","displayKey":"error.internal"})"
                                 << "[INTERNAL] error.internal";
    QTest::newRow("an empty debug message wins")
        << R"({"domainCode":"INTERNAL","displayKey":"error.internal","debugMessage":""})" << "[INTERNAL] ";
    QTest::newRow("debug message first")
        << R"({"domainCode":"INTERNAL","displayKey":"error.internal","debugMessage":"disk full"})"
        << "[INTERNAL] disk full";
    QTest::newRow("neither") << R"({"domainCode":"INTERNAL","providerCode":"P"})" << "[INTERNAL] Unknown core error";
  }
  Q_SLOT void coreErrorsDiagnoseWithTheirBody() {
    QFETCH(QString, json);
    QFETCH(QString, diagnostic);
    QCOMPARE(CoreAPIError::coreError(body(json.toUtf8().constData())).diagnostic(), diagnostic);
    qputenv("PIMO_LANGUAGE", "zh_CN");
    QVERIFY(pimo::ui::installCatalogue(pimo::ui::languageFromEnvironment()));
    QCOMPARE(CoreAPIError::coreError(body(json.toUtf8().constData())).diagnostic(), diagnostic);
  }

  // What a person reads: the sentence of the error's kind, in the
  // catalogue's language, without the code or the core's words.
  Q_SLOT void coreErrorsShowTheTextOfTheirKind_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    const QString signIn =
        QStringLiteral("The mail provider didn’t accept this account’s sign-in. Sign in again in Settings ▸ Accounts.");
    const QString internal =
        QStringLiteral("Something went wrong in Pimo. Try again; if it keeps happening, quit and reopen Pimo.");
    QTest::newRow("validation") << "VALIDATION_FAILED"
                                << "Pimo couldn’t do that with what was given. Check it and try again."
                                << "Pimo 无法按所给内容完成此操作。请检查后重试。";
    QTest::newRow("sign-in") << "AUTH_PROVIDER_DENIED" << signIn
                             << "邮件服务商未接受此账户的登录。请在“设置 ▸ 账户”中重新登录。";
    QTest::newRow("another sign-in kind") << "AUTH_OAUTH_REVOKED" << signIn
                                          << "邮件服务商未接受此账户的登录。请在“设置 ▸ 账户”中重新登录。";
    QTest::newRow("network") << "NETWORK_DNS_FAIL"
                             << "Pimo couldn't reach the mail server. Check your connection, then try again."
                             << QString();
    QTest::newRow("storage") << "LOCAL_DB_LOCKED" << "Pimo’s mail storage on this computer is busy. Try again in a moment."
                             << "Pimo 在这台电脑上的邮件存储正忙。请稍后重试。";
    QTest::newRow("not found") << "NOT_FOUND" << "That item is no longer there. It may have been removed or moved."
                               << "该项目已不存在，可能已被删除或移动。";
    QTest::newRow("internal") << "INTERNAL" << internal << "Pimo 出了问题。请重试；如果问题持续，请退出并重新打开 Pimo。";
    QTest::newRow("a code of no kind") << "NETWORK" << internal << "Pimo 出了问题。请重试；如果问题持续，请退出并重新打开 Pimo。";
  }
  Q_SLOT void coreErrorsShowTheTextOfTheirKind() {
    QFETCH(QString, code);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    const auto error = CoreAPIError::coreError(
        body(("{\"domainCode\":\"" + code.toStdString() + "\",\"debugMessage\":\"reply_to must not equal\"}").c_str()));
    QCOMPARE(error.description(), english);
    qputenv("PIMO_LANGUAGE", "zh_CN");
    QVERIFY(pimo::ui::installCatalogue(pimo::ui::languageFromEnvironment()));
    if (!chinese.isEmpty()) QCOMPARE(error.description(), chinese);
    QVERIFY2(!error.description().contains(code) && !error.description().contains(u'['), qUtf8Printable(error.description()));
  }

  Q_SLOT void invalidResponsesShowTheirFirst200Characters_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("300 Chinese characters") << repeated(QStringLiteral("邮"), 300) << repeated(QStringLiteral("邮"), 200);
    QTest::newRow("10 characters") << QStringLiteral("0123456789") << QStringLiteral("0123456789");
    QTest::newRow("letters with combining accents")
        << repeated(QStringLiteral("e\u0301"), 250) << repeated(QStringLiteral("e\u0301"), 200);
    QTest::newRow("characters outside the basic plane")
        << repeated(QStringLiteral("\U0001F4EC"), 201) << repeated(QStringLiteral("\U0001F4EC"), 200);
    QTest::newRow("empty") << QString() << QString();
  }
  // The reply goes to the log only; a person reads that something went
  // wrong.
  Q_SLOT void invalidResponsesShowTheirFirst200Characters() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    const auto error = CoreAPIError::invalidResponse(text.toStdString());
    QCOMPARE(error.diagnostic(), QStringLiteral("The mail core returned an invalid response: ") + shown);
    QCOMPARE(error.description(),
             QStringLiteral("Something went wrong in Pimo. Try again; if it keeps happening, quit and reopen Pimo."));
  }

  Q_SLOT void missingDataIsOneSentence() {
    QCOMPARE(CoreAPIError::missingResponseData().diagnostic(),
             QStringLiteral("The mail core returned a successful response without data."));
    QCOMPARE(CoreAPIError::missingResponseData().description(),
             QStringLiteral("Something went wrong in Pimo. Try again; if it keeps happening, quit and reopen Pimo."));
  }

  Q_SLOT void apiErrorsCompareByAlternativeAndContent() {
    QVERIFY(CoreAPIError::missingResponseData() == CoreAPIError::missingResponseData());
    QVERIFY(CoreAPIError::invalidResponse("a") == CoreAPIError::invalidResponse("a"));
    QVERIFY(!(CoreAPIError::invalidResponse("a") == CoreAPIError::invalidResponse("b")));
    QVERIFY(!(CoreAPIError::invalidResponse("") == CoreAPIError::missingResponseData()));
    QVERIFY(CoreAPIError::coreError(body(R"({"domainCode":"X"})")) == CoreAPIError::coreError(body(R"({"domainCode":"X"})")));
    QVERIFY(!(CoreAPIError::coreError(body(R"({"domainCode":"X"})")) ==
              CoreAPIError::coreError(body(R"({"domainCode":"X","retryable":false})"))));
  }
};

PIMO_APP_TEST(CoreEnvelopeTest)
#include "core_envelope_test.moc"
