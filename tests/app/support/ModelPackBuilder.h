// Local model packs and signed releases for the tests, signed with Ed25519
// keys made for the run (no private key is ever committed).
//
//   TestSigningKey key("test-release");
//   ModelPackBuilder pack;                        // a small valid pack
//   pack.manifest.runtime = "mlx";                // any field, before writing
//   pack.setFile("notes/readme.txt", "...");      // listed with its digest
//   pack.write(folder, key);                      // files, manifest, envelope
//   flipByte(folder + "/model.gguf", 10);         // damage after signing
//
// The default pack lists config.json ("model_type" "qwen3"),
// tokenizer.json, tokenizer_config.json, LICENSE.txt and model.gguf. Files
// added with listOnly() appear in the manifest (any size, 12 GiB included)
// and are never written.
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PimoMac/intelligence/QwenModelManifest.h"
#include "PimoMac/intelligence/QwenModelSignature.h"

namespace pimo::test {

class TestSigningKey {
 public:
  explicit TestSigningKey(std::string keyID = "test-release");
  ~TestSigningKey();
  TestSigningKey(const TestSigningKey&) = delete;
  TestSigningKey& operator=(const TestSigningKey&) = delete;

  const std::string& keyID() const { return keyID_; }
  // The raw 32-byte public key, and as base64.
  std::string publicKey() const;
  QString publicKeyBase64() const;
  ui::QwenTrustedKeys trustedKeys() const { return {{keyID_, publicKey()}}; }
  // The 64-byte Ed25519 signature of message.
  std::string sign(const std::string& message) const;
  // An envelope over payload as the release tooling writes it.
  std::string envelope(const std::string& payload) const;

 private:
  std::string keyID_;
  void* key_ = nullptr;  // EVP_PKEY
};

std::string sha256Hex(const std::string& bytes);
std::string base64(const std::string& bytes);

class ModelPackBuilder {
 public:
  ModelPackBuilder();

  // Manifest fields (files are listed from the contents below at write time).
  ui::QwenModelManifest manifest;
  // What config.json says; none writes {} without a model type.
  std::optional<std::string> modelType = "qwen3";

  // A listed file with its bytes (its record follows them).
  void setFile(const std::string& path, std::string content);
  void removeFile(const std::string& path);
  // A file listed with this size and digest and never written.
  void listOnly(const std::string& path, std::int64_t sizeBytes, std::string sha256 = std::string(64, '0'));
  // Extra records written into the manifest as they are (after the files).
  std::vector<ui::QwenModelManifest::FileRecord> extraRecords;
  // Changes a listed record's size (the file keeps its bytes).
  std::map<std::string, std::int64_t> listedSizes;

  // The manifest as signed (compact JSON).
  std::string manifestBytes() const;
  // Writes the pack into folder (created): every file, "pimo-model.json" and
  // "pimo-model-signature.json" signed by key; false when a write fails.
  bool write(const QString& folder, const TestSigningKey& key) const;

 private:
  // Every written file, config.json included.
  std::map<std::string, std::string> allFiles() const;
  std::map<std::string, std::string> files_;
  std::map<std::string, ui::QwenModelManifest::FileRecord> listedOnly_;
};

// File helpers of the tests: whether each worked.
bool writeFile(const QString& path, const std::string& bytes);
std::string readFile(const QString& path);
bool flipByte(const QString& path, std::int64_t offset);

}  // namespace pimo::test
