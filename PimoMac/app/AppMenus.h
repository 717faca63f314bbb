// The menu bar of every main window: "Pimo" (About, Check for Updates…,
// Settings…, Quit Pimo), "File" (New Window), "Edit" (the focused editor's
// Undo and Redo, then the mail undo item) and "Mailbox" with its ten items.
// Titles and enabled states follow the window's focused values and the
// mailbox model through bindings, live, not only when a menu opens.
//
// Shortcuts map Command to Ctrl and Option to Alt. Two of them meet the
// desktop: inside text fields Ctrl+Shift+U is the input method's Unicode
// entry, and some desktops switch workspaces on Ctrl+Alt+Up/Down; the menu
// items work either way.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <functional>
#include <optional>

#include "PimoMac/views/FocusedValues.h"

class QAction;
class QMainWindow;
class QMenu;
class QMessageBox;
class QWidget;

namespace pimo::ui {

class AppUpdateController;

// What the menus read of the mailbox model.
struct MailboxCommandState {
  bool hasAccounts = false;
  bool isFetchingNewMail = false;
  bool isLoadingMoreThreads = false;
  bool operator==(const MailboxCommandState&) const = default;
};

// The two commands that call the mailbox model. state is read inside a
// binding (what it reads is followed) and gives none without a mailbox
// model; the actions look the model up when they run and do nothing
// without one. Empty functions: no application model yet.
struct MailboxCommands {
  std::function<std::optional<MailboxCommandState>()> state;
  std::function<void()> fetchNewMail;
  std::function<void()> goToInbox;
};

// The menus' titles (catalogue keys, except the undo title, shown as given)
// and enabled states.
struct MailMenuState {
  QString undoTitle;
  bool canUndo = false;
  bool canShowQuickActions = false;
  bool canFindInMessage = false;
  bool canGetNewMail = false;
  bool canNavigate = false;
  bool canActOnSelection = false;
  QString archiveTitle;
  QString markTitle;
  bool operator==(const MailMenuState&) const = default;
};

MailMenuState mailMenuState(const std::optional<MailTriageActions>& triage,
                            const std::optional<MailQuickActionCommands>& quick,
                            const std::optional<MailboxCommandState>& mailbox);

struct AppMenuCommands {
  std::function<void()> newWindow;
  std::function<void()> openSettings;
  std::function<void()> quit;
  AppUpdateController* updates = nullptr;
  MailboxCommands mailbox;
};

class AppMenus : public QObject {
  Q_OBJECT
 public:
  // Builds the menu bar of window; the menus live as long as the window.
  static AppMenus* install(QMainWindow* window, AppMenuCommands commands);

  // An item by its object name ("menu.mailbox.archive", ...), or none.
  QAction* action(const QString& objectName) const;
  QMenu* menu(const QString& objectName) const;

 private:
  AppMenus(QMainWindow* window, AppMenuCommands commands);
  void build();
  void followEditor(QWidget* focus);
  void refreshEditorItems();

  QMainWindow* window_;
  QWidget* windowWidget_;  // the same window, for comparisons while it is being destroyed
  AppMenuCommands commands_;
  QPointer<QAction> editorUndo_;
  QPointer<QAction> editorRedo_;
  QObject* editorWatch_ = nullptr;
};

// "Check for Updates…": checks when the updater can, else explains why in
// an alert, window-modal on the active window, application-modal without
// one. Returns the alert, or none when a check started.
QMessageBox* checkForUpdatesFromMenu(AppUpdateController& updates);

}  // namespace pimo::ui
