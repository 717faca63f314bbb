#include "core/invoice/scheduler/daily_tick.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <utility>

#include "core/db.h"
#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/logging.h"
#include "core/runtime.h"

namespace pimo::invoice::scheduler::daily_tick {
namespace asio = boost::asio;

namespace {

runtime::LockedValue<DailyTickTiming> g_timing;

spdlog::logger& log() { return logging::logger(kLogTarget); }

// One counting statement on the blocking pool; its failure carries the
// step's name.
template <class Op>
asio::awaitable<std::expected<std::uint64_t, std::string>> counting_step(std::string name, Op op) {
  auto done = co_await db::spawn_db(std::move(op));
  if (!done) co_return std::unexpected(name + ": " + done.error());
  co_return *done;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += "; ";
    out += t;
  }
  return out;
}

}  // namespace

DailyTickTiming daily_tick_timing() { return g_timing.get(); }

#ifdef PIMO_TEST_ENDPOINT_OVERRIDES
void set_daily_tick_timing_for_tests(const DailyTickTiming& timing) { g_timing.set(timing); }
#endif

// ---- Store operations --------------------------------------------------

std::optional<std::int64_t> read_last_tick(db::Connection& conn) {
  auto stmt = conn.prepare_cached("SELECT CAST(v AS INTEGER) FROM invoice_system_kv WHERE k = ?1");
  if (!stmt) return std::nullopt;
  stmt->bind_all(kLastTickKey);
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->int64_at(0);
}

std::expected<std::uint64_t, std::string> hard_delete_old_invoices(db::Connection& conn, std::int64_t cutoff_ms) {
  // The void records do not cascade: those naming an expiring invoice go
  // first, or the delete fails on them and the trash is never emptied.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(tx.error().text());
  constexpr std::string_view kExpiring =
      "SELECT invoice_id FROM invoices WHERE deleted_at_ms IS NOT NULL AND deleted_at_ms < ?1";
  auto voids = conn.execute("DELETE FROM invoice_voids WHERE original_invoice_id IN (" + std::string(kExpiring) +
                                ") OR void_invoice_id IN (" + std::string(kExpiring) + ")",
                            cutoff_ms);
  if (!voids) return std::unexpected(voids.error().text());
  auto deleted = conn.execute("DELETE FROM invoices WHERE deleted_at_ms IS NOT NULL AND deleted_at_ms < ?1", cutoff_ms);
  if (!deleted) return std::unexpected(deleted.error().text());
  if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
  return static_cast<std::uint64_t>(std::max(*deleted, 0));
}

std::expected<std::uint64_t, std::string> purge_llm_audit(db::Connection& conn, std::int64_t cutoff_ms) {
  auto deleted = conn.execute("DELETE FROM invoice_llm_audit WHERE requested_at_ms < ?1", cutoff_ms);
  if (!deleted) return std::unexpected(deleted.error().text());
  return static_cast<std::uint64_t>(std::max(*deleted, 0));
}

std::expected<std::uint64_t, std::string> write_last_tick(db::Connection& conn, std::int64_t tick_ms) {
  auto written = conn.execute(
      "INSERT INTO invoice_system_kv (k, v, updated_at_ms) VALUES (?1, CAST(?2 AS TEXT), ?2) "
      "ON CONFLICT(k) DO UPDATE SET v = excluded.v, updated_at_ms = excluded.updated_at_ms",
      kLastTickKey, tick_ms);
  if (!written) return std::unexpected(written.error().text());
  return static_cast<std::uint64_t>(std::max(*written, 0));
}

// ---- The run -------------------------------------------------------------

DailyTickSteps standard_steps() {
  DailyTickSteps s;
  s.read_last_tick = []() -> asio::awaitable<std::expected<std::optional<std::int64_t>, std::string>> {
    auto op = [](db::Connection& c) -> std::expected<std::optional<std::int64_t>, std::string> {
      return read_last_tick(c);
    };
    co_return co_await db::spawn_db(std::move(op));
  };
  s.hard_delete_old_invoices = [](std::int64_t cutoff) {
    auto op = [cutoff](db::Connection& c) { return hard_delete_old_invoices(c, cutoff); };
    return counting_step("hard_delete_old_invoices", std::move(op));
  };
  s.purge_llm_audit = [](std::int64_t cutoff) {
    auto op = [cutoff](db::Connection& c) { return purge_llm_audit(c, cutoff); };
    return counting_step("purge_llm_audit", std::move(op));
  };
  s.blob_gc = [](std::int64_t now) { return blob_store::collect_daily(now); };
  s.subscription_missing_check = [](std::int64_t now) { return subscriptions::detect_missing_for_tick(now); };
  s.write_last_tick = [](std::int64_t now) {
    auto op = [now](db::Connection& c) { return write_last_tick(c, now); };
    return counting_step("write_last_tick", std::move(op));
  };
  return s;
}

bool start_up_run_due(std::optional<std::int64_t> last_tick_ms, std::int64_t now_ms) {
  if (!last_tick_ms) return true;
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now_ms, *last_tick_ms, &age)) age = now_ms < *last_tick_ms ? INT64_MIN : INT64_MAX;
  return age > daily_tick_timing().fresh_ms;
}

asio::awaitable<DailyTickReport> run_daily_tick(std::int64_t now_ms, const DailyTickSteps& steps) {
  DailyTickReport report;
  const auto started = std::chrono::steady_clock::now();
  auto failed = [&report](std::string text) { report.errors.push_back(std::move(text)); };

  if (auto n = co_await steps.hard_delete_old_invoices(now_ms - kTrashRetentionMs)) report.invoices_hard_deleted = *n;
  else failed(std::move(n.error()));
  if (auto n = co_await steps.purge_llm_audit(now_ms - kAuditRetentionMs)) report.llm_audit_purged = *n;
  else failed(std::move(n.error()));
  if (auto gc = co_await steps.blob_gc(now_ms)) report.blobs = *gc;
  else failed(std::move(gc.error()));
  if (auto notices = co_await steps.subscription_missing_check(now_ms))
    report.subscriptions_missing_emitted = notices->size();
  else failed(std::move(notices.error()));
  if (auto written = co_await steps.write_last_tick(now_ms); !written) failed(std::move(written.error()));

  const auto elapsed = std::chrono::steady_clock::now() - started;
  report.duration_ms = static_cast<std::uint64_t>(
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 0));
  co_return report;
}

void emit_report(std::string_view trigger, const DailyTickReport& r) {
  if (r.errors.empty()) {
    log().info(
        "daily tick completed trigger={} invoices_hard_deleted={} llm_audit_purged={} subscriptions_missing_emitted={} "
        "blob_files_removed={} blob_bytes_reclaimed={} duration_ms={}",
        trigger, r.invoices_hard_deleted, r.llm_audit_purged, r.subscriptions_missing_emitted, r.blobs.files_removed,
        r.blobs.bytes_removed, r.duration_ms);
    return;
  }
  log().warn(
      "daily tick completed with step failures trigger={} invoices_hard_deleted={} llm_audit_purged={} "
      "subscriptions_missing_emitted={} blob_files_removed={} blob_bytes_reclaimed={} duration_ms={} errors=[{}]",
      trigger, r.invoices_hard_deleted, r.llm_audit_purged, r.subscriptions_missing_emitted, r.blobs.files_removed,
      r.blobs.bytes_removed, r.duration_ms, joined(r.errors));
}

asio::awaitable<void> daily_tick_loop_until_cancelled(runtime::CancellationToken token, DailyTickSteps steps) {
  if (token.is_cancelled()) co_return;
  const std::int64_t now = environment::now_millis();
  auto last = co_await steps.read_last_tick();
  bool run = true;
  if (!last) {
    log().warn("should_run_daily_tick check failed; defaulting to RUN error={}", last.error());
  } else {
    run = start_up_run_due(*last, now);
  }
  if (run) {
    auto report = co_await run_daily_tick(now, steps);
    emit_report("cold_start", report);
  } else {
    log().debug("daily tick skipped at start; the last run is recent last_tick_ms={}", last->value_or(0));
  }
  // The timer's first tick is the start itself, consumed above.
  auto next = std::chrono::steady_clock::now() + daily_tick_timing().interval;
  runtime::WakeSignal never;
  for (;;) {
    auto woke = co_await runtime::wait_for_wake(never, token, next);
    if (woke == runtime::WakeResult::Cancelled) co_return;
    next += daily_tick_timing().interval;
    auto report = co_await run_daily_tick(environment::now_millis(), steps);
    emit_report("scheduled", report);
  }
}

}  // namespace pimo::invoice::scheduler::daily_tick
