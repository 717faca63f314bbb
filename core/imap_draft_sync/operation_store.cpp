/*
 * Drives an IMAP draft operation through its stages in draft_provider_ops and keeps the matching
 * composer_drafts row in step. A claim moves work from queued to preparing, or from an unknown
 * outcome to reconciling, and later steps record the prepared message, the target mailbox, the
 * submission, the proven UID and the completion. Nothing is held in memory between steps: the rows
 * are the shared state, and many updates name the stage they expect, so a step run late or out of
 * order matches no row and fails. The coroutine wrappers own their arguments and run the
 * *_in_connection forms on the database pool.
 */
#include "core/imap_draft_sync/operation_store.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/db.h"
#include "core/db_spawn.h"
#include "core/draft_sync.h"
#include "core/imap_draft_sync.h"

namespace pimo::imap_draft_sync {

namespace {

// Gives database failures one shape, context then message, so "claim IMAP draft operation" and a
// lock error read as one line. The return type is std::unexpected, so it converts to whichever
// StoreResult the caller returns.
std::unexpected<std::string> imap_store_failure(std::string_view context, const db::DbError& error) {
  return std::unexpected(std::string(context) + ": " + error.text());
}

// Keeps three outcomes apart: NULL is a successful empty optional, a value outside 32 bits is an
// error, and the rest is narrowed. 4294967295 is accepted, while 4294967296 and -1 are refused
// rather than wrapped to another UID.
std::expected<std::optional<std::uint32_t>, std::string> imap_op_u32_at(const db::Statement& row, int col,
                                                                        std::string_view name) {
  auto value = row.optional_int64_at(col);
  if (!value) return std::optional<std::uint32_t>{};
  if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected("IMAP draft operation " + std::string(name) + " is out of range");
  }
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value));
}

// An SQL list with its own parentheses, spliced in directly after NOT IN. Both the generation
// conflict and the unsettled check use it, so a new final stage has to be added here, or finished
// operations would still count as open.
constexpr std::string_view kSettledStages = "('succeeded', 'superseded', 'conflicted', 'permanent_failure')";

// Used when the SQL ran but the rows were not in the expected state, so there is no database
// message to append.
std::unexpected<std::string> guard_failed(std::string_view text) { return std::unexpected(std::string(text)); }

// Runs an *_in_connection step on a pooled connection with the clock read
// there.
template <class F>
auto imap_store_step(F step) {
  // The clock is read inside the task, so time spent waiting for the pool does not eat into a
  // lease the step sets. The lambda is not mutable, so the step must be callable as const; steps
  // that need no time leave that parameter unnamed.
  auto run = [step = std::move(step)](db::Connection& conn) { return step(conn, draft_sync::now_millis()); };
  return db::spawn_db(std::move(run));
}

}  // namespace

// Reads columns 0 to 22 by position, so the order of kImapOpColumns and these indexes must change
// together. Unknown actions, foreign provider kinds and out-of-range UIDs are errors; no default
// is substituted.
std::expected<ImapDraftOperation, std::string> row_to_imap_operation(const db::Statement& row) {
  ImapDraftOperation op;
  op.op_id = row.text_at(0);
  op.draft_id = row.text_at(1);
  op.account_id = row.text_at(2);
  const std::string action = row.text_at(3);
  if (action == "upsert") {
    op.action = draft_sync::DraftProviderAction::Upsert;
  } else if (action == "delete") {
    op.action = draft_sync::DraftProviderAction::Delete;
  } else {
    return std::unexpected("unknown IMAP draft operation action `" + action + "`");
  }
  op.desired_local_revision = row.int64_at(4);
  op.content_hash = row.optional_text_at(5);
  op.target_raw_hash = row.optional_text_at(6);
  op.rfc_message_id = row.text_at(7);
  // Leaves the field unset for NULL, so "no inline message" stays distinct from an empty blob.
  // Operations prepared by persist_prepared_snapshot have NULL here and refer to their MIME by
  // hash and size instead.
  if (!row.is_null(8)) op.raw_message = row.blob_at(8);
  op.raw_message_blob_sha256 = row.optional_text_at(9);
  op.raw_message_size_bytes = row.optional_int64_at(10);
  op.stage = row.text_at(11);
  op.attempt_count = row.int64_at(12);
  op.last_failure_code = row.optional_text_at(13);
  const std::string kind = row.text_at(14);
  // The queries select IMAP rows by excluding 'gmail' and 'microsoft', so a kind with any other
  // spelling gets past them. This is where such a row is refused.
  const auto parsed = provider::from_wire(kind);
  if (!parsed || !provider::is_imap_kind(*parsed)) {
    return std::unexpected("IMAP draft operation has a non-IMAP provider kind `" + kind + "`");
  }
  op.provider_kind = *parsed;
  op.source_mailbox = row.optional_text_at(15);
  // The outer result carries a range error and the inner optional carries NULL, so each UID column
  // is checked first and then dereferenced once.
  auto source_validity = imap_op_u32_at(row, 16, "source_uid_validity");
  if (!source_validity) return std::unexpected(source_validity.error());
  op.source_uid_validity = *source_validity;
  auto source_uid = imap_op_u32_at(row, 17, "source_uid");
  if (!source_uid) return std::unexpected(source_uid.error());
  op.source_uid = *source_uid;
  op.source_identity_hash = row.optional_text_at(18);
  op.destination_mailbox = row.optional_text_at(19);
  auto destination_validity = imap_op_u32_at(row, 20, "destination_uid_validity");
  if (!destination_validity) return std::unexpected(destination_validity.error());
  op.destination_uid_validity = *destination_validity;
  auto floor = imap_op_u32_at(row, 21, "destination_uidnext_before");
  if (!floor) return std::unexpected(floor.error());
  op.destination_uidnext_before = *floor;
  auto destination_uid = imap_op_u32_at(row, 22, "destination_uid");
  if (!destination_uid) return std::unexpected(destination_uid.error());
  op.destination_uid = *destination_uid;
  return op;
}

// Stops the operation and marks its draft in one transaction, and both updates must hit exactly
// one row. The draft is matched on revision, account and provider kind too: an operation for
// revision 6 does not mark a draft already edited to revision 7, and the whole change is then
// rolled back.
std::expected<void, std::string> mark_mailbox_generation_conflicted_in_connection(db::Connection& conn,
                                                                                  const ImapDraftOperation& op,
                                                                                  std::int64_t now) {
  // A conflicted operation is final, so the lease and the next attempt are cleared and the
  // completion is stamped. The stage test keeps an operation that has already settled from being
  // turned into a conflict.
  static const std::string kStopOperation =
      "UPDATE draft_provider_ops SET stage = 'conflicted', last_failure_code = 'IMAP_DRAFT_MAILBOX_GENERATION_CHANGED', "
      "lease_expires_at_ms = NULL, next_attempt_at_ms = NULL, completed_at_ms = ?2, updated_at_ms = ?2 "
      "WHERE op_id = ?1 AND stage NOT IN " +
      std::string(kSettledStages);
  // The conflict columns are overwritten: the old generation's link is what
  // the user resolves.
  static const std::string kRetainDraft =
      "UPDATE composer_drafts SET sync_state = 'conflicted', conflict_group_id = 'imap-generation-' || draft_id, "
      "conflict_role = 'local', conflict_kind = 'mailbox_generation_changed', last_provider_checked_at_ms = ?5 "
      "WHERE draft_id = ?1 AND account_id = ?2 AND local_revision = ?3 AND provider_kind = ?4";
  // An immediate transaction takes the write lock at the start, so no other writer can get between
  // the two updates.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return imap_store_failure("begin IMAP mailbox-generation conflict", tx.error());
  auto stopped = conn.execute(kStopOperation, op.op_id, now);
  if (!stopped) return imap_store_failure("stop IMAP operation after generation change", stopped.error());
  auto retained = conn.execute(kRetainDraft, op.draft_id, op.account_id, op.desired_local_revision,
                               provider::as_wire(op.provider_kind), now);
  if (!retained) return imap_store_failure("retain draft after generation change", retained.error());
  // Each count can be 0 when the operation settled or the draft moved on. With 1 and 0 the
  // operation alone would have changed, leaving a stopped operation whose draft shows no conflict,
  // so that pair is undone as well.
  if (*stopped != 1 || *retained != 1) {
    (void)tx->rollback();
    return std::unexpected(std::string("IMAP mailbox-generation conflict target changed"));
  }
  if (auto committed = tx->commit(); !committed) {
    return imap_store_failure("commit IMAP mailbox-generation conflict", committed.error());
  }
  return {};
}

// The sum saturates because a wrapped one would be negative, and the recovery in
// claim_next_in_connection would take that lease for expired.
std::int64_t imap_lease_until(std::int64_t now) { return draft_sync::saturating_add(now, draft_sync::kLeaseMs); }

// Recovery, choice, lease and read-back follow in this order under one write lock, so two workers
// cannot claim from the same state. Recovery has to come first, because the rows it resets become
// candidates in the same call.
StoreResult<std::optional<ImapDraftOperation>> claim_next_in_connection(db::Connection& conn,
                                                                        std::string_view account_id,
                                                                        std::int64_t now) {
  constexpr std::string_view kContext = "claim IMAP draft operation";
  // Run after the lease update, so the returned operation carries its new stage, for example
  // 'preparing' and not 'queued'.
  static const std::string kRead =
      "SELECT " + std::string(kImapOpColumns) + " FROM draft_provider_ops WHERE op_id = ?1";
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return imap_store_failure(kContext, tx.error());
  // An interrupted preparation starts over; an interrupted write may have
  // happened and must be proven.
  if (auto reset = conn.execute(
          "UPDATE draft_provider_ops SET stage = 'queued', lease_expires_at_ms = NULL, updated_at_ms = ?2 "
          "WHERE account_id = ?1 AND provider_kind NOT IN ('gmail', 'microsoft') AND stage = 'preparing' "
          "AND COALESCE(lease_expires_at_ms, 0) <= ?2",
          account_id, now);
      !reset) {
    return imap_store_failure(kContext, reset.error());
  }
  // A missing lease counts as 0 and so as expired, and a lease ending exactly at now is expired
  // too. The code tells where work stopped: a delete, or an upsert with both a destination UID and
  // a source UID, was already at cleanup; an upsert with destination_uid NULL gets
  // IMAP_DRAFT_PROCESS_INTERRUPTED. Setting next_attempt_at_ms to now makes the row due for the
  // query below.
  if (auto interrupted = conn.execute(
          "UPDATE draft_provider_ops SET stage = 'outcome_unknown', lease_expires_at_ms = NULL, "
          "next_attempt_at_ms = ?2, updated_at_ms = ?2, last_failure_code = CASE "
          "WHEN action = 'delete' OR (destination_uid IS NOT NULL AND source_uid IS NOT NULL) "
          "THEN 'IMAP_DRAFT_CLEANUP_OUTCOME_UNKNOWN' ELSE 'IMAP_DRAFT_PROCESS_INTERRUPTED' END "
          "WHERE account_id = ?1 AND provider_kind NOT IN ('gmail', 'microsoft') "
          "AND stage IN ('provider_submitting', 'reconciling') AND COALESCE(lease_expires_at_ms, 0) <= ?2",
          account_id, now);
      !interrupted) {
    return imap_store_failure(kContext, interrupted.error());
  }
  // An unknown outcome skips the check for other operations of its draft, since it is itself what
  // holds them back and has to be resolved first. Stage outranks age: an unknown outcome created
  // at 900 is taken before a queued one created at 100. The op_id settles equal creation times, so
  // the choice is repeatable.
  auto candidate = conn.query_optional_text(
      "SELECT op_id FROM draft_provider_ops AS o "
      "WHERE o.account_id = ?1 AND o.provider_kind NOT IN ('gmail', 'microsoft') "
      "AND o.stage IN ('queued', 'prepared', 'outcome_unknown') AND COALESCE(o.next_attempt_at_ms, 0) <= ?2 "
      "AND (o.stage = 'outcome_unknown' OR NOT EXISTS (SELECT 1 FROM draft_provider_ops AS b "
      "WHERE b.draft_id = o.draft_id AND b.op_id <> o.op_id "
      "AND b.stage IN ('provider_submitting', 'outcome_unknown', 'reconciling'))) "
      "ORDER BY CASE o.stage WHEN 'outcome_unknown' THEN 0 WHEN 'prepared' THEN 1 ELSE 2 END, "
      "o.created_at_ms ASC, o.op_id ASC LIMIT 1",
      account_id, now);
  if (!candidate) return imap_store_failure(kContext, candidate.error());
  // With nothing to claim the transaction is still committed, because the recovery above may have
  // changed rows that must be kept.
  if (!*candidate) {
    if (auto done = tx->commit(); !done) return imap_store_failure(kContext, done.error());
    return std::optional<ImapDraftOperation>{};
  }
  // A prepared operation keeps its stage here, because persist_drafts_preflight and
  // mark_submission both require 'prepared'. The other two move to a working stage, which is what
  // a later recovery looks for when the lease runs out.
  if (auto leased = conn.execute(
          "UPDATE draft_provider_ops SET stage = CASE stage WHEN 'queued' THEN 'preparing' "
          "WHEN 'outcome_unknown' THEN 'reconciling' ELSE stage END, lease_expires_at_ms = ?2, updated_at_ms = ?3 "
          "WHERE op_id = ?1",
          **candidate, imap_lease_until(now), now);
      !leased) {
    return imap_store_failure(kContext, leased.error());
  }
  auto stmt = conn.prepare_cached(kRead);
  if (!stmt) return imap_store_failure(kContext, stmt.error());
  stmt->bind_all(**candidate);
  auto row = stmt->step();
  if (!row) return imap_store_failure(kContext, row.error());
  // The row was just leased under the same write lock, so an empty read means the claim cannot be
  // trusted and is reported as an error, not as "no work".
  if (!*row) return std::unexpected(std::string(kContext) + ": claimed operation vanished");
  // Parsed before the commit, so a row that cannot be read ends the call while its lease is still
  // uncommitted.
  auto op = row_to_imap_operation(*stmt);
  if (!op) return std::unexpected(std::string(kContext) + ": " + op.error());
  if (auto done = tx->commit(); !done) return imap_store_failure(kContext, done.error());
  return std::optional<ImapDraftOperation>(std::move(*op));
}

// Calls db::spawn_db directly because the time comes from the caller; imap_store_step would read
// the clock itself. The account id is moved into the lambda so that the string view passed on
// points at storage the task owns.
StoreStep<std::optional<ImapDraftOperation>> claim_next_operation(std::string account_id, std::int64_t now) {
  auto step = [account_id = std::move(account_id), now](db::Connection& conn) {
    return claim_next_in_connection(conn, account_id, now);
  };
  co_return co_await db::spawn_db(std::move(step));
}

// Matches on op_id alone and does not test the current stage, so the caller must already know that
// the move is allowed.
StoreResult<> update_operation_stage_in_connection(db::Connection& conn, std::string_view op_id,
                                                   std::string_view stage, const std::optional<std::string>& code,
                                                   std::int64_t delay_ms, bool terminal, std::int64_t now) {
  std::optional<std::int64_t> next_attempt;
  std::optional<std::int64_t> completed;
  // Exactly one of the two times is set, and the other is written as NULL, which clears an older
  // value. A final move ignores delay_ms. Otherwise, at now 1000, a delay of 500 gives 1500 and a
  // delay of -50 is raised to 0 and gives 1000, due at once.
  if (terminal) {
    completed = now;
  } else {
    next_attempt = draft_sync::saturating_add(now, std::max<std::int64_t>(delay_ms, 0));
  }
  auto changed = conn.execute(
      "UPDATE draft_provider_ops SET stage = ?2, last_failure_code = ?3, lease_expires_at_ms = NULL, "
      "next_attempt_at_ms = ?4, completed_at_ms = ?5, updated_at_ms = ?6 WHERE op_id = ?1",
      op_id, stage, code, next_attempt, completed, now);
  if (!changed) return imap_store_failure("update IMAP draft operation stage", changed.error());
  return {};
}

StoreStep<> update_operation_stage(std::string op_id, std::string stage, std::optional<std::string> code,
                                   std::int64_t delay_ms, bool terminal) {
  auto step = [op_id = std::move(op_id), stage = std::move(stage), code = std::move(code), delay_ms, terminal](
                  db::Connection& conn, std::int64_t now) {
    return update_operation_stage_in_connection(conn, op_id, stage, code, delay_ms, terminal, now);
  };
  co_return co_await imap_store_step(std::move(step));
}

// Touches sync_state only. Conflict group, role and kind stay as they are, so a move into a
// conflict goes through mark_draft_conflicted_in_connection, which fills them.
StoreResult<> update_draft_sync_state_in_connection(db::Connection& conn, std::string_view draft_id,
                                                    std::string_view state) {
  auto changed = conn.execute("UPDATE composer_drafts SET sync_state = ?2 WHERE draft_id = ?1", draft_id, state);
  if (!changed) return imap_store_failure("update IMAP draft sync state", changed.error());
  return {};
}

StoreStep<> update_draft_sync_state(std::string draft_id, std::string state) {
  auto step = [draft_id = std::move(draft_id), state = std::move(state)](db::Connection& conn, std::int64_t) {
    return update_draft_sync_state_in_connection(conn, draft_id, state);
  };
  co_return co_await imap_store_step(std::move(step));
}

// Reuses the two single-row steps inside its own transaction, which works because neither of them
// begins one. Either failure returns before the commit.
StoreResult<> move_operation_with_draft_in_connection(db::Connection& conn, std::string_view op_id,
                                                      std::string_view stage, const std::optional<std::string>& code,
                                                      std::int64_t delay_ms, bool terminal, std::string_view draft_id,
                                                      const std::optional<std::string>& draft_state, std::int64_t now) {
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return imap_store_failure("begin IMAP draft operation move", tx.error());
  if (auto moved = update_operation_stage_in_connection(conn, op_id, stage, code, delay_ms, terminal, now); !moved) {
    return moved;
  }
  // A given state is written as it stands; without one the draft becomes conflicted and gets the
  // conflict columns as well.
  auto drafted = draft_state ? update_draft_sync_state_in_connection(conn, draft_id, *draft_state)
                             : mark_draft_conflicted_in_connection(conn, draft_id, now);
  if (!drafted) return drafted;
  if (auto committed = tx->commit(); !committed) {
    return imap_store_failure("commit IMAP draft operation move", committed.error());
  }
  return {};
}

StoreStep<> move_operation_with_draft(std::string op_id, std::string stage, std::optional<std::string> code,
                                      std::int64_t delay_ms, bool terminal, std::string draft_id,
                                      std::optional<std::string> draft_state) {
  auto step = [op_id = std::move(op_id), stage = std::move(stage), code = std::move(code), delay_ms, terminal,
               draft_id = std::move(draft_id), draft_state = std::move(draft_state)](db::Connection& conn,
                                                                                     std::int64_t now) {
    return move_operation_with_draft_in_connection(conn, op_id, stage, code, delay_ms, terminal, draft_id,
                                                   draft_state, now);
  };
  co_return co_await imap_store_step(std::move(step));
}

// COALESCE fills only the columns that are empty: draft "d7" without a conflict gets the group
// "remote-deleted-d7", while one already marked 'mailbox_generation_changed' keeps its group and
// kind. The generation conflict does the opposite and overwrites them.
StoreResult<> mark_draft_conflicted_in_connection(db::Connection& conn, std::string_view draft_id,
                                                  std::int64_t now) {
  auto changed = conn.execute(
      "UPDATE composer_drafts SET sync_state = 'conflicted', "
      "conflict_group_id = COALESCE(conflict_group_id, 'remote-deleted-' || draft_id), "
      "conflict_role = COALESCE(conflict_role, 'local'), conflict_kind = COALESCE(conflict_kind, 'remote_deleted'), "
      "last_provider_checked_at_ms = ?2 WHERE draft_id = ?1",
      draft_id, now);
  if (!changed) return imap_store_failure("update IMAP draft sync state", changed.error());
  return {};
}

StoreStep<> mark_draft_conflicted(std::string draft_id) {
  auto step = [draft_id = std::move(draft_id)](db::Connection& conn, std::int64_t now) {
    return mark_draft_conflicted_in_connection(conn, draft_id, now);
  };
  co_return co_await imap_store_step(std::move(step));
}

// Errors carry no context of their own; both callers put their step's name in front. A NULL kind
// is a draft without a provider and is accepted, but a kind that from_wire does not know is an
// error. The two numeric columns get the same range check as those of an operation.
StoreResult<ImapDraftPhysicalIdentity> load_physical_identity(db::Connection& conn, std::string_view draft_id) {
  auto stmt = conn.prepare_cached(
      "SELECT provider_kind, provider_account_id, provider_mailbox, provider_uid_validity, provider_uid, "
      "provider_identity_hash FROM composer_drafts WHERE draft_id = ?1");
  if (!stmt) return std::unexpected(stmt.error().text());
  stmt->bind_all(draft_id);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error().text());
  if (!*row) return std::unexpected(std::string("draft has no row"));
  ImapDraftPhysicalIdentity identity;
  if (auto kind = stmt->optional_text_at(0)) {
    identity.provider_kind = provider::from_wire(*kind);
    if (!identity.provider_kind) return std::unexpected("unknown draft provider kind `" + *kind + "`");
  }
  identity.provider_account_id = stmt->optional_text_at(1);
  identity.provider_mailbox = stmt->optional_text_at(2);
  auto validity = imap_op_u32_at(*stmt, 3, "provider_uid_validity");
  if (!validity) return std::unexpected(validity.error());
  identity.provider_uid_validity = *validity;
  auto uid = imap_op_u32_at(*stmt, 4, "provider_uid");
  if (!uid) return std::unexpected(uid.error());
  identity.provider_uid = *uid;
  identity.provider_identity_hash = stmt->optional_text_at(5);
  return identity;
}

// Combines the draft's content with the identity of its remote copy. The identity is what a
// prepared snapshot later has to match, so it is loaded along with the record the work is based
// on.
StoreResult<DraftSnapshot> load_draft_snapshot_in_connection(db::Connection& conn, std::string_view draft_id) {
  auto record = drafts::load_record_in_connection(conn, draft_id);
  if (!record) return std::unexpected("load IMAP draft snapshot: " + record.error());
  // The load succeeded but found no row, which is kept apart from a database failure by its own
  // fixed text.
  if (!*record) return guard_failed("IMAP draft snapshot disappeared");
  auto identity = load_physical_identity(conn, draft_id);
  if (!identity) return std::unexpected("load IMAP draft physical identity: " + identity.error());
  return DraftSnapshot{std::move(**record), std::move(*identity)};
}

StoreStep<DraftSnapshot> load_draft_snapshot(std::string draft_id) {
  auto step = [draft_id = std::move(draft_id)](db::Connection& conn, std::int64_t) {
    return load_draft_snapshot_in_connection(conn, draft_id);
  };
  co_return co_await imap_store_step(std::move(step));
}

// Mailbox, UIDVALIDITY, UID and hash name a message only together. A count of 0 means no remote
// copy and 4 gives a source; 1 to 3, such as a UID without its UIDVALIDITY, is an error, because
// that UID could belong to another message. Provider kind and account are not counted.
StoreResult<std::optional<ImapDraftSource>> physical_source_tuple(const ImapDraftPhysicalIdentity& identity) {
  const int present = int(identity.provider_mailbox.has_value()) + int(identity.provider_uid_validity.has_value()) +
                      int(identity.provider_uid.has_value()) + int(identity.provider_identity_hash.has_value());
  if (present == 0) return std::optional<ImapDraftSource>{};
  if (present != 4) return guard_failed("IMAP draft physical identity is incomplete");
  // The count of 4 guarantees that each of these optionals holds a value.
  return std::optional<ImapDraftSource>(ImapDraftSource{*identity.provider_mailbox, *identity.provider_uid_validity,
                                                        *identity.provider_uid, *identity.provider_identity_hash});
}

// Checks again that the draft is still the one the message was built from, then moves the
// operation to 'prepared'. Without this, an edit or a new remote copy arriving during preparation
// would lead to sending outdated content.
StoreResult<> persist_prepared_snapshot_in_connection(db::Connection& conn, std::string_view op_id,
                                                      const PreparedImapSnapshot& s, std::int64_t now) {
  // The revision is cast to text to fit the text query and is compared below with std::to_string.
  // The join gives no row when either the operation or its draft is gone.
  auto revision = conn.query_optional_text(
      "SELECT CAST(d.local_revision AS TEXT) FROM composer_drafts AS d JOIN draft_provider_ops AS o "
      "ON o.draft_id = d.draft_id WHERE o.op_id = ?1",
      op_id);
  if (!revision) return imap_store_failure("revalidate IMAP draft revision", revision.error());
  auto owner = conn.query_optional_text("SELECT draft_id FROM draft_provider_ops WHERE op_id = ?1", op_id);
  if (!owner) return imap_store_failure("reload IMAP draft operation owner", owner.error());
  if (!*revision || !*owner) return guard_failed("IMAP draft changed while preparing");
  auto identity = load_physical_identity(conn, **owner);
  if (!identity) return std::unexpected("revalidate IMAP physical identity: " + identity.error());
  // A delete has no expected revision and skips that comparison, but the identity is compared for
  // both actions. A snapshot prepared from revision 4 is refused once the row reads "5".
  if ((s.expected_revision && **revision != std::to_string(*s.expected_revision)) ||
      !(*identity == s.expected_identity)) {
    return guard_failed("IMAP draft changed while preparing");
  }
  const auto& src = s.source;
  // The stage test catches a preparation that outlived its lease: recovery has put the row back to
  // 'queued', so no row matches and the late result is dropped. The four source columns are
  // written together, all set or all NULL. The lease is released here, and mark_submission takes a
  // new one.
  auto changed = conn.execute(
      "UPDATE draft_provider_ops SET raw_message = NULL, raw_message_blob_sha256 = ?2, raw_message_size_bytes = ?3, "
      "target_raw_hash = ?4, source_mailbox = ?5, source_uid_validity = ?6, source_uid = ?7, "
      "source_identity_hash = ?8, stage = 'prepared', lease_expires_at_ms = NULL, updated_at_ms = ?9, "
      "last_failure_code = NULL WHERE op_id = ?1 AND stage = 'preparing'",
      op_id, s.blob_sha256, s.size_bytes, s.target_raw_hash,
      src ? std::optional<std::string>(src->mailbox) : std::nullopt,
      src ? std::optional<std::int64_t>(src->uid_validity) : std::nullopt,
      src ? std::optional<std::int64_t>(src->uid) : std::nullopt,
      src ? std::optional<std::string>(src->identity_hash) : std::nullopt, now);
  if (!changed) return imap_store_failure("persist prepared IMAP draft snapshot", changed.error());
  if (*changed != 1) return guard_failed("IMAP draft operation changed while preparing");
  return {};
}

StoreStep<> persist_prepared_snapshot(std::string op_id, PreparedImapSnapshot snapshot) {
  auto step = [op_id = std::move(op_id), snapshot = std::move(snapshot)](db::Connection& conn, std::int64_t now) {
    return persist_prepared_snapshot_in_connection(conn, op_id, snapshot, now);
  };
  co_return co_await imap_store_step(std::move(step));
}

// Records where the message will go and the mailbox's next UID before anything is appended. It can
// be written once only, as destination_mailbox must still be NULL. If 120 were recorded, the
// append received UID 120 and a retry then stored 121, the new message would lie below the
// recorded value.
StoreResult<> persist_drafts_preflight_in_connection(db::Connection& conn, std::string_view op_id,
                                                     std::string_view mailbox, std::uint32_t uid_validity,
                                                     std::uint32_t uid_next, std::int64_t now) {
  auto changed = conn.execute(
      "UPDATE draft_provider_ops SET destination_mailbox = ?2, destination_uid_validity = ?3, "
      "destination_uidnext_before = ?4, updated_at_ms = ?5 "
      "WHERE op_id = ?1 AND stage = 'prepared' AND destination_mailbox IS NULL",
      op_id, mailbox, static_cast<std::int64_t>(uid_validity), static_cast<std::int64_t>(uid_next), now);
  if (!changed) return imap_store_failure("persist IMAP Drafts preflight", changed.error());
  if (*changed != 1) return guard_failed("IMAP Drafts preflight changed concurrently");
  return {};
}

StoreStep<> persist_drafts_preflight(std::string op_id, std::string mailbox, std::uint32_t uid_validity,
                                     std::uint32_t uid_next) {
  auto step = [op_id = std::move(op_id), mailbox = std::move(mailbox), uid_validity, uid_next](db::Connection& conn,
                                                                                              std::int64_t now) {
    return persist_drafts_preflight_in_connection(conn, op_id, mailbox, uid_validity, uid_next, now);
  };
  co_return co_await imap_store_step(std::move(step));
}

// Has to be stored before the command is sent. If the process stops afterwards, the expired
// 'provider_submitting' row becomes an unknown outcome and is not simply sent again. The attempt
// is counted here, so an interrupted one counts too, and a second call finds the stage changed and
// fails.
StoreResult<> mark_submission_in_connection(db::Connection& conn, std::string_view op_id, std::int64_t now) {
  auto changed = conn.execute(
      "UPDATE draft_provider_ops SET stage = 'provider_submitting', attempt_count = attempt_count + 1, "
      "lease_expires_at_ms = ?2, updated_at_ms = ?3, last_failure_code = NULL WHERE op_id = ?1 AND stage = 'prepared'",
      op_id, imap_lease_until(now), now);
  if (!changed) return imap_store_failure("mark IMAP draft submission", changed.error());
  if (*changed != 1) return guard_failed("IMAP draft operation is no longer submit-ready");
  return {};
}

StoreStep<> mark_submission(std::string op_id) {
  auto step = [op_id = std::move(op_id)](db::Connection& conn, std::int64_t now) {
    return mark_submission_in_connection(conn, op_id, now);
  };
  co_return co_await imap_store_step(std::move(step));
}

// Stores the UID only while none is set, so the first proof stands and a second cannot replace it.
// 'prepared' is among the accepted stages, so a target can be recorded without a submission. The
// operation stays in 'reconciling' under a fresh lease, since complete_upsert or cleanup still has
// to follow.
StoreResult<> persist_proven_target_in_connection(db::Connection& conn, std::string_view op_id, std::uint32_t uid,
                                                  std::int64_t now) {
  auto changed = conn.execute(
      "UPDATE draft_provider_ops SET destination_uid = ?2, stage = 'reconciling', lease_expires_at_ms = ?3, "
      "next_attempt_at_ms = NULL, last_failure_code = NULL, updated_at_ms = ?4 WHERE op_id = ?1 "
      "AND stage IN ('prepared', 'provider_submitting', 'reconciling') AND destination_uid IS NULL",
      op_id, static_cast<std::int64_t>(uid), imap_lease_until(now), now);
  if (!changed) return imap_store_failure("persist proven IMAP draft target", changed.error());
  if (*changed != 1) return guard_failed("IMAP draft target proof changed concurrently");
  return {};
}

StoreStep<> persist_proven_target(std::string op_id, std::uint32_t uid) {
  auto step = [op_id = std::move(op_id), uid](db::Connection& conn, std::int64_t now) {
    return persist_proven_target_in_connection(conn, op_id, uid, now);
  };
  co_return co_await imap_store_step(std::move(step));
}

// Covers an append that was accepted while the UID is not yet proven. The failure code marks what
// is still owed, and persist_proven_target clears it once the UID is known. The lease is renewed,
// so recovery does not take the row away during the search.
StoreResult<> mark_append_for_reconciliation_in_connection(db::Connection& conn, std::string_view op_id,
                                                           std::int64_t now) {
  auto changed = conn.execute(
      "UPDATE draft_provider_ops SET stage = 'reconciling', lease_expires_at_ms = ?2, next_attempt_at_ms = NULL, "
      "last_failure_code = 'IMAP_DRAFT_APPEND_ACCEPTED_NEEDS_PROOF', updated_at_ms = ?3 "
      "WHERE op_id = ?1 AND stage = 'provider_submitting'",
      op_id, imap_lease_until(now), now);
  if (!changed) return imap_store_failure("mark IMAP APPEND for reconciliation", changed.error());
  if (*changed != 1) return guard_failed("IMAP APPEND operation changed before reconciliation");
  return {};
}

StoreStep<> mark_append_for_reconciliation(std::string op_id) {
  auto step = [op_id = std::move(op_id)](db::Connection& conn, std::int64_t now) {
    return mark_append_for_reconciliation_in_connection(conn, op_id, now);
  };
  co_return co_await imap_store_step(std::move(step));
}

// Replaces an inline message with its hash and size and leaves the stage alone. The inline bytes
// are dropped by this update, so the caller must have stored them under blob_sha256 beforehand.
// All three conditions must hold, so a second run matches nothing and returns the guard error.
StoreResult<> migrate_legacy_mime_in_connection(db::Connection& conn, std::string_view op_id,
                                                std::string_view blob_sha256, std::int64_t size_bytes,
                                                std::int64_t now) {
  auto changed = conn.execute(
      "UPDATE draft_provider_ops SET raw_message = NULL, raw_message_blob_sha256 = ?2, raw_message_size_bytes = ?3, "
      "updated_at_ms = ?4 WHERE op_id = ?1 AND raw_message IS NOT NULL AND raw_message_blob_sha256 IS NULL "
      "AND raw_message_size_bytes IS NULL",
      op_id, blob_sha256, size_bytes, now);
  if (!changed) return imap_store_failure("migrate legacy IMAP Draft MIME", changed.error());
  if (*changed != 1) return guard_failed("IMAP Draft MIME evidence changed during migration");
  return {};
}

StoreStep<> migrate_legacy_mime(std::string op_id, std::string blob_sha256, std::int64_t size_bytes) {
  auto step = [op_id = std::move(op_id), blob_sha256 = std::move(blob_sha256), size_bytes](db::Connection& conn,
                                                                                          std::int64_t now) {
    return migrate_legacy_mime_in_connection(conn, op_id, blob_sha256, size_bytes, now);
  };
  co_return co_await imap_store_step(std::move(step));
}

// The deleted_at_ms test means that only a draft the user has deleted is removed; a live row with
// the same id stays and the call fails. A repeated completion fails as well, because the row is
// already gone.
StoreResult<> complete_delete_in_connection(db::Connection& conn, std::string_view draft_id) {
  auto removed = conn.execute("DELETE FROM composer_drafts WHERE draft_id = ?1 AND deleted_at_ms IS NOT NULL",
                              draft_id);
  if (!removed) return imap_store_failure("complete IMAP provider draft deletion", removed.error());
  if (*removed != 1) return guard_failed("IMAP delete completion found no local tombstone");
  return {};
}

StoreStep<> complete_delete(std::string draft_id) {
  auto step = [draft_id = std::move(draft_id)](db::Connection& conn, std::int64_t) {
    return complete_delete_in_connection(conn, draft_id);
  };
  co_return co_await imap_store_step(std::move(step));
}

// The four fields are checked before the transaction begins, as they are dereferenced below and
// together form the draft's new identity. Writing only some of them would make
// physical_source_tuple reject the draft later.
StoreResult<> complete_upsert_in_connection(db::Connection& conn, const ImapDraftOperation& op, std::int64_t now) {
  if (!op.destination_mailbox) return guard_failed("proven IMAP draft target has no mailbox");
  if (!op.destination_uid_validity) return guard_failed("proven IMAP draft target has no UIDVALIDITY");
  if (!op.destination_uid) return guard_failed("proven IMAP draft target has no UID");
  if (!op.target_raw_hash) return guard_failed("proven IMAP draft target has no hash");
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return imap_store_failure("begin IMAP draft completion", tx.error());
  // The destination UID must equal the one in the operation passed in, so a stale copy cannot
  // complete a row that has since recorded another target. The MIME columns are cleared because a
  // finished operation has no further use for them.
  auto done = conn.execute(
      "UPDATE draft_provider_ops SET stage = 'succeeded', raw_message = NULL, raw_message_blob_sha256 = NULL, "
      "raw_message_size_bytes = NULL, lease_expires_at_ms = NULL, next_attempt_at_ms = NULL, "
      "last_failure_code = NULL, completed_at_ms = ?3, updated_at_ms = ?3 WHERE op_id = ?1 AND destination_uid = ?2",
      op.op_id, static_cast<std::int64_t>(*op.destination_uid), now);
  if (!done) return imap_store_failure("complete IMAP draft operation", done.error());
  if (*done != 1) return guard_failed("IMAP draft operation disappeared before completion");
  // The draft may have changed during the upload. An operation for revision 4 gives 'synced' if
  // the draft is still at 4, and 'queued' if it is at 6, with 4 kept as the last synced revision.
  // A deleted draft becomes 'delete_queued' whatever its revision, so that the copy just stored is
  // removed again. The target hash serves as both content hash and identity hash.
  auto recorded = conn.execute(
      "UPDATE composer_drafts SET provider_account_id = ?2, provider_draft_id = NULL, provider_message_id = NULL, "
      "remote_content_hash = ?3, provider_identity_hash = ?3, last_synced_local_revision = ?4, "
      "last_provider_checked_at_ms = ?5, provider_kind = ?6, provider_mailbox = ?7, provider_uid_validity = ?8, "
      "provider_uid = ?9, sync_state = CASE WHEN deleted_at_ms IS NOT NULL THEN 'delete_queued' "
      "WHEN local_revision = ?4 THEN 'synced' ELSE 'queued' END WHERE draft_id = ?1",
      op.draft_id, op.account_id, *op.target_raw_hash, op.desired_local_revision, now,
      provider::as_wire(op.provider_kind), *op.destination_mailbox,
      static_cast<std::int64_t>(*op.destination_uid_validity), static_cast<std::int64_t>(*op.destination_uid));
  if (!recorded) return imap_store_failure("record IMAP draft physical identity", recorded.error());
  // A missing draft returns before the commit, so the operation is not recorded as succeeded
  // without a draft that holds its result.
  if (*recorded != 1) return guard_failed("local draft disappeared before IMAP completion");
  if (auto committed = tx->commit(); !committed) return imap_store_failure("commit IMAP draft completion", committed.error());
  return {};
}

StoreStep<> complete_upsert(ImapDraftOperation op) {
  auto step = [op = std::move(op)](db::Connection& conn, std::int64_t now) {
    return complete_upsert_in_connection(conn, op, now);
  };
  co_return co_await imap_store_step(std::move(step));
}

// Operations waiting for a later attempt count as unsettled as well, since only the stage is
// tested and neither the lease nor the due time.
StoreResult<bool> has_unsettled_imap_operations_in_connection(db::Connection& conn, std::string_view account_id) {
  static const std::string kSql =
      "SELECT EXISTS (SELECT 1 FROM draft_provider_ops WHERE account_id = ?1 "
      "AND provider_kind NOT IN ('gmail', 'microsoft') AND stage NOT IN " +
      std::string(kSettledStages) + ")";
  auto found = conn.query_int64(kSql, account_id);
  if (!found) return imap_store_failure("inspect unsettled IMAP draft operations", found.error());
  return *found != 0;
}

StoreStep<bool> has_unsettled_imap_operations(std::string account_id) {
  auto step = [account_id = std::move(account_id)](db::Connection& conn, std::int64_t) {
    return has_unsettled_imap_operations_in_connection(conn, account_id);
  };
  co_return co_await imap_store_step(std::move(step));
}

// Takes the whole operation, not just its id, because the draft is matched on the operation's
// revision, account and provider kind.
StoreStep<> mark_generation_conflicted(ImapDraftOperation op) {
  auto step = [op = std::move(op)](db::Connection& conn, std::int64_t now) {
    return mark_mailbox_generation_conflicted_in_connection(conn, op, now);
  };
  co_return co_await imap_store_step(std::move(step));
}

}  // namespace pimo::imap_draft_sync
