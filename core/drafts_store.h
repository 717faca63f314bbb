// The writing store steps of composer drafts: the save, the delete and the
// resolution of a conflict, each one BEGIN IMMEDIATE transaction on the
// connection it is given, plus the statements of the provider operation
// queue that they share (insert, supersede, prune).
//
// Every save of a draft that has a provider target queues one "upsert"
// operation for the provider worker in the same transaction as the row, and
// every delete of a provider-linked draft one "delete" operation, so no
// change is lost on the way to the provider. The steps run on the blocking
// pool (db::spawn_db); none keeps state between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/drafts.h"
#include "core/errors.h"
#include "core/provider/provider_kind.h"

namespace pimo::db {
class Connection;
}  // namespace pimo::db

namespace pimo::drafts {

// ---- The provider operation queue: the statements of the draft store ----

// Finished operations of one draft kept by the save's pruning.
inline constexpr int kKeptFinishedOperations = 32;

// The newest operation of a draft that is at the provider ('provider_submitting',
// 'outcome_unknown' or 'reconciling'): its account and provider kind.
struct OperationInFlight {
  std::string account_id;
  provider::ProviderKind provider_kind;
};
std::expected<std::optional<OperationInFlight>, std::string> find_operation_in_flight(db::Connection& conn,
                                                                                      std::string_view draft_id);

// A new operation at stage 'queued'.
struct NewOperation {
  std::string draft_id;
  std::string account_id;
  std::string_view action;  // "upsert" or "delete"
  std::int64_t desired_local_revision = 1;
  std::optional<std::string> content_hash;
  std::optional<std::string> provider_draft_id;
  std::optional<std::string> provider_message_id;
  std::string rfc_message_id;
  provider::ProviderKind provider_kind = provider::ProviderKind::Gmail;
};
// A plain insert (an operation with the same id or key fails it), or with
// `if_absent` nothing when one with the same draft, account, revision and
// action exists. The operation id is provider_operation_id of its key.
std::expected<void, std::string> insert_operation(db::Connection& conn, const NewOperation& op, std::int64_t now_ms,
                                                  bool if_absent = false);
// Operations not yet at the provider ('queued', 'preparing', 'prepared')
// become 'superseded'.
std::expected<void, std::string> supersede_unsubmitted_operations(db::Connection& conn, std::string_view draft_id,
                                                                  std::int64_t now_ms);
// Every operation that is not 'succeeded' or 'superseded' becomes
// 'superseded', its lease and next attempt cleared.
std::expected<void, std::string> supersede_open_operations(db::Connection& conn, std::string_view draft_id,
                                                           std::int64_t now_ms);
// Keeps the 32 newest finished ('superseded', 'succeeded') operations of a
// draft (by updated_at_ms, then op_id, both descending) and deletes the
// other finished ones.
std::expected<void, std::string> prune_operation_history(db::Connection& conn, std::string_view draft_id);

// ---- Save ----

// Where a draft's changes go: an account whose provider keeps drafts
// (Gmail or an IMAP kind; Microsoft accounts keep theirs local).
struct DraftProviderTarget {
  std::string account_id;
  provider::ProviderKind kind;
};

// One save as the command read it.
struct DraftUpsertInput {
  std::string draft_id;
  // The revision the save started from; none skips the check.
  std::optional<std::int64_t> base_revision;
  DraftContent content;
  std::optional<std::string> send_idempotency_key;
  std::optional<std::string> source_unknown_queue_id;
};

struct DraftSaveOutcome {
  std::string sync_state;
  std::int64_t local_revision = 0;
};

struct DraftUpsertError {
  enum class Kind {
    RevisionConflict,  // `revision`: the current one, none when there is no draft
    Deleted,           // `revision`: the tombstone's
    AccountChange,
    ConflictPending,
    Store,  // `text`
  };
  Kind kind;
  std::optional<std::int64_t> revision;
  std::string text;
};

inline constexpr std::string_view kRevisionOverflow = "draft revision overflow";

// Checks the base revision, refuses a save of a tombstone, of a version of an
// open conflict and of a provider-linked draft for another account, writes
// the row, supersedes the operations it makes obsolete, queues the new
// "upsert" when there is a provider target and prunes finished history.
std::expected<DraftSaveOutcome, DraftUpsertError> upsert_for_provider_in_connection(
    db::Connection& conn, const DraftUpsertInput& input, const std::optional<DraftProviderTarget>& target,
    std::int64_t now_ms);

// ---- Delete ----

// The account a delete is announced for: provider_account_id, else
// account_id; none when there is no such draft.
std::expected<std::optional<std::string>, std::string> delete_event_account(db::Connection& conn,
                                                                            std::string_view draft_id);

// Removes a draft the provider never saw; turns a provider-linked one into a
// 'delete_queued' tombstone with one queued "delete" operation. Releases the
// outbox item whose replacement the draft was. False when no draft exists.
std::expected<bool, std::string> delete_in_connection(db::Connection& conn, std::string_view draft_id,
                                                      std::int64_t now_ms);

// ---- Conflicts ----

enum class ConflictResolution { KeepLocal, UseRemote };
// Exactly "keepLocal" or "useRemote".
std::optional<ConflictResolution> parse_conflict_resolution(std::string_view word);
std::string_view resolution_word(ConflictResolution resolution);

// The IMAP identity of a draft's provider copy, with its provider kind.
struct ProviderSnapshot {
  std::optional<std::string> provider_kind;
  std::optional<std::string> provider_mailbox;
  std::optional<std::int64_t> provider_uid_validity;
  std::optional<std::int64_t> provider_uid;
  std::optional<std::string> provider_identity_hash;
};
std::expected<std::optional<ProviderSnapshot>, std::string> load_provider_snapshot(db::Connection& conn,
                                                                                   std::string_view draft_id);

struct ConflictResolutionOutcome {
  std::string draft_id;
  // The account whose provider holds the draft (the health counts, the
  // event and the worker belong to it).
  std::string provider_account_id;
  std::optional<std::string> removed_draft_id;
  std::string sync_state;
  std::int64_t local_revision = 0;
};

struct ConflictResolutionError {
  enum class Kind { Stale, Incomplete, ProviderIdentityMissing, ProviderSnapshotMissing, Store };
  Kind kind;
  std::string text;  // Store only
};

// Applies "keepLocal" or "useRemote" to the conflict group the local version
// `draft_id` belongs to. Every failure leaves both versions untouched.
std::expected<ConflictResolutionOutcome, ConflictResolutionError> resolve_conflict_in_connection(
    db::Connection& conn, std::string_view draft_id, std::string_view conflict_group_id,
    ConflictResolution resolution, std::int64_t now_ms);

// Queues the "upsert" of a resolved draft's content for `revision`, as the
// update before it left the row.
std::expected<void, std::string> enqueue_upsert_operation(db::Connection& conn, std::string_view draft_id,
                                                          std::string_view account_id, std::int64_t revision,
                                                          provider::ProviderKind kind, std::int64_t now_ms);

// The error body of a failed resolution.
errors::ErrorEnvelope conflict_resolution_error(const ConflictResolutionError& error);

// The store step of "drafts.resolveConflict": the resolution turned into the
// command's reply object ("draftId", "removedDraftId", "resolution",
// "localRevision", "syncState") with the account to notify, or its error
// body.
struct ResolvedConflict {
  nlohmann::json reply;
  std::string account_id;
};
std::expected<ResolvedConflict, errors::ErrorEnvelope> resolve_conflict_reply(db::Connection& conn,
                                                                              std::string_view draft_id,
                                                                              std::string_view conflict_group_id,
                                                                              ConflictResolution resolution,
                                                                              std::int64_t now_ms);

}  // namespace pimo::drafts
