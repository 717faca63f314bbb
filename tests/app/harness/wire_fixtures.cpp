/*
 * Finds the JSON fixtures of the app's wire format and gives tests two ways to check records. One
 * decodes a text and writes it again through the codec of the named record, then compares the
 * resulting string, with an error turned into text so that a test row can expect it. The other
 * walks two JSON values side by side and reports the first place where they disagree.
 */
#include "harness/wire_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <QtTest/QTest>

#include "PimoMac/wire/WireRegistry.h"

namespace pimo::test {

std::filesystem::path wireFixturesDir() {
  const char* source = std::getenv("PIMO_SOURCE_DIR");
  if (source == nullptr || *source == '\0') throw std::runtime_error("PIMO_SOURCE_DIR is not set");
  return std::filesystem::path(source) / "tests" / "fixtures" / "app-wire";
}

std::vector<std::filesystem::path> wireFixtureFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(wireFixturesDir()))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  // Directory order is unspecified; sorting gives the tests the same order on each run.
  std::sort(files.begin(), files.end());
  return files;
}

nlohmann::ordered_json wireFixture(const std::string& method) {
  std::ifstream in(wireFixturesDir() / (method + ".json"));
  if (!in) throw std::runtime_error("no fixture " + method);
  return nlohmann::ordered_json::parse(in);
}

namespace {

std::string join(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

// Returns at the first difference, with its path: {"a":[1,2]} against {"a":[1,3]} goes through
// member a to index 1 and gives "a[1]: the core wrote 2, the record 3".
std::optional<std::string> differ(const nlohmann::json& core, const nlohmann::json& ours, const std::string& path) {
  if (core.is_object() && ours.is_object()) {
    for (const auto& [key, value] : core.items()) {
      const auto it = ours.find(key);
      if (it == ours.end()) {
        // A null member and a missing one count as the same when the record is the one leaving it
        // out. The loop below is stricter: a member the core did not write is a difference, even
        // if null.
        if (value.is_null()) continue;
        return join(path, key) + ": the core wrote it, the record left it out";
      }
      if (auto found = differ(value, *it, join(path, key))) return found;
    }
    for (const auto& [key, value] : ours.items())
      if (!core.contains(key)) return join(path, key) + ": written by the record, not by the core";
    return std::nullopt;
  }
  if (core.is_array() && ours.is_array()) {
    if (core.size() != ours.size()) return path + ": " + std::to_string(core.size()) + " elements against " +
                                           std::to_string(ours.size());
    for (std::size_t i = 0; i < core.size(); ++i)
      if (auto found = differ(core[i], ours[i], path + "[" + std::to_string(i) + "]")) return found;
    return std::nullopt;
  }
  if (core == ours) return std::nullopt;
  return path + ": the core wrote " + core.dump() + ", the record " + ours.dump();
}

}  // namespace

QString describe(const wire::WireError& error) {
  return QString::fromUtf8(wire::kindName(error.kind).data(), qsizetype(wire::kindName(error.kind).size())) +
         QStringLiteral(" at \"") + QString::fromStdString(error.path) + QStringLiteral("\"");
}

QString recoded(const QString& record, const QString& input) {
  const auto* codec = wire::recordByName(record.toStdString());
  if (codec == nullptr) return QStringLiteral("no record ") + record;
  // A failure is a result too, so the `expected` column can hold the error's kind and path.
  const auto text = wire::reencodeText(*codec, input.toStdString());
  return text ? QString::fromStdString(*text) : describe(text.error());
}

void addRecodeColumns() {
  QTest::addColumn<QString>("record");
  QTest::addColumn<QString>("input");
  QTest::addColumn<QString>("expected");
}

void checkRecoded() {
  QFETCH(QString, record);
  QFETCH(QString, input);
  QFETCH(QString, expected);
  QCOMPARE(recoded(record, input), expected);
}

std::optional<std::string> wireDisagreement(const nlohmann::json& core, const nlohmann::json& ours) {
  return differ(core, ours, "");
}

}  // namespace pimo::test
