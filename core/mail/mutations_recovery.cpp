// Recovery of IMAP moves whose outcome is unknown: rows that never sent a
// MOVE are released at once, planned ones are claimed, proven against the
// server and finished exactly once; and the release of Gmail changes that
// failed for want of an access token.
#include <algorithm>
#include <functional>
#include <limits>

#include "core/account.h"
#include "core/db_spawn.h"
#include "core/logging.h"
#include "core/mail/mutations_imap.h"
#include "core/provider/provider_kind.h"
#include "core/runtime.h"
#include "core/sync_imap/credentials.h"
#include "core/sync_types.h"

namespace pimo::mail::mutations {

namespace {

using imap_client::ImapResult;

// Both limits are held as signed 64-bit values, so a column value can be compared with the 32-bit
// limit before it is narrowed.
constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Tests for overflow by subtracting first, since the sum itself would wrap. With b = 3 and a one
// below the maximum, a exceeds maximum - 3 and the result is the maximum instead of 1.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The fields released rows get: due now, no lease, no error.
constexpr std::string_view kReleased =
    "status = 'pending', next_attempt_at_ms = ?1, lease_until_ms = 0, updated_at_ms = ?1, error_class = NULL, "
    "last_error = NULL";

// A callable that starts a coroutine when invoked. The lambdas stored in it capture their request
// by value, so the request lives as long as the callable does.
template <class T>
using Task = std::function<boost::asio::awaitable<T>()>;


// Reads an integer column that must fit an IMAP 32-bit number. 4294967295 and 0 pass, while
// 4294967296 and -1 are refused rather than cut down to a different UID.
std::expected<std::uint32_t, std::string> u32_column(db::Statement& stmt, int index, std::string_view what) {
  // The storage type is tested before the value is read, because SQLite lets any type sit in a
  // column and would quietly turn text such as '12abc' into 12.
  if (stmt.is_null(index) || sqlite3_column_type(stmt.handle(), index) != SQLITE_INTEGER) {
    return std::unexpected("decode IMAP MOVE recovery target: column " + std::to_string(index) + " is not an integer");
  }
  const std::int64_t value = stmt.int64_at(index);
  if (value < 0 || value > kMaxU32) return std::unexpected("IMAP MOVE " + std::string(what) + " is out of range");
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// Turns the server's answers into one of four outcomes. Both UIDVALIDITY values must match for any
// decision, because a mailbox with a new UIDVALIDITY may use the old UIDs for other messages.
// Anything not positively shown falls through to Undecided, which changes nothing on the server or
// in the row.
MoveProofDecision decide_move_proof(const imap_client::MoveProof& proof) {
  const bool all_four = proof.source_uidvalidity_matches && proof.source_present && proof.source_identity_matches &&
                        proof.destination_uidvalidity_matches;
  // The message still stands at its source. With 0 matches at the destination the move never took
  // effect, so it can be sent again; with 1 or more a copy has arrived, and a second move would
  // duplicate it, so only the source is left to remove.
  if (all_four) return proof.destination_matches == 0 ? MoveProofDecision::RetryMove
                                                      : MoveProofDecision::CleanSourceThenFinish;
  // Source gone and at least one match at the destination means the move is complete. Source gone
  // with 0 matches does not land here: the message may have been moved on or deleted elsewhere, so
  // it stays Undecided.
  if (proof.source_uidvalidity_matches && !proof.source_present && proof.destination_uidvalidity_matches &&
      proof.destination_matches >= 1) {
    return MoveProofDecision::Finish;
  }
  return MoveProofDecision::Undecided;
}

// Frees two kinds of rows in one transaction and returns how many were freed. Rows without proof
// data take it from the stored message first; rows that have their source data but no destination
// plan are then freed as they are. The first update clears error_class and sets the status to
// pending, so the second cannot match the same row and none is counted twice.
std::expected<std::uint64_t, std::string> recover_moves_without_destructive_command_in_connection(
    db::Connection& conn, const std::string& account_id, std::int64_t now) {
  auto tx = conn.begin();
  if (!tx) return std::unexpected("begin IMAP MOVE proof recovery: " + tx.error().text());
  // The text of kReleased already uses ?1 for the time, so the account is bound as ?2 here and in
  // the next statement. A row whose message is missing, or whose message lacks any of the four
  // IMAP fields, does not join and stays conflicted.
  auto hydrated = conn.execute(
      "UPDATE pending_modify_ops SET imap_identity_hash = m.imap_identity_hash, source_imap_mailbox = m.imap_mailbox, "
      "source_imap_uidvalidity = m.imap_uidvalidity, source_imap_uid = m.imap_uid, " + std::string(kReleased) +
          " FROM mail_messages AS m WHERE pending_modify_ops.account_id = ?2 "
          "AND pending_modify_ops.status = 'conflicted' "
          "AND pending_modify_ops.error_class = 'imap_move_proof_unavailable' "
          "AND pending_modify_ops.target_kind = 'message' AND pending_modify_ops.destination_folder IS NOT NULL "
          "AND m.account_id = pending_modify_ops.account_id AND m.message_id = pending_modify_ops.message_id "
          "AND m.imap_identity_hash IS NOT NULL AND m.imap_mailbox IS NOT NULL AND m.imap_uidvalidity IS NOT NULL "
          "AND m.imap_uid IS NOT NULL",
      now, account_id);
  if (!hydrated) return std::unexpected("hydrate legacy IMAP MOVE proof: " + hydrated.error().text());
  // Three empty destination columns mark a move that was never planned, so no proof against the
  // server is needed. Rows with all three filled belong to
  // list_imap_move_recovery_targets_in_connection instead, which keeps the two paths apart.
  auto released = conn.execute(
      "UPDATE pending_modify_ops SET " + std::string(kReleased) +
          " WHERE account_id = ?2 AND status = 'conflicted' AND error_class = 'imap_move_outcome_unknown' "
          "AND imap_identity_hash IS NOT NULL AND source_imap_mailbox IS NOT NULL "
          "AND source_imap_uidvalidity IS NOT NULL AND source_imap_uid IS NOT NULL "
          "AND destination_imap_mailbox IS NULL AND destination_imap_uidvalidity IS NULL "
          "AND destination_uidnext_before IS NULL",
      now, account_id);
  if (!released) return std::unexpected("recover unplanned IMAP MOVE: " + released.error().text());
  if (auto committed = tx->commit(); !committed) {
    return std::unexpected("commit IMAP MOVE proof recovery: " + committed.error().text());
  }
  return saturating_sum(static_cast<std::uint64_t>(*hydrated), static_cast<std::uint64_t>(*released));
}

// Returns the planned moves that are due for proof, oldest first, with op_id settling equal
// creation times so that the limit cuts at a stable place. It only reads: a listed row is not
// reserved until claim_move_recovery_in_connection succeeds, and another worker may take it in
// between.
std::expected<std::vector<ImapMoveRecoveryTarget>, std::string> list_imap_move_recovery_targets_in_connection(
    db::Connection& conn, const std::string& account_id, std::int64_t now, std::size_t limit) {
  // A limit of 0 becomes 1, and a larger one is cut to the per-reconcile maximum. SQLite would
  // read a negative LIMIT as no limit, which the clamp also rules out.
  const auto clamped = static_cast<std::int64_t>(std::clamp<std::size_t>(limit, 1, kMoveRecoveryLimitPerReconcile));
  auto stmt = conn.prepare_cached(
      "SELECT op_id, revision, message_id, target_kind, source_imap_mailbox, source_imap_uidvalidity, "
      "source_imap_uid, imap_identity_hash, destination_imap_mailbox, destination_imap_uidvalidity, "
      "destination_uidnext_before, COALESCE(destination_folder, '') FROM pending_modify_ops "
      "WHERE account_id = ?1 AND status = 'conflicted' AND error_class = 'imap_move_outcome_unknown' "
      "AND next_attempt_at_ms <= ?2 AND imap_identity_hash IS NOT NULL AND source_imap_mailbox IS NOT NULL "
      "AND source_imap_uidvalidity IS NOT NULL AND source_imap_uid IS NOT NULL "
      "AND destination_imap_mailbox IS NOT NULL AND destination_imap_uidvalidity IS NOT NULL "
      "AND destination_uidnext_before IS NOT NULL ORDER BY created_at_ms, op_id LIMIT ?3");
  if (!stmt) return std::unexpected("prepare IMAP MOVE recovery targets: " + stmt.error().text());
  stmt->bind_all(account_id, now, clamped);
  std::vector<ImapMoveRecoveryTarget> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected("query IMAP MOVE recovery targets: " + row.error().text());
    if (!*row) break;
    // Text columns are checked for NULL before use so that a damaged row is reported by column
    // number. Column 11 is left out because the query turns a missing destination_folder into an
    // empty string.
    for (int text_column : {0, 2, 3, 4, 7, 8}) {
      if (stmt->is_null(text_column)) {
        return std::unexpected("decode IMAP MOVE recovery target: column " + std::to_string(text_column) + " is NULL");
      }
    }
    if (stmt->is_null(1)) return std::unexpected(std::string("decode IMAP MOVE recovery target: revision is NULL"));
    ImapMoveRecoveryTarget target;
    target.op_id = stmt->text_at(0);
    target.revision = stmt->int64_at(1);
    target.message_id = stmt->text_at(2);
    target.target_kind = stmt->text_at(3);
    target.source_mailbox = stmt->text_at(4);
    target.identity_hash = stmt->text_at(7);
    target.destination_mailbox = stmt->text_at(8);
    target.destination_folder = stmt->text_at(11);
    // One value that does not decode fails the whole listing, including rows already collected, so
    // no move is acted on from a partly readable batch.
    auto source_validity = u32_column(*stmt, 5, "source UIDVALIDITY");
    if (!source_validity) return std::unexpected(source_validity.error());
    auto source_uid = u32_column(*stmt, 6, "source UID");
    if (!source_uid) return std::unexpected(source_uid.error());
    auto destination_validity = u32_column(*stmt, 9, "destination UIDVALIDITY");
    if (!destination_validity) return std::unexpected(destination_validity.error());
    auto destination_next = u32_column(*stmt, 10, "destination UIDNEXT");
    if (!destination_next) return std::unexpected(destination_next.error());
    target.source_uidvalidity = *source_validity;
    target.source_uid = *source_uid;
    target.destination_uidvalidity = *destination_validity;
    target.destination_uidnext_before = *destination_next;
    out.push_back(std::move(target));
  }
  return out;
}

// Reserves a row by pushing its due time into the future. The update is its own test: if two
// workers try at the same moment, the first moves next_attempt_at_ms past now, the second matches
// no row and gets false. Status and revision stay as they were, so the later steps can still find
// the row by the same revision, and a worker that dies leaves a row that comes due again when the
// lease runs out.
std::expected<bool, std::string> claim_move_recovery_in_connection(db::Connection& conn, const std::string& op_id,
                                                                   std::int64_t revision, std::int64_t now) {
  // Compares before adding, so a clock value near the 64-bit maximum gives the maximum instead of
  // a signed overflow, which is undefined in C++.
  const std::int64_t due = now > kMaxI64 - kMoveRecoveryLeaseMs ? kMaxI64 : now + kMoveRecoveryLeaseMs;
  auto changed = conn.execute(
      "UPDATE pending_modify_ops SET next_attempt_at_ms = ?3, updated_at_ms = ?4 "
      "WHERE op_id = ?1 AND revision = ?2 AND status = 'conflicted' AND error_class = 'imap_move_outcome_unknown' "
      "AND next_attempt_at_ms <= ?4",
      op_id, revision, due, now);
  if (!changed) return std::unexpected("claim IMAP MOVE recovery: " + changed.error().text());
  return *changed == 1;
}

// Puts a move back in the pending queue once the proof has shown that no copy reached the
// destination. The revision must still be the one that was proven; a row changed since then is
// left alone and the result is false.
std::expected<bool, std::string> schedule_proven_safe_move_retry_in_connection(db::Connection& conn,
                                                                               const std::string& op_id,
                                                                               std::int64_t revision,
                                                                               std::int64_t now) {
  // Binding order follows kReleased: the time is ?1, then op_id and revision.
  auto changed = conn.execute("UPDATE pending_modify_ops SET " + std::string(kReleased) +
                                  " WHERE op_id = ?2 AND revision = ?3 AND status = 'conflicted' "
                                  "AND error_class = 'imap_move_outcome_unknown'",
                              now, op_id, revision);
  if (!changed) return std::unexpected("schedule proven-safe IMAP MOVE retry: " + changed.error().text());
  return *changed > 0;
}

// Finishing a move means deleting its row. Only one caller can delete it, so true goes to exactly
// one of them, and recover_imap_moves uses that to record the new location and count the move
// once. False means that the row has gone or was changed since the proof.
std::expected<bool, std::string> complete_reconciled_move_in_connection(db::Connection& conn, const std::string& op_id,
                                                                        std::int64_t revision) {
  auto deleted = conn.execute(
      "DELETE FROM pending_modify_ops WHERE op_id = ?1 AND revision = ?2 AND status = 'conflicted' "
      "AND error_class = 'imap_move_outcome_unknown'",
      op_id, revision);
  if (!deleted) return std::unexpected("complete reconciled IMAP MOVE: " + deleted.error().text());
  return *deleted > 0;
}

// Makes the account's Gmail changes that stopped with gmail_token_internal due at once and returns
// their number. Other permanent failures keep their state. The account is ?1 and the time ?2 here,
// the reverse of kReleased, so the assignments are written out.
std::expected<std::uint64_t, std::string> resume_legacy_token_failures_in_connection(db::Connection& conn,
                                                                                     const std::string& account_id,
                                                                                     std::int64_t now) {
  auto changed = conn.execute(
      "UPDATE pending_modify_ops SET status = 'pending', next_attempt_at_ms = ?2, lease_until_ms = 0, "
      "updated_at_ms = ?2, error_class = NULL, last_error = NULL "
      "WHERE account_id = ?1 AND status = 'permanent_failure' AND error_class = 'gmail_token_internal'",
      account_id, now);
  if (!changed) return std::unexpected("resume verified credential recovery: " + changed.error().text());
  return static_cast<std::uint64_t>(*changed);
}

// Runs one recovery pass: free what needs no proof, list what does, then claim, prove and settle
// each target in turn. The first database, credential or IMAP error ends the pass; targets settled
// before it stay settled, and the one in hand keeps its claim until the lease runs out. The
// summary counts only moves brought to an end here, not those freed or queued for another try.
boost::asio::awaitable<std::expected<MutationProcessSummary, std::string>> recover_imap_moves(std::string account_id,
                                                                                              std::size_t limit) {
  using Out = std::expected<MutationProcessSummary, std::string>;
  const std::int64_t release_now = now_ms();
  auto release = [account_id, release_now](db::Connection& conn) {
    return recover_moves_without_destructive_command_in_connection(conn, account_id, release_now);
  };
  if (auto released = co_await db::spawn_db(release); !released) co_return Out(std::unexpected(released.error()));

  // The clock is read again because the release step may have waited, and rows that came due
  // meanwhile should be listed.
  const std::int64_t list_now = now_ms();
  auto list = [account_id, list_now, limit](db::Connection& conn) {
    return list_imap_move_recovery_targets_in_connection(conn, account_id, list_now, limit);
  };
  auto targets = co_await db::spawn_db(list);
  if (!targets) co_return Out(std::unexpected(targets.error()));
  MutationProcessSummary summary;
  // Leaving here spares the credential lookup on the common pass with nothing to prove.
  if (targets->empty()) co_return Out(summary);

  auto resolve = [account_id]() { return sync_imap::resolve_credentials(account_id); };
  // The lookup runs on the blocking pool so it does not hold up the coroutine's thread. One result
  // serves every target of the pass.
  auto credentials = co_await runtime::spawn_blocking(resolve);
  if (!credentials) {
    co_return Out(std::unexpected("resolve IMAP MOVE recovery credentials: " + credentials.error().debug_message()));
  }
  const auto connection = sync_imap::connection_request(*credentials);

  for (const auto& target : *targets) {
    // The time is taken inside the job, so time spent waiting for the database does not shorten
    // the lease.
    auto claim = [op_id = target.op_id, revision = target.revision](db::Connection& conn) {
      return claim_move_recovery_in_connection(conn, op_id, revision, now_ms());
    };
    auto claimed = co_await db::spawn_db(claim);
    if (!claimed) co_return Out(std::unexpected(claimed.error()));
    // Another worker holds the row, or its revision has changed since the listing. Going on would
    // act on outdated data.
    if (!*claimed) continue;

    // Filled by position, so the order must follow the struct. The inner braces describe the
    // destination search, which looks for the same identity hash as the source check. IMAP gives
    // new messages UIDs from UIDNEXT upward, so the recorded value can tell a copy that came with
    // the move from one that was there before.
    imap_client::MoveProofRequest request{connection,
                                          target.source_mailbox,
                                          target.identity_hash,
                                          {target.identity_hash, target.destination_mailbox,
                                           target.destination_uidvalidity, target.destination_uidnext_before},
                                          target.source_uidvalidity,
                                          target.source_uid};
    Task<ImapResult<imap_client::MoveProof>> prove = [request]() { return imap_client::prove_move(request); };
    auto proof = co_await run_imap_step(prove);
    // Two layers are unpacked: an empty outer value means the step did not run to its end, an
    // error inside it is the IMAP failure.
    if (!proof) co_return Out(std::unexpected(std::string("IMAP MOVE proof task was interrupted")));
    if (!*proof) co_return Out(std::unexpected("IMAP MOVE proof failed: " + proof->error().display()));

    const MoveProofDecision decision = decide_move_proof(**proof);
    // The row stays conflicted, and the claim's due time now acts as the wait before the next
    // proof.
    if (decision == MoveProofDecision::Undecided) continue;
    if (decision == MoveProofDecision::RetryMove) {
      auto retry = [op_id = target.op_id, revision = target.revision](db::Connection& conn) {
        return schedule_proven_safe_move_retry_in_connection(conn, op_id, revision, now_ms());
      };
      if (auto scheduled = co_await db::spawn_db(retry); !scheduled) co_return Out(std::unexpected(scheduled.error()));
      continue;
    }
    // The source is removed before the row is deleted. If the removal fails, the row remains and
    // is proven again later. If it works but the delete fails, the next proof finds the source
    // gone and the copy present, decides Finish and skips this step.
    if (decision == MoveProofDecision::CleanSourceThenFinish) {
      imap_client::VerifiedCleanupRequest cleanup{connection, target.source_mailbox, target.identity_hash,
                                                  target.source_uidvalidity, target.source_uid};
      Task<ImapResult<void>> clean = [cleanup]() { return imap_client::expunge_uid_safely(cleanup); };
      auto cleaned = co_await run_imap_step(clean);
      if (!cleaned) co_return Out(std::unexpected(std::string("verified IMAP MOVE cleanup task was interrupted")));
      if (!*cleaned) co_return Out(std::unexpected("verified IMAP MOVE cleanup failed: " + cleaned->error().display()));
    }
    auto complete = [op_id = target.op_id, revision = target.revision](db::Connection& conn) {
      return complete_reconciled_move_in_connection(conn, op_id, revision);
    };
    auto completed = co_await db::spawn_db(complete);
    if (!completed) co_return Out(std::unexpected(completed.error()));
    // The row was changed or removed during the proof, so neither the location nor the count may
    // be touched.
    if (!*completed) continue;
    // Stays empty when the proof names no destination UID; the call below is made either way, so
    // it must accept a move whose new place is not known.
    std::optional<ImapMovedPlace> place;
    if (proof->value().destination_uid) {
      // With the move's folder, as a move that finished at once records it:
      // a receive that read the mailbox before the move may have written
      // the row's folder back in between.
      place = ImapMovedPlace{target.destination_mailbox, target.destination_uidvalidity,
                             *proof->value().destination_uid, target.destination_folder};
    }
    auto recorded = co_await record_moved_imap_location(account_id, target.target_kind, target.message_id, place);
    if (!recorded) co_return Out(std::unexpected(recorded.error()));
    ++summary.confirmed;
  }
  co_return Out(summary);
}

// Runs the same pass with the limit meant for the end of a sync. The summary is dropped and only
// an error reaches the caller.
boost::asio::awaitable<std::expected<void, std::string>> recover_moves_after_sync(std::string account_id) {
  auto proven = co_await recover_imap_moves(std::move(account_id), kMoveRecoveryLimitAfterSync);
  if (!proven) co_return std::unexpected(std::move(proven.error()));
  co_return std::expected<void, std::string>{};
}

// Runs the update on the database pool and reports only success or failure; the number of resumed
// rows is not passed on.
boost::asio::awaitable<std::expected<void, std::string>> resume_legacy_token_failures(std::string account_id) {
  auto resume = [account_id](db::Connection& conn) {
    return resume_legacy_token_failures_in_connection(conn, account_id, now_ms());
  };
  auto resumed = co_await db::spawn_db(resume);
  if (!resumed) co_return std::unexpected(std::move(resumed.error()));
  co_return std::expected<void, std::string>{};
}

}  // namespace pimo::mail::mutations
