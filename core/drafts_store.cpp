/*
 * Saves and deletes drafts, and keeps the queue of provider operations that carries those changes
 * out. A save or a delete runs in one immediate transaction: it reads the row, refuses or stops on
 * what it finds, writes the row, retires operations not yet submitted, and then inserts the new
 * one. That order matters, because retiring matches the queued stage and would also hit a fresh
 * operation. An operation already submitted is left to finish, and its presence affects the
 * account check, the saved state and whether a deleted row can go at once. Draft row and queue
 * change together or not at all.
 */
#include "core/drafts_store.h"

#include <limits>

#include "core/db.h"
#include "core/db_columns.h"

namespace pimo::drafts {

namespace {

using Kind = DraftUpsertError::Kind;

// Joins the name of the step to the database text. The result converts to the error side of
// whichever expected type the calling function returns.
std::unexpected<std::string> failed(std::string_view prefix, const db::DbError& error) {
  return std::unexpected(std::string(prefix) + error.text());
}

}  // namespace

// ---- The provider operation queue ----

std::expected<std::optional<OperationInFlight>, std::string> find_operation_in_flight(db::Connection& conn,
                                                                                      std::string_view draft_id) {
  constexpr std::string_view kPrefix = "find draft provider operation in flight: ";
  // These three stages are the ones in which the provider may already have acted on the request.
  // They share no stage with the set retired by supersede_unsubmitted_operations, so an operation
  // found here survives a save or a delete. If there are several, the newest is returned.
  auto row = db::first_row(conn,
                           "SELECT account_id, provider_kind FROM draft_provider_ops WHERE draft_id = ?1 "
                           "AND stage IN ('provider_submitting', 'outcome_unknown', 'reconciling') "
                           "ORDER BY created_at_ms DESC, op_id DESC LIMIT 1",
                           draft_id, kPrefix);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<OperationInFlight>{};
  std::string account, kind_text;
  db::ColumnReader read(**row);
  read(account);
  read(kind_text);
  if (read.failure()) return std::unexpected(std::string(kPrefix) + *read.failure());
  auto kind = provider::from_wire(kind_text);
  // An unknown kind is an error and not an empty result, since empty would tell the callers that
  // nothing is in flight and let a delete remove the row at once.
  if (!kind) return std::unexpected(std::string(kPrefix) + "unknown provider kind " + kind_text);
  return std::optional<OperationInFlight>(OperationInFlight{std::move(account), *kind});
}

// The operation id is derived from draft, account, revision and action, so the same request gives
// the same id again. By default a clash with an existing row is an error; with if_absent set, the
// insert does nothing and still reports success.
std::expected<void, std::string> insert_operation(db::Connection& conn, const NewOperation& op, std::int64_t now_ms,
                                                  bool if_absent) {
  static constexpr std::string_view kInsert =
      "INSERT INTO draft_provider_ops (op_id, draft_id, account_id, action, desired_local_revision, content_hash, "
      "provider_draft_id, provider_message_id, rfc_message_id, stage, created_at_ms, updated_at_ms, provider_kind) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'queued', ?10, ?10, ?11)";
  // Built once and kept for the life of the program, so the view handed to prepare_cached stays
  // valid.
  static const std::string kInsertIfAbsent = std::string(kInsert) + " ON CONFLICT DO NOTHING";
  auto stmt = conn.prepare_cached(if_absent ? std::string_view(kInsertIfAbsent) : kInsert);
  if (!stmt) return failed("queue draft provider operation: ", stmt.error());
  // The values follow the numbering ?1 to ?11. The stage is a literal in the SQL, and now_ms is
  // bound once as ?10 for both the creation and the update time.
  stmt->bind_all(provider_operation_id(op.draft_id, op.account_id, op.desired_local_revision, op.action), op.draft_id,
                 op.account_id, op.action, op.desired_local_revision, op.content_hash, op.provider_draft_id,
                 op.provider_message_id, op.rfc_message_id, now_ms, provider::as_wire(op.provider_kind));
  if (auto ran = stmt->run(); !ran) return failed("queue draft provider operation: ", ran.error());
  return {};
}

// Retires work that has not gone out yet, because a newer save or a delete makes it pointless.
// Submitted operations keep their stage, as their outcome still has to be learned.
std::expected<void, std::string> supersede_unsubmitted_operations(db::Connection& conn, std::string_view draft_id,
                                                                  std::int64_t now_ms) {
  auto ran = conn.execute(
      "UPDATE draft_provider_ops SET stage = 'superseded', updated_at_ms = ?2, completed_at_ms = ?2 "
      "WHERE draft_id = ?1 AND stage IN ('queued', 'preparing', 'prepared')",
      draft_id, now_ms);
  if (!ran) return failed("supersede draft provider operations: ", ran.error());
  return {};
}

// Goes further than the function above: whatever has not succeeded or been superseded is retired,
// in-flight stages included. Lease and next attempt are cleared too, so a retired row holds no
// claim or schedule. Conflict resolution uses it before queueing its own operation.
std::expected<void, std::string> supersede_open_operations(db::Connection& conn, std::string_view draft_id,
                                                           std::int64_t now_ms) {
  auto ran = conn.execute(
      "UPDATE draft_provider_ops SET stage = 'superseded', lease_expires_at_ms = NULL, next_attempt_at_ms = NULL, "
      "updated_at_ms = ?2, completed_at_ms = ?2 WHERE draft_id = ?1 AND stage NOT IN ('succeeded', 'superseded')",
      draft_id, now_ms);
  if (!ran) return failed("supersede open draft provider operations: ", ran.error());
  return {};
}

// Keeps the most recently updated finished operations of this draft and deletes the rest. Were the
// limit 2, finished rows updated at 10, 20 and 30 would lose the one at 10. The stage test stands
// in both the outer and the inner query, so unfinished rows are neither deleted nor counted
// towards the limit.
std::expected<void, std::string> prune_operation_history(db::Connection& conn, std::string_view draft_id) {
  auto ran = conn.execute(
      "DELETE FROM draft_provider_ops WHERE draft_id = ?1 AND stage IN ('superseded', 'succeeded') "
      "AND op_id NOT IN (SELECT op_id FROM draft_provider_ops WHERE draft_id = ?1 "
      "AND stage IN ('superseded', 'succeeded') ORDER BY updated_at_ms DESC, op_id DESC LIMIT ?2)",
      draft_id, kKeptFinishedOperations);
  if (!ran) return failed("prune draft provider operations: ", ran.error());
  return {};
}

// ---- Save ----

namespace {

// What the save reads of an existing row.
struct SaveGuard {
  std::int64_t local_revision = 0;
  std::optional<std::int64_t> deleted_at_ms;
  std::optional<std::string> provider_account_id;
  // A value here blocks the save, whichever side of the pair the row is.
  std::optional<std::string> conflict_role;
  // Still the stored text. It is decoded during the save, and only if the row also has a provider
  // account.
  std::optional<std::string> provider_kind;
};

// An empty result means that the draft does not exist yet and the save will insert it; a failed
// read is an error, so it cannot be taken for a new draft.
std::expected<std::optional<SaveGuard>, std::string> read_save_guard(db::Connection& conn, std::string_view draft_id) {
  constexpr std::string_view kPrefix = "read draft before save: ";
  auto row = db::first_row(conn,
                           "SELECT local_revision, deleted_at_ms, provider_account_id, sync_state, conflict_role, "
                           "provider_kind FROM composer_drafts WHERE draft_id = ?1",
                           draft_id, kPrefix);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<SaveGuard>{};
  SaveGuard g;
  db::ColumnReader read(**row);
  read(g.local_revision);
  read(g.deleted_at_ms);
  read(g.provider_account_id);
  read.skip();  // sync_state: a conflicted draft without a conflict role takes the save
  read(g.conflict_role);
  read(g.provider_kind);
  if (read.failure()) return std::unexpected(std::string(kPrefix) + *read.failure());
  return std::optional<SaveGuard>(std::move(g));
}

// An input without an account never matches, so clearing the account of a linked draft counts as
// an account change too.
bool same_account(const std::optional<std::string>& input, std::string_view account) {
  return input && *input == account;
}

// Inserts or updates by the exists flag, which must come from a read in the same transaction. The
// caller has already settled revision, state and target; nothing is checked here.
std::expected<void, std::string> write_draft_row(db::Connection& conn, const DraftUpsertInput& input, bool exists,
                                                 std::int64_t revision, std::string_view state,
                                                 const std::optional<DraftProviderTarget>& target,
                                                 std::string_view message_id, std::int64_t now_ms) {
  const auto& c = input.content;
  // Without a target the kind is bound as empty. The UPDATE wraps it in COALESCE, so a kind
  // already stored is neither erased nor replaced by a later save.
  const std::optional<std::string_view> kind =
      target ? std::optional<std::string_view>(provider::as_wire(target->kind)) : std::nullopt;
  if (!exists) {
    auto stmt = conn.prepare_cached(
        "INSERT INTO composer_drafts (draft_id, account_id, from_identity_id, send_idempotency_key, "
        "source_unknown_queue_id, in_reply_to_thread_id, in_reply_to_message_id, recipients_to, recipients_cc, "
        "recipients_bcc, subject, body_text, body_html, attachments_json, created_at_ms, updated_at_ms, "
        "local_revision, rfc_message_id, sync_state, in_reply_to_rfc_message_id, provider_kind) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15, ?16, ?17, ?18, ?19, ?20)");
    if (!stmt) return failed("insert draft: ", stmt.error());
    stmt->bind_all(input.draft_id, c.account_id, c.from_identity_id, input.send_idempotency_key,
                   input.source_unknown_queue_id, c.in_reply_to_thread_id, c.in_reply_to_message_id, c.recipients_to,
                   c.recipients_cc, c.recipients_bcc, c.subject, c.body_text, c.body_html, c.attachments_json, now_ms,
                   revision, message_id, state, c.in_reply_to_rfc_message_id, kind);
    if (auto ran = stmt->run(); !ran) return failed("insert draft: ", ran.error());
    return {};
  }
  // The update leaves created_at_ms and rfc_message_id alone, so message_id is used by the insert
  // only. The provider ids are not written either: editing the content does not change which
  // provider copy the draft belongs to.
  auto stmt = conn.prepare_cached(
      "UPDATE composer_drafts SET account_id = ?2, from_identity_id = ?3, send_idempotency_key = ?4, "
      "source_unknown_queue_id = ?5, in_reply_to_thread_id = ?6, in_reply_to_message_id = ?7, recipients_to = ?8, "
      "recipients_cc = ?9, recipients_bcc = ?10, subject = ?11, body_text = ?12, body_html = ?13, "
      "attachments_json = ?14, updated_at_ms = ?15, local_revision = ?16, sync_state = ?17, "
      "in_reply_to_rfc_message_id = ?18, provider_kind = COALESCE(provider_kind, ?19) WHERE draft_id = ?1");
  if (!stmt) return failed("update draft: ", stmt.error());
  stmt->bind_all(input.draft_id, c.account_id, c.from_identity_id, input.send_idempotency_key,
                 input.source_unknown_queue_id, c.in_reply_to_thread_id, c.in_reply_to_message_id, c.recipients_to,
                 c.recipients_cc, c.recipients_bcc, c.subject, c.body_text, c.body_html, c.attachments_json, now_ms,
                 revision, state, c.in_reply_to_rfc_message_id, kind);
  if (auto ran = stmt->run(); !ran) return failed("update draft: ", ran.error());
  return {};
}

}  // namespace

// The row is judged first, then the operation in flight, then the target, and the first write
// follows the last refusal. The revision returned is the one the client should send as its base
// next time.
std::expected<DraftSaveOutcome, DraftUpsertError> upsert_for_provider_in_connection(
    db::Connection& conn, const DraftUpsertInput& input, const std::optional<DraftProviderTarget>& target,
    std::int64_t now_ms) {
  auto refuse = [](Kind kind, std::optional<std::int64_t> revision = std::nullopt) {
    return std::unexpected(DraftUpsertError{kind, revision, {}});
  };
  auto store = [](std::string text) { return std::unexpected(DraftUpsertError{Kind::Store, std::nullopt, std::move(text)}); };
  const auto& account = input.content.account_id;

  // The write lock is taken before the revision is read. Two saves based on revision 4 therefore
  // run one after the other: the first stores 5, and the second finds 5 and is refused.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return store("begin draft save: " + tx.error().text());

  auto guard = read_save_guard(conn, input.draft_id);
  if (!guard) return store(std::move(guard.error()));
  const std::int64_t current = *guard ? (*guard)->local_revision : 0;
  // A draft that does not exist counts as revision 0, so a base of 0 may create it. A base of 3
  // for such a draft is refused without a current revision, as there is none to report. An input
  // without a base skips the comparison and overwrites.
  if (input.base_revision && *input.base_revision != current) {
    return refuse(Kind::RevisionConflict, *guard ? std::optional<std::int64_t>(current) : std::nullopt);
  }
  std::int64_t revision = 1;
  if (*guard) {
    const SaveGuard& g = **guard;
    if (g.deleted_at_ms) return refuse(Kind::Deleted, g.local_revision);
    // A version of a retained conflict pair waits for the user's decision. A
    // draft whose operation was stopped as conflicted without such a pair
    // takes the save: its new operation proves the provider copy again.
    if (g.conflict_role) return refuse(Kind::ConflictPending);
    // Once linked to a provider account, a draft cannot move to another one, as its provider copy
    // would stay behind in the first.
    if (g.provider_account_id && !same_account(account, *g.provider_account_id)) return refuse(Kind::AccountChange);
    // Tested before the addition, since going past the largest 64-bit value is undefined behaviour
    // in C++.
    if (g.local_revision == std::numeric_limits<std::int64_t>::max()) return store(std::string(kRevisionOverflow));
    revision = g.local_revision + 1;
  }

  const std::string message_id = rfc_message_id_for_draft(input.draft_id);
  const std::string hash = content_hash(input.content);

  auto in_flight = find_operation_in_flight(conn, input.draft_id);
  if (!in_flight) return store(std::move(in_flight.error()));
  // A draft without a stored link may still have an operation under way for an account. Changing
  // the account now could leave a copy there that the draft no longer points to.
  if (*in_flight && !same_account(account, (*in_flight)->account_id)) return refuse(Kind::AccountChange);

  std::optional<DraftProviderTarget> effective = target;
  // A stored link outranks the target passed in, and it applies even when no target was passed.
  // Both account and kind are needed; with one of them absent the caller's target stands.
  if (*guard && (*guard)->provider_account_id && (*guard)->provider_kind) {
    auto kind = provider::from_wire(*(*guard)->provider_kind);
    if (!kind) return store("invalid linked draft provider");
    effective = DraftProviderTarget{*(*guard)->provider_account_id, *kind};
  }
  // The operation must go to the account named in the content. A target combined with an input
  // that has no account is refused here as well.
  if (effective && !same_account(account, effective->account_id)) return refuse(Kind::AccountChange);

  // An operation in flight decides the state first, even though a newer one may be queued below:
  // until its outcome is known, the row must not look merely queued. Without one, a target gives
  // queued, and no target gives local_only.
  const std::string_view state = *in_flight ? "outcome_unknown" : effective ? "queued" : "local_only";
  if (auto written = write_draft_row(conn, input, guard->has_value(), revision, state, effective, message_id, now_ms);
      !written) {
    return store(std::move(written.error()));
  }
  // Must come before the insert below, which creates a row in the queued stage that this call
  // would otherwise retire.
  if (auto retired = supersede_unsubmitted_operations(conn, input.draft_id, now_ms); !retired) {
    return store(std::move(retired.error()));
  }
  // Without a target the save ends in the draft table, and older unsubmitted operations have still
  // been retired.
  if (effective) {
    NewOperation op{input.draft_id, effective->account_id, "upsert", revision, hash, std::nullopt, std::nullopt,
                    message_id,     effective->kind};
    if (auto queued = insert_operation(conn, op, now_ms); !queued) return store(std::move(queued.error()));
  }
  // Runs after the retiring step, so the operations just superseded count as history and the table
  // does not grow with each save.
  if (auto pruned = prune_operation_history(conn, input.draft_id); !pruned) return store(std::move(pruned.error()));
  if (auto committed = tx->commit(); !committed) return store("commit draft save: " + committed.error().text());
  return DraftSaveOutcome{std::string(state), revision};
}

// ---- Delete ----

std::expected<std::optional<std::string>, std::string> delete_event_account(db::Connection& conn,
                                                                            std::string_view draft_id) {
  // The linked provider account comes first and the draft's own account is the fallback. Ask
  // before deleting, because a draft unknown to the provider loses its row and with it the answer.
  auto found = conn.query_optional_text(
      "SELECT COALESCE(provider_account_id, account_id) FROM composer_drafts WHERE draft_id = ?1", draft_id);
  if (!found) return std::unexpected(found.error().text());
  return std::move(*found);
}

namespace {

struct DeleteView {
  std::optional<std::string> source_unknown_queue_id;
  std::optional<std::string> account_id;
  std::optional<std::string> provider_account_id;
  std::optional<std::string> provider_draft_id;
  std::optional<std::string> provider_message_id;
  std::int64_t local_revision = 0;
  std::optional<std::string> rfc_message_id;
  std::optional<std::int64_t> deleted_at_ms;
  std::optional<std::string> provider_kind;
  std::optional<std::string> provider_mailbox;
  std::optional<std::int64_t> provider_uid_validity;
  std::optional<std::int64_t> provider_uid;
  std::optional<std::string> provider_identity_hash;

  // Any one trace of a provider copy is enough, as removing the row would then leave that copy
  // behind. provider_kind does not count: a save with a target stores it before anything is sent,
  // so it proves no contact. The tests are for presence, so a UID of 0 counts.
  bool has_provider_identity() const {
    return provider_mailbox || provider_uid_validity || provider_uid || provider_draft_id || provider_account_id ||
           provider_identity_hash;
  }
};

std::expected<std::optional<DeleteView>, std::string> read_delete_view(db::Connection& conn,
                                                                       std::string_view draft_id) {
  constexpr std::string_view kPrefix = "read draft before delete: ";
  auto row = db::first_row(conn,
                           "SELECT source_unknown_queue_id, account_id, provider_account_id, provider_draft_id, "
                           "provider_message_id, local_revision, rfc_message_id, deleted_at_ms, provider_kind, "
                           "provider_mailbox, provider_uid_validity, provider_uid, provider_identity_hash "
                           "FROM composer_drafts WHERE draft_id = ?1",
                           draft_id, kPrefix);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<DeleteView>{};
  DeleteView v;
  // Columns are taken by position, so the reads must keep the order of the SELECT list; two
  // neighbours of the same type swapped by mistake would raise no error.
  db::ColumnReader read(**row);
  read(v.source_unknown_queue_id);
  read(v.account_id);
  read(v.provider_account_id);
  read(v.provider_draft_id);
  read(v.provider_message_id);
  read(v.local_revision);
  read(v.rfc_message_id);
  read(v.deleted_at_ms);
  read(v.provider_kind);
  read(v.provider_mailbox);
  read(v.provider_uid_validity);
  read(v.provider_uid);
  read(v.provider_identity_hash);
  if (read.failure()) return std::unexpected(std::string(kPrefix) + *read.failure());
  return std::optional<DeleteView>(std::move(v));
}

}  // namespace

// Returns false when the draft does not exist and true when it is deleted, now or earlier. A draft
// the provider may know stays as a marked row with a queued delete operation; another one is
// removed at once.
std::expected<bool, std::string> delete_in_connection(db::Connection& conn, std::string_view draft_id,
                                                      std::int64_t now_ms) {
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return failed("begin draft delete: ", tx.error());
  auto commit = [&]() -> std::expected<void, std::string> {
    if (auto committed = tx->commit(); !committed) return failed("commit draft delete: ", committed.error());
    return {};
  };

  auto view = read_delete_view(conn, draft_id);
  if (!view) return std::unexpected(std::move(view.error()));
  if (!*view) {
    if (auto done = commit(); !done) return std::unexpected(std::move(done.error()));
    return false;
  }
  const DeleteView& v = **view;
  // Repeating a delete is harmless: the first one has already marked the row and queued the
  // operation, so nothing is written and the answer is again true.
  if (v.deleted_at_ms) {
    if (auto done = commit(); !done) return std::unexpected(std::move(done.error()));
    return true;
  }
  auto in_flight = find_operation_in_flight(conn, draft_id);
  if (!in_flight) return std::unexpected(std::move(in_flight.error()));

  // Both conditions are needed. A first upload still in flight has left no ids in the row yet, but
  // it may already have created a copy that must be deleted later.
  if (!v.has_provider_identity() && !*in_flight) {
    // The provider never saw it: the row goes, its operations with it.
    if (auto ran = conn.execute("DELETE FROM composer_drafts WHERE draft_id = ?1", draft_id); !ran) {
      return failed("remove draft: ", ran.error());
    }
  } else {
    // The account is taken from the stored link, then from the operation in flight, then from the
    // draft itself, going from proof of a copy to mere intent.
    std::optional<std::string> account = v.provider_account_id;
    if (!account && *in_flight) account = (*in_flight)->account_id;
    if (!account) account = v.account_id;
    std::optional<provider::ProviderKind> kind;
    // Stored text that cannot be decoded leaves the kind empty, and the operation in flight may
    // then supply it. If account or kind is still unknown, the delete stops before its first
    // write.
    if (v.provider_kind) kind = provider::from_wire(*v.provider_kind);
    if (!kind && *in_flight) kind = (*in_flight)->provider_kind;
    if (!account) return std::unexpected(std::string("delete draft: no account for the provider delete"));
    if (!kind) return std::unexpected(std::string("delete draft: no provider kind for the provider delete"));

    // The marked row and the delete operation get the same Message-ID, either the stored one or
    // the one derived from the draft id.
    const std::string message_id = v.rfc_message_id ? *v.rfc_message_id : rfc_message_id_for_draft(draft_id);
    if (auto ran = conn.execute(
            "UPDATE composer_drafts SET deleted_at_ms = ?2, updated_at_ms = ?2, sync_state = 'delete_queued', "
            "rfc_message_id = ?3, source_unknown_queue_id = NULL WHERE draft_id = ?1",
            draft_id, now_ms, message_id);
        !ran) {
      return failed("mark draft deleted: ", ran.error());
    }
    // Pending uploads are retired before the delete is queued, so that they do not bring back a
    // draft the user has deleted.
    if (auto retired = supersede_unsubmitted_operations(conn, draft_id, now_ms); !retired) {
      return std::unexpected(std::move(retired.error()));
    }
    // The revision is the stored one, not raised by 1, because a delete changes no content; for
    // the same reason the content hash is empty. The known provider ids go along to identify the
    // copy.
    NewOperation op{std::string(draft_id), *account,   "delete",   v.local_revision, std::nullopt, v.provider_draft_id,
                    v.provider_message_id, message_id, *kind};
    // The revision did not change, so an earlier delete operation for it would have the same id.
    // Such a row is accepted as already queued.
    if (auto queued = insert_operation(conn, op, now_ms, /*if_absent=*/true); !queued) {
      return std::unexpected(std::move(queued.error()));
    }
  }
  // This uses the link read at the start, because the row has since been deleted or had the column
  // cleared. The update requires that the outbox item is still of unknown delivery and still names
  // this draft, so a link that now belongs to another replacement is left alone.
  if (v.source_unknown_queue_id) {
    // The outbox item of unknown delivery can be resolved again: the row
    // that stays behind for the provider delete gives up its link above, so
    // the next replacement draft can take it.
    if (auto ran = conn.execute(
            "UPDATE send_queue SET unknown_resolution = NULL, unknown_resolved_at_ms = NULL, "
            "replacement_draft_id = NULL WHERE queue_id = ?1 AND status = 'deliveryUnknown' "
            "AND replacement_draft_id = ?2",
            *v.source_unknown_queue_id, draft_id);
        !ran) {
      return failed("release outbox replacement link: ", ran.error());
    }
  }
  // The removal or marking of the row, the queued operation and the released outbox link take
  // effect together here.
  if (auto done = commit(); !done) return std::unexpected(std::move(done.error()));
  return true;
}

}  // namespace pimo::drafts
