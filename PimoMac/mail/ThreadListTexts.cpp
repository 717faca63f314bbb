/*
 * Turns mailbox state into the words, symbols and states of the thread list in two steps: an "of"
 * function copies what is needed from the mailbox into a plain struct, then a free function
 * decides from that struct alone. The decisions are mostly chains of early returns, so the order
 * of the tests is the priority of the states. The header count and the status line both take their
 * conversation number from conversationCount. The empty-mailbox state and the older-mail footer
 * both read MailboxRecoveryInputs, and the footer's title and actions each derive the state again
 * through olderMailFooterState, so they agree when given the same inputs.
 */
#include "PimoMac/mail/ThreadListTexts.h"

#include <QtCore/QStringList>

#include <algorithm>

#include "PimoMac/mail/MailDates.h"
#include "PimoMac/mail/MailPlainText.h"
#include "PimoMac/mail/MailFolderPresentation.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The result points into the caller's vector, so it is valid only while that vector lives
// unchanged. Null means the folder has no entry; with duplicate entries the first one wins.
const wire::MailFolderStat* statOf(const std::vector<wire::MailFolderStat>& stats, const QString& folder) {
  const std::string key = folder.toStdString();
  for (const auto& stat : stats)
    if (stat.folder == key) return &stat;
  return nullptr;
}

// The statistics entry of the count: the inbox's for the "unread" folder.
const wire::MailFolderStat* countStat(const std::vector<wire::MailFolderStat>& stats, const QString& folder) {
  return statOf(stats, folder == QLatin1String("unread") ? QStringLiteral("inbox") : folder);
}

// With an inbox entry of total 120 and unread 7, the folder "inbox" gives 120 and "unread" gives
// 7. Without an entry the number of loaded threads stands in.
std::int64_t conversationCount(const std::vector<wire::MailFolderStat>& stats, const QString& folder,
                               std::int64_t loaded) {
  const wire::MailFolderStat* stat = countStat(stats, folder);
  if (!stat) return loaded;
  return folder == QLatin1String("unread") ? stat->unread : stat->total;
}

// The template argument is spelled out because std::max cannot deduce one type from an int64_t and
// the int literal 0.
std::int64_t atLeastZero(std::int64_t value) { return std::max<std::int64_t>(value, 0); }

}  // namespace

// ---- categories ----------------------------------------------------------------------

const std::vector<MailListCategory>& allMailListCategories() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // returned reference.
  static const std::vector<MailListCategory> all{MailListCategory::unread, MailListCategory::starred,
                                                 MailListCategory::attachments, MailListCategory::newsletters,
                                                 MailListCategory::all};
  return all;
}

QString mailListCategoryTitle(MailListCategory category) {
  switch (category) {
    case MailListCategory::unread: return tr("Unread");
    case MailListCategory::starred: return tr("Starred");
    case MailListCategory::attachments: return tr("Attachments");
    case MailListCategory::newsletters: return tr("Newsletters");
    // Leaves the switch for the return below, which also catches a value outside the enum. Having
    // no default label lets the compiler warn when a new category is not handled here.
    case MailListCategory::all: break;
  }
  return tr("All");
}

QString mailListCategorySymbol(MailListCategory category) {
  switch (category) {
    case MailListCategory::unread: return QStringLiteral("envelope.badge");
    case MailListCategory::starred: return QStringLiteral("star");
    case MailListCategory::attachments: return QStringLiteral("paperclip");
    case MailListCategory::newsletters: return QStringLiteral("megaphone");
    case MailListCategory::all: break;
  }
  return QStringLiteral("tray.full");
}

QString mailListCategoryIdentifier(MailListCategory category) {
  return QStringLiteral("mail.category.") + mailListCategoryRawValue(category);
}

// ---- the main content ------------------------------------------------------------------

ThreadListContentInputs ThreadListContentInputs::of(const MailboxModel& mailbox, bool hasCategoryThreads) {
  // The values fill the struct by position. Several neighbours are bool, so reordering the fields
  // in the header without changing this line would still compile and mix them up.
  return {mailbox.hasSearchQuery(), !mailbox.accounts().empty(), mailbox.loadState(), !mailbox.storedThreads().empty(),
          mailbox.receiveHealthState(), hasCategoryThreads};
}

ThreadListContent threadListContent(const ThreadListContentInputs& in) {
  using Case = MailboxLoadState::Case;
  // A query outranks everything below, even a mailbox that has no accounts or is still loading.
  if (in.hasSearchQuery) return ThreadListContent::search;
  // An empty account list counts only after the load has finished. Before that it falls through,
  // so a first load shows the loading state instead of "No Accounts".
  if (!in.hasAccounts && in.loadState.is(Case::loaded)) return ThreadListContent::noAccounts;
  // Loading and failure take over the column only while no thread is stored. Once there are
  // threads, a reload or a failed load leaves them on screen.
  if (!in.hasThreads) {
    if (in.loadState.is(Case::loading)) return ThreadListContent::loading;
    if (in.loadState.is(Case::failed)) return ThreadListContent::unavailable;
    if (in.receiveHealth == MailboxReceiveHealthState::loading) return ThreadListContent::checkingRecovery;
    // Unavailable and unknown health also end here; emptyMailboxState tells them apart from a
    // mailbox that is really empty.
    return ThreadListContent::emptyMailbox;
  }
  if (!in.hasCategoryThreads) return ThreadListContent::emptyCategory;
  return ThreadListContent::list;
}

// ---- header texts --------------------------------------------------------------------------

QString listTitle(const std::optional<QString>& selectedFolderTitle, bool allAccounts, const QString& folder,
                  const std::vector<wire::MailFolderStat>& folderStats) {
  // Presence decides, not content: a title that is present but empty is still used.
  if (selectedFolderTitle) return *selectedFolderTitle;
  if (allAccounts && folder == QLatin1String("inbox")) return tr("All Inboxes");
  std::optional<QString> displayName;
  if (const wire::MailFolderStat* stat = statOf(folderStats, folder); stat && stat->displayName)
    displayName = qs(*stat->displayName);
  return MailFolderPresentation(folder, displayName).title;
}

QString listTitle(const MailboxModel& mailbox) {
  // No selected account means that all accounts are shown, which is what turns the inbox title
  // into "All Inboxes".
  return listTitle(mailbox.selectedFolderTitle(), !mailbox.selectedAccountID().has_value(), mailbox.selectedFolder(),
                   mailbox.folderStats());
}

ListCountInputs ListCountInputs::of(const MailboxModel& mailbox, MailListCategory category,
                                    std::int64_t categoryThreadCount) {
  ListCountInputs in;
  in.selectedCount = mailbox.selectedThreadSelectionIDs().size();
  in.hasSearchQuery = mailbox.hasSearchQuery();
  in.searchResultCount = static_cast<std::int64_t>(mailbox.searchResults().size());
  in.category = category;
  in.categoryThreadCount = categoryThreadCount;
  in.isSyncing = mailbox.isSyncingMailboxInScope();
  in.isLoadingMore = mailbox.isLoadingMoreThreads();
  in.folder = mailbox.selectedFolder();
  in.folderStats = mailbox.folderStats();
  in.loadedThreadCount = static_cast<std::int64_t>(mailbox.storedThreads().size());
  return in;
}

QString listCountText(const ListCountInputs& in) {
  // A single selected thread is not announced; the text changes from two upwards. During a search
  // the selection is ignored and the number of matches shows instead.
  if (in.selectedCount >= 2 && !in.hasSearchQuery) return format(tr("%lld selected"), in.selectedCount);
  if (in.hasSearchQuery) return format(tr("%lld matches"), in.searchResultCount);
  // A filtered category reports the caller's row count, since the folder statistics do not break
  // down by category. It also never gets the syncing or importing suffix.
  if (in.category != MailListCategory::all) return format(tr("%lld conversations"), in.categoryThreadCount);
  const std::int64_t count = conversationCount(in.folderStats, in.folder, in.loadedThreadCount);
  // Tested before loading more, so when both run the header speaks of syncing. listStatusLine uses
  // the same order, which keeps the two texts in step.
  if (in.isSyncing) return format(tr("%lld conversations · Syncing"), count);
  if (in.isLoadingMore) return format(tr("%lld conversations · Importing older mail"), count);
  return format(tr("%lld conversations"), count);
}

ListStatusInputs ListStatusInputs::of(const MailboxModel& mailbox, MailListCategory category) {
  ListStatusInputs in;
  in.category = category;
  in.hasSearchQuery = mailbox.hasSearchQuery();
  in.isSyncing = mailbox.isSyncingMailboxInScope();
  in.isLoadingMore = mailbox.isLoadingMoreThreads();
  in.folder = mailbox.selectedFolder();
  in.folderStats = mailbox.folderStats();
  const auto& threads = mailbox.storedThreads();
  in.loadedThreadCount = static_cast<std::int64_t>(threads.size());
  // Needed by listStatusLine when the folder has no statistics entry to take an unread count from.
  in.loadedUnreadCount = std::count_if(threads.begin(), threads.end(), [](const auto& t) { return t.unread; });
  return in;
}

std::optional<QString> listStatusLine(const ListStatusInputs& in) {
  if (in.category != MailListCategory::all || in.hasSearchQuery) return std::nullopt;
  if (in.isSyncing) return tr("Checking for new mail…");
  if (in.isLoadingMore) return tr("Importing older mail…");
  const bool unreadFolder = in.folder == QLatin1String("unread");
  const bool inbox = in.folder == QLatin1String("inbox");
  const wire::MailFolderStat* stat = countStat(in.folderStats, in.folder);
  const std::int64_t conversations = conversationCount(in.folderStats, in.folder, in.loadedThreadCount);
  // Starting values, which the "unread" folder keeps: messages and unread both equal
  // conversations, so 7 unread threads read "7 conversations · 7 unread".
  std::int64_t messages = conversations;
  std::optional<std::int64_t> total;
  std::int64_t unread = conversations;
  if (!unreadFolder) {
    // Without a stored message total, messages stays equal to conversations and the summary takes
    // its short form unless a larger server total applies.
    if (stat && stat->messageTotal) messages = *stat->messageTotal;
    // Server totals are used for the inbox alone; for other folders total stays empty and the "of"
    // form cannot appear.
    if (inbox && stat && stat->remoteMessageTotal) total = *stat->remoteMessageTotal;
    // The sources in order are the unread threads counted locally when there is no entry, the
    // server's unread total for the inbox, and the entry's own unread count.
    if (!stat)
      unread = in.loadedUnreadCount;
    else if (inbox && stat->remoteUnreadTotal)
      unread = *stat->remoteUnreadTotal;
    else
      unread = stat->unread;
  }
  // An inbox with total 120, messageTotal 300, remoteMessageTotal 5000 and remoteUnreadTotal 40
  // gives "120 conversations · 300 of 5000 messages loaded · 40 unread".
  return threadListSummaryText(conversations, messages, total, unread);
}

QString threadListSummaryText(std::int64_t conversations, std::int64_t messages,
                              std::optional<std::int64_t> totalMessages, std::int64_t unread) {
  // The comparison is strict: at 300 of 300, or when the server total is the smaller number, the
  // total is dropped and one of the two shorter forms follows.
  if (totalMessages && messages < *totalMessages)
    return format(tr("%lld conversations · %lld of %lld messages loaded · %lld unread"), conversations, messages,
                  *totalMessages, unread);
  if (conversations == messages) return format(tr("%lld conversations · %lld unread"), messages, unread);
  return format(tr("%lld conversations · %lld messages · %lld unread"), conversations, messages, unread);
}

// ---- placeholders ------------------------------------------------------------------------------

MailboxRecoveryInputs MailboxRecoveryInputs::of(const MailboxModel& mailbox) {
  MailboxRecoveryInputs in;
  in.hasMoreThreads = mailbox.hasMoreThreads();
  // Both totals are copied as they come; recoveryCount does the clamping, so read them through it
  // rather than adding them directly.
  in.syncFailureTotal = mailbox.blockedReceiveFailuresInScope();
  in.pendingFailureTotal = mailbox.pendingReceiveFailuresInScope();
  in.receiveHealth = mailbox.receiveHealthState();
  in.hasHistoryRecheckAccounts = !mailbox.historyRetryAccountIDs().isEmpty();
  in.isLoadingMore = mailbox.isLoadingMoreThreads();
  in.loadMoreError = mailbox.loadMoreErrorMessage();
  return in;
}

std::int64_t recoveryCount(const MailboxRecoveryInputs& in) {
  // Each total is clamped before the sum, so a negative one cannot hide the other: -2 and 3 give
  // 3, not 1.
  return atLeastZero(in.syncFailureTotal) + atLeastZero(in.pendingFailureTotal);
}

ThreadListStateText emptyMailboxState(const MailboxRecoveryInputs& in) {
  const QString retry = QStringLiteral("arrow.clockwise");
  // Comes first because older mail on the server may still fill the mailbox. The next message
  // claims that the end of the server history was reached, which holds only once this test has
  // failed.
  if (in.hasMoreThreads)
    return {tr("No Messages"), tr("No messages are cached yet. Check the server for older mail."),
            QStringLiteral("tray"), StateTone::neutral, StateAction::loadMore, tr("Check Server"), retry,
            QStringLiteral("mail.pagination.emptyMailbox.loadMore")};
  if (recoveryCount(in) >= 1)
    return {tr("Some Messages Are Missing"),
            tr("Pimo reached the end of the server history, but some messages could not be loaded safely."),
            QStringLiteral("exclamationmark.triangle"), StateTone::warning, StateAction::retryFailures,
            tr("Retry Missing Messages"), retry, QStringLiteral("mail.pagination.emptyMailbox.retryFailures")};
  // The loading state is not matched here, because threadListContent shows checkingRecovery for it
  // instead of an empty mailbox.
  if (in.receiveHealth == MailboxReceiveHealthState::unavailable ||
      in.receiveHealth == MailboxReceiveHealthState::unknown)
    return {tr("Message recovery status is unavailable."),
            tr("Pimo cannot verify whether every server message was loaded."),
            QStringLiteral("exclamationmark.triangle"), StateTone::warning, StateAction::refreshHealth,
            tr("Check Recovery Status"), retry, QStringLiteral("mail.pagination.emptyMailbox.retryHealth")};
  // The remaining fields keep their defaults, so this state has StateAction::none and no button
  // texts.
  if (!in.hasHistoryRecheckAccounts)
    return {tr("No Messages"), tr("This mailbox is empty."), QStringLiteral("tray"), StateTone::neutral};
  return {tr("No Messages"),
          tr("No messages are currently available from this mail server. Some providers limit IMAP apps to recent mail."),
          QStringLiteral("tray"), StateTone::neutral, StateAction::retryHistory, tr("Recheck Older Mail"), retry,
          QStringLiteral("mail.pagination.emptyMailbox.retryHistory")};
}

ThreadListStateText emptyCategoryState(MailListCategory category, bool hasMoreThreads) {
  // The tone ends the list; the action fields stay at their defaults unless there is more mail to
  // fetch.
  ThreadListStateText state{mailListCategoryTitle(category), tr("No loaded messages match this category."),
                            mailListCategorySymbol(category), StateTone::neutral};
  // The category was matched against loaded threads only, so older mail may still contain a match
  // and the state offers to fetch it.
  if (hasMoreThreads) {
    state.action = StateAction::loadMore;
    state.actionTitle = tr("Check Older Messages");
    state.actionSymbol = QStringLiteral("arrow.clockwise");
    state.actionIdentifier = QStringLiteral("mail.pagination.empty.loadMore");
  }
  return state;
}

// ---- the older-mail footer ----------------------------------------------------------------------

OlderMailFooterState olderMailFooterState(const MailboxRecoveryInputs& in) {
  // A running import comes first, so an error left from an earlier attempt does not show while a
  // new one is under way.
  if (in.isLoadingMore) return OlderMailFooterState::importing;
  // Precedes hasMoreThreads: after a failed import there is usually still more to fetch, and the
  // footer would otherwise say "Recent mail is ready" and hide the error.
  if (in.loadMoreError) return OlderMailFooterState::retry;
  if (in.hasMoreThreads) return OlderMailFooterState::recentMailReady;
  if (recoveryCount(in) >= 1) return OlderMailFooterState::needsRecovery;
  if (in.receiveHealth == MailboxReceiveHealthState::loading) return OlderMailFooterState::checkingRecovery;
  if (in.receiveHealth == MailboxReceiveHealthState::loaded) return OlderMailFooterState::complete;
  // Covers the health states that are left, unavailable and unknown among them, so completeness is
  // claimed only for loaded.
  return OlderMailFooterState::recoveryUnavailable;
}

QString olderMailFooterTitle(const MailboxRecoveryInputs& in) {
  switch (olderMailFooterState(in)) {
    case OlderMailFooterState::importing: return tr("Importing older mail…");
    // The retry state is chosen only when loadMoreError holds a value, so the empty fallback is
    // not reached from here.
    case OlderMailFooterState::retry: return in.loadMoreError.value_or(QString());
    case OlderMailFooterState::recentMailReady: return tr("Recent mail is ready");
    case OlderMailFooterState::needsRecovery: return format(tr("Messages need recovery: %lld"), recoveryCount(in));
    case OlderMailFooterState::checkingRecovery: return tr("Checking message recovery…");
    case OlderMailFooterState::complete: return tr("No more messages are currently available from this mail server.");
    case OlderMailFooterState::recoveryUnavailable: break;
  }
  return tr("Message recovery status is unavailable.");
}

QStringList olderMailFooterActions(const MailboxRecoveryInputs& in) {
  switch (olderMailFooterState(in)) {
    case OlderMailFooterState::recentMailReady: return {tr("Continue Importing Older Mail")};
    case OlderMailFooterState::needsRecovery: return {tr("Retry Missing Messages")};
    case OlderMailFooterState::complete:
      // The history can be rechecked only if some account qualifies; otherwise the footer is a
      // plain statement without a button.
      return in.hasHistoryRecheckAccounts ? QStringList{tr("Recheck Older Mail")} : QStringList{};
    case OlderMailFooterState::recoveryUnavailable: return {tr("Check Recovery Status")};
    // Importing and checking offer nothing to press, and in the retry state the title itself
    // serves as the button.
    default: return {};
  }
}

std::optional<std::pair<std::int64_t, std::int64_t>> inboxHistoryCoverage(
    const QString& folder, const std::vector<wire::MailFolderStat>& folderStats) {
  if (folder != QLatin1String("inbox")) return std::nullopt;
  const wire::MailFolderStat* stat = statOf(folderStats, folder);
  if (!stat || !stat->remoteMessageTotal) return std::nullopt;
  // Falls back to the conversation total when no message total is stored, the same substitute
  // listStatusLine uses, so both report the same loaded number.
  const std::int64_t loaded = stat->messageTotal.value_or(stat->total);
  const std::int64_t total = *stat->remoteMessageTotal;
  // With 300 loaded of 5000 the result is (300, 5000); at 5000 or above nothing is missing and
  // there is no coverage to show.
  if (loaded >= total) return std::nullopt;
  return std::pair{loaded, total};
}

QString loadedMessagesText(std::int64_t loaded, std::int64_t total) {
  return format(tr("%lld of %lld messages loaded"), loaded, total);
}

// ---- one row ----------------------------------------------------------------------------------------

QString mailRowPreviewText(const QString& snippet, const QString& subject) {
  // Until a message's body is stored its snippet is its subject: the row
  // then has no preview rather than the subject twice.
  if (!subject.trimmed().isEmpty() && snippet.simplified() == subject.simplified()) return {};
  // Converted before the cut, so the limit counts visible text rather than markup.
  const QString plain = plainTextFromMailHTML(snippet);
  const QString head = firstCharacters(plain, 160);
  // The limit counts grapheme clusters while size() counts UTF-16 units, so comparing the size
  // with 160 would misjudge emoji and combining marks. Equal sizes simply mean that nothing was
  // cut off.
  if (head.size() == plain.size()) return plain;  // 160 characters or fewer
  // Trimmed so that the ellipsis follows a word and not a space. It comes on top of the limit, so
  // a cut preview can reach 161 characters.
  return head.trimmed() + QChar(0x2026);
}

// Passing an empty subject to mailRowPreviewText switches off its test for a snippet that equals
// the subject. Subject "Hi" with snippet "Hi" is therefore read as "Hi, Hi" after the sender.
QString threadRowAccessibilityLabel(const QString& sender, const QString& subject, const QString& snippet) {
  QStringList parts;
  // The label keeps the snippet even where the row draws no preview line.
  for (const QString& part : {sender, subject, mailRowPreviewText(snippet, QString())}) {
    const QString trimmed = part.trimmed();
    // Skipping blank parts keeps stray separators such as ", , " out of the spoken label.
    if (!trimmed.isEmpty()) parts.push_back(trimmed);
  }
  return parts.join(QStringLiteral(", "));
}

QString threadRowAccessibilityValue(const QString& dateText, bool isUnread, const std::optional<QString>& accountName) {
  QStringList parts;
  if (isUnread) parts.push_back(tr("Unread"));
  if (accountName && !accountName->isEmpty()) parts.push_back(format(tr("Account: %@"), *accountName));
  if (!dateText.isEmpty()) parts.push_back(dateText);
  return parts.join(QStringLiteral(", "));
}

QString mailRowDateText(const QString& timeLabel, const QDateTime& now) {
  const auto date = parseMailDate(timeLabel);
  // QLocale() is built on each call, so a changed default locale applies the next time the row's
  // text is computed.
  return date ? mailDateText(*date, now, QLocale()) : timeLabel;
}

QString threadRowDisplayName(const wire::MailThreadSummary& thread) {
  return thread.sender.empty() ? qs(thread.senderEmail) : qs(thread.sender);
}

// The address goes first so that threads from one address share a seed even when their sender
// names differ.
QString threadRowAvatarSeed(const wire::MailThreadSummary& thread) {
  return thread.senderEmail.empty() ? threadRowDisplayName(thread) : qs(thread.senderEmail);
}

QString mailRowSubjectText(const QString& subject) { return subject.isEmpty() ? tr("No Subject") : subject; }

QString accountRowName(const wire::MailAccount& account) {
  return account.displayName ? qs(*account.displayName) : qs(account.identity);
}

// Points into the caller's vector and must not outlive it or a change to it. Null means that no
// account has this id, so check before use.
const wire::MailAccount* accountOf(const std::vector<wire::MailAccount>& accounts, const std::string& accountID) {
  for (const auto& account : accounts)
    if (account.accountId == accountID) return &account;
  return nullptr;
}

}  // namespace pimo::ui
