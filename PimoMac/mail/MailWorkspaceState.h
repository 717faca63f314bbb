// What the mail workspace decides without a widget: its column layout for a
// width, the stages of its first presentation, the list as the menu bundle
// and the stepping see it, the menu bundle's values, the one-shot requests
// to the reading pane, and the values each column slot is built from.
//
//   const WorkspaceLayout layout = workspaceLayoutFor(width());   // wide ≥ 1160, medium ≥ 920
//   const auto rows = visibleThreads(mailbox.threads(), MailListCategory::unread);
//   const auto next = adjacentThreadIndex(mailbox.selectedThreadKey(), keysOf(rows), +1);
//   const MailTriageState menu = triageActionsState(mailbox, workspace, category);
//
// Two seams are implemented by other parts of the application and handed to
// the workspace: MailComposerRouting (the composer centre) and
// AccountMaintenance (the account settings). Without them the composer
// actions do nothing and re-authorising or synchronising answers false.
// GUI thread only.
#pragma once

#include <QtCore/QBindable>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>
#include <QtCore/QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "PimoMac/mail/MailWorkspaceSnapshot.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/mail/SavedMailSearches.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/AccountRecords.h"
#include "PimoMac/wire/MailRecords.h"

namespace pimo::ui {

class AttachmentSink;
class Clock;
class DraftsOutboxNavigation;
class InvoiceModel;
class MailAttentionStore;
class SettingsNavigationModel;
class TranslationBackend;
class UserDefaults;

// ---- layout and stages --------------------------------------------------------

// The column layout, from the width of the window's content (logical px
// below the menu bar): wide from 1160, medium from 920, compact below.
enum class WorkspaceLayout { wide, medium, compact };
inline constexpr double kWideWorkspaceWidth = 1160;
inline constexpr double kMediumWorkspaceWidth = 920;
WorkspaceLayout workspaceLayoutFor(double contentWidth);
QString workspaceLayoutName(WorkspaceLayout layout);  // "wide", "medium", "compact"

// How far the first presentation has come; it only moves forward.
enum class InitialPresentationStage { initial = 0, listReady = 1, sidebarReady = 2, complete = 3 };
// None outside 0...3.
std::optional<InitialPresentationStage> initialPresentationStageFromRawValue(int raw);

// ---- the list as the workspace sees it ------------------------------------------

// The loaded threads kept by the category, in list order.
std::vector<wire::MailThreadSummary> visibleThreads(const std::vector<wire::MailThreadSummary>& threads,
                                                    MailListCategory category);
// The account id, U+001F and the thread id (MailboxModel::selectedThreadKey's form).
QString threadSelectionKey(const wire::MailThreadSummary& summary);
QStringList threadSelectionKeys(const std::vector<wire::MailThreadSummary>& threads);
// The entry one step (+1 or -1) from the current key: none for an empty list,
// another step, or a step off either end (no wrap); the first (+1) or last
// (-1) entry when the key is none or not in the list.
std::optional<qsizetype> adjacentThreadIndex(const std::optional<QString>& currentKey, const QStringList& keys,
                                             int step);

// ---- the menu bundle --------------------------------------------------------------

// The values of the triage bundle that the menus read; the view adds the
// five actions.
struct MailTriageState {
  bool canNavigate = false;
  bool canActOnSelection = false;
  bool selectionIsUnread = false;
  qint64 selectionCount = 0;
  std::optional<QString> undoTitle;
  bool operator==(const MailTriageState&) const = default;
};
// Reads only bindable state of the mailbox, all of it whatever it answers,
// so a binding over it follows every change with one set of sources. Several selected threads are unread as soon as one is (the
// test stops at the first unread one).
MailTriageState triageActionsState(const MailboxModel& mailbox, MacWorkspace workspace, MailListCategory category);

// ---- requests to the reading pane -------------------------------------------------

// A one-shot request: every request has a fresh id, so two alike are still
// two requests. The reading pane acts on it only when threadKey (account id,
// ":" and thread id) names the conversation it shows.
struct MailReaderRequest {
  enum class Action { find, translate, attachments };
  QUuid id;
  QString threadKey;
  Action action = Action::find;
  bool operator==(const MailReaderRequest&) const = default;

  static MailReaderRequest make(QString threadKey, Action action) {
    return {QUuid::createUuid(), std::move(threadKey), action};
  }
};
using OptionalMailReaderRequest = std::optional<MailReaderRequest>;
// "account:thread", each part empty when unset.
QString readerRequestThreadKey(const std::optional<QString>& accountID, const std::optional<QString>& threadID);

// ---- the seams -----------------------------------------------------------------------

// The composer centre as the workspace uses it. Each open… creates a
// composer from its seed, registers it and answers its UUID (the value of
// the "composer" window); none when no composer could be made.
class MailComposerRouting {
 public:
  virtual ~MailComposerRouting() = default;
  virtual std::optional<QUuid> openNewMessage(const QString& accountID) = 0;
  virtual std::optional<QUuid> openReply(const QString& accountID, const wire::MailThreadDetail& thread) = 0;
  // ownAddresses: the account's own addresses, never among the recipients.
  virtual std::optional<QUuid> openReplyAll(const QString& accountID, const wire::MailThreadDetail& thread,
                                            const QStringList& ownAddresses) = 0;
  virtual std::optional<QUuid> openForward(const QString& accountID, const wire::MailThreadDetail& thread) = 0;

  // The reading pane's inline reply of a thread key (account, U+001F, thread).
  struct InlineReply {
    QUuid id;
    bool didSend = false;
    bool didDiscard = false;
  };
  virtual std::optional<InlineReply> inlineReply(const QString& threadKey) const = 0;
  // The inline reply now lives in its own window.
  virtual void markReplyOpenedInWindow(const QUuid& composerID) = 0;
  // Where a composer takes files (a forward's attachments); none when gone.
  virtual std::shared_ptr<AttachmentSink> attachmentSink(const QUuid& composerID) = 0;
};

// The account settings as the workspace uses them; each answers whether it
// succeeded and reports its own notices.
class AccountMaintenance {
 public:
  virtual ~AccountMaintenance() = default;
  virtual Task<bool> reauthorizeGmail(wire::MailAccount account) = 0;
  // successText: the status shown when the refresh succeeds.
  virtual Task<bool> refreshAccount(QString accountID, QString successText) = 0;
};

// ---- the column slots' contexts ---------------------------------------------------------

using AccountAction = std::function<Task<bool>(wire::MailAccount)>;

// The sidebar column's sidebar.
struct SidebarContext {
  MailboxModel* mailbox = nullptr;
  InvoiceModel* invoices = nullptr;  // none until it exists
  QBindable<MacWorkspace> workspace;
  QBindable<MailListCategory> listCategory;
  std::function<void()> onAddAccount;
  std::function<void()> onOpenReminders;
  std::function<void(SavedMailSearch)> onApplySavedSearch;
  // The reminder count's time; none: the system's.
  Clock* clock = nullptr;
  // The reminders and the saved searches; none: the standard defaults.
  UserDefaults* defaults = nullptr;
  // The "Invoices" badge: the loaded invoices without their original
  // document; none: no badge.
  std::function<std::optional<qint64>()> invoicesWithoutOriginalCount;
};

// The list column's thread list.
struct ThreadListContext {
  MailboxModel* mailbox = nullptr;
  Clock* clock = nullptr;  // the reveal's; none: the mailbox's
  QObject* composerCenter = nullptr;  // the ComposerCenterModel; none until it exists
  // Opens the "composer" window of a composer the centre holds.
  std::function<void(QUuid)> openComposer;
  QBindable<MailListCategory> listCategory;
  std::function<void()> openDraftsOutbox;
  std::function<void()> openSettings;
  // Where "Open Settings" of a setting sends the window; none: it opens as it is.
  SettingsNavigationModel* settingsNavigation = nullptr;
  std::function<void(const QString& id, const QVariant& value)> openWindow;
  DraftsOutboxNavigation* draftsOutboxNavigation = nullptr;
  std::function<void()> startAccountSetup;
  AccountAction reauthorizeAccount;
  AccountAction synchronizeAccount;
  std::function<void()> openNewMessageComposer;
  QBindable<bool> isSearchPresented;
  // None while the sidebar column is shown in the wide layout.
  std::function<void()> showSidebar;
  // A thread was opened from the list.
  std::function<void()> onThreadOpened;
  bool isMediumLayout = false;
  std::function<void()> onHostAction;
  // Once, when the list has first shown all its rows.
  std::function<void()> listDidFinishFirstReveal;
};

// The reading column's reader.
struct ReadingPaneContext {
  MailboxModel* mailbox = nullptr;
  // The app's clock, user defaults and attention store; none: the standard
  // defaults and the shared store (a clock is required).
  Clock* clock = nullptr;
  UserDefaults* defaults = nullptr;
  MailAttentionStore* attention = nullptr;
  std::function<void()> openSettings;
  // Where "Open Settings" of a setting sends the window; none: it opens as it is.
  SettingsNavigationModel* settingsNavigation = nullptr;
  QObject* threadIntelligence = nullptr;  // the ThreadIntelligenceModel; none: the pane's own
  QObject* modelDelivery = nullptr;       // the QwenModelDeliveryModel; none: the pane's own
  QObject* composerCenter = nullptr;      // the ComposerCenterModel; none: no inline replies
  // The "composer" window of a reply moved out of the pane.
  std::function<void(const QString& id, const QVariant& value)> openWindow;
  std::function<void()> openReply;
  std::function<void()> openReplyAll;
  std::function<void()> openForward;
  // The latest request; a new one replaces it.
  QBindable<OptionalMailReaderRequest> readerRequest;
  // The translator of the pane's bodies; none: this computer's (apertium).
  TranslationBackend* translationBackend = nullptr;
};

// The invoices workspace in place of the list and the reader.
struct InvoiceWorkspaceContext {
  InvoiceModel* invoices = nullptr;  // none until it exists
  MailAccountList accounts;
  std::function<void()> showSidebar;  // as ThreadListContext's
  std::function<void(QString accountID, QString threadID)> showInvoiceMessage;
};

}  // namespace pimo::ui
