/*
 * Narrows a command list by typed words, steps a highlight through it, and builds the mail
 * commands that fill it. Availability is worked out once from a state read off the mailbox, so the
 * list must be rebuilt when that state changes. Filtering keeps disabled commands, while stepping
 * and running skip them. The highlight is held as an id rather than an index, so it can outlast a
 * change of the filtered list. Conversation commands also carry the thread key they were built
 * with and compare it again when run.
 */
#include "PimoMac/mail/MailQuickActionCatalogue.h"

#include <algorithm>

#include "PimoMac/mail/MailWorkspaceState.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Localization.h"
#include "PimoMac/support/TextWords.h"

namespace pimo::ui {

// ---- matching and the highlight ---------------------------------------------------

QStringList quickActionQueryWords(const QString& query) { return whiteSpaceWords(query.toLower()); }

bool MailQuickAction::matches(const QString& query) const {
  const QStringList words = quickActionQueryWords(query);
  if (words.isEmpty()) return true;
  // The blank keeps the title's end and the first keyword from joining into a false match; no
  // query word can span it, since the words hold no white space. With English titles, "all rep"
  // finds Reply All but not Reply, whose text lacks "all".
  const QString searched = (title + QLatin1Char(' ') + keywords).toLower();
  return std::all_of(words.begin(), words.end(), [&](const QString& word) { return searched.contains(word); });
}

// Returns copies, perform included, so the result doesn't depend on the source list staying alive.
std::vector<MailQuickAction> filteredActions(const std::vector<MailQuickAction>& actions, const QString& query) {
  std::vector<MailQuickAction> kept;
  for (const MailQuickAction& action : actions)
    if (action.matches(query)) kept.push_back(action);
  return kept;
}

std::optional<QString> firstEnabledActionID(const std::vector<MailQuickAction>& actions) {
  for (const MailQuickAction& action : actions)
    if (action.isEnabled) return action.id;
  return std::nullopt;
}

std::optional<QString> movedHighlight(const std::vector<MailQuickAction>& filtered,
                                      const std::optional<QString>& current, int delta) {
  // Pointers into filtered, used only within this call; the id is returned as a copy.
  std::vector<const MailQuickAction*> enabled;
  for (const MailQuickAction& action : filtered)
    if (action.isEnabled) enabled.push_back(&action);
  if (enabled.empty()) return current;
  const auto count = static_cast<long>(enabled.size());
  // Stays 0 when the current id was filtered out or disabled, so a step of +1 then lands on the
  // second enabled command, if there is one.
  long position = 0;
  if (current) {
    for (long i = 0; i < count; ++i) {
      if (enabled[static_cast<std::size_t>(i)]->id == *current) {
        position = i;
        break;
      }
    }
  }
  // The inner remainder can be negative in C++, so count is added before the second one. With 3
  // enabled commands, -1 from position 0 gives (-1 + 3) % 3 = 2, the last; +1 from 2 gives 0.
  const long next = ((position + delta) % count + count) % count;
  return enabled[static_cast<std::size_t>(next)]->id;
}

// The pointer refers to an element of filtered, so use it before that list is changed or
// destroyed. An id no longer listed gives null.
const MailQuickAction* highlightedActionToRun(const std::vector<MailQuickAction>& filtered,
                                              const std::optional<QString>& highlighted) {
  if (!highlighted) return nullptr;
  for (const MailQuickAction& action : filtered)
    if (action.id == *highlighted && action.isEnabled) return &action;
  return nullptr;
}

// ---- the catalogue ----------------------------------------------------------------------

bool MailQuickActionState::conversationCommands() const {
  // A count of 0 passes too: a loaded conversation needn't be among the selected threads.
  return workspace == MacWorkspace::mail && hasConversation && selectedThreadCount < 2 && !isLoadingDetail;
}

bool MailQuickActionState::moveCommands() const { return conversationCommands() && !isPerformingThreadAction; }

MailQuickActionState mailQuickActionState(const MailboxModel& mailbox, MacWorkspace workspace) {
  MailQuickActionState state;
  state.workspace = workspace;
  state.hasActiveAccount = mailbox.activeSelectionAccountID().has_value();
  // Read once, so both flags below describe the same detail.
  const auto detail = mailbox.threadDetail();
  state.hasConversation = detail.has_value();
  state.hasAttachments = detail && !detail->attachments.empty();
  state.selectedThreadCount = mailbox.selectedThreadSelectionIDs().size();
  state.isLoadingDetail = mailbox.isLoadingDetail();
  state.isPerformingThreadAction = mailbox.isPerformingThreadAction();
  state.selectedFolder = mailbox.selectedFolder();
  state.threadKey = readerRequestThreadKey(mailbox.selectedThreadAccountID(), mailbox.selectedThreadID());
  return state;
}

void runIfThreadUnchanged(const QString& captured, const std::function<QString()>& currentKey,
                          const std::function<void()>& action) {
  // Calling an empty std::function throws. Without a key source, guarded commands therefore do
  // nothing, while plain ones still run.
  if (!action || !currentKey) return;
  if (currentKey() != captured) return;
  action();
}

std::vector<MailQuickAction> mailQuickActionCatalogue(const MailQuickActionState& state,
                                                      const MailQuickActionHandlers& actions) {
  const bool conversation = state.conversationCommands();
  const bool move = state.moveCommands();
  const QString& folder = state.selectedFolder;
  // Exact, case-sensitive names. Archive and Move to Inbox are never enabled together, and a
  // folder in neither group disables both.
  const bool archivable = folder == QLatin1String("inbox") || folder == QLatin1String("unread") ||
                          folder == QLatin1String("starred");
  const bool returnable = folder == QLatin1String("archive") || folder == QLatin1String("trash") ||
                          folder == QLatin1String("spam");

  // Captures by reference, as entry does, so both serve only while the list is being built.
  auto hint = [&](const char* id) {
    const auto found = actions.shortcuts.find(QLatin1String(id));
    return found != actions.shortcuts.end() ? found->second : QString();
  };
  auto plain = [](const std::function<void()>& action) -> std::function<void()> {
    return [action] {
      if (action) action();
    };
  };
  // A command listed for one conversation never acts on another.
  auto guarded = [&](const std::function<void()>& action) -> std::function<void()> {
    // Copies the key and both functions, because the command may run long after state and actions
    // are gone.
    return [key = state.threadKey, current = actions.currentThreadKey, action] {
      runIfThreadUnchanged(key, current, action);
    };
  };
  auto entry = [&](const char* id, const char* title, const char* keywords, const char* symbol, bool enabled,
                   std::function<void()> perform) {
    // Keywords hold Chinese text and need UTF-8 decoding; ids and symbols are plain ASCII.
    return MailQuickAction{QLatin1String(id), pimo::ui::tr(title), QString::fromUtf8(keywords),
                           QLatin1String(symbol), hint(id), enabled, std::move(perform)};
  };

  // Only archive and inbox test move, so reply or translate stays enabled during a thread action.
  // Settings is always enabled.
  return {
      entry("compose", "New Message", "compose write new 写信 新建 邮件", "square.and.pencil",
            state.hasActiveAccount, plain(actions.compose)),
      entry("reply", "Reply", "reply 回复", "arrowshape.turn.up.left", conversation, guarded(actions.reply)),
      entry("replyAll", "Reply All", "reply all 回复全部 全部回复", "arrowshape.turn.up.left.2", conversation,
            guarded(actions.replyAll)),
      entry("forward", "Forward", "forward 转发", "arrowshape.turn.up.right", conversation,
            guarded(actions.forward)),
      entry("archive", "Archive", "archive move 归档 移动", "archivebox", move && archivable,
            guarded(actions.archive)),
      entry("inbox", "Move to Inbox", "move inbox 移动 收件箱", "tray", move && returnable,
            guarded(actions.moveToInbox)),
      entry("translate", "Translate Message", "translate translation 翻译 译文", "translate", conversation,
            guarded(actions.translate)),
      entry("find", "Find in Message…", "find body text 查找 正文 搜索", "doc.text.magnifyingglass", conversation,
            guarded(actions.find)),
      entry("attachments", "Attachments", "attachment file download save 附件 下载 保存", "paperclip",
            conversation && state.hasAttachments, guarded(actions.attachments)),
      entry("search", "Search Mail", "mailbox search 搜索 邮件", "magnifyingglass",
            state.workspace == MacWorkspace::mail, plain(actions.search)),
      entry("settings", "Settings", "settings preferences 设置 偏好", "gearshape", true, plain(actions.settings)),
  };
}

}  // namespace pimo::ui
