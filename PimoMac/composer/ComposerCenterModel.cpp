/*
 * Keeps the open composers in one table by id, and beside it two properties that hold ids only:
 * which composer is the inline reply of a conversation, and which replies are shown in windows.
 * The open functions build a composer from a seed and register it; unregisterComposer takes an id
 * out of all three places. Closing and starting an inline reply are coroutines, so the model may
 * change or be destroyed while they wait, and they check for that before using it again.
 */
#include "PimoMac/composer/ComposerCenterModel.h"

#include <vector>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

// A finished composer may still be registered; startInlineReply treats it as absent and replaces
// it.
bool isFinished(const ComposerModel& composer) { return composer.didSend() || composer.didDiscard(); }
// A running save counts too, so such a composer is not dropped to make room, and closing it first
// awaits saveBeforeClose.
bool needsSave(const ComposerModel& composer) { return composer.isDirty() || composer.isSaveInFlight(); }

}  // namespace

QString InlineReplyError::description() const {
  return tr("This conversation has a draft conflict. Review it in Drafts before starting another reply.");
}

// The clock is borrowed: only its address is kept, and it is handed to each composer made here, so
// it must outlive this model.
ComposerCenterModel::ComposerCenterModel(std::shared_ptr<ComposerRepository> repository, Clock& clock,
                                         QObject* parent)
    : QObject(parent), repository_(std::move(repository)), clock_(&clock) {}

ComposerCenterModel::~ComposerCenterModel() = default;

// The composer is not registered yet; until registerComposer has run, no lookup by id or draft
// finds it.
ComposerPointer ComposerCenterModel::makeComposer(const ComposerSeed& seed) const {
  return std::make_shared<ComposerModel>(repository_, seed, *clock_);
}

ComposerPointer ComposerCenterModel::makeComposer(const wire::ComposerDraft& draft) const {
  return std::make_shared<ComposerModel>(repository_, draft, *clock_);
}

ComposerPointer ComposerCenterModel::composer(const QUuid& id) const {
  const auto found = activeComposers_.find(id);
  return found == activeComposers_.end() ? nullptr : found->second;
}

ComposerPointer ComposerCenterModel::composerForDraftID(const QString& draftID) const {
  for (const auto& [id, composer] : activeComposers_)
    if (composer->draftId() == draftID) return composer;
  return nullptr;
}

QUuid ComposerCenterModel::registerComposer(ComposerPointer composer) {
  // The id is read before the pointer is moved into the table, which leaves the parameter empty.
  // The composer must not be null.
  const QUuid id = composer->id();
  activeComposers_[id] = std::move(composer);
  return id;
}

// Only the table's share of the composer is released; a caller that holds a pointer keeps it
// alive. An unknown id is harmless to the table.
void ComposerCenterModel::unregisterComposer(const QUuid& id) {
  activeComposers_.erase(id);
  InlineReplyMap replies = inlineReplies();
  // Matched by value, because the map is keyed by conversation and the same composer could stand
  // under more than one key.
  replies.removeIf([&](const auto& entry) { return entry.value() == id; });
  ComposerIDSet windows = repliesInWindows();
  windows.remove(id);
  PropertyUpdateGroup group;
  setInlineReplies(replies);
  setRepliesInWindows(windows);
}

Task<void> ComposerCenterModel::closeComposer(QUuid id) {
  // Becomes null if the model is destroyed during the save, and is tested before any member is
  // touched. The id is taken by value so that it outlives the wait, and closing keeps the composer
  // alive.
  QPointer<ComposerCenterModel> self(this);
  const ComposerPointer closing = composer(id);
  if (!closing) co_return;
  if (needsSave(*closing)) {
    const bool saved = co_await closing->saveBeforeClose();
    // After a failed save the composer stays registered, with its text still open.
    if (!self || !saved) co_return;
  }
  unregisterComposer(id);
}

QUuid ComposerCenterModel::openNewMessage(const QString& accountID) {
  return registerComposer(makeComposer(ComposerSeed::blank(accountID)));
}

QUuid ComposerCenterModel::openReply(const QString& accountID, const wire::MailThreadDetail& thread) {
  return registerComposer(makeComposer(ComposerSeed::reply(accountID, thread)));
}

QUuid ComposerCenterModel::openReplyAll(const QString& accountID, const QStringList& ownAddresses,
                                        const wire::MailThreadDetail& thread) {
  return registerComposer(makeComposer(ComposerSeed::replyAll(accountID, ownAddresses, thread)));
}

QUuid ComposerCenterModel::openForward(const QString& accountID, const wire::MailThreadDetail& thread) {
  return registerComposer(makeComposer(ComposerSeed::forwardedMessageBody(accountID, thread)));
}

std::optional<QUuid> ComposerCenterModel::openMailto(const QUrl& url, const QString& accountID) {
  const auto seed = ComposerSeed::fromMailtoURL(url, accountID);
  // A URL that yields no seed registers nothing.
  if (!seed) return std::nullopt;
  return registerComposer(makeComposer(*seed));
}

// Null both for a conversation without a reply and for an id that is no longer in the table.
ComposerPointer ComposerCenterModel::inlineReply(const QString& key) const {
  const InlineReplyMap replies = inlineReplies();
  const auto found = replies.constFind(key);
  if (found == replies.constEnd()) return nullptr;
  return composer(*found);
}

void ComposerCenterModel::markReplyOpenedInWindow(const ComposerModel& composer) {
  ComposerIDSet windows = repliesInWindows();
  windows.insert(composer.id());
  setRepliesInWindows(windows);
}

// Tries in turn the reply already open, a composer that holds the newest stored draft, that draft
// in a new composer, and last a fresh reply. The arguments are taken by value since they are used
// after the wait.
Task<ComposerPointer> ComposerCenterModel::startInlineReply(QString accountID, wire::MailThreadDetail thread) {
  QPointer<ComposerCenterModel> self(this);
  const QString threadID = QString::fromStdString(thread.threadId);
  const QString key = mailThreadKey(accountID, threadID);
  if (ComposerPointer open = inlineReply(key); open && !isFinished(*open)) co_return open;

  // A share of its own keeps the repository alive during the call even if the model goes.
  auto repository = repository_;
  const wire::DraftListResponse listed = co_await repository->listDrafts(accountID.toStdString());
  if (!self) throw TaskAbandoned();

  const std::string account = accountID.toStdString();
  const wire::ComposerDraft* chosen = nullptr;
  for (const auto& draft : listed.drafts) {
    if (draft.accountId != account || draft.inReplyToThreadId != thread.threadId) continue;
    // Any conflicted draft of this conversation ends the start, even if a newer one without
    // conflict was already chosen.
    if (draft.conflictRole || draft.syncState == "conflicted") throw InlineReplyError::draftConflict();
    // Points into listed, which lives as long as the coroutine. Times 100, 300, 200 choose 300; on
    // a tie the first listed stays.
    if (!chosen || draft.updatedAtMs > chosen->updatedAtMs) chosen = &draft;
  }

  // The list call suspended us: another start may have made the reply.
  if (ComposerPointer open = inlineReply(key); open && !isFinished(*open)) co_return open;

  if (chosen) {
    // The draft may already be open elsewhere, so that composer becomes the inline reply instead
    // of a second one editing the same draft.
    if (ComposerPointer holding = composerForDraftID(QString::fromStdString(chosen->draftId))) {
      InlineReplyMap replies = inlineReplies();
      replies.insert(key, holding->id());
      PropertyUpdateGroup group;
      setInlineReplies(replies);
      if (holding->hasAttachedWindow()) markReplyOpenedInWindow(*holding);
      co_return holding;
    }
  }

  // Make room: one idle inline reply, not in a window, goes.
  const InlineReplyMap current = inlineReplies();
  // At most one reply is dropped per start. If all are in windows, unsaved or saving, none goes
  // and the map grows past the limit.
  if (current.size() >= kInlineReplyLimit) {
    const ComposerIDSet windows = repliesInWindows();
    // Walks a copy, so the id passed by reference stays valid while unregisterComposer rewrites
    // the property.
    for (auto entry = current.constBegin(); entry != current.constEnd(); ++entry) {
      if (entry.key() == key || windows.contains(entry.value())) continue;
      const ComposerPointer candidate = composer(entry.value());
      if (!candidate || needsSave(*candidate)) continue;
      unregisterComposer(entry.value());
      break;
    }
  }
  if (ComposerPointer stale = inlineReply(key); stale && isFinished(*stale)) unregisterComposer(stale->id());

  ComposerPointer created = chosen ? makeComposer(*chosen) : makeComposer(ComposerSeed::reply(accountID, thread));
  registerComposer(created);
  // Read again, because the steps above may have removed entries; inserting into the older copy
  // would bring them back.
  InlineReplyMap replies = inlineReplies();
  replies.insert(key, created->id());
  setInlineReplies(replies);
  // Registered before this wait, so a second start for the same conversation finds this composer.
  // No member is used afterwards, hence no check of self.
  co_await created->loadIdentities();
  co_return created;
}

bool ComposerCenterModel::hasUnsavedComposers() const {
  for (const auto& [id, composer] : activeComposers_)
    if (needsSave(*composer)) return true;
  return false;
}

Task<bool> ComposerCenterModel::saveComposersBeforeTermination() {
  // The pointers are copied first because the table may change during the waits; the copies also
  // keep the composers alive.
  std::vector<ComposerPointer> composers;
  for (const auto& [id, composer] : activeComposers_) composers.push_back(composer);
  bool allSaved = true;
  for (const ComposerPointer& composer : composers) {
    if (!needsSave(*composer)) continue;
    const bool saved = co_await composer->saveBeforeClose();
    // The save is awaited before the results are combined, so one failure does not keep later
    // composers from being saved. With nothing to save the answer is true.
    allSaved = allSaved && saved;
  }
  co_return allSaved;
}

}  // namespace pimo::ui

#include "moc_ComposerCenterModel.cpp"
