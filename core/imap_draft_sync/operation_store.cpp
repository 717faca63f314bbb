#include <limits>
#include <utility>

#include "core/db.h"
#include "core/imap_draft_sync.h"

namespace pimo::imap_draft_sync {

namespace {

std::unexpected<std::string> imap_store_failure(std::string_view context, const db::DbError& error) {
  return std::unexpected(std::string(context) + ": " + error.text());
}

std::expected<std::optional<std::uint32_t>, std::string> imap_op_u32_at(const db::Statement& row, int col,
                                                                        std::string_view name) {
  auto value = row.optional_int64_at(col);
  if (!value) return std::optional<std::uint32_t>{};
  if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected("IMAP draft operation " + std::string(name) + " is out of range");
  }
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*value));
}

constexpr std::string_view kOpenStages = "('succeeded', 'superseded', 'conflicted', 'permanent_failure')";

}  // namespace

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
  if (!row.is_null(8)) op.raw_message = row.blob_at(8);
  op.raw_message_blob_sha256 = row.optional_text_at(9);
  op.raw_message_size_bytes = row.optional_int64_at(10);
  op.stage = row.text_at(11);
  op.attempt_count = row.int64_at(12);
  op.last_failure_code = row.optional_text_at(13);
  const std::string kind = row.text_at(14);
  const auto parsed = provider::from_wire(kind);
  if (!parsed || !provider::is_imap_kind(*parsed)) {
    return std::unexpected("IMAP draft operation has a non-IMAP provider kind `" + kind + "`");
  }
  op.provider_kind = *parsed;
  op.source_mailbox = row.optional_text_at(15);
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

std::expected<void, std::string> mark_mailbox_generation_conflicted_in_connection(db::Connection& conn,
                                                                                  const ImapDraftOperation& op,
                                                                                  std::int64_t now) {
  static const std::string kStopOperation =
      "UPDATE draft_provider_ops SET stage = 'conflicted', last_failure_code = 'IMAP_DRAFT_MAILBOX_GENERATION_CHANGED', "
      "lease_expires_at_ms = NULL, next_attempt_at_ms = NULL, completed_at_ms = ?2, updated_at_ms = ?2 "
      "WHERE op_id = ?1 AND stage NOT IN " +
      std::string(kOpenStages);
  // The conflict columns are overwritten: the old generation's link is what
  // the user resolves.
  static const std::string kRetainDraft =
      "UPDATE composer_drafts SET sync_state = 'conflicted', conflict_group_id = 'imap-generation-' || draft_id, "
      "conflict_role = 'local', conflict_kind = 'mailbox_generation_changed', last_provider_checked_at_ms = ?5 "
      "WHERE draft_id = ?1 AND account_id = ?2 AND local_revision = ?3 AND provider_kind = ?4";
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return imap_store_failure("begin IMAP mailbox-generation conflict", tx.error());
  auto stopped = conn.execute(kStopOperation, op.op_id, now);
  if (!stopped) return imap_store_failure("stop IMAP operation after generation change", stopped.error());
  auto retained = conn.execute(kRetainDraft, op.draft_id, op.account_id, op.desired_local_revision,
                               provider::as_wire(op.provider_kind), now);
  if (!retained) return imap_store_failure("retain draft after generation change", retained.error());
  if (*stopped != 1 || *retained != 1) {
    (void)tx->rollback();
    return std::unexpected(std::string("IMAP mailbox-generation conflict target changed"));
  }
  if (auto committed = tx->commit(); !committed) {
    return imap_store_failure("commit IMAP mailbox-generation conflict", committed.error());
  }
  return {};
}

}  // namespace pimo::imap_draft_sync
