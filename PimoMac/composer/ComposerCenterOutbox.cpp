// ComposerCenterModel's list side: the Drafts and Outbox lists, the outbox
// overview of every account, the core events that refresh them, and the
// actions on a queued message or a draft in conflict.
#include <QtCore/QHash>
#include <QtCore/QPointer>

#include <algorithm>

#include "PimoMac/composer/ComposerCenterModel.h"
#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/support/Localization.h"

namespace pimo::ui {

namespace {

// None stays none, which asks the repository for every account; it does not become an empty
// account id.
std::optional<std::string> sOptional(const OptionalText& text) {
  if (!text) return std::nullopt;
  return text->toStdString();
}

}  // namespace

// The state's number is the index into the names, so the two must keep the same order: failed is 3
// and gives "failed". A new case needs its name here at the same place, or the read runs past the
// array.
const char* loadStateName(const ComposerCenterLoadState& state) {
  static constexpr const char* names[] = {"idle", "loading", "loaded", "failed"};
  return names[static_cast<int>(state.which)];
}

// ---- The lists ---------------------------------------------------------------------------

Task<void> ComposerCenterModel::reload(OptionalText accountFilter) {
  QPointer<ComposerCenterModel> self(this);
  // Taken before anything is awaited, so a later reload makes this one stale at once. With two
  // calls running as 1 and 2, the first finds 2 in the member when it resumes and leaves the lists
  // and the state to the second.
  const std::uint64_t request = ++mailboxRequestID_;
  setActiveAccountFilter(accountFilter);
  setLoadState({ComposerCenterLoadState::Case::loading, {}});
  const CancellationToken token = co_await currentTaskToken();
  auto repository = repository_;
  // Both requests are on their way before either is awaited.
  Task<wire::DraftListResponse> draftsCall = repository->listDrafts(sOptional(accountFilter));
  Task<wire::OutboxListResponse> outboxCall = repository->listOutbox(sOptional(accountFilter), std::nullopt);
  // The handle is taken now because the call itself is moved into its co_await below, while the
  // failure path has to cancel it before awaiting it.
  const TaskHandle outboxHandle = outboxCall.handle();
  std::optional<wire::DraftListResponse> listedDrafts;
  std::optional<wire::OutboxListResponse> listedOutbox;
  // A handler may not contain co_await, so each catch only keeps the text and the code after it
  // decides what to do.
  std::optional<QString> failure;
  try {
    listedDrafts = co_await std::move(draftsCall);
  } catch (...) {
    failure = errorDescription(std::current_exception());
  }
  if (failure) {
    outboxHandle.cancel();
    try {
      // The cancelled call is still awaited to its end. Whatever it answers or throws is dropped,
      // and the text from the drafts request remains the one reported.
      co_await std::move(outboxCall);
    } catch (...) {
    }
  } else {
    try {
      listedOutbox = co_await std::move(outboxCall);
    } catch (...) {
      failure = errorDescription(std::current_exception());
    }
  }
  // The centre may have been destroyed while the replies were out. This test has to come before
  // any member is read, the request number included.
  if (!self) co_return;
  if (mailboxRequestID_ != request || token.isCancelled()) co_return;
  if (failure) {
    // Only the state changes: the lists from the last successful load stay in place.
    setLoadState(ComposerCenterLoadState::failed(*failure));
    co_return;
  }
  // One change for whoever follows the lists: both lists and the state
  // together. The lists are moved in (they hold every draft's body).
  PropertyUpdateGroup group;
  // Without a failure both optionals hold a value, so they can be dereferenced unchecked.
  setDrafts(std::move(listedDrafts->drafts));
  setOutbox(std::move(listedOutbox->items));
  // Reads the drafts just stored, so it has to follow setDrafts.
  takeSyncStates();
  setLoadState({ComposerCenterLoadState::Case::loaded, {}});
}

// Idle open composers show the sync state the list reports for their draft.
void ComposerCenterModel::takeSyncStates() {
  if (activeComposers_.empty()) return;
  QHash<QString, QString> syncStates;
  for (const auto& draft : *m_drafts.value())
    syncStates.insert(QString::fromStdString(draft.draftId), QString::fromStdString(draft.syncState));
  for (const auto& [id, composer] : activeComposers_) {
    // A composer whose draft is not in the list, for example one of another account under a
    // filter, keeps the state it has.
    const auto listed = syncStates.constFind(composer->draftId());
    if (listed == syncStates.constEnd()) continue;
    // With unsaved edits or a save under way, the listed state may describe an older copy than the
    // one the composer holds.
    if (composer->isDirty() || composer->isSaveInFlight()) continue;
    if (!std::holds_alternative<composer_state::Editing>(composer->state())) continue;
    // The status follows a change of the sync state only: an outcome just
    // shown (a scheduled send taken back) stays while the state holds.
    if (composer->draftSyncState() == *listed) continue;
    PropertyUpdateGroup group;
    composer->setDraftSyncState(*listed);
    // Asked for after the sync state is set, so that the text describes the new state.
    const QString status = composer->saveStatusText();
    if (composer->statusMessage() != status) composer->setStatusMessage(status);
  }
}

Task<void> ComposerCenterModel::refreshOutboxOverview() {
  QPointer<ComposerCenterModel> self(this);
  const std::uint64_t request = ++overviewRequestID_;
  auto repository = repository_;
  OptionalOutboxItems items;
  try {
    items = (co_await repository->listOutbox(std::nullopt, std::nullopt)).items;
  } catch (...) {
    // A failed request counts as a reply without items. The overview becomes none, and the counts
    // turn to none instead of showing old numbers.
    items.reset();
  }
  // Replies are taken in the order their requests were made: a reply that
  // a later one has already overtaken is dropped, but one whose later
  // request is still out is shown, so the caller who awaited it sees it.
  if (!self || request < appliedOverviewRequestID_) co_return;
  // If requests 1 and 2 are out and 2 returns first, this becomes 2 and the reply to 1 is dropped.
  // If 1 returns first, it is shown and 2 replaces it later.
  appliedOverviewRequestID_ = request;
  setOutboxOverview(std::move(items));
}

// The pause starts when a refresh has ended, not when it began: with an interval of 10 s and a
// reply that takes 2 s, requests start 12 s apart. The loop holds no strong reference to the
// centre and tests the guard after each wait.
Task<void> ComposerCenterModel::scheduleOverviewRefresh(std::chrono::milliseconds interval) {
  QPointer<ComposerCenterModel> self(this);
  const CancellationToken token = co_await currentTaskToken();
  co_await refreshOutboxOverview();
  while (self && !token.isCancelled()) {
    if (!co_await clock_->sleepFor(interval, token)) co_return;
    if (!self || token.isCancelled()) co_return;
    co_await refreshOutboxOverview();
  }
}

// None means the overview has not been loaded or its last applied request failed; zero means it
// was loaded and nothing is queued or sending.
std::optional<int> ComposerCenterModel::activeOutboxItems() const {
  const OptionalOutboxItems overview = outboxOverview();
  if (!overview) return std::nullopt;
  return static_cast<int>(std::count_if(overview->begin(), overview->end(), [](const wire::OutboxItem& item) {
    return item.status == "queued" || item.status == "sending";
  }));
}

// A message whose delivery is unknown counts here along with the failed ones.
std::optional<int> ComposerCenterModel::failedOutboxItems() const {
  const OptionalOutboxItems overview = outboxOverview();
  if (!overview) return std::nullopt;
  return static_cast<int>(std::count_if(overview->begin(), overview->end(), [](const wire::OutboxItem& item) {
    return item.status == "failed" || item.status == "deliveryUnknown";
  }));
}

// Answers the first match in the order of the overview, which need not be the one due soonest.
std::optional<wire::OutboxItem> ComposerCenterModel::scheduledOutboxItems() const {
  const OptionalOutboxItems overview = outboxOverview();
  if (!overview) return std::nullopt;
  const std::int64_t now = clock_->wallNow().toMSecsSinceEpoch();
  for (const auto& item : *overview) {
    if (item.status != "queued" || !item.scheduledAtMs) continue;
    // A message made at 100000 and scheduled for 110000 has a delay of 10000, within the 20000
    // allowed, so it matches at 105000. At 110000 it no longer does, because the due time must be
    // strictly later than now. One scheduled an hour ahead never matches, however close its time
    // comes.
    if (*item.scheduledAtMs > now && *item.scheduledAtMs - item.createdAtMs <= kSendingSoonWindowMs) return item;
  }
  return std::nullopt;
}

// ---- Core events -------------------------------------------------------------------------

void ComposerCenterModel::handleCoreEvent(const wire::CoreEvent& event) {
  const bool draftsChanged = event.event == "mail.draftsChanged";
  if (!draftsChanged && !event.event.starts_with("send.")) return;
  // Each event cancels the waiting refresh and starts the pause again: events at 0, 100 and 200 ms
  // lead to one refresh at about 350 ms.
  overviewRefreshTask_.cancel();
  Task<void> overview = debouncedOverviewRefresh();
  overviewRefreshTask_ = overview.handle();
  if (!draftsChanged) return;
  // A payload without a text accountId ends here, with the overview refresh already under way.
  const auto account = event.payload.find("accountId");
  if (account == event.payload.end()) return;
  const auto* accountID = std::get_if<std::string>(&account->second.value);
  if (!accountID) return;
  const OptionalText filter = activeAccountFilter();
  // Without a filter the lists cover every account, so an event of any account passes.
  if (filter && filter->toStdString() != *accountID) return;
  // This task is separate from the overview's, so "send.*" events that follow do not put off the
  // reload of the lists.
  eventRefreshTask_.cancel();
  Task<void> lists = debouncedReload(filter);
  eventRefreshTask_ = lists.handle();
}

Task<void> ComposerCenterModel::debouncedOverviewRefresh() {
  const CancellationToken token = co_await currentTaskToken();
  if (!co_await clock_->sleepFor(kComposerCenterEventDebounce, token)) co_return;
  co_await refreshOutboxOverview();
}

Task<void> ComposerCenterModel::debouncedReload(OptionalText accountFilter) {
  const CancellationToken token = co_await currentTaskToken();
  if (!co_await clock_->sleepFor(kComposerCenterEventDebounce, token)) co_return;
  co_await reload(std::move(accountFilter));
}

// ---- Actions -----------------------------------------------------------------------------

bool ComposerCenterModel::startsOutboxAction(const wire::OutboxItem& item, bool precondition) {
  if (!precondition || actionQueueId()) return false;
  PropertyUpdateGroup group;
  setActionQueueId(QString::fromStdString(item.queueId));
  setActionError(std::nullopt);
  return true;
}

// Does not look for a composer that already holds the draft; a caller whose draft may be open has
// to search first.
ComposerPointer ComposerCenterModel::registerFetched(const wire::ComposerDraft& draft) {
  ComposerPointer composer = makeComposer(draft);
  registerComposer(composer);
  return composer;
}

Task<ComposerPointer> ComposerCenterModel::undoSend(wire::OutboxItem item, OptionalText accountFilter) {
  QPointer<ComposerCenterModel> self(this);
  if (!startsOutboxAction(item, item.status == "queued" && item.canCancel)) co_return nullptr;
  // The message of a composer still open (its window counts down to the
  // send) goes back into that composer, as its own Undo Send does: a new
  // composer of the restored draft would leave the open one waiting for a
  // send that no longer comes.
  ComposerPointer holder;
  for (const auto& [id, open] : activeComposers_)
    if (open->scheduledQueueID() == QString::fromStdString(item.queueId)) holder = open;
  if (holder) {
    // The local pointer keeps the composer alive through the awaits, even if it is unregistered
    // meanwhile.
    co_await holder->cancelScheduledSend();
    if (!self) co_return nullptr;
    co_await reload(accountFilter);
    if (!self) co_return nullptr;
    co_await refreshOutboxOverview();
    if (!self) co_return nullptr;
    clearAction();
    // A refused undo leaves the composer scheduled, its status saying so.
    co_return holder->scheduledQueueID() ? nullptr : holder;
  }
  auto repository = repository_;
  std::optional<wire::DraftGetResponse> fetched;
  QString failure;
  try {
    // A fresh draft id goes with the request, but the draft is then fetched by the id the response
    // names.
    const wire::OutboxUndoResponse undone = co_await repository->undoSend(item.queueId, newDraftId().toStdString());
    fetched = co_await repository->getDraft(undone.draftId);
  } catch (...) {
    failure = errorDescription(std::current_exception());
  }
  if (!self) co_return nullptr;
  if (!fetched) {
    co_await refreshOutboxOverview();
    if (!self) co_return nullptr;
    setActionError(failure);
    clearAction();
    co_return nullptr;
  }
  // The action stays claimed through both refreshes, so no other Outbox action can start from the
  // outdated list.
  co_await reload(accountFilter);
  if (!self) co_return nullptr;
  co_await refreshOutboxOverview();
  if (!self) co_return nullptr;
  ComposerPointer composer = registerFetched(fetched->draft);
  clearAction();
  co_return composer;
}

Task<void> ComposerCenterModel::retry(wire::OutboxItem item, OptionalText accountFilter) {
  QPointer<ComposerCenterModel> self(this);
  if (!startsOutboxAction(item, item.canRetry)) co_return;
  auto repository = repository_;
  std::optional<QString> failure;
  try {
    co_await repository->retrySend(item.queueId);
  } catch (...) {
    failure = errorDescription(std::current_exception());
  }
  if (!self) co_return;
  // Runs after a failure too, so the list shows where the message stands now before the error text
  // appears.
  co_await reload(accountFilter);
  if (!self) co_return;
  if (failure) setActionError(failure);
  clearAction();
}

Task<void> ComposerCenterModel::reconcile(wire::OutboxItem item, OptionalText accountFilter) {
  QPointer<ComposerCenterModel> self(this);
  if (!startsOutboxAction(item, item.canReconcile)) co_return;
  auto repository = repository_;
  OptionalText notice;
  try {
    const wire::OutboxReconcileResponse checked = co_await repository->reconcileSend(item.queueId);
    // Finding no copy is a normal answer, not an exception. Its text depends on the delivery stage
    // the item had when the action started, and it shares actionError with real failures.
    if (!checked.found)
      notice = item.deliveryStage == "sent_copy_pending"
                   ? tr("Message was delivered, but its Sent copy is still pending.")
                   : tr("No matching Sent copy was found yet. Delivery is still unknown.");
  } catch (...) {
    notice = errorDescription(std::current_exception());
  }
  if (!self) co_return;
  co_await reload(accountFilter);
  if (!self) co_return;
  if (notice) setActionError(notice);
  clearAction();
}

Task<ComposerPointer> ComposerCenterModel::resolveUnknownDelivery(wire::OutboxItem item, OptionalText accountFilter) {
  QPointer<ComposerCenterModel> self(this);
  const bool possible = item.status == "deliveryUnknown" && (item.canCreateReplacementDraft || item.replacementDraftId);
  if (!startsOutboxAction(item, possible)) co_return nullptr;
  auto repository = repository_;
  std::optional<wire::DraftGetResponse> fetched;
  QString failure;
  try {
    std::string draftID;
    // An existing replacement is opened again; asking the core is only for an item that has none
    // yet.
    if (item.replacementDraftId) {
      draftID = *item.replacementDraftId;
    } else {
      const wire::OutboxResolveUnknownResponse resolved =
          co_await repository->resolveUnknownSend(item.queueId, "createReplacementDraft");
      draftID = resolved.draftId;
    }
    fetched = co_await repository->getDraft(draftID);
  } catch (...) {
    failure = errorDescription(std::current_exception());
  }
  if (!self) co_return nullptr;
  // Comes before the failure test because the replacement may have been created even though
  // fetching it failed, and the lists should then show it.
  co_await reload(accountFilter);
  if (!self) co_return nullptr;
  if (!fetched) {
    setActionError(failure);
    clearAction();
    co_return nullptr;
  }
  // A replacement already open in a window is that window's composer.
  ComposerPointer composer = composerForDraftID(QString::fromStdString(fetched->draft.draftId));
  // No suspension lies between the search and the registration, so no other composer of this draft
  // can be registered in between.
  if (!composer) composer = registerFetched(fetched->draft);
  clearAction();
  co_return composer;
}

Task<void> ComposerCenterModel::cancelQueued(wire::OutboxItem item, OptionalText accountFilter) {
  QPointer<ComposerCenterModel> self(this);
  if (!startsOutboxAction(item, item.canCancel)) co_return;
  auto repository = repository_;
  std::optional<QString> failure;
  try {
    co_await repository->cancelSend(item.queueId);
  } catch (...) {
    failure = errorDescription(std::current_exception());
  }
  if (!self) co_return;
  if (failure) {
    setActionError(failure);
    clearAction();
    co_return;
  }
  co_await reload(accountFilter);
  if (!self) co_return;
  clearAction();
}

Task<void> ComposerCenterModel::resolveConflict(wire::ComposerDraft draft, QString resolution,
                                                OptionalText accountFilter) {
  QPointer<ComposerCenterModel> self(this);
  // Only the local side of a conflict can be resolved, and a refusal is silent. The slot is
  // separate from the Outbox one, so both kinds of action may run together, though they share
  // actionError and starting either clears it.
  if (!draft.conflictGroupId || draft.conflictRole != std::optional<std::string>("local") || actionDraftId())
    co_return;
  {
    PropertyUpdateGroup group;
    setActionDraftId(QString::fromStdString(draft.draftId));
    setActionError(std::nullopt);
  }
  auto repository = repository_;
  std::optional<QString> failure;
  try {
    // The group id was tested on entry. The draft is a by-value parameter held in the coroutine,
    // so it stays valid across the awaits.
    co_await repository->resolveConflict(draft.draftId, *draft.conflictGroupId, resolution.toStdString());
  } catch (...) {
    failure = errorDescription(std::current_exception());
  }
  if (!self) co_return;
  co_await reload(accountFilter);
  if (!self) co_return;
  if (failure) setActionError(failure);
  clearDraftAction();
}

}  // namespace pimo::ui
