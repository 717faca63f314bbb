// "More Message Actions": the less frequent actions on the selected thread,
// computed from the models each time the menu is built. Mute and VIP
// (while the thread's detail is loaded; VIP only with a sender address),
// Find and Translate, the folder moves that fit the folder (Move to Inbox
// in "archive", "trash" and "spam", Archive in "inbox", "unread" and
// "starred"; Move to Trash outside "trash"; Mark as Junk outside "spam"
// and "trash"), Star or Unstar, Mark as Read or Unread, and Summarize.
//
//   auto* menu = new ThreadOverflowMenu(mailbox, attention, actions, parent);
//   menu->popup(button->mapToGlobal(button->rect().bottomLeft()));
//   menu->action("threadDetail.mute");   // by identifier, or by title
//
// Actions capture the thread of the moment the menu was built.
#pragma once

#include <QtWidgets/QMenu>

#include <functional>

#include "PimoMac/mail/MailboxModel.h"

namespace pimo::ui {

class MailAttentionStore;

struct ThreadMenuActions {
  std::function<void(MailboxThreadAction)> startThreadAction;
  std::function<void()> presentFind;
  std::function<void()> requestTranslation;
  std::function<void()> summarize;
  // Whether the host translates (without, the entry stays disabled).
  bool canTranslate = false;
  // A summary of some thread is being generated.
  bool isSummarizing = false;
};

class ThreadOverflowMenu : public QMenu {
  Q_OBJECT
 public:
  ThreadOverflowMenu(MailboxModel& mailbox, MailAttentionStore& attention, ThreadMenuActions actions,
                     QWidget* parent = nullptr);
  // The entry with this identifier (objectName) or title, or null.
  QAction* action(const QString& idOrTitle) const;
  // The titles of the entries in order, without the dividers.
  QStringList titles() const;

  // Mute when unmuted, unmute when muted (whatever subject was stored).
  static void toggleConversationMute(MailAttentionStore& attention, const QString& threadID, const QString& accountID,
                                     const QString& subject);
  static void toggleSenderVIP(MailAttentionStore& attention, const QString& senderEmail, const QString& accountID);
};

// The folder sets of the toolbar and the menu, compared exactly.
bool isArchivedFolder(const QString& folder);   // "archive", "trash", "spam"
bool isInboxLikeFolder(const QString& folder);  // "inbox", "unread", "starred"

}  // namespace pimo::ui
