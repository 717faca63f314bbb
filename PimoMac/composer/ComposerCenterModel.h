// The one owner of everything being written: every open composer (in a
// window or inline under a conversation) and the inline reply of each
// conversation.
//
//   ComposerCenterModel center(std::make_shared<CoreComposerRepository>(client), clock);
//   QUuid id = center.registerComposer(center.makeComposer(ComposerSeed::reply(accountID, detail)));
//   scenes.openWindow("composer", id);                   // the window looks it up with composer(id)
//   auto reply = co_await center.startInlineReply(accountID, detail);   // may throw InlineReplyError
//   bool saved = co_await center.saveComposersBeforeTermination();
//
// Every opener (a new message, reply, reply all or forward of the workspace,
// a mailto link, a stored draft, an undone send) makes its composer with
// makeComposer(), so it shares the centre's repository and clock, and
// inserts it with registerComposer(). composer(forDraftID:) finds the
// composer that already holds a draft, so a draft is never open twice.
// The inline-reply key is mailThreadKey(accountID, threadID): the account
// id, U+001F and the thread id.
//
// The centre also keeps the Drafts and Outbox lists of the account being
// looked at, and the outbox of every account (the overview), and runs the
// actions on a queued message or a draft in conflict. Nothing else asks the
// core for them: the Drafts & Outbox window shows these lists and calls
// these actions; the thread list reads the overview's counts and
// scheduledOutboxItems() ("Sending soon") and polls with
// scheduleOverviewRefresh(10s).
//
//   co_await center.reload(accountID);                  // both lists at once
//   if (auto composer = co_await center.undoSend(item, accountID))
//     scenes.openWindow("composer", composer->id());
//
// Core events named "send.*" and "mail.draftsChanged" refresh the overview
// 150 ms after the last of a burst; "mail.draftsChanged" of the account
// shown also reloads the lists. A reply overtaken by a later request of its
// kind is dropped. Actions never throw: a failure's text (or a
// reconciliation's notice) is left in actionError; one Outbox action at a
// time (actionQueueId), one draft resolution at a time (actionDraftId).
#pragma once

#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PimoMac/composer/ComposerModel.h"
#include "PimoMac/composer/ComposerRepository.h"
#include "PimoMac/composer/ComposerSeed.h"
#include "PimoMac/wire/CoreEnvelope.h"
#include "PimoMac/support/Clock.h"
#include "PimoMac/support/Observable.h"
#include "PimoMac/support/Task.h"
#include "PimoMac/wire/MailRecords.h"
#include "PimoMac/wire/OutboxRecords.h"

namespace pimo::ui {

// Why an inline reply cannot start.
class InlineReplyError : public std::exception {
 public:
  enum class Case { draftConflict };
  static InlineReplyError draftConflict() { return InlineReplyError(Case::draftConflict); }
  Case which() const { return case_; }
  QString description() const;
  const char* what() const noexcept override { return "draftConflict"; }
  // std::exception has no equality of its own to default to.
  bool operator==(const InlineReplyError& other) const { return case_ == other.case_; }

 private:
  explicit InlineReplyError(Case which) : case_(which) {}
  Case case_;
};

using ComposerPointer = std::shared_ptr<ComposerModel>;
using InlineReplyMap = QMap<QString, QUuid>;
using ComposerIDSet = QSet<QUuid>;

// Inline replies kept before an idle one is let go.
inline constexpr int kInlineReplyLimit = 24;
// The pause after the last core event of a burst before the lists follow.
inline constexpr std::chrono::milliseconds kComposerCenterEventDebounce{150};
// A queued message is "sending soon" (still undoable from the thread list)
// when it was scheduled at most this long after it was made.
inline constexpr std::int64_t kSendingSoonWindowMs = 20000;

// Where the Drafts and Outbox lists are.
struct ComposerCenterLoadState {
  enum class Case { idle, loading, loaded, failed };
  Case which = Case::idle;
  QString message;  // failed only
  static ComposerCenterLoadState failed(QString text) { return {Case::failed, std::move(text)}; }
  bool operator==(const ComposerCenterLoadState&) const = default;
};
// "idle", "loading", "loaded", "failed".
const char* loadStateName(const ComposerCenterLoadState& state);

using ComposerDraftList = std::vector<wire::ComposerDraft>;
using OutboxItemList = std::vector<wire::OutboxItem>;
using OptionalOutboxItems = std::optional<std::vector<wire::OutboxItem>>;

class ComposerCenterModel : public QObject {
  Q_OBJECT
  PIMO_OBSERVABLE_CLASS(ComposerCenterModel)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::InlineReplyMap, inlineReplies, InlineReplies)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::ComposerIDSet, repliesInWindows, RepliesInWindows)
  PIMO_CONFINED_SHARED_OBSERVABLE(pimo::ui::ComposerDraftList, drafts, Drafts)
  PIMO_CONFINED_SHARED_OBSERVABLE(pimo::ui::OutboxItemList, outbox, Outbox)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalOutboxItems, outboxOverview, OutboxOverview)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::ComposerCenterLoadState, loadState, LoadState)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, activeAccountFilter, ActiveAccountFilter)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, actionQueueId, ActionQueueId)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, actionDraftId, ActionDraftId)
  PIMO_CONFINED_OBSERVABLE(pimo::ui::OptionalText, actionError, ActionError)

 public:
  ComposerCenterModel(std::shared_ptr<ComposerRepository> repository, Clock& clock, QObject* parent = nullptr);
  ~ComposerCenterModel() override;

  const std::shared_ptr<ComposerRepository>& repository() const { return repository_; }
  Clock& clock() const { return *clock_; }

  // New composers over the centre's repository and clock (not yet registered).
  ComposerPointer makeComposer(const ComposerSeed& seed) const;
  ComposerPointer makeComposer(const wire::ComposerDraft& draft) const;

  // The registry.
  const std::map<QUuid, ComposerPointer>& activeComposers() const { return activeComposers_; }
  ComposerPointer composer(const QUuid& id) const;
  ComposerPointer composerForDraftID(const QString& draftID) const;
  QUuid registerComposer(ComposerPointer composer);
  void unregisterComposer(const QUuid& id);
  // Its window went away: saves the composer when it holds unsaved edits,
  // then forgets it. A composer whose save fails stays registered, so the
  // save before quitting tries again.
  Task<void> closeComposer(QUuid id);

  // Openers of a composer window: each makes and registers the composer and
  // answers its id, which the caller opens as the "composer" window.
  QUuid openNewMessage(const QString& accountID);
  QUuid openReply(const QString& accountID, const wire::MailThreadDetail& thread);
  QUuid openReplyAll(const QString& accountID, const QStringList& ownAddresses, const wire::MailThreadDetail& thread);
  QUuid openForward(const QString& accountID, const wire::MailThreadDetail& thread);
  // None when the URL is not a mailto link.
  std::optional<QUuid> openMailto(const QUrl& url, const QString& accountID);

  // Inline replies, by the key mailThreadKey(accountID, threadID).
  ComposerPointer inlineReply(const QString& key) const;
  void markReplyOpenedInWindow(const ComposerModel& composer);
  // Reuses or makes the conversation's inline reply; throws the core
  // client's error of "drafts.list" or InlineReplyError::draftConflict.
  Task<ComposerPointer> startInlineReply(QString accountID, wire::MailThreadDetail thread);

  // Termination.
  bool hasUnsavedComposers() const;
  // True when every composer that needed it was saved.
  Task<bool> saveComposersBeforeTermination();

  // Every core event, after the mailbox's.
  void handleCoreEvent(const wire::CoreEvent& event);

  // The Drafts and Outbox lists of one account (none: every account).
  Task<void> reload(OptionalText accountFilter);
  Task<void> refreshOutboxOverview();
  // Refreshes the overview now and then every `interval` until the task is
  // cancelled.
  Task<void> scheduleOverviewRefresh(std::chrono::milliseconds interval);
  // Counts of the overview; none while there is none.
  std::optional<int> activeOutboxItems() const;
  std::optional<int> failedOutboxItems() const;
  // The message still in its undo window: queued, due later than now and
  // scheduled at most kSendingSoonWindowMs after it was made.
  std::optional<wire::OutboxItem> scheduledOutboxItems() const;

  // The actions; each reloads with `accountFilter` as it ends. undoSend and
  // resolveUnknownDelivery answer a registered composer holding the message
  // (the caller opens its window), or none.
  Task<ComposerPointer> undoSend(wire::OutboxItem item, OptionalText accountFilter);
  Task<void> retry(wire::OutboxItem item, OptionalText accountFilter);
  Task<void> reconcile(wire::OutboxItem item, OptionalText accountFilter);
  Task<ComposerPointer> resolveUnknownDelivery(wire::OutboxItem item, OptionalText accountFilter);
  Task<void> cancelQueued(wire::OutboxItem item, OptionalText accountFilter);
  Task<void> resolveConflict(wire::ComposerDraft draft, QString resolution, OptionalText accountFilter);
  void clearAction() { setActionQueueId(std::nullopt); }
  void clearDraftAction() { setActionDraftId(std::nullopt); }

  // Requests started so far, for recognising stale replies.
  std::uint64_t mailboxRequestID() const { return mailboxRequestID_; }
  std::uint64_t overviewRequestID() const { return overviewRequestID_; }

 private:
  Task<void> debouncedOverviewRefresh();
  Task<void> debouncedReload(OptionalText accountFilter);
  bool startsOutboxAction(const wire::OutboxItem& item, bool precondition);
  ComposerPointer registerFetched(const wire::ComposerDraft& draft);
  void takeSyncStates();

  std::shared_ptr<ComposerRepository> repository_;
  Clock* clock_;
  std::map<QUuid, ComposerPointer> activeComposers_;
  std::uint64_t mailboxRequestID_ = 0;
  std::uint64_t overviewRequestID_ = 0;
  std::uint64_t appliedOverviewRequestID_ = 0;
  TaskHandle eventRefreshTask_;
  TaskHandle overviewRefreshTask_;
};

}  // namespace pimo::ui
