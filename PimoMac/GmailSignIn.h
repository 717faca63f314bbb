// The Gmail sign-in through the system browser, as the account models run it.
//
//   auto added = co_await authorizeGmailAccount("ann@gmail.com", std::nullopt, repository, authenticator,
//                                               redirectURI, [&] { phase = verifying; });
//
// The web authenticator owns the loopback listener and the browser; the
// routine sends "account.oauthStart", checks the redirect (an "error" item,
// the state issued for this sign-in, a non-empty code) and only then calls
// the hook and sends "account.add". The code, the state and the secret are
// never logged.
#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PimoMac/CoreAccountRepository.h"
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

// The whole routine; `accountID` names an account authorised again (none
// when one is added).
Task<wire::AccountAddResponse> authorizeGmailAccount(QString identity, std::optional<QString> accountID,
                                                     CoreAccountRepository repository,
                                                     std::shared_ptr<WebAuthenticating> authenticator,
                                                     QString redirectURI, std::function<void()> onCallbackAccepted);

}  // namespace pimo::ui
