/*
 * Turns account health, Outbox counts and the column's state into the symbol, texts and flags that
 * the status views show. The functions keep no state and start nothing, so equal input gives equal
 * output. MailStatusInputs::of() gathers what mailStatusSymbol() judges, while the popover calls
 * the row, Outbox and result functions directly. One rule runs through the file: an account
 * without health data counts as needing attention, not as healthy.
 */
#include "PimoMac/mail/MailStatusSummary.h"

#include <algorithm>

#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

MailStatusInputs MailStatusInputs::of(const MailboxModel& mailbox, const ComposerCenterModel* center) {
  MailStatusInputs in;
  in.health = mailbox.receiveHealthState();
  in.activities = mailbox.accountActivities();
  // Without a center the Outbox fields keep their defaults.
  if (center) {
    in.hasOutboxOverview = center->outboxOverview().has_value();
    in.failedOutboxItems = center->failedOutboxItems();
  }
  return in;
}

// Adds up mail changes, drafts and failed receipts that wait for another try: 2, 1 and 0 give 3.
std::int64_t pendingRetryCount(const wire::AccountHealth& health) {
  return health.pendingModifyCount + health.pendingDraftCount + health.pendingReceiveFailureCount;
}

// The first match wins, so the order is the ranking: attention, unknown, retrying, paused, fine.
// With one account paused and another retrying, the retry symbol is shown.
QString mailStatusSymbol(const MailStatusInputs& in) {
  const auto& activities = in.activities;
  const bool healthKnown = in.health == MailboxReceiveHealthState::loaded;
  if (healthKnown && std::any_of(activities.begin(), activities.end(), [](const MailAccountActivity& a) {
        return !a.health || needsAttention(*a.health);
      }))
    return QStringLiteral("exclamationmark.circle");
  // Tested before the unknown case, so a failed message is reported even while account health is
  // not loaded.
  if (in.failedOutboxItems.value_or(0) >= 1) return QStringLiteral("exclamationmark.circle");
  if (!healthKnown || !in.hasOutboxOverview) return QStringLiteral("questionmark.circle");
  const auto retrying = [](const MailAccountActivity& a) {
    if (!a.health) return false;
    const wire::AccountHealth& h = *a.health;
    // A draft error counts only if its code is transient and sync is on; a paused account with
    // such an error can still count through its other conditions.
    return hasTransientError(h) ||
           (h.profile.syncEnabled && h.draftSyncError && isTransientDraftSyncCode(*h.draftSyncError)) ||
           pendingRetryCount(h) > 0;
  };
  if (std::any_of(activities.begin(), activities.end(), retrying)) return QStringLiteral("arrow.clockwise.circle");
  if (std::any_of(activities.begin(), activities.end(),
                  [](const MailAccountActivity& a) { return a.health && !a.health->profile.syncEnabled; }))
    return QStringLiteral("pause.circle");
  return QStringLiteral("checkmark.circle");
}

QString serverCheckResultText(const wire::MailMutationsResponse& response) {
  // Conflicts and failures outrank waiting actions: 1 conflicted, 2 failed and 5 pending report 3
  // unsynced and leave out the 5.
  const std::int64_t unsynced = response.conflictedCount + response.failedCount;
  if (unsynced >= 1)
    return format(tr("Server checked. %lld mail actions are still unsynced. View details for the next step."), unsynced);
  if (response.pendingCount >= 1) return format(tr("%lld mail actions will retry automatically."), response.pendingCount);
  return tr("Mail actions are now synced.");
}

QString serverCheckFailureText() {
  return tr("The mail server could not be checked. Local changes are saved. View details to see the cause.");
}

MailStatusAccountRow mailStatusAccountRow(const MailAccountActivity& activity, const MailStatusColumnState& state,
                                          const QDateTime& now) {
  MailStatusAccountRow row;
  row.accountID = activity.id();
  row.title = displayLabel(activity.account);
  row.address = QString::fromStdString(activity.account.identity);
  row.syncSummary = activity.syncStatusSummary();
  row.summaryIsWarning = !activity.health || needsAttention(*activity.health);
  row.reconnectText = activity.reconnectStatusText(now);
  row.tasks = MailAttentionTask::tasks(activity);
  if (activity.health)
    if (const std::int64_t pending = pendingRetryCount(*activity.health); pending >= 1)
      row.retryText = format(tr("%lld mail items waiting for retry"), pending);
  // The result belongs to the last checked account. While its check runs the message is unset, so
  // no line appears.
  if (state.serverCheckAccountID == row.accountID) row.serverCheckText = state.serverCheckMessage;
  if (activity.needsGmailSignIn())
    row.actionTitle = tr("Sign In Again…");
  else if (activity.canRetrySync())
    row.actionTitle = tr("Retry Sync");
  // An action on one account disables the buttons of all rows, but only its own row shows as busy.
  row.actionsDisabled = state.statusActionAccountID.has_value();
  row.showsBusy = state.statusActionAccountID == row.accountID;
  row.showsAttentionReminder = state.statusAttentionAccountID == row.accountID;
  return row;
}

// A failed action needs attention whatever the health says. After a success the refreshed health
// decides, and an account no longer listed needs none.
bool stillNeedsAttention(bool succeeded, const QString& accountID, const std::vector<MailAccountActivity>& activities) {
  if (!succeeded) return true;
  const auto found = std::find_if(activities.begin(), activities.end(),
                                  [&](const MailAccountActivity& a) { return a.id() == accountID; });
  if (found == activities.end()) return false;
  return !found->health || needsAttention(*found->health);
}

MailStatusOutboxLine mailStatusOutboxLine(std::optional<int> active, std::optional<int> failed) {
  // One missing count makes the whole line unavailable, shown as a warning. With both known, 3
  // queued and 0 failed is plain, while a single failure makes it a warning.
  if (!active || !failed) return {tr("Outbox status unavailable"), true};
  return {format(tr("%lld queued to send · %lld need review"), *active, *failed), *failed >= 1};
}

}  // namespace pimo::ui
