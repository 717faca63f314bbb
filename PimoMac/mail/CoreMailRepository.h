// The mailbox's door to the mail side of the core, and its error.
//
//   MailboxModel mailbox(CoreMailRepository(client), ...);
//
// MailRepository names the role; the mailbox sends its commands itself with
// the typed command client that CoreMailRepository holds.
#pragma once

#include <QtCore/QString>

#include <exception>
#include <string>
#include <variant>

#include "PimoMac/client/CoreAPIClient.h"

namespace pimo::ui {

class MailRepository {
 public:
  virtual ~MailRepository() = default;
};

class CoreMailRepository : public MailRepository {
 public:
  explicit CoreMailRepository(client::CoreAPIClient client) : client_(std::move(client)) {}
  const client::CoreAPIClient& client() const { return client_; }

 private:
  client::CoreAPIClient client_;
};

// The error of the mailbox's mail operations.
class MailRepositoryError : public std::exception {
 public:
  // A reply that carries a failure text ("debugError"); the detail is shown
  // untranslated after the sentence.
  static MailRepositoryError localCacheUnreadable(QString detail);
  // An attachment or inline image lacks the ids needed to fetch it.
  static MailRepositoryError attachmentMetadataMissing();

  enum class Case { localCacheUnreadable, attachmentMetadataMissing };
  Case which() const { return case_; }
  const QString& detail() const { return detail_; }
  // The localised text a view shows (never empty).
  QString description() const;
  const char* what() const noexcept override;
  bool operator==(const MailRepositoryError& other) const {
    return case_ == other.case_ && detail_ == other.detail_;
  }

 private:
  MailRepositoryError(Case which, QString detail);
  Case case_;
  QString detail_;
  std::string what_;
};

}  // namespace pimo::ui
