#include "core/sync_gmail/run_steps.h"

#include <algorithm>
#include <limits>

#include "core/account_health.h"
#include "core/background_sync.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/db_stored_size.h"
#include "core/events.h"
#include "core/sync_gmail/checkpoints.h"
#include "core/sync_gmail/reconciliation.h"
#include "core/sync_gmail/retry_queue.h"

namespace pimo::sync_gmail {

namespace asio = boost::asio;
using sync_types::SyncError;

namespace {

StepOutcome as_db(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(SyncError::db(std::move(r.error())));
  return {};
}

}  // namespace

asio::awaitable<StepOutcome> record_sync_start(std::string account_id) {
  events::emit_sync_running(account_id);
  const std::int64_t started = gmail_now_ms();
  auto work = [account_id, started](db::Connection& conn) {
    return persist_gmail_sync_started(conn, account_id, started);
  };
  auto done = as_db(co_await db::spawn_db(work));
  if (!done) {
    events::emit_sync_error(account_id, done.error().debug_message());
    co_return done;
  }
  account_health::on_sync_started(account_id, started);
  co_return StepOutcome{};
}

asio::awaitable<StepOutcome> record_sync_completion(std::string account_id, std::string status,
                                                    std::optional<std::string> error) {
  const std::int64_t completed = gmail_now_ms();
  auto work = [account_id, completed, status, error](db::Connection& conn) {
    return persist_gmail_sync_completed(conn, account_id, completed, status, error);
  };
  auto done = as_db(co_await db::spawn_db(work));
  if (!done) co_return done;
  account_health::on_sync_completed(account_id, completed, status, error);
  co_return StepOutcome{};
}

asio::awaitable<RunResult> finish_sync_run(std::string account_id, RunResult result) {
  // A finishing step failed: one "error" event; the pass's own error wins.
  auto finish_failed = [&](const SyncError& failure) -> RunResult {
    events::emit_sync_error(account_id, failure.debug_message());
    if (!result) return std::unexpected(result.error());
    return std::unexpected(failure);
  };
  // The run ends in "error" with this text.
  auto end_in_error = [&](std::string text) -> asio::awaitable<RunResult> {
    auto written = co_await record_sync_completion(account_id, "error", text);
    if (!written) co_return finish_failed(written.error());
    events::emit_sync_error(account_id, text);
    co_return result;
  };

  auto counts_work = [account_id](db::Connection& conn) -> std::expected<std::pair<std::int64_t, std::int64_t>, std::string> {
    auto counts = account_health::read_receive_failure_counts(conn, account_id);
    if (!counts) return std::unexpected("read receive failure health counts: " + counts.error().text());
    return *counts;
  };
  auto counts = co_await db::spawn_db(counts_work);
  if (!counts) co_return finish_failed(SyncError::db(std::move(counts.error())));
  {
    auto state = account_health::write_health_state();
    auto& entry = (*state)[account_id];
    if (entry.account_id.empty()) entry.account_id = account_id;
    entry.pending_receive_failure_count = std::max<std::int64_t>(counts->first, 0);
    entry.blocked_receive_failure_count = std::max<std::int64_t>(counts->second, 0);
  }

  if (!result) co_return co_await end_in_error(result.error().debug_message());

  auto retries = co_await read_gmail_metadata_retry_state(account_id);
  if (!retries) co_return co_await end_in_error(retries.error().debug_message());
  if (retries->blocked > 0) co_return co_await end_in_error(blocked_metadata_error(retries->blocked));

  auto reconcile = co_await load_gmail_reconcile_state(account_id);
  if (!reconcile) co_return co_await end_in_error(reconcile.error().debug_message());
  if (*reconcile) {
    auto written = co_await record_sync_completion(account_id, "reconciling", std::nullopt);
    if (!written) co_return finish_failed(written.error());
    events::emit_sync_idle(account_id);
    if ((*reconcile)->phase == GmailReconcilePhase::AwaitingMetadata) {
      const std::string run_id = (*reconcile)->run_id;
      const std::int64_t now = gmail_now_ms();
      auto work = [account_id, run_id, now](db::Connection& conn) {
        return gmail_reconcile_retry_state_from_conn(conn, account_id, run_id, now);
      };
      auto run_retries = co_await db::spawn_db(work);
      if (run_retries && run_retries->due > 0 && run_retries->blocked == 0) background_sync::wake_now(account_id);
    } else {
      background_sync::wake_now(account_id);
    }
    co_return result;
  }
  if (retries->pending > 0) {
    auto written = co_await record_sync_completion(account_id, "recovering", std::nullopt);
    if (!written) co_return finish_failed(written.error());
    events::emit_sync_idle(account_id);
    if (retries->due > 0) background_sync::wake_now(account_id);
    co_return result;
  }
  auto written = co_await record_sync_completion(account_id, "ok", std::nullopt);
  if (!written) co_return finish_failed(written.error());
  events::emit_sync_idle(account_id);
  co_return result;
}

std::pair<std::int64_t, std::int64_t> count_local_inbox_threads(db::Connection& conn, std::string_view account_id) {
  auto count = [&](const char* sql) -> std::int64_t {
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return 0;
    stmt->bind(1, account_id);
    auto row = stmt->step();
    return row && *row ? stmt->int64_at(0) : 0;
  };
  const std::int64_t total = count("SELECT COUNT(*) FROM mail_threads WHERE account_id = ?1 AND folder = 'inbox'");
  const std::int64_t unread =
      count("SELECT COUNT(*) FROM mail_threads WHERE account_id = ?1 AND folder = 'inbox' AND unread = 1");
  return {unread, total};
}

asio::awaitable<std::expected<std::pair<std::int64_t, std::int64_t>, SyncError>> local_inbox_counts(
    std::string account_id) {
  auto work = [account_id](db::Connection& conn) -> std::expected<std::pair<std::int64_t, std::int64_t>, std::string> {
    return count_local_inbox_threads(conn, account_id);
  };
  auto counts = co_await db::spawn_db(work);
  if (!counts) co_return std::unexpected(SyncError::db(std::move(counts.error())));
  co_return *counts;
}

asio::awaitable<StepOutcome> write_account_checkpoint(std::string account_id, std::optional<std::string> history_id,
                                                      std::optional<std::int64_t> unread,
                                                      std::optional<std::int64_t> total, std::string status,
                                                      std::optional<std::string> error) {
  const std::int64_t now = gmail_now_ms();
  auto work = [=](db::Connection& conn) {
    return persist_gmail_account_checkpoint(conn, account_id, history_id, unread, total, status, error, now);
  };
  auto done = as_db(co_await db::spawn_db(work));
  if (!done) co_return done;
  account_health::on_sync_state_updated(account_id, history_id, unread, total, status, error);
  co_return StepOutcome{};
}

asio::awaitable<void> refresh_storage_bytes(std::string account_id) {
  const std::int64_t now = gmail_now_ms();
  auto work = [account_id, now](db::Connection& conn) -> std::expected<std::int64_t, std::string> {
    auto bytes = db::refresh_storage_bytes(conn, account_id, now);
    if (!bytes) return std::unexpected("refresh stored size: " + bytes.error().text());
    return *bytes;
  };
  auto bytes = co_await db::spawn_db(work);
  if (bytes) remember_storage_bytes(account_id, *bytes);
}

void remember_storage_bytes(const std::string& account_id, std::int64_t bytes) {
  account_health::set_storage_bytes(account_id, bytes);
}

asio::awaitable<std::optional<std::int64_t>> read_sync_window_days(std::string account_id) {
  auto work = [account_id](db::Connection& conn) -> std::expected<std::optional<std::int64_t>, std::string> {
    auto stmt = conn.prepare_cached("SELECT sync_window_days FROM account_profile WHERE account_id = ?1");
    if (!stmt) return std::unexpected(stmt.error().text());
    stmt->bind(1, account_id);
    auto row = stmt->step();
    if (!row || !*row) return std::optional<std::int64_t>();
    if (sqlite3_column_type(stmt->handle(), 0) != SQLITE_INTEGER) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(stmt->int64_at(0));
  };
  auto days = co_await db::spawn_db(work);
  co_return days ? *days : std::nullopt;
}

std::expected<GmailInboxCounts, SyncError> parse_gmail_inbox_counts(const nlohmann::json& label) {
  auto read = [&](const char* key) -> std::optional<std::int64_t> {
    if (!label.is_object()) return std::nullopt;
    auto it = label.find(key);
    if (it == label.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
      const auto v = it->get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
  };
  auto total = read("messagesTotal");
  if (!total) return std::unexpected(SyncError::parse("inbox label missing messagesTotal"));
  auto unread = read("messagesUnread");
  if (!unread) return std::unexpected(SyncError::parse("inbox label missing messagesUnread"));
  return GmailInboxCounts{std::max<std::int64_t>(*total, 0), std::max<std::int64_t>(*unread, 0)};
}

asio::awaitable<std::expected<GmailInboxCounts, SyncError>> fetch_gmail_inbox_label_counts(const api::GmailApi& api,
                                                                                          std::string access_token,
                                                                                          api::ReceiveContext context) {
  http_client::Request request;
  request.url = api.url("users/me/labels/INBOX");
  auto sent = co_await api::send_authorized(std::move(request), api, std::move(access_token), std::move(context));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  if (!sent->success()) co_return std::unexpected(map_gmail_http_failure(*sent));
  auto body = nlohmann::json::parse(sent->body, nullptr, false);
  if (body.is_discarded()) co_return std::unexpected(SyncError::parse("inbox label counts: invalid JSON"));
  co_return parse_gmail_inbox_counts(body);
}

std::string_view sync_error_class_name(const SyncError& error) {
  switch (error.kind()) {
    case SyncError::Kind::Network: return "network";
    case SyncError::Kind::AuthDenied: return "auth";
    case SyncError::Kind::RateLimited: return "rate_limited";
    case SyncError::Kind::HistoryGone: return "gone";
    case SyncError::Kind::Cancelled: return "cancelled";
    case SyncError::Kind::Db: return "db";
    case SyncError::Kind::Parse: return "parse";
    case SyncError::Kind::Other: return "protocol";
  }
  return "protocol";
}

}  // namespace pimo::sync_gmail
