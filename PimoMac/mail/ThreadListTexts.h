// What the thread list says, decided without a widget: the category titles
// and symbols, which content the column shows, the header's title, count and
// status line, the empty-mailbox and empty-category states, the older-mail
// footer's state and coverage, and the texts of one row.
//
//   switch (threadListContent(ThreadListContentInputs::of(mailbox, rows.empty()))) { ... }
//   header->setText(listCountText(ListCountInputs::of(mailbox, category, rows.size())));
//   row.preview = mailRowPreviewText(QString::fromStdString(thread.snippet), QString::fromStdString(thread.subject));
//
// Every text is looked up by its English key; counts fill "%lld". The
// functions over plain inputs are pure; the ::of helpers read the mailbox's
// bindable state (so a binding over them follows it). GUI thread only.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "PimoMac/mail/MailWorkspaceSnapshot.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/wire/AccountRecords.h"
#include "PimoMac/wire/MailRecords.h"

namespace pimo::ui {

// ---- categories -------------------------------------------------------------------

// The five cases in menu order: unread, starred, attachments, newsletters, all.
const std::vector<MailListCategory>& allMailListCategories();
QString mailListCategoryTitle(MailListCategory category);   // "Unread", …, "All"
QString mailListCategorySymbol(MailListCategory category);  // "envelope.badge", …, "tray.full"
// "mail.category." and the raw value.
QString mailListCategoryIdentifier(MailListCategory category);

// ---- the main content -------------------------------------------------------------

enum class ThreadListContent {
  search,            // a search query is present
  noAccounts,        // "No Accounts"
  loading,           // "Loading Mail…"
  unavailable,       // "Mail Unavailable"
  checkingRecovery,  // "Checking message recovery…"
  emptyMailbox,
  emptyCategory,
  list,
};

struct ThreadListContentInputs {
  bool hasSearchQuery = false;
  bool hasAccounts = false;
  MailboxLoadState loadState;
  bool hasThreads = false;
  MailboxReceiveHealthState receiveHealth = MailboxReceiveHealthState::unknown;
  bool hasCategoryThreads = false;
  static ThreadListContentInputs of(const MailboxModel& mailbox, bool hasCategoryThreads);
};
// The first row of the table that holds.
ThreadListContent threadListContent(const ThreadListContentInputs& inputs);

// ---- header texts -------------------------------------------------------------------

// selectedFolderTitle; else "All Inboxes" for the all-accounts inbox; else the
// folder's presented title (with its statistics' display name).
QString listTitle(const std::optional<QString>& selectedFolderTitle, bool allAccounts, const QString& folder,
                  const std::vector<wire::MailFolderStat>& folderStats);
QString listTitle(const MailboxModel& mailbox);

struct ListCountInputs {
  std::int64_t selectedCount = 0;
  bool hasSearchQuery = false;
  std::int64_t searchResultCount = 0;
  MailListCategory category = MailListCategory::all;
  std::int64_t categoryThreadCount = 0;
  bool isSyncing = false;
  bool isLoadingMore = false;
  QString folder;
  std::vector<wire::MailFolderStat> folderStats;
  std::int64_t loadedThreadCount = 0;
  static ListCountInputs of(const MailboxModel& mailbox, MailListCategory category, std::int64_t categoryThreadCount);
};
QString listCountText(const ListCountInputs& inputs);

struct ListStatusInputs {
  MailListCategory category = MailListCategory::all;
  bool hasSearchQuery = false;
  bool isSyncing = false;
  bool isLoadingMore = false;
  QString folder;
  std::vector<wire::MailFolderStat> folderStats;
  std::int64_t loadedThreadCount = 0;
  std::int64_t loadedUnreadCount = 0;
  static ListStatusInputs of(const MailboxModel& mailbox, MailListCategory category);
};
// None outside the category all or during a search.
std::optional<QString> listStatusLine(const ListStatusInputs& inputs);
// One of "%lld conversations · %lld of %lld messages loaded · %lld unread",
// "%lld conversations · %lld unread" (conversations equal messages) and
// "%lld conversations · %lld messages · %lld unread".
QString threadListSummaryText(std::int64_t conversations, std::int64_t messages,
                              std::optional<std::int64_t> totalMessages, std::int64_t unread);

// ---- placeholders ---------------------------------------------------------------------

enum class StateTone { neutral, accent, warning, error };

// The button of a full-pane state; what it does is the view's.
enum class StateAction {
  none,
  loadMore,             // loadMoreThreads without a thread
  retryFailures,        // retryReceiveFailures
  refreshHealth,        // refreshAccountHealth
  retryHistory,         // retryHistoryImport
};

struct ThreadListStateText {
  QString title;
  QString message;
  QString symbol;
  StateTone tone = StateTone::neutral;
  StateAction action = StateAction::none;
  QString actionTitle{};
  QString actionSymbol{};
  QString actionIdentifier{};
  bool operator==(const ThreadListStateText&) const = default;
};

struct MailboxRecoveryInputs {
  bool hasMoreThreads = false;
  std::int64_t syncFailureTotal = 0;     // folders needing recovery (negative counts as 0)
  std::int64_t pendingFailureTotal = 0;  // messages waiting for recovery (negative counts as 0)
  MailboxReceiveHealthState receiveHealth = MailboxReceiveHealthState::unknown;
  bool hasHistoryRecheckAccounts = false;
  bool isLoadingMore = false;
  std::optional<QString> loadMoreError;
  static MailboxRecoveryInputs of(const MailboxModel& mailbox);
};
// The first variant of the empty-mailbox table that holds.
ThreadListStateText emptyMailboxState(const MailboxRecoveryInputs& inputs);
ThreadListStateText emptyCategoryState(MailListCategory category, bool hasMoreThreads);

// ---- the older-mail footer -------------------------------------------------------------

enum class OlderMailFooterState {
  importing,            // "Importing older mail…"
  retry,                // the error as a retry button
  recentMailReady,      // "Recent mail is ready"
  needsRecovery,        // "Messages need recovery: %lld"
  checkingRecovery,     // "Checking message recovery…"
  complete,             // "No more messages are currently available from this mail server."
  recoveryUnavailable,  // "Message recovery status is unavailable."
};
OlderMailFooterState olderMailFooterState(const MailboxRecoveryInputs& inputs);
// The footer's headline and the titles of its buttons, as read aloud.
QString olderMailFooterTitle(const MailboxRecoveryInputs& inputs);
QStringList olderMailFooterActions(const MailboxRecoveryInputs& inputs);
// Both failure totals, each counted from 0.
std::int64_t recoveryCount(const MailboxRecoveryInputs& inputs);
// (loaded, total) of the inbox while part of the server's mail is missing.
std::optional<std::pair<std::int64_t, std::int64_t>> inboxHistoryCoverage(
    const QString& folder, const std::vector<wire::MailFolderStat>& folderStats);
QString loadedMessagesText(std::int64_t loaded, std::int64_t total);  // "%lld of %lld messages loaded"

// ---- one row ------------------------------------------------------------------------------

// The snippet as plain text, cut after 160 characters (grapheme clusters),
// trimmed, with "…"; nothing when the snippet is the subject (the stand-in
// the store keeps until the message's body is fetched).
QString mailRowPreviewText(const QString& snippet, const QString& subject);
// Display name, subject text and preview, each trimmed, empty ones left out,
// joined with ", ".
QString threadRowAccessibilityLabel(const QString& sender, const QString& subject, const QString& snippet);
// "Unread", "Account: %@" (a non-empty name), the date text; joined with ", ".
QString threadRowAccessibilityValue(const QString& dateText, bool isUnread, const std::optional<QString>& accountName);

// The date of a row: mailDateText of the parsed text against now in the
// current locale; a text that does not parse is shown unchanged.
QString mailRowDateText(const QString& timeLabel, const QDateTime& now);

// sender, else senderEmail.
QString threadRowDisplayName(const wire::MailThreadSummary& thread);
// senderEmail, else the display name.
QString threadRowAvatarSeed(const wire::MailThreadSummary& thread);
// subject, else "No Subject" (a subject of blanks stays).
QString mailRowSubjectText(const QString& subject);
// displayName when present (even empty), else identity.
QString accountRowName(const wire::MailAccount& account);
// The first account with the thread's account id.
const wire::MailAccount* accountOf(const std::vector<wire::MailAccount>& accounts, const std::string& accountID);

}  // namespace pimo::ui
