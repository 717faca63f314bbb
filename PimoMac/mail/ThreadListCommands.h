// The commands of the list column on its rows and in its header strip: the
// row context menu (read, star, Archive, Move to Junk, Delete), the undo
// button of the last mail action (Ctrl+Z), and the trailing area that holds
// the toolbar or, with several conversations selected, the batch bar; and
// the mail status popover that hangs from the header.
//
//   auto* list = new ThreadListView(inputs);
//   new ThreadListCommands(*list);   // a child of the column, its life long
//
// Every action goes to the mailbox model; the menu's and the buttons' tasks
// run to their end. Ctrl+Z undoes the mail action only while the keyboard
// is not in an editable text field, whose own undo wins. Ctrl+N in the
// column writes a new message (elsewhere the menu bar's New Window). GUI
// thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QProperty>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/MailRecords.h"

class QAction;
class QMenu;
class QPoint;
class QPushButton;

namespace pimo::ui {

class MacColumnHeader;
class MailStatusPopover;
class ThreadListToolbar;
class ThreadListView;

class ThreadListCommands : public QObject {
  Q_OBJECT
 public:
  explicit ThreadListCommands(ThreadListView& column);

  // The row context menu of a thread, titles from its flags (the caller
  // shows it; it deletes itself when closed).
  QMenu* makeRowMenu(const wire::MailThreadSummary& thread, QWidget* parent);
  // The menu shown last for a right click, none once closed.
  QMenu* shownRowMenu() const { return shownRowMenu_; }

  // Selects the row's thread, then applies the action to it.
  Task<void> performRowAction(MailboxThreadAction action, wire::MailThreadSummary thread);
  // The single undo when there is one, else the batch's.
  Task<void> undoPendingAction();

  QPushButton* undoButton() const { return undo_; }
  QAction* undoShortcut() const { return undoShortcut_; }
  ThreadListToolbar* toolbar() const { return toolbar_; }
  MailStatusPopover* statusPopover() const { return popover_; }
  // mailStatusSymbol, as the toolbar and the menu show it.
  QString statusSymbol() const { return statusSymbol_.value(); }
  // isStatusPopoverPresented := true.
  void presentStatusPopover();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void followHeader();

  ThreadListView& column_;
  QPointer<MailboxModel> mailbox_;
  MacColumnHeader* header_ = nullptr;
  QPushButton* undo_ = nullptr;
  QAction* undoShortcut_ = nullptr;
  ThreadListToolbar* toolbar_ = nullptr;
  MailStatusPopover* popover_ = nullptr;
  QPointer<QMenu> shownRowMenu_;
  QProperty<QString> statusSymbol_;
};

}  // namespace pimo::ui
