// The mailbox's door to the account side of the core.
//
//   MailboxModel mailbox(..., CoreAccountRepository(client), ...);
//
// Its presence makes the mailbox ask for account health.
#pragma once

#include <QtCore/QString>

#include "PimoMac/client/CoreAPIClient.h"

namespace pimo::ui {

class AccountRepository {
 public:
  virtual ~AccountRepository() = default;
};

class CoreAccountRepository : public AccountRepository {
 public:
  explicit CoreAccountRepository(client::CoreAPIClient client) : client_(std::move(client)) {}
  const client::CoreAPIClient& client() const { return client_; }

 private:
  client::CoreAPIClient client_;
};

// True when the provider text, trimmed and lower-cased, is none of the
// providers the application serves.
bool isUnsupportedProviderID(const QString& provider);

}  // namespace pimo::ui
