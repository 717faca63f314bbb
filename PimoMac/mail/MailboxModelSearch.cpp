// Mailbox search and the search coverage download.
//
// A search asks every account in scope at once ("search.query", one child
// task per account tied to the search task's cancellation) and merges the
// hits newest first. Every reply is checked against the search's request
// tag and against the scoped query built again from the current text, scope
// and folder before anything is applied. The coverage download walks the
// accounts whose server ignored the search text one after the other, five
// messages a step, and runs the search again when it is done.
#include "PimoMac/mail/MailboxModel.h"

#include <QtCore/QDate>
#include <QtCore/QLocale>

#include <algorithm>
#include <functional>

#include "PimoMac/mail/SavedMailSearches.h"
#include "PimoMac/support/Cancellation.h"
#include "PimoMac/support/Gather.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

// Every startSearch cancels the task that sits in this pause, so texts typed 100 ms apart send one
// query, for the last of them.
constexpr std::chrono::milliseconds kSearchTypingPause{250};
// The limit holds for one account and one page: a first page over three accounts can bring up to
// 150 hits.
constexpr std::int64_t kSearchPageLimit = 50;
constexpr std::int64_t kCoverageStepLimit = 5;

QString searchFromStd(const std::string& text) { return QString::fromStdString(text); }

QString savedSearchAccountGoneText() {
  return tr("The account for this search is no longer connected. Choose a different account or save a new search.");
}

// A folder name from the server as one word of the query: the core splits
// words at white space outside double quotes, so a name with a space is
// quoted (else "imap:My Stuff" would search the folder "imap:My" for the
// word "Stuff").
QString scopedFolderValue(const QString& folder) {
  // "inbox" passes unchanged and "imap:My Stuff" gets its quotes. A name that already holds a
  // double quote is left alone, since a pair around it would end at the inner quote.
  const bool spaced = std::any_of(folder.begin(), folder.end(), [](QChar c) { return c.isSpace(); });
  if (!spaced || folder.contains(QChar('"'))) return folder;
  return QChar('"') + folder + QChar('"');
}

// Appends a text unless an equal one is there.
void appendDistinctText(QStringList& list, const QString& text) {
  if (!list.contains(text)) list.push_back(text);
}

// The hits of one reply, with their account.
void appendScopedHits(std::vector<ScopedMailSearchResult>& hits, const QString& accountID,
                      const wire::SearchQueryResponse& response) {
  for (const auto& item : response.items) hits.push_back(ScopedMailSearchResult{accountID, item});
}

// One account's "search.query"; never throws.
Task<AccountSearchOutcome> searchOneAccount(QObject* context, client::CoreAPIClient client,
                                            AccountSearchRequest request, QString query, CancellationToken token) {
  // The three ways out (Cancelled, Failure, Success) are values, so one account's error cannot end
  // the gather that runs the others. A child that starts after the cancellation sends nothing.
  if (token.isCancelled()) co_return AccountSearchOutcome{AccountSearchOutcome::Cancelled{}};
  wire::SearchQueryRequest params;
  params.accountId = request.accountID.toStdString();
  params.query = query.toStdString();
  params.limit = kSearchPageLimit;
  // runSearch passes no cursor, which asks for the first page; searchNextPage passes the one the
  // account returned last.
  if (request.cursor) params.cursor = request.cursor->toStdString();
  std::optional<wire::SearchQueryResponse> response;
  try {
    auto call = client.request<wire::SearchQueryResponse>("search.query", params);
    // The search's cancellation reaches the command, and through it the core.
    const TaskHandle callHandle = call.handle();
    // The lambda holds a copy of the handle because the call itself is moved into the co_await
    // below. The registration stays in scope until the reply is there.
    auto cancelCall = [callHandle] { callHandle.cancel(); };
    CancellationRegistration link = token.onCancel(cancelCall);
    response = co_await std::move(call);
  } catch (const Cancelled&) {
    co_return AccountSearchOutcome{AccountSearchOutcome::Cancelled{}};
  } catch (...) {
    // An error that arrives after the cancellation counts as cancelled, so it does not join the
    // failure messages of the search.
    if (token.isCancelled()) co_return AccountSearchOutcome{AccountSearchOutcome::Cancelled{}};
    co_return AccountSearchOutcome{AccountSearchOutcome::Failure{errorDescription(std::current_exception())}};
  }
  // A reply can arrive and still report a local read error. It then counts as a failure and its
  // items are dropped.
  if (response->stats.debugError)
    co_return AccountSearchOutcome{AccountSearchOutcome::Failure{
        MailRepositoryError::localCacheUnreadable(searchFromStd(*response->stats.debugError)).description()}};
  if (token.isCancelled()) co_return AccountSearchOutcome{AccountSearchOutcome::Cancelled{}};
  co_return AccountSearchOutcome{AccountSearchOutcome::Success{request.accountID, std::move(*response)}};
}

// The task of startSearch: the typing pause, then the search.
Task<void> searchAfterTypingPause(MailboxModel& model, QString query) {
  // The model is held by reference over the suspensions, so it must outlive this task. The query
  // is a copy in the coroutine's own frame.
  const CancellationToken token = co_await currentTaskToken();
  if (!co_await model.clock().sleepFor(kSearchTypingPause, token)) co_return;
  if (token.isCancelled()) co_return;
  co_await model.runSearch(query);
}

// The task of a further page.
Task<void> searchNextPage(MailboxModel& model, QString scopedQuery, QUuid tag) {
  std::vector<AccountSearchRequest> requests;
  {
    // Sorted so that the requests go out in the same order each time, whatever order the set
    // yields.
    QStringList accounts = model.searchAccountsWithMore().values();
    std::sort(accounts.begin(), accounts.end(), pimo::textLess);
    const auto cursors = model.searchNextCursorByAccount();
    for (const auto& account : accounts) {
      // An account without a stored cursor is asked for its first page again; mergeSearchResults
      // replaces rows by id, so that adds no duplicates.
      auto found = cursors.find(account);
      requests.push_back(AccountSearchRequest{
          account, found == cursors.end() ? std::nullopt : std::optional<QString>(found->second)});
    }
  }
  std::vector<AccountSearchOutcome> outcomes;
  // The exception stops here: nothing is applied, but the loading flag at the end must still be
  // cleared, or loadMoreSearchResults would refuse every later page.
  bool failedAsWhole = false;
  try {
    outcomes = co_await model.searchAccounts(std::move(requests), scopedQuery);
  } catch (...) {
    failedAsWhole = true;
  }
  const CancellationToken token = co_await currentTaskToken();
  const bool current = model.searchRequestID() == tag;
  // The tag alone does not show a changed folder. For "rent" in the inbox the page was asked with
  // "rent folder:inbox"; if "unread" is selected by now, the rebuilt query is "rent folder:inbox
  // is:unread" and the page is dropped.
  const bool sameQuery =
      searchQueryForScope(model.searchText(), model.searchScope(), model.selectedFolder()) == scopedQuery;
  if (!failedAsWhole && !token.isCancelled() && current && sameQuery) {
    PropertyUpdateGroup group;
    std::vector<ScopedMailSearchResult> hits;
    QStringList notices, failures;
    // Both start from the stored state, so an account that failed or was cancelled keeps its
    // cursor and its place in the set, and the next page load asks it again from the same point.
    auto cursors = model.searchNextCursorByAccount();
    auto withMore = model.searchAccountsWithMore();
    for (const auto& outcome : outcomes) {
      if (const auto* success = std::get_if<AccountSearchOutcome::Success>(&outcome.value)) {
        appendScopedHits(hits, success->accountID, success->response);
        if (auto notice = remoteSearchNotice(success->response.stats)) appendDistinctText(notices, *notice);
        // A reply that claims more but gives no cursor counts as the end; without a cursor the
        // next request would fetch the first page again.
        if (success->response.hasMore && !success->response.nextCursor.empty()) {
          cursors[success->accountID] = searchFromStd(success->response.nextCursor);
        } else {
          cursors.erase(success->accountID);
          withMore.remove(success->accountID);
        }
      } else if (const auto* failure = std::get_if<AccountSearchOutcome::Failure>(&outcome.value)) {
        failures.push_back(failure->message);
      }
    }
    model.mergeSearchResults(std::move(hits));
    model.setSearchNextCursorByAccount(cursors);
    model.setSearchAccountsWithMore(withMore);
    model.setHasMoreSearchResults(!withMore.isEmpty());
    // A failed page leaves the rows already shown in place and only adds the message. The coverage
    // message is replaced only if this page brought a notice.
    if (!failures.isEmpty()) model.setSearchErrorMessage(failures.join(QChar('\n')));
    if (!notices.isEmpty()) model.setSearchCoverageMessage(notices.join(QChar('\n')));
  }
  // With another tag the flag belongs to a newer search, which has cleared it already and may be
  // loading a page of its own.
  if (model.searchRequestID() == tag) model.setIsLoadingMoreSearchResults(false);
}

}  // namespace

QString SearchBodyIndexFlowError::description() const {
  return tr("Search coverage did not advance. Try again or choose a shorter range.");
}
// A fixed, untranslated literal: what() is noexcept and returns a bare pointer, so it must not
// depend on a temporary string. description() has the text for the user.
const char* SearchBodyIndexFlowError::what() const noexcept { return "search coverage did not advance"; }

// The result depends on the arguments alone. runSearch and searchNextPage rely on that when they
// build the query a second time and compare it with the one they sent. Blank text gives an empty
// result in every scope, never a bare folder restriction.
QString searchQueryForScope(const QString& query, MailSearchScope scope, const QString& folder) {
  const QString trimmed = query.trimmed();
  if (scope != MailSearchScope::currentMailbox || trimmed.isEmpty()) return trimmed;
  // "unread" and "starred" are views of the inbox, so they become the inbox plus a flag. A label
  // is looked up in all folders: "rent" in "label:Work" gives "rent label:Work folder:anywhere".
  QString restriction;
  if (folder == QLatin1String("unread"))
    restriction = QStringLiteral("folder:inbox is:unread");
  else if (folder == QLatin1String("starred"))
    restriction = QStringLiteral("folder:inbox is:starred");
  else if (folder.startsWith(QLatin1String("label:")))
    restriction = folder + QStringLiteral(" folder:anywhere");
  else
    restriction = QStringLiteral("folder:") + scopedFolderValue(folder);
  return trimmed + QChar(' ') + restriction;
}

// Gives a sentence only for replies marked "localPartial". A missing or unknown warning code falls
// through to the general sentence at the end, so a new code from the core still tells the user
// that results may be missing.
std::optional<QString> remoteSearchNotice(const wire::MailSearchStats& stats) {
  if (stats.coverage != "localPartial") return std::nullopt;
  const std::string code = stats.warningCode.value_or("");
  if (code == "PROVIDER_SEARCH_UNSUPPORTED")
    return tr("This account cannot search remote mail yet. Showing downloaded mail only.");
  if (code == "REMOTE_SEARCH_UNAVAILABLE") return tr("Remote search is unavailable. Showing downloaded mail only.");
  if (code == "REMOTE_SEARCH_UNRELIABLE")
    return tr("This mail server did not apply the search text. Showing downloaded mail only.");
  if (code == "REMOTE_HEADER_SEARCH_NEEDS_DATE_RANGE")
    return tr("This mail server cannot search headers reliably. Add a recent after:YYYY-MM-DD filter to search remote headers. Showing downloaded mail only.");
  if (code == "REMOTE_HEADER_SEARCH_SCOPE_TOO_LARGE")
    return tr("The remote header search range is too large. Choose a more recent after:YYYY-MM-DD date. Showing downloaded mail only.");
  return tr("Showing downloaded mail only. Remote messages may be missing.");
}

// Returns the first day and the day after the last one. On the 10th of a month, 7 days give the
// 4th and the 11th: today counts as one of the seven, and the end day itself lies outside the
// count.
std::optional<std::pair<QString, QString>> searchDateRange(int days, const QDateTime& now) {
  if (!now.isValid()) return std::nullopt;
  // QDate counts days in the proleptic Gregorian calendar; the day is that
  // of the computer's time zone.
  const QDate today = now.toLocalTime().date();
  // The widening to 64 bits comes before the subtraction, so no value of days can overflow it. A
  // result beyond what QDate can hold is invalid and is caught below.
  const QDate first = today.addDays(-(static_cast<qint64>(days) - 1));
  const QDate end = today.addDays(1);
  if (!today.isValid() || !first.isValid() || !end.isValid()) return std::nullopt;
  // The C locale keeps plain digits in the request, whatever language and number format the user
  // has set.
  const QLocale posix = QLocale::c();
  const QString pattern = QStringLiteral("yyyy-MM-dd");
  return std::pair{posix.toString(first, pattern), posix.toString(end, pattern)};
}

// Both narrower scopes use the selected account. With no account selected they cover all accounts
// too, so a current-mailbox search then looks in that folder of every account.
QStringList MailboxModel::searchAccountIDs() const {
  const auto selected = selectedAccountID();
  if (searchScope() != MailSearchScope::allAccounts && selected) return QStringList{*selected};
  QStringList ids;
  for (const auto& account : accounts()) ids.push_back(searchFromStd(account.accountId));
  return ids;
}

// Drops all that belongs to the previous search and starts the delayed one. For a text that is not
// blank the old hits stay in the list until runSearch has an answer, so the list does not flash
// empty while the user types.
void MailboxModel::startSearch(QString query) {
  PropertyUpdateGroup group;
  setSearchText(query);
  searchTask.cancel();
  searchPaginationTask.cancel();
  bodyIndexTask.cancel();
  // The tag changes here and not first in runSearch: a reply to the old search that comes in
  // during the typing pause would otherwise still match and be applied.
  setSearchRequestID(QUuid::createUuid());
  setIsLoadingMoreSearchResults(false);
  setHasMoreSearchResults(false);
  setSearchNextCursorByAccount({});
  setSearchAccountsWithMore({});
  setSearchBodyIndexAccountIDs({});
  setSearchErrorMessage(std::nullopt);
  setSearchCoverageMessage(std::nullopt);
  setSearchBodyIndexStatusMessage(std::nullopt);
  setSearchBodyIndexErrorMessage(std::nullopt);
  // Must be cleared here: a cancelled runSearchCoverage that finds a new tag leaves the flags
  // alone, and downloadSearchCoverage refuses to start while this one is set.
  setIsIndexingSearchBodies(false);
  setIsSearchBodyIndexComplete(false);
  const QString trimmed = query.trimmed();
  // Blank text starts no task, so the list and the busy flag have to be settled at once.
  if (trimmed.isEmpty()) {
    setSearchResults({});
    setIsSearching(false);
    return;
  }
  setIsSearching(true);
  // The lambda is no coroutine itself. It hands copies to one that takes them by value, so nothing
  // reads the lambda's captures after the coroutine has been created.
  auto start = [this, trimmed] { return searchAfterTypingPause(*this, trimmed); };
  searchTask.start(start);
}

// Searches the stored text without the typing pause and returns when the search has ended. It runs
// in the same task slot as startSearch, so a later startSearch or resetSearch cancels it.
Task<void> MailboxModel::scheduleSearch() {
  const QString text = searchText();
  auto start = [this, text] { return runSearch(text); };
  auto task = searchTask.start(start);
  co_await std::move(task);
}

void MailboxModel::setSearchScope(MailSearchScope scope) {
  if (scope == searchScope()) return;
  // Stored before the search starts, because runSearch reads the scope back from the model to
  // choose the accounts and to build the query.
  storeSearchScope(scope);
  startSearch(searchText());
}

// Leaves the same state as startSearch with an empty text. The new tag makes replies still on
// their way count as outdated. The scope is kept.
void MailboxModel::resetSearch() {
  PropertyUpdateGroup group;
  searchTask.cancel();
  searchPaginationTask.cancel();
  bodyIndexTask.cancel();
  setSearchRequestID(QUuid::createUuid());
  setSearchText(QString());
  setSearchResults({});
  setIsSearching(false);
  setIsLoadingMoreSearchResults(false);
  setHasMoreSearchResults(false);
  setIsIndexingSearchBodies(false);
  setIsSearchBodyIndexComplete(false);
  setSearchNextCursorByAccount({});
  setSearchAccountsWithMore({});
  setSearchBodyIndexAccountIDs({});
  setSearchErrorMessage(std::nullopt);
  setSearchCoverageMessage(std::nullopt);
  setSearchBodyIndexStatusMessage(std::nullopt);
  setSearchBodyIndexErrorMessage(std::nullopt);
}

// Called by the delayed task, by scheduleSearch and as the last step of runSearchCoverage. Each
// run takes its own tag, so of two overlapping runs only the later one can apply its hits or its
// error.
Task<void> MailboxModel::runSearch(QString query) {
  const QString trimmed = query.trimmed();
  if (trimmed.isEmpty() || accounts().empty()) co_return;
  const QString scoped = searchQueryForScope(trimmed, searchScope(), selectedFolder());
  const QUuid tag = QUuid::createUuid();
  std::vector<AccountSearchRequest> requests;
  {
    PropertyUpdateGroup group;
    // The cursors of the old list end with it, and so does its page load. bodyIndexTask is not
    // cancelled here: runSearchCoverage awaits this method inside that task and would cancel its
    // own final search.
    searchPaginationTask.cancel();
    setIsLoadingMoreSearchResults(false);
    setHasMoreSearchResults(false);
    setSearchNextCursorByAccount({});
    setSearchAccountsWithMore({});
    setSearchRequestID(tag);
    setIsSearching(true);
    setSearchErrorMessage(std::nullopt);
    setSearchCoverageMessage(std::nullopt);
  }
  for (const auto& id : searchAccountIDs()) requests.push_back(AccountSearchRequest{id, std::nullopt});
  // Counted now, since the vector is moved away in the call below.
  const auto searched = requests.size();

  std::exception_ptr failure;
  std::vector<AccountSearchOutcome> outcomes;
  try {
    outcomes = co_await searchAccounts(std::move(requests), scoped);
  } catch (...) {
    failure = std::current_exception();
  }
  const CancellationToken token = co_await currentTaskToken();
  // Cancelled children come back as plain outcomes and not as an exception, so the token has to be
  // asked; otherwise a cancelled search would pass for one without hits.
  if (!failure && token.isCancelled()) failure = std::make_exception_ptr(Cancelled());

  if (!failure) {
    std::vector<ScopedMailSearchResult> hits;
    QStringList notices, failures;
    TextByText cursors;
    TextSet withMore, coverage;
    for (const auto& outcome : outcomes) {
      if (const auto* success = std::get_if<AccountSearchOutcome::Success>(&outcome.value)) {
        const auto& reply = success->response;
        appendScopedHits(hits, success->accountID, reply);
        if (auto notice = remoteSearchNotice(reply.stats)) appendDistinctText(notices, *notice);
        if (reply.stats.warningCode == std::optional<std::string>("REMOTE_SEARCH_UNRELIABLE"))
          coverage.insert(success->accountID);
        if (reply.hasMore && !reply.nextCursor.empty()) {
          cursors[success->accountID] = searchFromStd(reply.nextCursor);
          withMore.insert(success->accountID);
        }
      } else if (const auto* failed = std::get_if<AccountSearchOutcome::Failure>(&outcome.value)) {
        failures.push_back(failed->message);
      }
    }
    // The search fails as a whole only if there are no hits and every account failed. With three
    // accounts, two failures and one empty reply, it is 2 against 3: the empty list is shown with
    // a notice instead.
    if (hits.empty() && !failures.isEmpty() && static_cast<std::size_t>(failures.size()) == searched) {
      // A reply's debugError already reads "The local mail cache could not
      // be read: …"; it is shown once, not with the sentence twice.
      const QString sentence = MailRepositoryError::localCacheUnreadable(QString()).description();
      // Only the first failure in the outcome list is reported.
      if (failures.front().startsWith(sentence))
        failure = std::make_exception_ptr(MailRepositoryError::localCacheUnreadable(failures.front().mid(sentence.size())));
      else
        failure = std::make_exception_ptr(MailRepositoryError::localCacheUnreadable(failures.front()));
    } else {
      // Sorting must come before the duplicates are removed, because that step keeps the first row
      // it meets for each id.
      std::stable_sort(hits.begin(), hits.end(), searchResultComesBefore);
      // The list keys its rows by id: two hits of one thread keep the first
      // in the list's order (the newer one).
      {
        QSet<QString> seen;
        std::vector<ScopedMailSearchResult> distinct;
        distinct.reserve(hits.size());
        for (auto& hit : hits) {
          // Taken before the hit is moved into the new vector.
          const QString id = hit.id();
          if (seen.contains(id)) continue;
          seen.insert(id);
          distinct.push_back(std::move(hit));
        }
        hits = std::move(distinct);
      }
      if (searchRequestID() != tag ||
          searchQueryForScope(searchText(), searchScope(), selectedFolder()) != scoped)
        co_return;
      {
        PropertyUpdateGroup group;
        // Passed without a move: the hits are read again below to find the open thread or to
        // choose one.
        setSearchResults(hits);
        setSearchNextCursorByAccount(cursors);
        setSearchAccountsWithMore(withMore);
        setSearchBodyIndexAccountIDs(coverage);
        setHasMoreSearchResults(!withMore.isEmpty());
        setIsSearching(false);
        if (!failures.isEmpty())
          appendDistinctText(notices, tr("Some accounts could not be searched. Their results may be incomplete."));
        if (notices.isEmpty()) {
          setSearchCoverageMessage(std::nullopt);
        } else {
          // Outcomes come in the order the accounts finished; sorting keeps the lines of the
          // message in the same order from one search to the next.
          std::sort(notices.begin(), notices.end(), pimo::textLess);
          setSearchCoverageMessage(notices.join(QChar('\n')));
        }
      }
      const auto threadAccount = selectedThreadAccountID();
      const auto threadID = selectedThreadID();
      // A thread that is open and still among the hits stays open, so a repeated search does not
      // pull the reader away. Account and thread id must both match. Otherwise the detail is
      // emptied and the first hit, if there is one, is opened.
      if (threadAccount && threadID) {
        const std::string wanted = threadID->toStdString();
        for (const auto& hit : hits)
          if (hit.accountID == *threadAccount && hit.result.threadId == wanted) co_return;
      }
      resetThreadDetail();
      if (!hits.empty()) co_await openThread(hits.front());
      co_return;
    }
  }

  // startSearch and resetSearch set a new tag when they cancel, so the Cancelled failure of a
  // replaced search ends here without a message.
  if (searchRequestID() != tag) co_return;
  PropertyUpdateGroup group;
  // The old hits go too, so the error does not stand beside results of another query.
  setSearchResults({});
  setIsSearching(false);
  setSearchErrorMessage(errorDescription(failure));
  setSearchCoverageMessage(std::nullopt);
  setSearchBodyIndexAccountIDs({});
}

// Serves first and further pages alike. The outcomes are in completion order, not in the order of
// the requests, so callers must go by the account id in a success and not by its position.
Task<std::vector<AccountSearchOutcome>> MailboxModel::searchAccounts(std::vector<AccountSearchRequest> requests,
                                                                     QString query) {
  std::vector<std::function<Task<AccountSearchOutcome>(CancellationToken)>> children;
  children.reserve(requests.size());
  const client::CoreAPIClient commands = client();
  for (auto& request : requests) {
    // Each child keeps its own copies of client, request and query, independent of the loop
    // variable and of the other children.
    auto child = [this, commands, request, query](CancellationToken token) {
      return searchOneAccount(this, commands, request, query, token);
    };
    children.push_back(child);
  }
  // Five requests give 5, so none waits for another; an empty list gives 1 and not 0.
  const std::size_t all = std::max<std::size_t>(1, children.size());
  auto done = co_await gatherInCompletionOrder<AccountSearchOutcome>(this, std::move(children), all);
  std::vector<AccountSearchOutcome> outcomes;
  outcomes.reserve(done.size());
  for (auto& completed : done) outcomes.push_back(std::move(completed.value));
  co_return outcomes;
}

// Later hits replace rows with the same id. A list of 50 rows and a page of 50 hits that repeats 3
// of them give 97 rows. The map orders by id, so the list has to be sorted again afterwards.
void MailboxModel::mergeSearchResults(std::vector<ScopedMailSearchResult> hits) {
  std::map<QString, ScopedMailSearchResult> byID;
  for (const auto& row : searchResults()) byID.insert_or_assign(row.id(), row);
  for (auto& hit : hits) {
    // The id is read in a statement of its own: within one call, the hit could be moved from
    // before its id was taken.
    QString id = hit.id();
    byID.insert_or_assign(std::move(id), std::move(hit));
  }
  std::vector<ScopedMailSearchResult> merged;
  merged.reserve(byID.size());
  for (auto& [id, row] : byID) merged.push_back(std::move(row));
  std::stable_sort(merged.begin(), merged.end(), searchResultComesBefore);
  setSearchResults(merged);
}

Task<void> MailboxModel::loadMoreSearchResults(std::optional<ScopedMailSearchResult> visibleRow) {
  // A given row loads more only if it is the last one of the list. Without a row the request is
  // not tied to a position.
  if (visibleRow) {
    const auto rows = searchResults();
    if (rows.empty() || rows.back().id() != visibleRow->id()) co_return;
  }
  if (isLoadingMoreSearchResults() || !hasMoreSearchResults() || !hasSearchQuery()) co_return;
  const QString scoped = searchQueryForScope(searchText(), searchScope(), selectedFolder());
  if (scoped.isEmpty()) co_return;
  // The current tag is kept, not renewed: a further page belongs to the search that is shown and
  // must be refused once another one has begun.
  const QUuid tag = searchRequestID();
  {
    PropertyUpdateGroup group;
    // Set before the task starts, so a second call in the meantime returns at the check above.
    setIsLoadingMoreSearchResults(true);
    setSearchErrorMessage(std::nullopt);
  }
  auto start = [this, scoped, tag] { return searchNextPage(*this, scoped, tag); };
  auto task = searchPaginationTask.start(start);
  co_await std::move(task);
}

Task<void> MailboxModel::applySavedSearch(SavedMailSearch search) {
  setSavedSearchError(std::nullopt);
  // A saved search without a scope leaves account, folder and scope as they are. startSearch
  // stores the text and clears the old state, then scheduleSearch reads that text back and
  // searches without the pause.
  if (!search.scope) {
    startSearch(search.query);
    co_await scheduleSearch();
    co_return;
  }
  const std::optional<MailSearchScope> scope = search.scope;
  if (*scope == MailSearchScope::allAccounts) {
    // the mailbox stays; a saved account is ignored
  } else if (!search.accountID) {
    // The current-account scope means nothing without an account, so that is an error. A saved
    // mailbox without one stands for that folder over all accounts, with the inbox if no folder
    // was saved.
    if (*scope == MailSearchScope::currentAccount) {
      setSavedSearchError(savedSearchAccountGoneText());
      co_return;
    }
    co_await selectAllAccountsFolder(search.folder.value_or(QStringLiteral("inbox")));
  } else {
    const std::string wanted = search.accountID->toStdString();
    const auto list = accounts();
    // Checked before any selection changes, so the error leaves the user's mailbox and current
    // search as they were.
    if (std::none_of(list.begin(), list.end(), [&](const wire::MailAccount& a) { return a.accountId == wanted; })) {
      setSavedSearchError(savedSearchAccountGoneText());
      co_return;
    }
    co_await selectAccount(*search.accountID);
    if (*scope == MailSearchScope::currentMailbox && search.folder) co_await selectFolder(*search.folder);
  }
  // A changed scope starts a search for the old text here. startSearch on the next line cancels it
  // while it is still in its typing pause, so that query is not sent.
  setSearchScope(*scope);
  startSearch(search.query);
  co_await scheduleSearch();
}

void MailboxModel::downloadSearchCoverage(int days) {
  // Other ranges are ignored without a message.
  if (days != 7 && days != 30) return;
  const QString query = searchText().trimmed();
  if (query.isEmpty() || searchBodyIndexAccountIDs().isEmpty() || isIndexingSearchBodies()) return;
  QStringList accountIDs = searchBodyIndexAccountIDs().values();
  std::sort(accountIDs.begin(), accountIDs.end(), pimo::textLess);
  // Ties the download to the search now shown; runSearchCoverage stops when the model has another
  // tag.
  const QUuid tag = searchRequestID();
  bodyIndexTask.cancel();
  {
    PropertyUpdateGroup group;
    setIsIndexingSearchBodies(true);
    setIsSearchBodyIndexComplete(false);
    setSearchBodyIndexStatusMessage(tr("Preparing search coverage…"));
    setSearchBodyIndexErrorMessage(std::nullopt);
  }
  auto start = [this, days, accountIDs, query, tag] { return runSearchCoverage(days, accountIDs, query, tag); };
  bodyIndexTask.start(start);
}

Task<void> MailboxModel::runSearchCoverage(int days, QStringList accountIDs, QString query, QUuid requestID) {
  const CancellationToken token = co_await currentTaskToken();
  // Computed once for the whole run, so all accounts and steps ask for the same days even if
  // midnight passes meanwhile.
  const auto range = searchDateRange(days, clock_->wallNow());
  if (!range) {
    PropertyUpdateGroup group;
    setIsIndexingSearchBodies(false);
    setIsSearchBodyIndexComplete(false);
    setSearchBodyIndexErrorMessage(tr("The selected search date range is invalid."));
    co_return;
  }
  // The references point to this coroutine's own parameters, which live in its frame and stay
  // valid over each co_await.
  const auto stillCurrent = [this, &query, &requestID] {
    return searchRequestID() == requestID && searchText().trimmed() == query;
  };
  std::int64_t checked = 0, downloaded = 0, unavailable = 0;
  QStringList errors;
  bool paused = false;
  for (const auto& accountID : accountIDs) {
    // Each account begins without a cursor; one account's cursor must not reach the next.
    std::optional<std::string> cursor;
    while (true) {
      if (token.isCancelled()) {
        paused = true;
        break;
      }
      wire::SearchIndexBodyRangeRequest params;
      params.accountId = accountID.toStdString();
      params.afterDate = range->first.toStdString();
      params.beforeDate = range->second.toStdString();
      params.limit = kCoverageStepLimit;
      params.cursor = cursor;
      std::optional<wire::SearchIndexBodyRangeResponse> step;
      std::exception_ptr failure;
      try {
        step = co_await client().request<wire::SearchIndexBodyRangeResponse>("search.indexBodyRange", params);
      } catch (const Cancelled&) {
        paused = true;
      } catch (...) {
        failure = std::current_exception();
      }
      // Asked again after the wait, since the search may have changed meanwhile. The reply of such
      // a step is not counted. The pause ends both loops, a failure below only the loop of its
      // account.
      if (paused || token.isCancelled() || !stillCurrent()) {
        paused = true;
        break;
      }
      if (failure) {
        appendDistinctText(errors, errorDescription(failure));
        break;
      }
      // The totals run over all accounts: steps with 5 and 3 processed messages show as 8 checked.
      checked += step->processed;
      downloaded += step->fetched;
      unavailable += step->failed;
      setSearchBodyIndexStatusMessage(
          format(tr("Preparing search coverage… %lld messages checked, %lld downloaded."), checked, downloaded));
      if (!step->hasMore) break;
      // Without this check a server that reports more but repeats the cursor just sent, or gives
      // none, would keep the loop running for ever. The account ends with an error and the next
      // one follows.
      if (step->nextCursor.empty() || (cursor && step->nextCursor == *cursor)) {
        appendDistinctText(errors, SearchBodyIndexFlowError().description());
        break;
      }
      cursor = step->nextCursor;
    }
    if (paused) break;
  }
  if (!paused && !stillCurrent()) paused = true;
  if (paused) {
    // If the download was cancelled and the search is no longer the same, nothing is touched:
    // whoever replaced the search has reset these flags, and they may already serve a newer
    // download.
    if (stillCurrent()) {
      PropertyUpdateGroup group;
      setIsIndexingSearchBodies(false);
      setIsSearchBodyIndexComplete(false);
      setSearchBodyIndexStatusMessage(
          format(tr("Search coverage paused after %lld messages. Run it again to resume safely."), checked));
    } else if (!token.isCancelled()) {
      // The search was run again without a new query (a thread reload): this
      // download is still the model's, so it ends quietly rather than leave
      // every later download refused.
      setIsIndexingSearchBodies(false);
    }
    co_return;
  }
  {
    PropertyUpdateGroup group;
    setIsIndexingSearchBodies(false);
    // Complete means no unavailable message and no error in any account. An error takes precedence
    // over the count, and only the first is shown; the status line gives the numbers in either
    // case.
    if (unavailable > 0 || !errors.isEmpty()) {
      setIsSearchBodyIndexComplete(false);
      setSearchBodyIndexErrorMessage(
          errors.isEmpty()
              ? format(tr("Search coverage finished with %lld messages unavailable. Run it again to retry."),
                       unavailable)
              : errors.front());
      setSearchBodyIndexStatusMessage(
          format(tr("%lld messages downloaded; %lld could not be downloaded."), downloaded, unavailable));
    } else {
      setIsSearchBodyIndexComplete(true);
      setSearchBodyIndexErrorMessage(std::nullopt);
      // The cast makes days a 64-bit argument, as %lld requires.
      setSearchBodyIndexStatusMessage(
          format(tr("Search coverage ready for the selected %lld-day range. %lld messages downloaded."),
                 static_cast<std::int64_t>(days), downloaded));
    }
  }
  // Also runs after a partly failed download, so that the messages that did arrive can be found.
  // The group above is closed by now and is not held over this wait.
  co_await runSearch(query);
}

}  // namespace pimo::ui
