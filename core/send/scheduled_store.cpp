/*
 * Reads over send_queue that tell the worker what to do next, with awaitable wrappers that hand
 * the same work to db::spawn_db. One function picks the waiting row with the earliest due time,
 * the other reads a queued row again just before it is sent. Both need the same rule for when a
 * queued row is due, written in C++ for the pick and in SQL for the claim, so the two must change
 * together. If they differed, the worker could be handed an item as due that the claim then
 * refuses.
 */
#include "core/send/scheduled_store.h"

#include <algorithm>

#include "core/db_columns.h"
#include "core/db_spawn.h"
#include "core/send/send_persistence.h"
#include "core/send/store_support.h"

namespace pimo::send {

// The clamp keeps the shift within 0 to 10, so a negative or huge count cannot make it invalid.
// Three checks give 30,000 << 3 = 240,000 ms; ten give 30,720,000, which the cap cuts to
// 21,600,000.
std::int64_t sent_check_backoff_ms(std::int64_t checks) {
  const std::int64_t shift = std::clamp<std::int64_t>(checks, 0, 10);
  return std::min(kSentCheckBackoffBaseMs << shift, kSentCheckBackoffCapMs);
}

std::expected<std::optional<NextSendWork>, std::string> load_next_send_work_in_connection(
    db::Connection& conn, const NotBeforeTimes& not_before) {
  // There is no ORDER BY or LIMIT because the due time also depends on the backoff and on
  // not_before, which SQL does not see. All waiting rows are read and compared here.
  auto stmt = conn.prepare_cached(
      "SELECT queue_id, status, delivery_stage, next_attempt_at_ms, updated_at_ms, reconciliation_attempt_count, "
      "last_reconciled_at_ms FROM send_queue "
      "WHERE status IN ('queued', 'deliveryUnknown') OR delivery_stage = 'sent_copy_pending'");
  if (!stmt) return std::unexpected(store_support::failure("prepare next send work: ", stmt.error()));
  // SQLite takes an unbound parameter as NULL without an error, so a placeholder added to this SQL
  // would quietly change which rows match.
  if (sqlite3_bind_parameter_count(stmt->handle()) != 0) {
    return std::unexpected(std::string("query next send work: the statement takes parameters"));
  }
  std::optional<NextSendWork> best;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(store_support::failure("read next send work: ", row.error()));
    if (!*row) break;
    std::string queue_id, status, stage;
    std::optional<std::int64_t> scheduled, reconciled;
    std::int64_t updated = 0, checks = 0;
    db::ColumnReader read(*stmt);
    read(queue_id);
    read(status);
    read(stage);
    read(scheduled);
    read(updated);
    read(checks);
    read(reconciled);
    if (read.failure()) return std::unexpected("read next send work: " + *read.failure());

    NextSendWork work;
    // The status is tested before the stage, so a queued row is a send whatever its stage says.
    if (status == "queued") {
      work.kind = NextSendWork::Kind::Send;
      work.due_at_ms = scheduled ? *scheduled : store_support::plus_saturating(updated, kUnscheduledGraceMs);
    } else if (status == "deliveryUnknown" || stage == "sent_copy_pending") {
      work.kind = NextSendWork::Kind::SentReconciliation;
      // A row last checked at 1,000,000 with two counted checks is due at 1,120,000.
      work.due_at_ms = reconciled ? store_support::plus_saturating(*reconciled, sent_check_backoff_ms(checks))
                                  : store_support::plus_saturating(updated, kUnscheduledGraceMs);
    } else {
      continue;
    }
    // The later time wins, so an entry can delay an item but never bring it forward.
    if (auto held = not_before.find(queue_id); held != not_before.end()) {
      work.due_at_ms = std::max(work.due_at_ms, held->second);
    }
    if (!best || work.due_at_ms < best->due_at_ms) {
      work.queue_id = std::move(queue_id);
      best = std::move(work);
    }
  }
  return best;
}

std::expected<std::optional<OutboxPayloadRow>, std::string> read_scheduled_send_claim_in_connection(
    db::Connection& conn, std::string_view queue_id, std::int64_t now) {
  // With now = 100,000, an unscheduled row last updated at 90,000 is due and one updated at 90,001
  // is not.
  auto stmt = conn.prepare_cached(
      "SELECT payload_json, attempt_count FROM send_queue WHERE queue_id = ?1 AND status = 'queued' AND "
      "((next_attempt_at_ms IS NOT NULL AND next_attempt_at_ms <= ?2) OR "
      "(next_attempt_at_ms IS NULL AND updated_at_ms <= ?3))");
  if (!stmt) return std::unexpected(store_support::failure("read scheduled-send claim: ", stmt.error()));
  stmt->bind_all(queue_id, now, store_support::minus_saturating(now, kUnscheduledGraceMs));
  auto row = stmt->step();
  if (!row) return std::unexpected(store_support::failure("read scheduled-send claim: ", row.error()));
  if (!*row) return std::optional<OutboxPayloadRow>{};
  OutboxPayloadRow out{std::string(queue_id), "queued", std::nullopt, 0};
  std::optional<std::string> payload_column;
  db::ColumnReader read(*stmt);
  read(payload_column);
  read(out.attempt_count);
  if (read.failure()) return std::unexpected("read scheduled-send claim: " + *read.failure());
  if (payload_column) {
    auto payload = parse_stored_payload(*payload_column);
    // The worker recognises this error by its opening text, kInvalidScheduledPayload, and then
    // marks the item failed instead of retrying, so both texts must stay equal. A NULL payload is
    // no error here and leaves out.payload empty.
    if (!payload) return std::unexpected("Scheduled Outbox payload is invalid: " + payload.error());
    out.payload = std::move(*payload);
  }
  return std::optional<OutboxPayloadRow>(std::move(out));
}

boost::asio::awaitable<std::expected<std::optional<NextSendWork>, std::string>> load_next_send_work(
    NotBeforeTimes not_before) {
  auto pick = [not_before = std::move(not_before)](db::Connection& conn) {
    return load_next_send_work_in_connection(conn, not_before);
  };
  co_return co_await db::spawn_db(std::move(pick));
}

boost::asio::awaitable<std::expected<std::optional<OutboxPayloadRow>, std::string>> read_scheduled_send_claim(
    std::string queue_id, std::int64_t now) {
  // The closure owns the id, because the inner function takes only a view of it.
  auto claim = [queue_id = std::move(queue_id), now](db::Connection& conn) {
    return read_scheduled_send_claim_in_connection(conn, queue_id, now);
  };
  co_return co_await db::spawn_db(std::move(claim));
}

boost::asio::awaitable<std::expected<int, std::string>> recover_interrupted_sends(std::int64_t now) {
  auto recover = [now](db::Connection& conn) { return recover_interrupted_sends_in_connection(conn, now); };
  co_return co_await db::spawn_db(std::move(recover));
}

}  // namespace pimo::send
