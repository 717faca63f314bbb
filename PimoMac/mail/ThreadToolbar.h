// The row of controls in the reading pane's 52 px header: Move to Inbox or
// Archive (by folder), "More Message Actions", a progress indicator while a
// thread action runs, a flexible space, Summarize, and Reply (Ctrl+R),
// Reply All and Forward. The width the header gives chooses the width
// class: under 480 narrow (no folder button, no Summarize, icon-only
// Reply), under 600 compact (icon-only Reply and Summarize), else regular.
//
//   auto* row = new ThreadToolbar(mailbox, intelligence, actions);
//   header->setContent(row);
//   row->widthClass();     // ThreadToolbarWidth::regular at 600 px
//
// Every control's tooltip and accessible name is its title; objectNames
// "threadDetail.moveToInbox", ".archive", ".overflow", ".actionProgress",
// ".summarize", ".reply", ".replyAll", ".forward". With no thread selected
// every control is disabled; while a thread action runs the folder button
// and the menu are.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>

#include "PimoMac/mail/ThreadOverflowMenu.h"

class QHBoxLayout;
class QProgressBar;

namespace pimo::ui {

class PimoToolbarButton;
class ThreadIntelligenceModel;

enum class ThreadToolbarWidth { narrow, compact, regular };
ThreadToolbarWidth threadToolbarWidthClass(qreal width);

struct ThreadToolbarActions {
  ThreadMenuActions menu;  // the overflow menu's, shared with the row
  std::function<void()> summarizeFromToolbar;
  std::function<void()> onReply;
  std::function<void()> onReplyAll;
  std::function<void()> onForward;
};

class ThreadToolbar : public QWidget {
  Q_OBJECT
 public:
  ThreadToolbar(MailboxModel& mailbox, ThreadIntelligenceModel& intelligence, MailAttentionStore& attention,
                ThreadToolbarActions actions, QWidget* parent = nullptr);
  ThreadToolbarWidth widthClass() const { return widthClass_; }
  // The control by objectName, when the row holds it.
  PimoToolbarButton* button(const QString& id) const;
  QProgressBar* progress() const { return progress_; }
  // The menu on screen, or null; opening builds it afresh.
  ThreadOverflowMenu* openMenu();
  ThreadOverflowMenu* shownMenu() const { return menu_; }
  // The Summarize help: "Set Up Private Intelligence" without a ready provider.
  QString summarizeHelp() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  MailboxModel& mailbox_;
  ThreadIntelligenceModel& intelligence_;
  MailAttentionStore& attention_;
  ThreadToolbarActions actions_;
  ThreadToolbarWidth widthClass_ = ThreadToolbarWidth::regular;
  QHBoxLayout* row_;
  QList<QPointer<PimoToolbarButton>> buttons_;
  QProgressBar* progress_ = nullptr;
  QPointer<ThreadOverflowMenu> menu_;
};

}  // namespace pimo::ui
