// The mailbox: one model on the GUI thread that holds what the mail window
// shows (accounts, folders and their counts, the page of threads, the open
// thread, search, sync and health status, the results of mail actions and
// attachment work), asks the mail core for it through the typed command
// client, and follows the core's events.
//
//   MailboxModel mailbox(CoreMailRepository(client), CoreAccountRepository(client),
//                        exporter, clock);
//   co_await mailbox.loadAccounts(false);      // the boot: accounts, first page
//   mailbox.handleCoreEvent(event);            // every event of the pump
//   co_await mailbox.selectFolder("archive");
//
// Rules every operation keeps:
// - Every property is observable (getter, bindable, …Changed) and a write of
//   an equal value stores without notifying, also for the large values
//   (threads, folderStatsByAccount, threadDetail) and the sets and maps.
// - Request tags: an operation whose reply can be overtaken (a page, a
//   detail, a search) stores a fresh UUID in its tag, and after every wait
//   applies the reply only while the tag still holds; otherwise it drops it
//   and cancels only the secondary tasks it started itself.
// - Task handles: starting a task for a handle cancels the one it holds.
//   Tasks hold the model weakly (their context is the model: a task whose
//   model is gone never resumes).
// - The model never logs command parameters or replies.
//
// The operations live in one file per area: MailboxModel.cpp (loading,
// events, accounts, "Get New Mail", selection), MailboxModelDetail.cpp (the
// open thread, account health, older mail), MailboxModelActions.cpp (mail
// actions and undo, reminders, blocked senders), MailboxModelAttachments.cpp
// (attachments, raw source, labels, trash, identities), MailboxModelSearch.cpp
// (search and its coverage download).
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "PimoMac/client/CoreAccountRepository.h"
#include "PimoMac/mail/AttachmentFileName.h"
#include "PimoMac/mail/CoreAttachmentExporter.h"
#include "PimoMac/wire/CoreEnvelope.h"
#include "PimoMac/mail/CoreMailRepository.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Staleness.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/AccountCommands.h"
#include "PimoMac/wire/AccountRecords.h"
#include "PimoMac/wire/MailChangeCommands.h"
#include "PimoMac/wire/MailReadingCommands.h"
#include "PimoMac/wire/MailRecords.h"
#include "PimoMac/wire/SearchRecords.h"

namespace pimo {

// Text order of the mailbox: Unicode scalar values after NFC, independent of
// the locale (byte order for ASCII). Not QString::operator<, which compares
// UTF-16 units and puts characters above U+FFFF before U+FFFD.
bool textLess(const QString& a, const QString& b);

}  // namespace pimo

namespace pimo::ui {

class UserDefaults;
class AttachmentSaveBatch;  // the run that saves every attachment of a thread
class AttachmentSink;       // what a forward hands its attachment files to

// A saved search (PimoMac/mail/SavedMailSearches.h).
struct SavedMailSearch;

// The key of a thread in the mailbox: account id, U+001F, thread id (no
// escaping; ids never hold U+001F).
inline constexpr QChar kMailKeySeparator = QChar(0x1F);
QString mailThreadKey(const QString& accountID, const QString& threadID);
// Splits at the first U+001F; none unless both parts are non-empty.
std::optional<std::pair<QString, QString>> splitMailThreadKey(const QString& key);

// The user-facing text of a failure of the model's work: the localised
// description of the command client's, the core service's and the model's
// own errors.
QString errorDescription(const std::exception_ptr& error);

// ---------------------------------------------------------------------------
// Value types

// One thread chosen for a batch action, with its flags when it was chosen.
// An absent flag equals only an absent flag.
struct MailThreadSelection {
  QString accountID;
  QString threadID;
  std::optional<bool> unread;
  std::optional<bool> starred;
  QString id() const { return mailThreadKey(accountID, threadID); }
  bool operator==(const MailThreadSelection&) const = default;
};
size_t qHash(const MailThreadSelection& selection, size_t seed = 0) noexcept;

// An account with what is known of its health.
struct MailAccountActivity {
  wire::MailAccount account;
  std::optional<wire::AccountHealth> health;
  QString id() const { return QString::fromStdString(account.accountId); }
  // A Gmail account whose health asks for a new sign-in.
  bool needsGmailSignIn() const;
  std::optional<QString> reconnectStatusText() const;  // at the current time
  std::optional<QString> reconnectStatusText(const QDateTime& now) const;
  QString syncStatusSummary() const;
  bool canRetrySync() const;
};

// One search hit with the account whose search returned it.
struct ScopedMailSearchResult {
  QString accountID;
  wire::MailSearchResult result;
  QString id() const { return mailThreadKey(accountID, QString::fromStdString(result.threadId)); }
  bool operator==(const ScopedMailSearchResult&) const = default;
};

// How far a mailbox search reaches.
enum class MailSearchScope { currentMailbox, currentAccount, allAccounts };
QString mailSearchScopeRawValue(MailSearchScope scope);
// Exactly the three raw values, case-sensitive.
std::optional<MailSearchScope> mailSearchScopeFromRawValue(const QString& raw);
QString mailSearchScopeTitle(MailSearchScope scope);
const std::vector<MailSearchScope>& allMailSearchScopes();
// The coded form: one JSON string holding the raw value.
QByteArray encodeMailSearchScope(MailSearchScope scope);
// None for anything but a JSON string holding one of the raw values.
std::optional<MailSearchScope> decodeMailSearchScope(const QByteArray& json);
size_t qHash(MailSearchScope scope, size_t seed = 0) noexcept;

// One Remind Me reminder kept on this computer.
struct SnoozedMailReminder {
  QString accountID;
  QString threadID;
  QDateTime wakeDate;
  QString id() const { return mailThreadKey(accountID, threadID); }
  bool operator==(const SnoozedMailReminder&) const = default;
};

// A reminder with what the Remind Me window shows of its thread.
struct SnoozedMailPreview {
  SnoozedMailReminder reminder;
  QString accountLabel;
  std::optional<QString> sender;
  std::optional<QString> subject;
  QString id() const { return reminder.id(); }
  // Field by field, for the equal-write rule of the model's list.
  bool operator==(const SnoozedMailPreview&) const = default;
};

// Load state of the thread list.
class MailboxLoadState {
 public:
  enum class Case { idle, loading, loaded, failed };
  static MailboxLoadState idle() { return MailboxLoadState(Case::idle, {}); }
  static MailboxLoadState loading() { return MailboxLoadState(Case::loading, {}); }
  static MailboxLoadState loaded() { return MailboxLoadState(Case::loaded, {}); }
  static MailboxLoadState failed(QString message) { return MailboxLoadState(Case::failed, std::move(message)); }
  MailboxLoadState() = default;
  Case which() const { return case_; }
  bool is(Case c) const { return case_ == c; }
  // The failure's text ("" for the other cases).
  const QString& message() const { return message_; }
  bool operator==(const MailboxLoadState&) const = default;

 private:
  MailboxLoadState(Case c, QString message) : case_(c), message_(std::move(message)) {}
  Case case_ = Case::idle;
  QString message_;
};

// Whether the health of the accounts in scope is known.
enum class MailboxReceiveHealthState { unknown, loading, loaded, unavailable };

// An action applied to the selected threads at once.
class MailboxBatchAction {
 public:
  enum class Case { applyLabel, removeLabel, markRead, markUnread, star, unstar, moveToInbox, archive, trash, spam };
  static MailboxBatchAction applyLabel(QString labelID) { return {Case::applyLabel, std::move(labelID)}; }
  static MailboxBatchAction removeLabel(QString labelID) { return {Case::removeLabel, std::move(labelID)}; }
  static MailboxBatchAction of(Case c) { return {c, {}}; }
  MailboxBatchAction() = default;
  Case which() const { return case_; }
  // The label id of the two label cases, else none.
  std::optional<QString> labelID() const;
  // The "action" of "mail.batchModify"; "" for moveToInbox, which travels
  // as "mail.moveToInbox".
  QString coreActionName() const;
  bool operator==(const MailboxBatchAction&) const = default;

 private:
  MailboxBatchAction(Case c, QString labelID) : case_(c), labelID_(std::move(labelID)) {}
  Case case_ = Case::markRead;
  QString labelID_;
};

// The undo of the last single-thread move.
struct MailboxPendingSingleUndo {
  QString accountID;
  QString threadID;
  QString method;        // "mail.moveToInbox", "mail.trash", "mail.spam", "mail.archive"
  QString sourceFolder;  // where the thread is after the move
  QString title;         // "Undo Archive", ...
  bool operator==(const MailboxPendingSingleUndo&) const = default;
};

// One inverse batch request.
struct MailboxBatchUndoOperation {
  MailboxBatchAction action;
  std::vector<MailThreadSelection> selections;
  QString sourceFolder;
  bool operator==(const MailboxBatchUndoOperation&) const = default;
};

// Running totals of one folder while the accounts' statistics are merged.
struct MailFolderCounts {
  std::optional<std::string> displayName;
  std::int64_t unread = 0;
  std::int64_t total = 0;
  std::int64_t messageTotal = 0;
  bool messageTotalKnown = true;
  std::int64_t remoteMessageTotal = 0;
  bool remoteMessageTotalKnown = true;
  std::int64_t remoteUnreadTotal = 0;
  bool remoteUnreadTotalKnown = true;
  bool historyComplete = true;
  bool historyKnown = false;
  // Adds one row of the folder.
  void add(const wire::MailFolderStat& row);
  wire::MailFolderStat stat(const std::string& folder) const;
};

// The refresh of one account during "Get New Mail".
struct MailboxAccountRefreshOutcome {
  wire::MailAccount account;
  std::int64_t startedMs = 0;  // epoch milliseconds just before "mail.refresh"
  std::optional<wire::MailRefreshResponse> response;  // none: the command failed
};

// The work order of one account in a concurrent search.
struct AccountSearchRequest {
  QString accountID;
  std::optional<QString> cursor;  // none: the first page
};

// What one account's search produced.
struct AccountSearchOutcome {
  struct Success {
    QString accountID;
    wire::SearchQueryResponse response;
  };
  struct Failure {
    QString message;
  };
  struct Cancelled {};
  std::variant<Success, Failure, Cancelled> value;
};

// The coverage download made no progress.
class SearchBodyIndexFlowError : public std::exception {
 public:
  enum class Case { noProgress };
  SearchBodyIndexFlowError() = default;
  Case which() const { return Case::noProgress; }
  QString description() const;
  const char* what() const noexcept override;
  bool operator==(const SearchBodyIndexFlowError&) const { return true; }
};

// The actions on the open thread.
enum class MailboxThreadAction { toggleRead, toggleStar, moveToInbox, archive, trash, spam };

// An inline image of a message as the core gave it.
struct MailInlineImage {
  QByteArray data;
  QString mimeType;
};

// The orderings: strict comes-before tests, used with stable sorts.
// Earlier wake first, then the smaller id.
bool reminderComesBefore(const SnoozedMailReminder& a, const SnoozedMailReminder& b);
// Larger internalTs first, then the smaller id.
bool searchResultComesBefore(const ScopedMailSearchResult& a, const ScopedMailSearchResult& b);
// Smaller internalTs first, then the earlier Date header (none first), then
// the smaller messageId: the order of the core's thread pages.
bool messageComesBefore(const wire::MailMessage& a, const wire::MailMessage& b);
// messageId (absent as ""), then filename, then attachmentId (absent as "").
bool attachmentComesBefore(const wire::MailAttachment& a, const wire::MailAttachment& b);
// By name, case-insensitive in the current locale; equal names keep order.
bool labelComesBefore(const wire::MailLabel& a, const wire::MailLabel& b);

// The rules on one account and one report.
// displayName, else identity (both trimmed), else "Mail account".
QString displayLabel(const wire::MailAccount& account);
// The account's label and the sentence of the report's recoveryCode.
QString failureText(const wire::MailRefreshReport& report, const wire::MailAccount& account);
bool hasTransientError(const wire::AccountHealth& health);
bool hasMailSyncProblem(const wire::AccountHealth& health);
bool needsAttention(const wire::AccountHealth& health);
// The nine draft-sync codes the core retries by itself, matched whole.
bool isTransientDraftSyncCode(const std::string& code);
QString automaticRecoveryMessage(const wire::AccountHealth& health);
QString syncErrorText(const wire::AccountHealth& health);
bool hasCompletedSync(const wire::AccountSyncState& state, std::int64_t sinceMs);

// Free helpers of the later areas.
// The listing cursor after a provider fetch: next, then resume, without
// their provider prefixes; "0" when neither yields one.
QString localThreadCursor(const std::optional<QString>& next, const std::optional<QString>& resume);
// A message's comma-joined label text with one label added or removed.
QString editedLabelList(const QString& labelIDs, const QString& label, bool adding);
// Opens a file with its default application (xdg-open unless replaced, as
// the inspector and tests do).
using AttachmentOpener = std::function<void(const QUrl& file)>;
void setAttachmentOpener(AttachmentOpener opener);
void openWithDefaultApplication(const QUrl& file);
// The query text sent to the core for a scope and the shown folder.
QString searchQueryForScope(const QString& query, MailSearchScope scope, const QString& folder);
std::optional<QString> remoteSearchNotice(const wire::MailSearchStats& stats);
// The "after" and "before" dates ("yyyy-MM-dd") of a coverage download.
std::optional<std::pair<QString, QString>> searchDateRange(int days, const QDateTime& now);
// Reminders and blocked senders kept in the user defaults:
// "mail.localPolicies.snoozedThreads" (a JSON object: thread key to wake
// time in seconds since 1970) and "mail.localPolicies.blockedSenders" (a JSON
// array of trimmed, lower-case addresses, sorted, without duplicates), both
// data values written whole. A missing, unreadable, wrongly shaped or
// non-data value reads as empty; reading removes nothing.
// The reminders due after now, in reminder order (a key that does not split
// into account and thread is left out).
std::vector<SnoozedMailReminder> loadSnoozedReminders(const QDateTime& now, UserDefaults& defaults);
// Writes the object back in every case, without that thread's member.
void removeSnoozeEntry(const QString& accountID, const QString& threadID, UserDefaults& defaults);
// Adds or moves one member (a thread key) with its wake time; the caller
// then schedules the wake-up and reloads.
void storeSnoozeEntry(const QString& memberName, const QDateTime& wakeDate, UserDefaults& defaults);
// Trimmed and lower-cased; an empty address writes nothing.
void blockSender(const QString& address, UserDefaults& defaults);
// Writes the list back in every case, sorted and without duplicates.
void unblockSender(const QString& address, UserDefaults& defaults);
// The standard defaults' list (or another store's), sorted, without
// duplicates, texts as stored.
QStringList loadBlockedSenders();
QStringList loadBlockedSenders(const UserDefaults& defaults);
// The earliest wake time after now of every stored member (also one whose
// key does not split), from the standard defaults.
std::optional<QDateTime> nextSnoozeWakeDate(const QDateTime& now);

// Aliases for the properties (a macro argument takes no comma).
using MailAccountList = std::vector<wire::MailAccount>;
using DuplicateAccountConflictList = std::vector<wire::DuplicateAccountConflict>;
using MailFolderStatList = std::vector<wire::MailFolderStat>;
using FolderStatsByAccount = std::map<QString, std::vector<wire::MailFolderStat>>;
using LabelsByAccount = std::map<QString, std::vector<wire::MailLabel>>;
using MailThreadSummaryList = std::vector<wire::MailThreadSummary>;
using RemoteHasMoreMap = std::map<QString, bool>;
using SnoozedMailPreviewList = std::vector<SnoozedMailPreview>;
using OptionalText = std::optional<QString>;
using TextSet = QSet<QString>;
using TextByText = std::map<QString, QString>;
using MillisByAccount = std::map<QString, std::int64_t>;
using AccountHealthByID = std::map<QString, wire::AccountHealth>;
using OptionalThreadDetail = std::optional<wire::MailThreadDetail>;
using ScopedMailSearchResultList = std::vector<ScopedMailSearchResult>;
using OptionalPendingSingleUndo = std::optional<MailboxPendingSingleUndo>;
using BatchUndoOperationList = std::vector<MailboxBatchUndoOperation>;
using AttachmentSaveBatchRef = std::shared_ptr<AttachmentSaveBatch>;
using OptionalUrl = std::optional<QUrl>;

// ---------------------------------------------------------------------------

class MailboxModel : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(MailboxModel)

  // Request tags.
  PIMO_CONFINED_OBSERVABLE(QUuid, mailboxRequestID, MailboxRequestID)
  PIMO_CONFINED_OBSERVABLE(QUuid, detailRequestID, DetailRequestID)
  PIMO_CONFINED_OBSERVABLE(QUuid, searchRequestID, SearchRequestID)
  // Observable task handles of the open thread.
  PIMO_CONFINED_OBSERVABLE(pimo::ui::TaskHandle, detailLoadTask, DetailLoadTask)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::TaskHandle, latestBodyLoadTask, LatestBodyLoadTask)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::TaskHandle, autoReadTask, AutoReadTask)

  // Load state, accounts and folders.
  PIMO_CONFINED_OBSERVABLE(pimo::ui::MailboxLoadState, loadState, LoadState)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::MailAccountList, accounts, Accounts)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::DuplicateAccountConflictList, duplicateAccountConflicts,
                           DuplicateAccountConflicts)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::MailFolderStatList, folderStats, FolderStats)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::FolderStatsByAccount, folderStatsByAccount, FolderStatsByAccount)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::LabelsByAccount, labelsByAccount, LabelsByAccount)
  // The label loads of the Gmail accounts: how many have ended (each ends
  // once every account missing its labels was asked, answered or not), and
  // whether one runs. A wait for an account's labels ends with the first.
  PIMO_CONFINED_OBSERVABLE(int, labelLoadsEnded, LabelLoadsEnded)
  PIMO_CONFINED_OBSERVABLE(bool, isLoadingLabels, IsLoadingLabels)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, selectedAccountID, SelectedAccountID)
  PIMO_CONFINED_OBSERVABLE(QString, selectedFolder, SelectedFolder)

  // Thread page and paging.
  PIMO_CONFINED_OBSERVABLE(pimo::ui::MailThreadSummaryList, threads, Threads)
  // The threads where they are stored, for readers that must not copy every
  // loaded page; valid until the next write of threads.
  const MailThreadSummaryList& storedThreads() const { return m_threads.value(); }
  // While threadsChanged tells of a page appended at the end (loading more),
  // the number of threads before it, which stayed as they were; none while
  // any other write is told.
  std::optional<std::size_t> appendedThreadsFrom() const { return appendedThreadsFrom_; }
  // The place of a selection key in threads; -1 when it is not there.
  int rowOfThreadKey(const QString& key) const;
  PIMO_CONFINED_OBSERVABLE(bool, isRefreshing, IsRefreshing)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, nextThreadCursor, NextThreadCursor)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, threadResumeCursor, ThreadResumeCursor)
  PIMO_CONFINED_OBSERVABLE(bool, hasMoreThreads, HasMoreThreads)
  PIMO_CONFINED_OBSERVABLE(bool, isLoadingMoreThreads, IsLoadingMoreThreads)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, loadMoreErrorMessage, LoadMoreErrorMessage)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::RemoteHasMoreMap, remoteHasMoreByAccount, RemoteHasMoreByAccount)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::SnoozedMailPreviewList, snoozedMail, SnoozedMail)
  PIMO_CONFINED_OBSERVABLE(bool, isLoadingSnoozedMail, IsLoadingSnoozedMail)

  // Selection and thread detail.
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, selectedThreadID, SelectedThreadID)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, selectedThreadAccountID, SelectedThreadAccountID)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::TextSet, selectedThreadSelectionIDs, SelectedThreadSelectionIDs)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalThreadDetail, threadDetail, ThreadDetail)
  PIMO_CONFINED_OBSERVABLE(bool, isLoadingDetail, IsLoadingDetail)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, detailErrorMessage, DetailErrorMessage)
  PIMO_CONFINED_OBSERVABLE(bool, hasMoreThreadMessages, HasMoreThreadMessages)
  PIMO_CONFINED_OBSERVABLE(bool, isLoadingEarlierThreadMessages, IsLoadingEarlierThreadMessages)
  PIMO_CONFINED_OBSERVABLE(qint64, nextThreadMessageOffset, NextThreadMessageOffset)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::TextSet, loadingMessageBodyIDs, LoadingMessageBodyIDs)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::TextByText, messageBodyErrorByID, MessageBodyErrorByID)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, notificationMessageID, NotificationMessageID)
  PIMO_CONFINED_OBSERVABLE(QUuid, notificationNavigationID, NotificationNavigationID)

  // Sync, account health and receive status.
  PIMO_CONFINED_OBSERVABLE(bool, isFetchingNewMail, IsFetchingNewMail)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::TextSet, activeSyncAccountIDs, ActiveSyncAccountIDs)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, mailSyncStatusMessage, MailSyncStatusMessage)
  PIMO_CONFINED_OBSERVABLE(bool, mailSyncStatusIsError, MailSyncStatusIsError)
  PIMO_CONFINED_OBSERVABLE(bool, mailSyncStatusIsRecovering, MailSyncStatusIsRecovering)
  PIMO_CONFINED_OBSERVABLE(bool, mailSyncStatusIsWarning, MailSyncStatusIsWarning)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::TextSet, mailSyncFailedAccountIDs, MailSyncFailedAccountIDs)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::MillisByAccount, mailSyncFailureStartedMs, MailSyncFailureStartedMs)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::MailboxReceiveHealthState, receiveHealthState, ReceiveHealthState)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::AccountHealthByID, accountHealthByID, AccountHealthByID)
  PIMO_CONFINED_OBSERVABLE(bool, isRetryingReceiveFailures, IsRetryingReceiveFailures)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, receiveFailureActionMessage, ReceiveFailureActionMessage)

  // Search and search coverage.
  PIMO_CONFINED_OBSERVABLE(QString, searchText, SearchText)
  // Stored by storeSearchScope; setSearchScope is the search's operation.
  PIMO_CONFINED_OBSERVABLE_STORE(pimo::ui::MailSearchScope, searchScope, SearchScope, storeSearchScope)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::ScopedMailSearchResultList, searchResults, SearchResults)
  PIMO_CONFINED_OBSERVABLE(bool, isSearching, IsSearching)
  PIMO_CONFINED_OBSERVABLE(bool, isLoadingMoreSearchResults, IsLoadingMoreSearchResults)
  PIMO_CONFINED_OBSERVABLE(bool, hasMoreSearchResults, HasMoreSearchResults)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::TextByText, searchNextCursorByAccount, SearchNextCursorByAccount)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::TextSet, searchAccountsWithMore, SearchAccountsWithMore)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, savedSearchError, SavedSearchError)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, searchErrorMessage, SearchErrorMessage)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, searchCoverageMessage, SearchCoverageMessage)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::TextSet, searchBodyIndexAccountIDs, SearchBodyIndexAccountIDs)
  PIMO_CONFINED_OBSERVABLE(bool, isIndexingSearchBodies, IsIndexingSearchBodies)
  PIMO_CONFINED_OBSERVABLE(bool, isSearchBodyIndexComplete, IsSearchBodyIndexComplete)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, searchBodyIndexStatusMessage, SearchBodyIndexStatusMessage)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, searchBodyIndexErrorMessage, SearchBodyIndexErrorMessage)

  // Actions, labels and trash.
  PIMO_CONFINED_OBSERVABLE(bool, isPerformingThreadAction, IsPerformingThreadAction)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, threadActionMessage, ThreadActionMessage)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalPendingSingleUndo, pendingSingleUndo, PendingSingleUndo)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::BatchUndoOperationList, pendingBatchUndo, PendingBatchUndo)
  PIMO_CONFINED_OBSERVABLE(bool, isManagingLabels, IsManagingLabels)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, labelActionMessage, LabelActionMessage)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, emptyingTrashAccountID, EmptyingTrashAccountID)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, trashActionMessage, TrashActionMessage)

  // Attachments and raw source.
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, savingAttachmentID, SavingAttachmentID)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, attachmentStatusMessage, AttachmentStatusMessage)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::AttachmentSaveBatchRef, attachmentBatch, AttachmentBatch)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalUrl, lastSavedAttachmentURL, LastSavedAttachmentURL)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, rawSourceText, RawSourceText)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, rawSourceMessageID, RawSourceMessageID)

 public:
  using LoadState = MailboxLoadState;
  using ReceiveHealthState = MailboxReceiveHealthState;
  using BatchAction = MailboxBatchAction;
  using PendingSingleUndo = MailboxPendingSingleUndo;
  using BatchUndoOperation = MailboxBatchUndoOperation;
  using Counts = MailFolderCounts;
  using AccountRefreshOutcome = MailboxAccountRefreshOutcome;
  using ThreadAction = MailboxThreadAction;

  // The thread-list page size.
  static constexpr int kPageSize = 20;
  // At most this many "mail.refresh" of "Get New Mail" run at once.
  static constexpr int kMaxConcurrentRefreshes = 3;
  static constexpr std::chrono::milliseconds kEventReloadDelay{300};
  static constexpr std::chrono::milliseconds kSyncFeedbackClearDelay{5000};

  // Starts with the initial values; sends nothing and starts no task. The
  // account repository may be absent (then account health is never asked).
  MailboxModel(CoreMailRepository repository, std::optional<CoreAccountRepository> accountRepository,
               std::shared_ptr<AttachmentExporting> attachmentExporter, Clock& clock, QObject* parent = nullptr);
  ~MailboxModel() override;

  const CoreMailRepository& repository() const { return repository_; }
  const std::optional<CoreAccountRepository>& accountRepository() const { return accountRepository_; }
  const std::shared_ptr<AttachmentExporting>& attachmentExporter() const { return attachmentExporter_; }
  Clock& clock() const { return *clock_; }

  // Plain task handles (nothing observes them).
  TaskSlot searchTask;
  TaskSlot searchPaginationTask;
  TaskSlot bodyIndexTask;
  TaskSlot eventReloadTask;
  TaskSlot syncFeedbackClearTask;
  TaskSlot snoozeWakeTask;
  TaskSlot supplementalLoadTask;

  // --- Thread list loading -------------------------------------------------
  // Loads the first page of the selected account (or all) and folder. The
  // first flag waits for the supplemental load (statistics, labels, health);
  // the second keeps the open thread even when it left the page. Never fails.
  Task<void> reloadThreads(bool waitForSupplementalLoad, bool keepSelection);
  // The statistics of every account, one request after another; a failed
  // account keeps its previous list. Never fails.
  Task<FolderStatsByAccount> loadAllFolderStats();
  // Stores the statistics; true when the selected IMAP folder is gone and
  // the selection moved back to "inbox".
  bool applyFolderStats(const FolderStatsByAccount& stats);

  // --- Core events, accounts, "Get New Mail" -------------------------------
  void handleCoreEvent(const wire::CoreEvent& event);
  // A reload after one turn of the event loop (shares eventReloadTask).
  void scheduleEventReload();
  // The boot's account load (only from idle); the flag as reloadThreads' first.
  Task<void> loadAccounts(bool waitForSupplementalLoad);
  Task<void> reloadAccounts();
  // Account id → unread of its "inbox" statistics (0 without one).
  std::map<QString, std::int64_t> unreadInboxCountsByAccount() const;
  Task<void> fetchNewMail();

  // --- Selection -------------------------------------------------------------
  Task<void> selectFolder(QString folder);
  Task<void> selectAccount(QString accountID);
  Task<void> selectAllAccountsFolder(QString folder);
  Task<void> selectThread(wire::MailThreadSummary summary);
  Task<void> openThread(ScopedMailSearchResult hit);
  Task<void> updateThreadSelection(QSet<QString> keys);
  void resetThreadDetail();

  std::optional<QString> activeSelectionAccountID() const;
  std::optional<QString> selectedThreadKey() const;
  std::optional<wire::MailThreadSummary> selectedThreadSummary() const;
  std::vector<MailThreadSelection> selectedThreadSelections() const;
  bool selectedThreadIsUnread() const;
  bool selectedThreadIsStarred() const;
  bool hasSearchQuery() const;
  std::optional<QString> selectedFolderTitle() const;
  std::optional<QString> selectedFolderDisplayName() const;
  std::optional<QString> batchLabelAccountID() const;
  std::optional<MailAccountActivity> firstAccountNeedingGmailSignIn() const;

  // --- Thread detail ---------------------------------------------------------
  Task<void> loadThreadDetail(QString accountID, QString threadID);
  Task<void> reloadSelectedThread();
  Task<void> loadEarlierThreadMessages();
  Task<void> loadMessageBody(QString messageID);
  // True when the thread is the focused one at the end.
  Task<bool> openNotificationMessage(QString accountID, QString threadID, QString messageID);
  void scheduleAutoRead(QString accountID, QString threadID);
  static wire::MailThreadDetail mergeThreadDetail(const wire::MailThreadDetail& loaded,
                                                  const wire::MailThreadDetail& reply);

  // --- Account health and sync status ----------------------------------------
  // The accounts the mailbox covers, in the order of accounts.
  std::vector<wire::MailAccount> accountsInScope() const;
  std::vector<wire::AccountHealth> healthOfAccountsInScope() const;
  std::vector<MailAccountActivity> accountActivities() const;
  std::int64_t pendingReceiveFailuresInScope() const;
  std::int64_t blockedReceiveFailuresInScope() const;
  bool isSyncingMailboxInScope() const;
  std::optional<QString> syncHealthSummary() const;
  bool isStillFailingSync(const QString& accountID) const;
  bool isStillFailingSync(const QString& accountID, const MillisByAccount& failureStartedMs) const;
  Task<void> refreshAccountHealth();
  // True only when every message was recovered.
  Task<bool> retryReceiveFailures();
  // Throws the command client's error.
  Task<wire::MailMutationsResponse> reconcileMutations(QString accountID);

  // --- Labels, trash and sender identities ------------------------------------
  Task<void> loadMissingLabels();
  Task<bool> createLabel(QString name, QString accountID);
  Task<bool> deleteLabel(QString labelID, QString accountID);
  Task<bool> emptyTrash(QString accountID);
  // The account's own addresses (lower-case), or none on failure.
  Task<std::optional<QStringList>> loadSendingIdentities(QString accountID);
  Task<void> forwardAttachments(std::vector<wire::MailAttachment> attachments, QString accountID,
                                std::shared_ptr<AttachmentSink> sink);

  // --- Search and its coverage ------------------------------------------------
  void startSearch(QString query);
  // Returns when the search has finished.
  Task<void> scheduleSearch();
  void setSearchScope(MailSearchScope scope);
  void resetSearch();
  Task<void> loadMoreSearchResults(std::optional<ScopedMailSearchResult> visibleRow);
  Task<void> applySavedSearch(SavedMailSearch search);
  Task<void> runSearch(QString query);
  QStringList searchAccountIDs() const;
  Task<std::vector<AccountSearchOutcome>> searchAccounts(std::vector<AccountSearchRequest> requests, QString query);
  void mergeSearchResults(std::vector<ScopedMailSearchResult> hits);
  void downloadSearchCoverage(int days);
  Task<void> runSearchCoverage(int days, QStringList accountIDs, QString query, QUuid requestID);

  // --- Older mail and history import ------------------------------------------
  Task<void> loadMoreThreads(std::optional<wire::MailThreadSummary> visibleRow);
  Task<void> retryHistoryImport();
  void appendThreadPage(const std::vector<wire::MailThreadSummary>& page);
  // The statistics of all accounts merged by folder.
  static std::vector<wire::MailFolderStat> mergedFolderStats(const FolderStatsByAccount& stats);
  // Accounts in scope whose provider is supported, in the order of accounts.
  QStringList supportedAccountIDsInScope() const;
  // Of those, the ones whose remote-history entry is missing or true.
  QStringList remoteHistoryAccountIDs() const;
  QStringList historyRetryAccountIDs() const;
  bool isNonGmailAccount(const QString& accountID) const;
  // selectedFolder when it is "unread" or "starred", else none.
  std::optional<QString> virtualFolderFilter() const;
  // selectedFolder, with "unread" and "starred" counting as "inbox".
  QString effectiveFolder() const;

  // --- Reminders and blocked senders ------------------------------------------
  // Without the threads of blocked senders and under a reminder due later
  // (the standard defaults, each value read once per call), in order.
  std::vector<wire::MailThreadSummary> filterLocallyHidden(const std::vector<wire::MailThreadSummary>& threads) const;
  // Replaces the wake task: one wall-clock sleep until just after the
  // earliest wake time, then a reload and the Remind Me list. None when no
  // reminder lies ahead.
  void scheduleSnoozeWake();
  // The active reminders with their account labels, then each thread's
  // sender and subject, one "mail.getThread" at a time.
  Task<void> loadSnoozedMail();
  Task<void> restoreSnoozedThread(SnoozedMailPreview preview);
  // Blocks the open thread's sender, then moves the thread to Junk.
  Task<void> blockSender();

  // --- Thread and message actions ----------------------------------------------
  Task<void> performThreadAction(ThreadAction action);
  Task<void> performMessageAction(QString method, QString messageID);
  Task<void> undoLastAction();
  std::optional<QString> undoActionTitle() const;
  void applyLocalReadChange(bool unread);
  void applyLocalStarChange(bool starred);
  void applyLocalMessageChange(QString messageID, std::optional<bool> unread, std::optional<bool> starred);

  // --- Batch actions and undo ---------------------------------------------------
  Task<void> performBatchAction(BatchAction action);
  Task<void> undoBatchAction();
  // The failure texts (empty when everything went through).
  Task<QStringList> sendBatchModify(BatchAction action, std::vector<MailThreadSelection> threads,
                                    QString sourceFolder);
  static std::vector<BatchUndoOperation> batchUndoOperations(const BatchAction& action,
                                                             const std::vector<MailThreadSelection>& selections,
                                                             const QString& sourceFolder);

  // --- Attachments and raw source -------------------------------------------------
  // accountID and threadID default to the selected thread's.
  Task<void> saveAttachment(wire::MailAttachment attachment, QUrl destination,
                            std::optional<QString> accountID = std::nullopt,
                            std::optional<QString> threadID = std::nullopt);
  Task<void> openAttachment(wire::MailAttachment attachment);
  // The preview copy's file; throws on any failure.
  Task<QUrl> attachmentPreviewFile(wire::MailAttachment attachment, QString accountID);
  // Throws on any failure.
  Task<MailInlineImage> loadInlineImage(QString messageID, QString contentID);
  Task<void> exportRawMessage(QString messageID, QUrl destination);
  Task<void> loadRawSource(QString messageID);
  Task<void> saveAllAttachments(std::shared_ptr<AttachmentSaveBatch> batch, bool retryFailedOnly);
  Task<void> retryFailedAttachmentSaves();

 private:
  // The command client of the repository.
  const client::CoreAPIClient& client() const { return repository_.client(); }
  // The reload's steps 14 and the supplemental step, as a task.
  Task<void> runSupplementalLoad(QUuid tag, std::shared_ptr<Task<FolderStatsByAccount>> stats);
  Task<FolderStatsByAccount> statisticsTask();
  Task<void> eventReload();
  Task<void> accountEventReload();
  Task<void> deferredReload();
  Task<void> clearSyncFeedbackLater();
  Task<AccountRefreshOutcome> refreshAccount(wire::MailAccount account);
  // The tail shared by the three mailbox switches.
  Task<void> switchMailbox();
  // The newest reload's page is in (or failed): the reloads it took over
  // while that page was on its way end.
  void finishThreadPage();
  // Resumes once the page on its way is applied (at once when none is).
  Task<void> threadPageLanded();
  // The open thread is on the new page: when its row there says more than
  // the row its detail was read under (a message came, a reply went out),
  // the detail takes the thread's newest page in, where it stands.
  Task<void> followOpenThreadRow(wire::MailThreadSummary row);
  // The open thread's row of threads, as it stood when its detail was last
  // read; none when it was not on the page.
  std::optional<wire::MailThreadSummary> openThreadRow_;
  // Sets a flag of the selected thread's copies: its row in threads, and in
  // the detail every message with its label text and the detail's labels.
  void applyLocalFlagChange(bool wire::MailThreadSummary::*summaryFlag, bool wire::MailMessage::*messageFlag,
                            const QString& label, bool value);

  // The places of the keys of threads (MailboxModelDetail.cpp): built when
  // first asked, extended by appendThreadPage, dropped by any other write.
  struct ThreadKeyIndex;
  void followThreadKeys();
  ThreadKeyIndex& threadKeyIndex() const;
  std::shared_ptr<ThreadKeyIndex> threadKeyIndex_;
  std::optional<std::size_t> appendedThreadsFrom_;
  // Whether the newest reload's page is still on its way, and the earlier
  // reloads that wait for it: whoever awaited a reload finds the list
  // loaded, never the page of an earlier one.
  bool threadPagePending_ = false;
  std::vector<Completion<void>> threadPageWaiters_;

  CoreMailRepository repository_;
  std::optional<CoreAccountRepository> accountRepository_;
  std::shared_ptr<AttachmentExporting> attachmentExporter_;
  Clock* clock_;
};

}  // namespace pimo::ui
