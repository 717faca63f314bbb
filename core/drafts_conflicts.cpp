// The resolution of a draft conflict: the rows of one conflict group (the
// local version and, when the provider copy changed, the provider's
// version), settled by the user's choice in one transaction.
#include <limits>
#include <vector>

#include "core/db.h"
#include "core/db_columns.h"
#include "core/drafts_store.h"

namespace pimo::drafts {

namespace {

using ErrorKind = ConflictResolutionError::Kind;

// A refusal carries an empty text because conflict_resolution_error picks a fixed code and message
// from the kind. The text of an error is passed on for Store failures alone.
std::unexpected<ConflictResolutionError> refuse(ErrorKind kind) {
  return std::unexpected(ConflictResolutionError{kind, {}});
}
// Takes text that is already complete, such as an error string handed up by a store helper. The
// overload below is for raw database errors and puts the name of the failed step in front.
std::unexpected<ConflictResolutionError> store_failure(std::string text) {
  return std::unexpected(ConflictResolutionError{ErrorKind::Store, std::move(text)});
}
std::unexpected<ConflictResolutionError> store_failure(std::string_view prefix, const db::DbError& error) {
  return store_failure(std::string(prefix) + error.text());
}

// Kinds of conflict whose local version stands alone: the provider copy is
// gone or its mailbox was recreated.
bool provider_copy_detached(const std::optional<std::string>& kind) {
  // An empty optional compares unequal to both literals, so a conflict without a kind counts as
  // attached and has to show a complete provider snapshot.
  return kind == "remote_deleted" || kind == "mailbox_generation_changed";
}

// Tells whether the row still identifies its provider copy. Gmail needs the draft id alone; for
// other kinds the mailbox, UID validity, UID and identity hash must all be there, since a UID
// means something only within its mailbox and validity value. The tests are for presence, so a
// stored 0 counts as present.
bool snapshot_complete(provider::ProviderKind kind, const ProviderSnapshot& snapshot, const DraftRecord& local) {
  if (kind == provider::ProviderKind::Gmail) return local.provider_draft_id.has_value();
  return snapshot.provider_mailbox && snapshot.provider_uid_validity && snapshot.provider_uid &&
         snapshot.provider_identity_hash;
}

// The remote versions of a group, the one to use first: the newest check by
// the provider, then the newest update, then the largest id.
std::expected<std::vector<std::string>, std::string> remote_versions(db::Connection& conn, std::string_view group) {
  constexpr std::string_view kPrefix = "list remote draft versions: ";
  // For rows checked at 200, 200 and 100 and updated at 5, 9 and 50, the row updated at 9 comes
  // first: the check time outranks the update time. SQLite sorts NULL below numbers, so with DESC
  // a row without a check time goes last.
  auto stmt = conn.prepare_cached(
      "SELECT draft_id FROM composer_drafts WHERE conflict_group_id = ?1 AND conflict_role = 'remote' "
      "AND sync_state = 'conflicted' "
      "ORDER BY last_provider_checked_at_ms DESC, updated_at_ms DESC, draft_id DESC");
  if (!stmt) return std::unexpected(std::string(kPrefix) + stmt.error().text());
  stmt->bind(1, group);
  std::vector<std::string> ids;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::string(kPrefix) + row.error().text());
    // A false value is the end of the rows, while an empty result is a failed step. Mixing them up
    // would turn a database error into a shorter list, and the caller would settle the conflict on
    // it.
    if (!*row) break;
    auto id = db::required_text_column(*stmt, 0);
    if (!id) return std::unexpected(std::string(kPrefix) + id.error());
    ids.push_back(std::move(*id));
  }
  return ids;
}

// Removes older remote rows of the group along with the chosen one. It must run after the chosen
// row has been loaded, because both ways of settling the conflict take values from that record.
std::expected<void, ConflictResolutionError> remove_remote_versions(db::Connection& conn, std::string_view group) {
  auto ran = conn.execute(
      "DELETE FROM composer_drafts WHERE conflict_group_id = ?1 AND conflict_role = 'remote' "
      "AND sync_state = 'conflicted'",
      group);
  if (!ran) return store_failure("remove remote draft versions: ", ran.error());
  return {};
}

// The local version continues as the user's draft, queued for the provider
// with `provider_message_id` and `remote_content_hash` as given (or kept).
std::expected<void, ConflictResolutionError> requeue_local(db::Connection& conn, std::string_view draft_id,
                                                           std::int64_t revision, std::int64_t now_ms,
                                                           const DraftRecord* remote) {
  db::SqlResult<int> ran;
  // With a remote record, its message id and content hash replace those of the local row, which
  // date from before the provider's change. Without one, the two columns stay out of the UPDATE,
  // so the values already stored survive.
  if (remote) {
    ran = conn.execute(
        "UPDATE composer_drafts SET local_revision = ?2, updated_at_ms = ?3, provider_message_id = ?4, "
        "remote_content_hash = ?5, sync_state = 'queued', conflict_group_id = NULL, conflict_role = NULL, "
        "conflict_kind = NULL WHERE draft_id = ?1",
        draft_id, revision, now_ms, remote->provider_message_id, remote->remote_content_hash);
  } else {
    // Leaving the conflicted state and clearing group, role and kind is what ends the conflict. A
    // repeated decision for the same group then counts 0 local rows and is refused as Stale.
    ran = conn.execute(
        "UPDATE composer_drafts SET local_revision = ?2, updated_at_ms = ?3, sync_state = 'queued', "
        "conflict_group_id = NULL, conflict_role = NULL, conflict_kind = NULL WHERE draft_id = ?1",
        draft_id, revision, now_ms);
  }
  if (!ran) return store_failure("keep local draft version: ", ran.error());
  return {};
}

// Copies the remote content into the local row, so the draft keeps its id when the remote row
// goes. One value is bound to both revision columns: a local revision of 7 ends as local 8 and
// last synced 8, leaving no local change to send. The idempotency key is dropped unless the row
// has a source_unknown_queue_id, in which case it is kept.
std::expected<void, ConflictResolutionError> take_remote(db::Connection& conn, std::string_view draft_id,
                                                         const DraftRecord& remote, std::int64_t revision,
                                                         std::int64_t now_ms) {
  auto ran = conn.execute(
      "UPDATE composer_drafts SET from_identity_id = ?2, in_reply_to_thread_id = ?3, in_reply_to_message_id = ?4, "
      "in_reply_to_rfc_message_id = ?5, recipients_to = ?6, recipients_cc = ?7, recipients_bcc = ?8, subject = ?9, "
      "body_text = ?10, body_html = ?11, attachments_json = ?12, provider_message_id = ?13, "
      "remote_content_hash = ?14, rfc_message_id = ?15, updated_at_ms = ?16, local_revision = ?17, "
      "last_synced_local_revision = ?17, sync_state = 'synced', conflict_group_id = NULL, conflict_role = NULL, "
      "conflict_kind = NULL, send_idempotency_key = CASE WHEN source_unknown_queue_id IS NULL THEN NULL "
      "ELSE send_idempotency_key END WHERE draft_id = ?1",
      draft_id, remote.from_identity_id, remote.in_reply_to_thread_id, remote.in_reply_to_message_id,
      remote.in_reply_to_rfc_message_id, join_recipients(remote.recipients_to), join_recipients(remote.recipients_cc),
      join_recipients(remote.recipients_bcc), remote.subject, remote.body_text, remote.body_html,
      remote.attachments_json, remote.provider_message_id, remote.remote_content_hash, remote.rfc_message_id, now_ms,
      revision);
  if (!ran) return store_failure("use remote draft version: ", ran.error());
  return {};
}

// Wraps the plain string error as a Store failure. Call it after the draft row has its new values,
// because the operation's hash comes from the row as it then stands.
std::expected<void, ConflictResolutionError> enqueue(db::Connection& conn, std::string_view draft_id,
                                                     std::string_view account_id, std::int64_t revision,
                                                     provider::ProviderKind kind, std::int64_t now_ms) {
  if (auto queued = enqueue_upsert_operation(conn, draft_id, account_id, revision, kind, now_ms); !queued) {
    return store_failure(std::move(queued.error()));
  }
  return {};
}

}  // namespace

// The match is exact and case-sensitive. Other words give an empty result, which the caller has to
// handle before it can ask for a resolution.
std::optional<ConflictResolution> parse_conflict_resolution(std::string_view word) {
  if (word == "keepLocal") return ConflictResolution::KeepLocal;
  if (word == "useRemote") return ConflictResolution::UseRemote;
  return std::nullopt;
}

std::string_view resolution_word(ConflictResolution resolution) {
  return resolution == ConflictResolution::KeepLocal ? "keepLocal" : "useRemote";
}

// Keeps three results apart: an error, an empty optional when the draft row does not exist, and a
// snapshot whose own fields may be empty. Whether those fields suffice is decided by
// snapshot_complete, not here.
std::expected<std::optional<ProviderSnapshot>, std::string> load_provider_snapshot(db::Connection& conn,
                                                                                   std::string_view draft_id) {
  constexpr std::string_view kPrefix = "load draft provider snapshot: ";
  auto row = db::first_row(conn,
                           "SELECT provider_kind, provider_mailbox, provider_uid_validity, provider_uid, "
                           "provider_identity_hash FROM composer_drafts WHERE draft_id = ?1",
                           draft_id, kPrefix);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<ProviderSnapshot>{};
  ProviderSnapshot snapshot;
  // The reader hands out columns by position, so these reads must follow the SELECT list. A
  // failure is checked once, after the last read and before the snapshot is used.
  db::ColumnReader read(**row);
  read(snapshot.provider_kind);
  read(snapshot.provider_mailbox);
  read(snapshot.provider_uid_validity);
  read(snapshot.provider_uid);
  read(snapshot.provider_identity_hash);
  if (read.failure()) return std::unexpected(std::string(kPrefix) + *read.failure());
  return std::optional<ProviderSnapshot>(std::move(snapshot));
}

std::expected<void, std::string> enqueue_upsert_operation(db::Connection& conn, std::string_view draft_id,
                                                          std::string_view account_id, std::int64_t revision,
                                                          provider::ProviderKind kind, std::int64_t now_ms) {
  // Reads the row back inside the caller's transaction, so the hash covers what was just written.
  // The revision comes from the caller and must be the one stored in that row, or the operation
  // would pair one revision with the content of another.
  auto local = load_record_in_connection(conn, draft_id);
  if (!local) return std::unexpected(std::move(local.error()));
  if (!*local) return std::unexpected(std::string("queue resolved draft: the draft is gone"));
  const DraftRecord& d = **local;
  // The two empty values are the provider draft id and message id, which this operation does not
  // carry. A Message-ID stored in the row wins over the one derived from the draft id.
  NewOperation op{d.draft_id,
                  std::string(account_id),
                  "upsert",
                  revision,
                  content_hash(content_of(d)),
                  std::nullopt,
                  std::nullopt,
                  d.rfc_message_id ? *d.rfc_message_id : rfc_message_id_for_draft(d.draft_id),
                  kind};
  return insert_operation(conn, op, now_ms);
}

// Checks come first, then open operations are retired, then the rows are changed, and the commit
// is last. Each return before the commit leaves the decision unapplied by this transaction. The
// detached path works on the local row alone; the other path first picks the newest remote
// version.
std::expected<ConflictResolutionOutcome, ConflictResolutionError> resolve_conflict_in_connection(
    db::Connection& conn, std::string_view draft_id, std::string_view conflict_group_id,
    ConflictResolution resolution, std::int64_t now_ms) {
  const bool keep_local = resolution == ConflictResolution::KeepLocal;
  // An immediate transaction takes SQLite's write lock at the start, so no other writer can change
  // the group between the checks below and the updates that rely on them.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return store_failure("begin draft conflict resolution: ", tx.error());

  // The conflict the user saw must still exist, with this row as its local
  // version.
  auto locals = conn.query_int64(
      "SELECT count(*) FROM composer_drafts WHERE draft_id = ?1 AND conflict_group_id = ?2 "
      "AND conflict_role = 'local' AND sync_state = 'conflicted'",
      draft_id, conflict_group_id);
  if (!locals) return store_failure("check draft conflict: ", locals.error());
  // A count of 0 covers a decision already applied, a different group and a row that is not the
  // local version. They share one answer: the user decided on a state that no longer holds.
  if (*locals != 1) return refuse(ErrorKind::Stale);
  auto loaded = load_record_in_connection(conn, draft_id);
  if (!loaded) return store_failure(std::move(loaded.error()));
  if (!*loaded) return refuse(ErrorKind::Stale);
  const DraftRecord local = std::move(**loaded);
  const bool detached = provider_copy_detached(local.conflict_kind);

  // Without a provider copy to prove, the account may also be the draft's own.
  std::optional<std::string> account = local.provider_account_id;
  if (!account && detached) account = local.account_id;
  if (!account) return refuse(ErrorKind::ProviderIdentityMissing);

  auto snapshot = load_provider_snapshot(conn, draft_id);
  if (!snapshot) return store_failure(std::move(snapshot.error()));
  if (!*snapshot) return refuse(ErrorKind::Stale);
  // A kind that is absent and a kind that from_wire does not know end in the same refusal below,
  // since a provider operation cannot be built without it.
  const auto kind = (*snapshot)->provider_kind ? provider::from_wire(*(*snapshot)->provider_kind) : std::nullopt;
  if (!kind) return refuse(ErrorKind::ProviderSnapshotMissing);
  // Detached conflicts skip this test, as their provider copy can no longer be identified or is
  // about to be unlinked.
  if (!detached && !snapshot_complete(*kind, **snapshot, local)) return refuse(ErrorKind::ProviderSnapshotMissing);

  // Adding 1 to the largest 64-bit value is undefined behaviour in C++, so the limit is tested
  // before the sum and before the first write.
  if (local.local_revision == std::numeric_limits<std::int64_t>::max()) {
    return store_failure(std::string(kRevisionOverflow));
  }
  const std::int64_t revision = local.local_revision + 1;
  // This has to precede enqueue: the statement retires the draft's unfinished operations, and a
  // new one inserted earlier would be retired with them. Operations already submitted are
  // included, because the decision replaces what they were carrying.
  if (auto retired = supersede_open_operations(conn, draft_id, now_ms); !retired) {
    return store_failure(std::move(retired.error()));
  }

  // Starts as the keep-local result, with no removed draft and state queued. The branches below
  // change just what differs.
  ConflictResolutionOutcome outcome{local.draft_id, *account, std::nullopt, "queued", revision};
  if (detached) {
    // With no provider copy to take over, choosing the remote side means accepting its absence, so
    // the local row is deleted. The outcome then names the same id as both the draft and the
    // removed draft.
    if (!keep_local) {
      if (auto ran = conn.execute("DELETE FROM composer_drafts WHERE draft_id = ?1", draft_id); !ran) {
        return store_failure("discard local draft version: ", ran.error());
      }
      outcome.removed_draft_id = local.draft_id;
      outcome.sync_state = "discarded";
    } else {
      // A fresh provider copy: every link to the old one goes.
      auto ran = conn.execute(
          "UPDATE composer_drafts SET local_revision = ?2, updated_at_ms = ?3, provider_draft_id = NULL, "
          "provider_message_id = NULL, remote_content_hash = NULL, provider_mailbox = NULL, "
          "provider_uid_validity = NULL, provider_uid = NULL, provider_identity_hash = NULL, "
          "last_synced_local_revision = NULL, sync_state = 'queued', conflict_group_id = NULL, "
          "conflict_role = NULL, conflict_kind = NULL WHERE draft_id = ?1",
          draft_id, revision, now_ms);
      if (!ran) return store_failure("keep local draft version: ", ran.error());
      // The row keeps its provider_kind while its provider ids are cleared, and the operation is
      // queued for the same kind and account found above.
      if (auto queued = enqueue(conn, draft_id, *account, revision, *kind, now_ms); !queued) {
        return std::unexpected(queued.error());
      }
    }
  } else {
    auto remotes = remote_versions(conn, conflict_group_id);
    if (!remotes) return store_failure(std::move(remotes.error()));
    if (remotes->empty()) {
      // Nothing left to take over; the local content can still be kept, and
      // the queued operation proves the provider copy before replacing it.
      if (!keep_local) return refuse(ErrorKind::Incomplete);
      if (auto kept = requeue_local(conn, draft_id, revision, now_ms, nullptr); !kept) {
        return std::unexpected(kept.error());
      }
      if (auto queued = enqueue(conn, draft_id, *account, revision, *kind, now_ms); !queued) {
        return std::unexpected(queued.error());
      }
    } else {
      // A second remote edit while the conflict was open adds a remote row:
      // the newest one is the provider's current copy.
      auto remote = load_record_in_connection(conn, remotes->front());
      if (!remote) return store_failure(std::move(remote.error()));
      if (!*remote) return refuse(ErrorKind::Incomplete);
      // The content hash is required for both choices, as requeue_local and take_remote each store
      // it in the local row.
      if (!(*remote)->remote_content_hash) return refuse(ErrorKind::ProviderSnapshotMissing);
      if (keep_local) {
        if (auto kept = requeue_local(conn, draft_id, revision, now_ms, &**remote); !kept) {
          return std::unexpected(kept.error());
        }
        if (auto queued = enqueue(conn, draft_id, *account, revision, *kind, now_ms); !queued) {
          return std::unexpected(queued.error());
        }
      } else {
        // No operation is queued on this side: the content came from the provider, so there is
        // nothing to send back.
        if (auto taken = take_remote(conn, draft_id, **remote, revision, now_ms); !taken) {
          return std::unexpected(taken.error());
        }
        outcome.sync_state = "synced";
      }
      // Runs for both choices once the local row is settled. The outcome names the chosen remote
      // row, even if older ones were deleted with it; its id is read from the loaded record, not
      // from the table.
      if (auto removed = remove_remote_versions(conn, conflict_group_id); !removed) {
        return std::unexpected(removed.error());
      }
      outcome.removed_draft_id = (*remote)->draft_id;
    }
  }
  if (auto committed = tx->commit(); !committed) {
    return store_failure("commit draft conflict resolution: ", committed.error());
  }
  return outcome;
}

// The four refusals become 409 answers with a fixed code, which tells the client that the
// conflict's state stood in the way. A Store error leaves the switch and becomes a 500 that
// carries the database text.
errors::ErrorEnvelope conflict_resolution_error(const ConflictResolutionError& error) {
  auto refused = [](const char* code, const char* message) {
    return errors::build_error(errors::DomainCode::ValidationFailed, std::string(code), 409, std::string(message));
  };
  switch (error.kind) {
    case ErrorKind::Stale:
      return refused("DRAFT_CONFLICT_STALE", "The draft conflict changed before this decision was applied");
    case ErrorKind::Incomplete:
      return refused("DRAFT_CONFLICT_INCOMPLETE", "Both retained conflict versions are required");
    case ErrorKind::ProviderIdentityMissing:
      return refused("DRAFT_CONFLICT_PROVIDER_IDENTITY_MISSING", "The provider-linked conflict version is incomplete");
    case ErrorKind::ProviderSnapshotMissing:
      return refused("DRAFT_CONFLICT_PROVIDER_SNAPSHOT_MISSING",
                     "The provider snapshot required for safe resolution is missing");
    case ErrorKind::Store:
      break;
  }
  return errors::build_error(errors::DomainCode::LocalDbLocked, std::string("DRAFT_CONFLICT_RESOLVE_FAILED"), 500,
                             error.text);
}

std::expected<ResolvedConflict, errors::ErrorEnvelope> resolve_conflict_reply(db::Connection& conn,
                                                                              std::string_view draft_id,
                                                                              std::string_view conflict_group_id,
                                                                              ConflictResolution resolution,
                                                                              std::int64_t now_ms) {
  auto outcome = resolve_conflict_in_connection(conn, draft_id, conflict_group_id, resolution, now_ms);
  if (!outcome) return std::unexpected(conflict_resolution_error(outcome.error()));
  // removedDraftId is JSON null when no row was removed, as when the local version is kept and no
  // remote row was left. The account id travels beside the reply, not inside it.
  nlohmann::json reply{
      {"draftId", outcome->draft_id},
      {"removedDraftId", outcome->removed_draft_id ? nlohmann::json(*outcome->removed_draft_id) : nlohmann::json()},
      {"resolution", std::string(resolution_word(resolution))},
      {"localRevision", outcome->local_revision},
      {"syncState", outcome->sync_state}};
  return ResolvedConflict{std::move(reply), std::move(outcome->provider_account_id)};
}

}  // namespace pimo::drafts
