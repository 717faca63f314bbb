// Sync runtime diagnostics: the records of "sync_runtime_diagnostics.json"
// and the closed vocabularies that describe a sync failure.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.h"
#include "core/record.h"
#include "core/runtime.h"

namespace pimo::sync_runtime_diagnostics {

// The step of a receive attempt at which a failure happened.
enum class SyncFailureStage : std::uint8_t {
  connection_queue,
  tcp,
  start_tls,
  tls,
  greeting,
  auth_challenge,
  auth_completion,
  login,
  imap_id,
  mailbox_list,
  mailbox_reconcile,
  body,
};

// What went wrong.
enum class SyncFailureCode : std::uint8_t {
  network,
  timeout,
  authentication,
  protocol,
  uid_validity_mismatch,
  response_uid_mismatch,
  body_size_mismatch,
  body_origin_invalid,
  incomplete,
  target_changed,
  local_storage,
  unsupported,
};

const record::Enumeration<SyncFailureStage>& record_enum(record::Tag<SyncFailureStage>);
const record::Enumeration<SyncFailureCode>& record_enum(record::Tag<SyncFailureCode>);

// "connectionQueue", "tcp", ...; parsing is exact (case included) and fails
// with "unknown variant `w`, expected one of ..." listing the twelve words.
std::string_view stage_text(SyncFailureStage stage);
record::Result<SyncFailureStage> parse_stage(std::string_view word);
std::string_view code_text(SyncFailureCode code);
record::Result<SyncFailureCode> parse_code(std::string_view word);

// One recent sync failure. Strict: unknown keys fail; every key is required.
struct SyncFailureEvidence {
  std::uint64_t at_unix_ms = 0;
  SyncFailureStage stage = SyncFailureStage::connection_queue;
  SyncFailureCode code = SyncFailureCode::network;
  std::uint64_t elapsed_ms = 0;
  std::uint32_t attempt = 0;

  bool operator==(const SyncFailureEvidence&) const = default;
};

const record::Schema<SyncFailureEvidence>& record_schema(record::Tag<SyncFailureEvidence>);

// One IMAP authentication attempt as the connection saw it; reports build it
// as a JSON object value (record::to_value).
struct AuthenticationEvidence {
  std::uint64_t at_unix_ms = 0;
  std::uint64_t elapsed_ms = 0;
  std::optional<SyncFailureCode> failure_code;  // null when the attempt succeeded
  bool command_flushed = false;
  bool response_flushed = false;
  std::uint64_t received_bytes = 0;
  std::uint64_t initially_buffered_bytes = 0;
  std::uint64_t buffered_bytes = 0;
  std::uint64_t continuations = 0;
  std::uint64_t untagged_statuses = 0;
  std::uint64_t untagged_ok = 0;
  std::uint64_t untagged_no = 0;
  std::uint64_t untagged_bad = 0;
  std::uint64_t untagged_bye = 0;
  std::uint64_t untagged_data = 0;
  std::uint64_t tagged_completions = 0;
  std::uint64_t parse_errors = 0;
  std::uint64_t stream_errors = 0;
  bool eof = false;

  bool operator==(const AuthenticationEvidence&) const = default;
};

const record::Schema<AuthenticationEvidence>& record_schema(record::Tag<AuthenticationEvidence>);

// The content-free counters kept across restarts.
struct SyncRuntimeDiagnosticsSnapshot {
  std::uint32_t schema_version = 0;
  std::uint64_t process_start_count = 0;
  std::uint64_t idle_established_count = 0;
  std::uint64_t idle_changed_count = 0;
  std::uint64_t idle_timed_out_count = 0;
  std::uint64_t idle_preempted_count = 0;
  std::uint64_t idle_unsupported_count = 0;
  std::uint64_t idle_failed_count = 0;
  std::uint64_t idle_watchdog_poll_count = 0;
  std::uint64_t idle_changed_sync_completed_count = 0;
  std::uint64_t idle_changed_sync_latency_total_ms = 0;
  std::uint64_t idle_changed_sync_latency_max_ms = 0;
  std::uint64_t idle_changed_sync_latency_last_ms = 0;
  std::uint64_t dropped_event_count = 0;
  std::uint64_t updated_at_unix_ms = 0;
  std::uint64_t heartbeat_at_unix_ms = 0;  // 0: the diagnostics loop never ran
  std::vector<SyncFailureEvidence> recent_failures;

  bool operator==(const SyncRuntimeDiagnosticsSnapshot&) const = default;
};

const record::Schema<SyncRuntimeDiagnosticsSnapshot>& record_schema(record::Tag<SyncRuntimeDiagnosticsSnapshot>);

// The file's text -> snapshot, or the reader's message.
record::Result<SyncRuntimeDiagnosticsSnapshot> read_snapshot(std::string_view text);
// Indented by two spaces, every field present, in declared order.
std::string write_snapshot(const SyncRuntimeDiagnosticsSnapshot& snapshot);

// ---- Events and the in-memory snapshot ------------------------------------

// One message of the diagnostics channel.
struct SyncRuntimeDiagnosticEvent {
  enum class Kind : std::uint8_t {
    ProcessStarted,
    Heartbeat,
    Failure,
    IdleEstablished,
    IdleChanged,
    IdleTimedOut,
    IdlePreempted,
    IdleUnsupported,
    IdleFailed,
    IdleWatchdogPoll,
    IdleChangedSyncCompleted,
  };
  Kind kind = Kind::Heartbeat;
  SyncFailureEvidence failure;  // Failure only
  std::uint64_t latency_ms = 0;  // IdleChangedSyncCompleted only

  static SyncRuntimeDiagnosticEvent of(Kind kind) { return {kind, {}, 0}; }
  static SyncRuntimeDiagnosticEvent failure_of(SyncFailureEvidence evidence) { return {Kind::Failure, evidence, 0}; }
  static SyncRuntimeDiagnosticEvent idle_changed_sync_completed(std::uint64_t latency_ms) {
    return {Kind::IdleChangedSyncCompleted, {}, latency_ms};
  }
};

inline constexpr std::size_t kMaxRecentFailures = 32;
inline constexpr std::size_t kMaxFileBytes = 65536;
inline constexpr std::size_t kChannelCapacity = 256;

// Milliseconds since 1970 of the environment's wall clock (the process
// default's without one): 0 before 1970, saturated when it would not fit.
std::uint64_t unix_now_ms(const environment::Shared& env = nullptr);

// Applies one event at time `now_ms`; counters saturate.
void apply(SyncRuntimeDiagnosticsSnapshot& snapshot, const SyncRuntimeDiagnosticEvent& event, std::uint64_t now_ms);

// The first failed check: "schema_version", "recent_failures_count" or
// "completed_count".
std::optional<std::string_view> validate(const SyncRuntimeDiagnosticsSnapshot& snapshot);

// Nothing when there is no file, else the validated snapshot; the error is
// the one-line failure text.
std::expected<std::optional<SyncRuntimeDiagnosticsSnapshot>, std::string> load_from_path(
    const std::filesystem::path& path);
// Staged, flushed, renamed and the folder flushed; owner-only.
std::expected<void, std::string> persist_to_path(const SyncRuntimeDiagnosticsSnapshot& snapshot,
                                                 const std::filesystem::path& path);

// ---- The channel ----------------------------------------------------------

// Events that could not be queued since the count was last taken.
extern std::atomic<std::uint64_t> DROPPED_EVENTS;
// Takes DROPPED_EVENTS (resetting it) into the snapshot's droppedEventCount;
// a non-zero count also sets updatedAtUnixMs.
void take_dropped_events(SyncRuntimeDiagnosticsSnapshot& snapshot, std::uint64_t now_ms);

// A bounded queue with one receiver. It is closed for senders when the
// receiver is gone, and for the receiver when every sender is gone.
class DiagnosticsChannel {
 public:
  explicit DiagnosticsChannel(std::size_t capacity = kChannelCapacity) : capacity_(capacity) {}
  enum class SendResult { Sent, Full, Closed };
  SendResult try_send(const SyncRuntimeDiagnosticEvent& event);
  enum class Receive { Event, Empty, Closed };
  Receive try_receive(SyncRuntimeDiagnosticEvent& out);
  void close_receiver();
  void close_sender();
  bool receiver_closed() const;
  // Called (without the channel's lock) after every queued event and when
  // the sending side closes; the receiver uses it to wake up.
  void set_notify(std::function<void()> notify);

 private:
  mutable std::mutex mutex_;
  std::deque<SyncRuntimeDiagnosticEvent> queue_;
  std::size_t capacity_;
  bool receiver_closed_ = false;
  bool sender_closed_ = false;
  std::function<void()> notify_;
};

// The sending end; the channel closes for the receiver when the last copy of
// the shared sender goes.
class DiagnosticsSender {
 public:
  explicit DiagnosticsSender(std::shared_ptr<DiagnosticsChannel> channel) : channel_(std::move(channel)) {}
  ~DiagnosticsSender() { channel_->close_sender(); }
  DiagnosticsSender(const DiagnosticsSender&) = delete;
  DiagnosticsSender& operator=(const DiagnosticsSender&) = delete;
  DiagnosticsChannel& channel() const { return *channel_; }

 private:
  std::shared_ptr<DiagnosticsChannel> channel_;
};

// Queues an event without waiting; an event that cannot be queued (no
// diagnostics, full or closed channel) only raises DROPPED_EVENTS.
void send_event(const SyncRuntimeDiagnosticEvent& event);
// Logs the content-free evidence, adds it to an open acceptance capture and
// queues a Failure event.
void record_failure(SyncFailureStage stage, SyncFailureCode code, std::uint64_t elapsed_ms, std::uint32_t attempt);

// ---- The persister --------------------------------------------------------

struct PersisterTiming {
  std::chrono::milliseconds heartbeat_interval{60'000};
  std::chrono::milliseconds collection_window{30'000};
  // Its wall clock stamps the snapshot (null: the process default).
  environment::Shared environment;
};

// The task that alone owns the snapshot: applies events, writes the file
// after failures, heartbeats and collection windows, and writes once more
// when cancelled or when every sender is gone. Ends after a failed write.
// The receiver is closed when it ends.
runtime::asio::awaitable<void> persist_snapshot(runtime::CancellationToken token, std::filesystem::path path,
                                                SyncRuntimeDiagnosticsSnapshot snapshot,
                                                std::shared_ptr<DiagnosticsChannel> receiver,
                                                PersisterTiming timing = {});

// The start sequence of core creation: unless a persister's channel is still
// open, loads the snapshot at `path` (a failure keeps diagnostics off and is
// logged), applies ProcessStarted, takes the drop count, writes the file once,
// installs a new sender and spawns the persister watching `token`.
std::optional<runtime::TaskHandle> start(const runtime::CancellationToken& token, const std::filesystem::path& path,
                                         PersisterTiming timing = {});
// Whether a sender is installed whose channel is still open.
bool running();

// ---- Acceptance capture -----------------------------------------------------

namespace acceptance_capture {

struct CapturedFailures {
  std::vector<SyncFailureEvidence> failures;
  std::uint64_t discarded_failures = 0;
  std::vector<AuthenticationEvidence> authentications;
  std::uint64_t discarded_authentications = 0;
};

// While a guard lives, recent failures and authentication exchanges are kept
// (32 of each, oldest dropped first). Each guard keeps its own records from
// its construction on: a second guard neither clears nor ends the first.
class AcceptanceFailureCapture {
 public:
  AcceptanceFailureCapture();
  ~AcceptanceFailureCapture();
  AcceptanceFailureCapture(const AcceptanceFailureCapture&) = delete;
  AcceptanceFailureCapture& operator=(const AcceptanceFailureCapture&) = delete;
  CapturedFailures contents() const;

 private:
  std::unique_ptr<CapturedFailures> records_;
};

// One audit's capture: holds the process-wide audit guard (a second
// begin_invocation waits until the first invocation is finished) and a
// capture begun with it, empty.
class Invocation {
 public:
  Invocation(Invocation&&) noexcept = default;
  Invocation& operator=(Invocation&&) noexcept = default;
  ~Invocation();

 private:
  friend Invocation begin_invocation();
  friend CapturedFailures finish_invocation(Invocation invocation);
  Invocation() = default;
  std::unique_lock<std::mutex> guard_;
  std::unique_ptr<AcceptanceFailureCapture> capture_;
};
Invocation begin_invocation();
// The invocation's records (oldest first) with their discard counts; ends the
// capture and releases the guard.
CapturedFailures finish_invocation(Invocation invocation);

// Adds one exchange (stamped with the current time) to an open capture.
void record_authentication(AuthenticationEvidence evidence);

}  // namespace acceptance_capture

}  // namespace pimo::sync_runtime_diagnostics
