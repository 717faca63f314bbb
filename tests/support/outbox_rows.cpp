#include "support/outbox_rows.h"

namespace pimo::test {

std::string sql_text(const std::optional<std::string>& value) {
  if (!value) return "NULL";
  std::string out = "'";
  for (char ch : *value) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  return out + "'";
}

namespace {

std::string outbox_sql_int(const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : "NULL"; }

}  // namespace

std::string insert_outbox_row_sql(const OutboxRow& r) {
  std::string sql =
      "INSERT INTO send_queue (queue_id, account_id, recipient, subject, body, status, delivery_stage, "
      "created_at_ms, updated_at_ms, payload_json, idempotency_key, payload_hash, attempt_count, "
      "next_attempt_at_ms, last_error, failure_domain_code, provider_message_id, rfc_message_id, "
      "provider_accepted_at_ms, reconciliation_attempt_count, last_reconciled_at_ms, replacement_draft_id, "
      "unknown_resolution, unknown_resolved_at_ms, raw_message, raw_message_blob_sha256, raw_message_size_bytes) "
      "VALUES (" +
      sql_text(r.queue_id) + ", " + sql_text(r.account_id) + ", 'a@x.test', 'S', 'B', " + sql_text(r.status) + ", " +
      sql_text(r.stage) + ", " + std::to_string(r.created_at_ms) + ", " + std::to_string(r.updated_at_ms) + ", " +
      sql_text(r.payload_json) + ", " + sql_text(r.idempotency_key) + ", " + sql_text(r.payload_hash) + ", " +
      std::to_string(r.attempt_count) + ", " + outbox_sql_int(r.next_attempt_at_ms) + ", " + sql_text(r.last_error) +
      ", " + sql_text(r.failure_domain_code) + ", " + sql_text(r.provider_message_id) + ", " +
      sql_text(r.rfc_message_id) + ", " + outbox_sql_int(r.provider_accepted_at_ms) + ", " +
      std::to_string(r.reconciliation_attempt_count) + ", " + outbox_sql_int(r.last_reconciled_at_ms) + ", " +
      sql_text(r.replacement_draft_id) + ", " + (r.replacement_draft_id ? "'replacement_draft_created'" : "NULL") +
      ", " + outbox_sql_int(r.unknown_resolved_at_ms) + ", " +
      (r.raw_message_hex ? "X'" + *r.raw_message_hex + "'" : std::string("NULL")) + ", " +
      sql_text(r.raw_message_blob_sha256) + ", " + outbox_sql_int(r.raw_message_size_bytes) + ");";
  if (r.idempotency_key) {
    sql +=
        "INSERT INTO send_idempotency_keys (account_id, idempotency_key, queue_id, payload_hash, created_at_ms) "
        "VALUES (" +
        sql_text(r.account_id) + ", " + sql_text(r.idempotency_key) + ", " + sql_text(r.queue_id) + ", " +
        sql_text(r.payload_hash) + ", " + std::to_string(r.created_at_ms) + ");";
  }
  return sql;
}

}  // namespace pimo::test
