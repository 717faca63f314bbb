// One process per user: the first start listens on a local socket in a
// private folder ($XDG_RUNTIME_DIR/io.tesmor.pimo/, 0700, owned by the user);
// a second start hands its arguments over, waits for the acknowledgement and
// ends. The socket is outside input: one length-prefixed message of at most
// 64 KiB, NUL-separated UTF-8 arguments; a message that breaks any of that is
// dropped unanswered. Nothing received is executed: the receiver decides
// what an argument means.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

class QLocalServer;
class QLocalSocket;

namespace pimo::ui {

class AppInstance : public QObject {
  Q_OBJECT
 public:
  static constexpr qsizetype kMessageLimit = 64 * 1024;

  // quit: SIGTERM or SIGINT came while it waited (ProcessEnd.h).
  enum class Handover { noInstance, delivered, unanswered, quit };

  explicit AppInstance(QObject* parent = nullptr);
  ~AppInstance() override;

  // The private folder under runtimeDir, made 0700 when missing; none (with
  // the reason in problem) when it is a symbolic link, not a folder, owned by
  // someone else or open to others.
  static std::optional<QString> privateFolder(const QString& runtimeDir, QString* problem = nullptr);
  static QString socketPath(const QString& folder);

  // The message's wire form, and back (none when it breaks the form).
  static QByteArray encodeMessage(const QStringList& arguments);
  static std::optional<QStringList> decodeBody(const QByteArray& body);

  // Hands arguments to the instance listening at path (blocking, before the
  // event loop runs, at most timeoutMs for each step, and no longer than a
  // quit signal); arguments that would pass the limit are left out.
  static Handover forwardToRunning(const QString& path, const QStringList& arguments, int timeoutMs);
  // Listens at path (a stale socket is replaced).
  bool listen(const QString& path);

  Q_SIGNAL void received(const QStringList& arguments);

 private:
  void accept();
  void read(QLocalSocket* socket);

  QLocalServer* server_ = nullptr;
};

}  // namespace pimo::ui
