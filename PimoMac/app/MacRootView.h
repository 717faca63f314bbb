// The main window's content: turns the application model's boot phase into
// one screen (the launch logo, the first-run screen, the mail workspace or
// its account setup, the mailbox recovery screen), gives the window the
// minimum and ideal size of that screen, fades between the compact screens,
// turns "mailto:" links into composer windows and keeps one saved frame per
// role of the window.
//
//   auto* root = new MacRootView(&model, {.openWindow = [&](auto id, auto value) { scenes.openWindow(id, value); }});
//   window->setCentralWidget(root);
//   root->handleOpenURL(QUrl("mailto:ann@example.com"));
//
// The screen is rebuilt whenever the route key changes and updates itself
// inside one route; the "mailbox" route is the mail workspace (MailRootView),
// the account-setup route the add-account form (after the setup model's
// reset()).
//
// Chrome: on the workspace routes the main window is frameless (the
// workspace draws its own window buttons, and a press on an empty part of a
// column header or of the menu bar moves the window, near its edge resizes
// it); every other route keeps the desktop's decorations.
//
// Frames: the window's geometry (QWidget::saveGeometry) is kept in the user
// defaults under "Pimo.MainMailboxWindow" (the workspace: launch logo and
// mailbox), "Pimo.AccountSetupWindow" (first run and account setup) or
// "Pimo.MailboxRecoveryWindow" (the recovery screen), written only when the
// user moves or resizes the window: never while the view changes the window
// itself (nor for the Move and Resize events the window system delivers
// after such a change), never on the launch logo or a mailbox still loading.
// A restored frame is kept inside an available screen.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtCore/QList>
#include <QtCore/QRect>
#include <QtCore/QSizeF>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "PimoMac/app/MacAppModel.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/views/MacWindowAccessor.h"

class QDialog;
class QPropertyAnimation;

namespace pimo::ui {

class AccountSettingsMaintenance;
class ComposerCenterRouting;
class DraftsOutboxNavigation;
class SettingsNavigationModel;
class UserDefaults;

// ---- routing -----------------------------------------------------------------

// What the route reads of the mailbox (none while it does not exist).
struct MailboxRouteFacts {
  MailboxLoadState loadState;
  bool hasAccounts = false;
};
// "progress", "first-run", "account-setup", "mailbox" or "failed".
QString routeKeyFor(const BootPhase& phase, const std::optional<MailboxRouteFacts>& mailbox);
// What the account setup tells the layout (none while it does not exist).
struct AccountSetupLayoutFacts {
  bool customProvider = false;
  bool failed = false;
};
QString windowLayoutKeyFor(const QString& routeKey, std::optional<AccountSetupLayoutFacts> accountSetup);
// Ready, with a mailbox whose first load has finished and that lists an account.
bool mailboxSettled(const BootPhase& phase, const std::optional<MailboxRouteFacts>& mailbox);
// "progress" and "mailbox".
bool isWorkspaceRoute(const QString& routeKey);
struct WindowSizes {
  QSize minimum;
  QSize ideal;
};
// Logical pixels of the content area (below the menu bar).
WindowSizes windowSizesFor(const QString& layoutKey);
QString frameAutosaveName(const QString& routeKey);

// ---- the recovery screen's texts ------------------------------------------------

struct StartupFailureMessages {
  QString userMessage;
  QString diagnostic;  // the failure text unchanged
};
StartupFailureMessages startupFailureMessages(const QString& failure);
// "<date and time> · <size>" with "Unknown date" / "Unknown size".
QString recoveryCopyMenuTitle(const client::MailRecoverySet& set);
// "Pimo Mail Recovery 2023-11-14.pimo-recovery.zip" (the UTC day), or "…
// undated.pimo-recovery.zip".
QString proposedRecoveryExportName(const client::MailRecoverySet& set);

// ---- frames ------------------------------------------------------------------------

// Whether a content area of `content` is more than 1 px off `ideal` in
// either direction.
bool needsIdealResize(QSizeF content, QSize ideal);
// The window frame whose content area is `ideal`, centred on `frame` (whose
// content area is `content` now), kept inside `available` (a frame larger
// than it ends at its right or bottom edge).
QRect idealWindowFrame(QRect frame, QSize content, QSize ideal, std::optional<QRect> available);
// A restored frame kept inside the available area of the screen it overlaps
// most (the first one when it overlaps none, e.g. a monitor that is gone).
QRect keptOnScreen(QRect frame, const QList<QRect>& availableAreas);

// Whether the root view is changing the window itself. The flag stays up
// until the events of the change have been handled: end() lowers it one
// event-loop turn later (the window system delivers Move and Resize after
// the call that caused them).
class WindowFramePersistenceCoordinator {
 public:
  bool isApplyingProgrammaticChange() const { return depth_ > 0; }
  void begin() { ++depth_; }
  void end();

 private:
  int depth_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The add-account form in a window-modal "Add Account" dialog over
// `parent`, after the model's reset(); it closes when the add succeeds. The
// seam of the workspace's "Add Account" and of the account settings.
QDialog* presentAccountSetup(QWidget* parent, AccountSetupModel& model);

// The values the root view publishes to the screens below it: the
// application's settings navigation, its thread intelligence model and the
// local model's delivery (QwenModelDeliveryModel).
struct AppEnvironment {
  SettingsNavigationModel* settingsNavigation = nullptr;
  QObject* threadIntelligence = nullptr;
  QObject* modelDelivery = nullptr;
};

// The mailbox recovery screen: shown while the boot has failed. It says what
// went wrong, that nothing changed, lists the validated recovery copies and
// exports one; "Try Again" boots again.
class MailboxRecoveryScreen : public QScrollArea {
  Q_OBJECT
 public:
  struct Services {
    std::function<void(const QString& proposedName, std::function<void(QString path)> chosen)> chooseExportFile;
    std::function<void(const QString& folder)> showDataFolder;
  };
  MailboxRecoveryScreen(MacAppModel* model, QString userMessage, QString diagnostic, Services services,
                        QWidget* parent = nullptr);

  // The data folder "Show Data Folder" reveals; none leaves the button out.
  std::optional<QString> dataFolder() const;
  // The save panel, then the export of `set`.
  void presentExportPanel(const client::MailRecoverySet& set);
  // The file manager's ShowItems over D-Bus, else the folder opened.
  static void revealFolder(const QString& folder);

 private:
  void rebuildCard();
  void rebuildActionMessage();

  QPointer<MacAppModel> model_;
  Services services_;
  QWidget* cardHost_ = nullptr;
  QWidget* messageHost_ = nullptr;
  QAbstractButton* tryAgain_ = nullptr;
};

class MacRootView;
// The environment of the root view that holds `view`; outside a root view
// both values are absent.
const AppEnvironment& appEnvironmentOf(const QWidget* view);

struct MacRootViewServices {
  // The frames' store; none: UserDefaults::standard().
  UserDefaults* defaults = nullptr;
  // Opens a window of the application's scenes ("composer" with a QUuid,
  // "snoozed", "drafts-outbox").
  std::function<void(const QString& id, const QVariant& value)> openWindow;
  std::function<void()> openSettings;
  // The drafts and outbox window's navigation; none: no request is posted.
  DraftsOutboxNavigation* draftsOutboxNavigation = nullptr;
  // Save panel for an export: the proposed file name; calls back with the
  // chosen path, not at all on cancel. None: the standard panel.
  std::function<void(const QString& proposedName, std::function<void(QString path)> chosen)> chooseExportFile;
  // The first-run folder panel; none: the standard one.
  std::function<void(std::function<void(QString folder)> chosen)> chooseLegacyFolder;
  // Reveals the data folder; none: the file manager over D-Bus, else the folder opened.
  std::function<void(const QString& folder)> showDataFolder;
};

class MacRootView : public QWidget {
  Q_OBJECT
 public:
  explicit MacRootView(MacAppModel* model, MacRootViewServices services = {}, QWidget* parent = nullptr);
  ~MacRootView() override;

  QString routeKey() const { return routeKey_; }
  QString windowLayoutKey() const { return layoutKey_; }
  bool isMailboxSettled() const { return settled_; }
  // The screen shown now (its object name names it).
  QWidget* currentScreen() const { return screen_; }
  // Whether a fade between screens runs now.
  bool isTransitionRunning() const;
  const AppEnvironment& environment() const { return environment_; }
  WindowFramePersistenceCoordinator& frameCoordinator() { return frameCoordinator_; }
  QWidget* hostingWindow() const { return hostingWindow_; }

  // A URL opened in the application: a "mailto:" link waits in the model
  // until a composer can take it.
  void handleOpenURL(const QUrl& url);

  // Fits the window to the ideal size of the current layout (tests).
  void resizeToIdealSize();

 private:
  struct Route {
    QString routeKey;
    QString layoutKey;
    bool settled = false;
    bool operator==(const Route&) const = default;
  };
  void applyRoute(const Route& route);
  QWidget* makeScreen();
  void fadeIn(QWidget* screen);
  void openPendingComposer();
  void handleWindowEvent(QWidget* window, MacWindowEvent event);
  void saveFrameIfAllowed(QWidget* window, MacWindowEvent event);
  void applyWindowChrome();
  void applyFramelessWindow(bool frameless);
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool restoreSavedFrame();
  void reapplyWorkspaceChromeIfNeeded();
  void restoreOrResizeAfterLayoutChange();
  void settledChanged();
  void layoutChanged();
  UserDefaults& defaults() const;

  QPointer<MacAppModel> model_;
  MacRootViewServices services_;
  AppEnvironment environment_;
  QString routeKey_;
  QString layoutKey_;
  bool settled_ = false;
  bool routed_ = false;
  std::optional<BootPhase> lastPhase_;
  QPointer<QWidget> screen_;
  QPointer<QPropertyAnimation> fade_;
  QPointer<QPropertyAnimation> frameAnimation_;
  MacWindowAccessor* accessor_ = nullptr;
  QPointer<QWidget> hostingWindow_;
  bool compactLayoutShown_ = false;
  WindowFramePersistenceCoordinator frameCoordinator_;
  // The workspace's composer routing, over the model's composer centre.
  std::unique_ptr<ComposerCenterRouting> composerRouting_;
  // The workspace's re-authorising and synchronising, over the model's
  // account settings.
  std::unique_ptr<AccountSettingsMaintenance> accountMaintenance_;
};

}  // namespace pimo::ui
