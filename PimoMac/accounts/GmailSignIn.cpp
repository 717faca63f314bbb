/*
 * Takes a Gmail sign-in from a local listener to an added account. authorizeGmailAccount sets the
 * order: it prepares the loopback address, has the core start the sign-in with that address, sends
 * the browser to the page the core names, checks the redirect and passes its code back to the
 * core. authorize depends on the listener that prepareLoopback leaves in loopbackServer_; cancel
 * and forget clear that pointer, which together with preparing_ marks a sign-in as running.
 * Failures travel up as exceptions through the awaited tasks.
 */
#include "PimoMac/accounts/GmailSignIn.h"

#include <QtCore/QUrlQuery>

#include <map>

#include "PimoMac/client/CoreCommandCatalogue.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

// what_ is built by description(), which reads case_ and reason_, so both must stay declared
// before what_ in the class.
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

// ---- the browser and the loopback listener -------------------------------------------------

NativeWebAuthenticator::NativeWebAuthenticator(Clock& clock, BrowserOpener openBrowser, QObject* parent)
    : QObject(parent), clock_(clock), openBrowser_(std::move(openBrowser)) {}

NativeWebAuthenticator::~NativeWebAuthenticator() = default;

Task<QUrl> NativeWebAuthenticator::prepareLoopback(QString redirectURI) {
  using Error = NativeWebAuthenticationError;
  // Nothing is awaited between this check and setting preparing_, so two calls on the same thread
  // cannot both get past it.
  if (isRunning()) throw Error(Error::Case::alreadyRunning);
  const QUrl configured(redirectURI, QUrl::StrictMode);
  const QString host = configured.host();
  if (!configured.isValid() || configured.scheme().toLower() != QLatin1String("http") ||
      (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost")))
    throw Error(Error::Case::invalidRedirectURI);
  QString path = configured.path(QUrl::FullyDecoded);
  if (path.isEmpty()) path = QStringLiteral("/callback");

  preparing_ = true;
  // A cancelled preparation leaves this set, and without the reset the next sign-in would fail as
  // cancelled too.
  cancelledWhilePreparing_ = false;
  std::shared_ptr<OAuthLoopbackServer> server;
  try {
    server = co_await OAuthLoopbackServer::start(path, clock_);
  } catch (...) {
    // Left set after a failed start, this would make each later call fail with alreadyRunning.
    preparing_ = false;
    throw;
  }
  preparing_ = false;
  // A cancel during the start had no listener to finish and could only leave this flag, so the new
  // listener is never stored.
  if (cancelledWhilePreparing_) throw Error(Error::Case::cancelled);
  loopbackServer_ = server;
  co_return QUrl(server->redirectURI());
}

Task<QUrl> NativeWebAuthenticator::authorize(QUrl url) {
  using Error = NativeWebAuthenticationError;
  // The local copy keeps the listener alive through the wait, even when cancel() empties the
  // member meanwhile.
  const std::shared_ptr<OAuthLoopbackServer> server = loopbackServer_;
  if (!server) throw Error(Error::Case::loopbackNotPrepared);
  if (!openBrowser_ || !openBrowser_(url)) {
    server->finish(Error(Error::Case::cancelled));
    forget(server);
    throw Error(Error::Case::browserOpenFailed);
  }
  QUrl callback;
  try {
    callback = co_await server->waitForCallback();
  } catch (...) {
    forget(server);
    throw;
  }
  forget(server);
  co_return callback;
}

void NativeWebAuthenticator::cancel() {
  if (preparing_) cancelledWhilePreparing_ = true;
  if (!loopbackServer_) return;
  // The member is emptied before finish(), so code resumed from there no longer finds this
  // listener stored.
  const std::shared_ptr<OAuthLoopbackServer> server = std::move(loopbackServer_);
  loopbackServer_.reset();
  server->finish(NativeWebAuthenticationError(NativeWebAuthenticationError::Case::cancelled));
}

// Clears only the caller's own listener: after a cancel, a newer sign-in may already have stored
// another one.
void NativeWebAuthenticator::forget(const std::shared_ptr<OAuthLoopbackServer>& server) {
  if (loopbackServer_ == server) loopbackServer_.reset();
}

// ---- the routine ----------------------------------------------------------------------------

namespace {

// The callback's query items: items without "=" are skipped, the last of a
// name counts, names compare exactly; values are percent-decoded only.
std::map<QString, QString> callbackItems(const QUrl& callback) {
  std::map<QString, QString> items;
  if (!callback.hasQuery()) return items;
  // Splitting comes before decoding, so an escaped separator stays in its value:
  // "code=a%26b&state=s" gives code "a&b" and state "s".
  const QString query = callback.query(QUrl::FullyEncoded);
  for (const QString& item : query.split(u'&', Qt::SkipEmptyParts)) {
    const qsizetype equals = item.indexOf(u'=');
    if (equals < 0) continue;
    const auto decode = [](const QString& part) { return QUrl::fromPercentEncoding(part.toUtf8()); };
    // Only the first "=" separates, so "code=ab==" keeps the value "ab==".
    items[decode(item.left(equals))] = decode(item.mid(equals + 1));
  }
  return items;
}

// Leaves the authenticator idle when the routine ends, however it ends.
struct CancelOnExit {
  WebAuthenticating& authenticator;
  ~CancelOnExit() { authenticator.cancel(); }
};

}  // namespace

Task<wire::AccountAddResponse> authorizeGmailAccount(QString identity, std::optional<QString> accountID,
                                                     CoreAccountRepository repository,
                                                     std::shared_ptr<WebAuthenticating> authenticator,
                                                     QString redirectURI, std::function<void()> onCallbackAccepted) {
  // Awaited before the guard exists: when this fails with alreadyRunning, a cancel would end the
  // other sign-in.
  const QUrl loopback = co_await authenticator->prepareLoopback(redirectURI);
  // From here on the authenticator is left idle however the routine ends.
  const CancelOnExit idleAfterwards{*authenticator};

  wire::AccountOAuthStartRequest request;
  request.provider = "gmail";
  request.identity = identity.toStdString();
  // Sends the address the listener answered with, since the configured port is not the one in use.
  request.redirectUri = loopback.toString(QUrl::FullyEncoded).toStdString();
  if (accountID) request.accountId = accountID->toStdString();
  const wire::AccountOAuthStartResponse started =
      co_await client::commands::accountOAuthStart(repository.client(), request);

  const QString authText = QString::fromStdString(started.authUrl);
  const QUrl authURL(authText, QUrl::StrictMode);
  if (!authURL.isValid() || authURL.scheme().isEmpty() || authURL.host().isEmpty())
    throw AccountRepositoryError::invalidAuthorizationURL(authText);
  const QUrl callback = co_await authenticator->authorize(authURL);

  const std::map<QString, QString> items = callbackItems(callback);
  // Looked at before state and code, so "?error=access_denied" reports that reason instead of an
  // invalid response.
  if (auto error = items.find(QStringLiteral("error")); error != items.end())
    throw AccountSetupError::authorizationFailed(error->second);
  const QString expectedState = QString::fromStdString(started.state);
  const auto state = items.find(QStringLiteral("state"));
  const auto code = items.find(QStringLiteral("code"));
  // Exactly the state of this sign-in, and a code: otherwise "account.add"
  // is never sent.
  if (state == items.end() || state->second != expectedState || code == items.end() || code->second.isEmpty())
    throw AccountSetupError::invalidAuthorizationResponse();
  if (onCallbackAccepted) onCallbackAccepted();
  co_return co_await repository.addGmailAccount(code->second, expectedState,
                                                QString::fromStdString(started.redirectUri));
}

}  // namespace pimo::ui
