// The invoice library's daily housekeeping: invoices that have been in the
// trash for 30 days are deleted for good, language-model audit rows older
// than 90 days are purged, unreferenced blobs are collected, overdue
// subscriptions are announced, and the time of the run is kept under
// "last_daily_tick_at" so that a restart within 20 hours does not repeat it.
// A failed step is reported and the next one runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/blob_store.h"
#include "core/invoice/subscriptions.h"

namespace pimo::db {
class Connection;
}
namespace pimo::runtime {
class CancellationToken;
}

namespace pimo::invoice::scheduler::daily_tick {

inline constexpr std::string_view kLogTarget = "pimo::invoice::daily_tick";
inline constexpr std::string_view kLastTickKey = "last_daily_tick_at";
inline constexpr std::int64_t kTrashRetentionMs = 2'592'000'000;   // 30 days
inline constexpr std::int64_t kAuditRetentionMs = 7'776'000'000;   // 90 days

// The period of the scheduled runs and the age of the last run below which
// the start-up run is skipped. Test builds can shorten them.
struct DailyTickTiming {
  std::chrono::milliseconds interval{86'400'000};
  // A last run at most this old (less than 20 hours) skips the start-up run.
  std::int64_t fresh_ms = 71'999'999;
};
DailyTickTiming daily_tick_timing();
#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
void set_daily_tick_timing_for_tests(const DailyTickTiming& timing);
#endif

struct DailyTickReport {
  // One text per failed step, in step order: the step's name, ": " and the
  // error.
  std::vector<std::string> errors;
  std::uint64_t invoices_hard_deleted = 0;
  std::uint64_t llm_audit_purged = 0;
  std::uint64_t subscriptions_missing_emitted = 0;
  blob_store::BlobGcReport blobs;
  std::uint64_t duration_ms = 0;
};

// ---- Store operations --------------------------------------------------

// The stored time of the last run; none when there is no row or the
// statement fails (a value that is not decimal text reads as 0).
std::optional<std::int64_t> read_last_tick(db::Connection& conn);
// Deletes the trashed invoices whose deletion lies before `cutoff_ms`, with
// the void records that name them, in one transaction; the number of
// invoices deleted.
std::expected<std::uint64_t, std::string> hard_delete_old_invoices(db::Connection& conn, std::int64_t cutoff_ms);
std::expected<std::uint64_t, std::string> purge_llm_audit(db::Connection& conn, std::int64_t cutoff_ms);
// Upserts "last_daily_tick_at" with the run's start; the rows written.
std::expected<std::uint64_t, std::string> write_last_tick(db::Connection& conn, std::int64_t tick_ms);

// ---- The run -------------------------------------------------------------

// The steps of one run; each answers its failure as the report shows it
// (prefixed with the step's name). `standard_steps` runs the store's own
// operations on the blocking pool; tests replace single members.
struct DailyTickSteps {
  template <class T>
  using Step = std::function<boost::asio::awaitable<std::expected<T, std::string>>(std::int64_t)>;
  // Only a connection failure is an error.
  std::function<boost::asio::awaitable<std::expected<std::optional<std::int64_t>, std::string>>()> read_last_tick;
  Step<std::uint64_t> hard_delete_old_invoices;  // takes the cutoff
  Step<std::uint64_t> purge_llm_audit;           // takes the cutoff
  Step<blob_store::BlobGcReport> blob_gc;        // takes now
  // Takes now; emits one "invoices.subscriptionMissing" per notice.
  Step<std::vector<subscriptions::MissingInfo>> subscription_missing_check;
  Step<std::uint64_t> write_last_tick;  // takes now
};
DailyTickSteps standard_steps();

// Whether the start-up run happens: when there is no stored time, or it is
// older than the fresh age (saturating).
bool start_up_run_due(std::optional<std::int64_t> last_tick_ms, std::int64_t now_ms);

// One run with `now_ms` as its start.
boost::asio::awaitable<DailyTickReport> run_daily_tick(std::int64_t now_ms, const DailyTickSteps& steps);

// "daily tick completed" at info, or "daily tick completed with step
// failures" as a warning carrying the errors; `trigger` is "cold_start" or
// "scheduled".
void emit_report(std::string_view trigger, const DailyTickReport& report);

// The start-up decision and run, then a run every interval until `token` is
// cancelled (seen while waiting; a run in progress finishes first).
boost::asio::awaitable<void> daily_tick_loop_until_cancelled(runtime::CancellationToken token,
                                                            DailyTickSteps steps = standard_steps());

}  // namespace pimo::invoice::scheduler::daily_tick
