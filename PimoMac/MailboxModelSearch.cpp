// Mailbox search and the search coverage download.
//
// Interim bodies: no search runs.
#include "PimoMac/MailboxModel.h"

#include "PimoMac/support/Localization.h"

namespace pimo::ui {

// The text for people, passed through tr(); what() carries a fixed English one instead.
QString SearchBodyIndexFlowError::description() const {
  return tr("Search coverage did not advance. Try again or choose a shorter range.");
}
// A string literal lives as long as the program, so the returned pointer stays valid after the
// exception object is gone. Building the translated text here could allocate and throw, which
// noexcept would turn into termination.
const char* SearchBodyIndexFlowError::what() const noexcept { return "search coverage did not advance"; }

// The query comes back unchanged whatever the scope or account.
QString searchQueryForScope(const QString& query, MailSearchScope, const QString&) { return query; }
std::optional<QString> remoteSearchNotice(const wire::MailSearchStats&) { return std::nullopt; }
std::optional<std::pair<QString, QString>> searchDateRange(int, const QDateTime&) { return std::nullopt; }

void MailboxModel::startSearch(QString) {}
Task<void> MailboxModel::scheduleSearch() { co_return; }
void MailboxModel::setSearchScope(MailSearchScope) {}
void MailboxModel::resetSearch() {}
Task<void> MailboxModel::loadMoreSearchResults(std::optional<ScopedMailSearchResult>) { co_return; }
Task<void> MailboxModel::applySavedSearch(SavedMailSearch) { co_return; }
Task<void> MailboxModel::runSearch(QString) { co_return; }
QStringList MailboxModel::searchAccountIDs() const { return {}; }
// The outcome list is empty whatever requests come in, so callers must not index it by request.
Task<std::vector<AccountSearchOutcome>> MailboxModel::searchAccounts(std::vector<AccountSearchRequest>, QString) {
  co_return std::vector<AccountSearchOutcome>{};
}
void MailboxModel::mergeSearchResults(std::vector<ScopedMailSearchResult>) {}
void MailboxModel::downloadSearchCoverage(int) {}
Task<void> MailboxModel::runSearchCoverage(int, QStringList, QString, QUuid) { co_return; }

}  // namespace pimo::ui
