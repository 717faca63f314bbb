/*
 * Checks the verification of signed model manifests, from the envelope text down to the decoded
 * manifest, along with the base64 and trusted key helpers it rests on. Most rows hold a function
 * that builds an envelope from a valid payload; the test body verifies the result and compares the
 * error text, empty meaning success. Rows with two faults fix the order of the checks. One signing
 * key is shared by the whole run, and edits to an envelope are made after signing, so a row
 * decides whether the signature still fits.
 */
#include <QtTest/QTest>

#include <functional>
#include <string>

#include "PimoMac/intelligence/QwenModelSignature.h"
#include "harness/app_harness.h"
#include "support/ModelPackBuilder.h"

using namespace pimo::ui;
using pimo::test::base64;
using pimo::test::ModelPackBuilder;
using pimo::test::TestSigningKey;

namespace {

// Made on first use and kept for the whole run. Signing and trusting must use the same object,
// since a second key made with the same identifier does not match, as trustedEntryMustBeAKey()
// shows. The identifier mixes letters, digits, a dot, an underscore and a dash, so the valid rows
// also show these to be accepted.
const TestSigningKey& signatureKey() {
  static const TestSigningKey key("release.2025_a-1");
  return key;
}

// Signs the payload and parses the text back into fields that a row can change one by one. The
// signature stays the one made for the original payload.
QwenSignedManifestEnvelope signedEnvelope(const std::string& payload) {
  return *QwenSignedManifestEnvelope::decode(signatureKey().envelope(payload));
}

// The description of what verify throws; empty when it verifies.
QString verifyFailure(const QwenTrustedKeys& keys, const std::string& envelope,
                      std::optional<std::string> installed = std::nullopt) {
  try {
    // The view points into the installed parameter, which lives until the call ends. Without a
    // value there is no installed manifest to compare with.
    QwenModelSignatureVerifier(keys).verify(envelope, installed ? std::optional<std::string_view>(*installed)
                                                                : std::nullopt);
  } catch (const QwenModelSignatureError& error) {
    return error.description();
  }
  return {};
}

// An envelope text padded with spaces to exactly `size` bytes.
std::string paddedTo(std::string text, std::size_t size) {
  // JSON allows white space after the value, so the padding changes the size and not the meaning.
  // The size must not be below the text's length, or the text would be cut.
  text.resize(size, ' ');
  return text;
}

}  // namespace

using EnvelopeEdit = std::function<std::string(const std::string& payload)>;
Q_DECLARE_METATYPE(EnvelopeEdit)

class QwenModelSignatureTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void verificationSteps_data() {
    QTest::addColumn<EnvelopeEdit>("make");
    QTest::addColumn<QString>("expected");
    const QString invalid = QStringLiteral("Invalid signed model manifest: ");
    // Wraps an edit of the envelope's fields into a row function: sign, parse, edit, encode. It
    // runs only once the test body supplies the payload.
    auto edited = [](std::function<void(QwenSignedManifestEnvelope&)> edit) {
      return EnvelopeEdit([edit](const std::string& payload) {
        auto envelope = signedEnvelope(payload);
        edit(envelope);
        return envelope.encode();
      });
    };
    QTest::newRow("valid") << EnvelopeEdit([](const std::string& p) { return signatureKey().envelope(p); }) << QString();
    // The limit is inclusive: 2097152 bytes pass, and the next row's one extra space is refused.
    QTest::newRow("exactly 2 MiB") << EnvelopeEdit([](const std::string& p) {
      return paddedTo(signatureKey().envelope(p), 2'097'152);
    }) << QString();
    QTest::newRow("2 MiB and one byte") << EnvelopeEdit([](const std::string& p) {
      return paddedTo(signatureKey().envelope(p), 2'097'153);
    }) << invalid + "the envelope is too large";
    QTest::newRow("not JSON") << EnvelopeEdit([](const std::string&) { return std::string("{\"schemaVersion\":"); })
                              << invalid + "the data is not valid JSON";
    QTest::newRow("missing signature before schema")
        << EnvelopeEdit([](const std::string& p) {
             auto e = signedEnvelope(p);
             // Written by hand, because the envelope type would put the signature member back.
             // Schema and algorithm are wrong too, but the missing member is reported first.
             return nlohmann::json{{"schemaVersion", 2}, {"algorithm", "rsa"}, {"keyID", "k"}, {"payload", e.payload}}.dump();
           })
        << invalid + "the key \"signature\" is missing";
    QTest::newRow("schema 2 before algorithm") << edited([](auto& e) {
      e.schemaVersion = 2;
      e.algorithm = "rsa";
    }) << invalid + "unsupported schema version";
    // The algorithm name is matched without regard to case. That the edited envelope still
    // verifies shows that the signature covers the payload and not this field.
    QTest::newRow("capital algorithm") << edited([](auto& e) { e.algorithm = "ED25519"; }) << QString();
    // The message repeats the name as given, not a lower-case form.
    QTest::newRow("rsa as written") << edited([](auto& e) { e.algorithm = "RSA-pss"; })
                                    << QStringLiteral("Unsupported model signature algorithm: RSA-pss");
    // 64 characters pass the identifier's shape rule and fail only on trust; the row with 65 fails
    // on shape.
    QTest::newRow("64-character key id untrusted") << edited([](auto& e) { e.keyID = std::string(64, 'k'); })
                                                   << QStringLiteral("The model manifest was signed by an untrusted key: ") +
                                                          QString(64, QLatin1Char('k'));
    for (const char* id : {"", "key id", "a/b"})
      QTest::newRow(qPrintable(QStringLiteral("key id '%1'").arg(QLatin1String(id))))
          << edited([id](auto& e) { e.keyID = id; }) << invalid + "invalid key identifier";
    QTest::newRow("65-character key id") << edited([](auto& e) { e.keyID = std::string(65, 'k'); })
                                         << invalid + "invalid key identifier";
    // The break falls between two groups of four, where a decoder that skips white space would
    // accept it.
    QTest::newRow("line break in payload") << edited([](auto& e) { e.payload.insert(4, "\n"); })
                                           << invalid + "invalid base64 payload";
    QTest::newRow("payload without its fill") << edited([](auto& e) {
      while (!e.payload.empty() && e.payload.back() == '=') e.payload.pop_back();
      // A payload that needed no fill still has a length divisible by four, so one more character
      // goes: "YWJj" becomes "YWJ". Either way the last group is incomplete.
      if (e.payload.size() % 4 == 0) e.payload.pop_back();
    }) << invalid + "invalid base64 payload";
    // The text is valid base64 of 1398104 characters, which fits the 2 MiB envelope limit, so it
    // is the separate 1 MiB limit on the payload that refuses it.
    QTest::newRow("payload of 1 MiB and one byte") << edited([](auto& e) {
      e.payload = base64(std::string(1'048'577, ' '));
    }) << invalid + "invalid base64 payload";
    QTest::newRow("bad signature text") << edited([](auto& e) { e.signature = "!!!!"; })
                                        << invalid + "invalid base64 payload";
    QTest::newRow("untrusted key") << edited([](auto& e) { e.keyID = "other"; })
                                   << QStringLiteral("The model manifest was signed by an untrusted key: other");
    // The right key and a well-formed signature, but made for other bytes.
    QTest::newRow("signature of other bytes") << edited([](auto& e) {
      e.signature = base64(signatureKey().sign("other bytes"));
    }) << QStringLiteral("The model manifest signature is invalid.");
    // Ed25519 signatures are 64 bytes long. 63 bytes decode as base64 and are then reported as an
    // invalid signature, not as bad base64.
    QTest::newRow("short signature") << edited([](auto& e) { e.signature = base64(std::string(63, 'x')); })
                                     << QStringLiteral("The model manifest signature is invalid.");
    // The signature is good here, so the error comes from decoding the payload as a manifest.
    QTest::newRow("signed JSON array") << EnvelopeEdit([](const std::string&) { return signatureKey().envelope("[1,2,3]"); })
                                       << invalid + "the signed payload is not a model manifest";
  }

  void verificationSteps() {
    QFETCH(EnvelopeEdit, make);
    QFETCH(QString, expected);
    const std::string payload = ModelPackBuilder().manifestBytes();
    QCOMPARE(verifyFailure(signatureKey().trustedKeys(), make(payload)), expected);
  }

  // A member given twice, in the envelope or anywhere in the signed
  // manifest, is not valid JSON: its last value never wins.
  void repeatedMembersAreRefused_data() {
    QTest::addColumn<EnvelopeEdit>("make");
    QTest::addColumn<QString>("expected");
    const QString invalid = QStringLiteral("Invalid signed model manifest: ");
    // The member inserted before the others, or after the opening text.
    auto inserted = [](std::string text, const std::string& after, const std::string& member) {
      // Inserts after the first match. If the anchor is missing, the text stays valid and a row
      // that expects a refusal fails.
      const auto at = text.find(after);
      if (at != std::string::npos) text.insert(at + after.size(), member);
      return text;
    };
    // The member goes in before signing, so the signature fits and only the repeated member can be
    // the reason for refusal.
    auto inManifest = [inserted](std::string after, std::string member) {
      return EnvelopeEdit([=](const std::string& payload) {
        return signatureKey().envelope(inserted(payload, after, member));
      });
    };
    // The member goes in after signing and ahead of the genuine ones. A parser that kept the last
    // value would see the genuine envelope and verify it.
    auto inEnvelope = [inserted](std::string member) {
      return EnvelopeEdit([=](const std::string& payload) {
        return inserted(signatureKey().envelope(payload), "{", member);
      });
    };
    // The control row: with nothing inserted, the same path verifies.
    QTest::newRow("none") << inManifest("{", "") << QString();
    const QString notManifest = invalid + "the signed payload is not a model manifest";
    QTest::newRow("manifest files") << inManifest("{", "\"files\":[],") << notManifest;
    QTest::newRow("manifest schema") << inManifest("{", "\"schemaVersion\":2,") << notManifest;
    QTest::newRow("license name") << inManifest("\"license\":{", "\"name\":\"decoy\",") << notManifest;
    QTest::newRow("file record digest") << inManifest("\"files\":[{", "\"sha256\":\"" + std::string(64, '0') + "\",")
                                        << notManifest;
    QTest::newRow("file record path") << inManifest("\"files\":[{", "\"path\":\"decoy.bin\",") << notManifest;
    // The repetition counts even inside a member that the manifest does not know and would
    // otherwise ignore.
    QTest::newRow("unknown member") << inManifest("{", "\"extra\":{\"a\":1,\"a\":1},") << notManifest;
    QTest::newRow("deep in lists") << inManifest("{", "\"extra\":[[{\"x\":{\"y\":1,\"y\":2}}]],") << notManifest;
    const QString notJSON = invalid + "the data is not valid JSON";
    QTest::newRow("envelope payload") << inEnvelope("\"payload\":\"" + base64("{}") + "\",") << notJSON;
    QTest::newRow("envelope key") << inEnvelope("\"keyID\":\"other\",") << notJSON;
    QTest::newRow("envelope signature") << inEnvelope("\"signature\":\"AAAA\",") << notJSON;
    QTest::newRow("envelope algorithm") << inEnvelope("\"algorithm\":\"rsa\",") << notJSON;
    QTest::newRow("envelope inner member") << inEnvelope("\"extra\":{\"k\":1,\"k\":2},") << notJSON;
  }

  // The columns have the same names and types, so the same body can fetch these rows.
  void repeatedMembersAreRefused() { verificationSteps(); }

  void verifiedResultCarriesTheSignedBytes() {
    ModelPackBuilder pack;
    pack.manifest.runtime = "mlx";  // content rules are the store's, not the verifier's
    const std::string payload = pack.manifestBytes();
    // The payload is also passed as the installed manifest, so the comparison between the two
    // takes part and succeeds.
    const auto verified = QwenModelSignatureVerifier(signatureKey().trustedKeys()).verify(signatureKey().envelope(payload), payload);
    // The exact signed bytes are returned, not a new encoding of the decoded manifest.
    QCOMPARE(verified.payload, payload);
    QCOMPARE(verified.keyID, signatureKey().keyID());
    QCOMPARE(verified.manifest, QwenModelManifest::decode(payload).value());
  }

  void installedManifestMustMatchBeforeTheKey() {
    const std::string payload = ModelPackBuilder().manifestBytes();
    const std::string envelope = signatureKey().envelope(payload);
    const QString mismatch = QStringLiteral("The signed model manifest does not match the installed manifest.");
    // The extra line break would not change the parsed JSON, so a mismatch here shows that bytes
    // are compared and not content.
    QCOMPARE(verifyFailure(signatureKey().trustedKeys(), envelope, payload + "\n"), mismatch);
    QCOMPARE(verifyFailure({}, envelope, payload + "\n"), mismatch);  // whoever signed it
    // The same empty key set, now with matching bytes, gets as far as the trust check.
    QCOMPARE(verifyFailure({}, envelope, payload),
             QStringLiteral("The model manifest was signed by an untrusted key: release.2025_a-1"));
    QCOMPARE(verifyFailure(signatureKey().trustedKeys(), envelope, payload), QString());
  }

  void trustedEntryMustBeAKey() {
    const std::string envelope = signatureKey().envelope(ModelPackBuilder().manifestBytes());
    // Ed25519 public keys have 32 bytes; the lengths tried lie on both sides of that, and at zero.
    // The entry has the signer's identifier, so it is found and then refused for its length.
    for (const std::size_t length : {31u, 33u, 0u}) {
      const QwenTrustedKeys keys{{signatureKey().keyID(), std::string(length, 'k')}};
      QCOMPARE(verifyFailure(keys, envelope), QStringLiteral("Invalid signed model manifest: invalid trusted public key"));
    }
    // Another key under the same identifier does not verify the signature.
    const TestSigningKey other(signatureKey().keyID());
    QCOMPARE(verifyFailure(other.trustedKeys(), envelope), QStringLiteral("The model manifest signature is invalid."));
  }

  void strictBase64_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<QByteArray>("bytes");
    // Empty text is a success with no bytes, which differs from a failed decode.
    QTest::newRow("empty") << QByteArray("") << true << QByteArray("");
    QTest::newRow("one fill") << QByteArray("YWI=") << true << QByteArray("ab");
    QTest::newRow("two fills") << QByteArray("YQ==") << true << QByteArray("a");
    // Covers the last two characters of the alphabet: the group "+/8=" gives the bytes 0xfb and
    // 0xff.
    QTest::newRow("whole group") << QByteArray("YWJj+/8=") << true << QByteArray("abc\xfb\xff");
    QTest::newRow("no fill") << QByteArray("YQ") << false << QByteArray();
    QTest::newRow("three fills") << QByteArray("Y===") << false << QByteArray();
    // Each group is valid and the length is divisible by four, but fill may stand only at the very
    // end.
    QTest::newRow("fill inside") << QByteArray("YQ==YWI=") << false << QByteArray();
    QTest::newRow("space") << QByteArray("YW I=") << false << QByteArray();
    QTest::newRow("line break") << QByteArray("YWI=\n") << false << QByteArray();
    // The URL-safe spelling of "+/8=", which is refused and not translated.
    QTest::newRow("url alphabet") << QByteArray("-_8=") << false << QByteArray();
  }

  void strictBase64() {
    QFETCH(QByteArray, text);
    QFETCH(bool, decodes);
    QFETCH(QByteArray, bytes);
    const auto decoded = strictBase64Decode(std::string_view(text.constData(), std::size_t(text.size())));
    QCOMPARE(decoded.has_value(), decodes);
    // Bytes are compared only after a successful decode; a refused text has none.
    if (decoded) QCOMPARE(QByteArray::fromStdString(*decoded), bytes);
  }

  void trustedKeysFromBothForms() {
    const std::string good = base64(std::string(32, 'k'));
    const std::string other = base64(std::string(32, 'o'));
    // The object form maps identifiers to keys. Just the first entry is usable; the others are
    // left out one by one and do not spoil it. "a2V5" is proper base64 but gives only the three
    // bytes "key".
    const nlohmann::json dictionary = {{"release-1", good},
                                       {"with space", good},
                                       {"long", base64(std::string(33, 'k'))},
                                       {"number", 7},
                                       {"loose", "a2V5"}};
    QCOMPARE(QwenModelSignatureVerifier::trustedKeys(dictionary), (QwenTrustedKeys{{"release-1", std::string(32, 'k')}}));
    // The list form. Entries without an identifier, with an empty one, with a line break in the
    // key or that are no object are skipped. Of the two entries named "a" the later one wins,
    // hence the 'o' bytes below.
    const nlohmann::json array = nlohmann::json::array({{{"publicKey", good}},
                                                        {{"id", "a"}, {"publicKey", good}},
                                                        {{"id", "a"}, {"publicKey", other}},
                                                        {{"id", ""}, {"publicKey", good}},
                                                        {{"id", "b"}, {"publicKey", good + "\n"}},
                                                        5});
    QCOMPARE(QwenModelSignatureVerifier::trustedKeys(array), (QwenTrustedKeys{{"a", std::string(32, 'o')}}));
    // Text and null are neither form; both give an empty set of keys and no exception.
    QVERIFY(QwenModelSignatureVerifier::trustedKeys(nlohmann::json("text")).empty());
    QVERIFY(QwenModelSignatureVerifier::trustedKeys(nlohmann::json()).empty());
  }
};

PIMO_APP_TEST(QwenModelSignatureTest)
#include "qwen_model_signature_test.moc"
