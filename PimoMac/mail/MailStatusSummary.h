// What the mail status says, decided without a widget: the one-symbol
// summary the toolbar and the more-actions menu show, the texts of a server
// check, and which elements an account's row of the status popover holds.
//
//   const QString symbol = mailStatusSymbol(MailStatusInputs::of(mailbox, center));
//   const MailStatusAccountRow row = mailStatusAccountRow(activity, columnState);
//   message = serverCheckResultText(response);
//
// Pure functions over plain inputs; the ::of helper reads the models'
// bindable state. GUI thread only.
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/wire/MailChangeCommands.h"

namespace pimo::ui {

class ComposerCenterModel;

// What the status symbol is computed from.
struct MailStatusInputs {
  MailboxReceiveHealthState health = MailboxReceiveHealthState::unknown;
  std::vector<MailAccountActivity> activities;  // in account order
  bool hasOutboxOverview = false;
  std::optional<int> failedOutboxItems;  // none: the overview is not known
  // The centre may be absent (no outbox known then).
  static MailStatusInputs of(const MailboxModel& mailbox, const ComposerCenterModel* center);
};

// The six steps, first match wins: "exclamationmark.circle" (health known
// and an account without health or needing attention; or a failed outbox
// item), "questionmark.circle" (health or outbox not known),
// "arrow.clockwise.circle" (an account retrying by itself or with pending
// items), "pause.circle" (an account with sync off), "checkmark.circle".
QString mailStatusSymbol(const MailStatusInputs& inputs);

// The account's pending mail actions, drafts and receive failures together.
std::int64_t pendingRetryCount(const wire::AccountHealth& health);

// The result of a server check ("mail.reconcileMutations"), and of one that
// failed.
QString serverCheckResultText(const wire::MailMutationsResponse& response);
QString serverCheckFailureText();

// The column's state that the popover's account rows read.
struct MailStatusColumnState {
  std::optional<QString> statusActionAccountID;  // an account action or server check runs
  std::optional<QString> statusAttentionAccountID;
  std::optional<QString> serverCheckMessage;
  std::optional<QString> serverCheckAccountID;
  bool operator==(const MailStatusColumnState&) const = default;
};

// One account's row of the popover: each optional element is present only
// under its rule.
struct MailStatusAccountRow {
  QString accountID;
  QString title;              // display name, else identity
  QString address;            // the identity, for assistive technologies
  QString syncSummary;
  bool summaryIsWarning = false;  // no health, or health that needs attention
  std::optional<QString> reconnectText;
  std::vector<MailAttentionTask> tasks;
  std::optional<QString> retryText;        // "%lld mail items waiting for retry"
  std::optional<QString> serverCheckText;  // the last check's result for this account
  std::optional<QString> actionTitle;      // "Sign In Again…" or "Retry Sync"
  bool actionsDisabled = false;            // any account's action runs
  bool showsBusy = false;                  // this account's action runs
  bool showsAttentionReminder = false;
  bool operator==(const MailStatusAccountRow&) const = default;
};

MailStatusAccountRow mailStatusAccountRow(const MailAccountActivity& activity, const MailStatusColumnState& state,
                                          const QDateTime& now);

// Whether the account still needs attention after an account action that
// answered `succeeded`, looked up in the activities as they are now.
bool stillNeedsAttention(bool succeeded, const QString& accountID, const std::vector<MailAccountActivity>& activities);

// "%lld queued to send · %lld need review", or "Outbox status unavailable"
// when either count is unknown; the flag tells the warning colour.
struct MailStatusOutboxLine {
  QString text;
  bool isWarning = false;
  bool operator==(const MailStatusOutboxLine&) const = default;
};
MailStatusOutboxLine mailStatusOutboxLine(std::optional<int> active, std::optional<int> failed);

}  // namespace pimo::ui
