// The model manifest, "pimo-model.json" at the top of a local model pack:
// what the model is, which runtime loads it, and every file of the pack with
// its size and SHA-256 digest.
//
//   {"schemaVersion":1,"modelID":"qwen3-4b","displayName":"Qwen3 4B",
//    "family":"qwen3","runtime":"llama.cpp","version":"2025.07",
//    "license":{"name":"Apache-2.0","url":"https://..."},
//    "files":[{"path":"model.gguf","sizeBytes":2497280256,"sha256":"3f7a..."}, ...]}
//
// The manifest is outside input and is never trusted on its own: its exact
// bytes are the payload of the signed release manifest
// (QwenModelSignature.h), and the model store accepts a pack only after the
// signature holds and the two routines below pass. Decoding is strict: one
// JSON object, every key present with its JSON type ("sizeBytes" a signed
// 64-bit integer, never a fraction or a text), other keys ignored.
//
//   auto manifest = QwenModelManifest::decode(bytes);   // the reason when not
//   validateMetadata(*manifest);                        // throws QwenModelStoreError
//   auto index = validatedFileRecords(manifest->files); // path -> record
//
// A path that passes validatedFileRecords is relative and stays inside the
// pack: not empty, no leading "/", no backslash, no control character (NUL
// included), and no component that begins with "." ("." and ".." included;
// hidden entries are also what the store's scan for unlisted files passes
// over, so a listed file must never live behind one).
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <exception>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pimo::ui {

struct QwenModelManifest {
  struct License {
    std::string name;
    std::string url;
    bool operator==(const License&) const = default;
  };
  struct FileRecord {
    std::string path;  // relative to the pack folder, "/" between components
    std::int64_t sizeBytes = 0;
    std::string sha256;  // 64 hexadecimal digits, either case
    bool operator==(const FileRecord&) const = default;
  };

  std::int64_t schemaVersion = 0;
  std::string modelID;
  std::string displayName;
  std::string family;
  std::string runtime;
  std::string version;
  License license;
  std::vector<FileRecord> files;

  bool operator==(const QwenModelManifest&) const = default;

  // The manifest of a JSON text; the reason (English, for diagnostics) when
  // the text is not one.
  static std::expected<QwenModelManifest, std::string> decode(std::string_view json);
  // Compact JSON, keys in the order above.
  std::string encode() const;
};

// The errors of the manifest rules and of the model store. Every case
// carries one text: a reason or a pack-relative path.
class QwenModelStoreError : public std::exception {
 public:
  enum class Case {
    invalidManifest,       // "Invalid Qwen model manifest: " + reason
    authenticationFailed,  // "The Qwen model could not be authenticated: " + reason
    missingFile,           // "The Qwen model is missing " + path + "."
    unverifiedFile,        // "The Qwen model contains an unverified file: " + path + "."
    integrityCheckFailed,  // "The Qwen model failed its integrity check for " + path + "."
    unsupportedModel,      // "Unsupported Qwen model: " + reason
  };
  QwenModelStoreError(Case which, QString detail);

  Case which() const { return case_; }
  const QString& detail() const { return detail_; }
  // The localised text a view shows.
  QString description() const;
  // "invalidManifest", "missingFile", ...
  static std::string_view caseName(Case which);
  const char* what() const noexcept override;

  bool operator==(const QwenModelStoreError& other) const {
    return case_ == other.case_ && detail_ == other.detail_;
  }

 private:
  Case case_;
  QString detail_;
  std::string what_;
};

// The metadata rules, the first broken one decides: schema version 1, the
// "qwen3" family, the "llama.cpp" runtime, then a non-empty identifier,
// name, version and licence name with an "https" licence address.
void validateMetadata(const QwenModelManifest& manifest);

// The file-list rules: every record's path, size and digest in manifest
// order, each path once, then the required files ("config.json",
// "tokenizer.json", "tokenizer_config.json" and a "*.gguf" weight file).
// Returns the index from path to record.
std::map<std::string, QwenModelManifest::FileRecord> validatedFileRecords(
    const std::vector<QwenModelManifest::FileRecord>& files);

// Whether a record's path stays inside the pack (the rules above).
bool isSafePackPath(std::string_view path);

}  // namespace pimo::ui
