/*
 * Moves a send_queue row through its life: admission under an idempotency key, the choice of
 * sending identity, the start of a submission, the provider's outcome and the recovery of
 * submissions that were cut short. The updates name the state they expect in their WHERE clause,
 * and those aimed at one row treat a change count other than 1 as an error, so a row that moved on
 * is not overwritten. Starting a submission stores the attempt number that recording its outcome
 * must match. Admission, start and outcome each run in an immediate transaction of their own, so
 * the caller must not have one open on the connection.
 */
#include "core/send/send_persistence.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/db_columns.h"
#include "core/send/store_support.h"
#include "core/send/submission_lease.h"

namespace pimo::send {

// An empty result means the record was inserted; a filled one is the row already admitted under
// this account and key, and nothing was written.
std::expected<std::optional<ExistingSendRecord>, std::string> persist_new_send_record_in_connection(
    db::Connection& conn, const NewSendRecord& record) {
  // Immediate takes the write lock before the lookup. Two admissions with the same key therefore
  // run one after the other, and the second finds the row of the first instead of also inserting.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(store_support::failure("Failed to begin send admission: ", tx.error()));

  // Account and key alone decide a match. The stored payload hash is handed back with the row and
  // is not compared with record.payload_hash here.
  auto lookup = conn.prepare_cached(
      "SELECT q.queue_id, q.status, k.payload_hash, q.provider_message_id, q.provider_thread_id, "
      "q.next_attempt_at_ms, q.failure_domain_code, q.last_error, q.attempt_count "
      "FROM send_idempotency_keys k JOIN send_queue q ON q.queue_id = k.queue_id "
      "WHERE k.account_id = ?1 AND k.idempotency_key = ?2");
  if (!lookup)
    return std::unexpected(store_support::failure("Failed to read send idempotency ledger: ", lookup.error()));
  lookup->bind_all(record.account_id, record.idempotency_key);
  auto row = lookup->step();
  if (!row) return std::unexpected(store_support::failure("Failed to read send idempotency ledger: ", row.error()));
  if (*row) {
    auto existing = read_existing_send_record(*lookup);
    if (!existing) return std::unexpected("Failed to read send idempotency ledger: " + existing.error());
    // The reset ends the read before the commit, and must follow read_existing_send_record because
    // the columns cannot be read after it.
    lookup->reset();
    if (auto done = tx->commit(); !done) {
      return std::unexpected(store_support::failure("Failed to finish send admission lookup: ", done.error()));
    }
    return std::optional<ExistingSendRecord>(std::move(*existing));
  }
  lookup->reset();

  // ?6 fills both timestamps. When next_attempt_at_ms is NULL, updated_at_ms decides when the
  // worker may take the row: admitted at 50,000, it is due at 60,000.
  auto inserted = conn.execute(
      "INSERT INTO send_queue (queue_id, account_id, recipient, subject, body, status, provider_message_id, "
      "created_at_ms, updated_at_ms, payload_json, idempotency_key, payload_hash, attempt_count, "
      "next_attempt_at_ms, delivery_stage) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 'queued', NULL, ?6, ?6, ?7, ?8, ?9, 0, ?10, 'queued')",
      record.queue_id, record.account_id, record.recipient, record.subject, record.body, record.now,
      record.payload_json, record.idempotency_key, record.payload_hash, record.scheduled_at_ms);
  if (!inserted) return std::unexpected(store_support::failure("Failed to create Outbox item: ", inserted.error()));
  // Both inserts share the transaction, so neither a key without its item nor an item without its
  // key is ever committed.
  auto reserved = conn.execute(
      "INSERT INTO send_idempotency_keys (account_id, idempotency_key, queue_id, payload_hash, created_at_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5)",
      record.account_id, record.idempotency_key, record.queue_id, record.payload_hash, record.now);
  if (!reserved)
    return std::unexpected(store_support::failure("Failed to reserve send idempotency key: ", reserved.error()));
  if (auto done = tx->commit(); !done)
    return std::unexpected(store_support::failure("Failed to commit send admission: ", done.error()));
  return std::optional<ExistingSendRecord>{};
}

// A missing row is an error, while a row that names no identity gives an empty optional, so
// callers can tell the two apart.
std::expected<std::optional<std::string>, std::string> queued_identity(db::Connection& conn, std::string_view queue_id,
                                                                       std::string_view account_id) {
  // The type test keeps a number or object stored under this key from being returned as if it were
  // an id; such values, like a missing key, come back as NULL.
  auto stmt = conn.prepare_cached(
      "SELECT CASE WHEN json_type(payload_json, '$.fromIdentityId') = 'text' "
      "THEN json_extract(payload_json, '$.fromIdentityId') END "
      "FROM send_queue WHERE queue_id = ?1 AND account_id = ?2");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind_all(queue_id, account_id);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error().text());
  if (!*row) return std::unexpected(std::string("query returned no rows"));
  auto identity = stmt->optional_text_at(0);
  if (identity && identity->empty()) identity.reset();
  return identity;
}

// Compare and set in one statement: the identity is written only if none is stored or the stored
// one is equal. With "a" stored, freezing "a" again succeeds and freezing "b" changes no row and
// fails.
std::expected<void, std::string> freeze_queued_identity(db::Connection& conn, std::string_view queue_id,
                                                        std::string_view account_id, std::string_view identity_id) {
  // json_type gives SQL NULL for a missing key but the text 'null' for a JSON null, so both are
  // tested. Rows with a NULL payload are left out because json_set would return NULL for them and
  // the row would still count as changed.
  auto changed = conn.execute(
      "UPDATE send_queue SET payload_json = json_set(payload_json, '$.fromIdentityId', ?3) "
      "WHERE queue_id = ?1 AND account_id = ?2 AND payload_json IS NOT NULL AND ("
      "json_type(payload_json, '$.fromIdentityId') IS NULL OR json_type(payload_json, '$.fromIdentityId') = 'null' "
      "OR (json_type(payload_json, '$.fromIdentityId') = 'text' AND "
      "json_extract(payload_json, '$.fromIdentityId') IN ('', ?3)))",
      queue_id, account_id, identity_id);
  if (!changed) return std::unexpected(changed.error().text());
  if (*changed != 1)
    return std::unexpected(std::string("Queued sending identity changed or the Outbox item was removed"));
  return {};
}

std::expected<void, std::string> prepare_send_attempt_blob_in_connection(db::Connection& conn,
                                                                         const SubmissionStart& start) {
  // SQLite integers are signed 64-bit, so a larger size would turn negative in the cast below.
  if (start.size_bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(std::string("Prepared-message size cannot be represented"));
  }
  // The write lock is held from the state check to the update, so no other connection can change
  // the row in between.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(store_support::failure("Failed to begin send preparation: ", tx.error()));

  auto state = conn.prepare_cached("SELECT status, rfc_message_id FROM send_queue WHERE queue_id = ?1");
  if (!state)
    return std::unexpected(store_support::failure("Failed to read Outbox preparation state: ", state.error()));
  state->bind(1, start.queue_id);
  auto row = state->step();
  if (!row) return std::unexpected(store_support::failure("Failed to read Outbox preparation state: ", row.error()));
  if (!*row) return std::unexpected(std::string("Outbox item was not found"));
  std::string status;
  std::optional<std::string> stored_message_id;
  db::ColumnReader read(*state);
  read(status);
  read(stored_message_id);
  if (read.failure()) return std::unexpected("Failed to read Outbox preparation state: " + *read.failure());
  state->reset();

  // The first attempt stores its Message-ID through the COALESCE below, and later attempts must
  // bring the same one. A NULL means that none has been stored yet.
  if (stored_message_id && *stored_message_id != start.rfc_message_id) {
    return std::unexpected(std::string("Outbox RFC Message-ID changed across attempts"));
  }
  // A failed item may be tried again. One in 'sending' or 'deliveryUnknown' may not, since the
  // provider may already have the message and a second submission could deliver it twice.
  if (status != "queued" && status != "failed") {
    return std::unexpected("Outbox item cannot submit from state " + status);
  }
  // A NULL attempt number keeps the stored count. The new updated_at_ms is also what recovery
  // measures the age of a submission from, and clearing next_attempt_at_ms drops the schedule that
  // led here.
  auto changed = conn.execute(
      "UPDATE send_queue SET status = 'sending', delivery_stage = 'provider_submitting', "
      "rfc_message_id = COALESCE(rfc_message_id, ?2), raw_message = NULL, raw_message_blob_sha256 = ?3, "
      "raw_message_size_bytes = ?4, submission_started_at_ms = ?6, attempt_count = COALESCE(?5, attempt_count), "
      "last_error = NULL, failure_domain_code = NULL, next_attempt_at_ms = NULL, updated_at_ms = ?6 "
      "WHERE queue_id = ?1 AND status IN ('queued', 'failed')",
      start.queue_id, start.rfc_message_id, start.blob_sha256, static_cast<std::int64_t>(start.size_bytes),
      start.attempt_number, start.now);
  if (!changed)
    return std::unexpected(store_support::failure("Failed to prepare Outbox submission: ", changed.error()));
  if (*changed != 1) return std::unexpected(std::string("Outbox item was not found"));
  if (auto done = tx->commit(); !done)
    return std::unexpected(store_support::failure("Failed to commit Outbox submission: ", done.error()));
  return {};
}

std::expected<void, std::string> record_provider_outcome_in_connection(db::Connection& conn,
                                                                       const ProviderOutcome& outcome) {
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(store_support::failure("Failed to begin provider outcome commit: ", tx.error()));
  // A stage given in ?8 wins; otherwise it follows from the status, so 'sent' alone becomes
  // 'provider_accepted', while 'sent' with 'sent_copy_pending' keeps that stage and is picked up
  // for a Sent check. Only 'reconciled' drops the payload and message columns; other outcomes keep
  // them because a later retry or check may need them. The first acceptance time is kept if one is
  // already stored.
  auto changed = conn.execute(
      "UPDATE send_queue SET status = ?2, "
      "delivery_stage = COALESCE(?8, CASE ?2 WHEN 'sent' THEN 'provider_accepted' "
      "WHEN 'deliveryUnknown' THEN 'outcome_unknown' WHEN 'failed' THEN 'rejected' ELSE delivery_stage END), "
      "provider_message_id = ?3, provider_thread_id = ?4, last_error = ?5, failure_domain_code = ?6, "
      "provider_accepted_at_ms = CASE WHEN ?2 = 'sent' THEN COALESCE(provider_accepted_at_ms, ?9) "
      "ELSE provider_accepted_at_ms END, "
      "payload_json = CASE WHEN ?8 = 'reconciled' THEN NULL ELSE payload_json END, "
      "raw_message = CASE WHEN ?8 = 'reconciled' THEN NULL ELSE raw_message END, "
      "raw_message_blob_sha256 = CASE WHEN ?8 = 'reconciled' THEN NULL ELSE raw_message_blob_sha256 END, "
      "raw_message_size_bytes = CASE WHEN ?8 = 'reconciled' THEN NULL ELSE raw_message_size_bytes END, "
      "next_attempt_at_ms = NULL, updated_at_ms = ?9 "
      "WHERE queue_id = ?1 AND status = 'sending' AND delivery_stage = 'provider_submitting' AND attempt_count = ?7",
      outcome.queue_id, outcome.status, outcome.provider_message_id, outcome.provider_thread_id, outcome.failure_text,
      outcome.failure_domain_code, outcome.attempt_number, outcome.delivery_stage, outcome.now);
  if (!changed) return std::unexpected(store_support::failure("Failed to record provider outcome: ", changed.error()));
  // No match means that recovery or another attempt changed the row first. For example, a late
  // answer for attempt 1 finds attempt_count 2 and is refused instead of overwriting the newer
  // attempt.
  if (*changed != 1) {
    return std::unexpected(std::string("Outbox state changed before the provider outcome was committed"));
  }
  if (auto done = tx->commit(); !done)
    return std::unexpected(store_support::failure("Failed to commit provider outcome: ", done.error()));
  return {};
}

// Rows left in 'sending' become unknown rather than queued, because the provider may have accepted
// the message before the interruption. They are then checked against Sent, not sent again.
std::expected<int, std::string> recover_interrupted_sends_in_connection(db::Connection& conn, std::int64_t now) {
  // Ids this process is still submitting are excluded, so a slow submission is not declared
  // interrupted by its age. They travel as one JSON array, which suits a list of any length; an
  // empty array excludes nothing.
  const std::string held = nlohmann::json(SubmissionFlight::held_ids()).dump();
  // A single statement needs no explicit transaction. An error already on the row is kept, and a
  // new updated_at_ms makes a row never checked before due for its first Sent check 10 s from now.
  auto changed = conn.execute(
      "UPDATE send_queue SET status = 'deliveryUnknown', delivery_stage = 'outcome_unknown', "
      "last_error = COALESCE(last_error, ?3), updated_at_ms = ?1 "
      "WHERE status = 'sending' AND updated_at_ms < ?2 AND queue_id NOT IN (SELECT value FROM json_each(?4))",
      now, store_support::minus_saturating(now, kInterruptedSendAfterMs), kInterruptedSendError, held);
  if (!changed)
    return std::unexpected(store_support::failure("Failed to recover interrupted Outbox items: ", changed.error()));
  // Zero is the normal answer when nothing was interrupted.
  return *changed;
}

}  // namespace pimo::send
