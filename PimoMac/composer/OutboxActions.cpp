// DraftsOutboxView's tables: the sync badges and conflict texts of a draft,
// the delivery states and action slots of an outbox item. States arrive as
// text and are compared exactly; an unknown one falls to a neutral default.
#include <QtCore/QDateTime>
#include <QtCore/QLocale>

#include <vector>

#include "PimoMac/mail/MailDates.h"

#include "PimoMac/composer/DraftsOutboxView.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

// An absent value equals no text, so callers need no separate check before comparing.
bool is(const std::optional<std::string>& value, const char* text) { return value && *value == text; }

}  // namespace

// A state without a row here reads as "On This Computer", so a newly introduced sync state makes
// no claim about the provider until it gets its own badge.
DraftsOutboxBadge draftSyncBadge(const QString& syncState) {
  if (syncState == QLatin1String("queued"))
    return {tr("Syncing Draft"), QStringLiteral("arrow.triangle.2.circlepath"), &PimoPalette::accent()};
  if (syncState == QLatin1String("synced"))
    return {tr("Synced"), QStringLiteral("checkmark.icloud"), &PimoPalette::success().text};
  if (syncState == QLatin1String("outcome_unknown"))
    return {tr("Checking Draft Sync"), QStringLiteral("questionmark.icloud"), &PimoPalette::warning().text};
  if (syncState == QLatin1String("conflicted"))
    return {tr("Draft Needs Review"), QStringLiteral("exclamationmark.arrow.triangle.2.circlepath"),
            &PimoPalette::error().text};
  if (syncState == QLatin1String("permanent_failure"))
    return {tr("Draft Sync Failed"), QStringLiteral("exclamationmark.icloud"), &PimoPalette::error().text};
  return {tr("On This Computer"), QStringLiteral("laptopcomputer"), &PimoPalette::secondaryText()};
}

// The conflict kind outranks the role: a "remote_deleted" draft whose role is "local" is labelled
// "Deleted from Mail Provider", not as this computer's version. Without one of the two special
// kinds the role decides, and any role but "remote" counts as this computer's side. A draft with
// neither gets no label.
std::optional<ConflictSideLabel> conflictSideLabel(const wire::ComposerDraft& draft) {
  if (is(draft.conflictKind, "mailbox_generation_changed"))
    return ConflictSideLabel{tr("Drafts Mailbox Reset"), QStringLiteral("exclamationmark.arrow.triangle.2.circlepath")};
  if (is(draft.conflictKind, "remote_deleted"))
    return ConflictSideLabel{tr("Deleted from Mail Provider"), QStringLiteral("trash")};
  if (!draft.conflictRole) return std::nullopt;
  if (*draft.conflictRole == "remote")
    return ConflictSideLabel{tr("Mail Provider Version"), QStringLiteral("icloud")};
  return ConflictSideLabel{tr("This Computer Version"), QStringLiteral("desktopcomputer")};
}

// Only the local side that also carries a group id shows the bar; the remote side of a conflict
// gets its label from conflictSideLabel and no choices.
bool showsConflictBar(const wire::ComposerDraft& draft) {
  return is(draft.conflictRole, "local") && draft.conflictGroupId.has_value();
}

// The order is message, the choice that keeps this computer's copy, then the other one.
// conflictConfirmation repeats these button texts for the same kinds, so a change of wording
// belongs in both. An absent or unknown kind gets the plain two-version choice.
ConflictBarTexts conflictBarTexts(const std::optional<std::string>& conflictKind) {
  if (is(conflictKind, "mailbox_generation_changed"))
    return {tr("The mail provider reset its Drafts mailbox. Check another client, then create a new provider copy or discard this computer’s copy."),
            tr("Create New Provider Copy"), tr("Discard This Computer’s Copy")};
  if (is(conflictKind, "remote_deleted"))
    return {tr("Choose whether to restore this draft or accept its deletion."), tr("Restore to Mail Provider"),
            tr("Discard This Computer’s Draft")};
  return {tr("Choose which version to keep before editing or sending."), tr("Keep This Computer’s Version"),
          tr("Use Mail Provider Version")};
}

// The closing flag is true where a version is discarded or replaced, and false where only a new
// provider draft is created.
ConflictConfirmation conflictConfirmation(const std::optional<PendingConflictResolution>& pending) {
  // With nothing pending there is still a title, but an empty message and no text for a confirming
  // button.
  if (!pending) return {tr("Resolve Draft Conflict"), QString(), std::nullopt, false};
  // Only the exact text "keepLocal" selects the keeping side; any other resolution gets the texts
  // for giving up this computer's copy.
  const bool keep = pending->resolution == QLatin1String("keepLocal");
  const auto& kind = pending->draft.conflictKind;
  if (is(kind, "mailbox_generation_changed")) {
    if (keep)
      return {tr("Create a New Provider Copy?"),
              tr("The old provider identity can no longer be verified. Pimo will create one new provider draft from this computer’s copy; check another client first to avoid a duplicate."),
              tr("Create New Provider Copy"), false};
    return {tr("Discard This Computer’s Copy?"),
            tr("This computer’s copy will be deleted. Choose this only after confirming the draft is available in another client or is no longer needed."),
            tr("Discard This Computer’s Copy"), true};
  }
  if (is(kind, "remote_deleted")) {
    if (keep)
      return {tr("Restore This Draft?"),
              tr("A new provider draft will be created from this computer’s version after a guarded absence check."),
              tr("Restore to Mail Provider"), false};
    return {tr("Discard This Computer’s Draft?"),
            tr("The locally changed draft will be discarded. No provider write will be made."),
            tr("Discard This Computer’s Draft"), true};
  }
  // In an ordinary conflict both answers carry the flag, since either way one of two existing
  // versions is lost.
  if (keep)
    return {tr("Replace the Mail Provider Version?"),
            tr("The retained version from this computer will replace the current provider draft after one guarded synchronization."),
            tr("Keep This Computer’s Version"), true};
  return {tr("Use the Mail Provider Version?"),
          tr("The retained version from this computer will be discarded. The provider version is already synchronized and will become editable."),
          tr("Use Mail Provider Version"), true};
}

// Looks at the status alone, not at the time: a queued item reads "Queued" both before and after
// its scheduled moment, while outboxActions tells the two apart.
DraftsOutboxBadge outboxStateBadge(const QString& status) {
  if (status == QLatin1String("queued")) return {tr("Queued"), QStringLiteral("clock"), &PimoPalette::accent()};
  if (status == QLatin1String("sending")) return {tr("Sending"), QStringLiteral("clock"), &PimoPalette::accent()};
  if (status == QLatin1String("failed"))
    return {tr("Failed"), QStringLiteral("exclamationmark.circle.fill"), &PimoPalette::error().text};
  if (status == QLatin1String("deliveryUnknown"))
    return {tr("Delivery Unknown"), QStringLiteral("questionmark.circle.fill"), &PimoPalette::warning().text};
  if (status == QLatin1String("sent"))
    return {tr("Sent"), QStringLiteral("checkmark.circle.fill"), &PimoPalette::success().text};
  if (status == QLatin1String("cancelled"))
    return {tr("Cancelled"), QStringLiteral("xmark.circle"), &PimoPalette::secondaryText()};
  // The status itself is the key: the catalogue may know it, else it shows as it came.
  return {tr(status), QStringLiteral("clock"), &PimoPalette::accent()};
}

// Fills up to three slots in display order: taking the message back, checking on it, and starting
// over. A queued item scheduled at 10000 and seen at 9000, with canCancel, canReconcile, canRetry
// and the stage "sent_copy_pending", gives undoSend, saveSentCopy, retry.
std::vector<OutboxAction> outboxActions(const wire::OutboxItem& item, std::int64_t nowMs) {
  std::vector<OutboxAction> actions;
  const bool queued = item.status == "queued";
  // The comparison is strict: at 9999 an item scheduled at 10000 still waits, at 10000 it no
  // longer does. A missing time counts as 0, which is past for any present-day clock.
  const bool waiting = queued && nowMs < item.scheduledAtMs.value_or(0);
  // Undo Send needs what the centre needs to take the message back: a
  // button that does nothing is not offered.
  if (waiting && item.canCancel) actions.push_back(OutboxAction::undoSend);
  // Complements the line above: an item with canCancel gets exactly one of the two, and Cancel
  // also covers states other than queued.
  if (item.canCancel && !waiting) actions.push_back(OutboxAction::cancel);
  if (item.canReconcile)
    actions.push_back(item.deliveryStage == "sent_copy_pending" ? OutboxAction::saveSentCopy : OutboxAction::checkSent);
  // At most one of these is offered. An existing replacement draft comes first, so that it is
  // opened instead of a second one being created, and either draft action displaces Retry.
  if (item.replacementDraftId)
    actions.push_back(OutboxAction::openNewDraft);
  else if (item.canCreateReplacementDraft)
    actions.push_back(OutboxAction::createReplacementDraft);
  else if (item.canRetry)
    actions.push_back(OutboxAction::retry);
  return actions;
}

// The switch has no default, so a compiler that checks enum switches can point out a new action
// lacking a look. Retry leaves the switch for the final return, which also gives any value outside
// the enum a defined result.
OutboxActionLook outboxActionLook(OutboxAction action) {
  switch (action) {
    case OutboxAction::undoSend:
      return {tr("Undo Send"), QStringLiteral("arrow.uturn.backward"), true, QStringLiteral("outbox.undoSend")};
    case OutboxAction::cancel:
      return {tr("Cancel"), QStringLiteral("xmark"), false, {}};
    case OutboxAction::checkSent:
      return {tr("Check Sent"), QStringLiteral("arrow.clockwise"), true, {}};
    case OutboxAction::saveSentCopy:
      return {tr("Save Sent Copy"), QStringLiteral("arrow.clockwise"), true, {}};
    case OutboxAction::openNewDraft:
      return {tr("Open New Draft"), QStringLiteral("doc.text"), false, {}};
    case OutboxAction::createReplacementDraft:
      return {tr("Create New Draft…"), QStringLiteral("doc.badge.plus"), false,
              QStringLiteral("outbox.createReplacementDraft")};
    case OutboxAction::retry:
      break;
  }
  return {tr("Retry"), QStringLiteral("arrow.clockwise"), true, {}};
}

// Gives the moment at which outboxActions changes its answer for a waiting item, from Undo Send to
// Cancel. The test is the exact opposite of the one there: for a schedule of 10000 it returns
// 10000 at 9999 and nothing at 10000, so a rebuild made on time does not ask for another at the
// same instant.
std::optional<std::int64_t> outboxRebuildAtMs(const wire::OutboxItem& item, std::int64_t nowMs) {
  if (item.status != "queued" || !item.scheduledAtMs || *item.scheduledAtMs <= nowMs) return std::nullopt;
  return item.scheduledAtMs;
}

// The instant is passed on as a UTC date-time together with the application's default locale; no
// conversion to local time happens here.
QString draftsOutboxTimeText(std::int64_t epochMs) {
  return abbreviatedDateTimeText(QDateTime::fromMSecsSinceEpoch(epochMs, Qt::UTC), QLocale());
}

namespace {
// Selects by position instead of copying items: keeping the first and third of three gives the
// positions 0 and 2, in the original order. The positions mean something only for this very
// vector, so both go into the result together.
template <typename T, typename Keeps>
VisibleList<T> visibleItems(SharedValue<std::vector<T>> all, Keeps keeps) {
  std::vector<std::uint32_t> shown;
  shown.reserve(all->size());
  for (std::size_t i = 0; i < all->size(); ++i)
    if (keeps((*all)[i])) shown.push_back(static_cast<std::uint32_t>(i));
  // The shared vector is moved only here, after the loop has finished reading it.
  return VisibleList<T>(std::move(all), std::move(shown));
}
}  // namespace

// Without a filter every draft stays. With one, a draft that has no account id is left out, as it
// cannot be matched to the chosen account.
VisibleList<wire::ComposerDraft> visibleDrafts(SharedValue<std::vector<wire::ComposerDraft>> drafts,
                                               const std::optional<QString>& accountFilter) {
  const std::optional<std::string> account = accountFilter ? std::optional(accountFilter->toStdString()) : std::nullopt;
  // Capturing by reference is sound because visibleItems runs the predicate to the end before it
  // returns and keeps no copy of it.
  return visibleItems(std::move(drafts), [&](const wire::ComposerDraft& draft) {
    return !account || (draft.accountId && *draft.accountId == *account);
  });
}

VisibleList<wire::OutboxItem> visibleOutboxItems(SharedValue<std::vector<wire::OutboxItem>> items,
                                                 const std::optional<QString>& accountFilter) {
  // Converted once, outside the predicate, so the filter text is not turned into UTF-8 again for
  // each item.
  const std::optional<std::string> account = accountFilter ? std::optional(accountFilter->toStdString()) : std::nullopt;
  return visibleItems(std::move(items), [&](const wire::OutboxItem& item) { return !account || item.accountId == *account; });
}

}  // namespace pimo::ui
