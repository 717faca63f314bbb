#include "core/drafts.h"

namespace pimo::drafts {

using record::optional;
using record::required;

const record::Schema<DraftRecord>& record_schema(record::Tag<DraftRecord>) {
  static const auto& schema = *new record::Schema<DraftRecord>{
      "DraftRecord",
      {required("draftId", &DraftRecord::draft_id),
       optional("accountId", &DraftRecord::account_id),
       optional("fromIdentityId", &DraftRecord::from_identity_id),
       optional("sendIdempotencyKey", &DraftRecord::send_idempotency_key),
       optional("sourceUnknownQueueId", &DraftRecord::source_unknown_queue_id),
       optional("inReplyToThreadId", &DraftRecord::in_reply_to_thread_id),
       optional("inReplyToMessageId", &DraftRecord::in_reply_to_message_id),
       optional(kInReplyToRfcMessageIdKey, &DraftRecord::in_reply_to_rfc_message_id),
       required("recipientsTo", &DraftRecord::recipients_to),
       required("recipientsCc", &DraftRecord::recipients_cc),
       required("recipientsBcc", &DraftRecord::recipients_bcc),
       required("subject", &DraftRecord::subject),
       required("bodyText", &DraftRecord::body_text),
       required("bodyHtml", &DraftRecord::body_html),
       required("attachmentsJson", &DraftRecord::attachments_json),
       required("createdAtMs", &DraftRecord::created_at_ms),
       required("updatedAtMs", &DraftRecord::updated_at_ms),
       required("localRevision", &DraftRecord::local_revision),
       optional("providerAccountId", &DraftRecord::provider_account_id),
       optional("providerDraftId", &DraftRecord::provider_draft_id),
       optional("providerMessageId", &DraftRecord::provider_message_id),
       optional("remoteContentHash", &DraftRecord::remote_content_hash),
       optional("lastSyncedLocalRevision", &DraftRecord::last_synced_local_revision),
       optional("rfcMessageId", &DraftRecord::rfc_message_id),
       required("syncState", &DraftRecord::sync_state),
       optional("deletedAtMs", &DraftRecord::deleted_at_ms),
       optional("lastProviderCheckedAtMs", &DraftRecord::last_provider_checked_at_ms),
       optional("conflictGroupId", &DraftRecord::conflict_group_id),
       optional("conflictRole", &DraftRecord::conflict_role),
       optional("conflictKind", &DraftRecord::conflict_kind)}};
  return schema;
}

nlohmann::json to_json_object(const DraftRecord& draft) { return record::to_value(draft); }

namespace {

// The same value under the upsert request's spelling.
struct UpsertSpelling {
  std::optional<std::string> in_reply_to_rfc_message_id;
};

const record::Schema<UpsertSpelling>& record_schema(record::Tag<UpsertSpelling>) {
  static const auto& schema = *new record::Schema<UpsertSpelling>{
      "DraftRecord", {optional(kUpsertInReplyToRfcMessageIdKey, &UpsertSpelling::in_reply_to_rfc_message_id)}};
  return schema;
}

template <class Source>
record::Result<DraftRecord> read_either_spelling(const Source& source, auto read) {
  auto draft = read(source, record::Tag<DraftRecord>{});
  if (!draft || draft->in_reply_to_rfc_message_id) return draft;
  auto other = read(source, record::Tag<UpsertSpelling>{});
  if (!other) return std::unexpected(other.error());
  draft->in_reply_to_rfc_message_id = std::move(other->in_reply_to_rfc_message_id);
  return draft;
}

}  // namespace

record::Result<DraftRecord> read_draft_record(const nlohmann::json& value) {
  return read_either_spelling(value, []<class T>(const nlohmann::json& v, record::Tag<T>) {
    return record::from_value<T>(v);
  });
}

record::Result<DraftRecord> read_draft_record(std::string_view text) {
  return read_either_spelling(text, []<class T>(std::string_view t, record::Tag<T>) { return record::read<T>(t); });
}

const nlohmann::json* in_reply_to_rfc_message_id_param(const nlohmann::json& params) {
  if (!params.is_object()) return nullptr;
  for (std::string_view key : {kUpsertInReplyToRfcMessageIdKey, kInReplyToRfcMessageIdKey}) {
    auto it = params.find(key);
    if (it != params.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

}  // namespace pimo::drafts
