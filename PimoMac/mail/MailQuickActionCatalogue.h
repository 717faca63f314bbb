// The commands of the quick-action palette: how a typed query picks them,
// how the highlight walks them, and the mail workspace's catalogue of eleven
// commands with their availability at one moment.
//
//   const auto all = mailQuickActionCatalogue(mailQuickActionState(mailbox, workspace), actions);
//   const auto shown = filteredActions(all, query);          // "archive", "归档 移动", ...
//   highlight = movedHighlight(shown, highlight, +1);        // Down Arrow
//   if (const MailQuickAction* run = highlightedActionToRun(shown, highlight)) run->perform();
//
// Matching is lower-casing and substrings only: the query's words (split at
// every Unicode white-space character) must each occur in "title keywords".
// GUI thread only (the actions touch the workspace).
#pragma once

#include <QtCore/QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "PimoMac/mail/MailWorkspaceSnapshot.h"

namespace pimo::ui {

class MailboxModel;

// One command of the palette.
struct MailQuickAction {
  QString id;           // identity, highlight key, suffix of the row's name
  QString title;        // localised when the catalogue was built
  QString keywords;     // English words, then Chinese ones; searched, never shown
  QString systemImage;  // the row's symbol
  QString shortcut;     // the hint at the row's end; empty: none
  bool isEnabled = false;
  std::function<void()> perform;

  // Every word of the query is a substring of "title keywords", both
  // lower-cased; a query without words matches every command.
  bool matches(const QString& query) const;
};

// The query's words: lower-cased, split at every white-space character
// (the ideographic space among them), empty pieces dropped.
QStringList quickActionQueryWords(const QString& query);
// The commands matching the query, in their order (disabled ones too).
std::vector<MailQuickAction> filteredActions(const std::vector<MailQuickAction>& actions, const QString& query);
// The id of the first enabled command; none when no command is enabled.
std::optional<QString> firstEnabledActionID(const std::vector<MailQuickAction>& actions);
// The highlight one step (+1 or -1) along the enabled commands of the list,
// wrapping at both ends; from position 0 when the current highlight is none
// or not an enabled command. None (unchanged) when nothing is enabled.
std::optional<QString> movedHighlight(const std::vector<MailQuickAction>& filtered,
                                      const std::optional<QString>& current, int delta);
// The highlighted command when it is listed and enabled; else none.
const MailQuickAction* highlightedActionToRun(const std::vector<MailQuickAction>& filtered,
                                              const std::optional<QString>& highlighted);

// ---- the mail workspace's catalogue ------------------------------------------------

// What the catalogue's availability is computed from, read at one moment.
struct MailQuickActionState {
  MacWorkspace workspace = MacWorkspace::mail;
  bool hasActiveAccount = false;  // the mailbox's active selection account
  bool hasConversation = false;   // a thread detail is loaded
  qsizetype selectedThreadCount = 0;
  bool isLoadingDetail = false;
  bool isPerformingThreadAction = false;
  QString selectedFolder;
  bool hasAttachments = false;  // the loaded conversation has at least one
  QString threadKey;            // account ":" thread, each empty when unset
  bool operator==(const MailQuickActionState&) const = default;

  // A conversation is open, alone, loaded, in the mail workspace.
  bool conversationCommands() const;
  // The conversation commands, and no thread action running.
  bool moveCommands() const;
};
// Reads bindable state only, so a binding over it follows every change.
MailQuickActionState mailQuickActionState(const MailboxModel& mailbox, MacWorkspace workspace);

// What running each command does; a missing action does nothing.
struct MailQuickActionHandlers {
  std::function<void()> compose;
  std::function<void()> reply;
  std::function<void()> replyAll;
  std::function<void()> forward;
  std::function<void()> archive;
  std::function<void()> moveToInbox;
  std::function<void()> translate;
  std::function<void()> find;
  std::function<void()> attachments;
  std::function<void()> search;
  std::function<void()> settings;
  // The thread key now (as MailQuickActionState::threadKey).
  std::function<QString()> currentThreadKey;
  // Hints by command id, in the platform's words; only for shortcuts that a
  // menu binds to that same command. Others show none.
  std::map<QString, QString> shortcuts;
};

// The eleven commands in display order: compose, reply, replyAll, forward,
// archive, inbox, translate, find, attachments, search, settings. The
// conversation commands (reply ... attachments) act only while the thread
// key is still the one of `state`.
std::vector<MailQuickAction> mailQuickActionCatalogue(const MailQuickActionState& state,
                                                      const MailQuickActionHandlers& actions);

// Runs action only when currentKey() still equals captured.
void runIfThreadUnchanged(const QString& captured, const std::function<QString()>& currentKey,
                          const std::function<void()>& action);

}  // namespace pimo::ui
