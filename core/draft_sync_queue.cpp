/*
 * Moves provider draft operations through stages stored in draft_provider_ops and mirrors the
 * outcome into composer_drafts. A new write goes from queued to preparing, prepared,
 * provider_submitting and succeeded; a write whose end is not known goes to outcome_unknown and is
 * claimed again as reconciling. The shared state is in those two tables, so an interrupted process
 * is recovered from the stage and lease it left behind. The functions do no provider traffic
 * themselves: a caller claims, persists the snapshot, marks the submission before it writes, and
 * then completes or moves the stage. The awaitable functions wrap the *_in_connection ones in an
 * owning lambda for db::spawn_db.
 */
#include "core/draft_sync_queue.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/account_health.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/draft_sync.h"
#include "core/events.h"

namespace pimo::draft_sync {

namespace asio = boost::asio;

namespace {

template <class T = void>
using Step = std::expected<T, std::string>;

// The result converts to std::expected<T, std::string> for whatever T the caller returns, so steps
// with different value types share this one helper.
std::unexpected<std::string> db_failure(std::string_view prefix, const db::DbError& error) {
  return std::unexpected(std::string(prefix) + error.text());
}

// A prefix names the whole step, not the statement in it: the begin, the updates, the select and
// the commit of a claim all fail under kClaimPrefix. complete_upsert_in_connection spells out a
// separate prefix for each of its statements instead.
constexpr std::string_view kClaimPrefix = "claim draft provider operation: ";
constexpr std::string_view kStagePrefix = "update draft provider stage: ";
constexpr std::string_view kPreparedPrefix = "persist prepared draft provider snapshot: ";
constexpr std::string_view kSnapshotPrefix = "load draft provider snapshot: ";
constexpr std::string_view kSyncStatePrefix = "update draft sync state: ";
constexpr std::string_view kSubmissionPrefix = "mark draft provider submission: ";
constexpr std::string_view kMigratePrefix = "migrate legacy draft MIME evidence: ";
constexpr std::string_view kVerificationPrefix = "schedule draft access verification: ";
constexpr std::string_view kResumePrefix = "resume drafts after verified access: ";
constexpr std::string_view kDeletePrefix = "complete provider draft deletion: ";

}  // namespace

// These two words are the ones row_to_op accepts in the action column, so a change here needs the
// same change there.
std::string_view as_word(DraftProviderAction action) {
  return action == DraftProviderAction::Upsert ? "upsert" : "delete";
}

// The limit is tested by subtraction before the addition, because signed overflow is undefined
// behaviour in C++. With now at the maximum minus 5 and delta 10, now exceeds maximum minus 10 and
// the maximum is returned. A negative delta is held at the smallest value in the same way.
std::int64_t saturating_add(std::int64_t now, std::int64_t delta) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (delta > 0 && now > kMax - delta) return kMax;
  if (delta < 0 && now < kMin - delta) return kMin;
  return now + delta;
}

std::int64_t draft_retry_delay_ms(std::int64_t attempt_count) {
  const std::int64_t n = std::max<std::int64_t>(attempt_count, 0);
  // Testing n before adding 1 keeps n + 1 from overflowing on a huge count and bounds the shift
  // below at 10.
  const std::int64_t exponent = n >= 9 ? 10 : n + 1;
  // Counts 0, 1 and 3 give 60,000, 120,000 and 480,000 ms. Count 8 gives 15,360,000; from 9 on the
  // shift gives 30,720,000, which the cap lowers to 21,600,000, or six hours.
  return std::min<std::int64_t>(30'000LL << exponent, 21'600'000);
}

// Columns are read by position, so the indexes must follow the order of kOpColumns. Inserting or
// moving a column there means renumbering here; two text columns swapped by mistake would decode
// without an error.
std::expected<DraftProviderOp, std::string> row_to_op(const db::Statement& row) {
  DraftProviderOp op;
  op.op_id = row.text_at(0);
  op.draft_id = row.text_at(1);
  op.account_id = row.text_at(2);
  const std::string action = row.text_at(3);
  if (action == "upsert") {
    op.action = DraftProviderAction::Upsert;
  } else if (action == "delete") {
    op.action = DraftProviderAction::Delete;
  } else {
    // An unknown word fails the whole row instead of falling back to the field's default, which is
    // Upsert and would turn it into a write.
    return std::unexpected("unknown draft provider action `" + action + "`");
  }
  op.desired_local_revision = row.int64_at(4);
  op.content_hash = row.optional_text_at(5);
  op.target_raw_hash = row.optional_text_at(6);
  op.target_thread_id = row.optional_text_at(7);
  op.expected_remote_hash = row.optional_text_at(8);
  op.provider_draft_id = row.optional_text_at(9);
  op.provider_message_id = row.optional_text_at(10);
  op.rfc_message_id = row.text_at(11);
  // A NULL source stays an empty optional, which keeps "no inline source" apart from a source of
  // zero bytes.
  if (!row.is_null(12)) op.raw_message = row.blob_at(12);
  op.raw_message_blob_sha256 = row.optional_text_at(13);
  op.raw_message_size_bytes = row.optional_int64_at(14);
  op.stage = row.text_at(15);
  op.attempt_count = row.int64_at(16);
  const std::string kind = row.text_at(17);
  auto parsed = provider::from_wire(kind);
  if (!parsed) return std::unexpected("unknown draft provider kind `" + kind + "`");
  op.provider_kind = *parsed;
  return op;
}

// There are three results: a database or decoding error, an empty optional when no row has the id,
// or the operation. Errors carry no step prefix so that the caller can put its own in front, as
// the claim does.
std::expected<std::optional<DraftProviderOp>, std::string> load_op_in_connection(db::Connection& conn,
                                                                                 std::string_view op_id) {
  // Built once, on the first call, from the same column list that row_to_op decodes.
  static const std::string kSql = "SELECT " + std::string(kOpColumns) + " FROM draft_provider_ops WHERE op_id = ?1";
  auto stmt = conn.prepare_cached(kSql);
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind_all(op_id);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error().text());
  if (!*row) return std::optional<DraftProviderOp>{};
  auto op = row_to_op(*stmt);
  if (!op) return std::unexpected(op.error());
  return std::optional<DraftProviderOp>(std::move(*op));
}

// An immediate transaction takes the write lock at the start, so another writer cannot change the
// chosen row between the select and the lease update. A row is runnable when its next attempt is
// NULL or not later than now. Unknown outcomes come first, then prepared rows, then queued ones,
// oldest first, with op_id breaking ties. If a draft has operation A in outcome_unknown and B in
// queued, A is chosen and B stays blocked until A leaves the in-flight stages.
std::expected<std::optional<DraftProviderOp>, std::string> claim_next_in_connection(db::Connection& conn,
                                                                                    std::string_view account_id,
                                                                                    std::int64_t now) {
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return db_failure(kClaimPrefix, tx.error());
  // Expired leases first: an interrupted preparation starts over, an
  // interrupted write may have happened and must be proven.
  if (auto reset = conn.execute(
          "UPDATE draft_provider_ops SET stage = 'queued', lease_expires_at_ms = NULL, updated_at_ms = ?2 "
          "WHERE account_id = ?1 AND provider_kind = 'gmail' AND stage = 'preparing' "
          "AND COALESCE(lease_expires_at_ms, 0) <= ?2",
          account_id, now);
      !reset) {
    return db_failure(kClaimPrefix, reset.error());
  }
  // A missing lease counts as 0 and so as expired, and a lease ending exactly at now has expired
  // too. Setting next_attempt_at_ms to now lets the row pass the due test of the select below, so
  // this same call can already claim it.
  if (auto interrupted = conn.execute(
          "UPDATE draft_provider_ops SET stage = 'outcome_unknown', lease_expires_at_ms = NULL, "
          "next_attempt_at_ms = ?2, updated_at_ms = ?2, last_failure_code = 'GMAIL_DRAFT_PROCESS_INTERRUPTED' "
          "WHERE account_id = ?1 AND provider_kind = 'gmail' AND stage IN ('provider_submitting', 'reconciling') "
          "AND COALESCE(lease_expires_at_ms, 0) <= ?2",
          account_id, now);
      !interrupted) {
    return db_failure(kClaimPrefix, interrupted.error());
  }
  // At most one write in flight per draft; an unknown outcome is always
  // claimable so that it can be proven.
  auto candidate = conn.query_optional_text(
      "SELECT op_id FROM draft_provider_ops AS o "
      "WHERE o.account_id = ?1 AND o.provider_kind = 'gmail' "
      "AND o.stage IN ('queued', 'prepared', 'outcome_unknown') AND COALESCE(o.next_attempt_at_ms, 0) <= ?2 "
      "AND (o.stage = 'outcome_unknown' OR NOT EXISTS (SELECT 1 FROM draft_provider_ops AS b "
      "WHERE b.draft_id = o.draft_id AND b.op_id <> o.op_id "
      "AND b.stage IN ('provider_submitting', 'outcome_unknown', 'reconciling'))) "
      "ORDER BY CASE o.stage WHEN 'outcome_unknown' THEN 0 WHEN 'prepared' THEN 1 ELSE 2 END, "
      "o.created_at_ms ASC, o.op_id ASC LIMIT 1",
      account_id, now);
  if (!candidate) return db_failure(kClaimPrefix, candidate.error());
  if (!*candidate) {
    // The commit is needed even with nothing to claim, because the two lease recoveries above
    // belong to this transaction.
    if (auto done = tx->commit(); !done) return db_failure(kClaimPrefix, done.error());
    return std::optional<DraftProviderOp>{};
  }
  // A prepared row keeps its stage, since mark_submission_in_connection expects to find it there;
  // the other two move to their working stage. With now at 1,000,000 the lease ends at 1,120,000.
  if (auto leased = conn.execute(
          "UPDATE draft_provider_ops SET stage = CASE stage WHEN 'queued' THEN 'preparing' "
          "WHEN 'outcome_unknown' THEN 'reconciling' ELSE stage END, lease_expires_at_ms = ?2, updated_at_ms = ?3 "
          "WHERE op_id = ?1",
          **candidate, saturating_add(now, kLeaseMs), now);
      !leased) {
    return db_failure(kClaimPrefix, leased.error());
  }
  // Loaded after the update, so the caller sees the stage it now holds: a row that was queued
  // comes back as "preparing", an unknown outcome as "reconciling".
  auto op = load_op_in_connection(conn, **candidate);
  if (!op) return std::unexpected(std::string(kClaimPrefix) + op.error());
  // An empty result would tell the caller that there is no work, so a row missing at this point is
  // reported as an error instead.
  if (!*op) return std::unexpected(std::string(kClaimPrefix) + "claimed operation vanished");
  if (auto done = tx->commit(); !done) return db_failure(kClaimPrefix, done.error());
  return op;
}

// The caller supplies now here, unlike in the wrappers below; the due test, the lease end and the
// stamps all use that one value.
asio::awaitable<std::expected<std::optional<DraftProviderOp>, std::string>> claim_draft_provider_operation(
    std::string account_id, std::int64_t now) {
  auto step = [account_id = std::move(account_id), now](db::Connection& conn) {
    return claim_next_in_connection(conn, account_id, now);
  };
  co_return co_await db::spawn_db(std::move(step));
}

asio::awaitable<std::expected<std::optional<drafts::DraftRecord>, std::string>> load_draft_provider_snapshot(
    std::string draft_id) {
  // The lambda owns its copy of the id because it is handed to db::spawn_db to run there. The
  // return type is written out because the two return statements have different types, which
  // deduction would reject.
  auto step = [draft_id = std::move(draft_id)](
                  db::Connection& conn) -> std::expected<std::optional<drafts::DraftRecord>, std::string> {
    auto record = drafts::load_record_in_connection(conn, draft_id);
    if (!record) return std::unexpected(std::string(kSnapshotPrefix) + record.error());
    return record;
  };
  co_return co_await db::spawn_db(std::move(step));
}

// The blob reference, hashes and thread id are overwritten even when absent, so values from an
// earlier preparation cannot linger, while the two provider ids survive an absent value. The
// inline source is dropped in the same update. next_attempt_at_ms is left alone, so a row that was
// due when claimed remains due as "prepared".
std::expected<void, std::string> persist_prepared_in_connection(db::Connection& conn, std::string_view op_id,
                                                                const PreparedSnapshot& s, std::int64_t now) {
  auto changed = conn.execute(
      "UPDATE draft_provider_ops SET raw_message = NULL, raw_message_blob_sha256 = ?2, raw_message_size_bytes = ?3, "
      "target_raw_hash = ?4, target_thread_id = ?5, expected_remote_hash = ?6, "
      "provider_draft_id = COALESCE(?7, provider_draft_id), provider_message_id = COALESCE(?8, provider_message_id), "
      "stage = 'prepared', lease_expires_at_ms = NULL, updated_at_ms = ?9, last_failure_code = NULL "
      "WHERE op_id = ?1 AND stage = 'preparing'",
      op_id, s.blob_sha256, s.size_bytes, s.target_raw_hash, s.target_thread_id, s.expected_remote_hash,
      s.provider_draft_id, s.provider_message_id, now);
  if (!changed) return db_failure(kPreparedPrefix, changed.error());
  // Zero rows means that the row is gone or no longer "preparing", for example because its lease
  // ran out and a claim put it back to "queued". The late snapshot is then refused.
  if (*changed != 1) return std::unexpected(std::string("draft provider operation changed while preparing"));
  return {};
}

asio::awaitable<std::expected<void, std::string>> persist_prepared_draft_provider_snapshot(std::string op_id,
                                                                                          PreparedSnapshot snapshot) {
  auto step = [op_id = std::move(op_id), snapshot = std::move(snapshot)](db::Connection& conn) {
    // The clock is read inside the step, so time spent waiting for db::spawn_db to run it does not
    // make the stamps older than the update. The wrappers below do the same.
    return persist_prepared_in_connection(conn, op_id, snapshot, now_millis());
  };
  co_return co_await db::spawn_db(std::move(step));
}

// The update matches on op_id alone: it accepts any current stage, and an id without a row still
// returns success. Callers that depend on the previous stage need one of the guarded steps
// instead.
std::expected<void, std::string> update_stage_in_connection(db::Connection& conn, std::string_view op_id,
                                                            std::string_view stage, std::int64_t retry_delay_ms,
                                                            const std::optional<std::string>& failure_code,
                                                            bool terminal, std::int64_t now) {
  // One of these is set and the other is written as NULL, which clears any earlier value. With now
  // at 1,000,000 and a delay of 60,000, a non-terminal move is due at 1,060,000 with no
  // completion; a terminal one completes at 1,000,000 and ignores the delay.
  std::optional<std::int64_t> next_attempt;
  std::optional<std::int64_t> completed;
  // The claim reads a NULL next attempt as due, so what keeps a terminal row from being claimed is
  // its stage name. It must not be "queued", "prepared" or "outcome_unknown".
  if (terminal) {
    completed = now;
  } else {
    // A negative delay counts as 0 and makes the row due at once.
    next_attempt = saturating_add(now, std::max<std::int64_t>(retry_delay_ms, 0));
  }
  auto changed = conn.execute(
      "UPDATE draft_provider_ops SET stage = ?2, last_failure_code = ?3, lease_expires_at_ms = NULL, "
      "next_attempt_at_ms = ?4, completed_at_ms = ?5, updated_at_ms = ?6 WHERE op_id = ?1",
      op_id, stage, failure_code, next_attempt, completed, now);
  if (!changed) return db_failure(kStagePrefix, changed.error());
  return {};
}

asio::awaitable<std::expected<void, std::string>> update_draft_provider_stage(std::string op_id, std::string stage,
                                                                             std::int64_t retry_delay_ms,
                                                                             std::optional<std::string> failure_code,
                                                                             bool terminal) {
  auto step = [op_id = std::move(op_id), stage = std::move(stage), retry_delay_ms,
               failure_code = std::move(failure_code), terminal](db::Connection& conn) {
    return update_stage_in_connection(conn, op_id, stage, retry_delay_ms, failure_code, terminal, now_millis());
  };
  co_return co_await db::spawn_db(std::move(step));
}

// Changes the draft's own state and leaves its operations alone. The row count is not checked, so
// a draft that no longer exists is not an error.
std::expected<void, std::string> update_sync_state_in_connection(db::Connection& conn, std::string_view draft_id,
                                                                 std::string_view sync_state) {
  auto changed = conn.execute("UPDATE composer_drafts SET sync_state = ?2 WHERE draft_id = ?1", draft_id, sync_state);
  if (!changed) return db_failure(kSyncStatePrefix, changed.error());
  return {};
}

asio::awaitable<std::expected<void, std::string>> update_draft_sync_state(std::string draft_id,
                                                                          std::string sync_state) {
  auto step = [draft_id = std::move(draft_id), sync_state = std::move(sync_state)](db::Connection& conn) {
    return update_sync_state_in_connection(conn, draft_id, sync_state);
  };
  co_return co_await db::spawn_db(std::move(step));
}

// This has to be stored before the provider is called: if the process stops during the write, the
// expired "provider_submitting" row is what makes the next claim treat the outcome as unknown.
// Attempts are counted here and not at the claim, so repeated preparations do not lengthen the
// retry delay. An operation claimed with count 0 holds 1 in the table afterwards, while the
// claimed copy still says 0.
std::expected<void, std::string> mark_submission_in_connection(db::Connection& conn, std::string_view op_id,
                                                               std::int64_t now) {
  auto changed = conn.execute(
      "UPDATE draft_provider_ops SET stage = 'provider_submitting', attempt_count = attempt_count + 1, "
      "lease_expires_at_ms = ?2, updated_at_ms = ?3, last_failure_code = NULL "
      "WHERE op_id = ?1 AND stage IN ('prepared', 'reconciling')",
      op_id, saturating_add(now, kLeaseMs), now);
  if (!changed) return db_failure(kSubmissionPrefix, changed.error());
  // The caller must not write to the provider after this failure. It arises, for instance, when
  // another claimer's lease recovery has already moved a "reconciling" row to "outcome_unknown".
  if (*changed != 1) return std::unexpected(std::string("draft provider operation is no longer submit-ready"));
  return {};
}

asio::awaitable<std::expected<void, std::string>> mark_draft_provider_submission(std::string op_id) {
  auto step = [op_id = std::move(op_id)](db::Connection& conn) {
    return mark_submission_in_connection(conn, op_id, now_millis());
  };
  co_return co_await db::spawn_db(std::move(step));
}

// The inline bytes are gone after this update, so the blob must already be stored under the given
// hash. The guard requires inline bytes and no reference at all; a second run for the same
// operation therefore changes nothing and fails. Stage, lease and due time stay as they are.
std::expected<void, std::string> migrate_mime_evidence_in_connection(db::Connection& conn, std::string_view op_id,
                                                                     std::string_view blob_sha256,
                                                                     std::int64_t size_bytes, std::int64_t now) {
  auto changed = conn.execute(
      "UPDATE draft_provider_ops SET raw_message = NULL, raw_message_blob_sha256 = ?2, raw_message_size_bytes = ?3, "
      "updated_at_ms = ?4 WHERE op_id = ?1 AND raw_message IS NOT NULL AND raw_message_blob_sha256 IS NULL "
      "AND raw_message_size_bytes IS NULL",
      op_id, blob_sha256, size_bytes, now);
  if (!changed) return db_failure(kMigratePrefix, changed.error());
  if (*changed != 1) return std::unexpected(std::string("Draft MIME evidence changed during migration"));
  return {};
}

asio::awaitable<std::expected<void, std::string>> migrate_legacy_draft_mime_evidence(std::string op_id,
                                                                                     std::string blob_sha256,
                                                                                     std::int64_t size_bytes) {
  auto step = [op_id = std::move(op_id), blob_sha256 = std::move(blob_sha256), size_bytes](db::Connection& conn) {
    return migrate_mime_evidence_in_connection(conn, op_id, blob_sha256, size_bytes, now_millis());
  };
  co_return co_await db::spawn_db(std::move(step));
}

// Both tables change in one transaction, so an operation cannot be stored as succeeded while its
// draft lacks the provider's ids. A missing row in either table returns before the commit. The
// draft is stamped as Gmail, which makes this the completion for Gmail operations.
std::expected<void, std::string> complete_upsert_in_connection(db::Connection& conn, const DraftProviderOp& op,
                                                               std::string_view provider_draft_id,
                                                               std::string_view provider_message_id,
                                                               std::int64_t now) {
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return db_failure("begin draft provider completion: ", tx.error());
  auto done = conn.execute(
      "UPDATE draft_provider_ops SET stage = 'succeeded', provider_draft_id = ?2, provider_message_id = ?3, "
      "raw_message = NULL, raw_message_blob_sha256 = NULL, raw_message_size_bytes = NULL, "
      "lease_expires_at_ms = NULL, next_attempt_at_ms = NULL, last_failure_code = NULL, "
      "completed_at_ms = ?4, updated_at_ms = ?4 WHERE op_id = ?1",
      op.op_id, provider_draft_id, provider_message_id, now);
  if (!done) return db_failure("complete draft provider operation: ", done.error());
  if (*done != 1) return std::unexpected(std::string("draft provider operation disappeared before completion"));
  // The draft may have moved on while the write was under way. For an operation of revision 5, a
  // draft still at 5 becomes "synced" and one at 6 becomes "queued", with 5 recorded as the last
  // synced revision in both cases. The deletion test comes first, so a tombstone becomes
  // "delete_queued" whatever its revision.
  auto recorded = conn.execute(
      "UPDATE composer_drafts SET provider_account_id = ?2, provider_draft_id = ?3, provider_message_id = ?4, "
      "remote_content_hash = ?5, last_synced_local_revision = ?6, last_provider_checked_at_ms = ?7, "
      "provider_kind = 'gmail', sync_state = CASE WHEN deleted_at_ms IS NOT NULL THEN 'delete_queued' "
      "WHEN local_revision = ?6 THEN 'synced' ELSE 'queued' END WHERE draft_id = ?1",
      op.draft_id, op.account_id, provider_draft_id, provider_message_id, op.target_raw_hash,
      op.desired_local_revision, now);
  if (!recorded) return db_failure("record provider draft identity: ", recorded.error());
  if (*recorded != 1) return std::unexpected(std::string("local draft disappeared before provider completion"));
  if (auto committed = tx->commit(); !committed) {
    return db_failure("commit draft provider completion: ", committed.error());
  }
  return {};
}

// The tombstone condition keeps a live draft from being removed by a delete completion. A second
// completion for the same draft finds no row and fails. No statement here deletes from
// draft_provider_ops, so clearing the operations rests on the table definitions.
std::expected<void, std::string> complete_delete_in_connection(db::Connection& conn, std::string_view draft_id) {
  auto removed = conn.execute("DELETE FROM composer_drafts WHERE draft_id = ?1 AND deleted_at_ms IS NOT NULL",
                              draft_id);
  if (!removed) return db_failure(kDeletePrefix, removed.error());
  if (*removed != 1) return std::unexpected(std::string("provider delete completion found no local tombstone"));
  return {};
}

// The views point at string literals and stay valid for the life of the program. A failure is
// found by the two recovery steps below when its row stores exactly one of these codes.
AuthCodes auth_codes(std::string_view kind_word) {
  if (kind_word == "gmail") return {"GMAIL_DRAFT_AUTHENTICATION_BEFORE_WRITE", "GMAIL_DRAFT_AUTHENTICATION"};
  return {"IMAP_DRAFT_AUTH_BEFORE_WRITE", "IMAP_DRAFT_AUTH_REQUIRED"};
}

namespace {

// The authentication failures of the account and kind whose draft is still
// at the revision they carry (?1 account, ?2 kind, ?3 and ?4 the codes).
constexpr std::string_view kCurrentAuthFailures =
    "account_id = ?1 AND provider_kind = ?2 AND stage = 'permanent_failure' AND last_failure_code IN (?3, ?4) "
    "AND EXISTS (SELECT 1 FROM composer_drafts AS d WHERE d.draft_id = draft_provider_ops.draft_id "
    "AND d.account_id = draft_provider_ops.account_id AND d.provider_kind = draft_provider_ops.provider_kind "
    "AND d.local_revision = draft_provider_ops.desired_local_revision)";

}  // namespace

// On a permanently failed row next_attempt_at_ms serves as a hold on verification, not as a retry
// time; the stage stays as it is, so the claim does not pick the row up. If a call at 1,000,000
// holds three rows until 1,120,000, it returns 3, a call at 1,060,000 returns 0, and one at
// 1,120,000 can take them again.
std::expected<std::int64_t, std::string> claim_draft_access_recovery_in_connection(db::Connection& conn,
                                                                                   std::string_view account_id,
                                                                                   std::string_view kind_word,
                                                                                   std::int64_t window_end,
                                                                                   std::int64_t now) {
  // The shared condition already uses ?1 to ?4, so parameters added around it start at ?5.
  static const std::string kSql =
      "UPDATE draft_provider_ops SET next_attempt_at_ms = ?5, updated_at_ms = ?6 WHERE " +
      std::string(kCurrentAuthFailures) + " AND COALESCE(next_attempt_at_ms, 0) <= ?6";
  const auto codes = auth_codes(kind_word);
  auto changed = conn.execute(kSql, account_id, kind_word, codes.before_write, codes.after_write, window_end, now);
  if (!changed) return db_failure(kVerificationPrefix, changed.error());
  return static_cast<std::int64_t>(*changed);
}

asio::awaitable<std::expected<std::int64_t, std::string>> schedule_draft_access_verification(std::string account_id,
                                                                                             std::string kind_word) {
  auto step = [account_id = std::move(account_id), kind_word = std::move(kind_word)](db::Connection& conn) {
    // One clock reading serves both the due test and the window, which makes the hold exactly
    // kAccessVerificationWindowMs long.
    const std::int64_t now = now_millis();
    return claim_draft_access_recovery_in_connection(conn, account_id, kind_word,
                                                     saturating_add(now, kAccessVerificationWindowMs), now);
  };
  co_return co_await db::spawn_db(std::move(step));
}

// Operations and drafts change in one transaction, so no reader sees a runnable operation under a
// draft still marked "permanent_failure". Failures for an older revision of the draft do not match
// the shared condition and stay failed.
std::expected<std::int64_t, std::string> resume_drafts_after_verified_access_in_connection(
    db::Connection& conn, std::string_view account_id, std::string_view kind_word, std::int64_t now) {
  // The failure code decides the stage: a failure before the write can go straight to submission,
  // while one that may have followed a write must be reconciled first. The rows become due at once
  // and lose their completion stamp, but keep attempt_count. last_failure_code is also kept,
  // because the draft update below selects by it.
  static const std::string kResumeOps =
      "UPDATE draft_provider_ops SET stage = CASE WHEN last_failure_code = ?3 THEN 'prepared' "
      "ELSE 'outcome_unknown' END, next_attempt_at_ms = ?5, completed_at_ms = NULL, lease_expires_at_ms = NULL, "
      "updated_at_ms = ?5 WHERE " +
      std::string(kCurrentAuthFailures);
  // ?3 to ?6: the four authentication codes of both kinds' words.
  static const std::string kResumeDrafts =
      "UPDATE composer_drafts SET sync_state = CASE WHEN EXISTS (SELECT 1 FROM draft_provider_ops AS u "
      "WHERE u.draft_id = composer_drafts.draft_id AND u.stage = 'outcome_unknown') THEN 'outcome_unknown' "
      "ELSE 'queued' END WHERE account_id = ?1 AND provider_kind = ?2 AND sync_state = 'permanent_failure' "
      "AND EXISTS (SELECT 1 FROM draft_provider_ops AS o WHERE o.draft_id = composer_drafts.draft_id "
      "AND o.stage IN ('outcome_unknown', 'prepared') AND o.last_failure_code IN (?3, ?4, ?5, ?6))";
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return db_failure(kResumePrefix, tx.error());
  const auto codes = auth_codes(kind_word);
  auto resumed = conn.execute(kResumeOps, account_id, kind_word, codes.before_write, codes.after_write, now);
  if (!resumed) return db_failure(kResumePrefix, resumed.error());
  const auto gmail = auth_codes("gmail");
  const auto imap = auth_codes("imap");
  // This must follow the operation update, since it looks for operations already in their resumed
  // stage. A draft with any operation in "outcome_unknown" takes that state, even if another one
  // is "prepared"; otherwise it becomes "queued".
  auto drafts_changed = conn.execute(kResumeDrafts, account_id, kind_word, gmail.before_write, gmail.after_write,
                                     imap.before_write, imap.after_write);
  if (!drafts_changed) return db_failure(kResumePrefix, drafts_changed.error());
  if (auto committed = tx->commit(); !committed) return db_failure(kResumePrefix, committed.error());
  // Counts operations, not drafts, so two resumed operations of one draft count as 2.
  return static_cast<std::int64_t>(*resumed);
}

asio::awaitable<std::expected<std::int64_t, std::string>> resume_drafts_after_verified_access(std::string account_id,
                                                                                              std::string kind_word) {
  // account_id is copied rather than moved, because the refresh and the event after the await
  // still need it.
  auto step = [account_id, kind_word = std::move(kind_word)](db::Connection& conn) {
    return resume_drafts_after_verified_access_in_connection(conn, account_id, kind_word, now_millis());
  };
  auto resumed = co_await db::spawn_db(std::move(step));
  if (!resumed) co_return std::unexpected(std::move(resumed.error()));
  // The resume is already committed here, so a failed refresh reports an error without undoing it.
  // The resumed operations have left "permanent_failure", so an immediate second call would not
  // count them again, but it would run the refresh again.
  auto refreshed = co_await account_health::refresh_draft_counts(account_id);
  if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
  // Sent after the refresh so that listeners reading the counts find the new ones; it also goes
  // out when no operation was resumed.
  events::emit_drafts_changed(account_id);
  co_return *resumed;
}

}  // namespace pimo::draft_sync
