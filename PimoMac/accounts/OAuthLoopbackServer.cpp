#include "PimoMac/accounts/OAuthLoopbackServer.h"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QStringConverter>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <mutex>

#include "PimoMac/support/Localization.h"

namespace pimo::ui {

// ---- errors -------------------------------------------------------------------------------

NativeWebAuthenticationError::NativeWebAuthenticationError(Case which, QString message)
    : case_(which), message_(std::move(message)), what_(description().toStdString()) {}

QString NativeWebAuthenticationError::description() const {
  switch (case_) {
    case Case::alreadyRunning:
      return tr("An authorization session is already running.");
    case Case::loopbackNotPrepared:
      return tr("The local OAuth callback server was not prepared.");
    case Case::invalidRedirectURI:
      return tr("The Gmail OAuth callback must use a local 127.0.0.1 address.");
    case Case::timedOut:
      return tr("Google authorization timed out. Please try again.");
    case Case::browserOpenFailed:
      return tr("The system browser could not open the Google authorization page.");
    case Case::cancelled:
      return tr("Google authorization was cancelled.");
    case Case::listenerFailed:
      return format(tr("The local OAuth callback server could not start: %@"), message_);
  }
  return {};
}

// ---- answering one request ------------------------------------------------------------------

namespace oauth_loopback {

namespace {

bool isLineBreak(QChar c) {
  switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x0085:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

Answer refuse(const char* status, QString message) { return {status, std::move(message), std::nullopt}; }

}  // namespace

bool requestLineEnded(const QByteArray& bytes) {
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') return true;
    // U+0085 (C2 85), U+2028 and U+2029 (E2 80 A8/A9).
    if (c == 0xC2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) == 0x85) return true;
    if (c == 0xE2 && i + 2 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) == 0x80) {
      const auto last = static_cast<unsigned char>(bytes[i + 2]);
      if (last == 0xA8 || last == 0xA9) return true;
    }
  }
  return false;
}

Answer answerRequest(const QByteArray& bytes, const QString& callbackPath) {
  if (bytes.isEmpty()) return refuse("400 Bad Request", tr("Invalid request."));
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(bytes);
  if (decoder.hasError()) return refuse("400 Bad Request", tr("Invalid request."));

  // The first non-empty line; headers and a body are never read.
  QString firstLine;
  qsizetype start = 0;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !isLineBreak(text[i])) continue;
    if (i > start) {
      firstLine = text.mid(start, i - start);
      break;
    }
    start = i + 1;
  }
  if (firstLine.isEmpty()) return refuse("400 Bad Request", tr("Invalid request."));

  const QStringList pieces = firstLine.split(u' ', Qt::SkipEmptyParts);
  if (pieces.size() < 2 || pieces[0] != QLatin1String("GET"))
    return refuse("405 Method Not Allowed", tr("Method not allowed."));
  const QUrl url(QStringLiteral("http://127.0.0.1") + pieces[1], QUrl::StrictMode);
  if (!url.isValid() || url.path(QUrl::FullyDecoded) != callbackPath)
    return refuse("404 Not Found", tr("Not found."));
  return {"200 OK", tr("Google sign-in is complete. You can close this tab and return to Pimo."), url};
}

QByteArray response(const QByteArray& status, const QString& message) {
  const QByteArray body =
      QByteArrayLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>Pimo</title></head>\n"
                        "<body style=\"font:15px system-ui,sans-serif;padding:48px;text-align:center\">\n"
                        "<h2>Pimo</h2><p>") +
      message.toHtmlEscaped().toUtf8() + QByteArrayLiteral("</p></body></html>");
  return QByteArrayLiteral("HTTP/1.1 ") + status +
         QByteArrayLiteral("\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ") +
         QByteArray::number(body.size()) +
         QByteArrayLiteral("\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n") + body;
}

}  // namespace oauth_loopback

// ---- the server ---------------------------------------------------------------------------------

namespace {

// Lives on the listener's thread: the TCP server and its connections. Quits
// the thread once it was asked to close and no connection is left.
class LoopbackListener : public QObject {
 public:
  QTcpServer* server = nullptr;
  int openConnections = 0;
  bool closing = false;
  void connectionEnded() {
    --openConnections;
    quitWhenIdle();
  }
  void quitWhenIdle() {
    if (closing && openConnections == 0) thread()->quit();
  }
};

}  // namespace

struct OAuthLoopbackServer::Shared {
  QString callbackPath;
  Clock* clock = nullptr;
  QThread* thread = nullptr;

  std::mutex mutex;
  // Under mutex: the listener while the handle exists (none afterwards).
  LoopbackListener* listener = nullptr;
  quint16 port = 0;
  QString redirectURI;
  bool startFinished = false;
  bool isFinished = false;

  // Each settled once, outside the mutex.
  Completion<void> started;
  Completion<QUrl> result;
  // Ends the time limit's sleep once a result is in.
  CancellationSource timeLimitStop;

  void finishStart(std::optional<NativeWebAuthenticationError> error) {
    {
      std::lock_guard lock(mutex);
      if (startFinished) return;
      startFinished = true;
    }
    if (error)
      started.fail(std::make_exception_ptr(*error));
    else
      started.complete();
  }

  void finish(Result outcome) {
    {
      std::lock_guard lock(mutex);
      if (isFinished) return;
      isFinished = true;
      // Posted under the lock, so it is queued before the handle's close.
      if (listener) {
        QMetaObject::invokeMethod(
            listener, [l = listener] {
              if (l->server) l->server->close();
            }, Qt::QueuedConnection);
      }
    }
    timeLimitStop.cancel();
    if (auto* url = std::get_if<QUrl>(&outcome))
      result.complete(*url);
    else
      result.fail(std::make_exception_ptr(std::get<NativeWebAuthenticationError>(outcome)));
  }
};

namespace {

using Shared = OAuthLoopbackServer::Shared;

void answer(QTcpSocket* socket, const QByteArray& status, const QString& message) {
  socket->write(oauth_loopback::response(status, message));
  socket->disconnectFromHost();
}

// One connection: read until the request line has ended (or the limit of
// bytes, or of time, is reached), answer, close.
void serveConnection(QTcpSocket* socket, LoopbackListener* listener, std::weak_ptr<Shared> weak) {
  struct Pending {
    QByteArray bytes;
    bool answered = false;
  };
  auto pending = std::make_shared<Pending>();
  auto* deadline = new QTimer(socket);
  deadline->setSingleShot(true);

  auto handle = [socket, pending, deadline, weak] {
    if (pending->answered) return;
    pending->answered = true;
    deadline->stop();
    auto shared = weak.lock();
    if (!shared) {
      socket->abort();
      return;
    }
    const oauth_loopback::Answer reply = oauth_loopback::answerRequest(pending->bytes, shared->callbackPath);
    answer(socket, reply.status, reply.message);
    if (reply.callback) shared->finish(*reply.callback);
  };
  QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, pending, handle] {
    if (pending->answered) {
      socket->readAll();
      return;
    }
    pending->bytes += socket->read(OAuthLoopbackServer::requestLimit - pending->bytes.size());
    if (pending->bytes.size() >= OAuthLoopbackServer::requestLimit || oauth_loopback::requestLineEnded(pending->bytes))
      handle();
  });
  QObject::connect(deadline, &QTimer::timeout, socket, handle);
  QObject::connect(socket, &QTcpSocket::errorOccurred, socket,
                   [socket, pending, deadline, weak](QAbstractSocket::SocketError error) {
                     // A browser closing a connection it opened ahead is no failure.
                     if (pending->answered || error == QAbstractSocket::RemoteHostClosedError) return;
                     pending->answered = true;
                     deadline->stop();
                     const QString cause = socket->errorString();
                     answer(socket, "400 Bad Request", tr("Pimo could not read the Google authorization response."));
                     if (auto shared = weak.lock())
                       shared->finish(NativeWebAuthenticationError::listenerFailed(cause));
                   });
  QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  QObject::connect(socket, &QObject::destroyed, listener, [listener] { listener->connectionEnded(); });
  ++listener->openConnections;
  deadline->start(OAuthLoopbackServer::requestLineTimeout);
  if (socket->bytesAvailable() > 0) Q_EMIT socket->readyRead();
}

void startListening(LoopbackListener* listener, std::weak_ptr<Shared> weak) {
  auto shared = weak.lock();
  if (!shared) return;
  auto* server = new QTcpServer(listener);
  listener->server = server;
  // 127.0.0.1 only, never every address; the port is the system's choice.
  if (!server->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
    shared->finishStart(NativeWebAuthenticationError::listenerFailed(server->errorString()));
    return;
  }
  const quint16 port = server->serverPort();
  if (port == 0) {
    server->close();
    shared->finishStart(NativeWebAuthenticationError::listenerFailed(tr("No local port was assigned.")));
    return;
  }
  {
    std::lock_guard lock(shared->mutex);
    shared->port = port;
    shared->redirectURI = QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(shared->callbackPath);
  }
  QObject::connect(server, &QTcpServer::newConnection, listener, [server, listener, weak] {
    while (QTcpSocket* socket = server->nextPendingConnection()) serveConnection(socket, listener, weak);
  });
  shared->finishStart(std::nullopt);
}

Task<void> expireAfterTimeLimit(std::weak_ptr<Shared> weak, Clock* clock, CancellationToken stop) {
  if (!co_await clock->sleepFor(OAuthLoopbackServer::timeLimit, stop)) co_return;
  if (auto shared = weak.lock()) shared->finish(NativeWebAuthenticationError(NativeWebAuthenticationError::Case::timedOut));
}

}  // namespace

OAuthLoopbackServer::OAuthLoopbackServer(QString callbackPath, Clock& clock) : shared_(std::make_shared<Shared>()) {
  shared_->callbackPath = std::move(callbackPath);
  shared_->clock = &clock;
  auto* thread = new QThread();
  thread->setObjectName(QStringLiteral("pimo-oauth-loopback"));
  auto* listener = new LoopbackListener();
  listener->moveToThread(thread);
  // The listener and its connections go with the thread's last turn; the
  // thread object with the next turn of the thread that made it.
  QObject::connect(thread, &QThread::finished, thread, [listener] { delete listener; }, Qt::DirectConnection);
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  shared_->thread = thread;
  shared_->listener = listener;
  thread->start();
}

OAuthLoopbackServer::~OAuthLoopbackServer() {
  shared_->finish(NativeWebAuthenticationError(NativeWebAuthenticationError::Case::cancelled));
  LoopbackListener* listener = nullptr;
  {
    std::lock_guard lock(shared_->mutex);
    std::swap(listener, shared_->listener);
  }
  QMetaObject::invokeMethod(
      listener,
      [listener] {
        if (listener->server) listener->server->close();
        listener->closing = true;
        listener->quitWhenIdle();
      },
      Qt::QueuedConnection);
}

Task<std::shared_ptr<OAuthLoopbackServer>> OAuthLoopbackServer::start(QString callbackPath, Clock& clock) {
  if (!callbackPath.startsWith(u'/')) callbackPath.prepend(u'/');
  std::shared_ptr<OAuthLoopbackServer> server(new OAuthLoopbackServer(std::move(callbackPath), clock));
  const std::weak_ptr<Shared> weak = server->shared_;
  LoopbackListener* listener = server->shared_->listener;
  auto begin = [listener, weak] { startListening(listener, weak); };
  QMetaObject::invokeMethod(listener, begin, Qt::QueuedConnection);
  const Completion<void> started = server->shared_->started;
  co_await started.wait();
  co_return server;
}

QString OAuthLoopbackServer::redirectURI() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->redirectURI;
}

QString OAuthLoopbackServer::callbackPath() const { return shared_->callbackPath; }

quint16 OAuthLoopbackServer::port() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->port;
}

void OAuthLoopbackServer::finish(Result result) { shared_->finish(std::move(result)); }

Task<QUrl> OAuthLoopbackServer::waitForCallback() {
  // The frame holds the state, not the server: the owner may drop it.
  const std::shared_ptr<Shared> shared = shared_;
  const std::weak_ptr<Shared> weak = shared;
  expireAfterTimeLimit(weak, shared->clock, shared->timeLimitStop.token());
  const CancellationToken token = co_await currentTaskToken();
  auto onCancel = [weak] {
    if (auto state = weak.lock()) state->finish(NativeWebAuthenticationError(NativeWebAuthenticationError::Case::cancelled));
  };
  CancellationRegistration cancelWatch = token.onCancel(onCancel);
  const Completion<QUrl> result = shared->result;
  QUrl callback = co_await result.wait();
  co_return callback;
}

}  // namespace pimo::ui
