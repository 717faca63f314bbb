// The store steps of the IMAP draft worker: every read and write of an IMAP
// draft operation and of the IMAP columns of its draft.
//
// Each step is one blocking task on db::spawn_db with one pooled connection
// and reads the clock (draft_sync::now_millis) when it runs; the
// *_in_connection forms take the connection and the time, for other store
// steps and for tests. A failure is a text: a fixed context naming the step,
// ": " and the database's message, or the fixed text of a guard whose
// expected row was changed by another writer meanwhile (nothing written).
// Every step that hands an operation to an IMAP command leases it for
// draft_sync::kLeaseMs, held at the largest 64-bit value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/drafts.h"
#include "core/imap_draft_sync/operation.h"

namespace pimo::db {
class Connection;
}

namespace pimo::imap_draft_sync {

template <class T = void>
using StoreResult = std::expected<T, std::string>;
template <class T = void>
using StoreStep = boost::asio::awaitable<StoreResult<T>>;

// now + the lease, held at the largest 64-bit value.
std::int64_t imap_lease_until(std::int64_t now);

// Recovers the account's expired IMAP leases (a preparation starts over, a
// submission or reconciliation becomes an unknown outcome due at once), then
// claims its next operation: an unknown outcome first, then a prepared one,
// then the rest, each oldest first; an operation waits while an older one of
// its draft is submitting, unknown or reconciling. One immediate transaction.
StoreResult<std::optional<ImapDraftOperation>> claim_next_in_connection(db::Connection& conn,
                                                                        std::string_view account_id,
                                                                        std::int64_t now);
StoreStep<std::optional<ImapDraftOperation>> claim_next_operation(std::string account_id, std::int64_t now);

// Moves an operation to `stage` with `code`, the lease cleared; terminal
// stamps the completion, otherwise the operation is due after `delay_ms`.
StoreResult<> update_operation_stage_in_connection(db::Connection& conn, std::string_view op_id,
                                                   std::string_view stage, const std::optional<std::string>& code,
                                                   std::int64_t delay_ms, bool terminal, std::int64_t now);
StoreStep<> update_operation_stage(std::string op_id, std::string stage, std::optional<std::string> code,
                                   std::int64_t delay_ms, bool terminal);

// The operation's move (as update_operation_stage) and its draft's state in
// one immediate transaction, so that no reader (the Drafts scan) sees the
// one without the other. `draft_state` none: the draft side of an
// operation conflict (as mark_draft_conflicted).
StoreResult<> move_operation_with_draft_in_connection(db::Connection& conn, std::string_view op_id,
                                                      std::string_view stage, const std::optional<std::string>& code,
                                                      std::int64_t delay_ms, bool terminal, std::string_view draft_id,
                                                      const std::optional<std::string>& draft_state, std::int64_t now);
StoreStep<> move_operation_with_draft(std::string op_id, std::string stage, std::optional<std::string> code,
                                      std::int64_t delay_ms, bool terminal, std::string draft_id,
                                      std::optional<std::string> draft_state);

StoreResult<> update_draft_sync_state_in_connection(db::Connection& conn, std::string_view draft_id,
                                                    std::string_view state);
StoreStep<> update_draft_sync_state(std::string draft_id, std::string state);

// The draft side of an operation-side conflict: 'conflicted', with the
// conflict group ("remote-deleted-<draft id>"), role ('local') and kind
// ('remote_deleted') it already has kept, so the user can resolve it.
StoreResult<> mark_draft_conflicted_in_connection(db::Connection& conn, std::string_view draft_id, std::int64_t now);
StoreStep<> mark_draft_conflicted(std::string draft_id);

StoreResult<ImapDraftPhysicalIdentity> load_physical_identity(db::Connection& conn, std::string_view draft_id);

struct DraftSnapshot {
  drafts::DraftRecord draft;
  ImapDraftPhysicalIdentity identity;
};
// "IMAP draft snapshot disappeared" when the row is gone.
StoreResult<DraftSnapshot> load_draft_snapshot_in_connection(db::Connection& conn, std::string_view draft_id);
StoreStep<DraftSnapshot> load_draft_snapshot(std::string draft_id);

// None when the draft has no stored copy; "IMAP draft physical identity is
// incomplete" when only some of its four columns are set.
StoreResult<std::optional<ImapDraftSource>> physical_source_tuple(const ImapDraftPhysicalIdentity& identity);

// What the prepare step stores, and what it found.
struct PreparedImapSnapshot {
  std::optional<std::string> blob_sha256;
  std::optional<std::int64_t> size_bytes;
  std::optional<std::string> target_raw_hash;
  std::optional<ImapDraftSource> source;
  // The revision an upsert was prepared from (none for a delete).
  std::optional<std::int64_t> expected_revision;
  ImapDraftPhysicalIdentity expected_identity;
};
StoreResult<> persist_prepared_snapshot_in_connection(db::Connection& conn, std::string_view op_id,
                                                      const PreparedImapSnapshot& snapshot, std::int64_t now);
StoreStep<> persist_prepared_snapshot(std::string op_id, PreparedImapSnapshot snapshot);

StoreResult<> persist_drafts_preflight_in_connection(db::Connection& conn, std::string_view op_id,
                                                     std::string_view mailbox, std::uint32_t uid_validity,
                                                     std::uint32_t uid_next, std::int64_t now);
StoreStep<> persist_drafts_preflight(std::string op_id, std::string mailbox, std::uint32_t uid_validity,
                                     std::uint32_t uid_next);

StoreResult<> mark_submission_in_connection(db::Connection& conn, std::string_view op_id, std::int64_t now);
StoreStep<> mark_submission(std::string op_id);

StoreResult<> persist_proven_target_in_connection(db::Connection& conn, std::string_view op_id, std::uint32_t uid,
                                                  std::int64_t now);
StoreStep<> persist_proven_target(std::string op_id, std::uint32_t uid);

StoreResult<> mark_append_for_reconciliation_in_connection(db::Connection& conn, std::string_view op_id,
                                                           std::int64_t now);
StoreStep<> mark_append_for_reconciliation(std::string op_id);

StoreResult<> migrate_legacy_mime_in_connection(db::Connection& conn, std::string_view op_id,
                                                std::string_view blob_sha256, std::int64_t size_bytes,
                                                std::int64_t now);
StoreStep<> migrate_legacy_mime(std::string op_id, std::string blob_sha256, std::int64_t size_bytes);

// The tombstone goes, and its operations with it.
StoreResult<> complete_delete_in_connection(db::Connection& conn, std::string_view draft_id);
StoreStep<> complete_delete(std::string draft_id);

// The proven target becomes the draft's stored copy and the operation
// succeeds, as long as its destination_uid is still the proven one.
StoreResult<> complete_upsert_in_connection(db::Connection& conn, const ImapDraftOperation& op, std::int64_t now);
StoreStep<> complete_upsert(ImapDraftOperation op);

// Whether the account has an IMAP operation that is not settled yet.
StoreResult<bool> has_unsettled_imap_operations_in_connection(db::Connection& conn, std::string_view account_id);
StoreStep<bool> has_unsettled_imap_operations(std::string account_id);

// The operation-side generation conflict on the blocking pool.
StoreStep<> mark_generation_conflicted(ImapDraftOperation op);

}  // namespace pimo::imap_draft_sync
