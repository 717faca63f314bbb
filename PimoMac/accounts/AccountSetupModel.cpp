/*
 * Turns a typed mail address into an added account, with the form's rules, the provider lookup and
 * the run itself. Each change of address drops what was found for the previous one, then settles
 * the provider from the known table or from an asynchronous discovery. A discovery result counts
 * only while the address it was made for is still the one in the form. Once canSubmit holds,
 * submit picks the road for the provider, and the phase tells the form how far the run has come. A
 * manual choice of servers holds discovery back until automatic setup is chosen again or a known
 * address is entered.
 */
#include "PimoMac/accounts/AccountSetupModel.h"

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>

#include <algorithm>
#include <stdexcept>

#include "PimoMac/accounts/AccountErrorMessages.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/ProcessClock.h"

namespace pimo::ui {

namespace {

// Besides filling a port in, this lets the security setters recognise a port the user has not
// changed.
QString defaultPort(bool imap, MailServerSecurity security) {
  if (imap) return security == MailServerSecurity::ssl ? QStringLiteral("993") : QStringLiteral("143");
  return security == MailServerSecurity::ssl ? QStringLiteral("465") : QStringLiteral("587");
}

// The first refresh of a new account: fired on the application's context
// and forgotten; only its outcome's line reaches the log.
Task<void> fireFirstRefresh(CoreAccountRepository repository, std::string accountId) {
  // The parameters are values, so they live in the coroutine's own frame and stay valid after
  // submit has gone on or the model is gone.
  wire::MailRefreshRequest request;
  request.accountId = std::move(accountId);
  request.bootstrap = true;
  request.inboxOnly = true;
  bool ok = false;
  try {
    const wire::MailRefreshResponse reply = co_await repository.refresh(request);
    initialSyncFailureError(reply);
    ok = true;
  } catch (...) {
  }
  qCDebug(pimoPerf, "account-setup first-refresh %s t_ms=%lld", ok ? "ok" : "failed", millisecondsSinceProcessStart());
}

}  // namespace

AccountSetupModel::AccountSetupModel(AccountSetupDependencies dependencies, QObject* parent)
    : QObject(parent),
      repository_(std::move(dependencies.repository)),
      discovery_(std::move(dependencies.discovery)),
      authenticator_(std::move(dependencies.authenticator)),
      gmailRedirectURI_(std::move(dependencies.gmailRedirectURI)),
      onAccountAdded_(std::move(dependencies.onAccountAdded)) {
  setImapPort(QStringLiteral("993"));
  setSmtpPort(QStringLiteral("465"));
}

AccountSetupModel::~AccountSetupModel() { providerDiscoveryTask_.cancel(); }

// ---- rules ------------------------------------------------------------------------------

bool AccountSetupModel::isPlausibleHostName(const QString& host) {
  // Accepts "mail.example.com" but not "localhost" or ".example.com". Outer spaces are ignored
  // here, so a caller has to trim the host before using it, as customServerSettings does.
  const QString text = host.trimmed();
  if (text.isEmpty() || !text.contains(QLatin1Char('.'))) return false;
  if (text.startsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char('.'))) return false;
  return std::none_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// Gives the port as a number from 1 to 65535, or nothing. "+993" yields 993, "-5" matches the
// pattern but fails the range, and a digit run too long for 64 bits fails through `ok`.
std::optional<std::int64_t> AccountSetupModel::validPort(const QString& text) {
  static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
  const QString trimmed = text.trimmed();
  if (!decimal.match(trimmed).hasMatch()) return std::nullopt;
  bool ok = false;
  const qlonglong value = trimmed.toLongLong(&ok);
  if (!ok || value < 1 || value > 65535) return std::nullopt;
  return value;
}

// ---- derived values ---------------------------------------------------------------------

ProviderDetectionState AccountSetupModel::providerDetectionState() const {
  using Case = ProviderDetectionState::Case;
  // The known table wins over discovery. A finished lookup that found nothing ends as
  // notRecognized, while one still running shows as checking.
  const QString address = identity().trimmed();
  if (!isPlausibleEmailAddress(address)) return {Case::none, std::nullopt};
  if (const auto known = knownMailProvider(address)) return {Case::detected, known};
  const auto found = discoveredProvider();
  if (discoveredIdentity() == address && found) return {Case::detected, found->provider};
  return {isDiscoveringProvider() ? Case::checking : Case::notRecognized, std::nullopt};
}

std::optional<CustomMailServerSettings> AccountSetupModel::customServerSettings() const {
  // Servers found for exactly this address are used as they are and the form's fields are ignored.
  // If the lookup brought no servers the result is empty, which keeps canSubmit false.
  if (provider() == SupportedMailProvider::tencentEnterprise && discoveredIdentity() == identity().trimmed()) {
    const auto found = discoveredProvider();
    return found ? found->serverSettings : std::nullopt;
  }
  const auto imap = validPort(imapPort());
  const auto smtp = validPort(smtpPort());
  if (!isPlausibleHostName(imapHost()) || !isPlausibleHostName(smtpHost()) || !imap || !smtp) return std::nullopt;
  return CustomMailServerSettings{imapHost().trimmed(), *imap, imapSecurity(),
                                  smtpHost().trimmed(), *smtp, smtpSecurity()};
}

// A busy phase blocks a second run. For the two providers that need servers, true also means
// customServerSettings has a value, which addThroughRoad relies on.
bool AccountSetupModel::canSubmit() const {
  if (!isPlausibleEmailAddress(identity().trimmed())) return false;
  const auto chosen = provider();
  if (!chosen || phase().isBusy()) return false;
  // Gmail signs in through the authenticator, so no credential is asked for.
  if (*chosen == SupportedMailProvider::gmail) return true;
  if (credential().trimmed().isEmpty()) return false;
  if (*chosen == SupportedMailProvider::custom || *chosen == SupportedMailProvider::tencentEnterprise)
    return customServerSettings().has_value();
  return true;
}

// ---- operations -------------------------------------------------------------------------

void AccountSetupModel::changeProvider(OptionalMailProvider next) {
  // A password typed for one provider must not be carried to another, so a real change clears it
  // first. When the provider stays the same, as while more of the address is typed, the credential
  // is kept.
  if (next == provider()) return;
  setCredential(QString());
  setProvider(next);
}

void AccountSetupModel::setIdentity(const QString& identity) {
  storeIdentity(identity);
  identityDidChange();
}

void AccountSetupModel::identityDidChange() {
  // The old lookup and its results go first, so nothing from the earlier address can be taken for
  // the new one.
  providerDiscoveryTask_.cancel();
  providerDiscoveryTask_ = TaskHandle();
  setIsDiscoveringProvider(false);
  setDiscoveredIdentity(std::nullopt);
  setDiscoveredProvider(std::nullopt);
  const QString address = identity();
  // A known address ends a manual selection, while an unknown one leaves the manual choice and its
  // credential alone.
  if (const auto known = knownMailProvider(address)) {
    changeProvider(known);
    setIsManualProviderSelection(false);
    return;
  }
  if (isManualProviderSelection()) return;
  changeProvider(std::nullopt);
  startProviderDiscovery(address);
}

void AccountSetupModel::startProviderDiscovery(const QString& address) {
  const QString trimmed = address.trimmed();
  // A half-typed address starts no lookup.
  if (!isPlausibleEmailAddress(trimmed)) return;
  // Set before the task is made, so the false that the task writes at its end comes last.
  setIsDiscoveringProvider(true);
  providerDiscoveryTask_ = runProviderDiscovery(trimmed).handle();
}

Task<void> AccountSetupModel::runProviderDiscovery(QString address) {
  // The task's context is the model: once the model is gone it never resumes.
  const CancellationToken token = co_await currentTaskToken();
  // Without a discovery service this stays empty and the address ends up as not recognised.
  std::optional<DiscoveredMailProvider> found;
  if (const std::shared_ptr<const MailProviderDiscovering> discovery = discovery_)
    found = co_await discovery->discoverProvider(address);
  // The form may have moved on during the await. A result that was overtaken leaves everything
  // untouched, the discovering flag included, because that flag may by now belong to a newer
  // lookup.
  if (token.isCancelled() || isManualProviderSelection() || identity().trimmed() != address) co_return;
  setIsDiscoveringProvider(false);
  // The address is stored even when nothing was found.
  setDiscoveredIdentity(address);
  setDiscoveredProvider(found);
  changeProvider(found ? OptionalMailProvider(found->provider) : std::nullopt);
}

void AccountSetupModel::configureManually() {
  providerDiscoveryTask_.cancel();
  providerDiscoveryTask_ = TaskHandle();
  setIsDiscoveringProvider(false);
  // Has to run before the provider becomes custom, because customServerSettings reads the provider
  // to decide whether the discovered servers apply. Those servers then become the starting values
  // of the editable fields; with no valid settings the fields stay as they are.
  if (const auto settings = customServerSettings()) {
    setImapHost(settings->imapHost);
    setImapPort(QString::number(settings->imapPort));
    setImapSecurity(settings->imapSecurity);
    setSmtpHost(settings->smtpHost);
    setSmtpPort(QString::number(settings->smtpPort));
    setSmtpSecurity(settings->smtpSecurity);
  }
  setIsManualProviderSelection(true);
  changeProvider(SupportedMailProvider::custom);
}

void AccountSetupModel::useAutomaticSetup() {
  // Cleared first, since identityDidChange stops early for an unknown address while the flag is
  // set.
  setIsManualProviderSelection(false);
  identityDidChange();
}

void AccountSetupModel::updateIMAPSecurity(MailServerSecurity security) {
  const MailServerSecurity previous = imapSecurity();
  if (security == previous) return;
  setImapSecurity(security);
  // The port follows the security only while it is still the previous default: leaving ssl turns
  // 993 into 143, but a typed 1993 stays.
  if (imapPort() == defaultPort(true, previous)) setImapPort(defaultPort(true, security));
}

void AccountSetupModel::updateSMTPSecurity(MailServerSecurity security) {
  const MailServerSecurity previous = smtpSecurity();
  if (security == previous) return;
  setSmtpSecurity(security);
  // The same rule for sending: leaving ssl turns 465 into 587, and any other port is kept.
  if (smtpPort() == defaultPort(false, previous)) setSmtpPort(defaultPort(false, security));
}

void AccountSetupModel::resetServerFields() {
  // Ports and security are set directly, so ports typed by the user are replaced too.
  setImapHost(QString());
  setSmtpHost(QString());
  setImapPort(QStringLiteral("993"));
  setSmtpPort(QStringLiteral("465"));
  setImapSecurity(MailServerSecurity::ssl);
  setSmtpSecurity(MailServerSecurity::ssl);
}

void AccountSetupModel::reset() {
  if (authenticator_) authenticator_->cancel();
  providerDiscoveryTask_.cancel();
  providerDiscoveryTask_ = TaskHandle();
  setProvider(std::nullopt);
  // This also runs identityDidChange, which cancels the lookup and drops its results.
  setIdentity(QString());
  setCredential(QString());
  resetServerFields();
  setIsManualProviderSelection(false);
  setIsDiscoveringProvider(false);
  setDiscoveredIdentity(std::nullopt);
  setDiscoveredProvider(std::nullopt);
  setWasCancelled(false);
  setPhase(Phase::idle());
}

// ---- the run ----------------------------------------------------------------------------

Task<wire::AccountAddResponse> AccountSetupModel::addThroughRoad(SupportedMailProvider chosen, QString address) {
  // The credential exactly as typed: only its check trims it.
  const QString password = credential();
  const CoreAccountRepository repository = repository_;
  switch (chosen) {
    case SupportedMailProvider::gmail: {
      // The one phase in which cancel() has an effect; it ends when `accepted` is called.
      setPhase(Phase::authorizing());
      if (!authenticator_) throw std::runtime_error(tr("Google sign-in is not available.").toStdString());
      // The callback may outlive the model; the guarded pointer then reads as null and the call
      // does nothing.
      QPointer<AccountSetupModel> self(this);
      auto accepted = [self] {
        if (self) self->setPhase(Phase::verifying());
      };
      co_return co_await authorizeGmailAccount(address, std::nullopt, repository, authenticator_,
                                               gmailRedirectURI_, accepted);
    }
    case SupportedMailProvider::custom:
    case SupportedMailProvider::tencentEnterprise: {
      // The dereference rests on canSubmit, which demands valid settings for both of these
      // providers.
      const CustomMailServerSettings settings = *customServerSettings();
      setPhase(Phase::verifying());
      co_return co_await repository.addCustomAccount(address, password, settings);
    }
    default: {
      setPhase(Phase::verifying());
      wire::AccountAddRequest request;
      // The provider travels by its raw name, and no server settings go with the request.
      request.provider = rawValue(chosen).toStdString();
      request.identity = address.toStdString();
      request.password = password.toStdString();
      co_return co_await repository.add(request);
    }
  }
}

// Runs one add from check to final phase and answers true only when the account was added. Errors
// from the chosen road do not reach the caller; they end as the text of the failed phase.
Task<bool> AccountSetupModel::submit() {
  if (!canSubmit()) co_return false;
  qCDebug(pimoPerf, "account-setup submit t_ms=%lld", millisecondsSinceProcessStart());
  setWasCancelled(false);
  // Address and provider are fixed before the first await, so later edits to the form do not
  // change which account is added.
  const QString address = identity().trimmed();
  const SupportedMailProvider chosen = *provider();
  std::optional<wire::AccountAddResponse> added;
  std::exception_ptr failure;
  try {
    added = co_await addThroughRoad(chosen, address);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!added) {
    // The servers as the user entered them, where the form asks for them.
    const bool entered = chosen == SupportedMailProvider::custom || chosen == SupportedMailProvider::tencentEnterprise;
    // Gives text such as "imap.example.com:993" for the failure message; for the other providers
    // both stay empty.
    const QString imap = entered ? imapHost().trimmed() + u':' + imapPort().trimmed() : QString();
    const QString smtp = entered ? smtpHost().trimmed() + u':' + smtpPort().trimmed() : QString();
    // A sign-in the user cancelled goes back to idle instead of showing an error.
    setPhase(wasCancelled() ? Phase::idle() : Phase::failed(accountSetupFailureMessage(failure, imap, smtp)));
    co_return false;
  }
  qCDebug(pimoPerf, "account-setup added t_ms=%lld", millisecondsSinceProcessStart());
  // The account exists from here on. The first refresh is started without being awaited, so a slow
  // or failing one neither delays nor undoes the success.
  setPhase(Phase::syncing());
  (void)fireFirstRefresh(repository_, added->accountId);
  co_await nextTurn();
  if (onAccountAdded_) {
    // The application's handling of a new account; its failure does not
    // undo the add.
    try {
      co_await onAccountAdded_();
    } catch (...) {
    }
  }
  // Cleared only after success; a failed add returns earlier and leaves the credential in the form
  // for another try.
  setCredential(QString());
  setPhase(Phase::succeeded());
  co_return true;
}

void AccountSetupModel::cancel() {
  if (!phase().is(Phase::Case::authorizing)) return;
  // Set before the authenticator is cancelled, because submit reads the flag when the sign-in
  // fails and would otherwise report an error.
  setWasCancelled(true);
  if (authenticator_) authenticator_->cancel();
  setPhase(Phase::idle());
}

}  // namespace pimo::ui

#include "moc_AccountSetupModel.cpp"
