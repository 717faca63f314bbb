/*
 * Builds JSON payloads for named application events and delivers them through one process-wide
 * sink. A typed emitter fills a payload and calls emit, which holds the sink slot's lock while the
 * sink works. BridgeEventSink serialises the event with event_text and offers it to an
 * EventChannel, which hands it to a waiting reader, queues it or refuses it. The channel's queue
 * and reader list share one mutex, and reader callbacks run after that mutex is released. Sync
 * progress takes a second route as well: an observer kept in its own slot is called before the
 * event is built, whether or not a sink is installed.
 */
#include "core/events.h"

#include <chrono>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "core/environment.h"
#include "core/logging.h"
#include "core/metrics.h"
#include "core/text.h"

namespace pimo::events {
namespace {

// Emitters take the mutex shared and can run side by side; replacing the sink takes it
// exclusively.
struct SinkSlot {
  std::shared_mutex mutex;
  std::unique_ptr<EventSink> sink;
};

// The slot is allocated once and never deleted, so a thread that still emits while static objects
// are being destroyed finds a live mutex. It also means process exit does not destroy the sink;
// only set_event_sink does.
SinkSlot& sink_slot() {
  static SinkSlot* slot = new SinkSlot();
  return *slot;
}

// The answer may be out of date as soon as the lock is released. It serves to skip work, and emit
// tests the sink again for itself.
bool sink_installed() {
  auto& slot = sink_slot();
  std::shared_lock lock(slot.mutex);
  return slot.sink != nullptr;
}

struct ObserverSlot {
  std::mutex mutex;
  // Shared so that a progress event takes a reference, not a copy of the
  // function, under the lock.
  std::shared_ptr<const SyncProgressObserver> observer;
};

ObserverSlot& observer_slot() {
  static ObserverSlot* slot = new ObserverSlot();
  return *slot;
}

using json = nlohmann::json;

// The account id appears twice: under "taskId", the key that the payloads of all typed emitters
// share, and under its own name.
json account_payload(const std::string& account_id) { return json{{"taskId", account_id}, {"accountId", account_id}}; }
json scope_payload(const std::string& scope_id) { return json{{"taskId", scope_id}, {"scopeId", scope_id}}; }

// An absent value becomes an explicit null, so the key stays in the payload instead of
// disappearing.
template <class T>
json optional_json(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Clamps before the cast, because a direct cast of -1 would wrap to 18446744073709551615.
std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

}  // namespace

// A null `sink` uninstalls the current one, after which emit drops events. The exclusive lock is
// granted only once emits in flight have finished, so no thread is still inside the previous sink
// when it is destroyed.
void set_event_sink(std::unique_ptr<EventSink> sink) {
  std::unique_ptr<EventSink> previous;
  {
    auto& slot = sink_slot();
    std::unique_lock lock(slot.mutex);
    previous = std::move(slot.sink);
    slot.sink = std::move(sink);
  }
  // The previous sink (and with it its channel's sending end) goes here,
  // outside the lock.
}

void emit(std::string_view event, nlohmann::json payload) {
  auto& slot = sink_slot();
  // Held until the sink returns, which keeps the sink alive during the call. Code that runs inside
  // a sink's emit must therefore not call set_event_sink on the same thread, since that needs the
  // same mutex exclusively.
  std::shared_lock lock(slot.mutex);
  if (!slot.sink) return;
  slot.sink->emit(event, std::move(payload));
}

std::int64_t now_unix_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                environment::process_default()->wall_now().time_since_epoch())
                .count();
  // A clock set before 1970 gives a negative count, which is reported as 0.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// For example, the name "mail.draftsChanged", the payload {"taskId":"a"} and the time 5 give
// {"event":"mail.draftsChanged","meta":{"serverTs":5},"payload":{"taskId":"a"}}. Invalid UTF-8 in
// a string is written as U+FFFD; with the default strict handler dump would throw and the emitter
// with it.
std::string event_text(std::string_view event, const nlohmann::json& payload, std::int64_t server_ts_ms) {
  // The three members written in byte order of their names, as the object
  // would dump them, without copying the payload into an outer object.
  constexpr auto replace = nlohmann::json::error_handler_t::replace;
  std::string out = "{\"event\":";
  out += json(event).dump(-1, ' ', false, replace);
  out += ",\"meta\":{\"serverTs\":";
  out += std::to_string(server_ts_ms);
  out += "},\"payload\":";
  out += payload.dump(-1, ' ', false, replace);
  out += '}';
  return out;
}

// ---- EventChannel ---------------------------------------------------------------

EventChannel::SendResult EventChannel::try_send(std::string text) {
  std::function<void(std::string)> reader;
  {
    std::lock_guard lock(mutex_);
    // Tested first, so sends after close_receiver are not added to dropped_; no reader is left to
    // be told of them.
    if (receiver_closed_) return SendResult::ReceiverClosed;
    if (!readers_.empty()) {
      reader = std::move(readers_.front());
      readers_.pop_front();
    } else {
      if (queue_.size() >= capacity_) {
        // The new text is the one discarded; those already queued keep their place. The count
        // waits here until receive frees a slot for the marker.
        ++dropped_;
        return SendResult::Full;
      }
      queue_.push_back(std::move(text));
      return SendResult::Sent;
    }
  }
  // Called after the lock is released, so the reader may call receive again at once without
  // deadlocking on mutex_.
  reader(std::move(text));
  return SendResult::Sent;
}

void EventChannel::receive(std::function<void(std::string)> done) {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
      text = std::move(queue_.front());
      queue_.pop_front();
      // Must follow the pop, which makes the room the marker needs.
      queue_drop_marker_locked();
    } else if (!sender_closed_ && !receiver_closed_) {
      // Reached only with an empty queue and both ends open; try_send or one of the close methods
      // calls `done` later.
      readers_.push_back(std::move(done));
      return;
    }
  }
  // With nothing queued and an end closed, `text` is still empty. That marks the end of the stream
  // unambiguously, because an event text starts with "{".
  done(std::move(text));
}

// The caller holds mutex_. With a capacity of 256 and 3 drops, a receive takes the queue to 255
// and the marker with "dropped":3 fills it to 256 again. A send before the next receive is then
// refused and starts a new count at 1.
void EventChannel::queue_drop_marker_locked() {
  if (dropped_ == 0 || queue_.size() >= capacity_) return;
  queue_.push_back(event_text(kEventsDroppedEvent, nlohmann::json{{"dropped", dropped_}}, now_unix_ms()));
  dropped_ = 0;
}

// The queue is left alone, so receive goes on delivering its texts and gives "" only after the
// last. The waiting readers are swapped out under the lock and called outside it, so each is
// called once and may use the channel again.
void EventChannel::close_sender() {
  std::deque<std::function<void(std::string)>> readers;
  {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
    // Waiting readers imply an empty queue: the stream has ended for them.
    readers.swap(readers_);
  }
  for (auto& r : readers) r(std::string());
}

void EventChannel::close_receiver() {
  std::deque<std::function<void(std::string)>> readers;
  {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    queue_.clear();
    readers.swap(readers_);
  }
  for (auto& r : readers) r(std::string());
}

std::size_t EventChannel::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// ---- BridgeEventSink ------------------------------------------------------------

void BridgeEventSink::emit(std::string_view event, nlohmann::json payload) {
  // The time is taken before the channel's lock, so events from two threads can be queued in a
  // different order than their serverTs values.
  auto result = sender_->channel().try_send(event_text(event, payload, now_unix_ms()));
  if (result == EventChannel::SendResult::Sent) return;
  const char* reason = result == EventChannel::SendResult::Full ? "buffer_full" : "receiver_closed";
  metrics::counter("pimo_bridge_events_dropped_total").increment(1);
  logging::logger("pimo::apple_bridge").warn("dropping native bridge event reason={}", reason);
}

// The context is not passed on; the event text is the same as from emit.
void BridgeEventSink::emit_with_context(std::string_view, std::string_view event, nlohmann::json payload) {
  emit(event, std::move(payload));
}

void set_sync_progress_observer(SyncProgressObserver observer) {
  // An empty function is stored as a null pointer, which removes the observer and lets
  // emit_sync_progress test the pointer alone.
  auto shared = observer ? std::make_shared<const SyncProgressObserver>(std::move(observer)) : nullptr;
  auto& slot = observer_slot();
  std::lock_guard lock(slot.mutex);
  slot.observer = std::move(shared);
}

// ---- Typed emitters -------------------------------------------------------------

void emit_sync_running(const std::string& account_id) {
  auto p = account_payload(account_id);
  p["state"] = "running";
  emit("mail.syncStateChanged", std::move(p));
}

// "lastSyncMs" is the moment of this call, so it should be made when the sync ends.
void emit_sync_idle(const std::string& account_id) {
  auto p = account_payload(account_id);
  p["state"] = "idle";
  p["lastSyncMs"] = now_unix_ms();
  emit("mail.syncStateChanged", std::move(p));
}

void emit_sync_error(const std::string& account_id, const std::string& error) {
  auto p = account_payload(account_id);
  p["state"] = "error";
  p["error"] = text::bounded_provider_text(error);
  emit("mail.syncStateChanged", std::move(p));
}

void emit_sync_progress(const std::string& account_id, std::uint64_t processed, std::uint64_t total) {
  std::shared_ptr<const SyncProgressObserver> observer;
  {
    auto& slot = observer_slot();
    std::lock_guard lock(slot.mutex);
    // The copied pointer keeps the observer alive through the call below, even if another thread
    // replaces it meanwhile. A replaced observer can thus still be running after
    // set_sync_progress_observer has returned.
    observer = slot.observer;
  }
  if (observer) (*observer)(account_id, processed, total);
  // One event per message of a fetch: the payload is only built for a sink.
  if (!sink_installed()) return;
  auto p = account_payload(account_id);
  p["processed"] = processed;
  p["total"] = total;
  emit("mail.syncProgress", std::move(p));
}

void emit_threads_changed(const std::string& account_id, const ThreadsChangedSummary& s) {
  auto p = account_payload(account_id);
  p["added"] = s.added;
  p["inboxAdded"] = s.inbox_added;
  p["notificationInboxAdded"] = s.notification_inbox_added;
  // Created as an array explicitly, so that no targets gives [] and not null.
  json targets = json::array();
  for (const auto& t : s.notification_targets) {
    targets.push_back(json{{"threadId", t.thread_id}, {"messageId", t.message_id}, {"senderEmail", t.sender_email}});
  }
  p["notificationTargets"] = std::move(targets);
  p["modified"] = s.modified;
  p["deleted"] = s.deleted;
  p["bootstrapped"] = s.bootstrapped;
  p["warning"] = optional_json(s.warning);
  p["lastSyncMs"] = now_unix_ms();
  emit("mail.threadsChanged", std::move(p));
}

void emit_inbox_counts_changed(const std::string& account_id, std::int64_t unread, std::int64_t total) {
  auto p = account_payload(account_id);
  p["unread"] = unread;
  p["total"] = total;
  emit("mail.inboxCountsChanged", std::move(p));
}

void emit_mutations_changed(const std::string& account_id, std::int64_t pending, std::int64_t conflicted,
                            std::int64_t permanent_failure) {
  auto p = account_payload(account_id);
  // A negative count is reported as 0; emit_inbox_counts_changed passes its counts through
  // unchanged.
  p["pending"] = non_negative(pending);
  p["conflicted"] = non_negative(conflicted);
  p["permanentFailure"] = non_negative(permanent_failure);
  emit("mail.mutationsChanged", std::move(p));
}

void emit_drafts_changed(const std::string& account_id) { emit("mail.draftsChanged", account_payload(account_id)); }
void emit_identities_changed(const std::string& account_id) {
  emit("account.identitiesChanged", account_payload(account_id));
}
void emit_account_duplicate_resolved(const std::string& account_id) {
  emit("account.duplicateResolved", account_payload(account_id));
}

// The cleanup concerns no single account, so "taskId" is a fixed text.
void emit_account_cleanup_changed(std::uint64_t pending_task_count, std::uint64_t failed_task_count) {
  emit("account.cleanupChanged", json{{"taskId", "account-cleanup"},
                                      {"pendingTaskCount", pending_task_count},
                                      {"failedTaskCount", failed_task_count}});
}

void emit_invoices_changed(const std::string& scope_id, const std::string& invoice_id, const std::string& reason) {
  auto p = scope_payload(scope_id);
  p["invoiceId"] = invoice_id;
  p["reason"] = reason;
  emit("invoices.changed", std::move(p));
}

void emit_invoice_scan_changed(const std::string& run_id, const std::string& status) {
  emit("invoices.scanChanged", json{{"taskId", run_id}, {"runId", run_id}, {"status", status}});
}

void emit_exports_affected_by_void(const std::string& export_id, const std::vector<std::string>& invoice_ids) {
  emit("invoices.exportAffectedByVoid",
       json{{"taskId", export_id}, {"exportId", export_id}, {"affectedInvoiceIds", invoice_ids}});
}

void emit_rules_changed(const std::string& scope_id) { emit("invoices.rules.changed", scope_payload(scope_id)); }
void emit_settings_changed(const std::string& scope_id) { emit("invoices.settings.changed", scope_payload(scope_id)); }
void emit_duplicates_changed(const std::string& scope_id) {
  emit("invoices.duplicates.changed", scope_payload(scope_id));
}
void emit_title_book_changed(const std::string& scope_id) {
  emit("invoices.titleBook.changed", scope_payload(scope_id));
}
void emit_subscriptions_changed(const std::string& scope_id) {
  emit("invoices.subscriptions.changed", scope_payload(scope_id));
}
void emit_scopes_changed() { emit("invoices.scopes.changed", json{{"taskId", "scopes"}}); }

// The three optional fields are sent as null when unknown, so the payload has the same keys for
// each subscription.
void emit_subscription_missing(const MissingSubscription& m) {
  emit("invoices.subscriptionMissing", json{{"taskId", m.sub_id},
                                            {"subId", m.sub_id},
                                            {"scopeId", m.scope_id},
                                            {"merchantKey", m.merchant_key},
                                            {"cadence", m.cadence},
                                            {"currency", optional_json(m.currency)},
                                            {"avgAmountMinor", optional_json(m.avg_amount_minor)},
                                            {"lastSeenAtMs", optional_json(m.last_seen_at_ms)},
                                            {"expectedAtMs", m.expected_at_ms},
                                            {"overdueDays", m.overdue_days}});
}

}  // namespace pimo::events
