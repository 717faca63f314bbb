/*
 * Carries queue operations from coroutines to the blocking database work and back, and converts
 * jobs to and from their JSON payload. An operation packs its arguments into a lambda that owns
 * them, `db::spawn_db_with` runs it on a connection from the queue's source, and the lambda calls
 * the matching statement of `job_queue_store`. The payload that `enqueue` writes is decoded again
 * when the job is claimed, so encoder and decoder must change together. Shared state is the timing
 * value, read at each hand-out, and the wake signal, raised after a successful insert.
 */
#include "core/invoice/job_queue.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/db_spawn.h"
#include "core/db_write_scope.h"
#include "core/environment.h"
#include "core/invoice/job_queue_store.h"
#include "core/runtime.h"

namespace pimo::invoice {
namespace {

runtime::LockedValue<WorkerTiming> g_timing;

using Json = nlohmann::json;

std::expected<std::string, std::string> text_field(const Json& v, std::string_view name) {
  if (!v.is_string()) return std::unexpected(std::string("invalid type for `") + std::string(name) + "`: expected a string");
  return v.get<std::string>();
}

// JSON null becomes an absent value; everything else must be a string, so a number is an error and
// not an absence.
std::expected<std::optional<std::string>, std::string> optional_text_field(const Json& v, std::string_view name) {
  if (v.is_null()) return std::optional<std::string>{};
  auto t = text_field(v, name);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

class StoreJobQueue final : public JobQueue {
 public:
  explicit StoreJobQueue(ConnectionSource source) : source_(std::move(source)) {
    // An empty source means the process's database, so `source_` can be called without a test from
    // here on.
    if (!source_) source_ = [] { return db::conn(); };
  }

  boost::asio::awaitable<std::expected<std::string, std::string>> enqueue(ExtractDraftJob job,
                                                                          std::int64_t next_attempt_at_ms) override {
    // The payload is encoded here, before the database work is queued, and the lambda owns the
    // text because it runs on the blocking pool.
    auto op = [payload = encode_job_payload(job), next_attempt_at_ms](
                  db::Connection& c) -> std::expected<std::string, std::string> {
      auto id = job_queue::new_job_id();
      auto done = job_queue::insert_job(c, id, payload, next_attempt_at_ms, environment::now_millis());
      if (!done) return std::unexpected(done.error());
      return id;
    };
    auto id = co_await db::spawn_db_with(source_, std::move(op));
    // Wake only after the insert has succeeded: a worker woken sooner could look, find no row and
    // wait for its next tick. A failed insert wakes nobody.
    if (id) job_queue::jobs_added().wake();
    co_return id;
  }

  boost::asio::awaitable<std::expected<std::optional<PickedJob>, std::string>> pick_next() override {
    auto op = [](db::Connection& c) {
      // The hand-out is not synced on its own: a crash of the process keeps
      // it, and the job's next store step, synced, takes it to the disk.
      // Only a crash of the machine in between can undo it, and the job is
      // then simply due again with its earlier attempt count.
      const db::UnsyncedCommits lease_only(c);
      return job_queue::claim_due(c, environment::now_millis(), worker_timing().lease.count());
    };
    co_return co_await db::spawn_db_with(source_, std::move(op));
  }

  boost::asio::awaitable<std::expected<Page, std::string>> pick_page(int max_jobs) override {
    auto op = [max_jobs](db::Connection& c) -> std::expected<Page, std::string> {
      // Not synced on its own, as a single hand-out.
      const db::UnsyncedCommits lease_only(c);
      // A limit of 0 or less becomes 1. SQLite reads a negative LIMIT as no limit, so -1 passed on
      // as it is would lease every due job.
      auto claimed =
          job_queue::claim_due_page(c, environment::now_millis(), worker_timing().lease.count(), std::max(max_jobs, 1));
      if (!claimed) return std::unexpected(claimed.error());
      // An undecodable payload travels inside the successful page, so the caller still receives
      // the jobs leased before it.
      return Page{std::move(claimed->jobs), std::move(claimed->error)};
    };
    co_return co_await db::spawn_db_with(source_, std::move(op));
  }

  boost::asio::awaitable<std::expected<void, std::string>> release(std::vector<std::string> job_ids) override {
    auto op = [job_ids = std::move(job_ids)](db::Connection& c) {
      const db::UnsyncedCommits lease_only(c);
      return job_queue::release_jobs(c, job_ids, environment::now_millis());
    };
    co_return co_await db::spawn_db_with(source_, std::move(op));
  }

  boost::asio::awaitable<std::expected<void, std::string>> complete(std::string job_id) override {
    auto op = [job_id = std::move(job_id)](db::Connection& c) { return job_queue::delete_job(c, job_id); };
    co_return co_await db::spawn_db_with(source_, std::move(op));
  }

  // The caller supplies the time here, so the next attempt counts from its `now_ms` and not from
  // when the database work runs.
  boost::asio::awaitable<std::expected<void, std::string>> retry_later(std::string job_id, std::int64_t delay_ms,
                                                                       std::int64_t now_ms,
                                                                       std::string error) override {
    auto op = [job_id = std::move(job_id), delay_ms, now_ms, error = std::move(error)](db::Connection& c) {
      return job_queue::reschedule_job(c, job_id, delay_ms, now_ms, error);
    };
    co_return co_await db::spawn_db_with(source_, std::move(op));
  }

 private:
  ConnectionSource source_;
};

}  // namespace

WorkerTiming worker_timing() { return g_timing.get(); }

#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
void set_worker_timing_for_tests(const WorkerTiming& timing) { g_timing.set(timing); }
#endif

// Builds for example {"account_id":"a","message_id":"m","scan_run_id":null}. The values go through
// the JSON writer, which quotes and escapes them and throws on text that is not UTF-8.
std::string encode_job_payload(const ExtractDraftJob& job) {
  // Keys in field order, so no object type that sorts them.
  std::string out = "{\"account_id\":";
  out += Json(job.account_id).dump();
  out += ",\"message_id\":";
  out += Json(job.message_id).dump();
  out += ",\"scan_run_id\":";
  out += job.scan_run_id ? Json(*job.scan_run_id).dump() : std::string("null");
  out += "}";
  return out;
}

std::expected<ExtractDraftJob, std::string> decode_job_payload(std::string_view payload) {
  // The reader keeps the last of repeated keys; the payload refuses them.
  std::vector<std::set<std::string>> keys;
  std::optional<std::string> repeated;
  // One set of keys per open object, so a key counts as repeated only within its own object:
  // {"x":1,"x":2} is refused, while {"x":{"x":1}} passes this test. Objects under ignored keys are
  // checked as well, and the first repeat found is the one reported.
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) keys.emplace_back();
    else if (event == Json::parse_event_t::object_end) keys.pop_back();
    else if (event == Json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second &&
             !repeated)
      repeated = parsed.get<std::string>();
    (void)depth;
    return true;
  };
  Json v;
  try {
    v = Json::parse(payload.begin(), payload.end(), watch);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (repeated) return std::unexpected("duplicate field `" + *repeated + "`");
  ExtractDraftJob job;
  if (v.is_array()) {
    if (v.size() < 2 || v.size() > 3) return std::unexpected(std::string("invalid length for ExtractDraftJob"));
    auto a = text_field(v[0], "account_id");
    if (!a) return std::unexpected(a.error());
    auto m = text_field(v[1], "message_id");
    if (!m) return std::unexpected(m.error());
    job.account_id = std::move(*a);
    job.message_id = std::move(*m);
    if (v.size() == 3) {
      auto r = optional_text_field(v[2], "scan_run_id");
      if (!r) return std::unexpected(r.error());
      job.scan_run_id = std::move(*r);
    }
    return job;
  }
  if (!v.is_object()) return std::unexpected(std::string("invalid type: expected ExtractDraftJob"));
  // Both ids must be present before either type is looked at: {"account_id":1} reports the missing
  // `message_id`, not the number.
  auto account = v.find("account_id");
  if (account == v.end()) return std::unexpected(std::string("missing field `account_id`"));
  auto message = v.find("message_id");
  if (message == v.end()) return std::unexpected(std::string("missing field `message_id`"));
  auto a = text_field(*account, "account_id");
  if (!a) return std::unexpected(a.error());
  auto m = text_field(*message, "message_id");
  if (!m) return std::unexpected(m.error());
  job.account_id = std::move(*a);
  job.message_id = std::move(*m);
  if (auto run = v.find("scan_run_id"); run != v.end()) {
    auto r = optional_text_field(*run, "scan_run_id");
    if (!r) return std::unexpected(r.error());
    job.scan_run_id = std::move(*r);
  }
  return job;
}

SharedJobQueue store_job_queue(ConnectionSource source) { return std::make_shared<StoreJobQueue>(std::move(source)); }

namespace job_queue {

// The cast keeps the low 32 bits, and zero padding makes them 8 digits in any case: 0x2a at time
// 1000 gives job-1000-0000002a. The buffer holds those digits and the closing zero.
std::string new_job_id() {
  const auto random = static_cast<std::uint32_t>(environment::process_default()->next_random());
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08" PRIx32, random);
  return "job-" + std::to_string(environment::now_millis()) + "-" + hex;
}

const runtime::WakeSignal& jobs_added() {
  // Made on the first call and never destroyed, so a thread still running at process exit can use
  // it.
  static const auto* signal = new runtime::WakeSignal();
  return *signal;
}

}  // namespace job_queue

}  // namespace pimo::invoice
