/*
 * Runs the database steps of a delivery attempt off the coroutine: each awaitable moves its
 * argument into a closure, hands that to db::spawn_db and answers with the closure's result.
 * Admission, submission start and provider outcome go straight to their in-connection functions.
 * The refusal write has its SQL here, with its guards inside the UPDATE so that the check and the
 * change are one statement.
 */
#include "core/send/delivery_store.h"

#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/send/store_support.h"

namespace pimo::send {

boost::asio::awaitable<std::expected<std::optional<ExistingSendRecord>, std::string>> persist_new_send_record(
    NewSendRecord record) {
  auto admit = [record = std::move(record)](db::Connection& conn) {
    return persist_new_send_record_in_connection(conn, record);
  };
  co_return co_await db::spawn_db(std::move(admit));
}

boost::asio::awaitable<std::expected<void, std::string>> prepare_send_attempt_blob(SubmissionStart start) {
  auto prepare = [start = std::move(start)](db::Connection& conn) {
    return prepare_send_attempt_blob_in_connection(conn, start);
  };
  co_return co_await db::spawn_db(std::move(prepare));
}

boost::asio::awaitable<std::expected<void, std::string>> record_provider_outcome(ProviderOutcome outcome) {
  auto record = [outcome = std::move(outcome)](db::Connection& conn) {
    return record_provider_outcome_in_connection(conn, outcome);
  };
  co_return co_await db::spawn_db(std::move(record));
}

std::expected<void, std::string> update_outbox_item_state_in_connection(db::Connection& conn,
                                                                        const OutboxStateUpdate& update,
                                                                        std::int64_t now) {
  // An absent stage is NULL, so COALESCE falls to the CASE on the status, and the comparisons with
  // 'reconciled' take their ELSE, which keeps the payload. An acceptance time already stored is
  // kept. With a stored count of 1, attempt 2 passes the last guard (1 < 2); once the row holds 2,
  // the same attempt changes nothing.
  auto changed = conn.execute(
      "UPDATE send_queue SET status = ?2, "
      "delivery_stage = COALESCE(?9, CASE ?2 WHEN 'sent' THEN 'provider_accepted' "
      "WHEN 'deliveryUnknown' THEN 'outcome_unknown' WHEN 'failed' THEN 'rejected' "
      "WHEN 'cancelled' THEN 'cancelled' ELSE delivery_stage END), "
      "provider_message_id = ?3, provider_thread_id = ?4, last_error = ?5, failure_domain_code = ?6, "
      "attempt_count = COALESCE(?7, attempt_count), "
      "provider_accepted_at_ms = CASE WHEN ?2 = 'sent' THEN COALESCE(provider_accepted_at_ms, ?8) "
      "ELSE provider_accepted_at_ms END, "
      "payload_json = CASE WHEN ?9 = 'reconciled' THEN NULL ELSE payload_json END, "
      "raw_message = CASE WHEN ?9 = 'reconciled' THEN NULL ELSE raw_message END, "
      "next_attempt_at_ms = NULL, updated_at_ms = ?8 "
      "WHERE queue_id = ?1 AND status IN ('queued', 'failed') AND delivery_stage IN ('queued', 'rejected') "
      "AND (?7 IS NULL OR attempt_count < ?7)",
      update.queue_id, update.status, update.provider_message_id, update.provider_thread_id, update.last_error,
      update.failure_domain_code, update.attempt_count, now, update.delivery_stage);
  if (!changed) return std::unexpected(store_support::failure("Failed to update Outbox item: ", changed.error()));
  if (*changed == 1) return {};
  // No changed row means either that the item does not exist or that a guard refused it; this read
  // tells the two apart for the error text.
  auto exists = conn.query_int64("SELECT count(*) FROM send_queue WHERE queue_id = ?1", update.queue_id);
  if (!exists) return std::unexpected(store_support::failure("Failed to update Outbox item: ", exists.error()));
  if (*exists == 0) return std::unexpected(std::string("Outbox item was not found"));
  return std::unexpected(std::string(kRefusalLostRace));
}

boost::asio::awaitable<std::expected<void, std::string>> update_outbox_item_state(OutboxStateUpdate update) {
  auto write = [update = std::move(update)](db::Connection& conn) {
    // The time is taken when the closure runs, so updated_at_ms does not date from before a wait
    // for the pool.
    return update_outbox_item_state_in_connection(conn, update, environment::now_millis());
  };
  co_return co_await db::spawn_db(std::move(write));
}

}  // namespace pimo::send
