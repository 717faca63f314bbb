/*
 * Turns a stored Outbox payload back into a composer draft, either to undo a send that is still
 * queued or to replace one whose delivery is unknown. Both paths run in one immediate transaction:
 * read the item, check its state, rebuild the draft from the JSON, insert it, then update the item
 * under a WHERE clause that repeats the state check. The draft and the item's change are committed
 * together, and a failure on the way returns before the commit. Undo cancels the item and clears
 * its payload; the other path keeps both status and payload and records the replacement draft's
 * id.
 */
#include "core/send/undo_resolution.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "core/db_columns.h"
#include "core/send/outbox_records.h"
#include "core/send/preparation.h"
#include "core/send/store_support.h"
#include "core/text.h"

namespace pimo::send {

namespace {

using nlohmann::json;

// The draft columns filled from a stored payload.
struct DraftFromPayload {
  std::string account_id;
  std::optional<std::string> from_identity_id;
  std::optional<std::string> thread_id;
  std::optional<std::string> in_reply_to;
  std::string to, cc, bcc;  // addresses joined with ","
  std::string subject, body_text, body_html;
  std::string attachments_json;

  // Tests the joined texts, so a message with only Bcc recipients passes.
  bool has_recipients() const { return !to.empty() || !cc.empty() || !bcc.empty(); }
};

// Returns a pointer into `payload`, valid only while that object lives unchanged. A payload that
// is not an object reads as having no fields.
const json* payload_field(const json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

// A value of another type reads as absent and is not converted: the number 5 gives none, while an
// empty string is returned as an empty string.
std::optional<std::string> payload_text(const json& payload, std::string_view key) {
  const json* value = payload_field(payload, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Trimmed; none when blank.
std::optional<std::string> payload_trimmed(const json& payload, std::string_view key) {
  auto value = payload_text(payload, key);
  if (!value) return std::nullopt;
  auto trimmed = std::string(text::trim_unicode(*value));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Separates with a bare comma and adds none at the ends: two addresses a and b give "a,b", and an
// empty list gives an empty text, which has_recipients relies on.
std::string joined_recipients(const json& payload, std::string_view key) {
  std::string out;
  for (const auto& address : string_or_array(payload_field(payload, key))) {
    if (!out.empty()) out += ',';
    out += address;
  }
  return out;
}

// The content shared by both readings; the account and the three optional
// ids are the caller's.
DraftFromPayload payload_content(const json& payload) {
  DraftFromPayload draft;
  draft.to = joined_recipients(payload, "to");
  draft.cc = joined_recipients(payload, "cc");
  draft.bcc = joined_recipients(payload, "bcc");
  draft.subject = payload_text(payload, "subject").value_or("");
  draft.body_text = payload_text(payload, "body").value_or("");
  draft.body_html = payload_text(payload, "bodyHtml").value_or("");
  const json* attachments = payload_field(payload, "attachments");
  // A missing or null field becomes an empty JSON array; any other value is stored as its JSON
  // text without a check of its shape.
  draft.attachments_json = attachments && !attachments->is_null() ? attachments->dump() : "[]";
  return draft;
}

// Shared by both paths. `source_unknown_queue_id` links the draft to the item it replaces and is
// null for an undo. Parameter 15 is used twice, so the draft starts with equal creation and update
// times.
db::SqlResult<int> insert_restored_draft(db::Connection& conn, std::string_view draft_id,
                                         std::string_view send_idempotency_key,
                                         std::optional<std::string_view> source_unknown_queue_id,
                                         const DraftFromPayload& d, std::int64_t now) {
  return conn.execute(
      "INSERT INTO composer_drafts (draft_id, account_id, from_identity_id, send_idempotency_key, "
      "source_unknown_queue_id, in_reply_to_thread_id, in_reply_to_message_id, recipients_to, recipients_cc, "
      "recipients_bcc, subject, body_text, body_html, attachments_json, created_at_ms, updated_at_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15)",
      draft_id, d.account_id, d.from_identity_id, send_idempotency_key, source_unknown_queue_id, d.thread_id,
      d.in_reply_to, d.to, d.cc, d.bcc, d.subject, d.body_text, d.body_html, d.attachments_json, now);
}

UnknownResolutionError resolution_error(UnknownResolutionError::Kind kind, std::string detail = {}) {
  return UnknownResolutionError{kind, std::move(detail)};
}

UnknownResolutionError resolution_db_error(const db::DbError& error) {
  return resolution_error(UnknownResolutionError::Kind::Database, error.text());
}

}  // namespace

// Succeeds only while the item is queued with a scheduled time still ahead. The draft takes the
// caller's id and idempotency key, and both are returned with the account id.
std::expected<UndoResult, std::string> undo_in_connection(db::Connection& conn, std::string_view queue_id,
                                                          std::string_view draft_id,
                                                          std::string_view send_idempotency_key, std::int64_t now) {
  // Immediate takes the write lock before the read, so no other connection can start the delivery
  // between the state check and the update.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(store_support::failure("Failed to begin undo: ", tx.error()));

  auto row = db::first_row(conn, "SELECT status, payload_json, next_attempt_at_ms FROM send_queue WHERE queue_id = ?1",
                           queue_id, "Failed to read queued send: ");
  if (!row) return std::unexpected(row.error());
  // The outer result is a database failure, the inner one an absent row.
  if (!*row) return std::unexpected(std::string("Queued send no longer exists"));
  std::string status;
  std::optional<std::string> payload_text_column;
  std::optional<std::int64_t> scheduled_at;
  {
    db::ColumnReader read(**row);
    read(status);
    read(payload_text_column);
    read(scheduled_at);
    if (read.failure()) return std::unexpected("Failed to read queued send: " + *read.failure());
  }
  // The values are in locals now, so the row is released before the writes; it must not be read
  // after this.
  row->reset();

  // The end of the period is exclusive: with a scheduled time of 10000, undo works at 9999 and is
  // refused at 10000. An item without a time cannot be undone.
  if (status != "queued" || !scheduled_at || now >= *scheduled_at) {
    return std::unexpected(std::string("Undo period has ended or delivery has started"));
  }
  if (!payload_text_column) return std::unexpected(std::string("Queued send has no recoverable payload"));
  auto payload = parse_stored_payload(*payload_text_column);
  if (!payload) return std::unexpected("Queued send payload is invalid: " + payload.error());

  auto account = payload_text(*payload, "accountId");
  // Only an empty account id is refused here; the text is not trimmed.
  if (!account || account->empty()) return std::unexpected(std::string("Queued send has no account"));
  DraftFromPayload draft = payload_content(*payload);
  draft.account_id = std::move(*account);
  draft.from_identity_id = payload_text(*payload, "fromIdentityId");
  draft.thread_id = payload_text(*payload, "threadId");
  draft.in_reply_to = payload_text(*payload, "inReplyTo");
  if (!draft.has_recipients()) return std::unexpected(std::string("Queued send has no recipients"));

  auto inserted = insert_restored_draft(conn, draft_id, send_idempotency_key, std::nullopt, draft, now);
  if (!inserted) return std::unexpected(store_support::failure("Failed to restore draft: ", inserted.error()));

  // The content now lives in the draft, so the payload is dropped, and without a next attempt time
  // the item is no longer scheduled. A second undo finds 'cancelled' and is refused above.
  auto cancelled = conn.execute(
      "UPDATE send_queue SET status = 'cancelled', delivery_stage = 'cancelled', payload_json = NULL, "
      "next_attempt_at_ms = NULL, updated_at_ms = ?2 WHERE queue_id = ?1 AND status = 'queued'",
      queue_id, now);
  if (!cancelled) return std::unexpected(store_support::failure("Failed to cancel queued send: ", cancelled.error()));
  // Anything but one row means that the item was no longer queued; returning before the commit
  // keeps the new draft from being stored beside a send that goes on.
  if (*cancelled != 1) return std::unexpected(std::string("Queued send changed during undo"));
  if (auto done = tx->commit(); !done)
    return std::unexpected(store_support::failure("Failed to commit undo: ", done.error()));
  return UndoResult{std::string(queue_id), std::string(draft_id), std::string(send_idempotency_key),
                    std::move(draft.account_id)};
}

// Can be repeated: the first call creates the draft, and later calls return that same draft and
// ignore the new `draft_id` and key.
std::expected<UnknownResolution, UnknownResolutionError> resolve_unknown_in_connection(
    db::Connection& conn, std::string_view queue_id, std::string_view draft_id, std::string_view send_idempotency_key,
    std::int64_t now) {
  using Kind = UnknownResolutionError::Kind;
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(resolution_db_error(tx.error()));

  auto stmt = conn.prepare_cached(
      "SELECT status, payload_json, replacement_draft_id, unknown_resolved_at_ms, last_reconciled_at_ms "
      "FROM send_queue WHERE queue_id = ?1");
  if (!stmt) return std::unexpected(resolution_db_error(stmt.error()));
  stmt->bind(1, queue_id);
  auto row = stmt->step();
  if (!row) return std::unexpected(resolution_db_error(row.error()));
  if (!*row) return std::unexpected(resolution_error(Kind::NotFound));
  std::string status;
  std::optional<std::string> payload_column;
  std::optional<std::string> replacement;
  std::optional<std::int64_t> resolved_at;
  std::optional<std::int64_t> reconciled_at;
  {
    db::ColumnReader read(*stmt);
    read(status);
    read(payload_column);
    read(replacement);
    read(resolved_at);
    read(reconciled_at);
    if (read.failure()) return std::unexpected(resolution_error(Kind::Database, *read.failure()));
  }
  // Ends the read before the same connection writes or commits.
  stmt->reset();

  if (status != "deliveryUnknown") return std::unexpected(resolution_error(Kind::WrongState));
  // A replacement already exists, so nothing is written. The false in the result tells the caller
  // that no draft was created by this call, and the account id stays empty. `now` stands in only
  // when no resolution time is stored.
  if (replacement) {
    if (auto done = tx->commit(); !done) return std::unexpected(resolution_db_error(done.error()));
    return UnknownResolution{std::move(*replacement), resolved_at.value_or(now), false, {}};
  }
  // An item that was never reconciled is refused, since a new draft could lead to a second copy of
  // a message that did arrive.
  if (!reconciled_at) return std::unexpected(resolution_error(Kind::ReconciliationRequired));
  if (!payload_column) return std::unexpected(resolution_error(Kind::MissingPayload));
  auto payload = parse_stored_payload(*payload_column);
  if (!payload) return std::unexpected(resolution_error(Kind::InvalidPayload, payload.error()));
  // This path trims the ids and reads blank ones as none, so an account id of spaces is an invalid
  // payload; for the three optional ids below, blank simply becomes null.
  auto account = payload_trimmed(*payload, "accountId");
  if (!account) return std::unexpected(resolution_error(Kind::InvalidPayload, "accountId"));
  DraftFromPayload draft = payload_content(*payload);
  draft.account_id = std::move(*account);
  draft.from_identity_id = payload_trimmed(*payload, "fromIdentityId");
  draft.thread_id = payload_trimmed(*payload, "threadId");
  draft.in_reply_to = payload_trimmed(*payload, "inReplyTo");
  if (!draft.has_recipients()) return std::unexpected(resolution_error(Kind::InvalidPayload, "recipients"));

  // Passing `queue_id` as the source ties the draft to the unresolved item.
  auto inserted = insert_restored_draft(conn, draft_id, send_idempotency_key, queue_id, draft, now);
  if (!inserted) return std::unexpected(resolution_db_error(inserted.error()));
  // The status stays "deliveryUnknown", because the draft does not settle whether the first
  // message arrived. The IS NULL condition allows one replacement per item, and max keeps the
  // update time from going back.
  auto recorded = conn.execute(
      "UPDATE send_queue SET unknown_resolution = 'replacement_draft_created', unknown_resolved_at_ms = ?2, "
      "replacement_draft_id = ?3, updated_at_ms = max(updated_at_ms, ?2) "
      "WHERE queue_id = ?1 AND status = 'deliveryUnknown' AND replacement_draft_id IS NULL",
      queue_id, now, draft_id);
  if (!recorded) return std::unexpected(resolution_db_error(recorded.error()));
  // No matching row means that the state changed, so the inserted draft is left uncommitted.
  if (*recorded != 1) return std::unexpected(resolution_error(Kind::WrongState));
  if (auto done = tx->commit(); !done) return std::unexpected(resolution_db_error(done.error()));
  return UnknownResolution{std::string(draft_id), now, true, std::move(draft.account_id)};
}

}  // namespace pimo::send
