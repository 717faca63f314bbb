// The Gmail sign-in through the system browser, as the account models run it.
//
//   auto added = co_await authorizeGmailAccount("ann@gmail.com", std::nullopt, repository, authenticator,
//                                               redirectURI, [&] { phase = verifying; });
//
// The web authenticator owns the loopback listener and the browser; the
// routine sends "account.oauthStart", checks the redirect (an "error" item,
// the state issued for this sign-in, a non-empty code) and only then calls
// the hook and sends "account.add" (never with a code verifier: the core
// keeps it under the state). The authenticator is idle again however the
// routine ends. The code, the state and the secret are never logged.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PimoMac/client/CoreAccountRepository.h"
#include "PimoMac/accounts/OAuthLoopbackServer.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/AccountCommands.h"

namespace pimo::ui {

// What Google's answer to a sign-in can be wrong with.
class AccountSetupError : public std::exception {
 public:
  enum class Case { authorizationFailed, invalidAuthorizationResponse };
  static AccountSetupError authorizationFailed(QString reason);
  static AccountSetupError invalidAuthorizationResponse();
  Case which() const { return case_; }
  QString description() const;
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  AccountSetupError(Case which, QString reason);
  Case case_;
  QString reason_;
  std::string what_;
};

// The browser side of a sign-in: one at a time.
class WebAuthenticating {
 public:
  virtual ~WebAuthenticating() = default;
  // Checks the redirect address, starts the loopback listener and answers
  // the address actually in use.
  virtual Task<QUrl> prepareLoopback(QString redirectURI) = 0;
  // Opens `url` in the browser and waits for the redirect; answers it. The
  // listener is released when this ends, however it ends.
  virtual Task<QUrl> authorize(QUrl url) = 0;
  // Ends a waiting sign-in with a cancellation error and releases the
  // listener; nothing when none waits.
  virtual void cancel() = 0;
};

// The program's authenticator: a loopback listener of its own for each
// sign-in, the authorisation page in the person's default browser (through
// `openBrowser`, QDesktopServices::openUrl in the program: this layer has
// no GUI), one sign-in at a time (another fails with alreadyRunning and
// leaves the first alone). Its tasks run on its thread (the GUI thread).
class NativeWebAuthenticator : public QObject, public WebAuthenticating {
 public:
  using BrowserOpener = std::function<bool(const QUrl&)>;
  // `clock` carries the listener's time limit and must outlive this.
  NativeWebAuthenticator(Clock& clock, BrowserOpener openBrowser, QObject* parent = nullptr);
  ~NativeWebAuthenticator() override;

  // `redirectURI` must be http on 127.0.0.1 or localhost (any case of the
  // scheme); its port is ignored and its path ("/callback" when empty)
  // kept. Answers "http://127.0.0.1:<port><path>".
  Task<QUrl> prepareLoopback(QString redirectURI) override;
  // Fails with browserOpenFailed (listener closed) when the browser cannot
  // be opened; otherwise the listener's callback or its error.
  Task<QUrl> authorize(QUrl url) override;
  void cancel() override;
  // Whether a sign-in is being prepared or waits for the browser.
  bool isRunning() const { return loopbackServer_ != nullptr || preparing_; }

 private:
  void forget(const std::shared_ptr<OAuthLoopbackServer>& server);
  Clock& clock_;
  BrowserOpener openBrowser_;
  std::shared_ptr<OAuthLoopbackServer> loopbackServer_;
  bool preparing_ = false;
  bool cancelledWhilePreparing_ = false;
};

// The whole routine; `accountID` names an account authorised again (none
// when one is added).
Task<wire::AccountAddResponse> authorizeGmailAccount(QString identity, std::optional<QString> accountID,
                                                     CoreAccountRepository repository,
                                                     std::shared_ptr<WebAuthenticating> authenticator,
                                                     QString redirectURI, std::function<void()> onCallbackAccepted);

}  // namespace pimo::ui
