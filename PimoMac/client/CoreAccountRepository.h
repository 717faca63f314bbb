// The application's door to account management in the core: one operation
// per command (a request record in, the response record out) and the few
// that take more than one step.
//
//   CoreAccountRepository accounts(client);
//   auto added = co_await accounts.addCustomAccount("ann@example.com", password, settings);
//   co_await accounts.refresh({.accountId = added.accountId, .bootstrap = true, .inboxOnly = true});
//   auto counts = co_await accounts.retryReceiveFailures("acc-1");
//
// Every operation throws the command client's error unchanged; nothing is
// logged (requests carry passwords), wrapped or retried. The repository has
// no state of its own: copies share the client and may run side by side.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/AccountCommands.h"
#include "PimoMac/wire/IdentityRecords.h"
#include "PimoMac/wire/MailChangeCommands.h"

namespace pimo::ui {

// The transport security of one mail server.
enum class MailServerSecurity { ssl, starttls };
// "ssl" or "starttls" (the text sent to the core).
QString rawValue(MailServerSecurity security);
// Exact, case-sensitive; none for any other text.
std::optional<MailServerSecurity> mailServerSecurity(const QString& raw);
inline size_t qHash(MailServerSecurity security, size_t seed = 0) { return qHash(rawValue(security), seed); }

// The servers of an IMAP/SMTP account, unchecked (the setup model builds
// one from checked fields only).
struct CustomMailServerSettings {
  QString imapHost;
  std::int64_t imapPort = 0;
  MailServerSecurity imapSecurity = MailServerSecurity::ssl;
  QString smtpHost;
  std::int64_t smtpPort = 0;
  MailServerSecurity smtpSecurity = MailServerSecurity::ssl;
  bool operator==(const CustomMailServerSettings&) const = default;
};

// The error of the account repository's operations.
class AccountRepositoryError : public std::exception {
 public:
  enum class Case { invalidAuthorizationURL, failures, unavailable };
  // The provider answered with an authorization address that is not one.
  static AccountRepositoryError invalidAuthorizationURL(QString url);
  // Texts of failed accounts, shown one per line.
  static AccountRepositoryError failures(QStringList texts);
  // The operation needs account management this repository lacks.
  static AccountRepositoryError unavailable();

  Case which() const { return case_; }
  const QStringList& texts() const { return texts_; }
  // The localised text a view shows.
  QString description() const;
  const char* what() const noexcept override;
  bool operator==(const AccountRepositoryError& other) const {
    return case_ == other.case_ && texts_ == other.texts_;
  }

 private:
  AccountRepositoryError(Case which, QStringList texts);
  Case case_;
  QStringList texts_;  // the URL for invalidAuthorizationURL
  std::string what_;
};

// Every single-command account operation, as the settings and setup models
// hold them.
class AccountRepository {
 public:
  virtual ~AccountRepository() = default;

  virtual Task<wire::AccountHealthResponse> health(wire::AccountHealthRequest request) const = 0;
  virtual Task<wire::AccountSetDefaultResponse> setDefault(wire::AccountSetDefaultRequest request) const = 0;
  virtual Task<wire::AccountResolveDuplicateResponse> resolveDuplicate(
      wire::AccountResolveDuplicateRequest request) const = 0;
  virtual Task<wire::AccountRemoveResponse> remove(wire::AccountRemoveRequest request) const = 0;
  virtual Task<wire::AccountRetryCleanupResponse> retryCleanup(wire::AccountRetryCleanupRequest request) const = 0;
  virtual Task<wire::AccountRebuildCacheResponse> rebuildCache(wire::AccountRebuildCacheRequest request) const = 0;
  virtual Task<wire::AccountAddResponse> add(wire::AccountAddRequest request) const = 0;
  // "account.update": the keys left out of the request keep their settings.
  virtual Task<wire::AccountUpdateResponse> update(wire::AccountUpdateRequest request) const = 0;
  virtual Task<wire::MailRefreshResponse> refresh(wire::MailRefreshRequest request) const = 0;
  virtual Task<wire::MailMutationsResponse> retryMutations(wire::MailMutationsRequest request) const = 0;
  virtual Task<wire::MailMutationsResponse> reconcileMutations(wire::MailMutationsRequest request) const = 0;
  virtual Task<wire::AccountIdentitiesListResponse> listIdentities(
      wire::AccountIdentitiesListRequest request) const = 0;
  virtual Task<wire::AccountIdentitySetDefaultComposeResponse> setDefaultComposeIdentity(
      wire::AccountIdentitySetDefaultComposeRequest request) const = 0;
  virtual Task<wire::AccountIdentitySyncGmailSendAsResponse> syncGmailSendAs(
      wire::AccountIdentitySyncGmailSendAsRequest request) const = 0;
  virtual Task<wire::AccountIdentityCreateResponse> createIdentity(
      wire::AccountIdentityCreateRequest request) const = 0;
  // The three texts are always written, a none as null (cleared).
  virtual Task<wire::AccountIdentityUpdateResponse> updateIdentity(
      wire::AccountIdentityUpdateRequest request) const = 0;
  virtual Task<wire::AccountIdentityRemoveResponse> removeIdentity(
      wire::AccountIdentityRemoveRequest request) const = 0;
  virtual Task<wire::AccountIdentityDiscoverResponse> discoverIdentities(
      wire::AccountIdentityDiscoverRequest request) const = 0;
  virtual Task<wire::AccountIdentityVerifyResponse> verifySendingIdentity(
      wire::AccountIdentityVerifyRequest request) const = 0;
  virtual Task<wire::AccountIdentityTencentAdminResponse> tencentAdmin(
      wire::AccountIdentityTencentAdminRequest request) const = 0;
};

class CoreAccountRepository : public AccountRepository {
 public:
  explicit CoreAccountRepository(client::CoreAPIClient client) : client_(std::move(client)) {}
  const client::CoreAPIClient& client() const { return client_; }

  Task<wire::AccountHealthResponse> health(wire::AccountHealthRequest request) const override;
  Task<wire::AccountSetDefaultResponse> setDefault(wire::AccountSetDefaultRequest request) const override;
  Task<wire::AccountResolveDuplicateResponse> resolveDuplicate(
      wire::AccountResolveDuplicateRequest request) const override;
  Task<wire::AccountRemoveResponse> remove(wire::AccountRemoveRequest request) const override;
  Task<wire::AccountRetryCleanupResponse> retryCleanup(wire::AccountRetryCleanupRequest request) const override;
  Task<wire::AccountRebuildCacheResponse> rebuildCache(wire::AccountRebuildCacheRequest request) const override;
  Task<wire::AccountAddResponse> add(wire::AccountAddRequest request) const override;
  Task<wire::AccountUpdateResponse> update(wire::AccountUpdateRequest request) const override;
  Task<wire::MailRefreshResponse> refresh(wire::MailRefreshRequest request) const override;
  Task<wire::MailMutationsResponse> retryMutations(wire::MailMutationsRequest request) const override;
  Task<wire::MailMutationsResponse> reconcileMutations(wire::MailMutationsRequest request) const override;
  Task<wire::AccountIdentitiesListResponse> listIdentities(wire::AccountIdentitiesListRequest request) const override;
  Task<wire::AccountIdentitySetDefaultComposeResponse> setDefaultComposeIdentity(
      wire::AccountIdentitySetDefaultComposeRequest request) const override;
  Task<wire::AccountIdentitySyncGmailSendAsResponse> syncGmailSendAs(
      wire::AccountIdentitySyncGmailSendAsRequest request) const override;
  Task<wire::AccountIdentityCreateResponse> createIdentity(wire::AccountIdentityCreateRequest request) const override;
  Task<wire::AccountIdentityUpdateResponse> updateIdentity(wire::AccountIdentityUpdateRequest request) const override;
  Task<wire::AccountIdentityRemoveResponse> removeIdentity(wire::AccountIdentityRemoveRequest request) const override;
  Task<wire::AccountIdentityDiscoverResponse> discoverIdentities(
      wire::AccountIdentityDiscoverRequest request) const override;
  Task<wire::AccountIdentityVerifyResponse> verifySendingIdentity(
      wire::AccountIdentityVerifyRequest request) const override;
  Task<wire::AccountIdentityTencentAdminResponse> tencentAdmin(
      wire::AccountIdentityTencentAdminRequest request) const override;

  // "account.add" for a Gmail account after the browser sign-in: provider
  // "gmail" with the code, the state and the redirect address alone.
  Task<wire::AccountAddResponse> addGmailAccount(QString authCode, QString oauthState, QString redirectURI) const;
  // "account.add" with provider "custom", the address, the password exactly
  // as typed and the six server fields.
  Task<wire::AccountAddResponse> addCustomAccount(QString identity, QString password,
                                                  CustomMailServerSettings settings) const;
  // "mail.retryReceiveFailures", then "mail.refresh" (no bootstrap, every
  // folder) checked as initialSyncFailureError does with the fallback
  // "Message recovery did not complete for <id>."; answers the first reply.
  Task<wire::MailRetryReceiveFailuresResponse> retryReceiveFailures(QString accountID) const;

 private:
  client::CoreAPIClient client_;
};

// Throws AccountRepositoryError::failures when a "mail.refresh" reply reports
// a failed account: its "debugErrors" when present (an empty list passes),
// else each failed report's "error", or "Initial mailbox sync failed for
// <id>." when it has none.
void initialSyncFailureError(const wire::MailRefreshResponse& response);

// True when the provider text, trimmed and lower-cased, is none of the
// providers the application serves.
bool isUnsupportedProviderID(const QString& provider);

}  // namespace pimo::ui
