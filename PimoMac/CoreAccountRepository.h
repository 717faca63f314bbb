// The mailbox's door to the account side of the core.
//
//   MailboxModel mailbox(..., CoreAccountRepository(client), ...);
//   auto counts = co_await accounts.retryReceiveFailures("acc-1");
//
// Its presence makes the mailbox ask for account health.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <exception>
#include <string>

#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/MailChangeCommands.h"

namespace pimo::ui {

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

class AccountRepository {
 public:
  virtual ~AccountRepository() = default;
};

class CoreAccountRepository : public AccountRepository {
 public:
  explicit CoreAccountRepository(client::CoreAPIClient client) : client_(std::move(client)) {}
  const client::CoreAPIClient& client() const { return client_; }

  // "mail.retryReceiveFailures" for one account; throws the client's error.
  Task<wire::MailRetryReceiveFailuresResponse> retryReceiveFailures(QString accountID) const;

 private:
  client::CoreAPIClient client_;
};

// Throws AccountRepositoryError::failures when a "mail.refresh" reply reports
// a failed account: its "debugErrors" when present and not empty, else (only
// when "debugErrors" is absent) the texts of the reports with "ok" false.
void initialSyncFailureError(const wire::MailRefreshResponse& response);

// True when the provider text, trimmed and lower-cased, is none of the
// providers the application serves.
bool isUnsupportedProviderID(const QString& provider);

}  // namespace pimo::ui
