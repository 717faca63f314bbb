// The loopback HTTPS release server of the model delivery tests
// (tests/peers/model_release_server.py) with its own test CA:
//
//   ModelReleaseServer server;                 // serves server.releaseFolder()
//   QVERIFY(server.start());
//   downloader(server.certificates()); url = server.url("/release/model.gguf");
//   QCOMPARE(server.requests("/release/model.gguf"), 1);
#pragma once

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtNetwork/QSslCertificate>

namespace pimo::test {

// folder_ is declared before process_ and so destroyed after it: the certificates, releases and
// counts stay on disk until the child process has ended.
class ModelReleaseServer {
 public:
  // The folder exists from construction on, so a test can place its files before start().
  ModelReleaseServer() { QDir().mkpath(releaseFolder()); }
  ~ModelReleaseServer() {
    process_.closeWriteChannel();  // the server ends with its input
    // This is also false when no process was ever started; kill() then does nothing.
    if (!process_.waitForFinished(5000)) process_.kill();
  }
  ModelReleaseServer(const ModelReleaseServer&) = delete;
  ModelReleaseServer& operator=(const ModelReleaseServer&) = delete;

  // Expects two lines on the server's output, first the port and then "ready". A timeout, an early
  // exit or a first line that is no number leaves port_ at 0, and start() returns false.
  bool start() {
    const QString script =
        qEnvironmentVariable("PIMO_SOURCE_DIR") + QStringLiteral("/tests/peers/model_release_server.py");
    // Only the error output goes to the test's own; standard output stays piped, because
    // readLine() takes the port from it.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/python3"),
                   {script, folder_.filePath(QStringLiteral("certs")), releaseFolder(), countFile()});
    if (!process_.waitForStarted()) return false;
    port_ = readLine().toInt();
    return readLine() == "ready" && port_ > 0;
  }

  QString releaseFolder() const { return folder_.filePath(QStringLiteral("release")); }
  QString caFile() const { return folder_.filePath(QStringLiteral("certs/ca.pem")); }
  QString untrustedCAFile() const { return folder_.filePath(QStringLiteral("certs/untrusted-ca.pem")); }
  QList<QSslCertificate> certificates() const { return QSslCertificate::fromPath(caFile()); }
  int port() const { return port_; }
  // https://127.0.0.1:PORT<path>
  QUrl url(const QString& path) const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port_).arg(path));
  }
  // How many requests named exactly this path (as sent, percent-encoded).
  int requests(const QString& path) const { return counts().value(path).toInt(); }
  int totalRequests() const {
    int total = 0;
    for (const auto& value : counts()) total += value.toInt();
    return total;
  }

 private:
  QString countFile() const { return folder_.filePath(QStringLiteral("counts.json")); }
  // Reads the file anew at each call. A missing or unparsable file gives an empty object, so the
  // counts read as 0.
  QJsonObject counts() const {
    QFile file(countFile());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
  }
  QByteArray readLine() {
    // Output may arrive in pieces, so this waits until a whole line is there. The 20 seconds bound
    // each wait, not the whole line.
    while (!process_.canReadLine())
      if (!process_.waitForReadyRead(20000)) return {};
    return process_.readLine().trimmed();
  }

  QTemporaryDir folder_;
  QProcess process_;
  int port_ = 0;
};

}  // namespace pimo::test
