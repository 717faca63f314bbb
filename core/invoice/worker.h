// The invoice worker: the background loop that turns queued invoice jobs
// into invoices, and the per-job entry points that the loop and the invoice
// commands share. One job is processed at a time in the whole process, under
// a budget of wall-clock time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async_semaphore.h"
#include "core/invoice/job_queue.h"
#include "core/invoice/worker_candidates.h"
#include "core/invoice/worker_store.h"

namespace pimo::runtime {
class CancellationToken;
}

namespace pimo::invoice::worker {

inline constexpr std::string_view kLogTarget = "pimo::invoice::worker";
inline constexpr std::string_view kScope = "personal";
inline constexpr std::int64_t kGiveUpAttempts = 3;
// The document maintenance runs at most once in this period.
inline constexpr std::chrono::seconds kMaintenancePeriod{30};

// What became of one job.
enum class ProcessOutcome : std::uint8_t {
  Idle,
  MessageMissing,
  NotInvoice,
  Inserted,
  Duplicate,
  Deferred,
  Failed,
  GaveUp,
};
// "IDLE", "MESSAGE_MISSING", ...
std::string_view outcome_name(ProcessOutcome outcome);

// An outcome with the failure text that "FAILED" carries.
struct JobResult {
  ProcessOutcome outcome = ProcessOutcome::Idle;
  std::string failure;
  bool operator==(const JobResult&) const = default;
};

struct WorkerError {
  enum class Kind : std::uint8_t { Db, Queue, Persist };
  Kind kind = Kind::Db;
  std::string text;
  // "DB", "QUEUE", "PERSIST".
  std::string_view name() const;
  bool operator==(const WorkerError&) const = default;
};

using ProcessResult = std::expected<JobResult, WorkerError>;

// Set, from any thread, when the caller gave up on a job: nothing of the job
// is written after that.
using AbandonFlag = std::shared_ptr<const std::atomic<bool>>;

// The process-wide job gate: one permit, waiters served in arrival order.
const std::shared_ptr<runtime::AsyncSemaphore>& process_gate();

// What a job runs with: the queue, the store and library operations, and
// where store operations take their connections.
struct WorkerContext {
  SharedJobQueue queue;
  WorkerStore store;
  ConnectionSource connections;
};
// The process's own queue, store and pool.
WorkerContext standard_context();

// The loop: a tick at once, then every tick period until `token` is
// cancelled (observed only between ticks). Jobs added between ticks
// (`job_queue::jobs_added`) are processed at once; the tick keeps its time.
boost::asio::awaitable<void> run_worker_loop_until_cancelled(runtime::CancellationToken token, WorkerContext context);

// Repair enqueue, then the outbox drain in batches until it reports no more
// rows; answers the number of jobs the drain inserted.
boost::asio::awaitable<std::expected<std::int64_t, WorkerError>> scan_recent_and_enqueue(const WorkerContext& context,
                                                                                         std::int64_t now_ms);

// Takes the gate, picks the next due job and handles it within the budget;
// "IDLE" when nothing was due.
boost::asio::awaitable<ProcessResult> process_next_job(const WorkerContext& context, std::int64_t now_ms);

// The jobs one page hands out at most, and how long a page goes on handing
// out jobs once it has one: the answers of its jobs wait for its commit.
inline constexpr int kPageJobs = 256;
inline constexpr std::chrono::milliseconds kPageTime{500};

// Takes the gate, hands out up to `max_jobs` due jobs in one store
// operation and handles them one after another within the page time, each
// within the budget as by `process_next_job`; the jobs the page does not
// begin go back as they were. The store steps that end them are written together in
// one transaction, one sync of the disk for the page (each in a savepoint
// of its own, so a step that fails is undone alone), and only then are the
// jobs answered, in the order they were handed out, and their events sent.
// A job whose several documents are stored step by step first writes the
// steps that wait, and so does a second job of a waiting job's message.
// Empty when nothing was due; the page stops at a job that ends on an
// error.
boost::asio::awaitable<std::vector<ProcessResult>> process_next_page(const WorkerContext& context, std::int64_t now_ms,
                                                                     int max_jobs = kPageJobs);

// `handle_picked` within the time budget; when the budget is spent the job
// is abandoned (it writes nothing more), put back with "PROCESS_BUDGET" and
// answered as deferred. The caller holds the gate.
boost::asio::awaitable<ProcessResult> handle_within_budget(const WorkerContext& context, PickedJob job,
                                                           std::int64_t now_ms);

// The work of one picked job, to its end in the queue: the job is deleted,
// put back, or (on an error) left under its lease. A job of a scan run is
// counted for its run in the same store step that ends it, and the run's
// progress is published. `abandoned` is set when the caller gave up on it;
// no write happens after that.
boost::asio::awaitable<ProcessResult> handle_picked(const WorkerContext& context, PickedJob job, std::int64_t now_ms,
                                                    AbandonFlag abandoned = {});

// What one document maintenance pass did; `error` is the failure that ended
// it early.
struct MaintenanceReport {
  int links_opened = 0;
  int documents_checked = 0;
  int invalidated = 0;
  std::optional<std::string> error;
};

// One pass: the walk that opens tasks for linked invoice files, then the
// next batch of the health walk over stored invoice documents, whose files
// are verified against their digests; a document that fails has its tasks
// re-opened and its attachments' file reference cleared.
boost::asio::awaitable<MaintenanceReport> run_document_maintenance(const WorkerContext& context, std::int64_t now_ms);

// The message's documents whose bytes are stored and verified, fetching
// missing ones; an error when the attachments could not be listed. `listed`:
// the message's attachment rows when the caller has read them already.
// `tasks`: when given, the document task records are gathered there for the
// caller's next store step instead of being written one by one.
boost::asio::awaitable<std::expected<std::vector<BestAttachment>, std::string>> capture_message_originals(
    const WorkerContext& context, const CandidateMessage& message, bool fallback, AbandonFlag abandoned = {},
    std::optional<std::vector<BestAttachment>> listed = std::nullopt, std::vector<OriginalTask>* tasks = nullptr);

// The blob file of a digest when it exists.
std::optional<std::string> blob_path_if_present(std::string_view sha256);

}  // namespace pimo::invoice::worker
