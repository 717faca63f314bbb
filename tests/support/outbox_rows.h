// Outbox rows for tests: one `send_queue` row (with its ledger row when it
// has a key) as the SQL that inserts it, so store tests and bridge tests
// seed the same rows.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace pimo::test {

// Built by name and setters: OutboxRow("sq_1").set_status("sending").set_attempt_count(2).
struct OutboxRow {
  explicit OutboxRow(std::string id) : queue_id(std::move(id)) {}

  std::string queue_id;
  std::string account_id = "acc";
  std::string status = "queued";
  std::string stage = "queued";
  std::int64_t created_at_ms = 1'000;
  std::int64_t updated_at_ms = 1'000;
  std::optional<std::string> payload_json = R"({"accountId":"acc","to":"a@x.test","subject":"S","body":"B"})";
  std::optional<std::string> idempotency_key;  // also written to the ledger
  std::optional<std::string> payload_hash;
  std::int64_t attempt_count = 0;
  std::optional<std::int64_t> next_attempt_at_ms;
  std::optional<std::string> last_error;
  std::optional<std::string> failure_domain_code;
  std::optional<std::string> provider_message_id;
  std::optional<std::string> rfc_message_id;
  std::optional<std::int64_t> provider_accepted_at_ms;
  std::int64_t reconciliation_attempt_count = 0;
  std::optional<std::int64_t> last_reconciled_at_ms;
  std::optional<std::string> replacement_draft_id;
  std::optional<std::int64_t> unknown_resolved_at_ms;
  std::optional<std::string> raw_message_hex;  // inline raw message, as hexadecimal
  std::optional<std::string> raw_message_blob_sha256;
  std::optional<std::int64_t> raw_message_size_bytes;

  OutboxRow& set_account_id(std::string v) {
    account_id = std::move(v);
    return *this;
  }
  OutboxRow& set_status(std::string v) {
    status = std::move(v);
    return *this;
  }
  OutboxRow& set_stage(std::string v) {
    stage = std::move(v);
    return *this;
  }
  OutboxRow& set_state(std::string s, std::string d) {
    status = std::move(s);
    stage = std::move(d);
    return *this;
  }
  OutboxRow& set_created_at_ms(std::int64_t v) {
    created_at_ms = v;
    return *this;
  }
  OutboxRow& set_updated_at_ms(std::int64_t v) {
    updated_at_ms = v;
    return *this;
  }
  OutboxRow& set_payload_json(std::optional<std::string> v) {
    payload_json = std::move(v);
    return *this;
  }
  OutboxRow& set_idempotency_key(std::optional<std::string> v) {
    idempotency_key = std::move(v);
    return *this;
  }
  OutboxRow& set_payload_hash(std::optional<std::string> v) {
    payload_hash = std::move(v);
    return *this;
  }
  OutboxRow& set_attempt_count(std::int64_t v) {
    attempt_count = v;
    return *this;
  }
  OutboxRow& set_next_attempt_at_ms(std::optional<std::int64_t> v) {
    next_attempt_at_ms = std::move(v);
    return *this;
  }
  OutboxRow& set_last_error(std::optional<std::string> v) {
    last_error = std::move(v);
    return *this;
  }
  OutboxRow& set_failure_domain_code(std::optional<std::string> v) {
    failure_domain_code = std::move(v);
    return *this;
  }
  OutboxRow& set_provider_message_id(std::optional<std::string> v) {
    provider_message_id = std::move(v);
    return *this;
  }
  OutboxRow& set_rfc_message_id(std::optional<std::string> v) {
    rfc_message_id = std::move(v);
    return *this;
  }
  OutboxRow& set_provider_accepted_at_ms(std::optional<std::int64_t> v) {
    provider_accepted_at_ms = std::move(v);
    return *this;
  }
  OutboxRow& set_reconciliation_attempt_count(std::int64_t v) {
    reconciliation_attempt_count = v;
    return *this;
  }
  OutboxRow& set_last_reconciled_at_ms(std::optional<std::int64_t> v) {
    last_reconciled_at_ms = std::move(v);
    return *this;
  }
  OutboxRow& set_replacement_draft_id(std::optional<std::string> v) {
    replacement_draft_id = std::move(v);
    return *this;
  }
  OutboxRow& set_unknown_resolved_at_ms(std::optional<std::int64_t> v) {
    unknown_resolved_at_ms = std::move(v);
    return *this;
  }
  OutboxRow& set_raw_message_hex(std::optional<std::string> v) {
    raw_message_hex = std::move(v);
    return *this;
  }
  OutboxRow& set_raw_message_blob_sha256(std::optional<std::string> v) {
    raw_message_blob_sha256 = std::move(v);
    return *this;
  }
  OutboxRow& set_raw_message_size_bytes(std::optional<std::int64_t> v) {
    raw_message_size_bytes = std::move(v);
    return *this;
  }
};

// The INSERT statements of the row (and of its ledger row).
std::string insert_outbox_row_sql(const OutboxRow& row);

// A SQL text literal ('it''s'), or NULL.
std::string sql_text(const std::optional<std::string>& value);

}  // namespace pimo::test

namespace pimo::test {

// The failure text of a result, "" when it succeeded.
template <class T>
std::string failure_text(const std::expected<T, std::string>& result) {
  return result ? std::string() : result.error();
}

}  // namespace pimo::test
