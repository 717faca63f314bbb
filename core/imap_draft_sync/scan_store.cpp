/*
 * Keeps the walk's schedule and position in SQLite, one row per account for the walk and one for
 * the inspection cooldown. A walk is started or resumed by the ensure step, advanced window by
 * window, and closed by the finish step. Updates name the generation they were made for, so a pass
 * holding an outdated walk matches no row. Advancing and finishing treat that as a race and fail,
 * while recording a failure ignores it.
 */
#include "core/imap_draft_sync/scan_store.h"

#include <limits>

#include "core/db.h"
#include "core/draft_sync_queue.h"

namespace pimo::imap_draft_sync {
namespace {

std::string scan_store_failure(std::string_view prefix, const db::DbError& error) {
  return std::string(prefix) + error.text();
}

// a - b, held at the 64-bit bounds.
std::int64_t scan_elapsed_ms(std::int64_t a, std::int64_t b) {
  // Both tests are rearranged so that they cannot overflow themselves. With a = max and b = -1,
  // max + b is max - 1, a is greater, and the result is held at max instead of overflowing.
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  if (b < 0 && a > max + b) return max;
  if (b > 0 && a < min + b) return min;
  return a - b;
}

// UIDs are kept at the 64-bit width of the columns and narrowed only when a running walk is handed
// back.
struct StoredScanRow {
  std::string provider_kind;
  std::int64_t generation = 0;
  std::string mailbox;
  std::int64_t uid_validity = 0;
  std::int64_t high_water_uid = 0;
  std::int64_t next_uid = 0;
  std::string status;
  // Set by a failure of a running walk; cleared by a checkpoint, a restart or completion.
  std::optional<std::int64_t> next_attempt_at_ms;
  // Set on completion and emptied by a restart, so a running walk has no value here.
  std::optional<std::int64_t> completed_at_ms;
};

}  // namespace

// Reads two schedules without changing either: the inspection cooldown can veto first, then the
// walk's own row decides.
std::expected<bool, std::string> imap_scan_inspection_due_in_connection(db::Connection& conn,
                                                                        std::string_view account_id, std::int64_t t0) {
  {
    auto stmt = conn.prepare_cached("SELECT next_attempt_at_ms FROM imap_draft_inspection_state WHERE account_id = ?1");
    if (!stmt) return std::unexpected(scan_store_failure("read IMAP Draft inspection cooldown: ", stmt.error()));
    stmt->bind_all(account_id);
    auto row = stmt->step();
    if (!row) return std::unexpected(scan_store_failure("read IMAP Draft inspection cooldown: ", row.error()));
    // No row means no cooldown, and a time equal to the stored one already counts as due.
    if (*row && t0 < stmt->int64_at(0)) return false;
  }
  auto stmt = conn.prepare_cached(
      "SELECT status, next_attempt_at_ms, completed_at_ms FROM imap_draft_scan_state WHERE account_id = ?1");
  if (!stmt) return std::unexpected(scan_store_failure("read IMAP draft scan probe schedule: ", stmt.error()));
  stmt->bind_all(account_id);
  auto row = stmt->step();
  if (!row) return std::unexpected(scan_store_failure("read IMAP draft scan probe schedule: ", row.error()));
  // The account has never had a walk, so the first one may start at once.
  if (!*row) return true;
  const auto status = stmt->text_at(0);
  const auto next_attempt = stmt->optional_int64_at(1);
  const auto completed = stmt->optional_int64_at(2);
  // Windows of a running walk follow one another without a wait; only a recorded failure holds it
  // back.
  if (status == "running") return !(next_attempt && t0 < *next_attempt);
  // A walk completed at 5,000 is due again from 5,000 + kScanRetryMs. If the clock was set back,
  // the elapsed time is negative and the account waits until the clock catches up.
  return !(completed && scan_elapsed_ms(t0, *completed) < kScanRetryMs);
}

// A stored mailbox name is what counts as a link here. A row whose `provider_kind` is NULL is not
// counted, because NOT IN then yields NULL.
std::expected<bool, std::string> has_linked_imap_drafts(db::Connection& conn, std::string_view account_id) {
  auto n = conn.query_int64(
      "SELECT EXISTS (SELECT 1 FROM composer_drafts WHERE account_id = ?1 AND provider_kind NOT IN ('gmail', "
      "'microsoft') AND provider_mailbox IS NOT NULL)",
      account_id);
  if (!n) return std::unexpected(scan_store_failure("inspect linked IMAP drafts: ", n.error()));
  return *n != 0;
}

std::expected<void, std::string> defer_imap_inspection_in_connection(db::Connection& conn,
                                                                     std::string_view account_id,
                                                                     const std::optional<std::string>& code,
                                                                     std::int64_t t) {
  // The upsert keeps one row per account, so a new deferral replaces the previous time and code
  // instead of adding to them. The saturating sum keeps a very large clock value from wrapping
  // into the past.
  auto done = conn.execute(
      "INSERT INTO imap_draft_inspection_state (account_id, next_attempt_at_ms, last_failure_code, updated_at_ms) "
      "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(account_id) DO UPDATE SET next_attempt_at_ms = excluded.next_attempt_at_ms, "
      "last_failure_code = excluded.last_failure_code, updated_at_ms = excluded.updated_at_ms",
      account_id, draft_sync::saturating_add(t, kScanRetryMs), code, t);
  if (!done) return std::unexpected(scan_store_failure("persist IMAP Draft inspection cooldown: ", done.error()));
  return {};
}

std::expected<void, std::string> clear_imap_inspection(db::Connection& conn, std::string_view account_id) {
  auto done = conn.execute("DELETE FROM imap_draft_inspection_state WHERE account_id = ?1", account_id);
  if (!done) return std::unexpected(scan_store_failure("clear recovered IMAP Draft inspection: ", done.error()));
  return {};
}

// Chooses between starting, resuming, waiting and restarting. An empty result means there is
// nothing to do in this pass, either because the walk is paused or because a recent one already
// covers the mailbox.
std::expected<std::optional<ImapDraftScan>, std::string> ensure_imap_scan_in_connection(
    db::Connection& conn, std::string_view account_id, provider::ProviderKind kind, const DraftsMailboxInfo& info,
    std::int64_t now) {
  using Out = std::optional<ImapDraftScan>;
  const std::string wire(provider::as_wire(kind));
  // UIDNEXT is the UID the next message would get, so 41 gives a last UID of 40 and 1 gives 0, an
  // empty walk. The test for 0 prevents a wrap to 4294967295.
  const std::uint32_t high_water = info.uid_next == 0 ? 0 : info.uid_next - 1;
  // An immediate transaction takes SQLite's write lock before the row is read, so no other
  // connection can alter it between the decision and the write.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(scan_store_failure("begin IMAP draft scan checkpoint: ", tx.error()));

  std::optional<StoredScanRow> stored;
  {
    auto stmt = conn.prepare_cached(
        "SELECT provider_kind, generation, mailbox, uid_validity, high_water_uid, next_uid, status, "
        "next_attempt_at_ms, completed_at_ms FROM imap_draft_scan_state WHERE account_id = ?1");
    if (!stmt) return std::unexpected(scan_store_failure("read IMAP draft scan checkpoint: ", stmt.error()));
    stmt->bind_all(account_id);
    auto row = stmt->step();
    if (!row) return std::unexpected(scan_store_failure("read IMAP draft scan checkpoint: ", row.error()));
    // Copied out so that the statement's scope ends before the same row is written.
    if (*row) {
      stored = StoredScanRow{stmt->text_at(0),          stmt->int64_at(1),          stmt->text_at(2),
                             stmt->int64_at(3),         stmt->int64_at(4),          stmt->int64_at(5),
                             stmt->text_at(6),          stmt->optional_int64_at(7), stmt->optional_int64_at(8)};
    }
  }
  auto commit = [&](Out result) -> std::expected<Out, std::string> {
    if (auto done = tx->commit(); !done)
      return std::unexpected(scan_store_failure("commit IMAP draft scan checkpoint: ", done.error()));
    return result;
  };
  // Both the generation and the first UID begin at 1, the lowest UID that IMAP allows.
  if (!stored) {
    auto done = conn.execute(
        "INSERT INTO imap_draft_scan_state (account_id, provider_kind, generation, mailbox, uid_validity, "
        "high_water_uid, next_uid, status, started_at_ms, updated_at_ms) "
        "VALUES (?1, ?2, 1, ?3, ?4, ?5, 1, 'running', ?6, ?6)",
        account_id, wire, info.mailbox, info.uid_validity, high_water, now);
    if (!done) return std::unexpected(scan_store_failure("start IMAP draft scan: ", done.error()));
    return commit(ImapDraftScan{info.mailbox, 1, info.uid_validity, high_water, 1});
  }
  // UIDs are comparable only within one mailbox and UIDVALIDITY. If either or the provider
  // differs, the resume and the wait below are both skipped and a new walk starts at UID 1.
  const bool same_generation = stored->provider_kind == wire && stored->mailbox == info.mailbox &&
                               stored->uid_validity == static_cast<std::int64_t>(info.uid_validity);
  if (same_generation && stored->status == "running") {
    if (stored->next_attempt_at_ms && *stored->next_attempt_at_ms > now) return commit(std::nullopt);
    // Returns the stored high-water mark, not the fresh one, so the walk's end stays fixed while
    // mail arrives. Later drafts are left to the next walk.
    return commit(ImapDraftScan{stored->mailbox, stored->generation, info.uid_validity,
                                static_cast<std::uint32_t>(stored->high_water_uid),
                                static_cast<std::uint32_t>(stored->next_uid)});
  }
  // An unchanged mark shortly after completion means no new UID was assigned, so there is nothing
  // to walk yet. A deletion does not move the mark either and is noticed by the next walk after
  // the wait.
  if (same_generation && stored->high_water_uid == static_cast<std::int64_t>(high_water) &&
      stored->completed_at_ms && scan_elapsed_ms(now, *stored->completed_at_ms) <= kScanRetryMs - 1) {
    return commit(std::nullopt);
  }
  // Stored 7 becomes 8 and a stored negative number becomes 1. The largest value is kept, since
  // adding 1 would overflow.
  const std::int64_t generation =
      std::max<std::int64_t>(1, stored->generation == std::numeric_limits<std::int64_t>::max() ? stored->generation
                                                                                                 : stored->generation + 1);
  auto done = conn.execute(
      "UPDATE imap_draft_scan_state SET provider_kind = ?2, generation = ?3, mailbox = ?4, uid_validity = ?5, "
      "high_water_uid = ?6, next_uid = 1, status = 'running', next_attempt_at_ms = NULL, last_failure_code = NULL, "
      "started_at_ms = ?7, completed_at_ms = NULL, updated_at_ms = ?7 WHERE account_id = ?1",
      account_id, wire, generation, info.mailbox, info.uid_validity, high_water, now);
  if (!done) return std::unexpected(scan_store_failure("restart IMAP draft scan: ", done.error()));
  return commit(ImapDraftScan{info.mailbox, generation, info.uid_validity, high_water, 1});
}

std::expected<void, std::string> checkpoint_imap_scan_window(db::Connection& conn, std::string_view account_id,
                                                             const ImapDraftScan& scan, std::uint32_t new_next_uid,
                                                             std::int64_t now) {
  // Compare and set: `next_uid` must still be the value this pass began with. If the pass read 24
  // and another has already stored 41, no row matches and the position cannot move back. Success
  // also lifts any pause and its failure code.
  auto changed = conn.execute(
      "UPDATE imap_draft_scan_state SET next_uid = ?6, next_attempt_at_ms = NULL, last_failure_code = NULL, "
      "updated_at_ms = ?7 WHERE account_id = ?1 AND generation = ?2 AND mailbox = ?3 AND uid_validity = ?4 "
      "AND next_uid = ?5 AND status = 'running'",
      account_id, scan.generation, scan.mailbox, scan.uid_validity, scan.next_uid, new_next_uid, now);
  if (!changed) return std::unexpected(scan_store_failure("advance IMAP draft scan window: ", changed.error()));
  // The walk was advanced, replaced or completed meanwhile. The caller must give up this pass,
  // because its copy of the walk is out of date.
  if (*changed == 0) return std::unexpected(std::string(kCheckpointRaceText));
  return {};
}

std::expected<void, std::string> record_imap_scan_failure_in_connection(db::Connection& conn,
                                                                        std::string_view account_id,
                                                                        std::int64_t generation,
                                                                        std::string_view code, std::int64_t now) {
  // Matches the running generation but not `next_uid`, and leaves the position alone so the retry
  // reads the same window. Zero rows is accepted: a failure of a replaced walk must not pause its
  // successor.
  auto done = conn.execute(
      "UPDATE imap_draft_scan_state SET next_attempt_at_ms = ?3, last_failure_code = ?4, updated_at_ms = ?5 "
      "WHERE account_id = ?1 AND generation = ?2 AND status = 'running'",
      account_id, generation, draft_sync::saturating_add(now, kScanRetryMs), code, now);
  if (!done) return std::unexpected(scan_store_failure("record IMAP draft scan failure: ", done.error()));
  return {};
}

// Conflict marking, stopped operations, completion and pruning share one transaction, so a walk is
// not stored as complete without the others. Call it once the unseen linked UIDs are settled, as
// nothing here checks that.
std::expected<bool, std::string> finish_imap_scan_in_connection(db::Connection& conn, std::string_view account_id,
                                                                provider::ProviderKind kind,
                                                                const ImapDraftScan& scan, std::int64_t now) {
  const std::string wire(provider::as_wire(kind));
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(scan_store_failure("begin IMAP draft scan completion: ", tx.error()));
  // Catches drafts linked to another mailbox or UIDVALIDITY, whose UIDs this walk could not
  // verify. IS NOT also matches a NULL validity, which <> would miss. COALESCE keeps an existing
  // group and role, and drafts already conflicted with a kind are skipped, so a later walk does
  // not count them again.
  auto retained = conn.execute(
      "UPDATE composer_drafts SET sync_state = 'conflicted', "
      "conflict_group_id = COALESCE(conflict_group_id, 'imap-generation-' || draft_id), "
      "conflict_role = COALESCE(conflict_role, 'local'), conflict_kind = 'mailbox_generation_changed', "
      "last_provider_checked_at_ms = ?5 "
      "WHERE account_id = ?1 AND provider_kind = ?2 AND provider_mailbox IS NOT NULL "
      "AND (provider_mailbox <> ?3 OR provider_uid_validity IS NOT ?4) "
      "AND NOT (sync_state = 'conflicted' AND conflict_kind IS NOT NULL)",
      account_id, wire, scan.mailbox, scan.uid_validity, now);
  if (!retained) return std::unexpected(scan_store_failure("retain unresolved IMAP generation: ", retained.error()));
  // Runs only when a draft was newly marked. It then covers the account's open operations for this
  // provider, not just those of the marked drafts, and leaves finished stages as they are.
  if (*retained > 0) {
    auto stopped = conn.execute(
        "UPDATE draft_provider_ops SET stage = 'conflicted', lease_expires_at_ms = NULL, next_attempt_at_ms = NULL, "
        "last_failure_code = 'IMAP_DRAFT_MAILBOX_GENERATION_CHANGED', completed_at_ms = ?3, updated_at_ms = ?3 "
        "WHERE account_id = ?1 AND provider_kind = ?2 "
        "AND stage NOT IN ('succeeded', 'superseded', 'conflicted', 'permanent_failure')",
        account_id, wire, now);
    if (!stopped)
      return std::unexpected(scan_store_failure("stop writes after IMAP generation change: ", stopped.error()));
  }
  auto completed = conn.execute(
      "UPDATE imap_draft_scan_state SET status = 'idle', next_attempt_at_ms = NULL, last_failure_code = NULL, "
      "completed_at_ms = ?5, updated_at_ms = ?5 WHERE account_id = ?1 AND generation = ?2 AND mailbox = ?3 "
      "AND uid_validity = ?4 AND status = 'running'",
      account_id, scan.generation, scan.mailbox, scan.uid_validity, now);
  if (!completed) return std::unexpected(scan_store_failure("complete IMAP draft scan: ", completed.error()));
  // Another pass completed or replaced this walk. Returning before the commit means the conflict
  // marking above is not committed on the strength of an outdated walk.
  if (*completed == 0) return std::unexpected(std::string(kCompletionRaceText));
  // Strictly older generations go, while the evidence of the walk just completed stays until a
  // later one finishes.
  auto pruned =
      conn.execute("DELETE FROM imap_draft_scan_seen WHERE account_id = ?1 AND generation < ?2", account_id,
                   scan.generation);
  if (!pruned) return std::unexpected(scan_store_failure("prune IMAP draft scan evidence: ", pruned.error()));
  if (auto done = tx->commit(); !done)
    return std::unexpected(scan_store_failure("commit IMAP draft scan completion: ", done.error()));
  // Reports newly conflicted drafts only; completing the walk is not itself a change to the
  // drafts.
  return *retained > 0;
}

}  // namespace pimo::imap_draft_sync
