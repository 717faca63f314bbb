/*
 * Turns the text of a model manifest into a QwenModelManifest and back, and applies the content
 * rules a decoded manifest must meet. decode() checks form only: it passes the members to the
 * qwen_json readers and returns the first reason as a text. validateMetadata() and
 * validatedFileRecords() then judge the values and throw QwenModelStoreError, so a successful
 * decode() alone does not mean the manifest is acceptable. The index they lead to holds copies of
 * the records and stays usable after the manifest is moved away.
 */
#include "PimoMac/intelligence/QwenModelManifest.h"

#include <QtCore/QUrl>

#include <limits>
#include <utility>

#include "PimoMac/intelligence/QwenModelJson.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

std::expected<QwenModelManifest::License, std::string> decodeLicense(const nlohmann::json& object) {
  if (!object.is_object()) return std::unexpected(std::string("\"license\" is not an object"));
  QwenModelManifest::License license;
  auto name = qwen_json::requiredText(object, "name");
  if (!name) return std::unexpected("license: " + name.error());
  auto url = qwen_json::requiredText(object, "url");
  if (!url) return std::unexpected("license: " + url.error());
  license.name = std::move(*name);
  license.url = std::move(*url);
  return license;
}

std::expected<QwenModelManifest::FileRecord, std::string> decodeFileRecord(const nlohmann::json& object, std::size_t index) {
  // The index counts from 0 as in the array: a bad size in the second record gives "files[1]: "
  // and then the reader's reason.
  const std::string where = "files[" + std::to_string(index) + "]: ";
  if (!object.is_object()) return std::unexpected(where + "not an object");
  auto path = qwen_json::requiredText(object, "path");
  if (!path) return std::unexpected(where + path.error());
  auto size = qwen_json::requiredInteger(object, "sizeBytes");
  if (!size) return std::unexpected(where + size.error());
  auto sha = qwen_json::requiredText(object, "sha256");
  if (!sha) return std::unexpected(where + sha.error());
  return QwenModelManifest::FileRecord{std::move(*path), *size, std::move(*sha)};
}

// Either letter case passes and the record keeps the text as written, so whoever compares it with
// a computed digest must bring both to one case first.
bool isHexSha256(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// The length is passed explicitly because a JSON string may hold an escaped NUL, and a conversion
// from a C string would stop there.
QString manifestText(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

[[noreturn]] void rejectManifest(QwenModelStoreError::Case which, QString detail) {
  throw QwenModelStoreError(which, std::move(detail));
}

}  // namespace

std::expected<QwenModelManifest, std::string> QwenModelManifest::decode(std::string_view text) {
  auto document = qwen_json::parseObject(text);
  if (!document) return std::unexpected(document.error());
  const nlohmann::json& object = *document;
  QwenModelManifest manifest;
  auto schema = qwen_json::requiredInteger(object, "schemaVersion");
  if (!schema) return std::unexpected(schema.error());
  manifest.schemaVersion = *schema;
  const std::pair<const char*, std::string*> texts[] = {{"modelID", &manifest.modelID},
                                                        {"displayName", &manifest.displayName},
                                                        {"family", &manifest.family},
                                                        {"runtime", &manifest.runtime},
                                                        {"version", &manifest.version}};
  for (const auto& [key, field] : texts) {
    auto value = qwen_json::requiredText(object, key);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  const auto license = object.find("license");
  if (license == object.end()) return std::unexpected(std::string("the key \"license\" is missing"));
  auto decodedLicense = decodeLicense(*license);
  if (!decodedLicense) return std::unexpected(decodedLicense.error());
  manifest.license = std::move(*decodedLicense);
  const auto files = object.find("files");
  if (files == object.end()) return std::unexpected(std::string("the key \"files\" is missing"));
  if (!files->is_array()) return std::unexpected(std::string("\"files\" is not an array"));
  manifest.files.reserve(files->size());
  for (std::size_t i = 0; i < files->size(); ++i) {
    auto record = decodeFileRecord((*files)[i], i);
    if (!record) return std::unexpected(record.error());
    manifest.files.push_back(std::move(*record));
  }
  return manifest;
}

// ordered_json keeps members in the order of insertion, where plain json would sort them by name.
// dump() without an indent writes no white space, and it throws when a text is not valid UTF-8.
std::string QwenModelManifest::encode() const {
  // Starts as an explicit array so that a manifest without files is written as [] and not as null,
  // which decode() would refuse.
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& file : this->files)
    files.push_back({{"path", file.path}, {"sizeBytes", file.sizeBytes}, {"sha256", file.sha256}});
  const nlohmann::ordered_json object = {{"schemaVersion", schemaVersion},
                                         {"modelID", modelID},
                                         {"displayName", displayName},
                                         {"family", family},
                                         {"runtime", runtime},
                                         {"version", version},
                                         {"license", {{"name", license.name}, {"url", license.url}}},
                                         {"files", std::move(files)}};
  return object.dump();
}

// what_ is built from description(), which reads case_ and detail_, so the class must keep
// declaring those two before what_: members are initialised in declaration order.
QwenModelStoreError::QwenModelStoreError(Case which, QString detail)
    : case_(which), detail_(std::move(detail)), what_(description().toStdString()) {}

QString QwenModelStoreError::description() const {
  // No default label, so a compiler that warns about unhandled enumerators can point here when a
  // case is added.
  switch (case_) {
    case Case::invalidManifest:
      return format(tr("Invalid Qwen model manifest: %@"), detail_);
    case Case::authenticationFailed:
      return format(tr("The Qwen model could not be authenticated: %@"), detail_);
    case Case::missingFile:
      return format(tr("The Qwen model is missing %@."), detail_);
    case Case::unverifiedFile:
      return format(tr("The Qwen model contains an unverified file: %@."), detail_);
    case Case::integrityCheckFailed:
      return format(tr("The Qwen model failed its integrity check for %@."), detail_);
    case Case::unsupportedModel:
      break;
  }
  return format(tr("Unsupported Qwen model: %@"), detail_);
}

std::string_view QwenModelStoreError::caseName(Case which) {
  switch (which) {
    case Case::invalidManifest:
      return "invalidManifest";
    case Case::authenticationFailed:
      return "authenticationFailed";
    case Case::missingFile:
      return "missingFile";
    case Case::unverifiedFile:
      return "unverifiedFile";
    case Case::integrityCheckFailed:
      return "integrityCheckFailed";
    case Case::unsupportedModel:
      break;
  }
  return "unsupportedModel";
}

// what() may not throw, so it hands out the text prepared in the constructor; the pointer lasts as
// long as this object.
const char* QwenModelStoreError::what() const noexcept { return what_.c_str(); }

void validateMetadata(const QwenModelManifest& manifest) {
  using Case = QwenModelStoreError::Case;
  if (manifest.schemaVersion != 1) rejectManifest(Case::invalidManifest, QStringLiteral("unsupported schema version"));
  if (manifest.family != "qwen3") rejectManifest(Case::unsupportedModel, QStringLiteral("expected the qwen3 family"));
  if (manifest.runtime != "llama.cpp")
    rejectManifest(Case::unsupportedModel, QStringLiteral("expected a llama.cpp model pack"));
  // The scheme as written: "HTTPS:" or "http:" is not the licence address
  // the rule asks for (QUrl would lower-case a scheme).
  const std::string& url = manifest.license.url;
  // StrictMode makes QUrl report malformed text as invalid, where the default tolerant mode would
  // repair some of it, such as a stray percent sign.
  const QUrl licenseURL(manifestText(url), QUrl::StrictMode);
  const bool licenseOK = !manifest.license.name.empty() && url.starts_with("https:") && licenseURL.isValid() &&
                         licenseURL.scheme() == QLatin1String("https");
  if (manifest.modelID.empty() || manifest.displayName.empty() || manifest.version.empty() || !licenseOK)
    rejectManifest(Case::invalidManifest, QStringLiteral("missing model or license metadata"));
}

bool isSafePackPath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (const char c : path) {
    // Where char is signed, the bytes of a UTF-8 sequence are negative and would count as below
    // 0x20; the cast lets names beyond ASCII pass.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\') return false;
  }
  std::size_t start = 0;
  // Walks the pieces between separators. For "a/../b" the first start is 0 and the next 2, where
  // the piece begins with "." and the path fails. For "a/" the last start equals the size; end >
  // start keeps path[start] from being read there.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    // Empty pieces between doubled separators are dropped.
    if (end > start && path[start] == '.') return false;
    start = end + 1;
  }
  return true;
}

std::map<std::string, QwenModelManifest::FileRecord> validatedFileRecords(
    const std::vector<QwenModelManifest::FileRecord>& files) {
  using Case = QwenModelStoreError::Case;
  if (files.empty()) rejectManifest(Case::invalidManifest, QStringLiteral("the file list is empty"));
  std::map<std::string, QwenModelManifest::FileRecord> index;
  for (const auto& record : files) {
    if (!isSafePackPath(record.path) || record.sizeBytes < 0 || !isHexSha256(record.sha256))
      rejectManifest(Case::invalidManifest, QStringLiteral("invalid file record ") + manifestText(record.path));
    // emplace() leaves an existing entry alone and returns false in second, which reveals a
    // repeated path. Paths are compared byte for byte, so "A.txt" and "a.txt" are two files.
    if (!index.emplace(record.path, record).second)
      rejectManifest(Case::invalidManifest, QStringLiteral("duplicate file ") + manifestText(record.path));
  }
  // These names are whole keys of the index, so a copy in a subfolder, such as "x/config.json",
  // does not satisfy the rule.
  for (const char* required : {"config.json", "tokenizer.json", "tokenizer_config.json"})
    if (!index.contains(required)) rejectManifest(Case::missingFile, QString::fromLatin1(required));
  bool weights = false;
  // The weight file may lie at any depth and there may be several; the suffix is compared with its
  // case, so "m.GGUF" does not count.
  for (const auto& [path, record] : index) weights = weights || path.ends_with(".gguf");
  if (!weights) rejectManifest(Case::missingFile, QStringLiteral("*.gguf"));
  return index;
}

}  // namespace pimo::ui
