#include "core/sync_gmail.h"

#include "core/db.h"
#include "core/db_spawn.h"
#include "core/sync_gmail/bootstrap.h"
#include "core/sync_gmail/history.h"
#include "core/sync_gmail/reconciliation.h"

namespace pimo::sync_gmail {

namespace asio = boost::asio;
using sync_types::SyncError;

asio::awaitable<RunResult> incremental_sync(std::string account_id, api::ReceiveContext context) {
  if (context.cancelled()) co_return std::unexpected(SyncError::cancelled());
  auto reconcile = co_await load_gmail_reconcile_state(account_id);
  if (!reconcile) co_return std::unexpected(std::move(reconcile.error()));

  std::optional<std::string> history_id;
  if (!*reconcile) {
    auto work = [account_id](db::Connection& conn) -> std::expected<std::optional<std::string>, std::string> {
      auto stmt = conn.prepare_cached("SELECT history_id FROM account_state WHERE account_id = ?1");
      if (!stmt) return std::unexpected(stmt.error().text());
      stmt->bind(1, account_id);
      auto row = stmt->step();
      if (!row || !*row) return std::optional<std::string>();
      return stmt->optional_text_at(0);
    };
    auto read = co_await db::spawn_db(work);
    if (read) history_id = *read;
    if (!history_id || history_id->empty()) {
      const auto window = co_await read_sync_window_days(account_id);
      co_return co_await bootstrap_sync(account_id, window.value_or(kDefaultSyncWindowDays), true, context);
    }
  }
  if (context.cancelled()) co_return std::unexpected(SyncError::cancelled());
  if (auto started = co_await record_sync_start(account_id); !started) co_return std::unexpected(started.error());
  auto result = co_await incremental_sync_inner(account_id, history_id.value_or(""), context);
  co_return co_await finish_sync_run(account_id, std::move(result));
}

asio::awaitable<RunResult> bootstrap_sync(std::string account_id, std::int64_t window_days, bool backfill,
                                          api::ReceiveContext context) {
  if (context.cancelled()) co_return std::unexpected(SyncError::cancelled());
  if (auto started = co_await record_sync_start(account_id); !started) co_return std::unexpected(started.error());
  auto result = co_await bootstrap_sync_inner(account_id, window_days, backfill, context);
  co_return co_await finish_sync_run(account_id, std::move(result));
}

}  // namespace pimo::sync_gmail
