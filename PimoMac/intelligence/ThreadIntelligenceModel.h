// The application's one place that asks the on-device assistant for the
// summary of the thread being read, and the one place that keeps those
// summaries: in memory only, for the life of the process, at most 12 of
// them and 524,288 bytes in all, each tied to the fingerprint of the exact
// thread text it was made from, so the reading pane can tell when a thread
// has changed since (a new message, a body that finished loading).
//
//   ThreadIntelligenceModel model(service, clock);          // once, by the application model
//   (void)model.summarize(detail, accountID, false);        // the reading pane; never throws
//   model.displayedSummary(detail, accountID);              // what the result card shows
//   model.isSummaryStale(detail, accountID);                // "Message content changed. ..."
//   model.cancelGeneration();                               // "Stop Generating"
//   (void)model.refreshProviderStatuses();  model.availabilityLabel();
//
// Summaries are stored under the summary key: the account id (empty when
// the thread has none), U+001F, the thread id. The fingerprint is the
// SHA-256 of threadText(), which the queries compute again on every call
// (the last thread's fingerprint is kept and reused while the fields the
// text is made of are the same, so one redraw builds the text once).
//
// Every summarize, self-test and cancel replaces the request identity, and
// an outcome is applied only while the identity it started with is still
// the current one: an answer for a thread the reader left, or one that
// arrives after "Stop Generating", is dropped. Errors never escape.
//
// Summaries, thread texts and prompts are never written to a file or a log.
// Answers come from a model that read hostile mail: views show them as
// plain text only.
//
// GUI thread only. state, selfTestState, providerStatuses and
// isCheckingAvailability notify only when their value changes; summaries
// on every write.
#pragma once

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QUuid>

#include <cstdint>
#include <memory>
#include <optional>

#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/intelligence/MailIntelligenceService.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/MailRecords.h"

namespace pimo::ui {

class Clock;

// What happens to the summary of the thread last asked for.
struct ThreadIntelligenceState {
  enum class Case : std::uint8_t { idle, generating, ready, failed };
  Case which = Case::idle;
  QString threadID;                              // all but idle
  QString fingerprint;                           // all but idle
  std::optional<MailIntelligenceResult> result;  // ready
  QString message;                               // failed: the text a person reads
  bool needsSetup = false;                       // failed: the local model must be installed first

  static ThreadIntelligenceState idle() { return {}; }
  static ThreadIntelligenceState generating(QString threadID, QString fingerprint);
  static ThreadIntelligenceState ready(QString threadID, QString fingerprint, MailIntelligenceResult result);
  static ThreadIntelligenceState failed(QString threadID, QString fingerprint, QString message, bool needsSetup);
  bool operator==(const ThreadIntelligenceState&) const = default;
};

// The outcome of the self-test on the built-in sample mail.
struct ThreadIntelligenceSelfTest {
  enum class Case : std::uint8_t { idle, running, passed, failed };
  Case which = Case::idle;
  std::optional<MailIntelligenceResult> result;  // passed
  double seconds = 0;                            // passed: from the start to the check
  QString message;                               // failed

  static ThreadIntelligenceSelfTest idle() { return {}; }
  static ThreadIntelligenceSelfTest running();
  static ThreadIntelligenceSelfTest passed(MailIntelligenceResult result, double seconds);
  static ThreadIntelligenceSelfTest failed(QString message);
  bool operator==(const ThreadIntelligenceSelfTest&) const = default;
};

// One stored summary.
struct ThreadSummaryEntry {
  QString fingerprint;  // of the thread text that was summarised
  MailIntelligenceResult result;
  bool isCollapsed = false;  // the person collapsed its card
  bool operator==(const ThreadSummaryEntry&) const = default;
};

using ThreadSummaryMap = QMap<QString, ThreadSummaryEntry>;
using OptionalAIProviderStatuses = std::optional<QList<AIProviderStatus>>;

// The message and flag of a failed summary.
struct ThreadSummaryFailure {
  QString message;
  bool needsSetup = false;
  bool operator==(const ThreadSummaryFailure&) const = default;
};

// The bounds of the stored summaries.
inline constexpr int kThreadSummaryLimit = 12;
inline constexpr qint64 kThreadSummaryByteLimit = 524'288;

// The summary key of a thread: account, U+001F, thread id.
QString threadSummaryKey(const QString& accountID, const QString& threadID);

class ThreadIntelligenceModel : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(ThreadIntelligenceModel)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::ThreadIntelligenceSelfTest, selfTestState, SelfTestState)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::ThreadIntelligenceState, state, State)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalAIProviderStatuses, providerStatuses, ProviderStatuses)
  PIMO_CONFINED_OBSERVABLE(bool, isCheckingAvailability, IsCheckingAvailability)

 public:
  using State = ThreadIntelligenceState;
  using SelfTestState = ThreadIntelligenceSelfTest;

  // clock: the application's, for the self-test's seconds.
  ThreadIntelligenceModel(std::shared_ptr<MailIntelligenceServing> service, Clock& clock, QObject* parent = nullptr);
  ~ThreadIntelligenceModel() override;

  // Re-reads the providers' availability; returns at once while a check
  // runs. A cancelled check keeps the previous list.
  Task<void> refreshProviderStatuses();
  // The first available provider of providerStatuses; none before a check.
  std::optional<AIProviderID> preferredProvider() const;
  // "Checking availability…", "Setup needed" or "Ready on this computer".
  QString availabilityLabel() const;

  // Shows the stored summary whose fingerprint matches (unless force), or
  // generates one. Never throws.
  Task<void> summarize(wire::MailThreadDetail thread, std::optional<QString> accountID, bool forceRefresh);
  // Stops the running summary or self-test at once.
  void cancelGeneration();
  // Summarises the sample mail and checks that the answer kept its facts;
  // does nothing while a summary is generated or a test runs.
  Task<void> runSelfTest();

  // A summary that matches the thread's present text.
  std::optional<MailIntelligenceResult> currentSummary(const wire::MailThreadDetail& thread,
                                                       const std::optional<QString>& accountID) const;
  // The current summary, else the stored one even when stale.
  std::optional<MailIntelligenceResult> displayedSummary(const wire::MailThreadDetail& thread,
                                                         const std::optional<QString>& accountID) const;
  // A summary is stored and was made from another text.
  bool isSummaryStale(const wire::MailThreadDetail& thread, const std::optional<QString>& accountID) const;
  // A summary of the thread's present text is being generated.
  bool isGenerating(const wire::MailThreadDetail& thread, const std::optional<QString>& accountID) const;
  // The last summary of the thread's present text failed.
  std::optional<ThreadSummaryFailure> failure(const wire::MailThreadDetail& thread,
                                              const std::optional<QString>& accountID) const;
  // The stored entry's flag; false without an entry.
  bool isSummaryCollapsed(const std::optional<QString>& accountID, const QString& threadID) const;
  // Sets the stored entry's flag through summaries; nothing without an entry.
  void setSummaryCollapsed(bool collapsed, const std::optional<QString>& accountID, const QString& threadID);

  // The stored summaries. A write notifies whatever it holds; keys it drops
  // leave the recency list, keys it adds join it as the newest.
  ThreadSummaryMap summaries() const { return m_summaries.value().entries; }
  void setSummaries(const ThreadSummaryMap& summaries);
  Q_SIGNAL void summariesChanged();
  // The stored keys, least recently stored first.
  const QList<QString>& summaryRecency() const { return summaryRecency_; }

  // The text given to the assistant for a thread (pure).
  static QString threadText(const wire::MailThreadDetail& thread);
  // The built-in sample of the self-test.
  static QString selfTestSample();

 private:
  struct Present {
    QString key;
    QString account;
    QString threadID;
    QString fingerprint;
  };
  Present present(const wire::MailThreadDetail& thread, const std::optional<QString>& accountID) const;
  const QString& fingerprintOf(const wire::MailThreadDetail& thread) const;
  void storeSummary(const MailIntelligenceResult& result, const QString& key, const QString& fingerprint);
  void writeSummaries(ThreadSummaryMap entries);
  Task<MailIntelligenceResult> perform(MailIntelligenceRequest request);

  // Every write counts: equality is the write count's.
  struct SummaryWrites {
    ThreadSummaryMap entries;
    quint64 write = 0;
    bool operator==(const SummaryWrites& other) const { return write == other.write; }
  };
  Q_OBJECT_BINDABLE_PROPERTY(ThreadIntelligenceModel, SummaryWrites, m_summaries,
                             &ThreadIntelligenceModel::summariesChanged)

  std::shared_ptr<MailIntelligenceServing> service_;
  Clock& clock_;
  TaskHandle generationTask_;
  QUuid requestID_ = QUuid::createUuid();
  QList<QString> summaryRecency_;
  QString stateAccountID_;
  // The last thread's fingerprint, kept while its text's fields stay the same.
  struct FingerprintCache;
  mutable std::unique_ptr<FingerprintCache> fingerprintCache_;
};

}  // namespace pimo::ui
