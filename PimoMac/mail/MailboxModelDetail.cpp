// The open thread (pages of messages, bodies, the automatic mark-as-read,
// notification navigation), account health and the sync status texts, and
// older mail with the history import.
#include <QtCore/QLocale>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "PimoMac/mail/MailDates.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Cancellation.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

QString detailText(const std::string& text) { return QString::fromStdString(text); }
// Keeps an absent text apart from an empty one: nullopt stays nullopt, while "" becomes an empty
// QString. Callers depend on this when they pass optional cursors and labels through.
std::optional<QString> detailText(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}

// How long runAutoRead waits before it asks for the read mark. The focus is checked again after
// the wait, so a thread that is left within 600 ms stays unread.
constexpr std::chrono::milliseconds kAutoReadDelay{600};

// One "mail.getThread" of the open thread. Fails with the local-cache error
// for a reply thread that carries "debugError", and with Cancelled when the
// task was cancelled by the time the reply came.
Task<wire::GetThreadResponse> requestThread(QObject* context, client::CoreAPIClient client,
                                            wire::GetThreadRequest request) {
  (void)context;
  wire::GetThreadResponse reply = co_await client.request<wire::GetThreadResponse>("mail.getThread", request);
  // The token is looked at before debugError, so a cancelled request ends with Cancelled even when
  // its reply also carries a cache error.
  const CancellationToken token = co_await currentTaskToken();
  if (token.isCancelled()) throw Cancelled();
  if (reply.thread.debugError) throw MailRepositoryError::localCacheUnreadable(detailText(*reply.thread.debugError));
  co_return reply;
}

// A cursor the store cannot continue: older mail has to come from the
// provider first.
bool cursorNeedsProvider(const std::optional<QString>& cursor) {
  // An absent cursor counts as needing the provider. A plain one such as "40" does not, and
  // loadMoreThreads then pages through the local list alone. "__gmail__:40" takes the provider
  // path.
  return !cursor || cursor->startsWith(QLatin1String("__gmail__:")) || cursor->startsWith(QLatin1String("__remote__:"));
}

// Lower-cased last sync error, "" when absent.
QString lowerSyncError(const wire::AccountHealth& health) {
  return health.state.lastSyncError ? detailText(*health.state.lastSyncError).toLower() : QString();
}

// The match is exact and case-sensitive, unlike the error text, which is lower-cased before it is
// compared.
bool syncFailed(const wire::AccountHealth& health) {
  return health.state.lastSyncStatus == std::optional<std::string>("error");
}

// An error is transient only while the last status is "error" and its text begins with one of
// three prefixes. "Network: timed out" is lower-cased and matches; "auth: expired" does not, and
// neither does "sync network: lost", because the prefix has to stand at the very start.
bool errorIsTransient(const wire::AccountHealth& health) {
  if (!syncFailed(health)) return false;
  const QString e = lowerSyncError(health);
  return e.startsWith(QLatin1String("network:")) || e.startsWith(QLatin1String("rate limited")) ||
         e.startsWith(QLatin1String("db:"));
}

// Keeps a negative count from lowering a sum over several accounts: counts of 3 and -1 add up to
// 3, not 2.
std::int64_t nonNegative(std::int64_t value) { return std::max<std::int64_t>(0, value); }

}  // namespace

// --- The rules on one account ------------------------------------------------------

// Draft-sync codes the core retries by itself (matched exactly).
bool isTransientDraftSyncCode(const std::string& code) {
  static const char* const codes[] = {
      "IMAP_DRAFT_SCAN_NETWORK_FAILED", "IMAP_DRAFT_SCAN_INCOMPLETE",   "IMAP_DRAFT_LOCAL_STORAGE_FAILED",
      "DRAFT_SCAN_LOCAL_STATE_FAILED",  "GMAIL_DRAFT_GET_NETWORK",      "GMAIL_DRAFT_LIST_NETWORK",
      "GMAIL_DRAFT_RATE_LIMITED",       "GMAIL_DRAFT_PROVIDER_TIMEOUT", "GMAIL_DRAFT_PROVIDER_TRANSIENT",
  };
  // The whole code must match, case included. A longer code that merely begins with one of these
  // is treated as lasting, and needsAttention then reports it.
  return std::any_of(std::begin(codes), std::end(codes), [&](const char* known) { return code == known; });
}


// An account whose sync is paused is never transient, whatever error its last run left behind.
bool hasTransientError(const wire::AccountHealth& health) {
  return health.profile.syncEnabled && errorIsTransient(health);
}

// A transient error hides both the failed status and the failed folders, as a network drop is
// expected to pass. Blocked messages count regardless: with "network: lost", 2 failed folders and
// 1 blocked message the answer is true, and without the blocked message it is false.
bool hasMailSyncProblem(const wire::AccountHealth& health) {
  if (!health.profile.syncEnabled) return false;
  const bool transient = errorIsTransient(health);
  return (syncFailed(health) && !transient) || (health.mailboxSyncFailureCount > 0 && !transient) ||
         health.blockedReceiveFailureCount > 0;
}

// Wider than hasMailSyncProblem: failed or conflicted changes and drafts count here too.
// syncStatusSummary uses the difference to tell mail that is behind from actions that are not
// synced.
bool needsAttention(const wire::AccountHealth& health) {
  if (!health.profile.syncEnabled) return false;
  if (hasMailSyncProblem(health)) return true;
  if (health.failedModifyCount > 0 || health.conflictedModifyCount > 0) return true;
  if (health.failedDraftCount > 0 || health.conflictedDraftCount > 0) return true;
  // A draft error raises attention only when its code is not one of the self-retrying ones.
  // syncStatusSummary handles the transient codes further down with a milder text.
  return health.draftSyncError && !isTransientDraftSyncCode(*health.draftSyncError);
}

// Picks the text by the error alone and does not check that the error is transient;
// syncStatusSummary does that before it calls. The credential marker is searched anywhere in the
// text and comes first, so "network: credential_store_unavailable" speaks of credentials and not
// of the connection.
QString automaticRecoveryMessage(const wire::AccountHealth& health) {
  const QString u = health.state.lastSyncError ? detailText(*health.state.lastSyncError).toUpper() : QString();
  if (u.contains(QLatin1String("CREDENTIAL_STORE_UNAVAILABLE")))
    return tr("Waiting for secure credential access. Recovery is automatic.");
  if (u.startsWith(QLatin1String("DB:")))
    return tr("Local mail storage is temporarily unavailable. Pimo will retry automatically.");
  if (u.startsWith(QLatin1String("RATE LIMITED"))) return tr("Waiting for the mail server. Recovery is automatic.");
  return tr("Connection interrupted. Pimo will reconnect automatically.");
}

QString syncErrorText(const wire::AccountHealth& health) {
  // The label falls back in steps: the trimmed display name, then the trimmed identity, then a
  // general name. A display name made only of spaces counts as missing.
  QString label = health.displayName ? detailText(*health.displayName).trimmed() : QString();
  if (label.isEmpty() && health.identity) label = detailText(*health.identity).trimmed();
  if (label.isEmpty()) label = tr("Mail account");
  const QString e = lowerSyncError(health).trimmed();
  QString sentence;
  // The two specific Gmail markers are tested before the general prefixes. An error like "auth:
  // gmail_domain_policy_denied" would otherwise ask the user to sign in again, which cannot lift
  // an administrator's block.
  if (e.contains(QLatin1String("gmail_domain_policy_denied")))
    sentence = tr("%@: Your Google Workspace administrator blocks Gmail access for Pimo.");
  else if (e.contains(QLatin1String("gmail_api_unavailable")))
    sentence = tr("%@: The Gmail API is unavailable for Pimo's Google OAuth configuration.");
  else if (e.startsWith(QLatin1String("network:")))
    sentence = tr("%@: The connection to the mail server was interrupted.");
  else if (e.startsWith(QLatin1String("auth:")))
    sentence = tr("%@: Sign in again to resume mail syncing.");
  else if (e == QLatin1String("rate limited") || e.startsWith(QLatin1String("rate limited:")))
    sentence = tr("%@: The mail server is temporarily limiting requests.");
  else if (e.startsWith(QLatin1String("db:")))
    sentence = tr("%@: Pimo couldn't save the synchronized mail on this computer.");
  else if (e.startsWith(QLatin1String("parse:")))
    sentence = tr("%@: One or more messages could not be processed safely.");
  else
    sentence = tr("%@: The mail server could not complete synchronization.");
  return format(sentence, label);
}

// True only for a run that both started and finished at or after the given moment. With sinceMs
// 1000, a run from 1200 to 1500 counts. One from 900 to 1500 does not, because it was already
// under way before that moment. A missing status or time gives false.
bool hasCompletedSync(const wire::AccountSyncState& state, std::int64_t sinceMs) {
  if (!state.lastSyncStatus || detailText(*state.lastSyncStatus).toLower() != QLatin1String("ok")) return false;
  if (!state.lastSyncStartedMs || !state.lastSyncCompletedMs) return false;
  return *state.lastSyncStartedMs >= sinceMs && *state.lastSyncCompletedMs >= *state.lastSyncStartedMs;
}

// The overload below takes the moment as an argument, so its result depends only on the health and
// the time given. This one supplies the current UTC time.
std::optional<QString> MailAccountActivity::reconnectStatusText() const {
  return reconnectStatusText(QDateTime::currentDateTimeUtc());
}

std::optional<QString> MailAccountActivity::reconnectStatusText(const QDateTime& now) const {
  // A text exists only for an enabled account with a transient error and a planned retry; lasting
  // errors have no automatic attempt to announce.
  if (!health || !health->profile.syncEnabled || !hasTransientError(*health) || !health->state.nextRetryAtMs)
    return std::nullopt;
  const QDateTime retry = QDateTime::fromMSecsSinceEpoch(*health->state.nextRetryAtMs, Qt::UTC);
  // A retry time that has been reached is shown as an attempt in progress, so a moment in the past
  // is never announced as the next one.
  if (retry <= now) return tr("Reconnecting this account…");
  return format(tr("Next automatic attempt: %@"),
                QLocale().toString(retry.toLocalTime().time(), QLocale::ShortFormat));
}

// The first matching case wins, so the order is a ranking: unknown, paused, needing the user,
// recovering by itself, then the plain status. Moving the status test up would let an "ok" run
// hide failed drafts or blocked messages.
QString MailAccountActivity::syncStatusSummary() const {
  if (!health) return tr("Account status unavailable");
  if (!health->profile.syncEnabled) return tr("Mail sync paused");
  if (needsAttention(*health)) {
    // Sign-in is named before the general problem, since mail cannot resume until the user has
    // done it.
    if (needsGmailSignIn()) return tr("Sign in again to resume mail");
    if (hasMailSyncProblem(*health)) return tr("Mail is not fully up to date");
    return tr("Some mail actions or drafts are not synced");
  }
  if (hasTransientError(*health)) return automaticRecoveryMessage(*health);
  // Reached only when nothing needs attention, so a transient draft code never covers a failed or
  // conflicted draft.
  if (health->draftSyncError && isTransientDraftSyncCode(*health->draftSyncError))
    return tr("Draft sync will retry automatically. Local drafts are saved.");
  // "error" does not get this far: a transient error has returned above, and a lasting one has
  // counted as needing attention. A value not named below ends in the last line, like an absent
  // one.
  const auto& status = health->state.lastSyncStatus;
  if (!status) return tr("No completed sync yet");
  if (*status == "running" || *status == "recovering" || *status == "reconciling" || *status == "rebuilding")
    return tr("Synchronizing mail…");
  if (*status == "cancelled") return tr("Sync interrupted. It will continue automatically.");
  if (*status == "ok") {
    if (!health->state.lastSyncCompletedMs) return tr("Sync completion time unavailable");
    const QDateTime done = QDateTime::fromMSecsSinceEpoch(*health->state.lastSyncCompletedMs, Qt::UTC).toLocalTime();
    const QLocale locale;
    const QString when = abbreviatedDateText(locale, done.date()) + QStringLiteral(" ") +
                         locale.toString(done.time(), QLocale::ShortFormat);
    return format(tr("Last successful sync: %@"), when);
  }
  return tr("No completed sync yet");
}

// The manual retry is offered for transient errors too, so the user need not wait for the planned
// attempt. Sign-in errors are excluded, as a retry would meet the same refusal.
bool MailAccountActivity::canRetrySync() const {
  if (!health || !health->profile.syncEnabled || needsGmailSignIn()) return false;
  if (lowerSyncError(*health).startsWith(QLatin1String("auth:"))) return false;
  return syncFailed(*health) || health->mailboxSyncFailureCount > 0;
}

// --- Free helpers ----------------------------------------------------------------------

QString localThreadCursor(const std::optional<QString>& next, const std::optional<QString>& resume) {
  static const QString remotePrefix = QStringLiteral("__remote__:");
  static const QString gmailPrefix = QStringLiteral("__gmail__:");
  // The next cursor is preferred over the resume cursor, and a provider marker is cut off.
  // "__gmail__:120" gives "120"; a bare "__remote__:" holds no position, so the resume cursor is
  // tried; if that is absent or empty as well, the result is "0".
  for (const auto* candidate : {&next, &resume}) {
    if (!*candidate || (*candidate)->isEmpty()) continue;
    const QString& text = **candidate;
    for (const QString* prefix : {&remotePrefix, &gmailPrefix}) {
      if (text.startsWith(*prefix)) {
        const QString rest = text.mid(prefix->size());
        if (!rest.isEmpty()) return rest;
        // Leaves both the prefix loop and this candidate. A plain break would fall through to the
        // return below and hand the bare marker to the local list as a cursor.
        goto nextCandidate;
      }
    }
    return text;
  nextCandidate:;
  }
  return QStringLiteral("0");
}

// Drops each spelling of the label before adding it back once at the end. "INBOX,Unread" with
// "UNREAD" added gives "INBOX,UNREAD", and with "UNREAD" removed gives "INBOX". Empty pieces
// between commas vanish as well.
QString editedLabelList(const QString& labelIDs, const QString& label, bool adding) {
  QStringList kept;
  for (const QString& piece : labelIDs.split(QLatin1Char(','), Qt::SkipEmptyParts))
    if (piece.compare(label, Qt::CaseInsensitive) != 0) kept.push_back(piece);
  if (adding) kept.push_back(label);
  return kept.join(QLatin1Char(','));
}

// --- Thread detail -------------------------------------------------------------------------

Task<void> MailboxModel::loadThreadDetail(QString accountID, QString threadID) {
  // The work for the previous selection ends first. Without this a pending mark-as-read or body
  // load would keep running beside the new thread's own.
  detailLoadTask().cancel();
  latestBodyLoadTask().cancel();
  autoReadTask().cancel();
  // Names this one load. When the same thread is loaded twice in a row both loads carry the same
  // ids, and only the tag tells the older reply from the newer.
  const QUuid tag = QUuid::createUuid();
  // The command goes first: the core reads the thread while the views
  // follow the new selection (the last conversation taken down, the
  // loading state shown) on this thread. The reply resumes this task in a
  // later turn, after the properties below are set.
  wire::GetThreadRequest request;
  request.accountId = accountID.toStdString();
  request.threadId = threadID.toStdString();
  request.messageOffset = 0;
  Task<wire::GetThreadResponse> fetch = requestThread(this, client(), request);
  // The row the list shows for it now: what the detail read will hold.
  openThreadRow_.reset();
  // The row is -1 when the list does not show the thread. openThreadRow_ then stays empty, and the
  // first row that followOpenThreadRow receives leads to a read.
  if (const int row = rowOfThreadKey(mailThreadKey(accountID, threadID)); row >= 0)
    openThreadRow_ = storedThreads()[static_cast<std::size_t>(row)];
  {
    PropertyUpdateGroup group;
    setSelectedThreadAccountID(accountID);
    setSelectedThreadID(threadID);
    // An empty detail is also a signal to the other methods: followOpenThreadRow,
    // loadEarlierThreadMessages and loadMessageBody return at once while it is unset.
    setThreadDetail(std::nullopt);
    setNotificationMessageID(std::nullopt);
    setLastSavedAttachmentURL(std::nullopt);
    setAttachmentStatusMessage(std::nullopt);
    setDetailErrorMessage(std::nullopt);
    setIsLoadingDetail(true);
    setHasMoreThreadMessages(false);
    setIsLoadingEarlierThreadMessages(false);
    setNextThreadMessageOffset(0);
    setLoadingMessageBodyIDs({});
    setMessageBodyErrorByID({});
    setDetailRequestID(tag);
  }
  // The stored handle is what the next call cancels at its top.
  setDetailLoadTask(fetch.handle());

  // This token belongs to the task that runs this method, not to the fetch. It decides below
  // whether a failure is worth showing.
  const CancellationToken caller = co_await currentTaskToken();
  std::optional<wire::GetThreadResponse> reply;
  std::exception_ptr failure;
  try {
    reply = co_await std::move(fetch);
  } catch (...) {
    failure = std::current_exception();
  }

  // Tag, account and thread must all still match. If not, a newer load owns these properties, and
  // even the loading flag has to be left to it.
  const bool current = detailRequestID() == tag && selectedThreadAccountID() == std::optional<QString>(accountID) &&
                       selectedThreadID() == std::optional<QString>(threadID);
  if (!current) co_return;

  if (failure) {
    PropertyUpdateGroup group;
    setDetailLoadTask(TaskHandle());
    setIsLoadingDetail(false);
    // A cancelled caller ends the loading state without a message, since the cancellation is no
    // error the user has to hear of.
    if (!caller.isCancelled()) setDetailErrorMessage(errorDescription(failure));
    co_return;
  }

  // Counted here because the thread is moved out of the reply further down.
  const auto count = static_cast<qint64>(reply->thread.messages.size());
  std::optional<QString> newestWithoutBody;
  if (!reply->thread.messages.empty()) {
    // The last message of the reply is taken as the newest, the same order mergeThreadDetail
    // produces.
    const auto& newest = reply->thread.messages.back();
    if (newest.bodyState != std::optional<std::string>("available")) newestWithoutBody = detailText(newest.messageId);
  }
  {
    PropertyUpdateGroup group;
    setThreadDetail(std::move(reply->thread));
    setNextThreadMessageOffset(count);
    // A full page is the only hint that older messages remain. A thread that holds exactly
    // kPageSize messages therefore still offers more, and the next, empty page clears the flag.
    setHasMoreThreadMessages(count == kPageSize);
    setIsLoadingDetail(false);
    setDetailLoadTask(TaskHandle());
  }
  // Starts only after the detail is set, because loadMessageBody looks the message up there and
  // returns without a request when it is not found.
  if (newestWithoutBody) {
    auto loadNewest = [this, id = *newestWithoutBody] { return loadMessageBody(id); };
    // Not awaited, so the thread is usable and its read timer runs while the body is still coming.
    // The kept handle lets the next selection cancel it.
    Task<void> body = loadNewest();
    setLatestBodyLoadTask(body.handle());
  }
  // Placed after the success path only: a thread that failed to load was not seen and stays
  // unread.
  scheduleAutoRead(accountID, threadID);
}

// A full load, not a merge: the detail is cleared first, earlier pages are dropped and the read
// timer may start anew. followOpenThreadRow is the gentle way to bring in new messages.
Task<void> MailboxModel::reloadSelectedThread() {
  const auto account = selectedThreadAccountID();
  const auto thread = selectedThreadID();
  if (!account || !thread) co_return;
  co_await loadThreadDetail(*account, *thread);
}

namespace {

// What a thread's row says of its newest message.
bool sameNewestMessage(const wire::MailThreadSummary& a, const wire::MailThreadSummary& b) {
  // Only fields that describe the newest message are compared. A changed unread flag alone gives
  // true and so causes no new read of the open thread.
  return a.timeLabel == b.timeLabel && a.sender == b.sender && a.senderEmail == b.senderEmail &&
         a.subject == b.subject && a.snippet == b.snippet;
}

}  // namespace

// Called with the list's row for the open thread; brings new messages in without clearing what is
// shown. The row is remembered only after a successful merge, so after a failure the same row
// still differs from the remembered one and leads to another attempt.
Task<void> MailboxModel::followOpenThreadRow(wire::MailThreadSummary row) {
  if (openThreadRow_ && sameNewestMessage(*openThreadRow_, row)) co_return;
  const auto account = selectedThreadAccountID();
  const auto thread = selectedThreadID();
  if (!account || !thread || !threadDetail()) co_return;
  const auto focus = selectedThreadKey();
  wire::GetThreadRequest request;
  request.accountId = account->toStdString();
  request.threadId = thread->toStdString();
  request.messageOffset = 0;
  std::optional<wire::GetThreadResponse> reply;
  try {
    reply = co_await requestThread(this, client(), request);
  } catch (...) {
    // The detail stays as it was; the next reload of the list tries again.
    co_return;
  }
  // Read again after the wait: a body or an earlier page may have been merged in meanwhile, and
  // merging into an older copy would lose it.
  const auto loaded = threadDetail();
  if (selectedThreadKey() != focus || !loaded) co_return;
  std::set<std::string> known;
  for (const auto& message : loaded->messages) known.insert(message.messageId);
  // Counts only messages not yet held. With 20 loaded and an offset of 20, a reply with 2 unknown
  // messages moves the offset to 22. Left at 20, the next older page would begin with two messages
  // that are already shown.
  qint64 added = 0;
  for (const auto& message : reply->thread.messages) added += known.contains(message.messageId) ? 0 : 1;
  // The messages merge in (the earlier pages stay); the thread's own fields
  // are those of its newest message now.
  wire::MailThreadDetail merged = mergeThreadDetail(*loaded, reply->thread);
  const wire::MailThreadDetail& fresh = reply->thread;
  // mergeThreadDetail keeps these fields from the loaded copy, which suits older pages. Here the
  // reply is the newest page, so its values are copied over by hand.
  merged.subject = fresh.subject;
  merged.sender = fresh.sender;
  merged.senderEmail = fresh.senderEmail;
  merged.participantLabel = fresh.participantLabel;
  merged.timeLabel = fresh.timeLabel;
  merged.toList = fresh.toList;
  merged.ccList = fresh.ccList;
  merged.bccList = fresh.bccList;
  merged.labelIds = fresh.labelIds;
  std::optional<QString> newestWithoutBody;
  // Judged on the merged list, since the reply's copy of a message replaces the loaded one
  // together with its body state.
  if (!merged.messages.empty() && merged.messages.back().bodyState != std::optional<std::string>("available"))
    newestWithoutBody = detailText(merged.messages.back().messageId);
  {
    PropertyUpdateGroup group;
    // Older pages start that many messages further back.
    if (hasMoreThreadMessages()) setNextThreadMessageOffset(nextThreadMessageOffset() + added);
    setThreadDetail(std::move(merged));
  }
  // Stored before the body is awaited, so a further call with the same row during that wait
  // returns at once.
  openThreadRow_ = std::move(row);
  if (newestWithoutBody) co_await loadMessageBody(*newestWithoutBody);
}

Task<void> MailboxModel::loadEarlierThreadMessages() {
  if (isLoadingEarlierThreadMessages() || !hasMoreThreadMessages() || !threadDetail()) co_return;
  const auto account = selectedThreadAccountID();
  const auto thread = selectedThreadID();
  if (!account || !thread) co_return;
  // Set before the first wait, so a second call made while the page is on its way returns at the
  // guard above.
  setIsLoadingEarlierThreadMessages(true);
  const auto focus = selectedThreadKey();

  wire::GetThreadRequest request;
  request.accountId = account->toStdString();
  request.threadId = thread->toStdString();
  request.messageOffset = nextThreadMessageOffset();
  std::optional<wire::GetThreadResponse> reply;
  std::exception_ptr failure;
  try {
    reply = co_await requestThread(this, client(), request);
  } catch (...) {
    failure = std::current_exception();
  }

  // A page for a thread that is no longer open is dropped, its error included.
  if (selectedThreadKey() == focus) {
    PropertyUpdateGroup group;
    if (failure) {
      // Offset and more-flag stay as they were, so the next call asks for the same page again.
      setThreadActionMessage(errorDescription(failure));
    } else {
      const auto n = static_cast<qint64>(reply->thread.messages.size());
      // The offset is read anew and not taken from the request: followOpenThreadRow may have
      // shifted it during the wait, and that shift has to be kept. It grows by the size of the
      // reply, even if some of its messages were already held.
      setNextThreadMessageOffset(nextThreadMessageOffset() + n);
      setHasMoreThreadMessages(n == kPageSize);
      if (n > 0) {
        if (auto loaded = threadDetail()) setThreadDetail(mergeThreadDetail(*loaded, reply->thread));
      }
    }
  }
  setIsLoadingEarlierThreadMessages(false);
}

Task<void> MailboxModel::loadMessageBody(QString messageID) {
  // The set of loading ids keeps one request per message. The automatic load of the newest body
  // and a request by the user may ask for the same one.
  if (loadingMessageBodyIDs().contains(messageID)) co_return;
  const auto account = selectedThreadAccountID();
  const auto thread = selectedThreadID();
  const auto detail = threadDetail();
  if (!account || !thread || !detail) co_return;
  const std::string id = messageID.toStdString();
  const auto& messages = detail->messages;
  auto message = std::find_if(messages.begin(), messages.end(),
                              [&](const wire::MailMessage& m) { return m.messageId == id; });
  // A message outside the loaded pages, or one whose body is present, needs no request and leaves
  // an earlier error untouched.
  if (message == messages.end() || message->bodyState == std::optional<std::string>("available")) co_return;

  {
    PropertyUpdateGroup group;
    auto loading = loadingMessageBodyIDs();
    loading.insert(messageID);
    setLoadingMessageBodyIDs(loading);
    auto errors = messageBodyErrorByID();
    // The old error goes as the new attempt begins, so loading and failure are not shown together
    // for one message.
    errors.erase(messageID);
    setMessageBodyErrorByID(errors);
  }
  const auto focus = selectedThreadKey();

  wire::GetThreadRequest request;
  request.accountId = account->toStdString();
  request.threadId = thread->toStdString();
  // The request names a message and sets no offset. Its reply passes through the same merge as a
  // page, which replaces the message by its id.
  request.messageId = id;
  const CancellationToken caller = co_await currentTaskToken();
  std::optional<wire::GetThreadResponse> reply;
  std::exception_ptr failure;
  try {
    reply = co_await requestThread(this, client(), request);
    // requestThread watches its own task. This check covers the calling task, whose cancellation
    // must also keep the body from being merged.
    if (caller.isCancelled()) throw Cancelled();
  } catch (...) {
    failure = std::current_exception();
  }

  PropertyUpdateGroup group;
  // Body and error are applied only while the same thread is open, whereas the loading mark below
  // is removed in any case.
  if (selectedThreadKey() == focus) {
    if (!failure) {
      if (auto loaded = threadDetail()) setThreadDetail(mergeThreadDetail(*loaded, reply->thread));
    } else if (!caller.isCancelled()) {
      auto errors = messageBodyErrorByID();
      errors[messageID] = errorDescription(failure);
      setMessageBodyErrorByID(errors);
    }
  }
  // The set is fetched again because other bodies may have started or finished during the wait. An
  // id left in it would make the guard at the top refuse this message from then on.
  auto loading = loadingMessageBodyIDs();
  loading.remove(messageID);
  setLoadingMessageBodyIDs(loading);
}

// Combines two views of one thread: messages and attachments are united by key, and where both
// hold one the reply's copy wins whole. The other thread fields stay those of the loaded copy,
// except the few set at the end.
wire::MailThreadDetail MailboxModel::mergeThreadDetail(const wire::MailThreadDetail& loaded,
                                                       const wire::MailThreadDetail& reply) {
  wire::MailThreadDetail merged = loaded;

  // The map removes duplicates but orders by id, so the sort below is needed to restore the
  // message order. Being stable, it leaves messages that compare equal in id order, and the result
  // does not depend on which page came first.
  std::map<std::string, wire::MailMessage> messages;
  for (const auto& message : loaded.messages) messages[message.messageId] = message;
  for (const auto& message : reply.messages) messages[message.messageId] = message;
  merged.messages.clear();
  merged.messages.reserve(messages.size());
  for (auto& [id, message] : messages) merged.messages.push_back(std::move(message));
  std::stable_sort(merged.messages.begin(), merged.messages.end(), messageComesBefore);

  // Without an attachment id the message id and file name form the key. The separator keeps pairs
  // apart that would otherwise join to the same text: "m1" with "2.pdf" and "m" with "12.pdf"
  // would both read "m12.pdf".
  auto attachmentKey = [](const wire::MailAttachment& attachment) {
    if (attachment.attachmentId) return *attachment.attachmentId;
    return attachment.messageId.value_or("") + "\x1F" + attachment.filename;
  };
  std::map<std::string, wire::MailAttachment> attachments;
  for (const auto& attachment : loaded.attachments) attachments[attachmentKey(attachment)] = attachment;
  for (const auto& attachment : reply.attachments) attachments[attachmentKey(attachment)] = attachment;
  merged.attachments.clear();
  merged.attachments.reserve(attachments.size());
  for (auto& [key, attachment] : attachments) merged.attachments.push_back(std::move(attachment));
  std::stable_sort(merged.attachments.begin(), merged.attachments.end(), attachmentComesBefore);

  // The thread's own body is that of its last message, so it has to be taken after the sort.
  // Merging an older page then leaves it on the newest message.
  if (!merged.messages.empty()) {
    const auto& newest = merged.messages.back();
    merged.body = newest.bodyText;
    merged.bodyHtml = newest.bodyHtml;
    // Replaced only by a present value; a newest message without a reason keeps the one already
    // known.
    if (newest.remoteContentReviewReason) merged.remoteContentReviewReason = newest.remoteContentReviewReason;
  }
  if (reply.debugError) merged.debugError = reply.debugError;
  if (reply.folder) merged.folder = reply.folder;
  return merged;
}

namespace {

// Compares the ids alone and not the request tag, so a reload of the same thread still counts as
// the same focus.
bool focusIs(const MailboxModel& model, const QString& accountID, const QString& threadID) {
  return model.selectedThreadAccountID() == std::optional<QString>(accountID) &&
         model.selectedThreadID() == std::optional<QString>(threadID);
}

// The delayed mark-as-read of one focused thread.
Task<void> runAutoRead(MailboxModel* model, QString accountID, QString threadID) {
  const CancellationToken token = co_await currentTaskToken();
  // A false result ends the task before anything is sent.
  if (!co_await model->clock().sleepFor(kAutoReadDelay, token)) co_return;
  // Both conditions may have changed during the wait: another thread may be open, or this one may
  // already be marked as read.
  if (!focusIs(*model, accountID, threadID) || !model->selectedThreadIsUnread()) co_return;

  wire::MailThreadMutationRequest request;
  request.accountId = accountID.toStdString();
  request.threadId = threadID.toStdString();
  // The effective folder is sent, so from the "unread" or "starred" view the source is "inbox",
  // not the name of the view.
  request.sourceFolder = model->effectiveFolder().toStdString();
  std::optional<wire::MailMutationResponse> reply;
  std::exception_ptr failure;
  try {
    reply = co_await model->repository().client().request<wire::MailMutationResponse>("mail.markRead", request);
  } catch (...) {
    failure = std::current_exception();
  }
  // A thread that lost the focus meanwhile keeps its local copy as it is.
  if (!focusIs(*model, accountID, threadID)) co_return;
  if (failure) {
    model->setThreadActionMessage(errorDescription(failure));
    co_return;
  }
  // The local copy changes only once the core has answered without an error, so a failed request
  // leaves the thread shown as unread.
  model->applyLocalReadChange(false);
  // The mark holds locally even when the server was not updated. A pending count above zero means
  // the change is queued and will be retried; zero means nothing is waiting, and the user is told
  // that attention is needed.
  if (!reply->remoteOk) {
    const QString queued = tr("Marked as read on this computer. Pimo will retry the server update automatically.");
    const QString stuck = tr("Marked as read on this computer, but the server update needs attention.");
    model->setThreadActionMessage(reply->pendingCount > 0 ? queued : stuck);
  }
  FolderStatsByAccount stats = co_await model->loadAllFolderStats();
  // A cancelled load stops between accounts: its statistics are partial.
  if (token.isCancelled()) co_return;
  if (model->applyFolderStats(stats)) model->scheduleEventReload();
}

}  // namespace

void MailboxModel::scheduleAutoRead(QString accountID, QString threadID) {
  // A thread that is already read starts no timer, and the stored handle is left as it is.
  if (!selectedThreadIsUnread()) return;
  Task<void> task = runAutoRead(this, std::move(accountID), std::move(threadID));
  setAutoReadTask(task.handle());
}

// Returns true only if the message was found and its thread still has the focus at the end. Each
// long wait is followed by a look at the selection, as the user may open something else meanwhile.
Task<bool> MailboxModel::openNotificationMessage(QString accountID, QString threadID, QString messageID) {
  const auto list = accounts();
  const std::string account = accountID.toStdString();
  // An account that is not in the list ends the call before the selection changes.
  if (std::none_of(list.begin(), list.end(), [&](const wire::MailAccount& a) { return a.accountId == account; }))
    co_return false;
  co_await selectAccount(accountID);
  co_await loadThreadDetail(accountID, threadID);

  // loadThreadDetail has just started the read timer. It is stopped while the message is being
  // searched, because a thread whose message is never found should not be marked as read; it
  // starts again at the end.
  autoReadTask().cancel();
  setAutoReadTask(TaskHandle());
  const QString key = mailThreadKey(accountID, threadID);
  setSelectedThreadSelectionIDs(TextSet{key});

  const std::string id = messageID.toStdString();
  // Reads the current detail on each call, since the loop below extends it page by page.
  auto hasMessage = [&] {
    const auto detail = threadDetail();
    if (!detail) return false;
    return std::any_of(detail->messages.begin(), detail->messages.end(),
                       [&](const wire::MailMessage& m) { return m.messageId == id; });
  };
  // Goes back through older pages until the message appears, the pages run out or the user moves
  // on. With pages of kPageSize messages, one in the third page takes two extra loads.
  while (selectedThreadKey() == std::optional<QString>(key) && threadDetail() && !hasMessage() &&
         hasMoreThreadMessages()) {
    const std::size_t before = threadDetail()->messages.size();
    co_await loadEarlierThreadMessages();
    const auto detail = threadDetail();
    // A page that brought nothing new ends the search. A failed load leaves the more-flag set, so
    // without this test the loop would repeat the failing request endlessly.
    if (!detail || detail->messages.size() == before) break;
  }
  if (selectedThreadKey() != std::optional<QString>(key) || !threadDetail() || !hasMessage()) co_return false;

  const auto folder = threadDetail()->folder;
  // The list moves to the folder that holds the thread, so that the open thread and the list
  // agree. An absent or empty folder name keeps the current one.
  if (folder && !folder->empty() && detailText(*folder) != selectedFolder()) {
    setSelectedFolder(detailText(*folder));
    co_await reloadThreads(true, true);
    // Reloading the list can take the selection away, and the message must not then be announced
    // for another thread.
    if (selectedThreadKey() != std::optional<QString>(key)) co_return false;
  }

  setNotificationMessageID(messageID);
  // A fresh id for each navigation: opening the same notification twice sets the same message id,
  // and only this value still changes.
  setNotificationNavigationID(QUuid::createUuid());

  if (const auto detail = threadDetail()) {
    auto message = std::find_if(detail->messages.begin(), detail->messages.end(),
                                [&](const wire::MailMessage& m) { return m.messageId == id; });
    if (message != detail->messages.end() && message->bodyState == std::optional<std::string>("metadataOnly"))
      co_await loadMessageBody(messageID);
  }
  const bool focused = selectedThreadKey() == std::optional<QString>(key);
  // The timer stopped above starts again now that the message is on screen, with the full delay.
  if (focused) scheduleAutoRead(accountID, threadID);
  co_return focused;
}

// --- Account health and sync status -------------------------------------------------------

std::vector<wire::AccountHealth> MailboxModel::healthOfAccountsInScope() const {
  // Taken once as a copy, so the lookups below work on one state. Accounts without a health row
  // are left out, whereas accountActivities lists them with unknown health.
  const auto health = accountHealthByID();
  std::vector<wire::AccountHealth> rows;
  for (const auto& account : accountsInScope()) {
    auto found = health.find(detailText(account.accountId));
    if (found != health.end()) rows.push_back(found->second);
  }
  return rows;
}

std::vector<MailAccountActivity> MailboxModel::accountActivities() const {
  // Until the health has been loaded completely, rows from an earlier answer are not attached, and
  // each account reports its status as unavailable.
  const bool known = receiveHealthState() == ReceiveHealthState::loaded;
  const auto health = accountHealthByID();
  std::vector<MailAccountActivity> activities;
  for (const auto& account : accountsInScope()) {
    MailAccountActivity activity{account, std::nullopt};
    if (known) {
      auto found = health.find(detailText(account.accountId));
      if (found != health.end()) activity.health = found->second;
    }
    activities.push_back(std::move(activity));
  }
  return activities;
}

std::int64_t MailboxModel::pendingReceiveFailuresInScope() const {
  std::int64_t sum = 0;
  for (const auto& row : healthOfAccountsInScope()) sum += nonNegative(row.pendingReceiveFailureCount);
  return sum;
}

std::int64_t MailboxModel::blockedReceiveFailuresInScope() const {
  std::int64_t sum = 0;
  for (const auto& row : healthOfAccountsInScope()) sum += nonNegative(row.blockedReceiveFailureCount);
  return sum;
}

bool MailboxModel::isSyncingMailboxInScope() const {
  // A running fetch counts at once, without asking which accounts it serves.
  if (isFetchingNewMail()) return true;
  const auto active = activeSyncAccountIDs();
  for (const auto& account : accountsInScope())
    if (active.contains(detailText(account.accountId))) return true;
  return false;
}

std::optional<QString> MailboxModel::syncHealthSummary() const {
  std::map<QString, MailAccountActivity> activityByID;
  for (auto& activity : accountActivities()) activityByID.emplace(activity.id(), activity);
  std::vector<wire::AccountHealth> attention;
  for (const auto& row : healthOfAccountsInScope()) {
    auto found = activityByID.find(detailText(row.accountId));
    // A row whose activity has no health counts as needing attention, because while a refresh is
    // running or has failed nothing proves the account well.
    const bool healthKnown = found != activityByID.end() && found->second.health;
    if (!healthKnown || needsAttention(*found->second.health)) attention.push_back(row);
  }
  if (attention.empty()) return std::nullopt;
  std::int64_t folders = 0, messages = 0;
  for (const auto& row : attention) {
    auto found = activityByID.find(detailText(row.accountId));
    const bool transient =
        found != activityByID.end() && found->second.health && hasTransientError(*found->second.health);
    // The first lasting failure in account order decides the whole text. Otherwise the counts of
    // the remaining rows are added up.
    if (syncFailed(row) && !transient) return syncErrorText(row);
    folders += nonNegative(row.mailboxSyncFailureCount);
    messages += nonNegative(row.pendingReceiveFailureCount) + nonNegative(row.blockedReceiveFailureCount);
  }
  // Folders outrank messages: 2 failed folders in one account and 5 waiting messages in another
  // give only the text about 2 folders.
  if (folders >= 1) return format(tr("%lld mailbox folder(s) need synchronization recovery."), folders);
  if (messages >= 1) return format(tr("%lld message(s) are waiting for safe recovery."), messages);
  // Attention raised by drafts or mail actions alone ends here; this summary speaks only of
  // receiving mail.
  return std::nullopt;
}

bool MailboxModel::isStillFailingSync(const QString& accountID) const {
  return isStillFailingSync(accountID, mailSyncFailureStartedMs());
}

bool MailboxModel::isStillFailingSync(const QString& accountID, const MillisByAccount& failureStartedMs) const {
  const auto health = accountHealthByID();
  auto row = health.find(accountID);
  // No health row means no proof of recovery, so the account stays among the failing ones.
  if (row == health.end()) return true;
  auto started = failureStartedMs.find(accountID);
  // An unknown start of the failure becomes the largest possible time, which practically no
  // finished run can reach. The account therefore stays failing and is not cleared by a run that
  // may predate the failure.
  const std::int64_t since =
      started != failureStartedMs.end() ? started->second : std::numeric_limits<std::int64_t>::max();
  return !hasCompletedSync(row->second.state, since);
}

Task<void> MailboxModel::refreshAccountHealth() {
  if (!accountRepository_) {
    setReceiveHealthState(ReceiveHealthState::unknown);
    co_return;
  }
  setReceiveHealthState(ReceiveHealthState::loading);
  const auto requested = selectedAccountID();
  // The scope is noted before the request, so completeness is measured against the accounts that
  // were asked for.
  QSet<QString> scope;
  for (const auto& account : accountsInScope()) scope.insert(detailText(account.accountId));

  wire::AccountHealthRequest request;
  if (requested) request.accountId = requested->toStdString();
  const CancellationToken token = co_await currentTaskToken();
  std::optional<wire::AccountHealthResponse> reply;
  try {
    reply = co_await accountRepository_->client().request<wire::AccountHealthResponse>("account.health", request);
  } catch (...) {
  }
  // A different selection makes this reply useless, so neither rows nor state are written for it.
  if (selectedAccountID() != requested || token.isCancelled()) co_return;
  if (!reply) {
    setReceiveHealthState(ReceiveHealthState::unavailable);
    co_return;
  }

  // Held to the end of the method, so that health rows, active accounts and the failure texts
  // change as one step.
  PropertyUpdateGroup group;
  // A reply for one account replaces only its row and leaves the others. Erasing first matters
  // when the reply is empty, as a stale row would otherwise remain. A reply for all accounts
  // replaces the whole map.
  if (requested) {
    auto health = accountHealthByID();
    health.erase(*requested);
    for (const auto& row : reply->accounts) health[detailText(row.accountId)] = row;
    setAccountHealthByID(health);
  } else {
    AccountHealthByID health;
    for (const auto& row : reply->accounts) health[detailText(row.accountId)] = row;
    setAccountHealthByID(health);
  }

  QSet<QString> replied;
  for (const auto& row : reply->accounts) replied.insert(detailText(row.accountId));
  auto active = activeSyncAccountIDs();
  // Accounts that were answered for lose their old mark and get it back only if still "running".
  // Accounts missing from the reply keep theirs, since nothing was learned about them.
  for (const QString& id : replied) active.remove(id);
  for (const auto& row : reply->accounts)
    if (row.state.lastSyncStatus && detailText(*row.state.lastSyncStatus).toLower() == QLatin1String("running"))
      active.insert(detailText(row.accountId));
  setActiveSyncAccountIDs(active);

  // Each account in scope must have a row. An empty scope counts as complete.
  const bool complete = std::all_of(scope.begin(), scope.end(), [&](const QString& id) { return replied.contains(id); });
  setReceiveHealthState(complete ? ReceiveHealthState::loaded : ReceiveHealthState::unavailable);
  // An incomplete reply cannot settle who has recovered, so the list of failing accounts and its
  // message stay.
  if (!complete) co_return;

  TextSet failing;
  // Uses the rows just stored. An account leaves the list only after a run that began after its
  // failure and ended "ok".
  for (const QString& id : mailSyncFailedAccountIDs())
    if (isStillFailingSync(id)) failing.insert(id);
  setMailSyncFailedAccountIDs(failing);
  // The status line is cleared only when it shows a failure or a recovery, so other messages are
  // not wiped out by a health refresh.
  if (failing.isEmpty() && (mailSyncStatusIsError() || mailSyncStatusIsRecovering())) {
    setMailSyncFailureStartedMs({});
    setMailSyncStatusMessage(std::nullopt);
    setMailSyncStatusIsError(false);
    setMailSyncStatusIsRecovering(false);
    setMailSyncStatusIsWarning(false);
  }
}

Task<bool> MailboxModel::retryReceiveFailures() {
  if (!accountRepository_ || isRetryingReceiveFailures()) co_return false;
  // Gathered before the first wait, because refreshes during the loop rewrite the health rows this
  // list comes from.
  QStringList ids;
  for (const auto& row : healthOfAccountsInScope())
    if (row.pendingReceiveFailureCount > 0 || row.blockedReceiveFailureCount > 0)
      ids.push_back(detailText(row.accountId));
  if (ids.isEmpty()) co_return false;

  {
    PropertyUpdateGroup group;
    setIsRetryingReceiveFailures(true);
    setReceiveFailureActionMessage(std::nullopt);
  }
  std::int64_t failures = 0;
  for (const QString& id : ids) {
    // The retry, the refresh that brings the messages in and its check.
    try {
      (void)co_await accountRepository_->retryReceiveFailures(id);
    } catch (...) {
      // One account's failure does not stop the others; it is only counted for the message at the
      // end.
      ++failures;
    }
  }

  co_await reloadThreads(true, false);

  bool recovered = false;
  QString message;
  // The order matters. Known failures come first, then the case that the health is not fully
  // loaded, as the counts below would then rest on older rows. Success is claimed only when all
  // three tests pass.
  if (failures >= 1)
    message = format(tr("%lld account(s) still need message recovery."), failures);
  else if (receiveHealthState() != ReceiveHealthState::loaded)
    message = tr("Message recovery status is unavailable.");
  else if (pendingReceiveFailuresInScope() >= 1 || blockedReceiveFailuresInScope() >= 1)
    message = tr("Some messages still need recovery.");
  else {
    message = tr("Missing messages recovered.");
    recovered = true;
  }
  PropertyUpdateGroup group;
  setReceiveFailureActionMessage(message);
  setIsRetryingReceiveFailures(false);
  co_return recovered;
}

// Throws for an unknown account or without a repository. After a successful request the health is
// refreshed before the reply is returned, so the caller sees updated counts. A failed request
// skips that refresh.
Task<wire::MailMutationsResponse> MailboxModel::reconcileMutations(QString accountID) {
  const auto list = accounts();
  const std::string id = accountID.toStdString();
  if (!accountRepository_ ||
      std::none_of(list.begin(), list.end(), [&](const wire::MailAccount& a) { return a.accountId == id; }))
    throw AccountRepositoryError::unavailable();
  wire::MailMutationsRequest request;
  request.accountId = id;
  wire::MailMutationsResponse reply =
      co_await accountRepository_->client().request<wire::MailMutationsResponse>("mail.reconcileMutations", request);
  co_await refreshAccountHealth();
  co_return reply;
}

// --- Older mail and the history import ----------------------------------------------------

namespace {

// What a page request of this area was made for; a reply is applied only
// while all three still hold.
struct PageOrigin {
  std::optional<QString> accountID;
  QString folder;
  // Carried along for the list request only; holds() does not compare it.
  std::optional<QString> filter;
  QUuid mailboxRequest;
  // "unread", "starred" and "inbox" share the effective folder "inbox", so the first two tests
  // cannot tell these views apart. That is left to the mailbox request id.
  bool holds(const MailboxModel& model) const {
    return model.selectedAccountID() == accountID && model.effectiveFolder() == folder &&
           model.mailboxRequestID() == mailboxRequest;
  }
};

// The outcome of one "mail.loadMore" or "mail.retryHistory" under the
// account's remote-history key.
Task<void> fetchProviderHistory(MailboxModel* model, std::string method, QString accountID, QString folder,
                                std::shared_ptr<QStringList> errors) {
  wire::MailLoadMoreRequest request;
  request.accountId = accountID.toStdString();
  request.folder = folder.toStdString();
  bool flag = true;
  try {
    auto reply = co_await model->repository().client().request<wire::MailLoadMoreResponse>(method, request);
    // A refusal by the provider keeps the account open for more history only if it is marked as
    // retryable; an unstated answer counts as final. A thrown error leaves it open. Nothing is
    // thrown onward, so the caller goes on to the next account.
    if (reply.ok) {
      flag = reply.hasMore;
    } else {
      flag = reply.retryable.value_or(false);
      if (reply.error && !reply.error->empty()) errors->push_back(detailText(*reply.error));
    }
  } catch (...) {
    flag = true;
    errors->push_back(errorDescription(std::current_exception()));
  }
  // Fetched after the wait, so entries that other requests wrote meanwhile survive. The key joins
  // account and folder, since each folder runs out of history on its own.
  auto flags = model->remoteHasMoreByAccount();
  flags[mailThreadKey(accountID, folder)] = flag;
  model->setRemoteHasMoreByAccount(flags);
}

// The list step shared by loading more and the history retry.
Task<void> listAndApplyPage(MailboxModel* model, PageOrigin origin, QString cursor, QStringList errors) {
  wire::ListThreadsRequest request;
  if (origin.accountID) request.accountId = origin.accountID->toStdString();
  request.folder = origin.folder.toStdString();
  request.limit = MailboxModel::kPageSize;
  request.cursor = cursor.toStdString();
  if (origin.filter) request.filter = origin.filter->toStdString();

  std::optional<wire::ListThreadsResponse> page;
  std::exception_ptr failure;
  try {
    auto reply = co_await model->repository().client().request<wire::ListThreadsResponse>("mail.listThreads", request);
    // A reply with debugError is handled as a failure, so none of its items reach the list.
    if (reply.debugError)
      failure = std::make_exception_ptr(MailRepositoryError::localCacheUnreadable(detailText(*reply.debugError)));
    else
      page = std::move(reply);
  } catch (...) {
    failure = std::current_exception();
  }

  // A page for a mailbox that is no longer shown is dropped whole.
  if (!origin.holds(*model)) {
    // The flag has to fall even for a dropped page, otherwise loadMoreThreads would refuse further
    // calls.
    model->setIsLoadingMoreThreads(false);
    co_return;
  }
  if (failure) {
    PropertyUpdateGroup group;
    model->setLoadMoreErrorMessage(errorDescription(failure));
    // Keeps the way open for another try; the cursors are untouched, so it continues from the same
    // place.
    model->setHasMoreThreads(true);
    model->setIsLoadingMoreThreads(false);
    co_return;
  }

  model->appendThreadPage(page->items);
  {
    PropertyUpdateGroup group;
    // Set even when absent: an empty next cursor is what sends the following call to the provider.
    model->setNextThreadCursor(detailText(page->nextCursor));
    // The explicit resume cursor is preferred, then the next cursor. If both are absent the old
    // one stays, and localThreadCursor can go on from the last known place once the provider has
    // delivered more.
    if (page->resumeCursor)
      model->setThreadResumeCursor(detailText(page->resumeCursor));
    else if (page->nextCursor)
      model->setThreadResumeCursor(detailText(page->nextCursor));
    bool hasMore = page->hasMore.value_or(false);
    // In the view of all accounts the local list may be used up while some account still has
    // remote history, so more is offered as long as one remains.
    if (!hasMore && !model->selectedAccountID()) hasMore = !model->remoteHistoryAccountIDs().isEmpty();
    model->setHasMoreThreads(hasMore);
    // Provider errors do not hold the page back: the rows are shown, with the first error beside
    // them. An empty list clears the old message.
    model->setLoadMoreErrorMessage(errors.isEmpty() ? std::nullopt : std::optional<QString>(errors.front()));
  }
  const CancellationToken token = co_await currentTaskToken();
  FolderStatsByAccount stats = co_await model->loadAllFolderStats();
  // A cancelled load stops between accounts: its statistics are partial.
  if (!token.isCancelled() && model->applyFolderStats(stats)) model->scheduleEventReload();
  // Cleared last, so no second page is requested while the folder statistics are still loading.
  model->setIsLoadingMoreThreads(false);
}

}  // namespace

Task<void> MailboxModel::loadMoreThreads(std::optional<wire::MailThreadSummary> visibleRow) {
  if (visibleRow) {
    // Read where it is stored: a copy of the list would cost more than the
    // page itself once many rows are shown.
    const MailThreadSummaryList& shown = m_threads.value();
    if (shown.empty()) co_return;
    const auto& last = shown.back();
    // Only the last row asks for another page. Other rows that become visible return here, without
    // touching any state.
    if (last.accountId != visibleRow->accountId || last.threadId != visibleRow->threadId) co_return;
  }
  if (isLoadingMoreThreads() || isFetchingNewMail() || !hasMoreThreads() || hasSearchQuery()) co_return;
  const bool fromProvider = cursorNeedsProvider(nextThreadCursor());
  // Scrolling alone never contacts the provider; that takes a call without a row.
  if (visibleRow && fromProvider) co_return;

  {
    PropertyUpdateGroup group;
    setIsLoadingMoreThreads(true);
    setLoadMoreErrorMessage(std::nullopt);
  }
  // Noted before the first wait, so the reply is judged against the mailbox the request was made
  // for.
  const PageOrigin origin{selectedAccountID(), effectiveFolder(), virtualFolderFilter(), mailboxRequestID()};
  if (!fromProvider) {
    co_await listAndApplyPage(this, origin, *nextThreadCursor(), {});
    co_return;
  }
  // Taken before the provider is asked, while both cursors still describe the list as shown. With
  // "__remote__:80" the local list is read from "80" afterwards, when the fetched mail can appear
  // in it.
  const QString cursor = localThreadCursor(nextThreadCursor(), threadResumeCursor());
  auto errors = std::make_shared<QStringList>();
  // One account after another. The list of errors is shared, because each fetch returns nothing
  // and reports only through it and the stored flags.
  for (const QString& id : remoteHistoryAccountIDs())
    co_await fetchProviderHistory(this, "mail.loadMore", id, origin.folder, errors);
  co_await listAndApplyPage(this, origin, cursor, *errors);
}

Task<void> MailboxModel::retryHistoryImport() {
  // Unlike loadMoreThreads this does not ask for hasMoreThreads, so an import that had been given
  // up can be started again.
  if (isLoadingMoreThreads() || isFetchingNewMail() || hasSearchQuery()) co_return;
  const QStringList ids = historyRetryAccountIDs();
  if (ids.isEmpty()) co_return;
  {
    PropertyUpdateGroup group;
    setIsLoadingMoreThreads(true);
    setLoadMoreErrorMessage(std::nullopt);
  }
  const PageOrigin origin{selectedAccountID(), effectiveFolder(), virtualFolderFilter(), mailboxRequestID()};
  auto errors = std::make_shared<QStringList>();
  for (const QString& id : ids) co_await fetchProviderHistory(this, "mail.retryHistory", id, origin.folder, errors);
  // The next cursor is passed as absent on purpose, so reading goes on from the resume cursor or,
  // without one, from "0".
  const QString cursor = localThreadCursor(std::nullopt, threadResumeCursor());
  co_await listAndApplyPage(this, origin, cursor, *errors);
}

// The places of the keys of the threads shown, built when first asked.
// They follow threads by difference: an append adds its rows, any other
// write keeps the places of the rows that begin the list as before and
// redoes the rest, so a flag change or a shorter list costs no key.
struct MailboxModel::ThreadKeyIndex {
  // Thread key to row. For a key that occurs twice it holds the first row only, so this map can be
  // smaller than ids.
  QHash<QString, int> rows;
  // The account and thread ids of each row, as indexed.
  std::vector<std::pair<std::string, std::string>> ids;
  // False until the first lookup. Changes to the list are ignored until then, so filling a list
  // that nobody searches costs no keys.
  bool valid = false;

  void add(const MailThreadSummaryList& shown, std::size_t from) {
    for (std::size_t row = from; row < shown.size(); ++row) {
      // A key held twice keeps its first place.
      QString key = mailThreadKey(detailText(shown[row].accountId), detailText(shown[row].threadId));
      if (!rows.contains(key)) rows.insert(std::move(key), static_cast<int>(row));
      ids.emplace_back(shown[row].accountId, shown[row].threadId);
    }
  }
  void follow(const MailThreadSummaryList& shown) {
    // Finds how many leading rows are unchanged. From A, B, C, D to A, C, D only A stays: the
    // places of B, C and D are removed, and C and D are added again as rows 1 and 2.
    std::size_t same = 0;
    const std::size_t common = std::min(ids.size(), shown.size());
    while (same < common && ids[same].first == shown[same].accountId && ids[same].second == shown[same].threadId)
      ++same;
    if (same == ids.size() && same == shown.size()) return;
    for (std::size_t row = same; row < ids.size(); ++row) {
      const auto place = rows.constFind(mailThreadKey(detailText(ids[row].first), detailText(ids[row].second)));
      // Erased only if the key points at this very row. In A, B, A the last row's key points at
      // row 0, which may lie in the part that is kept.
      if (place != rows.constEnd() && *place == static_cast<int>(row)) rows.erase(place);
    }
    ids.resize(same);
    add(shown, same);
  }
};

// Connected in the constructor, so the index follows a write before any
// other receiver of threadsChanged can ask for a place.
void MailboxModel::followThreadKeys() {
  threadKeyIndex_ = std::make_shared<ThreadKeyIndex>();
  connect(this, &MailboxModel::threadsChanged, this, [this] {
    // While appendThreadPage notifies, appendedThreadsFrom_ is set and the index already holds the
    // new rows, so comparing the whole list again would be wasted work.
    if (!appendedThreadsFrom_ && threadKeyIndex_->valid) threadKeyIndex_->follow(m_threads.value());
  });
}

// Builds the index on first use, although the method is const, since the index lives behind a
// shared pointer. followThreadKeys must have run before, as it creates that object.
MailboxModel::ThreadKeyIndex& MailboxModel::threadKeyIndex() const {
  ThreadKeyIndex& index = *threadKeyIndex_;
  if (index.valid) return index;
  const MailThreadSummaryList& shown = m_threads.value();
  index.rows.clear();
  index.ids.clear();
  index.rows.reserve(static_cast<qsizetype>(shown.size()));
  index.ids.reserve(shown.size());
  index.add(shown, 0);
  index.valid = true;
  return index;
}

int MailboxModel::rowOfThreadKey(const QString& key) const {
  const MailThreadSummaryList& shown = m_threads.value();
  auto placeOf = [&]() -> int {
    const int row = threadKeyIndex().rows.value(key, -1);
    // A place beyond the end of the list is reported as not found, which keeps the row access
    // below within bounds.
    return row < static_cast<int>(shown.size()) ? row : -1;
  };
  int row = placeOf();
  // A place that no longer holds its key (a write the index missed) builds
  // the index again.
  if (row >= 0 && mailThreadKey(detailText(shown[row].accountId), detailText(shown[row].threadId)) != key) {
    // The rebuild happens at most once per call, and the second answer comes from the list as it
    // is now.
    threadKeyIndex_->valid = false;
    row = placeOf();
  }
  return row;
}

void MailboxModel::appendThreadPage(const std::vector<wire::MailThreadSummary>& page) {
  // Asked for before the list grows. An index built in the middle of the loop would already
  // contain rows that the loop then enters a second time.
  ThreadKeyIndex& index = threadKeyIndex();
  // The list is extended where it is stored: a page costs the same however
  // many rows are shown (a copy through the getter and setter would not).
  // Nothing binds threads; its observers are told through notify().
  auto& shown = const_cast<MailThreadSummaryList&>(m_threads.valueBypassingBindings());
  const std::size_t before = shown.size();
  for (auto& summary : filterLocallyHidden(page)) {
    QString key = mailThreadKey(detailText(summary.accountId), detailText(summary.threadId));
    // Skips threads already shown and repeats within the page. Pages can overlap when new mail has
    // shifted the list between two requests.
    if (index.rows.contains(key)) continue;
    // The size before push_back is the row the summary will take. Map, ids and list have to grow
    // together, or follow() would compare the wrong rows.
    index.rows.insert(std::move(key), static_cast<int>(shown.size()));
    index.ids.emplace_back(summary.accountId, summary.threadId);
    shown.push_back(std::move(summary));
  }
  // A page with nothing new sends no signal, so the views are not refreshed for nothing.
  if (shown.size() == before) return;
  Q_ASSERT(QThread::currentThread() == thread());
  // Set only around notify(), so that receivers of threadsChanged can tell an append, and its
  // first new row, from any other write.
  appendedThreadsFrom_ = before;
  m_threads.notify();
  appendedThreadsFrom_.reset();
}

QStringList MailboxModel::historyRetryAccountIDs() const {
  QStringList ids;
  // Takes part in the retry only if the account is not a Gmail one; for a scope of Gmail accounts
  // the list is empty and retryHistoryImport returns at once.
  for (const QString& id : supportedAccountIDsInScope())
    if (isNonGmailAccount(id)) ids.push_back(id);
  return ids;
}

bool MailboxModel::isNonGmailAccount(const QString& accountID) const {
  const std::string id = accountID.toStdString();
  for (const auto& account : accounts())
    if (account.accountId == id) return detailText(account.provider).compare("gmail", Qt::CaseInsensitive) != 0;
  // An id that is not in the account list counts as non-Gmail.
  return true;
}

std::optional<QString> MailboxModel::virtualFolderFilter() const {
  QString folder = selectedFolder();
  // These two are views on the inbox and not folders of their own. effectiveFolder turns them into
  // "inbox", and the name returned here travels as the filter of the list request.
  if (folder == "unread" || folder == "starred") return folder;
  return std::nullopt;
}

QString MailboxModel::effectiveFolder() const { return virtualFolderFilter() ? QStringLiteral("inbox") : selectedFolder(); }

// --- The local read mark (the part of the thread actions the auto-read needs) -------------

void MailboxModel::applyLocalReadChange(bool unread) {
  // One helper changes the list rows, the open messages and the label text together, told by
  // member pointers which flag is meant, so that the three do not drift apart.
  applyLocalFlagChange(&wire::MailThreadSummary::unread, &wire::MailMessage::unread, QStringLiteral("UNREAD"), unread);
}

}  // namespace pimo::ui
