/*
 * Lets a second start of the application pass its arguments to the process already running and
 * learn whether they arrived. The calls build on each other: privateFolder, socketPath,
 * forwardToRunning, then listen when the answer is noInstance. On the listening side accept hooks
 * up each connection and read gathers one message, acknowledges it with a single byte and emits
 * received. The wire format is a four-byte big-endian length followed by the body.
 */
#include "PimoMac/app/AppInstance.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStringDecoder>
#include <QtCore/QTimer>
#include <QtCore/QtEndian>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "PimoMac/support/ProcessEnd.h"

namespace pimo::ui {

namespace {

constexpr char kInstanceFolderName[] = "io.tesmor.pimo";
constexpr char kInstanceSocketName[] = "instance";
constexpr qsizetype kLengthBytes = 4;
constexpr char kAcknowledgement = '\x06';
// A peer that does not finish its message in this time is dropped.
constexpr int kPeerDeadlineMs = 5000;
// How often a second start waiting for the answer looks for a quit signal.
constexpr qint64 kAnswerSliceMs = 50;

}  // namespace

AppInstance::AppInstance(QObject* parent) : QObject(parent) {}
AppInstance::~AppInstance() = default;

std::optional<QString> AppInstance::privateFolder(const QString& runtimeDir, QString* problem) {
  auto refuse = [problem](const QString& why) -> std::optional<QString> {
    if (problem) *problem = why;
    return std::nullopt;
  };
  if (runtimeDir.isEmpty() || !QDir::isAbsolutePath(runtimeDir))
    return refuse(QStringLiteral("XDG_RUNTIME_DIR is not set"));
  const QString folder = QDir(runtimeDir).filePath(QLatin1String(kInstanceFolderName));
  const QByteArray native = QFile::encodeName(folder);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
    return refuse(QStringLiteral("cannot create %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
  struct stat info {};
  // lstat looks at the entry itself; stat would follow a link and report the folder behind it.
  if (::lstat(native.constData(), &info) != 0)
    return refuse(QStringLiteral("cannot inspect %1").arg(folder));
  if (S_ISLNK(info.st_mode)) return refuse(QStringLiteral("%1 is a symbolic link").arg(folder));
  if (!S_ISDIR(info.st_mode)) return refuse(QStringLiteral("%1 is not a folder").arg(folder));
  if (info.st_uid != ::geteuid()) return refuse(QStringLiteral("%1 belongs to another user").arg(folder));
  // Mode 0750 leaves 050 after the mask and is refused; 0700 leaves 0.
  if ((info.st_mode & 077) != 0) return refuse(QStringLiteral("%1 is open to other users").arg(folder));
  return folder;
}

QString AppInstance::socketPath(const QString& folder) {
  return QDir(folder).filePath(QLatin1String(kInstanceSocketName));
}

QByteArray AppInstance::encodeMessage(const QStringList& arguments) {
  QByteArray body;
  qsizetype count = 0;
  for (const QString& argument : arguments) {
    const QByteArray bytes = argument.toUtf8();
    if (bytes.contains('\0')) continue;  // cannot be told apart from the separator
    // The extra 1 is the separator due before each argument but the first. The loop stops at the
    // first argument that does not fit, so shorter ones after it are left out too.
    if (body.size() + (count ? 1 : 0) + bytes.size() > kMessageLimit) break;
    if (count++) body.append('\0');
    body.append(bytes);
  }
  // The length counts the body alone: "a" and "b" make three body bytes with the separator, so the
  // header is 00 00 00 03 and the message is seven bytes.
  QByteArray message(kLengthBytes, '\0');
  qToBigEndian(static_cast<quint32>(body.size()), message.data());
  return message + body;
}

std::optional<QStringList> AppInstance::decodeBody(const QByteArray& body) {
  if (body.size() > kMessageLimit) return std::nullopt;
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(body);
  if (decoder.hasError()) return std::nullopt;
  if (text.isEmpty()) return QStringList();
  return text.split(QChar(u'\0'));
}

AppInstance::Handover AppInstance::forwardToRunning(const QString& path, const QStringList& arguments,
                                                    int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(timeoutMs)) return Handover::noInstance;
  socket.write(encodeMessage(arguments));
  if (!socket.waitForBytesWritten(timeoutMs)) return Handover::unanswered;
  // The answer is waited for in slices: a quit signal ends the wait.
  QDeadlineTimer deadline(timeoutMs);
  while (socket.bytesAvailable() < 1) {
    if (quitSignalCaught()) return Handover::quit;
    if (deadline.hasExpired()) return Handover::unanswered;
    (void)socket.waitForReadyRead(static_cast<int>(std::min<qint64>(kAnswerSliceMs, deadline.remainingTime())));
    // The peer closes right after acknowledging, so a closed connection counts as unanswered only
    // when no byte is left to read.
    if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() < 1) return Handover::unanswered;
  }
  char answer = 0;
  return socket.read(&answer, 1) == 1 && answer == kAcknowledgement ? Handover::delivered : Handover::unanswered;
}

// Replaces any earlier server of this object. Call it once forwardToRunning has found no instance,
// because the retry removes the socket that stands at the path.
bool AppInstance::listen(const QString& path) {
  delete server_;
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &AppInstance::accept);
  if (server_->listen(path)) return true;
  // A socket left by a process that ended: nobody answered on it.
  QLocalServer::removeServer(path);
  return server_->listen(path);
}

void AppInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // The socket is the timer's context, so the call lapses if the socket is deleted first.
    QTimer::singleShot(kPeerDeadlineMs, socket, [socket] { socket->abort(); });
    // Bytes that arrived before readyRead was connected may give no further signal, so they are
    // read at once.
    read(socket);
  }
}

void AppInstance::read(QLocalSocket* socket) {
  if (socket->property("pimo.answered").toBool()) {
    socket->readAll();
    return;
  }
  const qint64 available = socket->bytesAvailable();
  if (available < kLengthBytes) return;
  char header[kLengthBytes];
  // peek leaves the header in the buffer, so an incomplete message can be measured again on the
  // next call. A length of 5 needs nine bytes available.
  socket->peek(header, kLengthBytes);
  const quint32 length = qFromBigEndian<quint32>(header);
  if (length > static_cast<quint32>(kMessageLimit)) {
    socket->abort();
    return;
  }
  if (available < kLengthBytes + static_cast<qint64>(length)) return;
  socket->read(kLengthBytes);
  const QByteArray body = socket->read(length);
  const std::optional<QStringList> arguments = decodeBody(body);
  if (!arguments) {
    socket->abort();
    return;
  }
  socket->setProperty("pimo.answered", true);
  // The reply goes out before received is emitted, so the waiting process need not sit through
  // what the receiver does. disconnectFromServer sends pending bytes before it closes.
  socket->write(&kAcknowledgement, 1);
  socket->flush();
  socket->disconnectFromServer();
  Q_EMIT received(*arguments);
}

}  // namespace pimo::ui

#include "moc_AppInstance.cpp"
