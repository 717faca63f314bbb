// Historical invoice scans: a scan of the mail of chosen accounts over a
// range of received time, stored as one run cut into shards (one account,
// one folder key, one window of at most 30 days). A background loop claims
// due shards under a lease, runs each as a task of its own (at most 4 in the
// process, 2 per account, 1 while the account rests), and each task scans one
// page of candidate messages, which become extraction jobs of the invoice
// queue. Failures are recorded per shard with a retry delay by class, and the
// run's status is settled from its shards and open jobs and announced as
// "invoices.scanChanged".
//
// The store side (the run and shard statements) is in
// historical_scan_store.h; the commands are in historical_scan_commands.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/invoice/job_queue.h"
#include "core/provider/provider_kind.h"
#include "core/runtime.h"
#include "core/sync_types.h"

namespace pimo::invoice::historical_scan {

// The loop's warnings and the shard processing's lines.
inline constexpr std::string_view kLoopLogTarget = "pimo::invoice::worker";
inline constexpr std::string_view kLogTarget = "pimo::invoice::historical_scan";

// Run statuses.
inline constexpr std::string_view kRunQueued = "queued";
inline constexpr std::string_view kRunRunning = "running";
inline constexpr std::string_view kRunPaused = "paused";
inline constexpr std::string_view kRunCompleted = "completed";
inline constexpr std::string_view kRunCompletedWithErrors = "completed_with_errors";
inline constexpr std::string_view kRunCancelled = "cancelled";
// Run phases.
inline constexpr std::string_view kPhaseEnumerating = "enumerating";
inline constexpr std::string_view kPhaseProcessing = "processing";
inline constexpr std::string_view kPhaseCompleted = "completed";
// Shard statuses.
inline constexpr std::string_view kShardPending = "pending";
inline constexpr std::string_view kShardRunning = "running";
inline constexpr std::string_view kShardCompleted = "completed";
inline constexpr std::string_view kShardFailed = "failed";
inline constexpr std::string_view kShardCancelled = "cancelled";

inline constexpr std::string_view kRunIdPrefix = "invoice-scan";
inline constexpr std::string_view kShardIdPrefix = "invoice-shard";

inline constexpr std::int64_t kWindowMs = 2'592'000'000;           // 30 days
inline constexpr std::int64_t kLeaseMs = 300'000;
inline constexpr std::int64_t kCandidateLimit = 10'000;
inline constexpr std::int64_t kMaxRangeMs = 157'680'000'000;       // 1,825 days
inline constexpr std::int64_t kDefaultRangeMs = 31'536'000'000;    // 365 days
inline constexpr std::int64_t kPurgeAfterMs = 7'776'000'000;       // 90 days
inline constexpr std::size_t kMaxShardTasks = 4;
inline constexpr std::uint64_t kPageSize = 100;

// The loop's fixed times; test builds can shorten them.
struct ScanTiming {
  std::chrono::milliseconds backoff{600'000};
  std::chrono::milliseconds retry_step{30'000};
  std::chrono::milliseconds min_sleep{50};
  std::chrono::milliseconds max_sleep{300'000};
  std::chrono::milliseconds lease_renewal{60'000};
};
ScanTiming scan_timing();
#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
void set_scan_timing_for_tests(const ScanTiming& timing);
#endif

// One row of `invoice_scan_runs`.
struct ScanRun {
  std::string run_id;
  std::string scope_id;
  std::string account_ids_json;
  std::int64_t received_after_ms = 0;
  std::int64_t received_before_ms = 0;
  std::string time_zone;
  std::string status;
  std::string phase;
  std::int64_t total_shards = 0;
  std::int64_t completed_shards = 0;
  std::int64_t examined_messages = 0;
  std::int64_t candidate_messages = 0;
  std::int64_t processed_messages = 0;
  std::int64_t recognized_invoices = 0;
  std::int64_t failed_messages = 0;
  std::optional<std::string> last_error_code;
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  std::optional<std::int64_t> completed_at_ms;
  bool operator==(const ScanRun&) const = default;
};

// One row of `invoice_scan_shards`.
struct ScanShard {
  std::string shard_id;
  std::string run_id;
  std::string account_id;
  std::string folder;
  std::int64_t received_after_ms = 0;
  std::int64_t received_before_ms = 0;
  std::optional<std::string> cursor;
  std::string status;
  std::int64_t attempts = 0;
  std::int64_t next_attempt_at_ms = 0;
  std::int64_t lease_until_ms = 0;
  std::int64_t examined_messages = 0;
  std::int64_t candidate_messages = 0;
  std::optional<std::string> last_error_code;
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  bool operator==(const ScanShard&) const = default;
};

// One row of `invoice_scan_candidate_failures`.
struct CandidateFailure {
  std::string run_id;
  std::string account_id;
  std::string message_id;
  std::string failure_class;
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  bool operator==(const CandidateFailure&) const = default;
};

// A shard as a claim hands it out; `attempts` is the value before the claim.
struct ClaimedShard {
  std::string shard_id;
  std::string run_id;
  std::string account_id;
  std::string folder;
  std::int64_t received_after_ms = 0;
  std::int64_t received_before_ms = 0;
  std::optional<std::string> cursor;
  std::int64_t attempts = 0;
  bool operator==(const ClaimedShard&) const = default;
};

// One scanned page of a shard: the candidates in page order, the messages
// looked at, the candidates whose body could not be had, and the cursor of
// the next page (none when the window is exhausted).
struct ScanPage {
  std::vector<std::string> candidate_message_ids;
  std::int64_t examined = 0;
  std::int64_t failed_candidates = 0;
  std::optional<std::string> next_cursor;
  bool operator==(const ScanPage&) const = default;
};

// Signed 64-bit arithmetic that stops at the limits instead of wrapping.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);
std::int64_t saturating_sub(std::int64_t a, std::int64_t b);
std::int64_t saturating_mul(std::int64_t a, std::int64_t b);

// The windows of [start, end) newest first, each 30 days long but the
// oldest, which ends at `start`; none when start >= end.
std::vector<std::pair<std::int64_t, std::int64_t>> shard_ranges(std::int64_t start, std::int64_t end);

// `prefix`, "-" and two random 64-bit values as 16 lower-case hexadecimal
// digits each.
std::string new_id(std::string_view prefix);

// The shard failure class of a page scan's failure.
std::string failure_class(const sync_types::SyncError& error);
// Attempts a class allows before the shard fails for good.
std::int64_t attempt_limit(std::string_view failure_class);

// The accounts that may start no further shard: a running count of at least
// 2, or of at least 1 while now is before the account's back-off end; sorted.
std::vector<std::string> saturated_account_ids(const std::map<std::string, std::int64_t>& active_accounts,
                                               const std::map<std::string, std::int64_t>& backoff_until,
                                               std::int64_t now_ms);
// One running shard of the account fewer; the entry goes at 0.
void release_active_account(std::map<std::string, std::int64_t>& active_accounts, const std::string& account_id);

// The idle sleep towards the next due time: from the minimum to the maximum
// of the timing; the maximum when nothing is due.
std::chrono::milliseconds idle_sleep(std::optional<std::int64_t> next_due_ms, std::int64_t now_ms,
                                     const ScanTiming& timing);

// The page scan of a claimed shard for an account of this kind.
using PageScan = std::function<boost::asio::awaitable<std::expected<ScanPage, sync_types::SyncError>>(
    ClaimedShard, provider::ProviderKind)>;
// The landed page scans: Gmail's awaited directly, IMAP's on the blocking
// pool.
PageScan standard_page_scan();

struct ScanContext;
// The work of one claimed shard: true asks the loop to let the account rest.
using ShardProcessor = std::function<boost::asio::awaitable<bool>(const ScanContext&, ClaimedShard)>;

// What the loop and the shard tasks run with.
struct ScanContext {
  ConnectionSource connections;
  PageScan scan_page;
  ShardProcessor process;
  runtime::WakeSignal wake;
};
// The process's pool, the landed page scans, `process_shard` and the
// process-wide wake signal.
ScanContext standard_context();

// The process-wide wake signal of the loop; the scan commands wake it after
// their store operation.
const runtime::WakeSignal& wake_signal();

// One page of the shard with the lease kept alive, then the commit or the
// recorded failure. Never fails.
boost::asio::awaitable<bool> process_shard(const ScanContext& context, ClaimedShard shard);

// Stores a failed attempt of the shard (retry after attempts x 30 s, or for
// good at the class's limit), announces the run and publishes its progress.
boost::asio::awaitable<std::expected<void, std::string>> record_shard_failure(const ScanContext& context,
                                                                             const ClaimedShard& shard,
                                                                             const std::string& failure_class);

// Settles the run's status from its shards and open jobs and announces it.
boost::asio::awaitable<std::expected<void, std::string>> publish_progress(const ConnectionSource& connections,
                                                                         std::string run_id);

// The loop of `context` until `token` is cancelled; running shard tasks are
// aborted then.
boost::asio::awaitable<void> run_loop(runtime::CancellationToken token, ScanContext context);
// The loop with the standard context.
boost::asio::awaitable<void> run_loop_until_cancelled(runtime::CancellationToken token);

}  // namespace pimo::invoice::historical_scan
