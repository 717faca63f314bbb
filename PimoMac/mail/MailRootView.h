// The mail workspace: the main window's content once the mailbox is ready.
// Up to three columns (sidebar, thread list, reading pane; the invoices
// workspace in place of the last two), chosen from the width: wide from 1160
// px (all three), medium from 920 (the sidebar as a sheet), compact below (one
// column at a time, the reader with "Back to Mail"). The columns appear in
// four stages, 16 ms apart, after the view is first shown. The view draws
// the window's buttons over its top-leading corner, owns the workspace's
// sheets and its one alert, and publishes the triage bundle of the menus.
//
//   auto* view = new MailRootView({.mailbox = mailbox, .clock = &clock,
//                                  .openWindow = [&](auto id, auto value) { scenes.openWindow(id, value); }});
//   window->setCentralWidget(view);
//
// The columns come from the slot functions of MailRootViewColumns.cpp, each
// built from its context (MailWorkspaceState.h); the actions that open
// windows and sheets live in MailRootViewRouting.cpp, the quick-action
// palette and its menu bundle in MailRootViewQuickActions.cpp, the restore
// at launch and the clicked-notification targets in MailRootViewRestore.cpp
// with their messages sheet in MailRootViewNotifications.cpp. GUI thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtWidgets/QDialog>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "PimoMac/views/FocusedValues.h"
#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/mail/MailQuickActions.h"
#include "PimoMac/mail/MailWorkspaceState.h"
#include "PimoMac/support/Observable.h"

class QVariantAnimation;

namespace pimo::ui {

class Clock;
class DraftsOutboxNavigation;
class MacWindowTrafficLights;
class SettingsNavigationModel;
class UserDefaults;

using OptionalMailNotificationTarget = std::optional<MailNotificationTarget>;

// The user defaults key of the list/reader divider (QSplitter::saveState).
inline constexpr char kMailListDetailSplitKey[] = "Pimo.MailListDetailSplit";

struct MailRootViewServices {
  MailboxModel* mailbox = nullptr;
  // The invoice workspace's model; none: the workspace shows nothing.
  InvoiceModel* invoices = nullptr;
  Clock* clock = nullptr;
  // The divider's store; none: UserDefaults::standard().
  UserDefaults* defaults = nullptr;
  // Opens a window of the application's scenes: "composer" (a QUuid),
  // "snoozed", "drafts-outbox".
  std::function<void(const QString& id, const QVariant& value)> openWindow;
  std::function<void()> openSettings;
  // Where "Open Settings" of a setting sends the window; none: it opens as it is.
  SettingsNavigationModel* settingsNavigation = nullptr;
  // The reading pane's ThreadIntelligenceModel and QwenModelDeliveryModel; none:
  // the pane's own, without providers and without a release.
  QObject* threadIntelligence = nullptr;
  QObject* modelDelivery = nullptr;
  DraftsOutboxNavigation* draftsOutboxNavigation = nullptr;
  MailComposerRouting* composerRouting = nullptr;
  // The ComposerCenterModel (the list's undo-send banner and outbox
  // refresh); none: neither.
  QObject* composerCenter = nullptr;
  AccountMaintenance* accountMaintenance = nullptr;
  // The "Add Account" sheet's form, made afresh for each sheet with the
  // sheet's close(); none: a plain statement instead. The program gives
  // the account setup form (accounts/AccountSetupView.h).
  std::function<QWidget*(std::function<void()> close)> accountSetupForm;
  std::function<void()> onListHostAction;
  // After the staged presentation, and 16 ms after each change of the open
  // conversation once it is complete.
  std::function<void()> onPresentationSettled;
};

// The list/reader divider; moveDivider is what a drag of its handle does.
class WorkspaceSplitter : public QSplitter {
  Q_OBJECT
 public:
  using QSplitter::QSplitter;
  void moveDivider(int position) { moveSplitter(position, 1); }
};

// The column slots (MailRootViewColumns.cpp): each gives a column's content
// from its context. Later versions put the real views here.
QWidget* makeSidebarView(const SidebarContext& context);
QWidget* makeThreadListView(const ThreadListContext& context);
QWidget* makeReadingPaneView(const ReadingPaneContext& context);
QWidget* makeInvoiceWorkspaceView(const InvoiceWorkspaceContext& context);
// The account-setup sheet's content; close() ends the sheet.
QWidget* makeAccountSetupSheetContent(const std::function<QWidget*(std::function<void()> close)>& form,
                                      std::function<void()> close);

class MailRootView : public QWidget {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(MailRootView)
  PIMO_OBSERVABLE(pimo::ui::MacWorkspace, workspace, Workspace)
  PIMO_OBSERVABLE(pimo::ui::MailListCategory, listCategory, ListCategory)
  PIMO_OBSERVABLE(bool, isSidebarVisible, IsSidebarVisible)
  PIMO_OBSERVABLE(bool, isShowingCompactSidebar, IsShowingCompactSidebar)
  PIMO_OBSERVABLE(bool, isReaderPresented, IsReaderPresented)
  PIMO_OBSERVABLE(bool, isSearchPresented, IsSearchPresented)
  PIMO_OBSERVABLE(pimo::ui::InitialPresentationStage, presentationStage, PresentationStage)
  PIMO_OBSERVABLE(bool, isShowingAccountSetup, IsShowingAccountSetup)
  PIMO_OBSERVABLE(bool, isShowingQuickActions, IsShowingQuickActions)
  PIMO_OBSERVABLE(pimo::ui::OptionalMailReaderRequest, readerRequest, ReaderRequest)
  PIMO_OBSERVABLE(pimo::ui::OptionalText, unavailableMessage, UnavailableMessage)
  // The notification whose messages the sheet lists; none: no sheet.
  PIMO_OBSERVABLE(pimo::ui::OptionalMailNotificationTarget, notificationTarget, NotificationTarget)
  // False until the first restore that found accounts; never false again.
  PIMO_OBSERVABLE(bool, hasRestoredWorkspace, HasRestoredWorkspace)
  // True while a stored workspace is being applied.
  PIMO_OBSERVABLE(bool, isRestoringWorkspace, IsRestoringWorkspace)
  // From the width, on every resize.
  PIMO_OBSERVABLE(pimo::ui::WorkspaceLayout, workspaceLayout, WorkspaceLayout)

 public:
  static constexpr int kSidebarWidth = 250;
  static constexpr int kListMinimumWidth = 390;
  static constexpr int kListMaximumWidth = 480;
  static constexpr int kReaderMinimumWidth = 520;
  static constexpr int kDividerWidth = 1;
  // Where the sidebar toggle sits: in the sidebar's header (shown) and in
  // the leftmost column's header (hidden).
  static constexpr int kShownTogglePlace = 250 - 14 - 28;
  static constexpr int kHiddenTogglePlace = 88;
  static constexpr int kToggleTop = (52 - 28) / 2;

  explicit MailRootView(MailRootViewServices services, QWidget* parent = nullptr);
  ~MailRootView() override;

  MailboxModel* mailbox() const { return mailbox_; }
  // The bundle as the menus read it now.
  MailTriageActions triageActions() const;
  // The list as the menu bundle and the stepping see it.
  std::vector<wire::MailThreadSummary> currentVisibleThreads() const;

  // ---- routing (MailRootViewRouting.cpp) ----
  void openNewMessageComposer();
  void openReplyComposer();
  void openReplyAllComposer();
  void openForwardComposer();
  void openRemindersWindow();
  void openDraftsOutbox();
  void startAccountSetup();
  Task<bool> reauthorizeAccount(wire::MailAccount account);
  Task<bool> synchronizeAccount(wire::MailAccount account);
  void applySidebarSavedSearch(SavedMailSearch search);
  void showInvoiceMessage(QString accountID, QString threadID);
  void hideSidebar();
  // None in the wide layout while the sidebar column is shown.
  std::function<void()> showSidebarAction(WorkspaceLayout layout);
  void presentCompactSidebar();
  void revealSidebar();
  void setSidebarVisible(bool visible, bool animated);
  // Opens the next (+1) or previous (-1) conversation of the visible list.
  Task<void> selectAdjacentThread(int step);
  void sendReaderRequest(MailReaderRequest::Action action);

  // ---- quick actions (MailRootViewQuickActions.cpp) ----
  // The palette's eleven commands as the workspace stands now.
  std::vector<MailQuickAction> quickActions() const;
  // The menu bundle: the palette, and Find in Message… while a conversation
  // of the mail workspace is loaded.
  MailQuickActionCommands quickActionCommands() const;
  // Sends the find request unless the focus is in an editable text field
  // (where Ctrl+F belongs to the field).
  void findInMessage();
  MailQuickActionsView* quickActionsSheet() const { return quickActionsSheet_; }

  // ---- restore and notification targets (MailRootViewRestore.cpp) ----
  // Stores where the workspace is (once restored, never while restoring).
  void saveWorkspaceSnapshot();
  // Applies the stored workspace once, when the mailbox has loaded accounts.
  Task<void> restoreWorkspace();
  // The restore, then the pending notification target.
  Task<void> runStartUpSequence();
  // A clicked notification while the program runs ("accountId" in userInfo).
  void handleOpenMailAccount(const QVariantMap& userInfo);
  Task<void> openNotificationTarget(QString accountID, std::vector<MailNotificationArrival> arrivals);
  Task<void> showAccountInbox(QString accountID);

  // ---- the notification sheet (MailRootViewNotifications.cpp) ----
  // Close the sheet, then open one message or the account's inbox.
  void openNotificationArrival(MailNotificationArrival arrival, QString accountID);
  void openNotificationInbox(QString accountID);
  QDialog* notificationMessagesSheet() const { return notificationSheet_; }

  // ---- parts, for tests and the window ----
  MacWindowTrafficLights* trafficLights() const { return trafficLights_; }
  WorkspaceSplitter* splitter() const { return splitter_; }
  QDialog* compactSidebarSheet() const { return compactSidebarSheet_; }
  QDialog* accountSetupSheet() const { return accountSetupSheet_; }
  bool isSidebarAnimating() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What the column tree is built from; a change rebuilds it.
  struct Structure {
    WorkspaceLayout layout = WorkspaceLayout::wide;
    MacWorkspace workspace = MacWorkspace::mail;
    InitialPresentationStage stage = InitialPresentationStage::initial;
    bool sidebarVisible = true;
    bool readerPresented = false;
    bool operator==(const Structure&) const = default;
  };
  Structure currentStructure() const;
  void rebuild(const Structure& structure);
  bool advanceStageInPlace(const Structure& structure);
  QWidget* buildSidebarSlot(const Structure& structure);
  QWidget* buildMailSplit(const Structure& structure);

  // MailRootViewColumns.cpp
  QWidget* sidebarColumn();
  QWidget* sidebarHeaderContent();
  QWidget* sidebarPlaceholder();
  QWidget* listColumn(WorkspaceLayout layout);
  QWidget* listPlaceholder();
  QWidget* readingPaneColumn();
  QWidget* readingPanePlaceholder();
  QWidget* compactReadingPane();
  QWidget* invoiceWorkspace(WorkspaceLayout layout);
  ThreadListContext threadListContext(WorkspaceLayout layout);
  ReadingPaneContext readingPaneContext();
  SidebarContext sidebarContext();
  void watchListPaint(QWidget* column);

  // MailRootViewRouting.cpp
  void openComposerWindow(const std::optional<QUuid>& id);
  void syncCompactSidebarSheet(bool shown);
  void syncAccountSetupSheet(bool shown);
  void syncUnavailableAlert(const std::optional<QString>& message);
  // MailRootViewQuickActions.cpp
  void syncQuickActionsSheet(bool shown);
  void publishQuickActionCommands();
  // MailRootViewRestore.cpp
  void watchWorkspaceForRestore();
  Task<void> waitForFolderStatistics(QString accountID);
  Task<void> waitForLabels(QString accountID);
  // MailRootViewNotifications.cpp
  void syncNotificationSheet(const OptionalMailNotificationTarget& target);
  QWidget* notificationMessagesContent(const MailNotificationTarget& target);
  void animateSidebar(bool entering);

  Task<void> runStagedPresentation();
  Task<void> settleAfterConversationChange();
  void publishTriageActions();
  void watchModelChanges();
  UserDefaults& defaults() const;
  void restoreSplit();

  MailRootViewServices services_;
  QPointer<MailboxModel> mailbox_;
  Clock* clock_;
  QWidget* columns_ = nullptr;  // the current column tree
  // The invoice workspace, made once and moved into each new column tree.
  QPointer<QWidget> invoiceView_;
  QPointer<WorkspaceSplitter> splitter_;
  MacWindowTrafficLights* trafficLights_ = nullptr;
  QPointer<QDialog> compactSidebarSheet_;
  QPointer<QDialog> accountSetupSheet_;
  QPointer<QWidget> unavailableAlert_;
  QPointer<MailQuickActionsView> quickActionsSheet_;
  QPointer<QDialog> notificationSheet_;
  QPointer<QVariantAnimation> sidebarAnimation_;
  QPointer<QWidget> animatedSidebar_;
  QPointer<QWidget> travellingToggle_;
  std::optional<bool> pendingSidebarAnimation_;  // entering or leaving, for the next rebuild
  QPointer<FocusedValues> publishedTo_;
  std::optional<MailTriageState> triageState_;
  std::optional<Structure> built_;
  bool stagesStarted_ = false;
  bool loggedWorkspacePaint_ = false;
  std::optional<std::string> openThreadID_;
};

}  // namespace pimo::ui
