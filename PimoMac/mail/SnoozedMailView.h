// The Remind Me window's content: the conversations snoozed on this
// computer with their reminder times, each with "Restore Now", or "No
// Reminders".
//
//   auto* view = new SnoozedMailView(mailbox);   // loads when shown
//
// All data is the mailbox model's (snoozedMail, isLoadingSnoozedMail). While
// shown, a wake-up waits on the wall clock for the first reminder's time
// (re-armed when the computer wakes from sleep) and then reloads the list,
// which leaves the due reminder out and so waits for the next. Hiding the
// view cancels its load and its wake-up. GUI thread only.
#pragma once

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <optional>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Task.h"

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace pimo::ui {

class SnoozedMailView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kMinimumWidth = 560;
  static constexpr int kMinimumHeight = 420;

  explicit SnoozedMailView(MailboxModel& mailbox, QWidget* parent = nullptr);
  ~SnoozedMailView() override;

  QPushButton* refreshButton() const { return refresh_; }
  // The "Restore Now" button of a reminder's key, none when not listed.
  QPushButton* restoreButton(const QString& key) const;
  // The wake date the wake-up waits for now (none: no wait).
  std::optional<QDateTime> awaitedWakeDate() const { return awaited_; }
  bool showsEmptyState() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void showList(const SnoozedMailPreviewList& previews, bool loading);
  void followWakeDate(std::optional<QDateTime> first);

  QPointer<MailboxModel> mailbox_;
  QPushButton* refresh_ = nullptr;
  QWidget* spinner_ = nullptr;
  QVBoxLayout* body_ = nullptr;
  QWidget* shown_ = nullptr;
  TaskHandle load_;
  TaskHandle wake_;
  std::optional<QDateTime> firstWake_;
  std::optional<QDateTime> awaited_;
};

}  // namespace pimo::ui
