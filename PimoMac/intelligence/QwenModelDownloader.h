// The downloader of the local model's release files: one HTTPS address to
// one new file on disk, under a byte cap, with coarse progress.
//
//   NetworkQwenModelDownloader downloader(extraCertificates);
//   const auto report = [](std::int64_t bytes) { ... };      // at most once per MiB
//   co_await downloader.download(url, folder + "/model.gguf", size, report);
//
// download() refuses any address that isSecureModelURL() refuses before a
// connection is made (insecureURL). Certificates are always verified: the
// system's authorities and, when given, the constructor's extra ones (the
// test build's CA, pimo-inspect --ca). A redirect is followed only to
// "https", at most ten times; one to another scheme ends as httpStatus with
// its status. A response that announces or sends more than maximumBytes
// ends at once as responseTooLarge, and a status outside 200-299 as
// httpStatus. The body streams into an exclusive temporary file (0600) in
// the destination's folder, which becomes the destination only once the
// response is complete, and never replaces a file already there; the reply
// holds at most kReadBufferBytes that the file has not taken yet, so a disk
// slower than the network slows the transfer instead of filling the
// memory. Cancelling the calling task aborts the transfer at once and ends
// the call with Cancelled, whatever else happened; a destination that was
// already moved into place then stays (the caller removes what it staged).
//
// Progress reports go to the application's thread, each posted on its own,
// once the total passes the last report by 1 MiB and once at exactly the
// cap; none before the announced length has passed the cap test.
#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtNetwork/QSslCertificate>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

#include "PimoMac/support/Task.h"

class QThread;

namespace pimo::ui {

using QwenDownloadProgress = std::function<void(std::int64_t bytes)>;

class QwenModelDownloading {
 public:
  virtual ~QwenModelDownloading() = default;
  virtual Task<void> download(QUrl source, QString destination, std::int64_t maximumBytes,
                              QwenDownloadProgress progress) = 0;
};

// A connection, TLS or time-out failure of one transfer, in the network
// layer's words.
class QwenModelTransferError : public std::runtime_error {
 public:
  QwenModelTransferError(int code, const QString& text);
  int code() const { return code_; }
  QString text() const { return QString::fromUtf8(what()); }

 private:
  int code_;
};

class NetworkQwenModelDownloader : public QwenModelDownloading {
 public:
  explicit NetworkQwenModelDownloader(QList<QSslCertificate> extraCertificates = {});
  ~NetworkQwenModelDownloader() override;
  NetworkQwenModelDownloader(const NetworkQwenModelDownloader&) = delete;
  NetworkQwenModelDownloader& operator=(const NetworkQwenModelDownloader&) = delete;

  Task<void> download(QUrl source, QString destination, std::int64_t maximumBytes,
                      QwenDownloadProgress progress) override;

  // The longest wait for the next byte and the longest transfer.
  static constexpr int kIdleTimeoutMs = 60'000;
  static constexpr std::int64_t kTotalTimeoutMs = 12LL * 3600 * 1000;
  static constexpr int kMaximumRedirects = 10;
  static constexpr std::int64_t kReadBufferBytes = 4 << 20;

 private:
  QList<QSslCertificate> extraCertificates_;
  std::unique_ptr<QThread> worker_;
};

}  // namespace pimo::ui
