/*
 * Checks how release settings written as JSON become a delivery configuration, which
 * configurations validate() accepts, and how delivery errors read and compare. The helpers build
 * JSON text with a chosen address and keys, which goes through fromReleaseSettings, while one test
 * writes a file and lets PIMO_TEST_MODEL_RELEASE lead fromBuildSettings to it. Two kinds of
 * configuration meet in validate(): one with a remote manifest address, and one with a built-in
 * signed manifest and a base address for its files. The environment variable is shared by the
 * whole process, so the tests that depend on it clear it themselves.
 */
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <string>

#include "PimoMac/intelligence/QwenModelDeliveryConfiguration.h"
#include "PimoMac/intelligence/QwenModelDeliveryError.h"
#include "harness/app_harness.h"
#include "support/ModelPackBuilder.h"

using namespace pimo::ui;
using pimo::test::base64;

namespace {

// The address goes through dump(), which escapes line breaks and quotes, but the keys are spliced
// in as raw text just after the opening brace. settings("", "{}") gives
// {"signingKeys":{},"manifestURL":""}. Raw text is what lets a row hold repeated members or a
// value of the wrong kind, which a json object could not carry.
QByteArray settings(const std::string& url, const std::string& keysJSON) {
  return QByteArray::fromStdString(nlohmann::json{{"manifestURL", url}}.dump().insert(1, "\"signingKeys\":" + keysJSON + ","));
}

// The id is not escaped, so it must not contain quotes or backslashes. The length counts the bytes
// before base64, which is the length the key rows are about.
std::string oneKey(std::size_t bytes = 32, const std::string& id = "release-1") {
  return "{\"" + id + "\":\"" + base64(std::string(bytes, 'k')) + "\"}";
}

}  // namespace

class QwenModelDeliveryConfigurationTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test runs releaseSettingsValidate once for each row. Each refused row departs from an
  // accepted one in a single respect where it can, so a wrong verdict points at one rule.
  void releaseSettingsValidate_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");
    const std::string url = "https://models.example.invalid/qwen/pimo-model-signature.json";
    QTest::newRow("no URL") << settings("", oneKey()) << false;
    QTest::newRow("only white space") << settings(" \n\t ", oneKey()) << false;
    QTest::newRow("remote release") << settings(url, oneKey()) << true;
    // White space around the address is dropped before the checks, while an address of nothing but
    // white space counts as no address.
    QTest::newRow("trimmed") << settings("\n  " + url + " \r\n", oneKey()) << true;
    // The scheme is compared without regard to case, unlike the file name, where a row below
    // refuses capitals.
    QTest::newRow("capital scheme") << settings("HTTPS://host/x/pimo-model-signature.json", oneKey()) << true;
    QTest::newRow("port") << settings("https://host:8443/pimo-model-signature.json", oneKey()) << true;
    QTest::newRow("http") << settings("http://host/x/pimo-model-signature.json", oneKey()) << false;
    QTest::newRow("query") << settings(url + "?v=1", oneKey()) << false;
    // A bare "?" or "#" adds no text but still counts as a query or fragment, so testing for an
    // empty query string would not be enough. The same holds for the bare "@" below.
    QTest::newRow("empty query") << settings(url + "?", oneKey()) << false;
    QTest::newRow("empty fragment") << settings(url + "#", oneKey()) << false;
    QTest::newRow("user information") << settings("https://me@host/pimo-model-signature.json", oneKey()) << false;
    QTest::newRow("empty user information") << settings("https://@host/pimo-model-signature.json", oneKey()) << false;
    QTest::newRow("other file") << settings("https://host/x/release.json", oneKey()) << false;
    QTest::newRow("file name case") << settings("https://host/x/Pimo-Model-Signature.json", oneKey()) << false;
    QTest::newRow("no keys") << settings(url, "{}") << false;
    QTest::newRow("keys not JSON keys") << settings(url, "\"release-1\"") << false;
    // With the next row this brackets the one accepted length, 32 bytes, from both sides.
    QTest::newRow("33-byte key") << settings(url, oneKey(33)) << false;
    QTest::newRow("31-byte key") << settings(url, oneKey(31)) << false;
    QTest::newRow("bad key id") << settings(url, oneKey(32, "release 1")) << false;
    // Keys may also come as a list of id and publicKey pairs instead of an object keyed by id.
    QTest::newRow("array form") << settings(url, "[{\"id\":\"a\",\"publicKey\":\"" + base64(std::string(32, 'k')) + "\"}]")
                                << true;
    QTest::newRow("not JSON") << QByteArray("manifestURL=https://host/pimo-model-signature.json") << false;
    // A repeated member, at either level, is not valid JSON.
    QTest::newRow("address given twice") << settings(url, oneKey()).insert(1, "\"manifestURL\":\"http://host/x\",")
                                         << false;
    // Again the second copy alone would pass: 31 bytes first, then 32.
    QTest::newRow("key given twice") << settings(url, "{\"release-1\":\"" + base64(std::string(31, 'k')) +
                                                          "\",\"release-1\":\"" + base64(std::string(32, 'k')) + "\"}")
                                     << false;
  }

  void releaseSettingsValidate() {
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    // Malformed text must not throw here. It has to yield a configuration that validate() then
    // turns down, as the "not JSON" row needs.
    const auto configuration = QwenModelDeliveryConfiguration::fromReleaseSettings(json);
    QCOMPARE(configuration.validate(), valid);
  }

  void keysWithoutAnAddressAreDropped() {
    const auto configuration = QwenModelDeliveryConfiguration::fromReleaseSettings(settings("  ", oneKey()));
    // A blank address discards the keys as well, so the result equals the empty built-in
    // configuration instead of holding keys that belong to no release.
    QCOMPARE(configuration, QwenModelDeliveryConfiguration::builtIn());
    QVERIFY(configuration.trustedKeys.empty());
    QVERIFY(!configuration.manifestURL);
    const auto remote =
        QwenModelDeliveryConfiguration::fromReleaseSettings(settings("https://h/pimo-model-signature.json", oneKey()));
    QCOMPARE(remote.manifestURL, QUrl(QStringLiteral("https://h/pimo-model-signature.json")));
    QCOMPARE(remote.trustedKeys, (QwenTrustedKeys{{"release-1", std::string(32, 'k')}}));
    // Settings fill the remote branch only; the members of the built-in branch stay empty.
    QVERIFY(!remote.builtInSignedManifest && !remote.fileBaseURL && remote.builtInFiles.empty());
  }

  void noReleaseShipsWithTheBuild() {
    // builtIn() is empty in every build; the test build is configured
    // without PIMO_MODEL_RELEASE_URL, so its resource gives the same.
    const auto builtIn = QwenModelDeliveryConfiguration::builtIn();
    QCOMPARE(builtIn, QwenModelDeliveryConfiguration{});
    QVERIFY(!builtIn.validate());
    // A value inherited from the shell would take the place of the build's resource in the next
    // two checks.
    qunsetenv("PIMO_TEST_MODEL_RELEASE");
    QVERIFY(!QwenModelDeliveryConfiguration::fromBuildSettings().validate());
    QVERIFY(!QwenModelDeliveryConfiguration::testCertificateFile());
  }

  void testReleaseReplacesTheResource() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("release.json"));
    // The key text is parsed first so that signingKeys becomes a nested object; passed as it is,
    // it would be stored as one JSON string.
    QVERIFY(pimo::test::writeFile(path, nlohmann::json{{"manifestURL", "https://127.0.0.1:9/pimo-model-signature.json"},
                                                        {"signingKeys", nlohmann::json::parse(oneKey())},
                                                        {"caFile", "/tmp/ca.pem"}}
                                            .dump()));
    qputenv("PIMO_TEST_MODEL_RELEASE", path.toUtf8());
    const auto configuration = QwenModelDeliveryConfiguration::fromBuildSettings();
    const auto ca = QwenModelDeliveryConfiguration::testCertificateFile();
    // Cleared before the checks, since a failing QVERIFY returns at once and would leave the
    // variable set for later tests. Both values that depend on it have been read by now.
    qunsetenv("PIMO_TEST_MODEL_RELEASE");
    QVERIFY(configuration.validate());
    QCOMPARE(configuration.trustedKeys.size(), std::size_t(1));
    QCOMPARE(ca, std::optional<QString>(QStringLiteral("/tmp/ca.pem")));
  }

  void builtInBranchNeedsItsBaseAddressAndKey() {
    QwenModelDeliveryConfiguration configuration;
    configuration.builtInSignedManifest = std::string("{}");
    configuration.fileBaseURL = QUrl(QStringLiteral("https://hub.example.invalid/r/"));
    configuration.trustedKeys = {{"any id at all", std::string(32, 'k')}};
    QVERIFY(configuration.validate());  // key ids are not examined here
    // This address would fail on its own for its scheme. With a built-in manifest present it is
    // not looked at.
    configuration.manifestURL = QUrl(QStringLiteral("http://ignored"));
    QVERIFY(configuration.validate());
    configuration.fileBaseURL = QUrl(QStringLiteral("http://hub.example.invalid/r/"));
    QVERIFY(!configuration.validate());
    // The base address is put right again so that the 31-byte key is the only reason left for
    // refusal.
    configuration.fileBaseURL = QUrl(QStringLiteral("https://hub.example.invalid/r/"));
    configuration.trustedKeys = {{"k", std::string(31, 'k')}};
    QVERIFY(!configuration.validate());
  }

  void deliveryErrorTexts_data() {
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("expected");
    // The expected text is formatted through QLocale() too, so this row follows the default
    // locale. The two counts differ by one byte and both round to 5.15 GB.
    QTest::newRow("space: both counts, required first")
        << QwenModelDeliveryError::insufficientSpace(5'147'483'648, 5'147'483'647).description()
        << QStringLiteral("The model requires %1 of free space, but only %2 is available.")
               .arg(QLocale().formattedDataSize(5'147'483'648, 2, QLocale::DataSizeSIFormat),
                    QLocale().formattedDataSize(5'147'483'647, 2, QLocale::DataSizeSIFormat));
    // With counts this far apart the order of the two shows in the text. The literals need a
    // locale that writes a decimal point.
    QTest::newRow("space in file style") << QwenModelDeliveryError::insufficientSpace(3'000'000'000, 1'000'000).description()
                                         << QStringLiteral("The model requires 3.00 GB of free space, but only 1.00 MB is available.");
    QTest::newRow("preflight as it is") << QwenModelDeliveryError::preflightBlocked(QStringLiteral("one\ntwo")).description()
                                        << QStringLiteral("one\ntwo");
    QTest::newRow("http") << QwenModelDeliveryError::httpStatus(404).description()
                          << QStringLiteral("The model server returned HTTP 404.");
    // This is 12 GiB and one byte, shown in decimal units: 12,884,901,889 bytes read as 12.88 GB.
    QTest::newRow("too large") << QwenModelDeliveryError::modelTooLarge(12'884'901'889).description()
                               << QStringLiteral("The model requires 12.88 GB, which exceeds Pimo's model limit.");
    QTest::newRow("unavailable") << QwenModelDeliveryError::unavailable().description()
                                 << QStringLiteral("Local model downloads are unavailable in this version of Pimo.");
    QTest::newRow("invalid file") << QwenModelDeliveryError::invalidManifestFile(QStringLiteral("../x")).description()
                                  << QStringLiteral("The signed model manifest contains an invalid file: ../x");
  }

  void deliveryErrorTexts() {
    QFETCH(QString, description);
    QFETCH(QString, expected);
    QCOMPARE(description, expected);
  }

  void deliveryErrorEquality() {
    QVERIFY(QwenModelDeliveryError::httpStatus(404) != QwenModelDeliveryError::httpStatus(500));
    QVERIFY(QwenModelDeliveryError::unavailable() == QwenModelDeliveryError::unavailable());
    // Only the second count differs, so equality has to cover every number an error carries and
    // not just its case.
    QVERIFY(QwenModelDeliveryError::insufficientSpace(2, 1) != QwenModelDeliveryError::insufficientSpace(2, 0));
    QCOMPARE(QwenModelDeliveryError::caseName(QwenModelDeliveryError::Case::insufficientSpace),
             std::string_view("insufficientSpace"));
  }
};

// The moc include has to follow the class, because a Q_OBJECT class defined in a .cpp file gets
// its meta-object code compiled into that same file.
PIMO_APP_TEST(QwenModelDeliveryConfigurationTest)
#include "qwen_model_delivery_configuration_test.moc"
