// The one-shot loopback listener of the Gmail sign-in, and the errors of the
// browser sign-in.
//
//   auto server = co_await OAuthLoopbackServer::start("/callback", clock);
//   openBrowser(authorizationURL);              // redirects to server->redirectURI()
//   QUrl callback = co_await server->waitForCallback();   // query untouched
//
// The listener binds 127.0.0.1 only, on a port the system picks, and runs
// on its own thread ("pimo-oauth-loopback"). It answers every request with a
// small fixed page (nothing of the request is ever echoed) and hands the
// first GET of the callback path to the waiter, then stops listening. One
// result only: the first of the callback, the time limit (180 s on the
// given clock), the waiting task's cancellation and finish() wins. The query
// is not looked at here; the sign-in checks it.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

// What can end a browser sign-in besides Google's own answer.
class NativeWebAuthenticationError : public std::exception {
 public:
  enum class Case {
    alreadyRunning,
    loopbackNotPrepared,
    invalidRedirectURI,
    timedOut,
    browserOpenFailed,
    cancelled,
    listenerFailed,
  };
  explicit NativeWebAuthenticationError(Case which, QString message = {});
  static NativeWebAuthenticationError listenerFailed(QString message) {
    return NativeWebAuthenticationError(Case::listenerFailed, std::move(message));
  }
  Case which() const { return case_; }
  // listenerFailed's cause; empty for the other cases.
  const QString& message() const { return message_; }
  // The text a person sees.
  QString description() const;
  const char* what() const noexcept override { return what_.c_str(); }
  bool operator==(const NativeWebAuthenticationError& other) const {
    return case_ == other.case_ && message_ == other.message_;
  }

 private:
  Case case_;
  QString message_;
  std::string what_;
};

// The pure part of the listener: how one request is answered.
namespace oauth_loopback {

struct Answer {
  QByteArray status;  // "200 OK", "400 Bad Request", ...
  QString message;    // the fixed sentence of the page
  std::optional<QUrl> callback;  // set for the callback request only
};

// Whether `bytes` hold the whole request line (a line break of any kind).
bool requestLineEnded(const QByteArray& bytes);
// The answer to a request whose first bytes are `bytes`.
Answer answerRequest(const QByteArray& bytes, const QString& callbackPath);
// The whole HTTP response carrying `message` in the page.
QByteArray response(const QByteArray& status, const QString& message);

}  // namespace oauth_loopback

class OAuthLoopbackServer {
 public:
  static constexpr std::chrono::seconds timeLimit{180};
  // How much of a request is read at most, and how long a connection may
  // take to send its request line.
  static constexpr qsizetype requestLimit = 16 * 1024;
  static constexpr std::chrono::seconds requestLineTimeout{5};

  using Result = std::variant<QUrl, NativeWebAuthenticationError>;

  // Listens on 127.0.0.1 (a leading "/" is added to the path when missing);
  // fails with listenerFailed. `clock` must outlive the server.
  static Task<std::shared_ptr<OAuthLoopbackServer>> start(QString callbackPath, Clock& clock);
  // Stops listening; a waiter still parked ends with cancelled. Connections
  // already answering finish first.
  ~OAuthLoopbackServer();
  OAuthLoopbackServer(const OAuthLoopbackServer&) = delete;
  OAuthLoopbackServer& operator=(const OAuthLoopbackServer&) = delete;

  // "http://127.0.0.1:<port><path>".
  QString redirectURI() const;
  QString callbackPath() const;
  quint16 port() const;

  // Call once. Ends with the callback URL, or throws timedOut (no callback
  // within timeLimit), cancelled (the task was cancelled, or finish() with
  // it) or listenerFailed.
  Task<QUrl> waitForCallback();
  // Delivers the result, from any thread; the first delivery wins and the
  // listener stops accepting connections. Before waitForCallback() the
  // result is kept and the wait returns it at once.
  void finish(Result result);

  struct Shared;

 private:
  OAuthLoopbackServer(QString callbackPath, Clock& clock);
  std::shared_ptr<Shared> shared_;
};

}  // namespace pimo::ui
