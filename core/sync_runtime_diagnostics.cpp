/*
 * Keeps counters and recent failures of the sync runtime in a small private file that carries over
 * from one process to the next. start loads and checks that file, records the process start,
 * writes it back and then publishes a sender. Producers pass events through a bounded channel
 * without waiting for the disk, and the persister task alone applies them to its snapshot and
 * writes it. Events that find no room or no receiver go into a global drop counter, which is
 * folded in before a write. Separately, open captures receive copies of failures and
 * authentication evidence.
 */
#include "core/sync_runtime_diagnostics.h"

namespace pimo::sync_runtime_diagnostics {

// These words go into the file and the log lines, so renaming one also affects files already
// written.
const record::Enumeration<SyncFailureStage>& record_enum(record::Tag<SyncFailureStage>) {
  using S = SyncFailureStage;
  // Allocated once and never freed, so the table stays usable while static objects are destroyed
  // at exit.
  static const auto& e = *new record::Enumeration<S>{"SyncFailureStage",
                                        {{S::connection_queue, "connectionQueue"},
                                         {S::tcp, "tcp"},
                                         {S::start_tls, "startTls"},
                                         {S::tls, "tls"},
                                         {S::greeting, "greeting"},
                                         {S::auth_challenge, "authChallenge"},
                                         {S::auth_completion, "authCompletion"},
                                         {S::login, "login"},
                                         {S::imap_id, "imapId"},
                                         {S::mailbox_list, "mailboxList"},
                                         {S::mailbox_reconcile, "mailboxReconcile"},
                                         {S::body, "body"}}};
  return e;
}

// The codes name a class of failure and carry no server text, which keeps the evidence free of
// content.
const record::Enumeration<SyncFailureCode>& record_enum(record::Tag<SyncFailureCode>) {
  using C = SyncFailureCode;
  static const auto& e = *new record::Enumeration<C>{"SyncFailureCode",
                                        {{C::network, "network"},
                                         {C::timeout, "timeout"},
                                         {C::authentication, "authentication"},
                                         {C::protocol, "protocol"},
                                         {C::uid_validity_mismatch, "uidValidityMismatch"},
                                         {C::response_uid_mismatch, "responseUidMismatch"},
                                         {C::body_size_mismatch, "bodySizeMismatch"},
                                         {C::body_origin_invalid, "bodyOriginInvalid"},
                                         {C::incomplete, "incomplete"},
                                         {C::target_changed, "targetChanged"},
                                         {C::local_storage, "localStorage"},
                                         {C::unsupported, "unsupported"}}};
  return e;
}

std::string_view stage_text(SyncFailureStage stage) { return record::enum_text(stage); }
// Uses the same table as stage_text, so the two stay inverse as long as each word appears once.
record::Result<SyncFailureStage> parse_stage(std::string_view word) {
  return record::parse_enum<SyncFailureStage>(word);
}
std::string_view code_text(SyncFailureCode code) { return record::enum_text(code); }
record::Result<SyncFailureCode> parse_code(std::string_view word) { return record::parse_enum<SyncFailureCode>(word); }

// The shape of one item in the snapshot's recentFailures list.
const record::Schema<SyncFailureEvidence>& record_schema(record::Tag<SyncFailureEvidence>) {
  using R = SyncFailureEvidence;
  static const auto& schema = *new record::Schema<R>{"SyncFailureEvidence",
                                        {record::required("atUnixMs", &R::at_unix_ms),
                                         record::required("stage", &R::stage),
                                         record::required("code", &R::code),
                                         record::required("elapsedMs", &R::elapsed_ms),
                                         record::required("attempt", &R::attempt)},
                                        record::strict};
  return schema;
}

// Only failureCode may be absent; the counters and flags must all be present.
const record::Schema<AuthenticationEvidence>& record_schema(record::Tag<AuthenticationEvidence>) {
  using R = AuthenticationEvidence;
  static const auto& schema = *new record::Schema<R>{"AuthenticationEvidence",
                                        {record::required("atUnixMs", &R::at_unix_ms),
                                         record::required("elapsedMs", &R::elapsed_ms),
                                         record::optional("failureCode", &R::failure_code),
                                         record::required("commandFlushed", &R::command_flushed),
                                         record::required("responseFlushed", &R::response_flushed),
                                         record::required("receivedBytes", &R::received_bytes),
                                         record::required("initiallyBufferedBytes", &R::initially_buffered_bytes),
                                         record::required("bufferedBytes", &R::buffered_bytes),
                                         record::required("continuations", &R::continuations),
                                         record::required("untaggedStatuses", &R::untagged_statuses),
                                         record::required("untaggedOk", &R::untagged_ok),
                                         record::required("untaggedNo", &R::untagged_no),
                                         record::required("untaggedBad", &R::untagged_bad),
                                         record::required("untaggedBye", &R::untagged_bye),
                                         record::required("untaggedData", &R::untagged_data),
                                         record::required("taggedCompletions", &R::tagged_completions),
                                         record::required("parseErrors", &R::parse_errors),
                                         record::required("streamErrors", &R::stream_errors),
                                         record::required("eof", &R::eof)}};
  return schema;
}

// The defaulted members may be missing from a file and it still loads. A missing required member
// makes loading fail, and start then declines to run, so a new member should be defaulted if
// existing files are to stay readable.
const record::Schema<SyncRuntimeDiagnosticsSnapshot>& record_schema(record::Tag<SyncRuntimeDiagnosticsSnapshot>) {
  using R = SyncRuntimeDiagnosticsSnapshot;
  static const auto& schema = *new record::Schema<R>{
      "SyncRuntimeDiagnosticsSnapshot",
      {record::required("schemaVersion", &R::schema_version),
       record::required("processStartCount", &R::process_start_count),
       record::required("idleEstablishedCount", &R::idle_established_count),
       record::required("idleChangedCount", &R::idle_changed_count),
       record::required("idleTimedOutCount", &R::idle_timed_out_count),
       record::defaulted("idlePreemptedCount", &R::idle_preempted_count),
       record::required("idleUnsupportedCount", &R::idle_unsupported_count),
       record::required("idleFailedCount", &R::idle_failed_count),
       record::required("idleWatchdogPollCount", &R::idle_watchdog_poll_count),
       record::required("idleChangedSyncCompletedCount", &R::idle_changed_sync_completed_count),
       record::required("idleChangedSyncLatencyTotalMs", &R::idle_changed_sync_latency_total_ms),
       record::required("idleChangedSyncLatencyMaxMs", &R::idle_changed_sync_latency_max_ms),
       record::required("idleChangedSyncLatencyLastMs", &R::idle_changed_sync_latency_last_ms),
       record::required("droppedEventCount", &R::dropped_event_count),
       record::required("updatedAtUnixMs", &R::updated_at_unix_ms),
       record::defaulted("heartbeatAtUnixMs", &R::heartbeat_at_unix_ms),
       record::defaulted("recentFailures", &R::recent_failures)}};
  return schema;
}

record::Result<SyncRuntimeDiagnosticsSnapshot> read_snapshot(std::string_view text) {
  return record::read<SyncRuntimeDiagnosticsSnapshot>(text);
}

// persist_to_path catches what this throws and reports it as an encoding error.
std::string write_snapshot(const SyncRuntimeDiagnosticsSnapshot& snapshot) {
  return record::to_text(snapshot, record::Style::indented);
}

}  // namespace pimo::sync_runtime_diagnostics

// ==== The in-memory snapshot, the file, the channel and the persister ==========

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/logging.h"
#include "core/storage_security.h"

namespace pimo::sync_runtime_diagnostics {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using Kind = SyncRuntimeDiagnosticEvent::Kind;

// Lives outside the snapshot because producers may not touch the persister's copy. It also counts
// events sent while no persister runs; the next start takes them over.
std::atomic<std::uint64_t> DROPPED_EVENTS{0};

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Compares against the room left, since adding first could wrap. With counter at kMax - 1 and
// amount 5, 5 exceeds the room of 1 and the counter stops at kMax.
void add_saturating(std::uint64_t& counter, std::uint64_t amount) {
  counter = amount > kMax - counter ? kMax : counter + amount;
}

// A plain fetch_add would wrap at the maximum, hence the loop. A failed exchange reloads current.
// Relaxed order is enough because the count guards no other data.
void count_dropped() {
  std::uint64_t current = DROPPED_EVENTS.load(std::memory_order_relaxed);
  while (current != kMax && !DROPPED_EVENTS.compare_exchange_weak(current, current + 1, std::memory_order_relaxed)) {
  }
}

}  // namespace

// A clock before 1970 reads as 0 instead of turning into a huge unsigned number.
std::uint64_t unix_now_ms(const environment::Shared& env) {
  const auto since = environment::or_default(env)->wall_now().time_since_epoch();
  if (since.count() < 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Every event moves updated_at, whatever its kind. The function takes no lock: the snapshot
// belongs to start and later to the persister task.
void apply(SyncRuntimeDiagnosticsSnapshot& s, const SyncRuntimeDiagnosticEvent& event, std::uint64_t now_ms) {
  switch (event.kind) {
    case Kind::ProcessStarted:
      add_saturating(s.process_start_count, 1);
      s.heartbeat_at_unix_ms = now_ms;
      break;
    case Kind::Heartbeat: s.heartbeat_at_unix_ms = now_ms; break;
    case Kind::Failure:
      // Makes room for one before the push. A list two over the limit loses three items and gains
      // one, ending exactly at the limit; the oldest go first.
      if (s.recent_failures.size() >= kMaxRecentFailures) {
        s.recent_failures.erase(s.recent_failures.begin(),
                                s.recent_failures.begin() + (s.recent_failures.size() - kMaxRecentFailures + 1));
      }
      s.recent_failures.push_back(event.failure);
      break;
    case Kind::IdleEstablished: add_saturating(s.idle_established_count, 1); break;
    case Kind::IdleChanged: add_saturating(s.idle_changed_count, 1); break;
    case Kind::IdleTimedOut: add_saturating(s.idle_timed_out_count, 1); break;
    case Kind::IdlePreempted: add_saturating(s.idle_preempted_count, 1); break;
    case Kind::IdleUnsupported: add_saturating(s.idle_unsupported_count, 1); break;
    case Kind::IdleFailed: add_saturating(s.idle_failed_count, 1); break;
    case Kind::IdleWatchdogPoll: add_saturating(s.idle_watchdog_poll_count, 1); break;
    // Latencies of 40 and then 25 give a count of 2, a total of 65, a maximum of 40 and a last
    // value of 25.
    case Kind::IdleChangedSyncCompleted:
      add_saturating(s.idle_changed_sync_completed_count, 1);
      add_saturating(s.idle_changed_sync_latency_total_ms, event.latency_ms);
      s.idle_changed_sync_latency_max_ms = std::max(s.idle_changed_sync_latency_max_ms, event.latency_ms);
      s.idle_changed_sync_latency_last_ms = event.latency_ms;
      break;
  }
  s.updated_at_unix_ms = now_ms;
}

// Returns the name of the first failed check, or nothing when the snapshot is consistent. It runs
// on load and before each write, so whatever breaks these rules is neither accepted nor stored.
std::optional<std::string_view> validate(const SyncRuntimeDiagnosticsSnapshot& s) {
  if (s.schema_version != 1) return "schema_version";
  if (s.recent_failures.size() > kMaxRecentFailures) return "recent_failures_count";
  // A completed sync follows a change, so more completions than changes is a contradiction, unless
  // a dropped event could be the missing change. Changed 3 and completed 4 fails with no drops and
  // passes with one.
  if (s.idle_changed_sync_completed_count > s.idle_changed_count && s.dropped_event_count == 0) {
    return "completed_count";
  }
  return std::nullopt;
}

void take_dropped_events(SyncRuntimeDiagnosticsSnapshot& s, std::uint64_t now_ms) {
  // Reading and clearing in one atomic step means a drop counted at the same moment is either
  // taken now or left for next time, never lost in between.
  const std::uint64_t taken = DROPPED_EVENTS.exchange(0, std::memory_order_relaxed);
  add_saturating(s.dropped_event_count, taken);
  if (taken != 0) s.updated_at_unix_ms = now_ms;
}

// Three outcomes: a snapshot, an empty optional when there is no file, or an error when the file
// exists but cannot be used. start treats the second as a first run and stops on the third.
std::expected<std::optional<SyncRuntimeDiagnosticsSnapshot>, std::string> load_from_path(const fs::path& path) {
  // The file is secured before its content is read.
  if (auto secured = storage_security::secure_private_file(path); !secured) {
    return std::unexpected("secure sync runtime diagnostics: " + secured.error().text());
  }
  auto read = storage_security::read_private_file(path, kMaxFileBytes);
  if (!read) {
    const auto& error = read.error();
    if (error.refusal || error.code == std::errc::file_too_large) {
      return std::unexpected(std::string("sync runtime diagnostics file is invalid"));
    }
    if (error.code == std::errc::value_too_large) {
      return std::unexpected(std::string("sync runtime diagnostics file is too large"));
    }
    return std::unexpected("read sync runtime diagnostics: " + error.text());
  }
  if (!*read) return std::optional<SyncRuntimeDiagnosticsSnapshot>();
  const std::string text = std::move(**read);
  auto snapshot = read_snapshot(text);
  if (!snapshot) return std::unexpected("decode sync runtime diagnostics: " + snapshot.error().message());
  // A file that decodes but contradicts itself is refused too. start then returns before its first
  // write, so the file is left as it is.
  if (auto failed = validate(*snapshot)) {
    return std::unexpected("validate sync runtime diagnostics: " + std::string(*failed));
  }
  return std::optional<SyncRuntimeDiagnosticsSnapshot>(std::move(*snapshot));
}

// Blocks on file work, so the persister task calls it through the blocking pool. Everything that
// can be checked without the disk write is settled before the file is replaced.
std::expected<void, std::string> persist_to_path(const SyncRuntimeDiagnosticsSnapshot& snapshot, const fs::path& path) {
  if (auto failed = validate(snapshot)) {
    return std::unexpected("validate sync runtime diagnostics: " + std::string(*failed));
  }
  const fs::path parent = path.parent_path();
  // A bare file name has no parent in the path, so there would be no directory to secure.
  if (parent.empty()) return std::unexpected(std::string("sync runtime diagnostics path has no parent"));
  if (auto secured = storage_security::ensure_private_directory(parent); !secured) {
    return std::unexpected("secure sync runtime diagnostics directory: " + secured.error().text());
  }
  if (auto secured = storage_security::secure_private_file(path); !secured) {
    return std::unexpected("secure sync runtime diagnostics: " + secured.error().text());
  }
  std::string text;
  try {
    text = write_snapshot(snapshot);
  } catch (const std::exception& e) {
    return std::unexpected("encode sync runtime diagnostics: " + std::string(e.what()));
  }
  // The same limit applies on load, so a larger file could be written but not read back. Failing
  // here leaves the previous file in place.
  if (text.size() > kMaxFileBytes) return std::unexpected(std::string("sync runtime diagnostics payload is too large"));

  if (auto written = storage_security::write_private_file_atomic(path, text); !written) {
    return std::unexpected("commit sync runtime diagnostics: " + written.error().text());
  }
  // Secures what now stands at the path; the call before the write dealt with the file it
  // replaced.
  if (auto secured = storage_security::secure_private_file(path); !secured) {
    return std::unexpected("secure committed sync runtime diagnostics: " + secured.error().text());
  }
  return {};
}

// ---- The channel ------------------------------------------------------------

DiagnosticsChannel::SendResult DiagnosticsChannel::try_send(const SyncRuntimeDiagnosticEvent& event) {
  // The callback is copied under the lock and called after its release, so a waker that takes
  // other locks or comes back to the channel cannot deadlock on mutex_.
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    // Closed is reported ahead of Full. In both cases nothing is queued and the producer is not
    // made to wait.
    if (receiver_closed_) return SendResult::Closed;
    if (queue_.size() >= capacity_) return SendResult::Full;
    queue_.push_back(event);
    notify = notify_;
  }
  if (notify) notify();
  return SendResult::Sent;
}

// Queued events are handed out before Closed is reported, so closing the sender loses none of
// them. Without an event, out is left untouched.
DiagnosticsChannel::Receive DiagnosticsChannel::try_receive(SyncRuntimeDiagnosticEvent& out) {
  std::lock_guard lock(mutex_);
  if (!queue_.empty()) {
    out = queue_.front();
    queue_.pop_front();
    return Receive::Event;
  }
  return sender_closed_ ? Receive::Closed : Receive::Empty;
}

// Later sends get Closed. Clearing the callback lets go of the waker of a task that has ended.
void DiagnosticsChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_closed_ = true;
  queue_.clear();
  notify_ = nullptr;
}

void DiagnosticsChannel::close_sender() {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
    notify = notify_;
  }
  // Wakes a waiting receiver so that it notices the close without waiting for its next tick.
  if (notify) notify();
}

bool DiagnosticsChannel::receiver_closed() const {
  std::lock_guard lock(mutex_);
  return receiver_closed_;
}

// try_send and close_sender call a copy outside the lock, so a callback may still run once after
// it has been replaced or cleared.
void DiagnosticsChannel::set_notify(std::function<void()> notify) {
  std::lock_guard lock(mutex_);
  notify_ = std::move(notify);
}

namespace {

// The mutex guards only the pointer and is held briefly, because producers take it for every
// event.
struct SenderSlot {
  std::mutex mutex;
  std::shared_ptr<DiagnosticsSender> sender;
};

SenderSlot& sender_slot() {
  // Never freed, so threads still sending during process exit find a valid slot.
  static SenderSlot* slot = new SenderSlot();
  return *slot;
}

// Serialises the start sequence (distinct from the slot's short lock, which
// producers take).
std::mutex& start_mutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

spdlog::logger& bridge_log() {
  static spdlog::logger& lg = logging::logger("pimo::apple_bridge");
  return lg;
}

}  // namespace

// Copying the shared pointer keeps the sender alive during the send even if start swaps in another
// one, and keeps the channel's work outside the slot's lock.
void send_event(const SyncRuntimeDiagnosticEvent& event) {
  std::shared_ptr<DiagnosticsSender> sender;
  {
    auto& slot = sender_slot();
    std::lock_guard lock(slot.mutex);
    sender = slot.sender;
  }
  // No sender, a full queue and a closed receiver all count as one dropped event.
  if (!sender || sender->channel().try_send(event) != DiagnosticsChannel::SendResult::Sent) count_dropped();
}

namespace acceptance_capture {
namespace {
// One mutex guards both the list of captures and the records they point to.
struct CaptureSlot {
  std::mutex mutex;
  // The records of every live capture; each event goes to all of them.
  std::vector<CapturedFailures*> open;
};
CaptureSlot& capture_slot() {
  static CaptureSlot* slot = new CaptureSlot();
  return *slot;
}
// Serialises audit invocations.
std::mutex& invocation_mutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

// The caller holds the capture slot's mutex. At the limit the oldest item makes way and is counted
// as discarded, so a reader can tell that the list is incomplete.
template <class Evidence>
void keep_bounded(std::vector<Evidence>& list, std::uint64_t& discarded, const Evidence& e) {
  if (list.size() >= kMaxRecentFailures) {
    list.erase(list.begin());
    add_saturating(discarded, 1);
  }
  list.push_back(e);
}
}  // namespace

// Registers a raw pointer to the records. They live on the heap, so the address holds until the
// destructor removes it from the list, before the records are freed.
AcceptanceFailureCapture::AcceptanceFailureCapture() : records_(std::make_unique<CapturedFailures>()) {
  auto& slot = capture_slot();
  std::lock_guard lock(slot.mutex);
  slot.open.push_back(records_.get());
}

AcceptanceFailureCapture::~AcceptanceFailureCapture() {
  auto& slot = capture_slot();
  std::lock_guard lock(slot.mutex);
  std::erase(slot.open, records_.get());
}

// Copies under the lock the writers use, so the result is never half updated.
CapturedFailures AcceptanceFailureCapture::contents() const {
  auto& slot = capture_slot();
  std::lock_guard lock(slot.mutex);
  return *records_;
}

Invocation::~Invocation() {
  // The capture ends before the guard is released.
  capture_.reset();
}

// Waits until an earlier invocation has ended, then opens the capture, so two invocations never
// collect at once. A thread must not begin a second one while holding the first, and must end it
// itself, since a std::mutex is unlocked by the thread that locked it.
Invocation begin_invocation() {
  Invocation invocation;
  invocation.guard_ = std::unique_lock(invocation_mutex());
  invocation.capture_ = std::make_unique<AcceptanceFailureCapture>();
  return invocation;
}

// Taking the invocation by value ends it with this call: the records are copied first, then its
// destruction closes the capture and releases the guard. An invocation without a capture gives
// empty records.
CapturedFailures finish_invocation(Invocation invocation) {
  CapturedFailures records = invocation.capture_ ? invocation.capture_->contents() : CapturedFailures{};
  return records;
}

void record_authentication(AuthenticationEvidence evidence) {
  auto& slot = capture_slot();
  std::lock_guard lock(slot.mutex);
  // Without an open capture the evidence is dropped before the clock is read. The persister's
  // snapshot does not receive authentication evidence.
  if (slot.open.empty()) return;
  // Overwrites whatever time the caller filled in.
  evidence.at_unix_ms = unix_now_ms();
  for (auto* records : slot.open)
    keep_bounded(records->authentications, records->discarded_authentications, evidence);
}

void add_failure(const SyncFailureEvidence& evidence) {
  auto& slot = capture_slot();
  std::lock_guard lock(slot.mutex);
  for (auto* records : slot.open) keep_bounded(records->failures, records->discarded_failures, evidence);
}

}  // namespace acceptance_capture

// One failure goes three ways: the log, the open captures and the channel. The captures get it
// even when no persister runs. The evidence is built once, so captures and snapshot carry the same
// time.
void record_failure(SyncFailureStage stage, SyncFailureCode code, std::uint64_t elapsed_ms, std::uint32_t attempt) {
  static spdlog::logger& health = logging::logger("pimo::sync_health");
  if (health.should_log(spdlog::level::warn)) {
    health.warn("content-free provider failure evidence stage={} code={} elapsed_ms={} attempt={}", stage_text(stage),
                code_text(code), elapsed_ms, attempt);
  }
  SyncFailureEvidence evidence{unix_now_ms(), stage, code, elapsed_ms, attempt};
  acceptance_capture::add_failure(evidence);
  send_event(SyncRuntimeDiagnosticEvent::failure_of(evidence));
}

// ---- The persister ------------------------------------------------------------

namespace {

// Writes a copy of the snapshot on the blocking pool and resumes on the
// persister's executor with the result.
asio::awaitable<std::expected<void, std::string>> write_on_blocking_pool(const SyncRuntimeDiagnosticsSnapshot& snapshot,
                                                                         const fs::path& path) {
  // Waited for to its end even when the task is aborted: the write must not
  // outlive the task that started it.
  auto write = [snapshot, path]() -> std::expected<void, std::string> {
    // An exception becomes an ordinary error, so the persister handles it like any other failed
    // write.
    try {
      return persist_to_path(snapshot, path);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  };
  co_return co_await runtime::spawn_blocking(std::move(write), runtime::OnCancel::WaitForBody);
}

}  // namespace

// Each round waits for something to record, may collect further events for a while, drains the
// queue and writes. The task ends on cancellation, on a closed sender or after a failed write. Its
// arguments are taken by value because the coroutine outlives the call that started it.
asio::awaitable<void> persist_snapshot(runtime::CancellationToken token, fs::path path,
                                       SyncRuntimeDiagnosticsSnapshot snapshot,
                                       std::shared_ptr<DiagnosticsChannel> receiver, PersisterTiming timing) {
  using clock = std::chrono::steady_clock;
  runtime::WakeSignal signal;
  // Set before the first receive: events queued earlier are found by try_receive, later ones
  // trigger the waker.
  receiver->set_notify(signal.waker());
  // Whatever way the task ends (also when aborted), producers then find the
  // channel closed.
  struct Closer {
    std::shared_ptr<DiagnosticsChannel> channel;
    ~Closer() { channel->close_receiver(); }
  } closer{receiver};


  // Uses the steady clock, so changing the system time neither hurries nor delays the heartbeat.
  auto next_tick = clock::now() + timing.heartbeat_interval;
  bool stopping = false;
  for (;;) {
    // Wait for cancellation, an event or the interval, in that order.
    bool open_window = false;
    for (;;) {
      // Cancellation comes first even with events waiting; those are still drained and written
      // below.
      if (token.is_cancelled()) {
        stopping = true;
        break;
      }
      SyncRuntimeDiagnosticEvent event;
      const auto got = receiver->try_receive(event);
      if (got == DiagnosticsChannel::Receive::Closed) {
        stopping = true;
        break;
      }
      if (got == DiagnosticsChannel::Receive::Event) {
        apply(snapshot, event, unix_now_ms(timing.environment));
        // Counter events tend to come in bursts, so they open a window and share one write. A
        // failure is written without that delay, and a heartbeat is a single update.
        open_window = event.kind != Kind::Failure && event.kind != Kind::Heartbeat;
        break;
      }
      const auto now = clock::now();
      if (now >= next_tick) {
        apply(snapshot, SyncRuntimeDiagnosticEvent::of(Kind::Heartbeat), unix_now_ms(timing.environment));
        next_tick = now + timing.heartbeat_interval;  // a late tick delays the next
        break;
      }
      (void)co_await runtime::wait_for_wake(signal, token, next_tick);
    }
    if (open_window) {
      // The deadline is fixed when the window opens and later events do not extend it, so a steady
      // stream cannot put off the write forever.
      const auto deadline = clock::now() + timing.collection_window;
      for (;;) {
        if (token.is_cancelled()) {
          stopping = true;
          break;
        }
        if (clock::now() >= deadline) break;
        SyncRuntimeDiagnosticEvent event;
        const auto got = receiver->try_receive(event);
        if (got == DiagnosticsChannel::Receive::Closed) {
          stopping = true;
          break;
        }
        if (got == DiagnosticsChannel::Receive::Event) {
          apply(snapshot, event, unix_now_ms(timing.environment));
          // A failure closes the window early so that it reaches the disk soon, together with the
          // counters gathered so far.
          if (event.kind == Kind::Failure) break;
          continue;
        }
        (void)co_await runtime::wait_for_wake(signal, token, deadline);
      }
    }
    // Drain what is queued, fold in the drop count and write.
    SyncRuntimeDiagnosticEvent event;
    while (receiver->try_receive(event) == DiagnosticsChannel::Receive::Event) apply(snapshot, event, unix_now_ms(timing.environment));
    // Must come before the write. If an IdleChanged was dropped but its completion was queued,
    // validation passes only with a nonzero drop count, and a failed write ends the task.
    take_dropped_events(snapshot, unix_now_ms(timing.environment));
    // Awaited before the next round, so two writes of this task never overlap. Events arriving
    // meanwhile wait in the channel, and those beyond its capacity are counted as dropped.
    auto written = co_await write_on_blocking_pool(snapshot, path);
    if (!written) {
      bridge_log().error(
          "content-free sync runtime diagnostics could not be persisted error_class=sync_runtime_diagnostics_persist_failed "
          "error={}",
          written.error());
      // There is no retry. The closer shuts the channel, running() turns false and a later start
      // can begin again from the file.
      co_return;
    }
    // Checked only after the write, so the final state is stored before the task stops.
    if (stopping) co_return;
  }
}

// The slot keeps its sender after a persister has ended, so a sender alone proves nothing; the
// receiver must still be open.
bool running() {
  auto& slot = sender_slot();
  std::lock_guard lock(slot.mutex);
  return slot.sender && !slot.sender->channel().receiver_closed();
}

// Loads and writes the file on the calling thread, so it blocks. Returns nothing when a persister
// already runs, when the file cannot be used or when the first write fails; in these cases the
// sender slot is unchanged.
std::optional<runtime::TaskHandle> start(const runtime::CancellationToken& token, const fs::path& path,
                                         PersisterTiming timing) {
  // Held to the end, so two callers cannot both find nothing running and start two persisters on
  // one file.
  std::lock_guard start_lock(start_mutex());
  if (running()) return std::nullopt;
  auto loaded = load_from_path(path);
  if (!loaded) {
    bridge_log().error(
        "content-free sync runtime diagnostics are unavailable error_class=sync_runtime_diagnostics_load_failed error={}",
        loaded.error());
    return std::nullopt;
  }
  SyncRuntimeDiagnosticsSnapshot snapshot;
  if (*loaded) {
    snapshot = std::move(**loaded);
  } else {
    // Set by hand for a first run, because validate accepts no other version and the first write
    // would fail.
    snapshot.schema_version = 1;
  }
  // Resolved once, so the start record and the persister use the same clock.
  timing.environment = environment::or_default(timing.environment);
  const auto now = unix_now_ms(timing.environment);
  apply(snapshot, SyncRuntimeDiagnosticEvent::of(Kind::ProcessStarted), now);
  // Takes in events that were dropped before there was a sender.
  take_dropped_events(snapshot, now);
  // Writing here shows that the file can be stored before producers are given a channel to fill.
  if (auto written = persist_to_path(snapshot, path); !written) {
    bridge_log().error(
        "content-free sync runtime diagnostics could not be persisted error_class=sync_runtime_diagnostics_persist_failed "
        "error={}",
        written.error());
    return std::nullopt;
  }
  auto channel = std::make_shared<DiagnosticsChannel>(kChannelCapacity);
  std::shared_ptr<DiagnosticsSender> old;
  {
    auto& slot = sender_slot();
    std::lock_guard lock(slot.mutex);
    // The old sender is only moved out under the lock. Producers use the new channel from here on,
    // and its queue holds their events until the task first runs.
    old = std::exchange(slot.sender, std::make_shared<DiagnosticsSender>(channel));
  }
  old.reset();  // outside the slot's lock: closing wakes an older persister
  // The snapshot is moved in and out again, which needs mutable and means the function can start
  // the task only once. The channel is shared between the sender and the task.
  return runtime::spawn_task([token, path, snapshot = std::move(snapshot), channel, timing]() mutable {
    return persist_snapshot(token, path, std::move(snapshot), channel, timing);
  });
}

}  // namespace pimo::sync_runtime_diagnostics
