// The workspace's quick actions: the palette's catalogue as the workspace
// stands, the palette sheet, and the bundle the menus read (Quick Actions…
// and Find in Message…).
#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>

#include "PimoMac/mail/MailRootView.h"
#include "PimoMac/support/BindView.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

// The menu item that runs the same command as a palette entry: its
// shortcut is the entry's hint, in the platform's words.
struct MenuHint {
  // Key under which quickActions stores the shortcut text for the catalogue.
  const char* command;
  // Object name by which the menu's QAction is looked up in the window.
  const char* menuItem;
};
constexpr MenuHint kMenuHints[] = {
    {"archive", "menu.mailbox.archive"},
    {"find", "menu.mailbox.findInMessage"},
    {"settings", "menu.pimo.settings"},
};

// A null widget gives false, since qobject_cast passes null through. Read-only fields count as not
// editable, so find still works while one has the focus.
bool isEditableText(const QWidget* widget) {
  if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return !line->isReadOnly();
  if (const auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return !plain->isReadOnly();
  return false;
}

}  // namespace

// Makes a fresh catalogue on each call, empty without a mailbox. The const_cast is needed because
// the handlers call non-const methods later, when an entry is run.
std::vector<MailQuickAction> MailRootView::quickActions() const {
  auto* self = const_cast<MailRootView*>(this);
  if (!mailbox_) return {};
  QPointer<MailRootView> guard(self);
  QPointer<MailboxModel> mailbox(mailbox_);
  // Wraps a member function without arguments in a closure that does nothing once the view is
  // gone.
  auto call = [guard](void (MailRootView::*member)()) {
    return [guard, member] {
      if (guard) (guard.data()->*member)();
    };
  };
  auto request = [guard](MailReaderRequest::Action action) {
    return [guard, action] {
      if (guard) guard->sendReaderRequest(action);
    };
  };
  // Guards the mailbox and not the view, so the action depends only on the mailbox still being
  // there.
  auto threadAction = [mailbox](MailboxThreadAction action) {
    return [mailbox, action] {
      if (mailbox) mailbox->performThreadAction(action);  // runs on by itself
    };
  };

  MailQuickActionHandlers actions;
  actions.compose = call(&MailRootView::openNewMessageComposer);
  actions.reply = call(&MailRootView::openReplyComposer);
  actions.replyAll = call(&MailRootView::openReplyAllComposer);
  actions.forward = call(&MailRootView::openForwardComposer);
  actions.archive = threadAction(MailboxThreadAction::archive);
  actions.moveToInbox = threadAction(MailboxThreadAction::moveToInbox);
  actions.translate = request(MailReaderRequest::Action::translate);
  actions.find = request(MailReaderRequest::Action::find);
  actions.attachments = request(MailReaderRequest::Action::attachments);
  actions.search = [guard] {
    if (guard) guard->setIsSearchPresented(true);
  };
  actions.settings = [guard] {
    if (!guard) return;
    // openSettings comes first and openWindow is the fallback; with neither set the command does
    // nothing.
    if (guard->services_.openSettings) {
      guard->services_.openSettings();
    } else if (guard->services_.openWindow) {
      guard->services_.openWindow(QStringLiteral("settings"), QVariant());
    }
  };
  // Read when called, not when the catalogue is built, so it gives the thread selected at that
  // moment, or an empty string once the mailbox is gone.
  actions.currentThreadKey = [mailbox] {
    return mailbox ? readerRequestThreadKey(mailbox->selectedThreadAccountID(), mailbox->selectedThreadID())
                   : QString();
  };
  for (const MenuHint& hint : kMenuHints) {
    const QAction* item = window()->findChild<QAction*>(QLatin1String(hint.menuItem));
    // An item that is absent or has no shortcut adds no hint. NativeText follows the platform, so
    // Ctrl+F reads ⌘F on macOS.
    if (item && !item->shortcut().isEmpty())
      actions.shortcuts[QLatin1String(hint.command)] = item->shortcut().toString(QKeySequence::NativeText);
  }
  return mailQuickActionCatalogue(mailQuickActionState(*mailbox_, workspace()), actions);
}

MailQuickActionCommands MailRootView::quickActionCommands() const {
  QPointer<MailRootView> self(const_cast<MailRootView*>(this));
  MailQuickActionCommands commands;
  commands.showQuickActions = [self] {
    if (self) self->setIsShowingQuickActions(true);
  };
  commands.findInMessage = [self] {
    if (self) self->findInMessage();
  };
  // Unlike the two closures, this is a plain value fixed at the time of the call. It goes stale
  // when the workspace or the open thread changes, until the commands are published again.
  commands.canFindInMessage = workspace() == MacWorkspace::mail && mailbox_ && mailbox_->threadDetail();
  return commands;
}

void MailRootView::findInMessage() {
  // Ctrl+F inside a field being typed in belongs to the field.
  if (QWidget* active = QApplication::activeWindow()) {
    // Returns without sending a request, so the reader's find does not open over someone's typing.
    if (isEditableText(active->focusWidget())) return;
  }
  sendReaderRequest(MailReaderRequest::Action::find);
}

void MailRootView::publishQuickActionCommands() {
  QWidget* host = window();
  // A widget without a parent is its own window(), so this holds until the view is placed in one.
  if (host == this && !parentWidget()) return;  // not in a window yet
  FocusedValues& values = FocusedValues::of(this);
  publishedTo_ = &values;
  values.quickActionCommands = quickActionCommands();
}

// Can be called repeatedly with the same value: true keeps the palette that is already open, false
// without one does nothing.
void MailRootView::syncQuickActionsSheet(bool shown) {
  if (!shown) {
    if (quickActionsSheet_) quickActionsSheet_->close();
    return;
  }
  if (quickActionsSheet_) return;
  QPointer<MailRootView> self(this);
  auto* palette = new MailQuickActionsView(quickActions(), QString(), [self] {
    if (self) self->setIsShowingQuickActions(false);
  }, this);
  palette->setAttribute(Qt::WA_DeleteOnClose);
  // Covers closing by Escape or by the window itself, which would otherwise leave the flag set
  // with no palette on screen.
  connect(palette, &QDialog::finished, this, [self] {
    if (self) self->setIsShowingQuickActions(false);
  });
  quickActionsSheet_ = palette;
  // The list and the context line follow the workspace while it is open.
  QPointer<MailQuickActionsView> watched(palette);
  bindView(
      palette,
      [self]() -> std::pair<MailQuickActionState, QString> {
        // With the view or mailbox gone, a default state and an empty title are returned, and
        // nothing is dereferenced.
        if (!self || !self->mailbox_) return {};
        const auto detail = self->mailbox_->threadDetail();
        return {mailQuickActionState(*self->mailbox_, self->workspace()),
                detail ? QString::fromStdString(detail->subject) : pimo::ui::tr("No Conversation Selected")};
      },
      [self, watched](const std::pair<MailQuickActionState, QString>& now) {
        if (!self || !watched) return;
        watched->setContextTitle(now.second);
        // The constructor already received the current actions, so the list is rebuilt only while
        // the palette is visible. The context title was passed in empty and is set on every run.
        if (watched->isVisible()) watched->setActions(self->quickActions());
      });
  palette->open();
}

}  // namespace pimo::ui
