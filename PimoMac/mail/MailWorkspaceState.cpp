/*
 * Computes the mail workspace's decisions from plain values and the mailbox's state, and changes
 * nothing itself. Rows are filtered by category, turned into selection keys, and stepped through
 * by index. The menu state joins the same filter and the same keys with the mailbox's selection,
 * so menus and list agree on what is visible and selected. Keys match only if they are built by
 * the same function as those they are compared with.
 */
#include "PimoMac/mail/MailWorkspaceState.h"

namespace pimo::ui {

WorkspaceLayout workspaceLayoutFor(double contentWidth) {
  // Widest bound first, both bounds inclusive: 1160 is wide, 1159.5 is medium, 920 is medium and
  // 919 is compact.
  if (contentWidth >= kWideWorkspaceWidth) return WorkspaceLayout::wide;
  if (contentWidth >= kMediumWorkspaceWidth) return WorkspaceLayout::medium;
  return WorkspaceLayout::compact;
}

QString workspaceLayoutName(WorkspaceLayout layout) {
  switch (layout) {
    case WorkspaceLayout::wide: return QStringLiteral("wide");
    case WorkspaceLayout::medium: return QStringLiteral("medium");
    case WorkspaceLayout::compact: return QStringLiteral("compact");
  }
  return {};
}

std::optional<InitialPresentationStage> initialPresentationStageFromRawValue(int raw) {
  // Checked before the cast, which would accept a number that names no stage.
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<InitialPresentationStage>(raw);
}

std::vector<wire::MailThreadSummary> visibleThreads(const std::vector<wire::MailThreadSummary>& threads,
                                                    MailListCategory category) {
  auto kept = [category](const wire::MailThreadSummary& summary) {
    switch (category) {
      case MailListCategory::unread: return summary.unread;
      case MailListCategory::starred: return summary.starred;
      case MailListCategory::attachments: return summary.hasAttachment;
      case MailListCategory::newsletters: return summary.isNewsletter;
      case MailListCategory::all: return true;
    }
    return true;
  };
  std::vector<wire::MailThreadSummary> out;
  for (const auto& summary : threads)
    if (kept(summary)) out.push_back(summary);
  return out;
}

QString threadSelectionKey(const wire::MailThreadSummary& summary) {
  return mailThreadKey(QString::fromStdString(summary.accountId), QString::fromStdString(summary.threadId));
}

QStringList threadSelectionKeys(const std::vector<wire::MailThreadSummary>& threads) {
  QStringList keys;
  keys.reserve(static_cast<qsizetype>(threads.size()));
  for (const auto& summary : threads) keys.push_back(threadSelectionKey(summary));
  return keys;
}

std::optional<qsizetype> adjacentThreadIndex(const std::optional<QString>& currentKey, const QStringList& keys,
                                             int step) {
  if (keys.isEmpty() || (step != 1 && step != -1)) return std::nullopt;
  if (currentKey) {
    // A key that is not found gives -1 and falls through to the end of the list chosen by the
    // direction.
    const qsizetype at = keys.indexOf(*currentKey);
    if (at >= 0) {
      const qsizetype target = at + step;
      // With three keys, +1 from index 1 gives 2, and +1 from index 2 gives none.
      if (target < 0 || target >= keys.size()) return std::nullopt;
      return target;
    }
  }
  return step == 1 ? qsizetype(0) : keys.size() - 1;
}

MailTriageState triageActionsState(const MailboxModel& mailbox, MacWorkspace workspace, MailListCategory category) {
  // Every source is read before anything branches on one (BindView.h).
  const auto threads = mailbox.threads();
  const bool searching = mailbox.hasSearchQuery();
  const auto selectionIDs = mailbox.selectedThreadSelectionIDs();
  const bool performing = mailbox.isPerformingThreadAction();
  const bool threadSelected = mailbox.selectedThreadID().has_value();
  const bool selectedUnread = mailbox.selectedThreadIsUnread();
  const std::optional<QString> undoTitle = mailbox.undoActionTitle();

  MailTriageState state;
  const bool mail = workspace == MacWorkspace::mail;
  // Judged on the filtered rows: a loaded list without a starred thread cannot be navigated under
  // the starred category.
  const bool anyVisible = !visibleThreads(threads, category).empty();
  state.canNavigate = mail && anyVisible && !searching;
  state.canActOnSelection = mail && threadSelected && !selectionIDs.isEmpty() && !performing;
  state.selectionCount = selectionIDs.size();
  if (selectionIDs.size() > 1) {
    for (const auto& summary : threads) {
      if (!summary.unread) continue;
      // Only loaded rows are looked at, so a selected key without a row does not count as unread.
      if (selectionIDs.contains(threadSelectionKey(summary))) {
        state.selectionIsUnread = true;
        break;
      }
    }
  } else {
    // With one or no selected key the open thread decides, which the mailbox can answer even when
    // that thread has no row in the list.
    state.selectionIsUnread = selectedUnread;
  }
  // While an action runs, or outside the mail workspace, the title stays none and the menu has no
  // undo to offer.
  if (mail && !performing) state.undoTitle = undoTitle;
  return state;
}

QString readerRequestThreadKey(const std::optional<QString>& accountID, const std::optional<QString>& threadID) {
  // Joined with ":" and not with the separator of mailThreadKey, so this key cannot be compared
  // with a selection key. Account "a1" without a thread gives "a1:".
  return accountID.value_or(QString()) + QLatin1Char(':') + threadID.value_or(QString());
}

}  // namespace pimo::ui
