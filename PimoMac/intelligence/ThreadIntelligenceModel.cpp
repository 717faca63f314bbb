/*
 * Turns a mail thread into prompt text, asks the service for a summary and keeps the results in a
 * bounded store. An entry is found by account and thread ID and carries the fingerprint of the
 * text it was made from; when that no longer matches, the summary can still be displayed but
 * counts as stale. Summaries and the self-test share one request slot: a request that starts, or a
 * cancel, puts a new UUID into requestID_, and a coroutine that resumes to find another one there
 * drops its outcome.
 */
#include "PimoMac/intelligence/ThreadIntelligenceModel.h"

#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtCore/QStringList>

#include <exception>
#include <utility>

#include "PimoMac/intelligence/TextDigest.h"
#include "PimoMac/mail/MailPlainText.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

// Also the base of ready() and failed(), which take the ids from here and then change the case.
// Fields that a case does not set keep their defaults.
ThreadIntelligenceState ThreadIntelligenceState::generating(QString threadID, QString fingerprint) {
  ThreadIntelligenceState s;
  s.which = Case::generating;
  s.threadID = std::move(threadID);
  s.fingerprint = std::move(fingerprint);
  return s;
}

ThreadIntelligenceState ThreadIntelligenceState::ready(QString threadID, QString fingerprint,
                                                       MailIntelligenceResult result) {
  ThreadIntelligenceState s = generating(std::move(threadID), std::move(fingerprint));
  s.which = Case::ready;
  s.result = std::move(result);
  return s;
}

ThreadIntelligenceState ThreadIntelligenceState::failed(QString threadID, QString fingerprint, QString message,
                                                        bool needsSetup) {
  ThreadIntelligenceState s = generating(std::move(threadID), std::move(fingerprint));
  s.which = Case::failed;
  s.message = std::move(message);
  s.needsSetup = needsSetup;
  return s;
}

ThreadIntelligenceSelfTest ThreadIntelligenceSelfTest::running() {
  ThreadIntelligenceSelfTest s;
  s.which = Case::running;
  return s;
}

ThreadIntelligenceSelfTest ThreadIntelligenceSelfTest::passed(MailIntelligenceResult result, double seconds) {
  ThreadIntelligenceSelfTest s;
  s.which = Case::passed;
  s.result = std::move(result);
  s.seconds = seconds;
  return s;
}

ThreadIntelligenceSelfTest ThreadIntelligenceSelfTest::failed(QString message) {
  ThreadIntelligenceSelfTest s;
  s.which = Case::failed;
  s.message = std::move(message);
  return s;
}

// The control character U+001F keeps the two parts apart: without it, account "a1" with thread "2"
// and account "a" with thread "12" would both give "a12".
QString threadSummaryKey(const QString& accountID, const QString& threadID) {
  return accountID + QChar(0x1F) + threadID;
}

namespace {

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

// The bytes a result takes in the store.
qint64 storedSize(const MailIntelligenceResult& result) {
  // Counts UTF-8 bytes, not the UTF-16 units of QString::size(): "Größe" has 5 units but takes 7
  // bytes.
  return result.text.toUtf8().size() + (result.structuredJSON ? result.structuredJSON->size() : 0);
}

// The user-facing text of whatever a request ended with.
QString describeFailure(const std::exception_ptr& failure, bool* needsSetup) {
  *needsSetup = false;
  // Rethrowing is how the type behind the pointer is found. The pointer must not be null; both
  // callers come here only when a catch has filled it.
  try {
    std::rethrow_exception(failure);
  } catch (const MailIntelligenceError& error) {
    *needsSetup = error.which() == MailIntelligenceError::Case::modelNotInstalled;
    return error.description();
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return pimo::ui::tr("The on-device assistant failed.");
  }
}

// Compares just the message fields that threadText() reads. A field newly used there must be added
// here too, or a change in it alone would leave the old fingerprint in the cache.
bool sameMessageText(const wire::MailMessage& a, const wire::MailMessage& b) {
  return a.internalTs == b.internalTs && a.sender == b.sender && a.senderEmail == b.senderEmail &&
         a.recipientsTo == b.recipientsTo && a.bodyText == b.bodyText && a.bodyHtml == b.bodyHtml &&
         a.snippet == b.snippet;
}

// Whether two threads give the same thread text: the fields it is made of
// are equal.
bool sameThreadText(const wire::MailThreadDetail& a, const wire::MailThreadDetail& b) {
  // Equal message counts also keep b.messages[i] in range in the loop below.
  if (a.subject != b.subject || a.participantLabel != b.participantLabel || a.messages.size() != b.messages.size())
    return false;
  for (std::size_t i = 0; i < a.messages.size(); ++i)
    if (!sameMessageText(a.messages[i], b.messages[i])) return false;
  // The thread's own body counts only without messages.
  return !a.messages.empty() || (a.body == b.body && a.bodyHtml == b.bodyHtml);
}

}  // namespace

// The last thread fingerprinted, as a full copy, with its digest. Comparing by value lets a
// reloaded thread with the same text reuse the digest.
struct ThreadIntelligenceModel::FingerprintCache {
  wire::MailThreadDetail thread;
  QString fingerprint;
};

ThreadIntelligenceModel::ThreadIntelligenceModel(std::shared_ptr<MailIntelligenceServing> service, Clock& clock,
                                                 QObject* parent)
    : QObject(parent), service_(std::move(service)), clock_(clock) {
  Q_ASSERT(service_);
}

// Defined here, where FingerprintCache is a complete type, as deleting the cached object requires.
ThreadIntelligenceModel::~ThreadIntelligenceModel() = default;

// This text is both the content sent to the model and the input of the fingerprint, so a change to
// its layout makes summaries stored under the old layout stale. Blocks are parted by a blank line,
// the lines within a message by one newline.
QString ThreadIntelligenceModel::threadText(const wire::MailThreadDetail& thread) {
  QStringList blocks;
  blocks << QStringLiteral("Subject: ") + text(thread.subject);
  if (!thread.participantLabel.empty()) blocks << QStringLiteral("Participants: ") + text(thread.participantLabel);
  if (!thread.messages.empty()) {
    int number = 0;
    for (const wire::MailMessage& message : thread.messages) {
      // The first source that yields text wins: plain body, converted HTML, then snippet. A body
      // of only whitespace is trimmed to nothing and so falls through to the HTML.
      QString body = text(message.bodyText).trimmed();
      if (body.isEmpty()) body = plainTextFromMailHTML(text(message.bodyHtml));
      if (body.isEmpty()) body = text(message.snippet);
      const QStringList parts{
          QStringLiteral("Message ") + QString::number(++number),
          QStringLiteral("From: ") + text(message.sender) + QStringLiteral(" <") + text(message.senderEmail) +
              QLatin1Char('>'),
          QStringLiteral("To: ") + text(message.recipientsTo),
          QStringLiteral("Date: ") + QString::number(message.internalTs),
          body,
      };
      blocks << parts.join(QLatin1Char('\n'));
    }
  } else {
    // An absent HTML body is passed on as none, distinct from one that is present but empty.
    const std::optional<QString> html = thread.bodyHtml ? std::optional(text(*thread.bodyHtml)) : std::nullopt;
    const QString readable = readableMessageText(text(thread.body), html);
    if (!readable.isEmpty()) blocks << QStringLiteral("Message:\n") + readable;
  }
  return blocks.join(QStringLiteral("\n\n"));
}

// runSelfTest() looks for "1200" and "Friday" from this text in the answer, so the sample and
// those checks must change together.
QString ThreadIntelligenceModel::selfTestSample() {
  return QStringLiteral(
      "Sample email: Oyra will send the launch checklist on Friday at 17:00. The approved budget is USD 1200. "
      "No payment has been made.");
}

// Remembers one thread only; asking for two in turn computes the digest each time. The returned
// reference points into the cache and ends when another text replaces it, so present() copies it.
const QString& ThreadIntelligenceModel::fingerprintOf(const wire::MailThreadDetail& thread) const {
  if (!fingerprintCache_ || !sameThreadText(fingerprintCache_->thread, thread))
    fingerprintCache_ = std::make_unique<FingerprintCache>(FingerprintCache{thread, sha256HexDigest(threadText(thread))});
  return fingerprintCache_->fingerprint;
}

ThreadIntelligenceModel::Present ThreadIntelligenceModel::present(const wire::MailThreadDetail& thread,
                                                                  const std::optional<QString>& accountID) const {
  Present p;
  // No account and an empty account ID become the same key.
  p.account = accountID.value_or(QString());
  p.threadID = text(thread.threadId);
  p.key = threadSummaryKey(p.account, p.threadID);
  p.fingerprint = fingerprintOf(thread);
  return p;
}

// ---- provider availability ------------------------------------------------------------------

Task<void> ThreadIntelligenceModel::refreshProviderStatuses() {
  // A second call during a check returns at once and does not wait for the first one's statuses.
  if (isCheckingAvailability()) co_return;
  setIsCheckingAvailability(true);
  std::shared_ptr<MailIntelligenceServing> service = service_;
  QList<AIProviderStatus> statuses = co_await service->providerStatuses();
  const CancellationToken token = co_await currentTaskToken();
  // A cancelled check discards its statuses but still clears the flag below; left set, it would
  // turn away later refreshes.
  if (!token.isCancelled()) setProviderStatuses(std::move(statuses));
  setIsCheckingAvailability(false);
}

// Takes the first available provider in the order the service lists them. None can mean either
// that no check has finished or that no provider is available.
std::optional<AIProviderID> ThreadIntelligenceModel::preferredProvider() const {
  const OptionalAIProviderStatuses statuses = providerStatuses();
  if (!statuses) return std::nullopt;
  for (const AIProviderStatus& status : *statuses)
    if (status.availability.isAvailable()) return status.providerID;
  return std::nullopt;
}

QString ThreadIntelligenceModel::availabilityLabel() const {
  // Asked first because preferredProvider() also gives none before a check has finished, which
  // would otherwise read as "Setup needed".
  if (!providerStatuses()) return pimo::ui::tr("Checking availability…");
  if (!preferredProvider()) return pimo::ui::tr("Setup needed");
  return pimo::ui::tr("Ready on this computer");
}

// ---- summaries -------------------------------------------------------------------------------

Task<MailIntelligenceResult> ThreadIntelligenceModel::perform(MailIntelligenceRequest request) {
  // The coroutine's own reference keeps the service alive during the call; no member is used after
  // this line.
  std::shared_ptr<MailIntelligenceServing> service = service_;
  co_return co_await service->perform(std::move(request));
}

// Displaces a running summary or self-test, then answers from the store or the model. The thread
// and account are taken by value because the coroutine needs them before and after it is
// suspended.
Task<void> ThreadIntelligenceModel::summarize(wire::MailThreadDetail thread, std::optional<QString> accountID,
                                              bool forceRefresh) {
  if (generationTask_) generationTask_.cancel();
  // The displaced self-test will return at its requestID_ check without touching its state, so
  // "running" has to be cleared here.
  if (selfTestState().which == SelfTestState::Case::running) setSelfTestState(SelfTestState::idle());
  const QUuid request = QUuid::createUuid();
  requestID_ = request;
  const Present p = present(thread, accountID);
  const QString content = threadText(thread);
  // The state holds a thread ID but no account. The queries compare this field as well, so an
  // equal thread ID in another account does not match. It is set before the state changes, so
  // whoever reacts to that change finds both in step.
  stateAccountID_ = p.account;
  if (!forceRefresh) {
    const ThreadSummaryMap& stored = m_summaries.value().entries;
    // A stored summary of the same text needs no model call. Using it does not move the key in
    // summaryRecency_; only storing does.
    if (auto it = stored.constFind(p.key); it != stored.cend() && it->fingerprint == p.fingerprint) {
      setState(State::ready(p.threadID, p.fingerprint, it->result));
      co_return;
    }
  }
  setState(State::generating(p.threadID, p.fingerprint));
  Task<MailIntelligenceResult> generation =
      perform(MailIntelligenceRequest{MailIntelligenceTask::summarizeThread, content, QLocale().name(), std::nullopt});
  // Taken before the task is moved into the await, so that cancelGeneration() or a newer summary
  // can cancel it.
  generationTask_ = generation.handle();
  // The outcome is only recorded inside the try, so one requestID_ check below covers success,
  // cancellation and failure alike.
  std::optional<MailIntelligenceResult> result;
  std::exception_ptr failure;
  bool cancelled = false;
  try {
    result = co_await std::move(generation);
  } catch (const Cancelled&) {
    cancelled = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (requestID_ != request) co_return;  // a newer summary, a self-test or a cancel came in between
  if (result) {
    // Storing comes first because the next line moves the result away. A result too large for the
    // store lives on in the state alone, where currentSummary() finds it.
    storeSummary(*result, p.key, p.fingerprint);
    setState(State::ready(p.threadID, p.fingerprint, std::move(*result)));
  } else if (cancelled) {
    // The request is still the current one here, so the cancellation did not come through
    // cancelGeneration(), which would have changed requestID_.
    setState(State::idle());
  } else {
    bool needsSetup = false;
    const QString message = describeFailure(failure, &needsSetup);
    setState(State::failed(p.threadID, p.fingerprint, message, needsSetup));
  }
}

void ThreadIntelligenceModel::cancelGeneration() {
  // An id that belongs to no request, set before the cancel, so the coroutine finds itself
  // outdated whenever it resumes.
  requestID_ = QUuid::createUuid();
  if (generationTask_) generationTask_.cancel();
  generationTask_ = {};
  // Only work under way goes back to idle; a ready or failed state stays, as does a finished
  // self-test.
  if (state().which == State::Case::generating) setState(State::idle());
  if (selfTestState().which == SelfTestState::Case::running) setSelfTestState(SelfTestState::idle());
}

Task<void> ThreadIntelligenceModel::runSelfTest() {
  // The self-test gives way to a running summary, whereas summarize() displaces a running
  // self-test.
  if (state().which == State::Case::generating || selfTestState().which == SelfTestState::Case::running) co_return;
  const QUuid request = QUuid::createUuid();
  requestID_ = request;
  setSelfTestState(SelfTestState::running());
  const auto start = clock_.now();
  // Takes the same path through the service as a real summary, but the answer goes into the
  // self-test state and not into the store. The language is fixed to English because the checks
  // below look for English words.
  Task<MailIntelligenceResult> generation = perform(MailIntelligenceRequest{
      MailIntelligenceTask::summarizeThread, selfTestSample(), QStringLiteral("en"), std::nullopt});
  generationTask_ = generation.handle();
  std::optional<MailIntelligenceResult> result;
  std::exception_ptr failure;
  try {
    result = co_await std::move(generation);
  } catch (...) {
    failure = std::current_exception();
  }
  if (requestID_ != request) co_return;
  if (!result) {
    bool needsSetup = false;
    setSelfTestState(SelfTestState::failed(describeFailure(failure, &needsSetup)));
    co_return;
  }
  QString answer = result->text;
  // Lets "1,200" count as "1200". Only this copy is changed; the result shown keeps its commas.
  answer.remove(QLatin1Char(','));
  // Both facts must survive, and neither phrase, absent from the sample, may have been added. "USD
  // 1,200, due friday" passes; "The budget is USD 1200" fails because the day is missing.
  const bool kept = answer.contains(QStringLiteral("1200")) &&
                    answer.contains(QStringLiteral("Friday"), Qt::CaseInsensitive) &&
                    !answer.contains(QStringLiteral("confirm receipt"), Qt::CaseInsensitive) &&
                    !answer.contains(QStringLiteral("action required"), Qt::CaseInsensitive);
  if (kept) {
    const double seconds = std::chrono::duration<double>(clock_.now() - start).count();
    setSelfTestState(SelfTestState::passed(std::move(*result), seconds));
  } else {
    setSelfTestState(SelfTestState::failed(pimo::ui::tr(
        "The model answered, but the sample lost key facts. Try again before relying on summaries.")));
  }
}

// ---- the store -----------------------------------------------------------------------------------

void ThreadIntelligenceModel::writeSummaries(ThreadSummaryMap entries) {
  // The count goes up by one with each write, which tells two writes apart even when their entries
  // are equal.
  SummaryWrites next{std::move(entries), m_summaries.value().write + 1};
  m_summaries.setValue(std::move(next));
}

void ThreadIntelligenceModel::setSummaries(const ThreadSummaryMap& summaries) {
  // Rebuilds the order to hold exactly the keys of the new map, as eviction relies on it. Known
  // keys keep their places and new ones follow as the most recent: order a, b, c with a map of a,
  // c, d becomes a, c, d. The limits are applied in storeSummary(), not here.
  QList<QString> recency;
  for (const QString& key : summaryRecency_)
    if (summaries.contains(key)) recency << key;
  for (auto it = summaries.cbegin(); it != summaries.cend(); ++it)
    if (!recency.contains(it.key())) recency << it.key();
  summaryRecency_ = std::move(recency);
  writeSummaries(summaries);
}

void ThreadIntelligenceModel::storeSummary(const MailIntelligenceResult& result, const QString& key,
                                           const QString& fingerprint) {
  // A result over the byte limit by itself would push out every entry, its own included. It is
  // skipped, and an earlier summary under the key stays.
  if (storedSize(result) > kThreadSummaryByteLimit) return;
  ThreadSummaryMap entries = m_summaries.value().entries;
  // A refreshed summary stays collapsed if the one it replaces was.
  const bool collapsed = entries.contains(key) && entries.value(key).isCollapsed;
  entries.insert(key, ThreadSummaryEntry{fingerprint, result, collapsed});
  // Removing before appending moves the key to the newest place and keeps it in the list once.
  summaryRecency_.removeAll(key);
  summaryRecency_.append(key);
  auto total = [&entries] {
    qint64 bytes = 0;
    for (const ThreadSummaryEntry& entry : entries) bytes += storedSize(entry.result);
    return bytes;
  };
  // Drops the oldest entries until both limits hold. If the limit were 2, storing c after a and b
  // would drop a. An emptied store has size and total 0, so takeFirst() is not called on an empty
  // list.
  while (summaryRecency_.size() > kThreadSummaryLimit || total() > kThreadSummaryByteLimit)
    entries.remove(summaryRecency_.takeFirst());
  writeSummaries(std::move(entries));
}

// ---- queries -------------------------------------------------------------------------------------

std::optional<MailIntelligenceResult> ThreadIntelligenceModel::currentSummary(
    const wire::MailThreadDetail& thread, const std::optional<QString>& accountID) const {
  const Present p = present(thread, accountID);
  const ThreadSummaryMap& stored = m_summaries.value().entries;
  if (auto it = stored.constFind(p.key); it != stored.cend() && it->fingerprint == p.fingerprint) return it->result;
  const State s = state();
  // Falls back to the last finished request, for a result that the store does not hold.
  if (p.account == stateAccountID_ && s.which == State::Case::ready && s.threadID == p.threadID &&
      s.fingerprint == p.fingerprint)
    return s.result;
  return std::nullopt;
}

// Prefers a summary of the present text, then takes the stored one whatever its fingerprint, so an
// old summary stays visible after a new message arrives. isSummaryStale() tells the two apart.
std::optional<MailIntelligenceResult> ThreadIntelligenceModel::displayedSummary(
    const wire::MailThreadDetail& thread, const std::optional<QString>& accountID) const {
  if (auto current = currentSummary(thread, accountID)) return current;
  const ThreadSummaryMap& stored = m_summaries.value().entries;
  const QString key = threadSummaryKey(accountID.value_or(QString()), text(thread.threadId));
  if (auto it = stored.constFind(key); it != stored.cend()) return it->result;
  return std::nullopt;
}

bool ThreadIntelligenceModel::isSummaryStale(const wire::MailThreadDetail& thread,
                                             const std::optional<QString>& accountID) const {
  const ThreadSummaryMap& stored = m_summaries.value().entries;
  const QString key = threadSummaryKey(accountID.value_or(QString()), text(thread.threadId));
  const auto it = stored.constFind(key);
  // Without a stored entry nothing is stale, and the fingerprint is not computed.
  return it != stored.cend() && it->fingerprint != fingerprintOf(thread);
}

bool ThreadIntelligenceModel::isGenerating(const wire::MailThreadDetail& thread,
                                           const std::optional<QString>& accountID) const {
  const State s = state();
  if (s.which != State::Case::generating || accountID.value_or(QString()) != stateAccountID_) return false;
  // The fingerprint is compared last, as it may need a digest. If the thread's text changes during
  // the request, this gives false for the new text.
  return s.threadID == text(thread.threadId) && s.fingerprint == fingerprintOf(thread);
}

std::optional<ThreadSummaryFailure> ThreadIntelligenceModel::failure(const wire::MailThreadDetail& thread,
                                                                     const std::optional<QString>& accountID) const {
  const State s = state();
  if (s.which != State::Case::failed || accountID.value_or(QString()) != stateAccountID_) return std::nullopt;
  // A failure belongs to the text it arose from, so it is no longer reported once the thread
  // changes.
  if (s.threadID != text(thread.threadId) || s.fingerprint != fingerprintOf(thread)) return std::nullopt;
  return ThreadSummaryFailure{s.message, s.needsSetup};
}

bool ThreadIntelligenceModel::isSummaryCollapsed(const std::optional<QString>& accountID,
                                                 const QString& threadID) const {
  const ThreadSummaryMap& stored = m_summaries.value().entries;
  const auto it = stored.constFind(threadSummaryKey(accountID.value_or(QString()), threadID));
  // A thread without a stored summary counts as expanded.
  return it != stored.cend() && it->isCollapsed;
}

void ThreadIntelligenceModel::setSummaryCollapsed(bool collapsed, const std::optional<QString>& accountID,
                                                  const QString& threadID) {
  ThreadSummaryMap entries = summaries();
  const auto it = entries.find(threadSummaryKey(accountID.value_or(QString()), threadID));
  // The flag lives in the stored entry, so without one there is nothing to set and no write takes
  // place.
  if (it == entries.end()) return;
  it->isCollapsed = collapsed;
  // The keys are unchanged, so the eviction order stays as it was.
  setSummaries(entries);
}

}  // namespace pimo::ui

#include "moc_ThreadIntelligenceModel.cpp"
