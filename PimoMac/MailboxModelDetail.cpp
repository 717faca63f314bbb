// The open thread, account health and sync status, older mail and the
// history import.
//
// Interim bodies: the detail load only moves the focus, health is unknown.
#include "PimoMac/MailboxModel.h"

namespace pimo::ui {

// nullopt says there is no text at all, which a caller can tell from an empty string.
// syncStatusSummary() has no such third case and returns a plain empty QString.
std::optional<QString> MailAccountActivity::reconnectStatusText() const { return std::nullopt; }
QString MailAccountActivity::syncStatusSummary() const { return {}; }
bool MailAccountActivity::canRetrySync() const { return false; }

bool hasTransientError(const wire::AccountHealth&) { return false; }
bool hasMailSyncProblem(const wire::AccountHealth&) { return false; }
bool needsAttention(const wire::AccountHealth&) { return false; }
QString automaticRecoveryMessage(const wire::AccountHealth&) { return {}; }
QString syncErrorText(const wire::AccountHealth&) { return {}; }
bool hasCompletedSync(const wire::AccountSyncState&, std::int64_t) { return false; }

QString localThreadCursor(const std::optional<QString>&, const std::optional<QString>&) {
  return QStringLiteral("0");
}
QString editedLabelList(const QString& labelIDs, const QString&, bool) { return labelIDs; }

// The account is set before the thread, so a slot that runs directly on the thread's change
// already reads the account that goes with it. Swapping the two would show such a slot the new
// thread under the old account.
Task<void> MailboxModel::loadThreadDetail(QString accountID, QString threadID) {
  setSelectedThreadAccountID(accountID);
  setSelectedThreadID(threadID);
  // A new UUID is made on each call, so two loads of the same thread still carry different request
  // IDs.
  setDetailRequestID(QUuid::createUuid());
  co_return;
}

Task<void> MailboxModel::reloadSelectedThread() { co_return; }
Task<void> MailboxModel::loadEarlierThreadMessages() { co_return; }
Task<void> MailboxModel::loadMessageBody(QString) { co_return; }
Task<bool> MailboxModel::openNotificationMessage(QString, QString, QString) { co_return false; }
void MailboxModel::scheduleAutoRead(QString, QString) {}

// The first argument wins whole: the result is a copy of it, and nothing from the second is mixed
// in.
wire::MailThreadDetail MailboxModel::mergeThreadDetail(const wire::MailThreadDetail& loaded,
                                                       const wire::MailThreadDetail&) {
  return loaded;
}

std::vector<wire::AccountHealth> MailboxModel::healthOfAccountsInScope() const { return {}; }
// Gives one entry per account, in the order of accounts(), each with its second field unset. No
// accounts gives an empty vector.
std::vector<MailAccountActivity> MailboxModel::accountActivities() const {
  std::vector<MailAccountActivity> activities;
  for (const auto& account : accounts()) activities.push_back(MailAccountActivity{account, std::nullopt});
  return activities;
}
std::int64_t MailboxModel::pendingReceiveFailuresInScope() const { return 0; }
std::int64_t MailboxModel::blockedReceiveFailuresInScope() const { return 0; }
bool MailboxModel::isSyncingMailboxInScope() const { return false; }
std::optional<QString> MailboxModel::syncHealthSummary() const { return std::nullopt; }
bool MailboxModel::isStillFailingSync(const QString&) const { return true; }
bool MailboxModel::isStillFailingSync(const QString&, const MillisByAccount&) const { return true; }

Task<void> MailboxModel::refreshAccountHealth() {
  setReceiveHealthState(MailboxReceiveHealthState::unknown);
  co_return;
}

Task<bool> MailboxModel::retryReceiveFailures() { co_return false; }
Task<wire::MailMutationsResponse> MailboxModel::reconcileMutations(QString) { co_return wire::MailMutationsResponse{}; }

Task<void> MailboxModel::loadMoreThreads(std::optional<wire::MailThreadSummary>) { co_return; }
Task<void> MailboxModel::retryHistoryImport() { co_return; }
void MailboxModel::appendThreadPage(const std::vector<wire::MailThreadSummary>&) {}
QStringList MailboxModel::historyRetryAccountIDs() const { return {}; }
bool MailboxModel::isNonGmailAccount(const QString&) const { return false; }

// Two selectable folders act as filters: "unread" and "starred" come back as they are, and any
// other name, "inbox" included, gives nullopt. The match is exact and case-sensitive.
std::optional<QString> MailboxModel::virtualFolderFilter() const {
  QString folder = selectedFolder();
  if (folder == "unread" || folder == "starred") return folder;
  return std::nullopt;
}

// Pairs with virtualFolderFilter() to turn the selection into a real folder plus a filter:
// "starred" gives "inbox" here with "starred" as the filter, while "sent" gives "sent" with no
// filter. A name added to the filter above therefore starts mapping to the inbox here too.
QString MailboxModel::effectiveFolder() const { return virtualFolderFilter() ? QStringLiteral("inbox") : selectedFolder(); }

void MailboxModel::applyLocalReadChange(bool) {}

}  // namespace pimo::ui
