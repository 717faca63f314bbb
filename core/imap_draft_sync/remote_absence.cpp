/*
 * Settles local drafts whose linked UID a Drafts walk left without evidence, in two calls. The
 * first only reads: it compares the links in composer_drafts with the imap_draft_scan_seen rows of
 * the walk's generation, so those rows must be written before it runs. The second takes one UID,
 * looks the draft up again by its full position inside a write transaction, and either deletes the
 * row or marks it and its open operations conflicted. It does not check the absence itself; the
 * caller must have proven it.
 */
#include "core/imap_draft_sync/remote_absence.h"

#include <optional>

#include "core/db.h"

namespace pimo::imap_draft_sync {
namespace {

std::string absence_failure(std::string_view prefix, const db::DbError& error) {
  return std::string(prefix) + error.text();
}

}  // namespace

std::expected<std::vector<std::uint32_t>, std::string> missing_imap_linked_uids(db::Connection& conn,
                                                                                std::string_view account_id,
                                                                                provider::ProviderKind kind,
                                                                                const ImapDraftScan& scan) {
  // The high-water bound leaves out links made above the range the walk covered: with a high-water
  // UID of 120, a draft linked at UID 121 is not listed although it has no evidence. Tombstones
  // are not filtered out, because their deletes are settled by the same route.
  auto stmt = conn.prepare_cached(
      "SELECT d.provider_uid FROM composer_drafts d WHERE d.account_id = ?1 AND d.provider_kind = ?2 "
      "AND d.provider_mailbox = ?3 AND d.provider_uid_validity = ?4 AND d.provider_uid <= ?5 "
      "AND NOT EXISTS (SELECT 1 FROM imap_draft_scan_seen s WHERE s.account_id = d.account_id "
      "AND s.generation = ?6 AND s.uid = d.provider_uid) ORDER BY d.provider_uid ASC");
  if (!stmt) return std::unexpected(absence_failure("prepare missing IMAP draft list: ", stmt.error()));
  stmt->bind_all(account_id, provider::as_wire(kind), scan.mailbox, scan.uid_validity, scan.high_water_uid,
                 scan.generation);
  std::vector<std::uint32_t> uids;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(absence_failure("query missing IMAP draft list: ", row.error()));
    if (!*row) break;
    const auto uid = stmt->int64_at(0);
    // The column is a 64-bit integer while an IMAP UID is a nonzero 32-bit one. Without the check
    // the cast would wrap, turning 4294967296 into 0, and a wrong UID would be probed. One bad row
    // fails the whole list.
    if (uid < 1 || uid > 4'294'967'295LL)
      return std::unexpected("decode missing IMAP draft list: UID " + std::to_string(uid) + " out of range");
    uids.push_back(static_cast<std::uint32_t>(uid));
  }
  return uids;
}

std::expected<bool, std::string> confirm_imap_remote_absence(db::Connection& conn, std::string_view account_id,
                                                             provider::ProviderKind kind, const ImapDraftScan& scan,
                                                             std::uint32_t uid, std::int64_t now) {
  // The write lock is taken before the draft is read, so no other connection can save an edit or
  // queue an operation between the clean check and the delete that relies on it.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(absence_failure("begin IMAP remote draft absence: ", tx.error()));
  struct Absent {
    std::string draft_id;
    std::int64_t local_revision = 0;
    std::optional<std::int64_t> last_synced;
    std::string sync_state;
    std::optional<std::int64_t> deleted_at_ms;
  };
  std::optional<Absent> draft;
  {
    auto stmt = conn.prepare_cached(
        "SELECT draft_id, local_revision, last_synced_local_revision, sync_state, deleted_at_ms FROM composer_drafts "
        "WHERE account_id = ?1 AND provider_kind = ?2 AND provider_mailbox = ?3 AND provider_uid_validity = ?4 "
        "AND provider_uid = ?5");
    if (!stmt) return std::unexpected(absence_failure("load absent IMAP draft: ", stmt.error()));
    stmt->bind_all(account_id, provider::as_wire(kind), scan.mailbox, scan.uid_validity, uid);
    auto row = stmt->step();
    if (!row) return std::unexpected(absence_failure("load absent IMAP draft: ", row.error()));
    if (*row) {
      draft = Absent{stmt->text_at(0), stmt->int64_at(1), stmt->optional_int64_at(2), stmt->text_at(3),
                     stmt->optional_int64_at(4)};
    }
  }
  // The draft may have been removed or linked to another UID since the list was read. That is not
  // an error: nothing is written and the caller gets false.
  if (!draft) {
    if (auto done = tx->commit(); !done)
      return std::unexpected(absence_failure("commit IMAP absence no-op: ", done.error()));
    return false;
  }
  // Operations in one of the four terminal stages do not count as open, so an old conflicted or
  // failed operation does not by itself keep a draft from being removed.
  auto open = conn.query_int64(
      "SELECT count(*) FROM draft_provider_ops WHERE draft_id = ?1 "
      "AND stage NOT IN ('succeeded', 'superseded', 'conflicted', 'permanent_failure')",
      draft->draft_id);
  if (!open) return std::unexpected(absence_failure("count operations for absent IMAP draft: ", open.error()));
  // Local revision 5 with last synced 5, state "synced" and no open operation is clean. Revision 6
  // with last synced 5 holds an edit the provider never got, so it is kept as a conflict. A draft
  // that was never synced has no last synced revision and is not clean either.
  const bool clean = draft->last_synced && *draft->last_synced == draft->local_revision &&
                     draft->sync_state == "synced" && *open == 0;
  // A tombstone whose copy is gone is a delete that has completed: the row
  // (and its operations with it) goes, whatever its operations were doing.
  if (clean || draft->deleted_at_ms) {
    auto removed = conn.execute("DELETE FROM composer_drafts WHERE draft_id = ?1", draft->draft_id);
    if (!removed) return std::unexpected(absence_failure("remove confirmed IMAP remote deletion: ", removed.error()));
  } else {
    // COALESCE keeps the group and role of a draft already in a conflict, so its tie to the other
    // side survives; a draft "d1" without a group gets "remote-deleted-d1". The conflict kind is
    // overwritten in both cases.
    auto retained = conn.execute(
        "UPDATE composer_drafts SET sync_state = 'conflicted', "
        "conflict_group_id = COALESCE(conflict_group_id, 'remote-deleted-' || draft_id), "
        "conflict_role = COALESCE(conflict_role, 'local'), conflict_kind = 'remote_deleted', "
        "last_provider_checked_at_ms = ?2 WHERE draft_id = ?1",
        draft->draft_id, now);
    if (!retained) return std::unexpected(absence_failure("retain changed absent IMAP draft: ", retained.error()));
    // The stage filter matches the count above, so finished operations keep their own failure
    // codes and completion times. Clearing the lease and the next attempt leaves no schedule on
    // the stopped ones.
    auto stopped = conn.execute(
        "UPDATE draft_provider_ops SET stage = 'conflicted', lease_expires_at_ms = NULL, next_attempt_at_ms = NULL, "
        "last_failure_code = 'IMAP_DRAFT_REMOTE_DELETED', completed_at_ms = ?2, updated_at_ms = ?2 "
        "WHERE draft_id = ?1 AND stage NOT IN ('succeeded', 'superseded', 'conflicted', 'permanent_failure')",
        draft->draft_id, now);
    if (!stopped) return std::unexpected(absence_failure("stop writes for absent IMAP draft: ", stopped.error()));
  }
  if (auto done = tx->commit(); !done)
    return std::unexpected(absence_failure("commit IMAP remote draft absence: ", done.error()));
  return true;
}

}  // namespace pimo::imap_draft_sync
