/*
 * Checks how a model manifest is decoded from JSON, validated and encoded again. The rule rows
 * each take a fresh valid manifest, apply one edit and compare the first error thrown with the
 * expected text. Metadata is validated before the file records, and rows that break two rules at
 * once pin down which one is reported. The decoding rows patch the JSON text instead, because a
 * decoded manifest could not hold such faults as a missing member or a size given as text.
 */
#include <QtTest/QTest>

#include <functional>
#include <string>

#include "PimoMac/intelligence/QwenModelManifest.h"
#include "harness/app_harness.h"
#include "support/ModelPackBuilder.h"

using namespace pimo::ui;
using pimo::test::ModelPackBuilder;

namespace {

using Edit = std::function<void(QwenModelManifest&)>;
using Record = QwenModelManifest::FileRecord;

// Goes through the decoder, so the rule tests depend on the builder's bytes being decodable. Each
// call returns a new object, which a row may edit without touching the others.
QwenModelManifest validManifest() {
  auto manifest = QwenModelManifest::decode(ModelPackBuilder().manifestBytes());
  return *manifest;
}

// The description of what the two routines throw, in the store's order;
// empty when both pass.
QString firstFailure(const QwenModelManifest& manifest) {
  try {
    // The order matters: a throw here means the file records are not looked at, which is what the
    // "metadata before files" row relies on.
    validateMetadata(manifest);
    (void)validatedFileRecords(manifest.files);
  } catch (const QwenModelStoreError& error) {
    return error.description();
  }
  return {};
}

// The digest has the right length and digits, so a row that uses this can fail only through its
// path or size.
Record record(std::string path, std::int64_t size = 1) { return {std::move(path), size, std::string(64, 'a')}; }

}  // namespace

// Lets QTest carry the edit function in a data column. The macro has to stand at global scope,
// before the type is used with QTest.
Q_DECLARE_METATYPE(Edit)

class QwenModelManifestTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void rulesDecideInOrder_data() {
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("expected");
    const QString invalid = QStringLiteral("Invalid Qwen model manifest: ");
    const QString recordText = invalid + QStringLiteral("invalid file record ");
    QTest::newRow("valid") << Edit([](QwenModelManifest&) {}) << QString();
    // Both fields are wrong; the schema text must win.
    QTest::newRow("schema 2 before the family") << Edit([](QwenModelManifest& m) {
      m.schemaVersion = 2;
      m.family = "Qwen3";
    }) << invalid + "unsupported schema version";
    QTest::newRow("family case") << Edit([](QwenModelManifest& m) { m.family = "Qwen3"; })
                                 << QStringLiteral("Unsupported Qwen model: expected the qwen3 family");
    QTest::newRow("runtime mlx") << Edit([](QwenModelManifest& m) { m.runtime = "mlx"; })
                                 << QStringLiteral("Unsupported Qwen model: expected a llama.cpp model pack");
    QTest::newRow("runtime case") << Edit([](QwenModelManifest& m) { m.runtime = "LLAMA.CPP"; })
                                  << QStringLiteral("Unsupported Qwen model: expected a llama.cpp model pack");
    const QString metadata = invalid + "missing model or license metadata";
    QTest::newRow("empty model id") << Edit([](QwenModelManifest& m) { m.modelID.clear(); }) << metadata;
    QTest::newRow("empty licence name") << Edit([](QwenModelManifest& m) { m.license.name.clear(); }) << metadata;
    QTest::newRow("http licence") << Edit([](QwenModelManifest& m) { m.license.url = "http://example.invalid/L"; })
                                  << metadata;
    // The scheme is compared as written, so capitals are refused although URL schemes are
    // otherwise case-insensitive.
    QTest::newRow("capital licence scheme")
        << Edit([](QwenModelManifest& m) { m.license.url = "HTTPS://example.invalid/L"; }) << metadata;
    QTest::newRow("licence not a URL") << Edit([](QwenModelManifest& m) { m.license.url = "https://exa mple/%zz"; })
                                       << metadata;
    QTest::newRow("metadata before files") << Edit([](QwenModelManifest& m) {
      m.version.clear();
      m.files.clear();
    }) << metadata;
    QTest::newRow("empty list") << Edit([](QwenModelManifest& m) { m.files.clear(); }) << invalid + "the file list is empty";

    // Paths that must be refused. The NUL row gives its length explicitly, since a plain literal
    // would end at the NUL and leave the harmless path "a".
    const struct {
      const char* name;
      std::string path;
    } unsafe[] = {{"dot dot", "../x"},          {"inner dot dot", "a/../x"}, {"leading slash", "/x"},
                  {"empty", ""},                {"backslash", "a\\b"},       {"NUL", std::string("a\0b", 3)},
                  {"line break", "a\nb"},       {"delete", "a\x7f"},        {"hidden folder", ".hidden/x"},
                  {"hidden file", "sub/.x"},    {"dot", "./x"}};
    for (const auto& row : unsafe) {
      // Copied into the lambda, because the edit runs after this function and its table are gone.
      const std::string path = row.path;
      // Put in front of the valid records, so the bad path is met first. The expected text is
      // built with an explicit size, which keeps an embedded NUL.
      QTest::newRow(row.name) << Edit([path](QwenModelManifest& m) { m.files.insert(m.files.begin(), record(path)); })
                              << recordText + QString::fromUtf8(path.data(), qsizetype(path.size()));
    }
    QTest::newRow("negative size") << Edit([](QwenModelManifest& m) { m.files.push_back(record("x.bin", -1)); })
                                   << recordText + "x.bin";
    QTest::newRow("63 digits") << Edit([](QwenModelManifest& m) { m.files.push_back({"x.bin", 1, std::string(63, 'a')}); })
                               << recordText + "x.bin";
    QTest::newRow("not hex") << Edit([](QwenModelManifest& m) { m.files.push_back({"x.bin", 1, std::string(64, 'g')}); })
                             << recordText + "x.bin";
    // Both records are bad. "/a" would sort before "b/../c", yet the latter is reported: records
    // are checked in list order, not sorted order.
    QTest::newRow("first record decides") << Edit([](QwenModelManifest& m) {
      m.files.insert(m.files.begin(), {record("b/../c"), record("/a")});
    }) << recordText + "b/../c";
    QTest::newRow("duplicate") << Edit([](QwenModelManifest& m) {
      // Walks a copy, since appending to the list while iterating over it could invalidate the
      // iterators.
      for (const auto& file : std::vector<Record>(m.files))
        if (file.path == "config.json") m.files.push_back(file);
    }) << invalid + "duplicate file config.json";
    // This list lacks the required files as well, but the bad record is reported first.
    QTest::newRow("record rules before required files") << Edit([](QwenModelManifest& m) {
      m.files = {record("z/../bad")};
    }) << recordText + "z/../bad";
    QTest::newRow("no tokenizer") << Edit([](QwenModelManifest& m) { std::erase_if(m.files, [](const Record& r) {
      return r.path == "tokenizer.json";
    }); }) << QStringLiteral("The Qwen model is missing tokenizer.json.");
    QTest::newRow("no weights") << Edit([](QwenModelManifest& m) {
      std::erase_if(m.files, [](const Record& r) { return r.path.ends_with(".gguf"); });
    }) << QStringLiteral("The Qwen model is missing *.gguf.");
    // The renamed file still passes the record rules; it just does not count as weights, because
    // the suffix match is case-sensitive.
    QTest::newRow("upper-case suffix only") << Edit([](QwenModelManifest& m) {
      for (auto& r : m.files)
        if (r.path == "model.gguf") r.path = "model.GGUF";
    }) << QStringLiteral("The Qwen model is missing *.gguf.");
  }

  void rulesDecideInOrder() {
    QFETCH(Edit, edit);
    QFETCH(QString, expected);
    QwenModelManifest manifest = validManifest();
    edit(manifest);
    QCOMPARE(firstFailure(manifest), expected);
  }

  void acceptedEdges() {
    QwenModelManifest manifest = validManifest();
    // Accepted limits: a size of 0, a digest in capital hex digits, and a second weights file in a
    // subfolder.
    manifest.files.push_back({"weights/part-2.gguf", 0, std::string(64, 'F')});
    manifest.files.push_back({"a//b.bin", 3, std::string(64, 'c')});
    QCOMPARE(firstFailure(manifest), QString());
    const auto index = validatedFileRecords(manifest.files);
    QVERIFY(index.contains("weights/part-2.gguf"));
    QVERIFY(index.contains("a//b.bin"));  // exact texts: not the same entry as "a/b.bin"
    // Equal counts show that no record was dropped or merged with another.
    QCOMPARE(index.size(), manifest.files.size());
  }

  void decodingIsStrict_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("decodes");
    const std::string valid = ModelPackBuilder().manifestBytes();
    QTest::newRow("valid") << QByteArray::fromStdString(valid) << true;
    QTest::newRow("extra key ignored") << QByteArray::fromStdString("{\"extra\":[1]," + valid.substr(1)) << true;
    auto replaced = [&](const std::string& from, const std::string& to) {
      std::string text = valid;
      // Only the first match is replaced. If the text is not found, the valid JSON comes back
      // unchanged, and a row that expects a refusal fails visibly.
      const auto at = text.find(from);
      if (at != std::string::npos) text.replace(at, from.size(), to);
      return QByteArray::fromStdString(text);
    };
    // Inserts a new value and hands the old one to an unknown member: "sizeBytes":5 becomes
    // "sizeBytes":"1","x":5. The JSON stays well formed, so only the size can be the reason for
    // refusal.
    QTest::newRow("size as text") << replaced("\"sizeBytes\":", "\"sizeBytes\":\"1\",\"x\":") << false;
    QTest::newRow("size with a fraction") << replaced("\"sizeBytes\":", "\"sizeBytes\":1.5,\"x\":") << false;
    // This is 2^63, one more than the largest std::int64_t.
    QTest::newRow("size past int64") << replaced("\"sizeBytes\":", "\"sizeBytes\":9223372036854775808,\"x\":") << false;
    QTest::newRow("a number past any range") << replaced("\"sizeBytes\":", "\"sizeBytes\":1e999,\"x\":") << false;
    // 12 GiB and one byte, which does not fit in 32 bits and must still decode.
    QTest::newRow("12 GiB size") << replaced("\"sizeBytes\":", "\"sizeBytes\":12884901889,\"x\":") << true;
    QTest::newRow("no files") << replaced("\"files\":", "\"filez\":") << false;
    QTest::newRow("no license") << replaced("\"license\":", "\"licence\":") << false;
    QTest::newRow("schema as text") << replaced("\"schemaVersion\":1", "\"schemaVersion\":\"1\"") << false;
    QTest::newRow("an array") << QByteArray("[1,2]") << false;
    // The byte 0xff cannot occur in UTF-8.
    QTest::newRow("not UTF-8") << replaced("Qwen3 4B", "Qwen3 \xff") << false;
    QTest::newRow("truncated") << QByteArray::fromStdString(valid.substr(0, valid.size() - 1)) << false;
    QTest::newRow("empty") << QByteArray() << false;
  }

  void decodingIsStrict() {
    QFETCH(QByteArray, json);
    QFETCH(bool, decodes);
    const auto manifest = QwenModelManifest::decode(std::string_view(json.constData(), std::size_t(json.size())));
    QCOMPARE(manifest.has_value(), decodes);
  }

  void encodingRoundTripsInKeyOrder() {
    const QwenModelManifest manifest = validManifest();
    const std::string text = manifest.encode();
    // A writer that sorted its keys would not put schemaVersion before modelID, so this prefix
    // pins the fixed order.
    QVERIFY(text.starts_with(R"({"schemaVersion":1,"modelID":)"));
    QCOMPARE(QwenModelManifest::decode(text).value(), manifest);
  }
};

PIMO_APP_TEST(QwenModelManifestTest)
#include "qwen_model_manifest_test.moc"
