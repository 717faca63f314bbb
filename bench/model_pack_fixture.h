// A signed local model pack for the model benchmarks: a weight file of
// pseudo-random bytes and the small files of a pack, listed with their
// digests and signed with an Ed25519 key made for the run; and the timing
// and memory helpers those programs share.
//
//   const BenchModelPack pack = writeBenchModelPack(folder, 1'000'000'000);
//   QwenTrustedKeys keys{{"bench", pack.publicKey}};
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PimoMac/support/Task.h"

namespace pimo::bench {

inline std::string hex(const unsigned char* bytes, unsigned length) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

inline std::string base64(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }

// Writes size pseudo-random bytes (xorshift) and returns their SHA-256.
inline std::string writeWeights(const QString& path, std::int64_t size) {
  std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
  if (file == nullptr) std::exit(1);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  for (std::int64_t written = 0; written < size;) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const std::size_t n = std::size_t(std::min<std::int64_t>(size - written, std::int64_t(block.size() * 8)));
    if (std::fwrite(block.data(), 1, n, file) != n) std::exit(1);
    EVP_DigestUpdate(context.get(), block.data(), n);
    written += std::int64_t(n);
  }
  std::fclose(file);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hex(digest, length);
}

inline std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex(digest, length);
}

inline void writeText(const QString& path, const std::string& text) {
  std::ofstream(QFile::encodeName(path).constData(), std::ios::binary) << text;
}

inline std::string sign(EVP_PKEY* key, const std::string& message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key);
  EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  return signature;
}

struct BenchModelPack {
  std::string publicKey;  // raw 32 bytes, key ID "bench"
  QStringList listed;     // the listed files' paths
  std::int64_t totalBytes = 0;
};

// The pack in folder (created): config.json, a 7 MB tokenizer.json,
// tokenizer_config.json, LICENSE.txt and `bytes` of model.gguf, with
// "pimo-model.json" and "pimo-model-signature.json".
inline BenchModelPack writeBenchModelPack(const QString& folder, std::int64_t bytes) {
  QDir().mkpath(folder);
  struct Small {
    const char* path;
    std::string content;
  };
  const std::vector<Small> small = {{"config.json", R"({"model_type":"qwen3"})"},
                                    {"tokenizer.json", std::string(7'000'000, 't')},
                                    {"tokenizer_config.json", R"({"chat_template":""})"},
                                    {"LICENSE.txt", std::string(11'000, 'l')}};
  BenchModelPack pack;
  std::string files = "[";
  for (const auto& file : small) {
    writeText(QDir(folder).filePath(QString::fromLatin1(file.path)), file.content);
    files += std::string(files.size() > 1 ? "," : "") + R"({"path":")" + file.path + R"(","sizeBytes":)" +
             std::to_string(file.content.size()) + R"(,"sha256":")" + sha256(file.content) + "\"}";
    pack.listed << QDir(folder).filePath(QString::fromLatin1(file.path));
  }
  std::fprintf(stderr, "writing %lld bytes of weights...\n", static_cast<long long>(bytes));
  const std::string weightDigest = writeWeights(QDir(folder).filePath(QStringLiteral("model.gguf")), bytes);
  files += R"(,{"path":"model.gguf","sizeBytes":)" + std::to_string(bytes) + R"(,"sha256":")" + weightDigest + "\"}]";
  pack.listed << QDir(folder).filePath(QStringLiteral("model.gguf"));
  const std::string manifest = R"({"schemaVersion":1,"modelID":"bench","displayName":"Bench","family":"qwen3",)"
                               R"("runtime":"llama.cpp","version":"1","license":{"name":"Apache-2.0",)"
                               R"("url":"https://example.invalid/L"},"files":)" + files + "}";
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  pack.publicKey.assign(32, '\0');
  std::size_t keyLength = 32;
  EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(pack.publicKey.data()), &keyLength);
  writeText(QDir(folder).filePath(QStringLiteral("pimo-model.json")), manifest);
  writeText(QDir(folder).filePath(QStringLiteral("pimo-model-signature.json")),
            R"({"schemaVersion":1,"algorithm":"ed25519","keyID":"bench","payload":")" + base64(manifest) +
                R"(","signature":")" + base64(sign(key, manifest)) + "\"}");
  EVP_PKEY_free(key);
  for (const QString& file : pack.listed) pack.totalBytes += QFileInfo(file).size();
  return pack;
}

// The value of a task, once it has run to its end on this thread's loop.
template <typename T>
T awaitTask(ui::Task<T> task) {
  while (!task.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return task.takeResult();
}

inline double bestSeconds(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer timer;
    timer.start();
    work();
    best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
  }
  return best;
}

// The best of `runs` runs of each piece of work, the pieces taking turns
// (the first piece of every round first), so that a machine's load falls on
// all of them alike; seconds, in the order given.
inline std::vector<double> bestSecondsInTurn(int runs, const std::vector<std::function<void()>>& works) {
  std::vector<double> best(works.size(), 1e30);
  for (int i = 0; i < runs; ++i)
    for (std::size_t w = 0; w < works.size(); ++w) best[w] = std::min(best[w], bestSeconds(1, works[w]));
  return best;
}

inline void runTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.start(program, arguments);
  if (!process.waitForFinished(-1) || process.exitCode() != 0) {
    std::fprintf(stderr, "%s failed\n", qPrintable(program));
    std::exit(1);
  }
}

// A field of /proc/self/status in KiB (-1 when absent).
inline long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// Peak resident memory counted from here on.
inline void resetPeakResident() { writeText(QStringLiteral("/proc/self/clear_refs"), "5"); }

}  // namespace pimo::bench
