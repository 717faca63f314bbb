/*
 * Fills a popup menu for the open thread: the constructor reads the mailbox and the attention
 * preferences once and picks titles, icons and enabled states from them. The mute and VIP entries
 * change the attention store through the two static toggles, with the account and the thread or
 * sender copied in. The others call back into ThreadMenuActions; the folder, star and read entries
 * pass just a MailboxThreadAction, so the host decides which thread it reaches.
 */
#include "PimoMac/mail/ThreadOverflowMenu.h"

#include "PimoMac/mail/MailAttentionStore.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/views/SymbolIcon.h"
#include "PimoMac/views/PimoPalette.h"

namespace pimo::ui {

bool isArchivedFolder(const QString& folder) {
  return folder == QLatin1String("archive") || folder == QLatin1String("trash") || folder == QLatin1String("spam");
}

bool isInboxLikeFolder(const QString& folder) {
  return folder == QLatin1String("inbox") || folder == QLatin1String("unread") || folder == QLatin1String("starred");
}

void ThreadOverflowMenu::toggleConversationMute(MailAttentionStore& attention, const QString& threadID,
                                                const QString& accountID, const QString& subject) {
  // A local copy of the account's preferences: the edit reaches the store through setPreferences
  // below. It is read at the click, not kept from when the menu was built, so changes made in
  // between are not overwritten.
  MailAttentionAccount prefs = attention.preferences(accountID);
  const std::string key = threadID.toStdString();
  if (prefs.mutedThreads.contains(key))
    prefs.mutedThreads.erase(key);
  else
    prefs.mutedThreads[key] = subject.toStdString();
  attention.setPreferences(prefs, accountID);
}

void ThreadOverflowMenu::toggleSenderVIP(MailAttentionStore& attention, const QString& senderEmail,
                                         const QString& accountID) {
  const std::string address = senderEmail.toStdString();
  // Looked up in normalized form, the way the constructor picks the label.
  const bool isVIP = attention.preferences(accountID).vipSenders.contains(normalizedAttentionAddress(address));
  attention.setVIP(!isVIP, address, accountID);
}

ThreadOverflowMenu::ThreadOverflowMenu(MailboxModel& mailbox, MailAttentionStore& attention, ThreadMenuActions actions,
                                       QWidget* parent)
    : QMenu(parent) {
  setObjectName(QStringLiteral("threadDetail.overflowMenu"));
  setTitle(pimo::ui::tr("More Message Actions"));
  const auto threadID = mailbox.selectedThreadID();
  const auto accountID = mailbox.selectedThreadAccountID();
  const auto detail = mailbox.threadDetail();
  const QString folder = mailbox.selectedFolder();
  // Governs the folder moves alone: true without a selected thread or while a thread action is
  // running.
  const bool busy = !threadID || mailbox.isPerformingThreadAction();
  const QColor tint = PimoPalette::primaryText().color();
  // Captures locals by reference, so it must not outlive the constructor. A null symbol means no
  // icon; a null id leaves the entry to be found by its title.
  auto add = [&](const QString& title, const char* symbol, const char* id, std::function<void()> run) {
    QAction* a = addAction(title);
    if (symbol) a->setIcon(SymbolIcon::named(QString::fromLatin1(symbol)).icon(tint));
    if (id) a->setObjectName(QString::fromLatin1(id));
    connect(a, &QAction::triggered, this, std::move(run));
    return a;
  };

  // Weak, so a click after the store is destroyed does nothing.
  QPointer<MailAttentionStore> store(&attention);
  if (accountID && threadID && detail) {
    const QString account = *accountID, thread = *threadID, subject = QString::fromStdString(detail->subject);
    const auto prefs = attention.preferences(account);
    const bool muted = prefs.mutedThreads.contains(thread.toStdString());
    add(muted ? pimo::ui::tr("Unmute Conversation") : pimo::ui::tr("Mute Conversation"), nullptr, "threadDetail.mute",
        [store, account, thread, subject] {
          if (store) toggleConversationMute(*store, thread, account, subject);
        });
    if (!detail->senderEmail.empty()) {
      const QString sender = QString::fromStdString(detail->senderEmail);
      const bool vip = prefs.vipSenders.contains(normalizedAttentionAddress(detail->senderEmail));
      add(vip ? pimo::ui::tr("Remove VIP") : pimo::ui::tr("Add Sender to VIP"), nullptr, "threadDetail.vip",
          [store, sender, account] {
            if (store) toggleSenderVIP(*store, sender, account);
          });
    }
  }
  // When the mute block was skipped this divider comes first; QMenu hides a leading divider by
  // default.
  addSeparator();
  QAction* find = add(pimo::ui::tr("Find in Message…"), "doc.text.magnifyingglass", "threadDetail.find", [actions] {
    if (actions.presentFind) actions.presentFind();
  });
  find->setEnabled(detail.has_value());
  QAction* translate = add(pimo::ui::tr("Translate Message"), "translate", "threadDetail.translate", [actions] {
    if (actions.requestTranslation) actions.requestTranslation();
  });
  translate->setEnabled(detail.has_value() && actions.canTranslate);
  addSeparator();
  // The handler holds its own copy of the callbacks, since the constructor's parameter is gone by
  // the time of a click.
  auto thread = [actions](MailboxThreadAction action) {
    return [actions, action] {
      if (actions.startThreadAction) actions.startThreadAction(action);
    };
  };
  // No folder leaves this list empty: "trash" gets Move to Inbox alone, "inbox" gets Archive, Move
  // to Trash and Mark as Junk, and a folder in neither set, such as "sent", gets the last two.
  QList<QAction*> moves;
  if (isArchivedFolder(folder))
    moves << add(pimo::ui::tr("Move to Inbox"), "tray.and.arrow.down", nullptr, thread(MailboxThreadAction::moveToInbox));
  else if (isInboxLikeFolder(folder))
    moves << add(pimo::ui::tr("Archive"), "archivebox", nullptr, thread(MailboxThreadAction::archive));
  if (folder != QLatin1String("trash"))
    moves << add(pimo::ui::tr("Move to Trash"), "trash", nullptr, thread(MailboxThreadAction::trash));
  if (folder != QLatin1String("spam") && folder != QLatin1String("trash"))
    moves << add(pimo::ui::tr("Mark as Junk"), "xmark.bin", nullptr, thread(MailboxThreadAction::spam));
  for (QAction* a : moves) a->setEnabled(!busy);
  addSeparator();
  // Title and symbol name the change a click makes; the action sent is the same toggle in both
  // states.
  const bool starred = mailbox.selectedThreadIsStarred();
  add(starred ? pimo::ui::tr("Unstar") : pimo::ui::tr("Star"), starred ? "flag.slash" : "flag", nullptr,
      thread(MailboxThreadAction::toggleStar));
  const bool unread = mailbox.selectedThreadIsUnread();
  add(unread ? pimo::ui::tr("Mark as Read") : pimo::ui::tr("Mark as Unread"), unread ? "envelope.open" : "envelope.badge",
      nullptr, thread(MailboxThreadAction::toggleRead));
  addSeparator();
  QAction* summarize = add(pimo::ui::tr("Summarize on This Computer"), "sparkles", nullptr, [actions] {
    if (actions.summarize) actions.summarize();
  });
  summarize->setEnabled(detail.has_value() && !actions.isSummarizing);
}

// The first match in menu order wins. Titles are compared as translated, so an identifier is the
// key that holds in any language.
QAction* ThreadOverflowMenu::action(const QString& idOrTitle) const {
  for (QAction* a : actions())
    if (!a->isSeparator() && (a->objectName() == idOrTitle || a->text() == idOrTitle)) return a;
  return nullptr;
}

QStringList ThreadOverflowMenu::titles() const {
  QStringList out;
  for (QAction* a : actions())
    if (!a->isSeparator()) out << a->text();
  return out;
}

}  // namespace pimo::ui

#include "moc_ThreadOverflowMenu.cpp"
