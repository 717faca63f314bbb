// The core's event stream towards the application. Modules emit through the
// typed functions below; they hand the event to the process-wide sink, which
// core creation installs (a BridgeEventSink feeding the bounded channel read
// by pimo_core_next_event). Emitting never waits and never fails: with no
// sink the event is dropped silently; with a full or closed channel it is
// dropped, counted ("pimo_bridge_events_dropped_total") and logged. The
// reader learns of a drop: as soon as the channel has room again it queues
// one marker event, {"event":"core.eventsDropped","payload":{"dropped":N}},
// behind the events that were queued when the first of the N was dropped,
// so the application can reload what they may have changed.
//
// Event text: {"event":NAME,"meta":{"serverTs":MS},"payload":{...}}, compact,
// members in byte order of their names at every level.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pimo::events {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, nlohmann::json payload) = 0;
  virtual void emit_with_context(std::string_view context, std::string_view event, nlohmann::json payload) = 0;
};

// Installs `sink`, dropping the previous one.
void set_event_sink(std::unique_ptr<EventSink> sink);
// Hands one event to the installed sink (used by the emitters below only).
void emit(std::string_view event, nlohmann::json payload);

// Milliseconds since 1970 (0 before it).
std::int64_t now_unix_ms();
// The event text for a name and a payload at a given time.
std::string event_text(std::string_view event, const nlohmann::json& payload, std::int64_t server_ts_ms);

// ---- The bounded channel between the sink and next_event -------------------

inline constexpr std::size_t kEventChannelCapacity = 256;
inline constexpr std::string_view kEventsDroppedEvent = "core.eventsDropped";

class EventChannel {
 public:
  enum class SendResult { Sent, Full, ReceiverClosed };

  explicit EventChannel(std::size_t capacity = kEventChannelCapacity) : capacity_(capacity) {}

  // Never waits. When a reader is waiting, the text goes straight to it.
  SendResult try_send(std::string text);
  // Delivers the next text to `done`, or "" once the sending end is closed and
  // nothing is queued. Readers are served one after the other, in order.
  // `done` runs on the thread that makes the text available (the caller's
  // when it already is), outside every lock.
  void receive(std::function<void(std::string)> done);
  // The sending end is released: queued texts remain readable, then "".
  void close_sender();
  // The receiving end is released: queued texts are discarded, waiting
  // readers get "", later sends report ReceiverClosed.
  void close_receiver();

  std::size_t queued() const;

 private:
  // Queues the marker of the drops since the last one, when there is room.
  void queue_drop_marker_locked();
  std::size_t capacity_;
  std::uint64_t dropped_ = 0;  // not yet told to the reader
  mutable std::mutex mutex_;
  std::deque<std::string> queue_;
  std::deque<std::function<void(std::string)>> readers_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

// The sending end: closes the channel's sending side when the last copy goes.
class EventSender {
 public:
  explicit EventSender(std::shared_ptr<EventChannel> channel) : channel_(std::move(channel)) {}
  ~EventSender() { channel_->close_sender(); }
  EventSender(const EventSender&) = delete;
  EventSender& operator=(const EventSender&) = delete;
  EventChannel& channel() { return *channel_; }

 private:
  std::shared_ptr<EventChannel> channel_;
};

// The sink of the bridge: event text into the channel, drops counted and
// logged with the reason "buffer_full" or "receiver_closed".
class BridgeEventSink final : public EventSink {
 public:
  explicit BridgeEventSink(std::shared_ptr<EventSender> sender) : sender_(std::move(sender)) {}
  void emit(std::string_view event, nlohmann::json payload) override;
  void emit_with_context(std::string_view context, std::string_view event, nlohmann::json payload) override;

 private:
  std::shared_ptr<EventSender> sender_;
};

// ---- Hook for the receive schedule ------------------------------------------

// Called by emit_sync_progress before it emits, so the receive schedule can
// note the progress (set once by the background sync module).
using SyncProgressObserver = std::function<void(const std::string& account_id, std::uint64_t processed,
                                                std::uint64_t total)>;
void set_sync_progress_observer(SyncProgressObserver observer);

// ---- Typed emitters ---------------------------------------------------------

struct NotificationTarget {
  std::string thread_id;
  std::string message_id;
  std::string sender_email;
};

struct ThreadsChangedSummary {
  std::uint64_t added = 0;
  std::uint64_t inbox_added = 0;
  std::uint64_t notification_inbox_added = 0;
  std::vector<NotificationTarget> notification_targets;
  std::uint64_t modified = 0;
  std::uint64_t deleted = 0;
  bool bootstrapped = false;
  std::optional<std::string> warning;
};

struct MissingSubscription {
  std::string sub_id;
  std::string scope_id;
  std::string merchant_key;
  std::string cadence;
  std::optional<std::string> currency;
  std::optional<std::int64_t> avg_amount_minor;
  std::optional<std::int64_t> last_seen_at_ms;
  std::int64_t expected_at_ms = 0;
  std::int64_t overdue_days = 0;
};

void emit_sync_running(const std::string& account_id);
void emit_sync_idle(const std::string& account_id);
void emit_sync_error(const std::string& account_id, const std::string& error);
void emit_sync_progress(const std::string& account_id, std::uint64_t processed, std::uint64_t total);
void emit_threads_changed(const std::string& account_id, const ThreadsChangedSummary& summary);
void emit_inbox_counts_changed(const std::string& account_id, std::int64_t unread, std::int64_t total);
void emit_mutations_changed(const std::string& account_id, std::int64_t pending, std::int64_t conflicted,
                            std::int64_t permanent_failure);
void emit_drafts_changed(const std::string& account_id);
void emit_identities_changed(const std::string& account_id);
void emit_account_duplicate_resolved(const std::string& account_id);
void emit_account_cleanup_changed(std::uint64_t pending_task_count, std::uint64_t failed_task_count);
void emit_invoices_changed(const std::string& scope_id, const std::string& invoice_id, const std::string& reason);
void emit_invoice_scan_changed(const std::string& run_id, const std::string& status);
void emit_exports_affected_by_void(const std::string& export_id, const std::vector<std::string>& invoice_ids);
void emit_rules_changed(const std::string& scope_id);
void emit_settings_changed(const std::string& scope_id);
void emit_duplicates_changed(const std::string& scope_id);
void emit_title_book_changed(const std::string& scope_id);
void emit_subscriptions_changed(const std::string& scope_id);
void emit_scopes_changed();
void emit_subscription_missing(const MissingSubscription& missing);

}  // namespace pimo::events
