// The delivery manager's install of a 1 GB single-weight release from the
// loopback HTTPS release server (tests/peers/model_release_server.py, test
// CA) into a temporary models root, against the least work it can be,
// measured in the same run on the same URLs:
//   floor   one plain QNetworkAccessManager GET of each file to disk, then
//           openssl dgst -sha256 of them (the transfer and the hashing an
//           install needs)
//   peer    curl -o of each file with the same CA
//   ours    QwenModelDeliveryManager::install (release manifest, files into
//           a staging folder, the store's verification, the exchange)
// best of three each, the three taking turns, printed as MB/s with the ratio
// ours/floor (target at most 1.3) and the progress reports of one install
// (at most one per MiB). Then the resident memory: its growth over the
// installs above, and over one more install whose destination is throttled
// (every write to a file below the models root waits so that those writes
// go at THROTTLE MB/s, far below what the loopback network brings): the
// writer falls behind the network, and the growth must stay flat all the
// same (target: within 64 MiB, no body held in memory).
//
//   model_delivery_bench [--bytes N] [--dir DIR] [--throttle-mbps THROTTLE]
//                        (default 1,000,000,000 in $TMPDIR, 50 MB/s)
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslConfiguration>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "PimoMac/intelligence/QwenModelDeliveryManager.h"
#include "bench_paths.h"
#include "model_pack_fixture.h"

using namespace pimo::ui;
using namespace pimo::bench;

namespace {

// The throttled destination: while a folder is set, each write to a file
// below it first waits as long as its bytes take at the set rate.
std::atomic<bool> g_throttled{false};
std::string g_throttleFolder;
double g_throttleBytesPerSecond = 50e6;

bool belowThrottleFolder(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return std::strncmp(target, g_throttleFolder.c_str(), g_throttleFolder.size()) == 0;
}

}  // namespace

// Every write of this process comes here (the program's own definition
// comes before the C library's), and goes on to the kernel.
extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
  if (g_throttled.load(std::memory_order_acquire) && count > 0 && belowThrottleFolder(fd))
    std::this_thread::sleep_for(std::chrono::duration<double>(double(count) / g_throttleBytesPerSecond));
  return ::syscall(SYS_write, fd, buffer, count);
}

namespace {

// Every file to disk by one plain GET each, one after another.
void plainFetch(QNetworkAccessManager& network, const QList<QSslCertificate>& ca, const QList<QUrl>& urls,
                const QString& folder) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.addCaCertificates(ca);
  for (const QUrl& url : urls) {
    QFile file(QDir(folder).filePath(url.fileName()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::exit(1);
    QNetworkRequest request(url);
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    QNetworkReply* reply = network.get(request);
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { file.write(reply->readAll()); });
    while (!reply->isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    file.write(reply->readAll());
    if (reply->error() != QNetworkReply::NoError) {
      std::fprintf(stderr, "GET %s: %s\n", qPrintable(url.toString()), qPrintable(reply->errorString()));
      std::exit(1);
    }
    reply->deleteLater();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::int64_t bytes = 1'000'000'000;
  QString base = QDir::tempPath();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--bytes") == 0) bytes = std::atoll(argv[i + 1]);
    if (std::strcmp(argv[i], "--dir") == 0) base = QString::fromLocal8Bit(argv[i + 1]);
    if (std::strcmp(argv[i], "--throttle-mbps") == 0) g_throttleBytesPerSecond = std::atof(argv[i + 1]) * 1e6;
  }
  QTemporaryDir work(QDir(base).filePath(QStringLiteral("model-delivery-bench-XXXXXX")));
  const QString releaseFolder = work.filePath(QStringLiteral("release"));
  const BenchModelPack pack = writeBenchModelPack(releaseFolder + QStringLiteral("/r1"), bytes);

  QProcess server;
  server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  server.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(PIMO_MODEL_RELEASE_SCRIPT), work.filePath(QStringLiteral("certs")),
                                                    releaseFolder, work.filePath(QStringLiteral("counts.json"))});
  const auto line = [&server] {
    while (!server.canReadLine())
      if (!server.waitForReadyRead(20000)) std::exit(1);
    return server.readLine().trimmed();
  };
  const int port = line().toInt();
  if (line() != "ready" || port <= 0) return 1;
  const QList<QSslCertificate> ca = QSslCertificate::fromPath(work.filePath(QStringLiteral("certs/ca.pem")));
  const auto url = [port](const QString& name) {
    return QUrl(QStringLiteral("https://127.0.0.1:%1/release/r1/%2").arg(port).arg(name));
  };
  QList<QUrl> urls;
  for (const QString& file : pack.listed) urls << url(QFileInfo(file).fileName());
  const double mb = double(pack.totalBytes) / 1e6;

  // Hot in the page cache: one read before any timing.
  runTool(QStringLiteral("cat"), pack.listed);

  const QString fetched = work.filePath(QStringLiteral("floor"));
  QDir().mkpath(fetched);
  QStringList fetchedFiles;
  for (const QUrl& each : urls) fetchedFiles << QDir(fetched).filePath(each.fileName());
  QNetworkAccessManager network;
  QStringList curl{QStringLiteral("--silent"), QStringLiteral("--fail"), QStringLiteral("--http1.1"),
                   QStringLiteral("--cacert"), work.filePath(QStringLiteral("certs/ca.pem"))};
  for (int i = 0; i < urls.size(); ++i) curl << QStringLiteral("-o") << fetchedFiles[i] << urls[i].toString();

  QwenModelDeliveryConfiguration configuration;
  configuration.manifestURL = url(QStringLiteral("pimo-model-signature.json"));
  configuration.trustedKeys = {{"bench", pack.publicKey}};
  const QString root = work.filePath(QStringLiteral("AI/Models"));
  auto verifier = std::make_shared<QwenModelSignatureVerifier>(configuration.trustedKeys);
  auto store = std::make_shared<QwenModelStore>(root, verifier);
  // A capable computer; the installation's own free-space check reads the
  // real file system (setFreeSpace below).
  FakeHardwareProbe probe;
  QwenModelDeliveryManager manager(configuration, root, store, verifier,
                                   std::make_shared<NetworkQwenModelDownloader>(ca), probe);
  manager.setFreeSpace([](const QString& path) { return systemHardwareProbe().availableDiskBytes(path); });
  int reports = 0;
  const QwenDeliveryProgressHandler count = [&reports](QwenModelDeliveryProgress) -> Task<void> {
    ++reports;
    co_return;
  };
  const auto install = [&] {
    reports = 0;
    (void)awaitTask(manager.install(count));
    (void)awaitTask(manager.removeModel());
  };
  const std::vector<double> best = bestSecondsInTurn(3, {[&] {
                                                          plainFetch(network, ca, urls, fetched);
                                                          runTool(QStringLiteral("openssl"),
                                                                  QStringList{QStringLiteral("dgst"),
                                                                              QStringLiteral("-sha256")} +
                                                                      fetchedFiles);
                                                        },
                                                        [&] { runTool(QStringLiteral("curl"), curl); }, install});
  const double floor = best[0], peer = best[1], ours = best[2];
  QDir(fetched).removeRecursively();

  // The resident memory over one more install as it runs, then over one
  // whose destination is throttled. The floor's GETs ran in this process
  // too: the peak starts again before each.
  struct Growth {
    long before = 0, peak = 0;
    double seconds = 0;
    double mib() const { return double(peak - before) / 1024; }
  };
  const auto measured = [&] {
    resetPeakResident();
    Growth g;
    g.before = statusKiB("VmRSS:");
    g.seconds = bestSeconds(1, install);
    g.peak = statusKiB("VmHWM:");
    return g;
  };
  const Growth normal = measured();
  g_throttleFolder = QFile::encodeName(QDir(root).absolutePath()).toStdString();
  g_throttled.store(true, std::memory_order_release);
  const Growth throttled = measured();
  g_throttled.store(false, std::memory_order_release);
  server.closeWriteChannel();
  server.waitForFinished(5000);

  std::printf("release: %.0f MB in %lld files\n", mb, static_cast<long long>(pack.listed.size()));
  std::printf("floor GET + openssl dgst: %8.1f MB/s  %.3f s\n", mb / floor, floor);
  std::printf("peer curl -o:             %8.1f MB/s  %.3f s\n", mb / peer, peer);
  std::printf("ours install:             %8.1f MB/s  %.3f s\n", mb / ours, ours);
  std::printf("ratio ours/floor:         %8.3f (target <= 1.3)\n", ours / floor);
  std::printf("progress reports:         %8d for %lld MiB (at most one per MiB, plus n + 2)\n", reports,
              static_cast<long long>(pack.totalBytes >> 20));
  std::printf("resident memory growth:   %8.1f MiB over an install (%.3f s; peak %ld KiB, %ld KiB before it; "
              "target <= 64 MiB)\n",
              normal.mib(), normal.seconds, normal.peak, normal.before);
  std::printf("throttled install:        %8.1f MB/s  %.3f s (its destination written at %.0f MB/s)\n",
              mb / throttled.seconds, throttled.seconds, g_throttleBytesPerSecond / 1e6);
  std::printf("resident memory growth:   %8.1f MiB over the throttled install (peak %ld KiB, %ld KiB before it; "
              "target <= 64 MiB)\n",
              throttled.mib(), throttled.peak, throttled.before);
  return 0;
}
