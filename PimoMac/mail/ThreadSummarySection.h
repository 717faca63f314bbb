// The on-device summary of the open thread, in the conversation's summary
// slot: first that holds, the stored or just made summary (with "Stop
// Generating" while it is made again, and the failure's text in red under
// it), the loading card with "Stop Generating", the recovery card of a
// failure (with the local model's status line when the failure is a
// missing local model and a release is configured), else nothing. It keeps
// nothing: every change of the models shows at once.
//
//   auto* section = new ThreadSummarySection(intelligence, delivery, mailbox, threadID, openIntelligenceSettings);
//   slot->layout()->addWidget(section);
//   section->isEmpty();    // nothing to show: the slot stays hidden
//
// objectNames "threadDetail.summarySection", the cards' (ThreadSummaryCards.h),
// "threadDetail.stopSummary", "threadDetail.summaryFailureLine",
// "threadDetail.summary.modelStatus".
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>

class QVBoxLayout;

namespace pimo::ui {

class QwenModelDeliveryModel;
struct QwenModelDeliveryState;
class MailboxModel;
class ThreadIntelligenceModel;

class ThreadSummarySection : public QWidget {
  Q_OBJECT
 public:
  ThreadSummarySection(ThreadIntelligenceModel& intelligence, QwenModelDeliveryModel& delivery, MailboxModel& mailbox,
                       QString threadID, std::function<void()> openIntelligenceSettings, QWidget* parent = nullptr);
  bool isEmpty() const { return empty_; }
  // The texts shown, in layout order (labels, controls' names), for tests.
  QStringList shownTexts() const;

 Q_SIGNALS:
  void emptinessChanged(bool empty);

 private:
  void rebuild();
  QWidget* stopButton();
  void summarize(bool force);
  ThreadIntelligenceModel& intelligence_;
  QwenModelDeliveryModel& delivery_;
  QPointer<MailboxModel> mailbox_;
  QString threadID_;
  std::function<void()> openIntelligenceSettings_;
  QVBoxLayout* stack_;
  bool empty_ = true;
};

// The local model's status line of a delivery state (a download's files,
// a check, a restore, a removal, a message that needs attention); null
// when there is nothing to say.
QWidget* localModelStatusLine(const QwenModelDeliveryState& state);

}  // namespace pimo::ui
