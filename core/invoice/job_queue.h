// The durable work list of invoice extraction: one row of `invoice_jobs` per
// stored message still to be looked at. The queue adds a job, hands out the
// next due one under a lease, deletes a finished one and postpones a failed
// one; attempts and retry delays are the worker's business. Other producers
// insert rows with deterministic ids and the same payload, and the queue
// hands them out like its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace pimo::db {
class PooledConn;
}
namespace pimo::runtime {
class WakeSignal;
}

namespace pimo::invoice {

// The payload of an "extract_draft" job.
struct ExtractDraftJob {
  std::string account_id;
  std::string message_id;
  // The historical scan run that found the message.
  std::optional<std::string> scan_run_id{};
  bool operator==(const ExtractDraftJob&) const = default;
};

// {"account_id":..,"message_id":..,"scan_run_id":..|null}, compact.
std::string encode_job_payload(const ExtractDraftJob& job);
// The object form or the array form (two or three elements in field order);
// other keys are ignored, a missing or null run is absent. A missing id, a
// repeated key, a wrong type or trailing text is an error (the JSON reader's
// text or our own).
std::expected<ExtractDraftJob, std::string> decode_job_payload(std::string_view payload);

struct PickedJob {
  std::string job_id;
  // After this hand-out: 1 on the first.
  std::int64_t attempts = 0;
  ExtractDraftJob job;
  bool operator==(const PickedJob&) const = default;
};

// The fixed times of the invoice worker and its queue. Test builds can
// shorten them.
struct WorkerTiming {
  std::chrono::milliseconds tick{10'000};
  std::chrono::milliseconds budget{240'000};
  std::chrono::milliseconds retry{30'000};
  std::chrono::milliseconds lease{300'000};
};
WorkerTiming worker_timing();
#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
void set_worker_timing_for_tests(const WorkerTiming& timing);
#endif

// All operations run on a pooled connection on the blocking pool, one
// statement each but the page's hand-out; failures are the database's texts.
class JobQueue {
 public:
  virtual ~JobQueue() = default;
  // A new "job-..." id, attempts 0; answers the id.
  virtual boost::asio::awaitable<std::expected<std::string, std::string>> enqueue(ExtractDraftJob job,
                                                                                  std::int64_t next_attempt_at_ms) = 0;
  // The due job with the smallest next attempt, leased for the lease time
  // with its attempts raised; none when nothing is due. A payload that does
  // not decode is an error and keeps its lease.
  virtual boost::asio::awaitable<std::expected<std::optional<PickedJob>, std::string>> pick_next() = 0;
  // Up to `max_jobs` due jobs in the order `pick_next` would hand them out,
  // all leased in one store operation; none when nothing is due. A payload
  // that does not decode ends the page as `error` (after the jobs before it)
  // and keeps its lease.
  struct Page {
    std::vector<PickedJob> jobs;
    std::optional<std::string> error;
  };
  virtual boost::asio::awaitable<std::expected<Page, std::string>> pick_page(int max_jobs) = 0;
  // Jobs handed out and never begun: due again at once, the hand-out's
  // attempt undone.
  virtual boost::asio::awaitable<std::expected<void, std::string>> release(std::vector<std::string> job_ids) = 0;
  // Deletes the job (an unknown id succeeds).
  virtual boost::asio::awaitable<std::expected<void, std::string>> complete(std::string job_id) = 0;
  // Next attempt at now + delay, with the error text; attempts unchanged.
  virtual boost::asio::awaitable<std::expected<void, std::string>> retry_later(std::string job_id,
                                                                               std::int64_t delay_ms,
                                                                               std::int64_t now_ms,
                                                                               std::string error) = 0;
};
using SharedJobQueue = std::shared_ptr<JobQueue>;

// Where the store queue takes its connections from.
using ConnectionSource = std::function<std::expected<db::PooledConn, std::string>()>;
// The queue over `invoice_jobs` of the process's database, or of the pool
// that `source` checks out from.
SharedJobQueue store_job_queue(ConnectionSource source = {});

namespace job_queue {
// "job-" + epoch milliseconds + "-" + 8 lower-case hexadecimal digits.
std::string new_job_id();

// The process-wide signal that jobs were added: the queue's `enqueue`, a
// scan page's candidates and re-queued failed candidates wake it once their
// rows are committed, and the worker loop then takes the due jobs at once
// instead of at its next tick.
const runtime::WakeSignal& jobs_added();
}  // namespace job_queue

}  // namespace pimo::invoice
