// The three cards of the open thread's summary, above its messages: the
// result card with the summary, the loading card while one is made, and
// the recovery card when it failed. They are passive: the summary section
// builds them afresh from the models' values and hands them actions; by
// themselves they only copy the summary to the clipboard and follow the
// pointer over the regenerate button.
//
//   auto* card = new ThreadSummaryResultCard({.text = summary, .isStale = true, .isRefreshing = true},
//                                            setCollapsed, regenerate);
//   auto* failed = new ThreadSummaryRecoveryCard({.message = failure.message, .needsSetup = true,
//                                                 .canDownload = false}, openSettings);
//   summaryCardTexts(card);   // visible texts and accessible names, in layout order
//
// The summary and the failure message come from a model that read hostile
// mail: they are shown as plain text, selectable, never as rich text.
// objectNames (also their accessible identities): "threadDetail.summary",
// ".summaryToggle", ".copySummary", ".regenerateSummary", ".summaryStale",
// ".summaryLoading", ".summaryRecovery", ".summaryRecoveryAction".
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>

#include <functional>

class QAbstractButton;

namespace pimo::ui {

struct ThreadSummaryResultInputs {
  QString text;
  bool isCollapsed = false;
  bool isStale = false;       // made from an older thread text
  bool isRefreshing = false;  // a summary of the present text is being made
};

class ThreadSummaryResultCard : public QWidget {
  Q_OBJECT
 public:
  // setCollapsed: what the toggle writes; onRegenerate: a new summary.
  ThreadSummaryResultCard(ThreadSummaryResultInputs inputs, std::function<void(bool)> setCollapsed,
                          std::function<void()> onRegenerate, QWidget* parent = nullptr);
  QAbstractButton* toggleButton() const { return toggle_; }
  QAbstractButton* copyButton() const { return copy_; }
  QAbstractButton* regenerateButton() const { return regenerate_; }

 private:
  QAbstractButton* toggle_ = nullptr;
  QAbstractButton* copy_ = nullptr;
  QAbstractButton* regenerate_ = nullptr;
};

class ThreadSummaryLoadingCard : public QWidget {
  Q_OBJECT
 public:
  explicit ThreadSummaryLoadingCard(QWidget* parent = nullptr);
};

struct ThreadSummaryRecoveryInputs {
  QString message;           // the failure, verbatim
  bool needsSetup = false;   // the local model must be installed first
  bool canDownload = false;  // a release of the local model is configured
  bool isBusy = false;       // a download, check, restore or removal runs
};

class ThreadSummaryRecoveryCard : public QWidget {
  Q_OBJECT
 public:
  // accessory (may be null): placed above the action, the card takes it.
  ThreadSummaryRecoveryCard(ThreadSummaryRecoveryInputs inputs, std::function<void()> onAction,
                            QWidget* accessory = nullptr, QWidget* parent = nullptr);
  // "Set Up Private Intelligence" or "Try Again"; null when downloads are
  // unavailable and setup is needed.
  QAbstractButton* actionButton() const { return action_; }

 private:
  QAbstractButton* action_ = nullptr;
};

// What a card shows, in layout order: each label's text, each control's
// accessible name (its text without one), hidden parts left out.
QStringList summaryCardTexts(const QWidget* card);

}  // namespace pimo::ui
