// The model of the add-account form: what the user typed, the provider
// worked out while they type, and the run that adds the account.
//
//   AccountSetupModel setup({.repository = CoreAccountRepository(client), .discovery = discovery,
//                            .onAccountAdded = [&]() -> Task<void> { co_await mailbox.reloadAccounts(); }});
//   setup.reset();                          // before the form shows
//   setup.setIdentity("ann@qq.com");        // provider qq at once
//   setup.setCredential(code);
//   bool added = co_await setup.submit();   // verifying, syncing, succeeded
//
// A well-known domain gives its provider at once; any other plausible
// address starts one MX discovery (the previous one is cancelled, a late
// answer for another address, after a manual choice or after cancellation
// is dropped). Three roads add an account: Gmail through the browser
// sign-in, custom servers (custom and Tencent enterprise mail, sent to the
// core as "custom") and the credential alone. After a success the first
// refresh of the account is fired and forgotten, `onAccountAdded` is
// awaited and the credential emptied.
//
// On the GUI thread only. Every observed property notifies only on a real
// change, except that every setIdentity() runs the detection again. Logged
// in "pimo.perf", never with an address, an id or the credential:
// "account-setup submit t_ms=", "account-setup added t_ms=",
// "account-setup first-refresh ok|failed t_ms=".
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

#include "PimoMac/client/CoreAccountRepository.h"
#include "PimoMac/accounts/GmailSignIn.h"
#include "PimoMac/accounts/MailProviderDiscovery.h"
#include "PimoMac/accounts/SupportedMailProvider.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Task.h"

namespace pimo::ui {

// The state of the add-account run; authorizing, verifying and syncing are busy.
struct AccountSetupPhase {
  enum class Case { idle, authorizing, verifying, syncing, succeeded, failed };
  Case which = Case::idle;
  // The warning of succeeded, the message of failed.
  std::optional<QString> text;

  static AccountSetupPhase idle() { return {}; }
  static AccountSetupPhase authorizing() { return {Case::authorizing, std::nullopt}; }
  static AccountSetupPhase verifying() { return {Case::verifying, std::nullopt}; }
  static AccountSetupPhase syncing() { return {Case::syncing, std::nullopt}; }
  static AccountSetupPhase succeeded(std::optional<QString> warning = std::nullopt) {
    return {Case::succeeded, std::move(warning)};
  }
  static AccountSetupPhase failed(QString message) { return {Case::failed, std::move(message)}; }
  bool is(Case c) const { return which == c; }
  bool isBusy() const { return which == Case::authorizing || which == Case::verifying || which == Case::syncing; }
  bool operator==(const AccountSetupPhase&) const = default;
};

// What the form shows beside the address.
struct ProviderDetectionState {
  enum class Case { none, detected, checking, notRecognized };
  Case which = Case::none;
  std::optional<SupportedMailProvider> provider;  // detected only
  bool operator==(const ProviderDetectionState&) const = default;
};

using OptionalMailProvider = std::optional<SupportedMailProvider>;
using OptionalDiscoveredMailProvider = std::optional<DiscoveredMailProvider>;
using OptionalText = std::optional<QString>;

struct AccountSetupDependencies {
  CoreAccountRepository repository;
  std::shared_ptr<const MailProviderDiscovering> discovery{};
  // The browser sign-in; none: the Gmail road fails with the sign-in's
  // own "unavailable" text.
  std::shared_ptr<WebAuthenticating> authenticator{};
  // The redirect address of the Gmail client settings.
  QString gmailRedirectURI = QStringLiteral("http://127.0.0.1/callback");
  // Awaited after every successful add.
  std::function<Task<void>()> onAccountAdded{};
};

class AccountSetupModel : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(AccountSetupModel)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalMailProvider, provider, Provider)
  PIMO_CONFINED_OBSERVABLE_STORE(QString, identity, Identity, storeIdentity)
  PIMO_CONFINED_OBSERVABLE(QString, credential, Credential)
  PIMO_CONFINED_OBSERVABLE(QString, imapHost, ImapHost)
  PIMO_CONFINED_OBSERVABLE(QString, imapPort, ImapPort)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::MailServerSecurity, imapSecurity, ImapSecurity)
  PIMO_CONFINED_OBSERVABLE(QString, smtpHost, SmtpHost)
  PIMO_CONFINED_OBSERVABLE(QString, smtpPort, SmtpPort)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::MailServerSecurity, smtpSecurity, SmtpSecurity)
  PIMO_CONFINED_OBSERVABLE(bool, isManualProviderSelection, IsManualProviderSelection)
  PIMO_CONFINED_OBSERVABLE(bool, isDiscoveringProvider, IsDiscoveringProvider)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::AccountSetupPhase, phase, Phase)
  PIMO_CONFINED_OBSERVABLE(bool, wasCancelled, WasCancelled)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, discoveredIdentity, DiscoveredIdentity)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalDiscoveredMailProvider, discoveredProvider, DiscoveredProvider)

 public:
  using Phase = AccountSetupPhase;

  explicit AccountSetupModel(AccountSetupDependencies dependencies, QObject* parent = nullptr);
  ~AccountSetupModel() override;

  const CoreAccountRepository& repository() const { return repository_; }
  const TaskHandle& providerDiscoveryTask() const { return providerDiscoveryTask_; }

  // Stores the address and runs identityDidChange(), even for the same text.
  void setIdentity(const QString& identity);

  // Derived, computed on each read.
  ProviderDetectionState providerDetectionState() const;
  std::optional<CustomMailServerSettings> customServerSettings() const;
  bool canSubmit() const;

  void identityDidChange();
  void startProviderDiscovery(const QString& address);
  void configureManually();
  void useAutomaticSetup();
  void updateIMAPSecurity(MailServerSecurity security);
  void updateSMTPSecurity(MailServerSecurity security);
  void resetServerFields();
  void reset();

  // Adds the account; true on success. Never throws.
  Task<bool> submit();
  // Ends a waiting browser sign-in (authorizing only).
  void cancel();

  // The form's rules, shared with its tests.
  static bool isPlausibleHostName(const QString& host);
  static std::optional<std::int64_t> validPort(const QString& text);

 private:
  Task<void> runProviderDiscovery(QString address);
  Task<wire::AccountAddResponse> addThroughRoad(SupportedMailProvider provider, QString address);
  void changeProvider(OptionalMailProvider provider);

  CoreAccountRepository repository_;
  std::shared_ptr<const MailProviderDiscovering> discovery_;
  std::shared_ptr<WebAuthenticating> authenticator_;
  QString gmailRedirectURI_;
  std::function<Task<void>()> onAccountAdded_;
  TaskHandle providerDiscoveryTask_;
};

}  // namespace pimo::ui
