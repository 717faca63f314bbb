// What the reading pane asks of the on-device assistant: summaries of a
// thread kept by the thread key (account id, U+001F, thread id), the
// providers' availability, and the state of the local model's download.
// The pane reads these through the revision property (bumped on every
// change) and acts through summarize and cancelGeneration.
//
//   NoProviderThreadIntelligence none;   // until an assistant is built
//   none.refreshProviderStatuses();      // a check that found no provider
//   none.preferredProviderID();          // none: "Set Up Private Intelligence"
//
// GUI thread only.
#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <optional>

#include "PimoMac/intelligence/AIProviderVocabulary.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/MailRecords.h"

namespace pimo::ui {

enum class ThreadIntelligenceState { idle, summarizing };

struct ThreadSummaryEntry {
  QString text;
  bool operator==(const ThreadSummaryEntry&) const = default;
};

struct ThreadSummaryFailure {
  QString message;
  bool requiresLocalModel = false;
  bool operator==(const ThreadSummaryFailure&) const = default;
};

// The thread key the assistant keeps a thread's summary under.
QString threadIntelligenceKey(const QString& accountID, const QString& threadID);

class ThreadIntelligence : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(ThreadIntelligence)
  PIMO_CONFINED_OBSERVABLE(qint64, revision, Revision)

 public:
  using QObject::QObject;
  ~ThreadIntelligence() override = default;

  virtual ThreadIntelligenceState state() const = 0;
  // None before the first check.
  virtual std::optional<QList<AIProviderStatus>> providerStatuses() const = 0;
  virtual void refreshProviderStatuses() = 0;
  // The first provider that is available.
  std::optional<AIProviderID> preferredProviderID() const;

  virtual std::optional<ThreadSummaryEntry> summaryEntry(const wire::MailThreadDetail& thread,
                                                         const QString& accountID) const = 0;
  virtual bool isSummaryStale(const wire::MailThreadDetail& thread, const QString& accountID) const = 0;
  virtual bool isGenerating(const wire::MailThreadDetail& thread, const QString& accountID) const = 0;
  virtual std::optional<ThreadSummaryFailure> failure(const wire::MailThreadDetail& thread,
                                                      const QString& accountID) const = 0;
  virtual bool isSummaryCollapsed(const QString& accountID, const QString& threadID) const = 0;
  // Does nothing when no summary of the thread is stored.
  virtual void setSummaryCollapsed(bool collapsed, const QString& accountID, const QString& threadID) = 0;
  // force: do not reuse a stored summary whose text still matches.
  virtual Task<void> summarize(wire::MailThreadDetail thread, QString accountID, bool force) = 0;
  // Ends a running generation and returns to idle.
  virtual void cancelGeneration() = 0;

 protected:
  void changed() { setRevision(revision() + 1); }
};

// No assistant on this computer: every check finds no provider, nothing is
// summarised and nothing is ever shown.
class NoProviderThreadIntelligence : public ThreadIntelligence {
  Q_OBJECT
 public:
  using ThreadIntelligence::ThreadIntelligence;
  ThreadIntelligenceState state() const override { return ThreadIntelligenceState::idle; }
  std::optional<QList<AIProviderStatus>> providerStatuses() const override { return checked_; }
  void refreshProviderStatuses() override;
  std::optional<ThreadSummaryEntry> summaryEntry(const wire::MailThreadDetail&, const QString&) const override {
    return std::nullopt;
  }
  bool isSummaryStale(const wire::MailThreadDetail&, const QString&) const override { return false; }
  bool isGenerating(const wire::MailThreadDetail&, const QString&) const override { return false; }
  std::optional<ThreadSummaryFailure> failure(const wire::MailThreadDetail&, const QString&) const override {
    return std::nullopt;
  }
  bool isSummaryCollapsed(const QString&, const QString&) const override { return false; }
  void setSummaryCollapsed(bool, const QString&, const QString&) override {}
  Task<void> summarize(wire::MailThreadDetail thread, QString accountID, bool force) override;
  void cancelGeneration() override {}

 private:
  std::optional<QList<AIProviderStatus>> checked_;
};

// The local model's download and installation, as the summary section's
// status line shows it.
struct LocalModelDeliveryState {
  enum class Phase { notInstalled, downloading, checking, restoring, removing, installed, needsAttention };
  Phase phase = Phase::notInstalled;
  qint64 completedFiles = 0;  // downloading
  qint64 totalFiles = 0;      // downloading
  QString message;            // needsAttention
  bool operator==(const LocalModelDeliveryState&) const = default;
  // Downloading, checking, restoring or removing.
  bool isOperationRunning() const;
};

class LocalModelDelivery : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(LocalModelDelivery)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::LocalModelDeliveryState, state, State)

 public:
  // configured: a release of the local model is configured, so it can be
  // downloaded; fixed for the life of the object.
  explicit LocalModelDelivery(bool configured, QObject* parent = nullptr) : QObject(parent), configured_(configured) {}
  bool isConfigured() const { return configured_; }

 private:
  bool configured_;
};

}  // namespace pimo::ui
