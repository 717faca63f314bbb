// The model store's full verification of a 2 GB local model pack against
// the least work it can be: hashing the same bytes. One pack (a 2 GB weight
// file of real bytes and the small files, signed with a key made for the
// run) is written once into a temporary folder and read once so that it is
// hot in the page cache; then, best of three runs each, the three taking
// turns:
//   floor   openssl dgst -sha256 over the pack's listed files
//   peer    sha256sum over the same files
//   ours    QwenModelStore::loadVerifiedModel on the pack folder
// printed as MB/s with the ratio ours/floor (target at most 1.1) and the
// peak resident memory of the verification (flat: 1 MiB reads). Then the
// cached installedModel() against a bare lstat loop over the same files.
//
//   model_pack_verify_bench [--bytes N] [--dir DIR]     (default 2,000,000,000 in $TMPDIR)
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "PimoMac/intelligence/QwenModelStore.h"
#include "model_pack_fixture.h"

using namespace pimo::ui;
using namespace pimo::bench;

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
  const BenchModelPack written = writeBenchModelPack(pack, bytes);
  const QStringList& listed = written.listed;
  const std::string& publicKey = written.publicKey;
  const double mb = double(written.totalBytes) / 1e6;

  // Hot in the page cache: one read before any timing.
  runTool(QStringLiteral("cat"), listed);

  QwenModelStore store(root.path(), std::make_shared<QwenModelSignatureVerifier>(QwenTrustedKeys{{"bench", publicKey}}));
  (void)awaitTask(store.loadVerifiedModel(pack));  // the worker thread started, its buffer made
  // The tools run as processes of their own: the peak below is ours alone.
  resetPeakResident();
  const long residentBefore = statusKiB("VmRSS:");
  const std::vector<double> best = bestSecondsInTurn(
      3, {[&] { runTool(QStringLiteral("openssl"), QStringList{QStringLiteral("dgst"), QStringLiteral("-sha256")} + listed); },
          [&] { runTool(QStringLiteral("sha256sum"), listed); },
          [&] { (void)awaitTask(store.loadVerifiedModel(pack)); }});
  const long peak = statusKiB("VmHWM:");
  const double floor = best[0], peer = best[1], ours = best[2];

  std::printf("pack: %.0f MB in %lld files\n", mb, static_cast<long long>(listed.size()));
  std::printf("floor openssl dgst:       %8.1f MB/s  %.3f s\n", mb / floor, floor);
  std::printf("peer sha256sum:           %8.1f MB/s  %.3f s\n", mb / peer, peer);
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
