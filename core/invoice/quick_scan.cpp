#include "core/invoice/quick_scan.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/db_spawn.h"
#include "core/handler_support.h"
#include "core/invoice/commands.h"
#include "core/invoice/job_queue_store.h"
#include "core/invoice/worker.h"

namespace pimo::invoice::job_queue {

boost::asio::awaitable<handler_support::CoreResponseEnvelope> quick_scan_command(const nlohmann::json&) {
  const auto ctx = worker::standard_context();
  const std::int64_t now = commands::now_ms();
  auto drained = co_await worker::scan_recent_and_enqueue(ctx, now);
  if (!drained) co_return commands::db_error(std::move(drained.error().text));
  auto force = [now](db::Connection& c) { return force_enqueue_recent(c, now, kForceLimit); };
  auto forced = co_await db::spawn_db(std::move(force));
  if (!forced) co_return commands::db_error(std::move(forced.error()));
  std::int64_t enqueued = 0;
  if (__builtin_add_overflow(*drained, *forced, &enqueued)) enqueued = std::numeric_limits<std::int64_t>::max();

  std::int64_t processed = 0;
  while (processed < kQuickScanMaxJobs) {
    const int room = static_cast<int>(std::min<std::int64_t>(worker::kPageJobs, kQuickScanMaxJobs - processed));
    auto page = co_await worker::process_next_page(ctx, commands::now_ms(), room);
    if (page.empty()) break;
    for (auto& result : page) {
      if (!result) co_return commands::db_error(std::move(result.error().text));
      ++processed;
    }
  }
  co_return handler_support::success(nlohmann::json{{"enqueued", enqueued}, {"processed", processed}});
}

}  // namespace pimo::invoice::job_queue
