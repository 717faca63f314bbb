/*
 * Fetches one HTTPS address into one new file, with the caller on the application's thread and the
 * network and disk work on a worker thread. runTransfer() posts start() to a Transfer on that
 * worker and waits; Qt signals then drive headers(), body() and ended() until finish() settles the
 * call. A cancellation crosses between the threads through a TransferLink, whose mutex guards its
 * flag and its pointer. The body gets the destination's name as the last step, so a half-written
 * file is never seen there.
 */
#include "PimoMac/intelligence/QwenModelDownloader.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryFile>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtNetwork/QSslConfiguration>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "PimoMac/intelligence/QwenModelDeliveryConfiguration.h"
#include "PimoMac/intelligence/QwenModelDeliveryError.h"

namespace pimo::ui {

QwenModelTransferError::QwenModelTransferError(int code, const QString& text)
    : std::runtime_error(text.toStdString()), code_(code) {}

namespace {

constexpr std::int64_t kReportStep = 1 << 20;

// What the awaiting caller and its cancellation share with the transfer,
// which lives on the downloader's worker thread.
struct TransferLink {
  std::mutex mutex;
  // Set by runTransfer() and cleared by finish() ahead of deleteLater(), both under the mutex, so
  // a cancellation holding the lock never posts to a deleted object.
  QObject* transfer = nullptr;  // set while the transfer lives
  bool cancelled = false;
};

// One download: its own network manager on the worker thread, one request
// after another along the redirects, the body into a temporary file.
class Transfer : public QObject {
 public:
  Transfer(std::shared_ptr<TransferLink> link, Completion<void> done, QString destination, std::int64_t maximumBytes,
           QwenDownloadProgress progress, QList<QSslCertificate> certificates)
      : link_(std::move(link)),
        done_(std::move(done)),
        destination_(std::move(destination)),
        maximumBytes_(maximumBytes),
        progress_(std::move(progress)),
        certificates_(std::move(certificates)) {}

  void start(const QUrl& source) {
    {
      // A cancellation that came before the transfer was linked had no pointer to post to, so the
      // flag is tested here.
      std::lock_guard lock(link_->mutex);
      if (link_->cancelled) return finish(std::make_exception_ptr(Cancelled()));
    }
    manager_ = new QNetworkAccessManager(this);
    manager_->setCookieJar(nullptr);
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    manager_->setTransferTimeout(NetworkQwenModelDownloader::kIdleTimeoutMs);
    // One timer spans the whole call: a redirect does not restart it, while the manager's transfer
    // timeout watches each request for a stall.
    auto* total = new QTimer(this);
    total->setSingleShot(true);
    QObject::connect(total, &QTimer::timeout, this, [this] {
      fail(std::make_exception_ptr(QwenModelTransferError(QNetworkReply::TimeoutError,
                                                          QStringLiteral("The model download took too long."))));
    });
    total->start(std::chrono::milliseconds(NetworkQwenModelDownloader::kTotalTimeoutMs));
    const QFileInfo target(destination_);
    // Placed in the destination's folder because the final rename cannot cross file systems.
    file_ = new QTemporaryFile(target.absolutePath() + QStringLiteral("/.download-XXXXXX"), this);
    if (!file_->open()) {  // exclusive, owner-only
      const int error = errno ? errno : EIO;
      return finish(std::make_exception_ptr(std::system_error(error, std::generic_category(),
                                                              file_->errorString().toStdString())));
    }
    request(source);
  }

  void cancel() {
    if (reply_) {
      QNetworkReply* reply = reply_;
      reply_ = nullptr;
      reply->disconnect(this);
      reply->abort();
      reply->deleteLater();
    }
    finish(std::make_exception_ptr(Cancelled()));
  }

 private:
  void request(const QUrl& url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!certificates_.isEmpty()) tls.addCaCertificates(certificates_);
    request.setSslConfiguration(tls);
    reply_ = manager_->get(request);
    // Reading stops while the file has not taken what the reply holds.
    reply_->setReadBufferSize(NetworkQwenModelDownloader::kReadBufferBytes);
    QObject::connect(reply_, &QNetworkReply::metaDataChanged, this, [this] { headers(); });
    QObject::connect(reply_, &QNetworkReply::readyRead, this, [this] { body(); });
    QObject::connect(reply_, &QNetworkReply::finished, this, [this] { ended(); });
  }

  // The status and the announced length, before any byte of the body.
  void headers() {
    // The signals, body() and ended() all lead here, so headersSeen_ makes sure that one response
    // is judged once.
    if (!reply_ || headersSeen_) return;
    const QVariant code = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!code.isValid()) return;
    headersSeen_ = true;
    const int status = code.toInt();
    if (status >= 300 && status < 400) {
      const QVariant target = reply_->attribute(QNetworkRequest::RedirectionTargetAttribute);
      if (target.isValid()) {
        const QUrl next = reply_->url().resolved(target.toUrl());
        // The tenth redirect finds redirects_ at 9 and is followed; the eleventh finds 10 and
        // falls through to the status test below, as does a target that is not https.
        if (next.scheme().toLower() == QStringLiteral("https") && redirects_ < NetworkQwenModelDownloader::kMaximumRedirects) {
          ++redirects_;
          dropReply();
          headersSeen_ = false;
          return request(next);
        }
      }
    }
    if (status < 200 || status > 299) return fail(std::make_exception_ptr(QwenModelDeliveryError::httpStatus(status)));
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    // A length equal to the cap passes. Without the header, the count in body() alone holds the
    // cap.
    if (length.isValid() && length.toLongLong() > maximumBytes_)
      return fail(std::make_exception_ptr(QwenModelDeliveryError::responseTooLarge()));
  }

  // Reads stop at every whole report step, so reports fall on whole MiB.
  void body() {
    headers();
    while (reply_ && reply_->bytesAvailable() > 0) {
      // The bytes left until the next report: with the last one at 1 MiB and 1.5 MiB written, room
      // is 0.5 MiB, so the block ends at 2 MiB at the latest.
      const qint64 room = lastReported_ + kReportStep - written_;
      const QByteArray block = reply_->read(std::min<qint64>(reply_->bytesAvailable(), room));
      written_ += block.size();
      if (written_ > maximumBytes_) return fail(std::make_exception_ptr(QwenModelDeliveryError::responseTooLarge()));
      if (file_->write(block) != block.size()) {
        const int error = errno ? errno : EIO;
        return fail(std::make_exception_ptr(std::system_error(error, std::generic_category(),
                                                              file_->errorString().toStdString())));
      }
      // For a cap of 2.5 MiB the reports come at 1, 2 and 2.5 MiB. Comparing with lastReported_
      // keeps the one at the cap from being repeated.
      if ((written_ == maximumBytes_ && written_ != lastReported_) || written_ - lastReported_ >= kReportStep) report();
    }
  }

  void report() {
    // Moves even without a handler: otherwise room in body() would be 0 after the first MiB, and
    // the loop would read empty blocks forever.
    lastReported_ = written_;
    if (!progress_) return;
    const std::int64_t bytes = written_;
    const QwenDownloadProgress progress = progress_;
    QObject* receiver = QCoreApplication::instance();
    if (receiver)
      QMetaObject::invokeMethod(receiver, [progress, bytes] { progress(bytes); }, Qt::QueuedConnection);
  }

  void ended() {
    if (!reply_) return;
    // The last bytes may still be unread when finished arrives, so both steps run once more.
    // Either may end the call and leave reply_ null, hence the test after each.
    headers();
    if (!reply_) return;
    body();
    if (!reply_) return;
    const QNetworkReply::NetworkError error = reply_->error();
    const QString errorText = reply_->errorString();
    const QUrl finalURL = reply_->url();
    dropReply();
    if (error != QNetworkReply::NoError)
      return finish(std::make_exception_ptr(QwenModelTransferError(error, errorText)));
    if (finalURL.scheme().toLower() != QStringLiteral("https"))
      return finish(std::make_exception_ptr(QwenModelDeliveryError::insecureURL()));
    // Buffered bytes are pushed out before the rename, so that a failing write is noticed while
    // the destination does not exist yet.
    if (!file_->flush()) {
      return finish(std::make_exception_ptr(std::system_error(errno ? errno : EIO, std::generic_category(),
                                                              file_->errorString().toStdString())));
    }
    if (file_->size() > maximumBytes_) return finish(std::make_exception_ptr(QwenModelDeliveryError::responseTooLarge()));
    const QByteArray from = QFile::encodeName(file_->fileName());
    const QByteArray to = QFile::encodeName(destination_);
    // RENAME_NOREPLACE tests and moves in one step; a separate test would leave a gap in which
    // another process could create the destination.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
      const int failure = errno;
      return finish(std::make_exception_ptr(
          std::system_error(failure, std::generic_category(), "cannot move the downloaded file into place")));
    }
    // Tells finish() that the file was moved into place, so it is closed but not removed.
    file_->setAutoRemove(false);
    finish({});
  }

  void dropReply() {
    if (!reply_) return;
    // The pointer is cleared and the signals are cut before abort(), which emits finished and
    // would otherwise run ended() from inside this call.
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
  }

  void fail(std::exception_ptr error) {
    dropReply();
    finish(std::move(error));
  }

  // Ends the call once: cancellation wins over every other outcome.
  void finish(std::exception_ptr error) {
    // The timer, a reply signal or a queued cancel() can still arrive before deleteLater() takes
    // effect; the first outcome stands.
    if (finished_) return;
    finished_ = true;
    dropReply();
    if (file_) {
      file_->close();
      if (file_->autoRemove()) file_->remove();  // never moved into place
    }
    {
      // The flag is read and the pointer cleared under one lock: a cancellation either comes
      // earlier and turns the outcome into Cancelled, or finds no transfer to post to.
      std::lock_guard lock(link_->mutex);
      if (link_->cancelled) error = std::make_exception_ptr(Cancelled());
      link_->transfer = nullptr;
    }
    if (error)
      done_.fail(error);
    else
      done_.complete();
    deleteLater();
  }

  std::shared_ptr<TransferLink> link_;
  Completion<void> done_;
  QString destination_;
  std::int64_t maximumBytes_;
  QwenDownloadProgress progress_;
  QList<QSslCertificate> certificates_;
  QNetworkAccessManager* manager_ = nullptr;
  QNetworkReply* reply_ = nullptr;
  QTemporaryFile* file_ = nullptr;
  std::int64_t written_ = 0;
  std::int64_t lastReported_ = 0;
  int redirects_ = 0;
  bool headersSeen_ = false;
  bool finished_ = false;
};

// Runs on the application's thread; the transfer on the worker. The first
// wait lets an awaiting caller link its cancellation before any request.
Task<void> runTransfer(QThread* worker, QUrl source, QString destination, std::int64_t maximumBytes,
                       QwenDownloadProgress progress, QList<QSslCertificate> certificates) {
  if (!isSecureModelURL(source)) throw QwenModelDeliveryError::insecureURL();
  co_await nextTurn();
  const CancellationToken token = co_await currentTaskToken();
  auto link = std::make_shared<TransferLink>();
  const auto cancel = [link] {
    std::lock_guard lock(link->mutex);
    link->cancelled = true;
    if (link->transfer)
      QMetaObject::invokeMethod(link->transfer, [transfer = static_cast<Transfer*>(link->transfer)] { transfer->cancel(); },
                                Qt::QueuedConnection);
  };
  const CancellationRegistration registration = token.onCancel(cancel);
  // Covers a token that was cancelled before the registration, while there is no transfer to clean
  // up yet.
  if (token.isCancelled()) throw Cancelled();
  Completion<void> done;
  auto* transfer = new Transfer(link, done, std::move(destination), maximumBytes, std::move(progress),
                                std::move(certificates));
  // Moved before start() is posted, so that start() and the manager, timer and file it creates
  // belong to the worker. The transfer has no parent, as moveToThread() requires, and deletes
  // itself in finish().
  transfer->moveToThread(worker);
  {
    // Linked before start() is posted: a transfer that ended at once would otherwise have its
    // cleared pointer overwritten with a stale one.
    std::lock_guard lock(link->mutex);
    link->transfer = transfer;
  }
  QMetaObject::invokeMethod(transfer, [transfer, source] { transfer->start(source); }, Qt::QueuedConnection);
  co_await done.wait();
}

}  // namespace

NetworkQwenModelDownloader::NetworkQwenModelDownloader(QList<QSslCertificate> extraCertificates)
    : extraCertificates_(std::move(extraCertificates)), worker_(std::make_unique<QThread>()) {
  worker_->setObjectName(QStringLiteral("model-downloads"));
  worker_->start();
}

NetworkQwenModelDownloader::~NetworkQwenModelDownloader() {
  // Qt aborts the program when a running QThread is destroyed, so the destructor blocks here until
  // the event loop has ended.
  worker_->quit();
  worker_->wait();
}

Task<void> NetworkQwenModelDownloader::download(QUrl source, QString destination, std::int64_t maximumBytes,
                                                QwenDownloadProgress progress) {
  // The task uses the raw thread pointer after its first waits, so the downloader has to outlive
  // it.
  return runTransfer(worker_.get(), std::move(source), std::move(destination), maximumBytes,
                     std::move(progress), extraCertificates_);
}

}  // namespace pimo::ui
