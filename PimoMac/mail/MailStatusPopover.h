// The mail status popover of the list column: whether the mail here is
// current (account health, each account's synchronisation, the problems that
// need the user, what waits in the Outbox) and the next step for each
// problem. A Qt::Popup frame 370 px wide under the column header.
//
//   auto* popover = new MailStatusPopover(inputs, column);
//   popover->present(header);           // refreshes the status once
//   popover->runServerCheck(activity);  // "Check Mail Server"
//
// The popover lives as long as the column and keeps the column's status
// state (the running account action, the account that still needs
// attention, the last server check), which outlives closing it. The long
// operations run as tasks that closing does not cancel. GUI thread only.
#pragma once

#include <QtCore/QBindable>
#include <QtCore/QPointer>
#include <QtCore/QProperty>
#include <QtCore/QVariant>
#include <QtWidgets/QFrame>

#include <functional>

#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/mail/MailWorkspaceState.h"
#include "PimoMac/mail/MailStatusSummary.h"
#include "PimoMac/support/Task.h"

class QVBoxLayout;

namespace pimo::ui {

class Clock;
class ComposerCenterModel;
class DraftsOutboxNavigation;
class SettingsNavigationModel;

struct MailStatusPopoverInputs {
  MailboxModel* mailbox = nullptr;
  ComposerCenterModel* center = nullptr;  // none: the Outbox is unknown
  Clock* clock = nullptr;                 // none: the mailbox's
  QBindable<MailListCategory> category;
  std::function<void()> openDraftsOutbox;
  std::function<void()> openSettings;
  // Where "Open Settings" of a setting sends the window; none: it opens as it is.
  SettingsNavigationModel* settingsNavigation = nullptr;
  // Opens a window of the application ("drafts-outbox").
  std::function<void(const QString& id, const QVariant& value)> openWindow;
  DraftsOutboxNavigation* draftsOutboxNavigation = nullptr;  // none: the step is skipped
  AccountAction reauthorizeAccount;
  AccountAction retryAccountSync;
};

class MailStatusPopover : public QFrame {
  Q_OBJECT
 public:
  static constexpr int kWidth = 370;
  static constexpr int kAccountListHeight = 260;

  explicit MailStatusPopover(MailStatusPopoverInputs inputs, QWidget* parent = nullptr);

  // isStatusPopoverPresented: true shows the popover under anchor (and
  // refreshes once); false closes it.
  void present(QWidget* anchor);
  void dismiss();
  bool isPresented() const { return presented_.value(); }
  QBindable<bool> bindablePresented() { return &presented_; }

  const MailStatusColumnState& columnState() const { return state_.value(); }

  Task<void> refreshMailStatus();
  Task<void> runServerCheck(MailAccountActivity activity);
  Task<void> runAccountStatusAction(MailAccountActivity activity);
  void performAttentionTaskAction(MailAttentionTask::Kind kind, const MailAccountActivity& activity);
  void showAttentionTaskDetails(MailAttentionTask::Kind kind, const MailAccountActivity& activity);

 protected:
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void rebuild();
  void setState(const std::function<void(MailStatusColumnState&)>& change);
  std::optional<MailAccountActivity> activityOf(const QString& accountID) const;

  MailStatusPopoverInputs inputs_;
  QPointer<MailboxModel> mailbox_;
  QPointer<ComposerCenterModel> center_;
  Clock* clock_;
  QProperty<bool> presented_{false};
  QProperty<MailStatusColumnState> state_;
  QVBoxLayout* content_ = nullptr;
  TaskHandle openingRefresh_;
};

}  // namespace pimo::ui
