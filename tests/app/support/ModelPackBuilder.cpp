/*
 * Builds small model packs in memory and writes them out with a manifest and an Ed25519 signature,
 * so tests can make valid packs or precisely broken ones. Contents and overrides are collected
 * first; the manifest is worked out from them only when asked for, so changes count up to the
 * moment of writing. The signing key is made fresh for each TestSigningKey, and its envelope
 * covers the exact manifest bytes. Most file helpers report failure by their result, while key
 * operations throw.
 */
#include "support/ModelPackBuilder.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace pimo::test {

namespace {

// The header stores the key as void*, which keeps OpenSSL's headers out of the files that include
// it.
EVP_PKEY* pkey(void* key) { return static_cast<EVP_PKEY*>(key); }

}  // namespace

TestSigningKey::TestSigningKey(std::string keyID) : keyID_(std::move(keyID)) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key == nullptr) throw std::runtime_error("cannot make an Ed25519 test key");
  key_ = key;
}

// Copying is deleted in the header, so exactly one object frees the key.
TestSigningKey::~TestSigningKey() { EVP_PKEY_free(pkey(key_)); }

std::string TestSigningKey::publicKey() const {
  std::string raw(32, '\0');
  // Passed in as the room available and set by the call to the bytes written, hence the resize
  // afterwards.
  std::size_t length = raw.size();
  if (EVP_PKEY_get_raw_public_key(pkey(key_), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1)
    throw std::runtime_error("cannot read the test key");
  raw.resize(length);
  return raw;
}

QString TestSigningKey::publicKeyBase64() const { return QString::fromStdString(base64(publicKey())); }

// Ed25519 does its own hashing, so no digest is named, and the message must go through the
// one-shot EVP_DigestSign instead of being fed in pieces.
std::string TestSigningKey::sign(const std::string& message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey(key_)) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    throw std::runtime_error("cannot sign with the test key");
  signature.resize(length);
  return signature;
}

// The signature is over the raw payload, not its base64 form, so a verifier has to decode the
// payload first.
std::string TestSigningKey::envelope(const std::string& payload) const {
  return ui::QwenSignedManifestEnvelope{1, "ed25519", keyID_, base64(payload), base64(sign(payload))}.encode();
}

std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // Only the first length bytes of the buffer are filled: 32 for SHA-256, giving 64 lowercase hex
  // digits.
  return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex().toStdString();
}

std::string base64(const std::string& bytes) {
  return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

ModelPackBuilder::ModelPackBuilder() {
  manifest.schemaVersion = 1;
  manifest.modelID = "qwen3-4b-instruct";
  manifest.displayName = "Qwen3 4B Instruct";
  manifest.family = "qwen3";
  manifest.runtime = "llama.cpp";
  manifest.version = "2025.07.1";
  manifest.license = {"Apache-2.0", "https://example.invalid/LICENSE"};
  setFile("tokenizer.json", R"({"version":"1.0","model":{"type":"BPE"}})");
  setFile("tokenizer_config.json", R"({"chat_template":"{{ messages }}"})");
  setFile("LICENSE.txt", "Apache License, Version 2.0\n");
  std::string weights;
  // A fixed pattern, so size and digest are the same on every run: i = 0 gives 7, i = 1 gives 138,
  // and i = 2 gives 269, cut to 13. With the four leading letters the file has 4100 bytes.
  for (int i = 0; i < 4096; ++i) weights.push_back(char((i * 131 + 7) & 0xff));
  setFile("model.gguf", "GGUF" + weights);
}

void ModelPackBuilder::setFile(const std::string& path, std::string content) { files_[path] = std::move(content); }

void ModelPackBuilder::removeFile(const std::string& path) {
  files_.erase(path);
  listedOnly_.erase(path);
}

void ModelPackBuilder::listOnly(const std::string& path, std::int64_t sizeBytes, std::string sha256) {
  // Dropped from the written files so that the path is not listed twice.
  files_.erase(path);
  listedOnly_[path] = {path, sizeBytes, std::move(sha256)};
}

std::map<std::string, std::string> ModelPackBuilder::allFiles() const {
  std::map<std::string, std::string> all = files_;
  // A config.json given through setFile() wins over modelType. Removing it brings the generated
  // one back, since it is made on each call.
  if (!all.contains("config.json"))
    all["config.json"] = modelType ? "{\"architectures\":[\"Qwen3ForCausalLM\"],\"model_type\":\"" + *modelType + "\"}"
                                   : std::string("{}");
  return all;
}

std::string ModelPackBuilder::manifestBytes() const {
  ui::QwenModelManifest out = manifest;
  // Anything a test put into manifest.files is discarded; extraRecords is the way to add records
  // by hand.
  out.files.clear();
  for (const auto& [path, content] : allFiles()) {
    const auto size = listedSizes.find(path);
    // An override changes the size alone. Listing model.gguf with size 1 still records the digest
    // of all its bytes, so only the size check can fail.
    out.files.push_back({path, size == listedSizes.end() ? std::int64_t(content.size()) : size->second, sha256Hex(content)});
  }
  for (const auto& [path, record] : listedOnly_) out.files.push_back(record);
  for (const auto& record : extraRecords) out.files.push_back(record);
  return out.encode();
}

// Stops at the first failure and leaves what was already written. Parent folders are made for
// nested paths such as notes/readme.txt.
bool ModelPackBuilder::write(const QString& folder, const TestSigningKey& key) const {
  if (!QDir().mkpath(folder)) return false;
  for (const auto& [path, content] : allFiles()) {
    const QString target = QDir(folder).filePath(QString::fromStdString(path));
    if (!QDir().mkpath(QFileInfo(target).path()) || !writeFile(target, content)) return false;
  }
  // Encoded once, so the manifest on disk and the signed payload are the same bytes.
  const std::string payload = manifestBytes();
  return writeFile(QDir(folder).filePath(QStringLiteral("pimo-model.json")), payload) &&
         writeFile(QDir(folder).filePath(QStringLiteral("pimo-model-signature.json")), key.envelope(payload));
}

bool writeFile(const QString& path, const std::string& bytes) {
  QFile file(path);
  // Flushed here because a write may only reach the buffer, and an error on closing would go
  // unnoticed.
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
         file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()) && file.flush();
}

std::string readFile(const QString& path) {
  QFile file(path);
  // A file that cannot be opened gives the same empty string as an empty one.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

bool flipByte(const QString& path, std::int64_t offset) {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite) || !file.seek(offset)) return false;
  char byte = 0;
  // Reading moved the position on by one, so it goes back to overwrite the same byte. An offset at
  // or past the end reads nothing and returns false.
  if (file.read(&byte, 1) != 1 || !file.seek(offset)) return false;
  // XOR with a nonzero value changes any byte, 0x00 to 0x5a for instance, and a second flip at the
  // same offset restores it.
  byte = char(byte ^ 0x5a);
  return file.write(&byte, 1) == 1 && file.flush();
}

}  // namespace pimo::test
