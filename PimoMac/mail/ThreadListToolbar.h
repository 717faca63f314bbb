// The trailing end of the list column's header strip: the list toolbar
// (New Message, Get New Mail, Mail Status, Search Mail and the "More Mail
// Actions" menu) and, while several conversations are selected, the batch
// bar ("Archive Selected", "Delete Selected", "More Selected Actions").
//
//   auto* bar = new ThreadListToolbar(inputs);
//   bar->showBatchBar(selected > 1 && !searching);   // the strip decides
//
// Icon-only buttons carry their title as accessible name and tool tip.
// Every change goes to the mailbox model; the bars show its activity flags
// and never guess. GUI thread only.
#pragma once

#include <QtCore/QBindable>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>

#include "PimoMac/mail/MailboxModel.h"

class QAbstractButton;
class QAction;
class QMenu;
class QStackedLayout;

namespace pimo::ui {

class PimoToolbarButton;

struct ThreadListToolbarInputs {
  MailboxModel* mailbox = nullptr;
  std::function<void()> newMessage;
  QAction* searchMail = nullptr;  // the column's "Search Mail" (Ctrl+Alt+F)
  bool isMediumWidthLayout = false;
  std::function<void()> openDraftsOutbox;
  std::function<void()> addAccount;
  std::function<void()> presentStatus;  // opens the mail status popover
  QBindable<QString> statusSymbol;      // mailStatusSymbol
};

class ThreadListToolbar : public QWidget {
  Q_OBJECT
 public:
  explicit ThreadListToolbar(ThreadListToolbarInputs inputs, QWidget* parent = nullptr);

  void showBatchBar(bool shown);
  bool showsBatchBar() const;

  QWidget* listToolbar() const { return toolbar_; }
  QWidget* batchActionsBar() const { return batchBar_; }
  PimoToolbarButton* newMessageButton() const { return newMessage_; }
  PimoToolbarButton* fetchNewButton() const { return fetchNew_; }  // none in the middle width class
  PimoToolbarButton* statusButton() const { return status_; }      // none in the middle width class
  PimoToolbarButton* searchButton() const { return search_; }
  PimoToolbarButton* moreButton() const { return more_; }
  QMenu* moreMenu() const { return moreMenu_; }
  PimoToolbarButton* archiveSelectedButton() const { return archiveSelected_; }
  PimoToolbarButton* deleteSelectedButton() const { return deleteSelected_; }
  PimoToolbarButton* moreSelectedButton() const { return moreSelected_; }
  QMenu* batchMenu() const { return batchMenu_; }
  // "Drafts and Outbox" (Ctrl+Alt+O, also while the menu is closed).
  QAction* draftsOutboxAction() const { return draftsOutbox_; }

  // The batch bar's one operation: the model acts on its multi-selection.
  void performBatchAction(MailboxBatchAction action);

 private:
  QWidget* buildToolbar();
  QWidget* buildBatchBar();
  void rebuildMoreMenu();
  void rebuildBatchMenu();
  QMenu* menuOf(QAbstractButton* button, std::function<void()> rebuild);

  ThreadListToolbarInputs inputs_;
  QPointer<MailboxModel> mailbox_;
  QStackedLayout* stack_ = nullptr;
  QWidget* toolbar_ = nullptr;
  QWidget* batchBar_ = nullptr;
  PimoToolbarButton* newMessage_ = nullptr;
  PimoToolbarButton* fetchNew_ = nullptr;
  PimoToolbarButton* status_ = nullptr;
  PimoToolbarButton* search_ = nullptr;
  PimoToolbarButton* more_ = nullptr;
  QMenu* moreMenu_ = nullptr;
  PimoToolbarButton* archiveSelected_ = nullptr;
  PimoToolbarButton* deleteSelected_ = nullptr;
  PimoToolbarButton* moreSelected_ = nullptr;
  QMenu* batchMenu_ = nullptr;
  QAction* draftsOutbox_ = nullptr;
};

}  // namespace pimo::ui
