/*
 * Turns one account's health row into what the sheet shows, and holds the drafts the person edits
 * until they are sent. The free functions at the top only read the records passed in: they give
 * the badge, the tile texts and an ordered list of plain row data, so the widgets decide nothing
 * about which problems exist. AccountDetailState copies the health row into its drafts once, in
 * the constructor; later changes to the row leave them alone. Saving goes from the drafts through
 * updateRequest() and sendUpdate() into the model's guarded action, and the recovery buttons are
 * handed to the model by perform(). The notification switch takes neither path and writes to the
 * defaults directly.
 */
#include "PimoMac/settings/AccountDetailState.h"

#include <QtCore/QLocale>

#include <algorithm>

#include "PimoMac/accounts/AccountSettingsModel.h"
#include "PimoMac/app/NativeMailNotificationController.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

// ---- header --------------------------------------------------------------------------

AccountStatusBadge accountStatusBadge(const wire::MailAccount& account, const OptionalAccountHealth& health) {
  const QString attention = QStringLiteral("exclamationmark.circle.fill");
  // Tested before the "ok" status, so an account whose last pass ended well still shows a warning
  // while needsAttention holds.
  if (health && needsAttention(*health)) {
    if (hasMailSyncProblem(*health)) return {tr("Needs attention"), attention, AccountDetailBadgeTone::warning};
    return {tr("Some Mail Is Not Synced"), attention, AccountDetailBadgeTone::warning};
  }
  // An absent status compares unequal to "ok", and the completion is tested for presence, not for
  // a nonzero value. Status "ok" without a completion time therefore falls through to the lines
  // below.
  if (health && health->profile.syncEnabled && health->state.lastSyncStatus == std::optional<std::string>("ok") &&
      health->state.lastSyncCompletedMs)
    return {tr("Up to date"), QStringLiteral("checkmark.circle.fill"), AccountDetailBadgeTone::success};
  const QString retry = QStringLiteral("arrow.clockwise");
  if (health && hasTransientError(*health)) return {tr("Reconnecting this account…"), retry, AccountDetailBadgeTone::neutral};
  // The fallback also serves an account without a health row, so the summary is asked for with an
  // empty optional in that case.
  const MailAccountActivity activity{account, health};
  return {activity.syncStatusSummary(), retry, AccountDetailBadgeTone::neutral};
}

// ---- tiles ---------------------------------------------------------------------------

QString lastSyncText(const wire::AccountHealth& health) {
  // A completion time wins over the status: an account that finished once and now has the status
  // "error" still shows the time, and the badge has to carry the warning.
  if (const auto& completed = health.state.lastSyncCompletedMs) {
    // The stored value is UTC milliseconds; without toLocalTime() a sync completed at 14:30 in a
    // UTC+2 zone would read 12:30.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(*completed, Qt::UTC).toLocalTime();
    return QLocale().toString(when.time(), QLocale::ShortFormat);
  }
  if (health.state.lastSyncStatus == std::optional<std::string>("error")) return tr("Needs attention");
  return tr("Not yet");
}

QString messageCountText(const wire::AccountHealth& health) {
  // The cast selects the qlonglong overload of toString; 12345 reads "12,345" in an English
  // locale.
  return QLocale().toString(static_cast<qlonglong>(health.state.inboxTotal));
}

QString localStorageText(const wire::AccountHealth& health) {
  // Steps of 1000, not 1024, with one decimal: 1,500,000 bytes give 1.5 MB. Sizes below 1000 are
  // written as whole bytes.
  return QLocale().formattedDataSize(health.state.storageBytes, 1, QLocale::DataSizeSIFormat);
}

// ---- synchronization problems --------------------------------------------------------

const std::vector<QString>& autoRetriedDraftSyncErrors() {
  // Built on the first call and kept for the life of the program, so callers may hold the returned
  // reference.
  static const std::vector<QString> codes{
      QStringLiteral("IMAP_DRAFT_SCAN_NETWORK_FAILED"),  QStringLiteral("IMAP_DRAFT_SCAN_INCOMPLETE"),
      QStringLiteral("IMAP_DRAFT_LOCAL_STORAGE_FAILED"), QStringLiteral("DRAFT_SCAN_LOCAL_STATE_FAILED"),
      QStringLiteral("GMAIL_DRAFT_GET_NETWORK"),         QStringLiteral("GMAIL_DRAFT_LIST_NETWORK"),
      QStringLiteral("GMAIL_DRAFT_RATE_LIMITED"),        QStringLiteral("GMAIL_DRAFT_PROVIDER_TIMEOUT"),
      QStringLiteral("GMAIL_DRAFT_PROVIDER_TRANSIENT")};
  return codes;
}

// With automatic sync off nothing counts as retrying itself. GMAIL_DRAFT_RATE_LIMITED then gives
// the warning text and the "View These Drafts" button; with sync on, the same code gives the quiet
// message and, without conflicted or failed drafts, no button.
bool draftSyncErrorRetriesItself(const wire::AccountHealth& health) {
  if (!health.profile.syncEnabled || !health.draftSyncError) return false;
  const QString code = QString::fromStdString(*health.draftSyncError);
  const auto& codes = autoRetriedDraftSyncErrors();
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

bool viewDraftsShown(const wire::AccountHealth& health) {
  // Conflicted or failed drafts need the person whatever the error says, so this is decided before
  // the error code is looked at.
  if (health.conflictedDraftCount + health.failedDraftCount >= 1) return true;
  return health.draftSyncError.has_value() && !draftSyncErrorRetriesItself(health);
}

namespace {

using Kind = SyncProblemRow::Kind;

// Rows without an identifier keep an empty one, which the view takes as "set no object name".
SyncProblemRow countRow(QString title, std::int64_t count, SyncProblemColor color, const char* identifier = "") {
  SyncProblemRow row;
  row.kind = Kind::count;
  row.title = std::move(title);
  row.count = count;
  row.color = color;
  row.identifier = QString::fromLatin1(identifier);
  return row;
}

SyncProblemRow headerRow(QString title, const char* anchor) {
  SyncProblemRow row;
  row.kind = Kind::header;
  row.title = std::move(title);
  row.anchor = QString::fromLatin1(anchor);
  return row;
}

SyncProblemRow captionRow(QString text) {
  SyncProblemRow row;
  row.kind = Kind::caption;
  row.title = std::move(text);
  row.color = SyncProblemColor::secondary;
  return row;
}

// The one place that makes button rows. It always fills in the action, and the view dereferences
// that optional without a test, so a button row built elsewhere must set it too.
SyncProblemRow buttonRow(QString title, const char* symbol, SyncProblemAction action, const char* identifier) {
  SyncProblemRow row;
  row.kind = Kind::button;
  row.title = std::move(title);
  row.symbol = QString::fromLatin1(symbol);
  row.action = action;
  row.identifier = QString::fromLatin1(identifier);
  return row;
}

// Pass selectable as true for error lines a person may want to copy; the fixed draft sentences and
// the reconnect line pass false.
SyncProblemRow messageRow(QString text, SyncProblemColor color, bool selectable) {
  SyncProblemRow row;
  row.kind = Kind::message;
  row.title = std::move(text);
  row.color = color;
  row.selectable = selectable;
  return row;
}

}  // namespace

// Appends the groups in display order: pending drafts, mailbox folders, message recovery, draft
// sync, mail actions, and last the account's own sync error. Each group tests its own counters, so
// several can appear together. The clock is passed in and serves only the reconnect line at the
// end.
std::vector<SyncProblemRow> syncProblemRows(const wire::MailAccount& account, const wire::AccountHealth& health,
                                            const QDateTime& now) {
  std::vector<SyncProblemRow> rows;
  const auto red = SyncProblemColor::red;
  const auto warning = SyncProblemColor::warning;
  if (health.pendingDraftCount >= 1)
    rows.push_back(countRow(tr("Drafts Syncing"), health.pendingDraftCount, SyncProblemColor::plain));
  if (health.mailboxSyncFailureCount >= 1) {
    rows.push_back(countRow(tr("Mailbox Folder Sync Failures"), health.mailboxSyncFailureCount, red));
    rows.push_back(captionRow(tr(
        "Some server folders could not be synchronized. Inbox remains available, but those folders may be "
        "incomplete.")));
    rows.push_back(buttonRow(tr("Retry Mailbox Synchronization"), "arrow.clockwise", SyncProblemAction::retryMailboxSync,
                             "settings.accountDetail.retryMailboxSync"));
  }
  // A counter below 1 counts as nothing, also in a sum.
  auto positive = [](std::int64_t value) { return std::max<std::int64_t>(value, 0); };
  // Clamping keeps the header in step with the rows under it: with pending -1 and blocked 1 a raw
  // sum is 0 and would drop the header, while the clamped sum is 1 and the blocked row has its
  // title.
  if (positive(health.pendingReceiveFailureCount) + positive(health.blockedReceiveFailureCount) >= 1)
    rows.push_back(headerRow(tr("Message Recovery"), "receive"));
  if (health.pendingReceiveFailureCount >= 1)
    rows.push_back(countRow(tr("Messages Awaiting Recovery"), health.pendingReceiveFailureCount, SyncProblemColor::plain,
                            "settings.accountDetail.pendingReceiveFailures"));
  if (health.blockedReceiveFailureCount >= 1) {
    rows.push_back(countRow(tr("Messages Requiring Recovery"), health.blockedReceiveFailureCount, red,
                            "settings.accountDetail.blockedReceiveFailures"));
    rows.push_back(captionRow(tr(
        "Pimo kept durable recovery records for these messages and did not advance past them as if synchronization "
        "had succeeded.")));
    rows.push_back(buttonRow(tr("Retry Message Recovery"), "arrow.clockwise", SyncProblemAction::retryMessageRecovery,
                             "settings.accountDetail.retryReceiveFailures"));
  }
  // An error code alone is enough for the header, since it adds a message and a details row even
  // when both counters are 0.
  if (positive(health.conflictedDraftCount) + positive(health.failedDraftCount) >= 1 || health.draftSyncError)
    rows.push_back(headerRow(tr("Drafts Not Fully Synced"), "draftSync"));
  if (health.conflictedDraftCount >= 1) {
    rows.push_back(countRow(tr("Drafts Needing Review"), health.conflictedDraftCount, warning));
    rows.push_back(captionRow(tr(
        "Open Drafts & Outbox to review the retained local version before making another remote change.")));
  }
  if (health.failedDraftCount >= 1) {
    rows.push_back(countRow(tr("Draft Sync Failures"), health.failedDraftCount, red));
    rows.push_back(captionRow(tr(
        "The affected drafts remain saved on this computer. Review account authorization and the draft status before "
        "retrying.")));
  }
  if (health.draftSyncError) {
    // Picks only the sentence; the raw code follows in the details row in either case. With one
    // failed draft and a code that retries itself, the quiet sentence and the "View These Drafts"
    // button appear together.
    if (draftSyncErrorRetriesItself(health))
      rows.push_back(messageRow(tr("Draft sync will retry automatically. Local drafts are saved."),
                                SyncProblemColor::tertiaryText, false));
    else
      rows.push_back(
          messageRow(tr("Your drafts are saved on this computer. Open them to review unsynced or conflicting versions."),
                     SyncProblemColor::warningText, false));
    SyncProblemRow details;
    details.kind = Kind::technicalDetails;
    details.title = tr("Technical Details");
    details.detail = QString::fromStdString(*health.draftSyncError);
    details.color = SyncProblemColor::secondary;
    details.selectable = true;
    rows.push_back(details);
  }
  // Comes after the details row so that the button closes the draft group, whether counters or the
  // error code brought it up.
  if (viewDraftsShown(health))
    rows.push_back(buttonRow(tr("View These Drafts"), "doc.text", SyncProblemAction::viewDrafts,
                             "settings.accountDetail.viewDrafts"));
  // The three counters below share this header, so it has to appear when any one of them is
  // positive. Waiting and uncertain actions each bring their own button; failed ones bring only a
  // caption.
  if (positive(health.pendingModifyCount) + positive(health.failedModifyCount) +
          positive(health.conflictedModifyCount) >=
      1)
    rows.push_back(headerRow(tr("Mail Actions Not Synced"), "serverChanges"));
  if (health.pendingModifyCount >= 1) {
    rows.push_back(countRow(tr("Mail Actions Waiting to Sync"), health.pendingModifyCount, SyncProblemColor::plain,
                            "settings.accountDetail.pendingMutations"));
    rows.push_back(buttonRow(tr("Retry Mail Actions"), "arrow.clockwise", SyncProblemAction::retryMailActions,
                             "settings.accountDetail.retryMutations"));
  }
  if (health.conflictedModifyCount >= 1) {
    rows.push_back(countRow(tr("Mail Actions Awaiting Server Check"), health.conflictedModifyCount, warning,
                            "settings.accountDetail.conflictedMutations"));
    rows.push_back(captionRow(tr(
        "Some actions, such as marking mail read or moving it, have not synced. Pimo checks the server before "
        "retrying an uncertain result.")));
    rows.push_back(buttonRow(tr("Check Mail Server"), "arrow.triangle.2.circlepath", SyncProblemAction::checkMailServer,
                             "settings.accountDetail.reconcileMutations"));
  }
  if (health.failedModifyCount >= 1) {
    rows.push_back(countRow(tr("Mail Actions That Could Not Sync"), health.failedModifyCount, red,
                            "settings.accountDetail.failedMutations"));
    rows.push_back(captionRow(tr(
        "Review this account's authentication and server capabilities. These changes are retained and will not be "
        "discarded automatically.")));
  }
  // Depends on the error text alone, not on lastSyncStatus. An empty text is treated like none,
  // which avoids a blank line in the card.
  if (health.state.lastSyncError && !health.state.lastSyncError->empty()) {
    // A transient error is replaced by the recovery message, so the core's raw text is shown only
    // for errors that are not expected to pass by themselves.
    if (hasTransientError(health))
      rows.push_back(messageRow(automaticRecoveryMessage(health), SyncProblemColor::tertiaryText, true));
    else
      rows.push_back(
          messageRow(QString::fromStdString(*health.state.lastSyncError), SyncProblemColor::dangerText, true));
    // Sits inside the error block: without an error text there is no reconnect line, whatever the
    // activity would report.
    const MailAccountActivity activity{account, health};
    if (const std::optional<QString> reconnect = activity.reconnectStatusText(now))
      rows.push_back(messageRow(*reconnect, SyncProblemColor::secondary, false));
  }
  return rows;
}

// ---- the sheet's state ---------------------------------------------------------------

AccountDetailState::AccountDetailState(wire::MailAccount account, OptionalAccountHealth health,
                                       const std::set<QString>& mutedAccountIDs, QObject* parent)
    : QObject(parent), account_(std::move(account)) {
  // account was moved into account_ by the initializer, so the body must read the member and not
  // the parameter.
  if (health) {
    const wire::AccountProfile& profile = health->profile;
    // The override wins whenever it is present, even as an empty text; only an absent one falls
    // back to the account's own name, and an absent name to an empty draft.
    setDisplayNameDraft(QString::fromStdString(profile.displayNameOverride.value_or(account_.displayName.value_or(""))));
    setSyncWindowDays(profile.syncWindowDays);
    setSyncEnabled(profile.syncEnabled);
    setShowInAllInboxes(profile.showInAllInboxes);
    setSignatureDraft(QString::fromStdString(profile.signatureHtml.value_or("")));
  } else {
    setDisplayNameDraft(QString::fromStdString(account_.displayName.value_or("")));
    setSyncWindowDays(30);
    setSyncEnabled(true);
    setShowInAllInboxes(true);
  }
  // The set lists muted accounts, so membership is negated: an id that is not in it starts with
  // the switch on.
  setNotificationsEnabled(!mutedAccountIDs.contains(accountID()));
  // Must stay last: profile above refers into health, and moving the row away earlier would leave
  // the drafts reading a moved-from object.
  setHealth(std::move(health));
}

// Reads the draft, not the stored name, so the title follows the typing. Only a completely empty
// draft falls back to the address; one of blanks is shown as typed.
QString AccountDetailState::headerTitle() const {
  const QString name = displayNameDraft();
  return name.isEmpty() ? QString::fromStdString(account_.identity) : name;
}

// Fills in every draft, changed or not. An account without an override whose displayName is "Work"
// therefore sends "Work" as displayNameOverride even if the field was never touched.
wire::AccountUpdateRequest AccountDetailState::updateRequest() const {
  wire::AccountUpdateRequest request;
  request.accountId = account_.accountId;
  request.displayNameOverride = displayNameDraft().toStdString();
  request.syncWindowDays = syncWindowDays();
  request.syncEnabled = syncEnabled();
  request.showInAllInboxes = showInAllInboxes();
  request.signatureHtml = signatureDraft().toStdString();
  return request;
}

namespace {

// The request is taken by value so that the coroutine frame owns it while the call is suspended.
// The repository is only pointed to and must outlive the task.
Task<void> sendUpdate(const AccountRepository* repository, wire::AccountUpdateRequest request) {
  (void)co_await repository->update(std::move(request));
}

}  // namespace

Task<bool> AccountDetailState::save(AccountSettingsModel& model) {
  // The drafts as they are at the press; later edits stay in the fields.
  const wire::AccountUpdateRequest request = updateRequest();
  const AccountRepository* repository = &model.repository();
  // An ordinary lambda that calls a coroutine, not a coroutine itself: a coroutine lambda would
  // read its captures from the lambda object after resuming. Each call copies the captured
  // request, so running the operation again would send the same drafts.
  auto operation = [repository, request] { return sendUpdate(repository, request); };
  // The model is held by reference across this wait and has to live until it ends. Afterwards only
  // the local result is read, no member of the state.
  const bool saved = co_await model.performAccountAction(accountID(), tr("Account settings saved."), operation);
  co_return saved;
}

Task<bool> AccountDetailState::makeDefault(AccountSettingsModel& model) {
  const bool done = co_await model.setDefaultAccount(accountID());
  co_return done;
}

// The id is copied first, and after each wait only the local result is touched. The switch has no
// default label, so a compiler can point out an action added to the enum but not handled here.
Task<bool> AccountDetailState::perform(SyncProblemAction action, AccountSettingsModel& model) {
  const QString id = accountID();
  bool done = false;
  switch (action) {
    // The folder retry is a refresh of the whole account; no narrower call is made.
    case SyncProblemAction::retryMailboxSync:
      done = co_await model.refreshAccount(id);
      break;
    case SyncProblemAction::retryMessageRecovery:
      done = co_await model.retryReceiveFailures(id);
      break;
    case SyncProblemAction::retryMailActions:
      done = co_await model.retryMutations(id);
      break;
    case SyncProblemAction::checkMailServer:
      done = co_await model.reconcileMutations(id);
      break;
    // Leaves done false, so a caller must not take false for this action as a failed attempt.
    case SyncProblemAction::viewDrafts:
      break;  // a window, not an account action (the view opens it)
  }
  co_return done;
}

// Independent of save(): the switch is not part of updateRequest(), so cancelling the sheet does
// not take the change back.
void AccountDetailState::changeNotifications(bool enabled, UserDefaults& defaults) {
  setNotificationsEnabled(enabled);
  NativeMailNotificationController::setNotificationsEnabled(defaults, enabled, accountID());
}

}  // namespace pimo::ui

#include "moc_AccountDetailState.cpp"
