// The model store's full verification of a 2 GB local model pack against
// the least work it can be: hashing the same bytes. One pack (a 2 GB weight
// file of real bytes and the small files, signed with a key made for the
// run) is written once into a temporary folder and read once so that it is
// hot in the page cache; then, best of three runs each:
//   floor   sha256sum over the pack's listed files
//   peer    openssl dgst -sha256 over the same files
//   ours    QwenModelStore::loadVerifiedModel on the pack folder
// printed as MB/s with the ratio ours/floor (target at most 1.1) and the
// peak resident memory of the verification (flat: 1 MiB reads). Then the
// cached installedModel() against a bare lstat loop over the same files.
//
//   model_pack_verify_bench [--bytes N] [--dir DIR]     (default 2,000,000,000 in $TMPDIR)
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "PimoMac/intelligence/QwenModelStore.h"
#include "PimoMac/support/Task.h"

using namespace pimo::ui;

namespace {

std::string hex(const unsigned char* bytes, unsigned length) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

std::string base64(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }

// Writes size pseudo-random bytes (xorshift) and returns their SHA-256.
std::string writeWeights(const QString& path, std::int64_t size) {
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

std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex(digest, length);
}

void writeText(const QString& path, const std::string& text) {
  std::ofstream(QFile::encodeName(path).constData(), std::ios::binary) << text;
}

std::string sign(EVP_PKEY* key, const std::string& message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key);
  EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  return signature;
}

// The value of a task, once it has run to its end on this thread's loop.
template <typename T>
T awaitTask(Task<T> task) {
  while (!task.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return task.takeResult();
}

double bestSeconds(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer timer;
    timer.start();
    work();
    best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
  }
  return best;
}

void runTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.start(program, arguments);
  if (!process.waitForFinished(-1) || process.exitCode() != 0) {
    std::fprintf(stderr, "%s failed\n", qPrintable(program));
    std::exit(1);
  }
}

long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::int64_t bytes = 2'000'000'000;
  QString base = QDir::tempPath();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--bytes") == 0) bytes = std::atoll(argv[i + 1]);
    if (std::strcmp(argv[i], "--dir") == 0) base = QString::fromLocal8Bit(argv[i + 1]);
  }
  QTemporaryDir root(QDir(base).filePath(QStringLiteral("model-pack-bench-XXXXXX")));
  const QString pack = root.filePath(QStringLiteral("active-qwen"));
  QDir().mkpath(pack);

  // The pack, signed with a key made for this run.
  struct Small {
    const char* path;
    std::string content;
  };
  const std::vector<Small> small = {{"config.json", R"({"model_type":"qwen3"})"},
                                    {"tokenizer.json", std::string(7'000'000, 't')},
                                    {"tokenizer_config.json", R"({"chat_template":""})"},
                                    {"LICENSE.txt", std::string(11'000, 'l')}};
  std::string files = "[";
  QStringList listed;
  for (const auto& file : small) {
    writeText(QDir(pack).filePath(QString::fromLatin1(file.path)), file.content);
    files += std::string(files.size() > 1 ? "," : "") + R"({"path":")" + file.path + R"(","sizeBytes":)" +
             std::to_string(file.content.size()) + R"(,"sha256":")" + sha256(file.content) + "\"}";
    listed << QDir(pack).filePath(QString::fromLatin1(file.path));
  }
  std::fprintf(stderr, "writing %lld bytes of weights...\n", static_cast<long long>(bytes));
  const std::string weightDigest = writeWeights(QDir(pack).filePath(QStringLiteral("model.gguf")), bytes);
  files += R"(,{"path":"model.gguf","sizeBytes":)" + std::to_string(bytes) + R"(,"sha256":")" + weightDigest + "\"}]";
  listed << QDir(pack).filePath(QStringLiteral("model.gguf"));
  const std::string manifest = R"({"schemaVersion":1,"modelID":"bench","displayName":"Bench","family":"qwen3",)"
                               R"("runtime":"llama.cpp","version":"1","license":{"name":"Apache-2.0",)"
                               R"("url":"https://example.invalid/L"},"files":)" + files + "}";
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  std::string publicKey(32, '\0');
  std::size_t keyLength = 32;
  EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(publicKey.data()), &keyLength);
  writeText(QDir(pack).filePath(QStringLiteral("pimo-model.json")), manifest);
  writeText(QDir(pack).filePath(QStringLiteral("pimo-model-signature.json")),
            R"({"schemaVersion":1,"algorithm":"ed25519","keyID":"bench","payload":")" + base64(manifest) +
                R"(","signature":")" + base64(sign(key, manifest)) + "\"}");
  EVP_PKEY_free(key);

  std::int64_t total = 0;
  for (const QString& file : listed) total += QFileInfo(file).size();
  const double mb = double(total) / 1e6;

  // Hot in the page cache: one read before any timing.
  runTool(QStringLiteral("cat"), listed);

  const double floor = bestSeconds(3, [&] { runTool(QStringLiteral("sha256sum"), listed); });
  const double peer = bestSeconds(3, [&] { runTool(QStringLiteral("openssl"), QStringList{QStringLiteral("dgst"), QStringLiteral("-sha256")} + listed); });

  QwenModelStore store(root.path(), std::make_shared<QwenModelSignatureVerifier>(QwenTrustedKeys{{"bench", publicKey}}));
  (void)awaitTask(store.loadVerifiedModel(pack));  // the worker thread started, its buffer made
  writeText(QStringLiteral("/proc/self/clear_refs"), "5");  // peak resident memory from here
  const long residentBefore = statusKiB("VmRSS:");
  const double ours = bestSeconds(3, [&] { (void)awaitTask(store.loadVerifiedModel(pack)); });
  const long peak = statusKiB("VmHWM:");

  std::printf("pack: %.0f MB in %lld files\n", mb, static_cast<long long>(listed.size()));
  std::printf("floor sha256sum:          %8.1f MB/s  %.3f s\n", mb / floor, floor);
  std::printf("peer openssl dgst:        %8.1f MB/s  %.3f s\n", mb / peer, peer);
  std::printf("ours loadVerifiedModel:   %8.1f MB/s  %.3f s\n", mb / ours, ours);
  std::printf("ratio ours/floor:         %8.3f (target <= 1.1)\n", ours / floor);
  std::printf("peak resident memory:     %ld KiB during verification (%ld KiB before it)\n", peak, residentBefore);

  // The cache: installedModel() after a verification, against lstat alone.
  (void)awaitTask(store.installedModel());
  const int calls = 2000;
  const double cached = bestSeconds(3, [&] {
    for (int i = 0; i < calls; ++i) (void)awaitTask(store.installedModel());
  });
  std::vector<QByteArray> paths;
  for (const QString& file : listed) paths.push_back(QFile::encodeName(file));
  paths.push_back(QFile::encodeName(QDir(pack).filePath(QStringLiteral("pimo-model.json"))));
  const double bare = bestSeconds(3, [&] {
    struct stat info {};
    for (int i = 0; i < calls; ++i)
      for (const QByteArray& path : paths) ::lstat(path.constData(), &info);
  });
  std::printf("installedModel() cached:  %8.2f us a call (%d calls)\n", cached / calls * 1e6, calls);
  std::printf("bare lstat loop:          %8.2f us a round of %zu files\n", bare / calls * 1e6, paths.size());
  return 0;
}
