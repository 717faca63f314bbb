// The mailbox model: creation, the value types, the thread-page reload with
// its folder statistics, core events, the account list, "Get New Mail" and
// the selection.
#include "PimoMac/mail/MailboxModel.h"

#include <QtCore/QCollator>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonValue>
#include <QtCore/QLocale>

#include <algorithm>
#include <deque>

#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/support/Cancellation.h"
#include "PimoMac/support/Localization.h"

namespace pimo {

namespace {

// A UTF-16 unit moved so that comparing units orders like code points:
// surrogates (U+D800-DFFF, which encode U+10000 and up) after U+E000-FFFF.
inline char16_t codePointOrderUnit(char16_t unit) {
  // The two ranges swap places: E000-FFFF moves down to D800-F7FF, and D800-DFFF moves up to
  // F800-FFFF. So U+FF5E becomes F75E and sorts before an emoji's lead surrogate D83D, which
  // becomes F83D.
  if (unit >= 0xE000) return static_cast<char16_t>(unit - 0x800);
  if (unit >= 0xD800) return static_cast<char16_t>(unit + 0x2000);
  return unit;
}

}  // namespace

// Orders text by code points after composing it, independent of locale but sensitive to case. An
// accented letter and the same letter with a combining accent compare as equal, so neither is
// less. The sorts in this model use it to settle ties the same way on every run.
bool textLess(const QString& a, const QString& b) {
  const QString na = a.normalized(QString::NormalizationForm_C);
  const QString nb = b.normalized(QString::NormalizationForm_C);
  const qsizetype n = std::min(na.size(), nb.size());
  const QChar* pa = na.constData();
  const QChar* pb = nb.constData();
  for (qsizetype i = 0; i < n; ++i) {
    char16_t ua = pa[i].unicode(), ub = pb[i].unicode();
    if (ua != ub) return codePointOrderUnit(ua) < codePointOrderUnit(ub);
  }
  // One text is a prefix of the other, or both are equal: the shorter comes first, and equal texts
  // answer false, as a strict ordering requires.
  return na.size() < nb.size();
}

}  // namespace pimo

namespace pimo::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
std::optional<QString> qs(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}
std::string ss(const QString& text) { return text.toStdString(); }

// A text value of an event payload.
std::optional<std::string> payloadText(const wire::CoreEvent& event, const char* key) {
  auto found = event.payload.find(key);
  if (found == event.payload.end()) return std::nullopt;
  // A payload value can hold other types; anything but text counts as missing, so callers need no
  // type check of their own.
  if (const auto* text = std::get_if<std::string>(&found->second.value)) return *text;
  return std::nullopt;
}

bool isGmail(const std::string& provider) { return QString::fromStdString(provider).compare("gmail", Qt::CaseInsensitive) == 0; }

QString trimmedText(const std::optional<std::string>& text) { return text ? qs(*text).trimmed() : QString(); }

}  // namespace

// Rethrows the stored exception to get its type back, then takes the text from the first matching
// handler. The specific handlers have to stand before std::exception, which would otherwise take
// any of them that derives from it. The pointer must not be null: rethrowing a null one is
// undefined.
QString errorDescription(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const wire::CoreAPIError& e) {
    return e.description();
  } catch (const MailRepositoryError& e) {
    return e.description();
  } catch (const client::PimoCoreServiceError& e) {
    return e.description();
  } catch (const SearchBodyIndexFlowError& e) {
    return e.description();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return tr("An unknown error occurred.");
}

QString mailThreadKey(const QString& accountID, const QString& threadID) {
  QString key;
  // One extra place for the separator, so the key is built in a single allocation.
  key.reserve(accountID.size() + 1 + threadID.size());
  key += accountID;
  key += kMailKeySeparator;
  key += threadID;
  return key;
}

// Undoes mailThreadKey at the first separator; later ones stay in the thread part. A key without a
// separator (-1), with an empty account (0) or with nothing after the separator gives none.
std::optional<std::pair<QString, QString>> splitMailThreadKey(const QString& key) {
  const qsizetype at = key.indexOf(kMailKeySeparator);
  if (at <= 0 || at + 1 >= key.size()) return std::nullopt;
  return std::pair{key.left(at), key.mid(at + 1)};
}

// --- Value types ---------------------------------------------------------------

size_t qHash(const MailThreadSelection& selection, size_t seed) noexcept {
  // Maps none to 0, false to 1 and true to 2, so an unknown flag hashes differently from one known
  // to be false.
  auto flag = [](const std::optional<bool>& value) { return value ? (*value ? 2 : 1) : 0; };
  return qHashMulti(seed, selection.accountID, selection.threadID, flag(selection.unread), flag(selection.starred));
}

QString mailSearchScopeRawValue(MailSearchScope scope) {
  switch (scope) {
    case MailSearchScope::currentMailbox: return QStringLiteral("currentMailbox");
    case MailSearchScope::currentAccount: return QStringLiteral("currentAccount");
    case MailSearchScope::allAccounts: return QStringLiteral("allAccounts");
  }
  return {};
}

std::optional<MailSearchScope> mailSearchScopeFromRawValue(const QString& raw) {
  for (MailSearchScope scope : allMailSearchScopes())
    if (mailSearchScopeRawValue(scope) == raw) return scope;
  return std::nullopt;
}

QString mailSearchScopeTitle(MailSearchScope scope) {
  switch (scope) {
    case MailSearchScope::currentMailbox: return tr("Current Mailbox");
    case MailSearchScope::currentAccount: return tr("Current Account");
    case MailSearchScope::allAccounts: return tr("All Accounts");
  }
  return {};
}

const std::vector<MailSearchScope>& allMailSearchScopes() {
  static const std::vector<MailSearchScope> all = {MailSearchScope::currentMailbox, MailSearchScope::currentAccount,
                                                   MailSearchScope::allAccounts};
  return all;
}

// The scope is stored as a JSON text with its quotes, so the bytes for all accounts are
// "allAccounts", quotes included. The decoder needs them: the bare word does not parse.
QByteArray encodeMailSearchScope(MailSearchScope scope) {
  return QByteArray::fromStdString(nlohmann::json(ss(mailSearchScopeRawValue(scope))).dump());
}

std::optional<MailSearchScope> decodeMailSearchScope(const QByteArray& json) {
  auto parsed = nlohmann::json::parse(json.constBegin(), json.constEnd(), nullptr, false);
  // Malformed bytes come back as a discarded value because exceptions are off. Valid JSON of
  // another type is refused here as well, before get<std::string>() could throw.
  if (parsed.is_discarded() || !parsed.is_string()) return std::nullopt;
  return mailSearchScopeFromRawValue(qs(parsed.get<std::string>()));
}

size_t qHash(MailSearchScope scope, size_t seed) noexcept { return qHash(mailSearchScopeRawValue(scope), seed); }

// Adds one account's row of a folder to the running sums. The first display name found is kept. An
// optional total is usable only if every row had it, so one row without it clears the Known flag,
// and nothing in here sets that flag again.
void MailFolderCounts::add(const wire::MailFolderStat& row) {
  if (!displayName) displayName = row.displayName;
  unread += row.unread;
  total += row.total;
  if (row.messageTotal)
    messageTotal += *row.messageTotal;
  else
    messageTotalKnown = false;
  if (row.remoteMessageTotal)
    remoteMessageTotal += *row.remoteMessageTotal;
  else
    remoteMessageTotalKnown = false;
  if (row.remoteUnreadTotal)
    remoteUnreadTotal += *row.remoteUnreadTotal;
  else
    remoteUnreadTotalKnown = false;
  // Unlike the totals, a row without this flag is passed over. Rows with true, none and false give
  // false; rows with true and none give true; with no flag in any row the answer stays unknown.
  if (row.historyComplete) {
    historyComplete = historyComplete && *row.historyComplete;
    historyKnown = true;
  }
}

wire::MailFolderStat MailFolderCounts::stat(const std::string& folder) const {
  wire::MailFolderStat stat;
  stat.folder = folder;
  stat.displayName = displayName;
  stat.unread = unread;
  stat.total = total;
  // An incomplete sum is left out instead of shown too low: rows with 10 and with no message total
  // give a stat without one.
  if (messageTotalKnown) stat.messageTotal = messageTotal;
  if (remoteMessageTotalKnown) stat.remoteMessageTotal = remoteMessageTotal;
  if (remoteUnreadTotalKnown) stat.remoteUnreadTotal = remoteUnreadTotal;
  if (historyKnown) stat.historyComplete = historyComplete;
  return stat;
}

bool reminderComesBefore(const SnoozedMailReminder& a, const SnoozedMailReminder& b) {
  if (a.wakeDate != b.wakeDate) return a.wakeDate < b.wakeDate;
  // Reminders due at the same moment are ordered by id, so their places do not depend on the order
  // they arrived in.
  return textLess(a.id(), b.id());
}

bool searchResultComesBefore(const ScopedMailSearchResult& a, const ScopedMailSearchResult& b) {
  // Newest first; the id breaks ties as for the reminders.
  if (a.result.internalTs != b.result.internalTs) return a.result.internalTs > b.result.internalTs;
  return textLess(a.id(), b.id());
}

bool messageComesBefore(const wire::MailMessage& a, const wire::MailMessage& b) {
  // Oldest first, the opposite of the search results.
  if (a.internalTs != b.internalTs) return a.internalTs < b.internalTs;
  // One arrival time: the Date headers, as the core orders its pages (a
  // message without one first), then the ids.
  if (a.dateTs != b.dateTs) return a.dateTs < b.dateTs;
  return textLess(qs(a.messageId), qs(b.messageId));
}

bool attachmentComesBefore(const wire::MailAttachment& a, const wire::MailAttachment& b) {
  // A missing message id counts as empty text and so sorts first. Attachments of one message stay
  // together, ordered by file name and then by attachment id.
  const QString am = qs(a.messageId.value_or("")), bm = qs(b.messageId.value_or(""));
  if (am != bm) return textLess(am, bm);
  const QString af = qs(a.filename), bf = qs(b.filename);
  if (af != bf) return textLess(af, bf);
  return textLess(qs(a.attachmentId.value_or("")), qs(b.attachmentId.value_or("")));
}

bool labelComesBefore(const wire::MailLabel& a, const wire::MailLabel& b) {
  // Label names follow the user's locale, unlike textLess. Names that differ only in case compare
  // as equal, so a sort may leave them in either order.
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  return collator.compare(qs(a.name), qs(b.name)) < 0;
}

QString displayLabel(const wire::MailAccount& account) {
  // The name is trimmed before the test, so one made of spaces falls through to the identity, and
  // an identity of spaces to the general title.
  QString name = trimmedText(account.displayName);
  if (!name.isEmpty()) return name;
  QString identity = qs(account.identity).trimmed();
  if (!identity.isEmpty()) return identity;
  return tr("Mail account");
}

QString failureText(const wire::MailRefreshReport& report, const wire::MailAccount& account) {
  // A report without a code becomes empty text and so reaches the last, general sentence, as does
  // any code not listed. The account's label then replaces the %@.
  const std::string code = report.recoveryCode.value_or("");
  QString sentence;
  if (code == "network" || code == "serverTimeout" || code == "providerIncomplete" || code == "cancelled")
    sentence = tr("%@: The connection to the mail server was interrupted.");
  else if (code == "authentication")
    sentence = tr("%@: Sign in again to resume mail syncing.");
  else if (code == "rateLimited")
    sentence = tr("%@: The mail server is temporarily limiting requests.");
  else if (code == "localStorage")
    sentence = tr("%@: Pimo couldn't save the synchronized mail on this computer.");
  else if (code == "messageFormat")
    sentence = tr("%@: One or more messages could not be processed safely.");
  else
    sentence = tr("%@: The mail server could not complete synchronization.");
  return format(sentence, displayLabel(account));
}

bool MailAccountActivity::needsGmailSignIn() const {
  // An account whose health is not loaded is not reported as needing a sign-in.
  if (!isGmail(account.provider) || !health) return false;
  const auto& state = health->state;
  const QString lastError = trimmedText(state.lastSyncError).toLower();
  // The error text is in lower case by now, so the comparisons ignore case. An "auth:" error
  // counts unless it carries one of the two listed codes, and only while the last sync status is
  // "error".
  if (state.lastSyncStatus == std::optional<std::string>("error") && lastError.startsWith("auth:") &&
      !lastError.contains("gmail_domain_policy_denied") && !lastError.contains("gmail_api_unavailable"))
    return true;
  const QString draftError = trimmedText(health->draftSyncError).toUpper();
  // The draft error has to equal one of these codes in full, apart from case and outer spaces. It
  // is enough alone, even when the last sync went well.
  return draftError == "GMAIL_REQUIRED_SCOPE_MISSING" || draftError == "GMAIL_DRAFT_AUTHENTICATION" ||
         draftError == "GMAIL_DRAFT_AUTHORIZATION";
}

// --- Creation ----------------------------------------------------------------------

MailboxModel::MailboxModel(CoreMailRepository repository, std::optional<CoreAccountRepository> accountRepository,
                           std::shared_ptr<AttachmentExporting> attachmentExporter, Clock& clock, QObject* parent)
    : QObject(parent),
      repository_(std::move(repository)),
      accountRepository_(std::move(accountRepository)),
      attachmentExporter_(std::move(attachmentExporter)),
      clock_(&clock) {
  // Request ids serve as tags: a load notes the id it started with and drops its result if the id
  // has changed when the answer arrives.
  setMailboxRequestID(QUuid::createUuid());
  setDetailRequestID(QUuid::createUuid());
  setSearchRequestID(QUuid::createUuid());
  setNotificationNavigationID(QUuid::createUuid());
  setLoadState(LoadState::idle());
  setSelectedFolder(QStringLiteral("inbox"));
  setReceiveHealthState(ReceiveHealthState::unknown);
  storeSearchScope(MailSearchScope::currentMailbox);
  followThreadKeys();
}

MailboxModel::~MailboxModel() = default;

// --- Thread list loading ---------------------------------------------------------

void MailboxModel::finishThreadPage() {
  // The flag is cleared and the list emptied before anyone is woken. A waiter that starts another
  // reload at once then sets the flag anew and queues in a fresh list, not in the one being
  // walked.
  threadPagePending_ = false;
  const std::vector<Completion<void>> waiting = std::exchange(threadPageWaiters_, {});
  for (const auto& reload : waiting) reload.complete();
}

Task<void> MailboxModel::threadPageLanded() {
  // Returns at once when no page is out. Otherwise the completion is queued before the wait, so
  // finishThreadPage finds it. A reload that sets threadPagePending_ must therefore reach
  // finishThreadPage, or hand over to a newer reload that does.
  if (!threadPagePending_) co_return;
  Completion<void> landed;
  threadPageWaiters_.push_back(landed);
  co_await landed.wait();
}

// Loads the first page for the current account and folder, then settles the search or the open
// thread, and last applies statistics, labels and health. A fresh mailboxRequestID marks the
// newest reload, and older ones give way when they notice it. waitForSupplementalLoad decides
// whether the caller waits for the last part; keepSelection leaves an open thread alone when the
// new page does not contain it.
Task<void> MailboxModel::reloadThreads(bool waitForSupplementalLoad, bool keepSelection) {
  // Without accounts nothing changes, not even the load state, so callers that empty the account
  // list have to set the state themselves.
  if (accounts().empty()) co_return;
  supplementalLoadTask.cancel();
  const QUuid tag = QUuid::createUuid();
  setMailboxRequestID(tag);
  // Stays set until the newest reload finishes its page. A reload that was overtaken does not
  // clear it.
  threadPagePending_ = true;
  setDetailRequestID(QUuid::createUuid());
  setDetailErrorMessage(std::nullopt);
  setLoadMoreErrorMessage(std::nullopt);
  setReceiveHealthState(accountRepository_ ? ReceiveHealthState::loading : ReceiveHealthState::unknown);
  // Rows already shown stay visible during a refresh; the full loading state is for an empty list.
  if (!threads().empty())
    setIsRefreshing(true);
  else
    setLoadState(LoadState::loading());

  wire::ListThreadsRequest request;
  if (auto account = selectedAccountID()) request.accountId = ss(*account);
  const QString folder = selectedFolder();
  // These two are views of the inbox, not folders of their own: "starred" is requested as folder
  // "inbox" with filter "starred".
  if (folder == "starred" || folder == "unread") {
    request.folder = "inbox";
    request.filter = ss(folder);
  } else {
    request.folder = ss(folder);
  }
  request.limit = kPageSize;

  // The statistics run while the page request is out.
  auto statistics = std::make_shared<Task<FolderStatsByAccount>>(loadAllFolderStats());
  // The task itself is moved into the supplemental load later, so the handle is what lets the
  // exits below cancel it.
  const TaskHandle statisticsHandle = statistics->handle();

  std::optional<wire::ListThreadsResponse> page;
  std::exception_ptr failure;
  try {
    auto reply = co_await client().request<wire::ListThreadsResponse>("mail.listThreads", request);
    // An answer can arrive and still carry an error; it is treated like a thrown one, and its
    // items are not shown.
    if (reply.debugError)
      failure = std::make_exception_ptr(MailRepositoryError::localCacheUnreadable(qs(*reply.debugError)));
    else
      page = std::move(reply);
  } catch (...) {
    failure = std::current_exception();
  }

  // Tested before the failure, so an overtaken request's error does not replace the state of the
  // newer reload.
  if (mailboxRequestID() != tag) {
    statisticsHandle.cancel();
    // A newer reload took the list over while this page was on its way (an
    // event's, say): this one ends once that one's page is in.
    co_await threadPageLanded();
    co_return;
  }
  if (failure) {
    statisticsHandle.cancel();
    PropertyUpdateGroup group;
    // The old rows are not cleared, so they remain in the model beside the failed state. Waiters
    // are released on this path too, or they would wait forever.
    setIsRefreshing(false);
    setReceiveHealthState(accountRepository_ ? ReceiveHealthState::unavailable : ReceiveHealthState::unknown);
    setLoadState(LoadState::failed(errorDescription(failure)));
    finishThreadPage();
    co_return;
  }

  {
    PropertyUpdateGroup group;
    // Rows hidden locally are taken out before the page is shown, so a reload does not bring them
    // back.
    setThreads(filterLocallyHidden(page->items));
    setNextThreadCursor(qs(page->nextCursor));
    // Without a resume cursor of its own, the page's next cursor serves for both.
    setThreadResumeCursor(page->resumeCursor ? qs(page->resumeCursor) : qs(page->nextCursor));
    bool hasMore = page->hasMore.value_or(false);
    // With all accounts shown, the end of the cached list need not be the end of the mail: an
    // account whose server may hold older messages, or was not yet asked, keeps "more" on.
    if (!hasMore && !selectedAccountID()) hasMore = !remoteHistoryAccountIDs().isEmpty();
    setHasMoreThreads(hasMore);
    setIsRefreshing(false);
    setLoadState(LoadState::loaded());
  }
  // Released before the thread is opened, so those waiting for the page do not also wait for a
  // conversation to load.
  finishThreadPage();
  scheduleSnoozeWake();

  if (hasSearchQuery()) {
    // Started again, not awaited: a slow search never holds the page.
    auto restart = [this] { return scheduleSearch(); };
    searchTask.start(restart);
  } else {
    const auto threadAccount = selectedThreadAccountID();
    const auto threadID = selectedThreadID();
    // Whether the open thread is among the new rows; account and thread id both have to match,
    // since the key of a thread is the pair.
    bool onPage = false;
    if (threadAccount && threadID) {
      const std::string account = ss(*threadAccount), thread = ss(*threadID);
      const auto& shown = threads();
      onPage = std::any_of(shown.begin(), shown.end(), [&](const wire::MailThreadSummary& summary) {
        return summary.accountId == account && summary.threadId == thread;
      });
    }
    if (onPage && !threadDetail()) {
      // The new detail tag above left a load of this thread still under way
      // without its result (or it had failed): open it again, else it would
      // stay loading or empty while it looks selected.
      co_await loadThreadDetail(*threadAccount, *threadID);
    } else if (onPage) {
      const std::string account = ss(*threadAccount), thread = ss(*threadID);
      for (const auto& summary : threads())
        if (summary.accountId == account && summary.threadId == thread) {
          co_await followOpenThreadRow(summary);
          break;
        }
    } else if (!onPage && !keepSelection) {
      // The open thread is not on the new page, or none was open: the first row is opened instead,
      // and an empty page leaves the reader empty.
      resetThreadDetail();
      const auto shown = threads();
      if (!shown.empty()) co_await selectThread(shown.front());
    }
  }

  if (waitForSupplementalLoad) {
    // A reload cancelled while the thread opened stops here: the child's
    // first steps run before it is linked to this task's cancellation.
    const CancellationToken token = co_await currentTaskToken();
    if (token.isCancelled() || mailboxRequestID() != tag) {
      statisticsHandle.cancel();
      co_return;
    }
    co_await runSupplementalLoad(tag, std::move(statistics));
  } else {
    // Run in its own task slot, which the next reload cancels on entry, so this call can return
    // while statistics and health are still loading.
    auto supplemental = [this, tag, statistics]() mutable { return runSupplementalLoad(tag, std::move(statistics)); };
    supplementalLoadTask.start(supplemental);
  }
}

// Applies the statistics, then loads missing labels, then account health. After each wait the tag
// and the cancellation are tested again, because a newer reload may have started meanwhile and its
// values must not be overwritten.
Task<void> MailboxModel::runSupplementalLoad(QUuid tag, std::shared_ptr<Task<FolderStatsByAccount>> statistics) {
  const CancellationToken token = co_await currentTaskToken();
  FolderStatsByAccount stats = co_await std::move(*statistics);
  if (mailboxRequestID() != tag || token.isCancelled()) co_return;
  if (applyFolderStats(stats)) {
    // The selected folder is gone and the inbox has taken its place, so the list needs another
    // load. It is scheduled, not called: reloadThreads begins by cancelling the supplemental task,
    // which may be the one running here.
    scheduleEventReload();
    co_return;
  }
  co_await loadMissingLabels();
  if (mailboxRequestID() != tag || token.isCancelled()) co_return;
  co_await refreshAccountHealth();
}

// Asks the accounts one after another and answers an entry for each one it reached. A failed
// account does not fail the whole: it keeps its previous rows, so its counts do not vanish from
// the sidebar for one bad request.
Task<FolderStatsByAccount> MailboxModel::loadAllFolderStats() {
  FolderStatsByAccount result;
  const auto list = accounts();
  if (list.empty()) co_return result;
  const CancellationToken token = co_await currentTaskToken();
  for (const auto& account : list) {
    // A cancelled load (its reload is stale) asks no further account.
    if (token.isCancelled()) break;
    const QString id = qs(account.accountId);
    bool stored = false;
    try {
      wire::ListFolderStatsRequest request;
      request.accountId = account.accountId;
      auto reply = co_await client().request<wire::ListFolderStatsResponse>("mail.listFolderStats", request);
      if (!reply.debugError) {
        result[id] = std::move(reply.items);
        stored = true;
      }
    } catch (...) {
    }
    if (!stored) {
      // Read here, after the request, so the fallback is what the model holds now. An account that
      // had no rows before gets an empty list.
      const auto previous = folderStatsByAccount();
      auto found = previous.find(id);
      result[id] = found != previous.end() ? found->second : MailFolderStatList{};
    }
  }
  co_return result;
}

// Stores the statistics and checks that the selected folder still exists. True means the selection
// was moved to the inbox and the caller has to reload; false means the list still fits.
bool MailboxModel::applyFolderStats(const FolderStatsByAccount& stats) {
  setFolderStatsByAccount(stats);
  const auto account = selectedAccountID();
  // end() stands for both "all accounts" and "no rows for this account"; either way the merged
  // rows of all accounts are shown.
  auto entry = account ? stats.find(*account) : stats.end();
  if (entry != stats.end())
    setFolderStats(entry->second);
  else
    setFolderStats(mergedFolderStats(stats));

  const QString folder = selectedFolder();
  // Only "imap:" folders of one account are checked, and only against rows that were really
  // delivered. Without an entry nothing is known, so the selection stays.
  if (!folder.startsWith("imap:") || entry == stats.end()) return false;
  const std::string key = ss(folder);
  const auto& rows = entry->second;
  if (std::any_of(rows.begin(), rows.end(), [&](const wire::MailFolderStat& row) { return row.folder == key; }))
    return false;
  // The cursors belong to the vanished folder and are dropped with it, so that loading more cannot
  // continue from a place in the old list.
  resetSearch();
  setSelectedFolder(QStringLiteral("inbox"));
  resetThreadDetail();
  setNextThreadCursor(std::nullopt);
  setThreadResumeCursor(std::nullopt);
  setHasMoreThreads(false);
  setLoadMoreErrorMessage(std::nullopt);
  return true;
}

// Sums the rows of equal folder ids over all accounts: inbox with 2 unread in one and 3 in another
// gives one inbox row with 5. `order` remembers the first appearance of each folder, since the map
// would answer them sorted by id.
std::vector<wire::MailFolderStat> MailboxModel::mergedFolderStats(const FolderStatsByAccount& stats) {
  std::vector<std::string> order;
  std::map<std::string, Counts> counts;
  for (const auto& [account, rows] : stats) {
    for (const auto& row : rows) {
      // try_emplace creates the sums only for a new folder, so each folder enters `order` once.
      auto [at, inserted] = counts.try_emplace(row.folder);
      if (inserted) order.push_back(row.folder);
      at->second.add(row);
    }
  }
  std::vector<wire::MailFolderStat> merged;
  merged.reserve(order.size());
  for (const auto& folder : order) merged.push_back(counts[folder].stat(folder));
  return merged;
}

std::vector<wire::MailAccount> MailboxModel::accountsInScope() const {
  const auto all = accounts();
  const auto selected = selectedAccountID();
  // No selection means all accounts. A selected id that is not in the list gives an empty scope,
  // which callers have to expect.
  if (!selected) return all;
  std::vector<wire::MailAccount> scope;
  const std::string id = ss(*selected);
  for (const auto& account : all)
    if (account.accountId == id) scope.push_back(account);
  return scope;
}

QStringList MailboxModel::supportedAccountIDsInScope() const {
  QStringList ids;
  for (const auto& account : accountsInScope())
    if (!isUnsupportedProviderID(qs(account.provider))) ids.push_back(qs(account.accountId));
  return ids;
}

QStringList MailboxModel::remoteHistoryAccountIDs() const {
  const auto flags = remoteHasMoreByAccount();
  const QString folder = effectiveFolder();
  QStringList ids;
  for (const QString& id : supportedAccountIDsInScope()) {
    // A missing flag means the server was not yet asked about this folder, and counts as "may have
    // more". Only a stored false leaves the account out.
    auto found = flags.find(mailThreadKey(id, folder));
    if (found == flags.end() || found->second) ids.push_back(id);
  }
  return ids;
}

// --- Core events, accounts, "Get New Mail" ----------------------------------------

void MailboxModel::handleCoreEvent(const wire::CoreEvent& event) {
  const std::string& name = event.event;
  const bool mailEvent = name == "mail.syncStateChanged" || name == "mail.threadsChanged" ||
                         name == "mail.inboxCountsChanged" || name == "mail.mutationsChanged";
  const bool accountEvent =
      name == "account.added" || name == "account.removed" || name == "account.duplicateResolved";
  // Done before the account filter below, so the set of syncing accounts also follows those not
  // being viewed. Any state other than "running" ends the account's activity.
  if (name == "mail.syncStateChanged") {
    auto account = payloadText(event, "accountId");
    auto state = payloadText(event, "state");
    if (account && state) {
      auto active = activeSyncAccountIDs();
      if (*state == "running")
        active.insert(qs(*account));
      else
        active.remove(qs(*account));
      setActiveSyncAccountIDs(active);
    }
  }
  if (mailEvent) {
    auto account = payloadText(event, "accountId");
    auto selected = selectedAccountID();
    // An event of another account cannot change the list shown. An event that names no account, or
    // any event while all accounts are shown, goes on to the reload.
    if (account && selected && ss(*selected) != *account) return;
    auto reload = [this] { return eventReload(); };
    // Mail events, account events and the deferred reload share this one task slot.
    eventReloadTask.start(reload);
  } else if (accountEvent) {
    auto reload = [this] { return accountEventReload(); };
    eventReloadTask.start(reload);
  }
}

Task<void> MailboxModel::eventReload() {
  const CancellationToken token = co_await currentTaskToken();
  // The delay comes before any request; a sleep that answers false ends the reload here.
  if (!co_await clock_->sleepFor(kEventReloadDelay, token)) co_return;
  // A page still on its way is taken in first: a reload now would make it
  // stale and have the list wait for a second page (at start, the sync's
  // first state changes come while the first page is out). The reload
  // follows once that page is applied and its turn has ended.
  while (threadPagePending_) {
    // A loop, because another reload may have started by the time this one gets its turn.
    co_await threadPageLanded();
    co_await nextTurn();
    if (token.isCancelled()) co_return;
  }
  co_await reloadThreads(true, false);
}

Task<void> MailboxModel::accountEventReload() { co_await reloadAccounts(); }

void MailboxModel::scheduleEventReload() {
  auto reload = [this] { return deferredReload(); };
  eventReloadTask.start(reload);
}

Task<void> MailboxModel::deferredReload() {
  // Waiting a turn lets the load that scheduled this one return first, so the new reload does not
  // run inside it.
  co_await nextTurn();
  const CancellationToken token = co_await currentTaskToken();
  if (token.isCancelled()) co_return;
  co_await reloadThreads(true, false);
}

Task<void> MailboxModel::loadAccounts(bool waitForSupplementalLoad) {
  // Works once: the state leaves idle before the first wait, so a second call, even during the
  // request, returns here. Later changes go through reloadAccounts.
  if (!loadState().is(LoadState::Case::idle)) co_return;
  setLoadState(LoadState::loading());
  std::optional<wire::AccountListResponse> reply;
  std::exception_ptr failure;
  try {
    reply = co_await client().request<wire::AccountListResponse>("account.list", wire::AccountListRequest{});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    setLoadState(LoadState::failed(errorDescription(failure)));
    co_return;
  }
  setAccounts(reply->accounts);
  setDuplicateAccountConflicts(reply->duplicateConflicts);
  // No accounts is a finished load, not a failure. It is set here because reloadThreads would
  // return without touching the state.
  if (reply->accounts.empty()) {
    setLoadState(LoadState::loaded());
    co_return;
  }
  // The first view is all accounts together.
  setSelectedAccountID(std::nullopt);
  co_await reloadThreads(waitForSupplementalLoad, false);
}

// Reads the account list again and repairs the selection. If the current view is still possible,
// only its threads are reloaded; if no account is left, everything is emptied; if the selected
// account is gone, the first remaining one takes its place. A failed request leaves the accounts
// and the selection as they were.
Task<void> MailboxModel::reloadAccounts() {
  std::optional<wire::AccountListResponse> reply;
  std::exception_ptr failure;
  try {
    reply = co_await client().request<wire::AccountListResponse>("account.list", wire::AccountListRequest{});
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    setLoadState(LoadState::failed(errorDescription(failure)));
    co_return;
  }
  setAccounts(reply->accounts);
  setDuplicateAccountConflicts(reply->duplicateConflicts);
  const auto& list = reply->accounts;
  const auto selected = selectedAccountID();
  const bool selectedListed =
      selected && std::any_of(list.begin(), list.end(),
                              [&](const wire::MailAccount& account) { return qs(account.accountId) == *selected; });
  // Either all accounts are shown and there is at least one, or the selected account is still
  // listed: the folder and the search stay.
  if ((!selected && !list.empty()) || selectedListed) {
    co_await reloadThreads(true, false);
    co_return;
  }
  if (list.empty()) {
    resetSearch();
    setSelectedAccountID(std::nullopt);
    setFolderStats({});
    setThreads({});
    resetThreadDetail();
    setLoadState(LoadState::loaded());
    co_return;
  }
  // The search and the folder belonged to the removed account, so both are reset before the first
  // account's inbox is loaded.
  resetSearch();
  setSelectedAccountID(qs(list.front().accountId));
  setSelectedFolder(QStringLiteral("inbox"));
  resetThreadDetail();
  co_await reloadThreads(true, false);
}

std::map<QString, std::int64_t> MailboxModel::unreadInboxCountsByAccount() const {
  std::map<QString, std::int64_t> counts;
  for (const auto& [account, rows] : folderStatsByAccount()) {
    // An account without an inbox row still gets an entry, with 0. The first row named "inbox" in
    // any case is used, and others are not added to it.
    std::int64_t unread = 0;
    for (const auto& row : rows) {
      if (qs(row.folder).compare("inbox", Qt::CaseInsensitive) == 0) {
        unread = row.unread;
        break;
      }
    }
    counts[account] = unread;
  }
  return counts;
}

namespace {

// The finished refreshes of one "Get New Mail" run, taken in one at a time.
struct RefreshInbox {
  // Filled by deliverRefresh and drained by fetchNewMail, oldest first; `changed` only signals
  // that there is something to look at.
  std::deque<MailboxAccountRefreshOutcome> finished;
  Completion<void> changed;
};

}  // namespace

Task<MailboxModel::AccountRefreshOutcome> MailboxModel::refreshAccount(wire::MailAccount account) {
  AccountRefreshOutcome outcome;
  outcome.account = account;
  // Taken before the request, so that fetchNewMail can later tell a failure of this run from an
  // older or newer sync state.
  outcome.startedMs = clock_->wallNow().toMSecsSinceEpoch();
  try {
    wire::MailRefreshRequest request;
    request.accountId = account.accountId;
    // A full pass over the account, not just its inbox.
    request.bootstrap = false;
    request.inboxOnly = false;
    outcome.response = co_await client().request<wire::MailRefreshResponse>("mail.refresh", request);
  } catch (...) {
    // The failure itself is not reported: the account counts as unreachable.
  }
  co_return outcome;
}

namespace {

Task<void> deliverRefresh(QObject* context, Task<MailboxAccountRefreshOutcome> refresh,
                          std::shared_ptr<RefreshInbox> inbox) {
  MailboxAccountRefreshOutcome outcome = co_await std::move(refresh);
  // Queued before the signal, since the waiting loop looks at the queue when it wakes. The shared
  // pointer keeps the queue alive for as long as a refresh is still out.
  inbox->finished.push_back(std::move(outcome));
  inbox->changed.complete();
}

}  // namespace

// Refreshes the accounts in scope, a limited number at a time, and takes in the results one by one
// in this coroutine, so counts and texts need no further coordination. After the last one it
// reloads, drops failures that have since recovered, and sets one status for the whole run.
Task<void> MailboxModel::fetchNewMail() {
  // The flag is set below before the first wait, so a second call during a run ends here.
  if (isFetchingNewMail() || isLoadingMoreThreads()) co_return;
  const auto scope = accountsInScope();
  if (scope.empty()) co_return;
  // The clearing left over from the last run would otherwise erase this run's message.
  syncFeedbackClearTask.cancel();
  {
    PropertyUpdateGroup group;
    setIsFetchingNewMail(true);
    setMailSyncStatusIsError(false);
    setMailSyncStatusIsRecovering(false);
    setMailSyncStatusIsWarning(false);
    setMailSyncStatusMessage(tr("Checking for new mail…"));
  }

  std::int64_t newMessages = 0;
  MillisByAccount startTimes;
  std::map<QString, QStringList> failureTexts;
  QSet<QString> needingAttention;
  QStringList warnings;

  auto inbox = std::make_shared<RefreshInbox>();
  std::size_t next = 0;
  std::size_t running = 0;
  auto startNext = [&] {
    // Not awaited: the result comes through the inbox. `running` goes up here and down when a
    // result is taken out, so the loop ends only after all results were handled.
    deliverRefresh(this, refreshAccount(scope[next++]), inbox);
    ++running;
  };
  while (running < static_cast<std::size_t>(kMaxConcurrentRefreshes) && next < scope.size()) startNext();

  while (running > 0) {
    if (inbox->finished.empty()) {
      // Waits on the current signal and then puts a new one in place, because a completed signal
      // would not wait again. Results that came in meanwhile are not lost: the queue is looked at
      // again before the next wait.
      Completion<void> changed = inbox->changed;
      co_await changed.wait();
      inbox->changed = Completion<void>();
      continue;
    }
    AccountRefreshOutcome outcome = std::move(inbox->finished.front());
    inbox->finished.pop_front();
    --running;
    const QString id = qs(outcome.account.accountId);
    startTimes[id] = outcome.startedMs;
    if (!outcome.response) {
      // No answer at all is a failure, but does not ask for the user's attention; such an account
      // counts as reconnecting by itself.
      failureTexts[id] = QStringList{format(tr("%@: Pimo couldn't reach the mail server."), displayLabel(outcome.account))};
    } else {
      bool anyOk = false;
      bool attention = false;
      QStringList texts;
      for (const auto& report : outcome.response->reports) {
        // A missing or negative count adds 0, so one odd report cannot lower the total.
        newMessages += std::max<std::int64_t>(0, report.inboxAdded.value_or(0));
        if (report.ok) {
          anyOk = true;
        } else {
          texts.push_back(failureText(report, outcome.account));
          // Only an explicit false counts as not retryable; a report that says nothing about it is
          // expected to recover.
          if (report.recoveryCode == std::optional<std::string>("authentication") ||
              report.retryable == std::optional<bool>(false))
            attention = true;
        }
        if (report.warning) warnings.push_back(qs(*report.warning));
      }
      if (!texts.isEmpty()) failureTexts[id] = texts;
      if (attention) needingAttention.insert(id);
      // New mail of this account shows before the others finish.
      if (anyOk) co_await reloadThreads(true, false);
    }
    // The freed place is filled after the reload above, so a successful account's mail is shown
    // before another refresh starts.
    if (next < scope.size()) startNext();
  }

  // Run even if no account succeeded, and with the supplemental part awaited, because the account
  // health it loads decides below which failures still stand.
  co_await reloadThreads(true, false);

  if (receiveHealthState() == ReceiveHealthState::loaded) {
    // An account that failed in its refresh may have synchronised since; if its health no longer
    // shows the failure, its texts go. Unless health is loaded, all failures are kept.
    for (auto it = failureTexts.begin(); it != failureTexts.end();) {
      if (startTimes.count(it->first) && !isStillFailingSync(it->first, startTimes))
        it = failureTexts.erase(it);
      else
        ++it;
    }
  }
  QSet<QString> failedIDs;
  MillisByAccount failedStarts;
  QStringList messages;
  for (const auto& [id, texts] : failureTexts) {
    failedIDs.insert(id);
    if (auto found = startTimes.find(id); found != startTimes.end()) failedStarts[id] = found->second;
    // Equal texts are shown once: two reports of one account with the same cause give the same
    // sentence.
    for (const QString& text : texts)
      if (!text.trimmed().isEmpty() && !messages.contains(text)) messages.push_back(text);
  }
  // Sorted by text, so the joined message reads the same whichever account ids the failures came
  // from.
  std::stable_sort(messages.begin(), messages.end(), [](const QString& a, const QString& b) { return textLess(a, b); });

  // Failures of single mailboxes, or warnings in otherwise good reports, do not make the run an
  // error; they only turn the final message into a warning.
  bool needsRecovery = false;
  if (receiveHealthState() == ReceiveHealthState::loaded) {
    const auto health = accountHealthByID();
    for (const auto& account : accountsInScope()) {
      auto found = health.find(qs(account.accountId));
      if (found != health.end() && found->second.mailboxSyncFailureCount > 0) needsRecovery = true;
    }
  }
  for (const QString& warning : warnings)
    if (!warning.trimmed().isEmpty()) needsRecovery = true;

  // Held to the end of the method, so the flags, the message and the end of fetching change
  // together.
  PropertyUpdateGroup group;
  setMailSyncFailedAccountIDs(failedIDs);
  setMailSyncFailureStartedMs(failedStarts);
  if (!messages.isEmpty()) {
    // One account that needs attention makes it an error for all. With one network failure and one
    // failed sign-in, both sentences are shown; with network failures alone, the calm reconnecting
    // text.
    bool recovering = true;
    for (const QString& id : failedIDs)
      if (needingAttention.contains(id)) recovering = false;
    setMailSyncStatusIsError(!recovering);
    setMailSyncStatusIsRecovering(recovering);
    setMailSyncStatusIsWarning(false);
    setMailSyncStatusMessage(recovering
                                 ? tr("Some accounts are reconnecting automatically. Available mail remains usable.")
                                 : messages.join('\n'));
  } else {
    setMailSyncStatusIsError(false);
    setMailSyncStatusIsRecovering(false);
    setMailSyncStatusIsWarning(needsRecovery);
    if (needsRecovery) {
      setMailSyncStatusMessage(tr("Inbox is up to date, but some other folders need synchronization recovery."));
    } else {
      setMailSyncStatusMessage(newMessages < 1 ? tr("Mail is up to date.")
                                               : format(tr("%lld new message(s) received."), newMessages));
      // Only the messages of a run without failures or warnings are cleared after a while; the
      // others are left standing.
      auto clear = [this] { return clearSyncFeedbackLater(); };
      syncFeedbackClearTask.start(clear);
    }
  }
  setIsFetchingNewMail(false);
}

Task<void> MailboxModel::clearSyncFeedbackLater() {
  const CancellationToken token = co_await currentTaskToken();
  // A sleep that answers false leaves the message alone, as it may already be a newer run's.
  if (!co_await clock_->sleepFor(kSyncFeedbackClearDelay, token)) co_return;
  setMailSyncStatusMessage(std::nullopt);
}

// --- Selection ------------------------------------------------------------------------

Task<void> MailboxModel::selectFolder(QString folder) {
  // Choosing the current folder again keeps the search and the open thread.
  if (selectedFolder() == folder) co_return;
  resetSearch();
  setSelectedFolder(folder);
  co_await switchMailbox();
}

Task<void> MailboxModel::selectAccount(QString accountID) {
  const auto list = accounts();
  const std::string id = ss(accountID);
  // An unknown id is ignored, so the selection cannot point at an account that is not listed.
  if (std::none_of(list.begin(), list.end(), [&](const wire::MailAccount& a) { return a.accountId == id; }))
    co_return;
  // Choosing the current account from another folder is not a repeat: it goes to that account's
  // inbox.
  if (selectedAccountID() == std::optional<QString>(accountID) && selectedFolder() == "inbox") co_return;
  resetSearch();
  setSelectedAccountID(accountID);
  setSelectedFolder(QStringLiteral("inbox"));
  co_await switchMailbox();
}

Task<void> MailboxModel::selectAllAccountsFolder(QString folder) {
  if (!selectedAccountID() && selectedFolder() == folder) co_return;
  resetSearch();
  setSelectedAccountID(std::nullopt);
  setSelectedFolder(folder);
  co_await switchMailbox();
}

// The common end of the three selections above; the account and folder have to be set before it.
// The old conversation and cursors are cleared first, so nothing of the previous mailbox shows or
// is continued while the new page loads.
Task<void> MailboxModel::switchMailbox() {
  resetThreadDetail();
  {
    PropertyUpdateGroup group;
    setNextThreadCursor(std::nullopt);
    setThreadResumeCursor(std::nullopt);
    setHasMoreThreads(false);
    setLoadMoreErrorMessage(std::nullopt);
  }
  co_await reloadThreads(true, false);
  // A folder opened with nothing cached whose server this run has not yet
  // asked (the first sync may have covered the Inbox alone) is fetched now,
  // as "Check Server" would, instead of waiting for the next scheduled pass.
  if (!threads().empty() || !hasMoreThreads() || hasSearchQuery()) co_return;
  const auto flags = remoteHasMoreByAccount();
  const QString folder = effectiveFolder();
  const QStringList scope = supportedAccountIDsInScope();
  // A stored flag, true or false, means the server has answered for this folder. One account
  // without a flag is enough to ask now.
  const bool neverAsked = std::any_of(scope.begin(), scope.end(), [&](const QString& id) {
    return flags.find(mailThreadKey(id, folder)) == flags.end();
  });
  if (neverAsked) co_await loadMoreThreads(std::nullopt);
}

Task<void> MailboxModel::selectThread(wire::MailThreadSummary summary) {
  const QString account = qs(summary.accountId), thread = qs(summary.threadId);
  // Set before the load, so the row is marked at once and not when the conversation arrives.
  setSelectedThreadSelectionIDs(TextSet{mailThreadKey(account, thread)});
  co_await loadThreadDetail(account, thread);
}

Task<void> MailboxModel::openThread(ScopedMailSearchResult hit) {
  const QString thread = qs(hit.result.threadId);
  // A hit need not be among the loaded rows; its key is selected regardless, unlike in
  // updateThreadSelection, which drops keys without a row.
  setSelectedThreadSelectionIDs(TextSet{mailThreadKey(hit.accountID, thread)});
  co_await loadThreadDetail(hit.accountID, thread);
}

Task<void> MailboxModel::updateThreadSelection(QSet<QString> keys) {
  // Looked up by key: the cost follows the keys, not the rows held.
  QSet<QString> selection;
  for (const QString& key : keys)
    if (rowOfThreadKey(key) >= 0) selection.insert(key);
  const QSet<QString> previous = selectedThreadSelectionIDs();
  setSelectedThreadSelectionIDs(selection);
  if (selection.isEmpty()) {
    resetThreadDetail();
    co_return;
  }
  // Chooses which selected thread to open: one that was just added, else the one already open,
  // else any. With {A} extended to {A, B}, B opens. A set has no order, so among several added
  // keys any may be taken.
  std::optional<QString> focus;
  for (const QString& key : selection) {
    if (!previous.contains(key)) {
      focus = key;
      break;
    }
  }
  if (!focus) focus = selectedThreadKey();
  if (!focus) focus = *selection.begin();
  const int row = rowOfThreadKey(*focus);
  if (row < 0) co_return;
  // The thread is already open; loading it again would make the reader flicker for a mere change
  // of the selection.
  if (selectedThreadKey() == focus) co_return;
  const wire::MailThreadSummary& target = storedThreads()[static_cast<std::size_t>(row)];
  co_await loadThreadDetail(qs(target.accountId), qs(target.threadId));
}

void MailboxModel::resetThreadDetail() {
  PropertyUpdateGroup group;
  // The running loads are cancelled and their handles emptied, so a later cancel does not reach a
  // task that belongs to the old thread.
  detailLoadTask().cancel();
  setDetailLoadTask(TaskHandle());
  latestBodyLoadTask().cancel();
  setLatestBodyLoadTask(TaskHandle());
  autoReadTask().cancel();
  setAutoReadTask(TaskHandle());
  setSelectedThreadSelectionIDs({});
  setNotificationMessageID(std::nullopt);
  setSelectedThreadAccountID(std::nullopt);
  setSelectedThreadID(std::nullopt);
  setThreadDetail(std::nullopt);
  setDetailErrorMessage(std::nullopt);
  setIsLoadingDetail(false);
  setHasMoreThreadMessages(false);
  setIsLoadingEarlierThreadMessages(false);
  setNextThreadMessageOffset(0);
  setLoadingMessageBodyIDs({});
  setMessageBodyErrorByID({});
  // Cancelling alone is not enough: an answer already on its way finds a changed tag and is
  // dropped.
  setDetailRequestID(QUuid::createUuid());
  openThreadRow_.reset();
}

// The account for actions that need exactly one: the selected account, else that of the open
// thread, else the first listed. None only when there is no account at all.
std::optional<QString> MailboxModel::activeSelectionAccountID() const {
  auto selected = selectedAccountID();
  auto thread = selectedThreadAccountID();
  const auto list = accounts();
  if (selected) return selected;
  if (thread) return thread;
  if (!list.empty()) return qs(list.front().accountId);
  return std::nullopt;
}

std::optional<QString> MailboxModel::selectedThreadKey() const {
  auto account = selectedThreadAccountID();
  auto thread = selectedThreadID();
  if (!account || !thread) return std::nullopt;
  return mailThreadKey(*account, *thread);
}

std::optional<wire::MailThreadSummary> MailboxModel::selectedThreadSummary() const {
  auto account = selectedThreadAccountID();
  auto thread = selectedThreadID();
  (void)storedThreads();
  // The rows were read just above although this return does not need them: a binding then depends
  // on the list from the start and notices when the row appears.
  if (!account || !thread) return std::nullopt;
  const int row = rowOfThreadKey(mailThreadKey(*account, *thread));
  if (row < 0) return std::nullopt;
  return storedThreads()[static_cast<std::size_t>(row)];
}

std::vector<MailThreadSelection> MailboxModel::selectedThreadSelections() const {
  const auto keys = selectedThreadSelectionIDs();
  std::vector<MailThreadSelection> selections;
  if (keys.isEmpty()) return selections;
  // In list order, each key once.
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(keys.size()));
  // Keys that have no loaded row are left out, so the result can be shorter than the selection.
  for (const QString& key : keys)
    if (const int row = rowOfThreadKey(key); row >= 0) rows.push_back(row);
  // The keys come from a set without order; sorting the row numbers restores the order of the
  // list.
  std::sort(rows.begin(), rows.end());
  const MailThreadSummaryList& shown = storedThreads();
  for (const int row : rows) {
    const auto& summary = shown[static_cast<std::size_t>(row)];
    selections.push_back(MailThreadSelection{qs(summary.accountId), qs(summary.threadId), summary.unread,
                                             summary.starred});
  }
  return selections;
}

namespace {

bool detailCarriesLabel(const std::optional<wire::MailThreadDetail>& detail, const char* label) {
  // A conversation that is not loaded, or has no label list, counts as not carrying the label.
  if (!detail || !detail->labelIds) return false;
  for (const auto& id : *detail->labelIds)
    if (qs(id).compare(QLatin1String(label), Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace

// The derived values below read every property they use before answering,
// so a binding over one keeps its sources whatever it answers (BindView.h).
bool MailboxModel::selectedThreadIsUnread() const {
  const auto summary = selectedThreadSummary();
  const auto detail = threadDetail();
  // The list row wins over the loaded conversation. The conversation's labels serve a thread
  // without a row, such as one opened from a search.
  if (summary) return summary->unread;
  return detailCarriesLabel(detail, "UNREAD");
}

bool MailboxModel::selectedThreadIsStarred() const {
  const auto summary = selectedThreadSummary();
  const auto detail = threadDetail();
  if (summary) return summary->starred;
  return detailCarriesLabel(detail, "STARRED");
}

// Spaces alone are no search, so the thread list stays in charge.
bool MailboxModel::hasSearchQuery() const { return !searchText().trimmed().isEmpty(); }

std::optional<QString> MailboxModel::selectedFolderTitle() const {
  const auto account = selectedAccountID();
  const QString folder = selectedFolder();
  if (!account || !folder.startsWith("label:")) return std::nullopt;
  // Cuts off the six characters of "label:", so "label:L1" looks for the label with id "L1". None
  // is answered while the account's labels are not loaded.
  const std::string labelID = ss(folder.mid(6));
  const auto labels = labelsByAccount();
  auto found = labels.find(*account);
  if (found == labels.end()) return std::nullopt;
  for (const auto& label : found->second)
    if (label.id == labelID) return qs(label.name);
  return std::nullopt;
}

std::optional<QString> MailboxModel::selectedFolderDisplayName() const {
  const auto account = selectedAccountID();
  // With all accounts shown there is no single row to take the name from, so the answer is none.
  if (!account) return std::nullopt;
  const auto stats = folderStatsByAccount();
  auto found = stats.find(*account);
  if (found == stats.end()) return std::nullopt;
  const std::string folder = ss(selectedFolder());
  for (const auto& row : found->second)
    if (row.folder == folder) return qs(row.displayName);
  return std::nullopt;
}

// Labels can be set on several threads at once only if all of them belong to one Gmail account. A
// mixed or empty selection, an account no longer listed, or another provider gives none.
std::optional<QString> MailboxModel::batchLabelAccountID() const {
  QSet<QString> ids;
  for (const auto& selection : selectedThreadSelections()) ids.insert(selection.accountID);
  if (ids.size() != 1) return std::nullopt;
  const QString id = *ids.begin();
  for (const auto& account : accounts())
    if (qs(account.accountId) == id) return isGmail(account.provider) ? std::optional<QString>(id) : std::nullopt;
  return std::nullopt;
}

std::optional<MailAccountActivity> MailboxModel::firstAccountNeedingGmailSignIn() const {
  // Follows the order of accountActivities(), so when several accounts need it the first is
  // offered, and the next once that one is solved.
  for (auto& activity : accountActivities())
    if (activity.needsGmailSignIn()) return activity;
  return std::nullopt;
}

}  // namespace pimo::ui

#include "moc_MailboxModel.cpp"
