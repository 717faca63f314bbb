/*
 * Builds the commands of the thread list column and wires them to the mailbox: an Undo button with
 * its shortcut, the toolbar, the status popover, the row menu and the new-message key. The
 * constructor adds its widgets to the column's header accessories, so these must exist beforehand.
 * From then on followers copy mailbox state into the widgets, while clicks and menu entries start
 * coroutines on the mailbox. Those coroutines are free functions that hold the model and not this
 * object, so they do not depend on its lifetime.
 */
#include "PimoMac/mail/ThreadListCommands.h"

#include <QtGui/QAction>
#include <QtGui/QCursor>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>

#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/mail/MacColumnHeader.h"
#include "PimoMac/mail/MailStatusPopover.h"
#include "PimoMac/mail/ThreadListToolbar.h"
#include "PimoMac/mail/ThreadListView.h"
#include "PimoMac/mail/MailStatusSummary.h"
#include "PimoMac/support/FollowSignals.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

namespace {

using Action = MailboxThreadAction;

// The model's context: the task runs on while the column goes.
Task<void> runRowAction(MailboxModel& mailbox, Action action, wire::MailThreadSummary thread) {
  QPointer<MailboxModel> self(&mailbox);
  // performThreadAction is given no thread, so the row's thread has to be selected before it runs;
  // a row command thereby moves the selection to that row.
  co_await mailbox.selectThread(std::move(thread));
  if (!self) co_return;
  co_await mailbox.performThreadAction(action);
}

Task<void> runUndo(MailboxModel& mailbox) {
  // With both kinds pending, the single undo goes first and the batch undo waits for another call.
  if (mailbox.pendingSingleUndo())
    co_await mailbox.undoLastAction();
  else
    co_await mailbox.undoBatchAction();
}

// A text field whose own undo takes Ctrl+Z.
bool isEditableText(const QWidget* widget) {
  // Having no focused widget is fine: qobject_cast of null gives null and the answer is false.
  // Read-only fields answer false too, so Ctrl+Z there still undoes the mail action.
  if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return !line->isReadOnly();
  if (const auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return !plain->isReadOnly();
  if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return !spin->isReadOnly();
  return false;
}

bool isNewMessageKey(const QKeyEvent* key) {
  // The keypad flag is masked out and the rest must equal Ctrl exactly, so Ctrl+Shift+N does not
  // match.
  return key->key() == Qt::Key_N && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

struct StripState {
  bool showsUndo = false;
  QString undoTitle;
  bool undoEnabled = false;
  bool showsBatchBar = false;
  bool operator==(const StripState&) const = default;
};

}  // namespace

// The column is both parent and subject: its deletion deletes this object too, which is why
// column_ can be used without a null test.
ThreadListCommands::ThreadListCommands(ThreadListView& column)
    : QObject(&column), column_(column), mailbox_(column.inputs().mailbox) {
  setObjectName(QStringLiteral("mail.listCommands"));
  const ThreadListViewInputs& in = column.inputs();
  header_ = column.findChild<MacColumnHeader*>(QStringLiteral("mail.listColumnHeader"));
  auto* center = qobject_cast<ComposerCenterModel*>(in.composerCenter);

  MailStatusPopoverInputs status;
  status.mailbox = in.mailbox;
  status.center = center;
  status.clock = in.clock;
  status.category = in.category;
  status.openDraftsOutbox = in.openDraftsOutbox;
  status.openSettings = in.openSettings;
  status.settingsNavigation = in.settingsNavigation;
  status.openWindow = in.openWindow;
  status.draftsOutboxNavigation = in.draftsOutboxNavigation;
  status.reauthorizeAccount = in.reauthorizeAccount;
  status.retryAccountSync = in.retryAccountSync;
  popover_ = new MailStatusPopover(std::move(status), &column);

  QPointer<MailboxModel> mailbox(mailbox_);
  QPointer<ComposerCenterModel> centre(center);
  std::vector<QUntypedBindable> sources = withBindablesOf(mailbox);
  for (QUntypedBindable source : withBindablesOf(centre)) sources.push_back(source);
  followChanges(
      this, sources,
      [mailbox, centre] {
        return mailbox ? mailStatusSymbol(MailStatusInputs::of(*mailbox, centre.data())) : QString();
      },
      [this](const QString& symbol) { statusSymbol_ = symbol; });

  undo_ = new QPushButton(pimo::ui::tr("Undo"));
  undo_->setObjectName(QStringLiteral("mail.batchUndo"));
  undo_->setIcon(SymbolIcon::named(QStringLiteral("arrow.uturn.backward")).icon(PimoPalette::primaryText().color()));
  undo_->setVisible(false);
  connect(undo_, &QPushButton::clicked, this, [this] { undoPendingAction(); });
  undoShortcut_ = new QAction(pimo::ui::tr("Undo"), this);
  undoShortcut_->setObjectName(QStringLiteral("mail.batchUndo.shortcut"));
  undoShortcut_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  // The shortcut works from anywhere in the window, so the handler has to step aside while an
  // editable field has the focus.
  undoShortcut_->setShortcutContext(Qt::WindowShortcut);
  undoShortcut_->setEnabled(false);
  connect(undoShortcut_, &QAction::triggered, this, [this] {
    if (isEditableText(QApplication::focusWidget()) || !undo_->isVisible() || !undo_->isEnabled()) return;
    undoPendingAction();
  });
  // A shortcut acts once its action belongs to a widget; being a child of this object is not
  // enough.
  column.addAction(undoShortcut_);

  ThreadListToolbarInputs bar;
  bar.mailbox = in.mailbox;
  bar.newMessage = in.newMessage;
  bar.searchMail = column.searchMailAction();
  bar.isMediumWidthLayout = in.isMediumWidthLayout;
  bar.openDraftsOutbox = in.openDraftsOutbox;
  bar.addAccount = in.addAccount;
  bar.presentStatus = [this] { presentStatusPopover(); };
  // The toolbar gets statusSymbol_ as a bindable, so the follower above updates the symbol without
  // calling the toolbar.
  bar.statusSymbol = QBindable<QString>(&statusSymbol_);
  toolbar_ = new ThreadListToolbar(std::move(bar));

  column.headerAccessories()->addWidget(undo_);
  column.headerAccessories()->addWidget(toolbar_);
  // The apply step writes to undo_, undoShortcut_ and toolbar_, so this comes after all three are
  // made.
  followHeader();

  connect(&column, &ThreadListView::rowContextMenuRequested, this, [this](const wire::MailThreadSummary& thread) {
    // popup() returns at once, so an earlier menu can still be open when the next request comes.
    if (shownRowMenu_) shownRowMenu_->close();
    QMenu* menu = makeRowMenu(thread, column_.listView());
    shownRowMenu_ = menu;
    menu->popup(QCursor::pos());
  });
  column.installEventFilter(this);
}

void ThreadListCommands::followHeader() {
  QPointer<MailboxModel> mailbox(mailbox_);
  followChanges(
      this, withBindablesOf(mailbox),
      [mailbox] {
        StripState s;
        if (!mailbox) return s;
        const bool searching = mailbox->hasSearchQuery();
        const bool pending = mailbox->pendingSingleUndo().has_value() || !mailbox->pendingBatchUndo().empty();
        // A pending undo of either kind shows the button, but a search hides both it and the batch
        // bar.
        s.showsUndo = pending && !searching;
        s.undoTitle = mailbox->undoActionTitle().value_or(QString());
        if (s.undoTitle.isEmpty()) s.undoTitle = pimo::ui::tr("Undo");
        s.undoEnabled = !mailbox->isPerformingThreadAction();
        s.showsBatchBar = mailbox->selectedThreadSelectionIDs().size() > 1 && !searching;
        return s;
      },
      [this](const StripState& s) {
        undo_->setText(s.undoTitle);
        undo_->setAccessibleName(s.undoTitle);
        undo_->setToolTip(s.undoTitle + QStringLiteral(" (") +
                          undoShortcut_->shortcut().toString(QKeySequence::NativeText) + QLatin1Char(')'));
        undo_->setVisible(s.showsUndo);
        undo_->setEnabled(s.undoEnabled);
        // Disabled along with the button, so that Ctrl+Z does not start an undo that is not on
        // offer.
        undoShortcut_->setEnabled(s.showsUndo && s.undoEnabled);
        toolbar_->showBatchBar(s.showsBatchBar);
      });
}

QMenu* ThreadListCommands::makeRowMenu(const wire::MailThreadSummary& thread, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("mail.rowMenu"));
  // The menu deletes itself on closing, so a caller must not keep a plain pointer to it.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setAccessibleName(QString::fromStdString(thread.subject));
  QPointer<MailboxModel> mailbox(mailbox_);
  auto entry = [&](const QString& title, Action action, const char* identifier) {
    QAction* item = menu->addAction(title);
    item->setObjectName(QLatin1String(identifier));
    // The thread is copied into the connection, since the caller's reference may be gone when the
    // entry is chosen.
    connect(item, &QAction::triggered, this, [this, action, thread] { performRowAction(action, thread); });
  };
  entry(thread.unread ? pimo::ui::tr("Mark as Read") : pimo::ui::tr("Mark as Unread"), Action::toggleRead,
        "mail.row.toggleRead");
  entry(thread.starred ? pimo::ui::tr("Remove Star") : pimo::ui::tr("Add Star"), Action::toggleStar,
        "mail.row.toggleStar");
  menu->addSeparator();
  entry(pimo::ui::tr("Archive"), Action::archive, "mail.row.archive");
  entry(pimo::ui::tr("Move to Junk"), Action::spam, "mail.row.junk");
  entry(pimo::ui::tr("Delete"), Action::trash, "mail.row.delete");
  return menu;
}

Task<void> ThreadListCommands::performRowAction(MailboxThreadAction action, wire::MailThreadSummary thread) {
  // Gives callers a task they can await even without a mailbox; it finishes without doing
  // anything.
  if (!mailbox_) return []() -> Task<void> { co_return; }();
  return runRowAction(*mailbox_, action, std::move(thread));
}

Task<void> ThreadListCommands::undoPendingAction() {
  if (!mailbox_) return []() -> Task<void> { co_return; }();
  return runUndo(*mailbox_);
}

// The cast gives both branches one type; the column itself is the anchor when no header was found.
void ThreadListCommands::presentStatusPopover() { popover_->present(header_ ? static_cast<QWidget*>(header_) : &column_); }

bool ThreadListCommands::eventFilter(QObject* watched, QEvent* event) {
  // Qt sends ShortcutOverride before it looks for a shortcut; accepting it brings the key here as
  // a KeyPress. The click waits for that second event, so one press clicks the button once, not
  // twice.
  if (watched == &column_ && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (isNewMessageKey(key) && toolbar_->newMessageButton()->isEnabled()) {
      // Taken from the menu bar's New Window while the column has the keyboard.
      key->accept();
      if (event->type() == QEvent::KeyPress) toolbar_->newMessageButton()->click();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace pimo::ui

#include "moc_ThreadListCommands.cpp"
