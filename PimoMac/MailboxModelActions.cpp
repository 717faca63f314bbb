// Mail actions and their undo, batch changes, Remind Me reminders and
// blocked senders.
//
// Interim bodies: nothing is hidden and no action is sent.
#include "PimoMac/MailboxModel.h"

#include "PimoMac/support/UserDefaults.h"

namespace pimo::ui {

std::optional<QString> MailboxBatchAction::labelID() const {
  if (case_ == Case::applyLabel || case_ == Case::removeLabel) return labelID_;
  return std::nullopt;
}

QString MailboxBatchAction::coreActionName() const {
  switch (case_) {
    case Case::applyLabel: return QStringLiteral("applyLabel");
    case Case::removeLabel: return QStringLiteral("removeLabel");
    case Case::markRead: return QStringLiteral("markRead");
    case Case::markUnread: return QStringLiteral("markUnread");
    case Case::star: return QStringLiteral("star");
    case Case::unstar: return QStringLiteral("unstar");
    case Case::moveToInbox: return QString();
    case Case::archive: return QStringLiteral("archive");
    case Case::trash: return QStringLiteral("trash");
    case Case::spam: return QStringLiteral("spam");
  }
  return {};
}

std::vector<SnoozedMailReminder> loadSnoozedReminders(const QDateTime&, UserDefaults&) { return {}; }
void removeSnoozeEntry(const QString&, const QString&, UserDefaults&) {}
void blockSender(const QString&, UserDefaults&) {}
void unblockSender(const QString&, UserDefaults&) {}
QStringList loadBlockedSenders() { return {}; }
std::optional<QDateTime> nextSnoozeWakeDate() { return std::nullopt; }

std::vector<wire::MailThreadSummary> MailboxModel::filterLocallyHidden(
    const std::vector<wire::MailThreadSummary>& threads) const {
  return threads;
}
void MailboxModel::scheduleSnoozeWake() {}
Task<void> MailboxModel::loadSnoozedMail() { co_return; }
Task<void> MailboxModel::restoreSnoozedThread(SnoozedMailPreview) { co_return; }
Task<void> MailboxModel::blockSender() { co_return; }

Task<void> MailboxModel::performThreadAction(ThreadAction) { co_return; }
Task<void> MailboxModel::performMessageAction(QString, QString) { co_return; }
Task<void> MailboxModel::undoLastAction() { co_return; }
std::optional<QString> MailboxModel::undoActionTitle() const { return std::nullopt; }
void MailboxModel::applyLocalStarChange(bool) {}
void MailboxModel::applyLocalMessageChange(QString, std::optional<bool>, std::optional<bool>) {}

Task<void> MailboxModel::performBatchAction(BatchAction) { co_return; }
Task<void> MailboxModel::undoBatchAction() { co_return; }
Task<QStringList> MailboxModel::sendBatchModify(BatchAction, std::vector<MailThreadSelection>, QString) {
  co_return QStringList{};
}
std::vector<MailboxModel::BatchUndoOperation> MailboxModel::batchUndoOperations(
    const BatchAction&, const std::vector<MailThreadSelection>&, const QString&) {
  return {};
}

}  // namespace pimo::ui
