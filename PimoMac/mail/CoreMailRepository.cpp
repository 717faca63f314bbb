/*
 * Builds the mailbox's mail errors through named factories and turns each into its localised
 * sentence, which is also kept as UTF-8 so that what() can return a pointer that lives as long as
 * the error.
 */
#include "PimoMac/mail/CoreMailRepository.h"

#include "PimoMac/support/Localization.h"

namespace pimo::ui {

// description() reads case_ and detail_, so both must stay declared before what_.
MailRepositoryError::MailRepositoryError(Case which, QString detail)
    : case_(which), detail_(std::move(detail)), what_(description().toStdString()) {}

MailRepositoryError MailRepositoryError::localCacheUnreadable(QString detail) {
  return MailRepositoryError(Case::localCacheUnreadable, std::move(detail));
}

MailRepositoryError MailRepositoryError::attachmentMetadataMissing() {
  return MailRepositoryError(Case::attachmentMetadataMissing, {});
}

QString MailRepositoryError::description() const {
  switch (case_) {
    case Case::localCacheUnreadable:
      return format(tr("The local mail cache could not be read: %@"), detail_);
    case Case::attachmentMetadataMissing:
      return tr("This attachment does not have enough provider metadata to download.");
  }
  return {};
}

const char* MailRepositoryError::what() const noexcept { return what_.c_str(); }

}  // namespace pimo::ui
