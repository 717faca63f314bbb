/*
 * Builds a main window's menu bar and keeps item titles and enabled states in step with the
 * application. Items draw on three sources: callbacks in commands_, actions published through the
 * window's FocusedValues, and the editor that holds keyboard focus. build creates and connects the
 * items, then passes bindView a pair of functions: one has mailMenuState reduce the current values
 * to a plain state, the other writes that state to the actions. The editor's Undo and Redo follow
 * a separate route through followEditor and refreshEditorItems.
 */
#include "PimoMac/app/AppMenus.h"

#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtGui/QTextDocument>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>

#include "PimoMac/app/AppUpdateController.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

// The focused editor's undo and redo, whichever kind of editor it is.
struct EditorHistory {
  bool canUndo = false;
  bool canRedo = false;
};

// The three editor classes share no undo interface, so each is tried in turn. A read-only editor,
// another kind of widget or a null focus gives false for both.
EditorHistory editorHistoryOf(QWidget* focus) {
  if (auto* line = qobject_cast<QLineEdit*>(focus))
    return {!line->isReadOnly() && line->isUndoAvailable(), !line->isReadOnly() && line->isRedoAvailable()};
  if (auto* text = qobject_cast<QTextEdit*>(focus))
    return {!text->isReadOnly() && text->document()->isUndoAvailable(),
            !text->isReadOnly() && text->document()->isRedoAvailable()};
  if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
    return {!plain->isReadOnly() && plain->document()->isUndoAvailable(),
            !plain->isReadOnly() && plain->document()->isRedoAvailable()};
  return {};
}

void editorStep(QWidget* focus, bool undo) {
  if (auto* line = qobject_cast<QLineEdit*>(focus)) {
    undo ? line->undo() : line->redo();
  } else if (auto* text = qobject_cast<QTextEdit*>(focus)) {
    undo ? text->undo() : text->redo();
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
    undo ? plain->undo() : plain->redo();
  }
}

// A title shown as given: an ampersand is not a mnemonic.
QString literalTitle(const QString& title) {
  // "Undo Q&A" becomes "Undo Q&&A", which Qt draws with one ampersand; a single one would vanish
  // and make the A a mnemonic.
  QString escaped = title;
  return escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// The object name is what AppMenus::action searches by, so it must be unique within the menu bar.
// An empty shortcut leaves the action without one.
QAction* addItem(QMenu* menu, const char* name, const QString& title, const QKeySequence& shortcut = {}) {
  QAction* action = menu->addAction(title);
  action->setObjectName(QLatin1String(name));
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  return action;
}

}  // namespace

// An absent optional switches off the items that depend on it. With none of the three present,
// every flag is false and the titles are the general undo one, "Archive" and "Mark as Unread".
MailMenuState mailMenuState(const std::optional<MailTriageActions>& triage,
                            const std::optional<MailQuickActionCommands>& quick,
                            const std::optional<MailboxCommandState>& mailbox) {
  MailMenuState state;
  state.undoTitle = triage && triage->undoTitle ? *triage->undoTitle : pimo::ui::tr("Undo Mail Action");
  // The title's presence is what marks an undo as available; the fallback title above leaves the
  // item disabled.
  state.canUndo = triage && triage->undoTitle.has_value();
  state.canShowQuickActions = quick.has_value();
  state.canFindInMessage = quick && quick->canFindInMessage;
  state.canGetNewMail =
      mailbox && mailbox->hasAccounts && !mailbox->isFetchingNewMail && !mailbox->isLoadingMoreThreads;
  state.canNavigate = triage && triage->canNavigate;
  state.canActOnSelection = triage && triage->canActOnSelection;
  const bool several = triage && triage->selectionCount > 1;
  // These titles stay English catalogue keys that apply in build translates, whereas undoTitle is
  // ready to show. With selectionCount 3 and selectionIsUnread set, they are "Archive Selected"
  // and "Mark Selected as Read".
  state.archiveTitle = several ? QStringLiteral("Archive Selected") : QStringLiteral("Archive");
  if (triage && triage->selectionIsUnread)
    state.markTitle = several ? QStringLiteral("Mark Selected as Read") : QStringLiteral("Mark as Read");
  else
    state.markTitle = several ? QStringLiteral("Mark Selected as Unread") : QStringLiteral("Mark as Unread");
  return state;
}

// The window becomes the parent of the returned object and so deletes it; the caller takes no
// ownership.
AppMenus* AppMenus::install(QMainWindow* window, AppMenuCommands commands) {
  auto* menus = new AppMenus(window, std::move(commands));
  menus->build();
  return menus;
}

AppMenus::AppMenus(QMainWindow* window, AppMenuCommands commands)
    : QObject(window), window_(window), windowWidget_(window), commands_(std::move(commands)) {
  setObjectName(QStringLiteral("Pimo.AppMenus"));
}

// Searches the menu bar's descendants by object name: menus are children of the bar, and actions
// are children of their menu. An unknown name gives null.
QAction* AppMenus::action(const QString& objectName) const {
  return window_->menuBar()->findChild<QAction*>(objectName);
}

QMenu* AppMenus::menu(const QString& objectName) const {
  return window_->menuBar()->findChild<QMenu*>(objectName);
}

// Must run once per window, since a second run would add the menus again. The mail items have to
// exist before bindView is called at the end, because apply writes to them.
void AppMenus::build() {
  QMenuBar* bar = window_->menuBar();
  QPointer<QMainWindow> window(window_);

  QMenu* app = bar->addMenu(QStringLiteral("Pimo"));
  app->setObjectName(QStringLiteral("menu.pimo"));
  QAction* about = addItem(app, "menu.pimo.about", pimo::ui::tr("About Pimo"));
  connect(about, &QAction::triggered, this, [window] {
    // The parent comes through a QPointer, so it is null if the window is gone. open returns at
    // once without waiting for an answer, hence the box is set to delete itself on closing.
    auto* box = new QMessageBox(QMessageBox::Information, pimo::ui::tr("About Pimo"), QStringLiteral("Pimo"),
                                QMessageBox::Ok, window);
    box->setInformativeText(format(pimo::ui::tr("Version %@"), QStringLiteral(PIMO_VERSION)));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  });
  // Left out only when the App Store brings the updates (never for this build).
  if (commands_.updates && commands_.updates->availability().kind != AppUpdateAvailability::Kind::appStore) {
    QAction* check = addItem(app, "menu.pimo.checkForUpdates", pimo::ui::tr("Check for Updates…"));
    // The controller is captured as a plain pointer and must be alive whenever the item is
    // triggered.
    AppUpdateController* updates = commands_.updates;
    connect(check, &QAction::triggered, this, [updates] { checkForUpdatesFromMenu(*updates); });
  }
  app->addSeparator();
  QAction* settings =
      addItem(app, "menu.pimo.settings", pimo::ui::tr("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma));
  // Without NoRole, Qt on macOS may move an item to the application menu because of its text. The
  // same holds for Quit below.
  settings->setMenuRole(QAction::NoRole);
  connect(settings, &QAction::triggered, this, [this] {
    if (commands_.openSettings) commands_.openSettings();
  });
  app->addSeparator();
  QAction* quit = addItem(app, "menu.pimo.quit", pimo::ui::tr("Quit Pimo"), QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setMenuRole(QAction::NoRole);
  connect(quit, &QAction::triggered, this, [this] {
    if (commands_.quit) commands_.quit();
  });

  QMenu* file = bar->addMenu(pimo::ui::tr("File"));
  file->setObjectName(QStringLiteral("menu.file"));
  QAction* newWindow =
      addItem(file, "menu.file.newWindow", pimo::ui::tr("New Window"), QKeySequence(Qt::CTRL | Qt::Key_N));
  connect(newWindow, &QAction::triggered, this, [this] {
    if (commands_.newWindow) commands_.newWindow();
  });

  QMenu* edit = bar->addMenu(pimo::ui::tr("Edit"));
  edit->setObjectName(QStringLiteral("menu.edit"));
  QAction* undo = addItem(edit, "menu.edit.undo", pimo::ui::tr("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z));
  QAction* redo =
      addItem(edit, "menu.edit.redo", pimo::ui::tr("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
  connect(undo, &QAction::triggered, this, [] { editorStep(QApplication::focusWidget(), true); });
  connect(redo, &QAction::triggered, this, [] { editorStep(QApplication::focusWidget(), false); });
  editorUndo_ = undo;
  editorRedo_ = redo;
  edit->addSeparator();
  // This item has no shortcut; Ctrl+Z belongs to the editor's Undo above.
  QAction* mailUndo = addItem(edit, "menu.edit.mailUndo", pimo::ui::tr("Undo Mail Action"));
  // Opening the menu refreshes both editor items again, which catches changes that raised no
  // watched signal.
  connect(edit, &QMenu::aboutToShow, this, [this] { refreshEditorItems(); });
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { followEditor(now); });
  refreshEditorItems();

  QMenu* mailbox = bar->addMenu(pimo::ui::tr("Mailbox"));
  mailbox->setObjectName(QStringLiteral("menu.mailbox"));
  QAction* quick = addItem(mailbox, "menu.mailbox.quickActions", pimo::ui::tr("Quick Actions…"),
                           QKeySequence(Qt::CTRL | Qt::Key_K));
  QAction* find = addItem(mailbox, "menu.mailbox.findInMessage", pimo::ui::tr("Find in Message…"),
                          QKeySequence(Qt::CTRL | Qt::Key_F));
  mailbox->addSeparator();
  QAction* getNewMail = addItem(mailbox, "menu.mailbox.getNewMail", pimo::ui::tr("Get New Mail"),
                                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
  QAction* inbox =
      addItem(mailbox, "menu.mailbox.goToInbox", pimo::ui::tr("Go to Inbox"), QKeySequence(Qt::CTRL | Qt::Key_1));
  mailbox->addSeparator();
  QAction* next = addItem(mailbox, "menu.mailbox.nextConversation", pimo::ui::tr("Next Conversation"),
                          QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Down));
  QAction* previous = addItem(mailbox, "menu.mailbox.previousConversation", pimo::ui::tr("Previous Conversation"),
                              QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Up));
  mailbox->addSeparator();
  QAction* archive =
      addItem(mailbox, "menu.mailbox.archive", pimo::ui::tr("Archive"), QKeySequence(Qt::CTRL | Qt::Key_E));
  // One Mark item: its title follows the selection, its shortcut stays.
  QAction* mark = addItem(mailbox, "menu.mailbox.mark", pimo::ui::tr("Mark as Unread"),
                          QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U));

  FocusedValues* values = &FocusedValues::of(window_);
  QPointer<FocusedValues> valuesWatch(values);
  // Takes a pointer to a callback field, so each connection only names the one it wants. The field
  // is looked up at trigger time, and the local copy keeps the callback alive even if running it
  // replaces the published actions.
  auto triageCall = [valuesWatch](std::function<void()> MailTriageActions::*member) {
    if (!valuesWatch) return;
    const std::optional<MailTriageActions> triage = valuesWatch->triageActions.value();
    if (triage && (*triage).*member) ((*triage).*member)();
  };
  auto quickCall = [valuesWatch](std::function<void()> MailQuickActionCommands::*member) {
    if (!valuesWatch) return;
    const std::optional<MailQuickActionCommands> commands = valuesWatch->quickActionCommands.value();
    if (commands && (*commands).*member) ((*commands).*member)();
  };
  connect(mailUndo, &QAction::triggered, this, [triageCall] { triageCall(&MailTriageActions::undo); });
  connect(next, &QAction::triggered, this, [triageCall] { triageCall(&MailTriageActions::selectNext); });
  connect(previous, &QAction::triggered, this, [triageCall] { triageCall(&MailTriageActions::selectPrevious); });
  connect(archive, &QAction::triggered, this, [triageCall] { triageCall(&MailTriageActions::archive); });
  connect(mark, &QAction::triggered, this, [triageCall] { triageCall(&MailTriageActions::toggleRead); });
  connect(quick, &QAction::triggered, this, [quickCall] { quickCall(&MailQuickActionCommands::showQuickActions); });
  connect(find, &QAction::triggered, this, [quickCall] { quickCall(&MailQuickActionCommands::findInMessage); });
  connect(getNewMail, &QAction::triggered, this, [this] {
    if (commands_.mailbox.fetchNewMail) commands_.mailbox.fetchNewMail();
  });
  connect(inbox, &QAction::triggered, this, [this] {
    if (commands_.mailbox.goToInbox) commands_.mailbox.goToInbox();
  });

  // Reads the focused values and the mailbox state afresh on each run. Without a state callback
  // the mailbox counts as absent, which disables Get New Mail.
  auto compute = [this, values] {
    const std::optional<MailboxCommandState> mailboxState =
        commands_.mailbox.state ? commands_.mailbox.state() : std::nullopt;
    return mailMenuState(values->triageActions.value(), values->quickActionCommands.value(), mailboxState);
  };
  // The action pointers are captured by value, so the function does not depend on build's locals
  // and can run after build returns.
  auto apply = [=](const MailMenuState& state) {
    // Only the undo title is escaped: it can come from the published actions, while the other
    // titles are fixed text.
    mailUndo->setText(literalTitle(state.undoTitle));
    mailUndo->setEnabled(state.canUndo);
    quick->setEnabled(state.canShowQuickActions);
    find->setEnabled(state.canFindInMessage);
    getNewMail->setEnabled(state.canGetNewMail);
    next->setEnabled(state.canNavigate);
    previous->setEnabled(state.canNavigate);
    archive->setText(pimo::ui::tr(state.archiveTitle));
    archive->setEnabled(state.canActOnSelection);
    mark->setText(pimo::ui::tr(state.markTitle));
    mark->setEnabled(state.canActOnSelection);
  };
  bindView(this, compute, apply);
}

// The connections to the previous editor have editorWatch_ as their context, so deleting it drops
// them together and only the newly focused editor is followed. With no focus, or focus in another
// window, nothing is watched and both items end up disabled.
void AppMenus::followEditor(QWidget* focus) {
  delete editorWatch_;
  editorWatch_ = new QObject(this);
  if (focus && focus->window() == windowWidget_) {
    auto refresh = [this] { refreshEditorItems(); };
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
      // QLineEdit has no undoAvailable signal, so each text change prompts a refresh.
      connect(line, &QLineEdit::textChanged, editorWatch_, refresh);
    } else if (auto* text = qobject_cast<QTextEdit*>(focus)) {
      connect(text, &QTextEdit::undoAvailable, editorWatch_, refresh);
      connect(text, &QTextEdit::redoAvailable, editorWatch_, refresh);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
      connect(plain, &QPlainTextEdit::undoAvailable, editorWatch_, refresh);
      connect(plain, &QPlainTextEdit::redoAvailable, editorWatch_, refresh);
    }
    connect(focus, &QObject::destroyed, editorWatch_, refresh);
  }
  refreshEditorItems();
}

void AppMenus::refreshEditorItems() {
  QWidget* focus = QApplication::focusWidget();
  const EditorHistory history =
      focus && focus->window() == windowWidget_ ? editorHistoryOf(focus) : EditorHistory{};
  if (editorUndo_) editorUndo_->setEnabled(history.canUndo);
  if (editorRedo_) editorRedo_->setEnabled(history.canRedo);
}

// Returns null when checkForUpdates gives true. Otherwise the returned alert is already shown and
// deletes itself on closing, so a caller must not use the pointer beyond that.
QMessageBox* checkForUpdatesFromMenu(AppUpdateController& updates) {
  if (updates.checkForUpdates()) return nullptr;
  QWidget* parent = QApplication::activeWindow();
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Pimo"),
                              pimo::ui::tr("Unable to Check for Updates"), QMessageBox::Ok, parent);
  box->setObjectName(QStringLiteral("Pimo.UpdateAlert"));
  box->setInformativeText(updates.unavailabilityMessage());
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (parent) {
    box->open();  // a sheet-like dialog of the active window
  } else {
    // With no active window there is no parent to block, so the box blocks the whole application
    // instead.
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
  }
  return box;
}

}  // namespace pimo::ui

#include "moc_AppMenus.cpp"
