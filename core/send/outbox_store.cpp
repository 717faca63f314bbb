/*
 * Runs the Outbox commands as SQL over `send_queue`. Each coroutine moves its arguments into a
 * closure, hands that to `db::spawn_db` and awaits the result; the `_in_connection` forms do the
 * work on the connection they are given. Listing may change rows before it reads them, because the
 * recovery of interrupted sends comes first on the same connection. Failures of the statements
 * here come back as text that opens with the step that failed.
 */
#include "core/send/outbox_store.h"

#include "core/db_columns.h"
#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/send/send_persistence.h"
#include "core/send/store_support.h"

namespace pimo::send {

std::expected<std::vector<OutboxItem>, std::string> list_outbox_items_in_connection(
    db::Connection& conn, const std::optional<std::string>& account_id, const std::optional<std::string>& status,
    std::int64_t now) {
  // Recovery has to precede the SELECT: otherwise an interrupted row would still be listed, and
  // matched by the status filter, as "sending". If recovery fails there is no list at all.
  if (auto recovered = recover_interrupted_sends_in_connection(conn, now); !recovered) {
    return std::unexpected(recovered.error());
  }
  // `WHERE 1 = 1` lets each optional filter append itself with AND. `next` numbers only the
  // filters present: a status alone becomes `?1`, but after an account it becomes `?2`. Only
  // placeholders and constants enter the text, never the filter values.
  std::string sql = "SELECT " + std::string(kOutboxItemColumns) + " FROM send_queue WHERE 1 = 1";
  int next = 1;
  if (account_id) sql += " AND account_id = ?" + std::to_string(next++);
  if (status) sql += " AND status = ?" + std::to_string(next++);
  // Ranking before the limit keeps finished rows from crowding out open ones: with 150 open and
  // 300 finished rows the list holds all 150 open and the 50 newest finished.
  sql +=
      " ORDER BY CASE WHEN status IN ('queued', 'sending', 'failed', 'deliveryUnknown') "
      "OR delivery_stage = 'sent_copy_pending' THEN 0 ELSE 1 END, updated_at_ms DESC LIMIT " +
      std::to_string(kOutboxListLimit);
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(store_support::failure("Failed to prepare Outbox list: ", stmt.error()));
  // Visits the filters in the order in which the text numbered them and advances `index` only for
  // one that is present, so each value meets its own placeholder. An empty string counts as
  // present and is bound.
  int index = 1;
  for (const auto* filter : {&account_id, &status}) {
    if (!*filter) continue;
    const std::string& value = **filter;
    const int rc =
        sqlite3_bind_text(stmt->handle(), index++, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) {
      return std::unexpected(
          store_support::failure("Failed to query Outbox list: ", db::last_error(conn.handle(), rc)));
    }
  }

  std::vector<OutboxItem> items;
  for (;;) {
    auto row = stmt->step();
    // A failed step or an unreadable column drops the items gathered so far; the caller never
    // receives a partial list.
    if (!row) return std::unexpected(store_support::failure("Failed to read Outbox item: ", row.error()));
    if (!*row) break;
    auto item = read_outbox_item(*stmt);
    if (!item) return std::unexpected("Failed to read Outbox item: " + item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

std::expected<int, std::string> cancel_outbox_item_in_connection(db::Connection& conn, std::string_view queue_id,
                                                                 std::int64_t now) {
  // The status test is part of the UPDATE, so check and change cannot be separated: a row that has
  // moved on to "sending" no longer matches and the result is 0, as for an unknown id or a second
  // cancel. With `payload_json` cleared, a later load for a retry finds the row without a payload.
  auto changed = conn.execute(
      "UPDATE send_queue SET status = 'cancelled', delivery_stage = 'cancelled', updated_at_ms = ?2, "
      "next_attempt_at_ms = NULL, payload_json = NULL WHERE queue_id = ?1 AND status IN ('queued', 'failed')",
      queue_id, now);
  if (!changed) return std::unexpected(store_support::failure("Failed to cancel Outbox item: ", changed.error()));
  return *changed;
}

std::expected<std::optional<OutboxPayloadRow>, std::string> load_outbox_item_for_retry_in_connection(
    db::Connection& conn, std::string_view queue_id) {
  auto row =
      db::first_row(conn, "SELECT queue_id, status, payload_json, attempt_count FROM send_queue WHERE queue_id = ?1",
                    queue_id, "Failed to load Outbox item: ");
  if (!row) return std::unexpected(row.error());
  // An unknown id is a success holding an empty optional, which keeps it apart from a database
  // failure.
  if (!*row) return std::optional<OutboxPayloadRow>{};
  OutboxPayloadRow out;
  std::optional<std::string> payload_column;
  // The reads name no column, so their order must follow the SELECT list. One check after the last
  // read covers all four.
  db::ColumnReader read(**row);
  read(out.queue_id);
  read(out.status);
  read(payload_column);
  read(out.attempt_count);
  if (read.failure()) return std::unexpected("Failed to load Outbox item: " + *read.failure());
  if (payload_column) {
    auto payload = parse_stored_payload(*payload_column);
    if (!payload) return std::unexpected("Outbox payload is invalid: " + payload.error());
    out.payload = std::move(*payload);
  }
  return std::optional<OutboxPayloadRow>(std::move(out));
}

boost::asio::awaitable<std::expected<std::vector<OutboxItem>, std::string>> list_outbox_items(
    std::optional<std::string> account_id, std::optional<std::string> status) {
  // The closure owns the filters because it runs on the pool. The clock is read when it runs, so
  // time spent waiting for the pool counts towards the interruption test.
  auto list = [account_id = std::move(account_id), status = std::move(status)](db::Connection& conn) {
    return list_outbox_items_in_connection(conn, account_id, status, environment::now_millis());
  };
  co_return co_await db::spawn_db(std::move(list));
}

boost::asio::awaitable<std::expected<int, std::string>> cancel_outbox_item(std::string queue_id) {
  auto cancel = [queue_id = std::move(queue_id)](db::Connection& conn) {
    return cancel_outbox_item_in_connection(conn, queue_id, environment::now_millis());
  };
  co_return co_await db::spawn_db(std::move(cancel));
}

boost::asio::awaitable<std::expected<UndoResult, std::string>> undo_outbox_item(std::string queue_id,
                                                                                std::string draft_id,
                                                                                std::string send_idempotency_key) {
  auto undo = [queue_id = std::move(queue_id), draft_id = std::move(draft_id),
               key = std::move(send_idempotency_key)](db::Connection& conn) {
    return undo_in_connection(conn, queue_id, draft_id, key, environment::now_millis());
  };
  co_return co_await db::spawn_db(std::move(undo));
}

boost::asio::awaitable<std::expected<std::optional<OutboxPayloadRow>, std::string>> load_outbox_item_for_retry(
    std::string queue_id) {
  auto load = [queue_id = std::move(queue_id)](db::Connection& conn) {
    return load_outbox_item_for_retry_in_connection(conn, queue_id);
  };
  co_return co_await db::spawn_db(std::move(load));
}

}  // namespace pimo::send
