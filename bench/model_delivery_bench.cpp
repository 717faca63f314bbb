// The delivery manager's install of a 1 GB single-weight release from the
// loopback HTTPS release server (tests/peers/model_release_server.py, test
// CA) into a temporary models root, against the least work it can be,
// measured in the same run on the same URLs:
//   floor   one plain QNetworkAccessManager GET of each file to disk, then
//           sha256sum of them (the transfer and the hashing an install needs)
//   peer    curl -o of each file with the same CA
//   ours    QwenModelDeliveryManager::install (release manifest, files into
//           a staging folder, the store's verification, the exchange)
// best of three each, printed as MB/s with the ratio ours/floor (target at
// most 1.3), the progress reports of one install (at most one per MiB) and
// the peak resident memory of the installs (flat: no body held in memory).
//
//   model_delivery_bench [--bytes N] [--dir DIR]     (default 1,000,000,000 in $TMPDIR)
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslConfiguration>

#include <cstdio>
#include <cstring>
#include <memory>

#include "PimoMac/intelligence/QwenModelDeliveryManager.h"
#include "bench_paths.h"
#include "model_pack_fixture.h"

using namespace pimo::ui;
using namespace pimo::bench;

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
  const double floor = bestSeconds(3, [&] {
    plainFetch(network, ca, urls, fetched);
    runTool(QStringLiteral("sha256sum"), fetchedFiles);
  });
  QStringList curl{QStringLiteral("--silent"), QStringLiteral("--fail"), QStringLiteral("--http1.1"),
                   QStringLiteral("--cacert"), work.filePath(QStringLiteral("certs/ca.pem"))};
  for (int i = 0; i < urls.size(); ++i) curl << QStringLiteral("-o") << fetchedFiles[i] << urls[i].toString();
  const double peer = bestSeconds(3, [&] { runTool(QStringLiteral("curl"), curl); });
  QDir(fetched).removeRecursively();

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
  resetPeakResident();
  const long residentBefore = statusKiB("VmRSS:");
  const double ours = bestSeconds(3, [&] {
    reports = 0;
    (void)awaitTask(manager.install(count));
    (void)awaitTask(manager.removeModel());
  });
  const long peak = statusKiB("VmHWM:");
  server.closeWriteChannel();
  server.waitForFinished(5000);

  std::printf("release: %.0f MB in %lld files\n", mb, static_cast<long long>(pack.listed.size()));
  std::printf("floor GET + sha256sum:    %8.1f MB/s  %.3f s\n", mb / floor, floor);
  std::printf("peer curl -o:             %8.1f MB/s  %.3f s\n", mb / peer, peer);
  std::printf("ours install:             %8.1f MB/s  %.3f s\n", mb / ours, ours);
  std::printf("ratio ours/floor:         %8.3f (target <= 1.3)\n", ours / floor);
  std::printf("progress reports:         %8d for %lld MiB (at most one per MiB, plus n + 2)\n", reports,
              static_cast<long long>(pack.totalBytes >> 20));
  std::printf("peak resident memory:     %ld KiB during the installs (%ld KiB before them)\n", peak, residentBefore);
  return 0;
}
