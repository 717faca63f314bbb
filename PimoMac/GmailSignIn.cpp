/*
 * Runs the Gmail sign-in as one coroutine. The loopback listener is prepared first, because the
 * address it really uses goes into the start request; the address the core answers then goes to
 * the browser, and the redirect's query is checked before the account is added. Failures leave the
 * routine as exceptions.
 */
#include "PimoMac/GmailSignIn.h"

#include <QtCore/QUrlQuery>

#include <map>

#include "PimoMac/client/CoreCommandCatalogue.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

// what_ is composed from case_ and reason_, so it must stay declared after them.
AccountSetupError::AccountSetupError(Case which, QString reason)
    : case_(which), reason_(std::move(reason)), what_(description().toStdString()) {}

AccountSetupError AccountSetupError::authorizationFailed(QString reason) {
  return AccountSetupError(Case::authorizationFailed, std::move(reason));
}

AccountSetupError AccountSetupError::invalidAuthorizationResponse() {
  return AccountSetupError(Case::invalidAuthorizationResponse, {});
}

QString AccountSetupError::description() const {
  if (case_ == Case::authorizationFailed) return format(tr("Google authorization failed: %@"), reason_);
  return tr("Google returned an invalid OAuth state or no authorization code.");
}

Task<wire::AccountAddResponse> authorizeGmailAccount(QString identity, std::optional<QString> accountID,
                                                     CoreAccountRepository repository,
                                                     std::shared_ptr<WebAuthenticating> authenticator,
                                                     QString redirectURI, std::function<void()> onCallbackAccepted) {
  const QUrl loopback = co_await authenticator->prepareLoopback(redirectURI);
  QUrl callback;
  wire::AccountOAuthStartResponse started;
  try {
    wire::AccountOAuthStartRequest request;
    request.provider = "gmail";
    request.identity = identity.toStdString();
    request.redirectUri = loopback.toString().toStdString();
    if (accountID) request.accountId = accountID->toStdString();
    started = co_await client::commands::accountOAuthStart(repository.client(), request);
    const QString authText = QString::fromStdString(started.authUrl);
    // Strict mode rejects malformed text instead of repairing it. The checks on scheme and host
    // are still needed, since a relative text such as "login" is a valid QUrl.
    const QUrl authURL(authText, QUrl::StrictMode);
    if (!authURL.isValid() || authURL.scheme().isEmpty() || authURL.host().isEmpty())
      throw AccountRepositoryError::invalidAuthorizationURL(authText);
    callback = co_await authenticator->authorize(authURL);
  } catch (...) {
    // Also covers a failed start request and a rejected address, where the listener is prepared
    // but authorize() never ran to release it.
    authenticator->cancel();
    throw;
  }
  // Items without a value are skipped; a later item of a name wins.
  std::map<QString, QString> items;
  // For "code=&code=x&code=y" the map ends with "y"; a lone "code=" leaves no entry, so the code
  // counts as missing below.
  for (const auto& [name, value] : QUrlQuery(callback).queryItems(QUrl::FullyDecoded))
    if (!value.isEmpty()) items[name] = value;
  // Looked at before state and code, so a refusal keeps its reason instead of being reported as a
  // missing code.
  if (auto error = items.find(QStringLiteral("error")); error != items.end())
    throw AccountSetupError::authorizationFailed(error->second);
  const auto state = items.find(QStringLiteral("state"));
  const auto code = items.find(QStringLiteral("code"));
  if (state == items.end() || state->second != QString::fromStdString(started.state) || code == items.end())
    throw AccountSetupError::invalidAuthorizationResponse();
  if (onCallbackAccepted) onCallbackAccepted();
  // Passes on the redirect address of the start reply, not the local loopback value.
  co_return co_await repository.addGmailAccount(code->second, state->second,
                                                QString::fromStdString(started.redirectUri));
}

}  // namespace pimo::ui
