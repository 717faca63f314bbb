#include "core/drafts.h"

#include "core/blob_store.h"
#include "core/db.h"
#include "core/db_columns.h"
#include "core/text.h"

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

// ---- Rows ----

std::vector<std::string> split_recipients(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size()) {
      if (text[i] == '"') quoted = !quoted;
      if (text[i] != ',' || quoted) continue;
    }
    auto piece = text::trim_unicode(text.substr(start, i - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = i + 1;
  }
  return out;
}

std::string join_recipients(const std::vector<std::string>& recipients) {
  std::string out;
  for (const auto& r : recipients) {
    if (!out.empty()) out += ',';
    out += r;
  }
  return out;
}

std::expected<DraftRecord, std::string> row_to_draft(const db::Statement& row) {
  DraftRecord d;
  db::ColumnReader read(row);
  std::string to, cc, bcc;
  read(d.draft_id);
  read(d.account_id);
  read(d.from_identity_id);
  read(d.send_idempotency_key);
  read(d.source_unknown_queue_id);
  read(d.in_reply_to_thread_id);
  read(d.in_reply_to_message_id);
  read(to);
  read(cc);
  read(bcc);
  read(d.subject);
  read(d.body_text);
  read(d.body_html);
  read(d.attachments_json);
  read(d.created_at_ms);
  read(d.updated_at_ms);
  read(d.local_revision);
  read(d.provider_account_id);
  read(d.provider_draft_id);
  read(d.provider_message_id);
  read(d.remote_content_hash);
  read(d.last_synced_local_revision);
  read(d.rfc_message_id);
  read(d.sync_state);
  read(d.deleted_at_ms);
  read(d.last_provider_checked_at_ms);
  read(d.in_reply_to_rfc_message_id);
  read(d.conflict_group_id);
  read(d.conflict_role);
  read(d.conflict_kind);
  if (read.failure()) return std::unexpected(*read.failure());
  d.recipients_to = split_recipients(to);
  d.recipients_cc = split_recipients(cc);
  d.recipients_bcc = split_recipients(bcc);
  return d;
}

namespace {

std::expected<std::optional<DraftRecord>, std::string> read_one(db::Connection& conn, std::string_view sql,
                                                                std::string_view draft_id, std::string_view prefix) {
  auto row = db::first_row(conn, sql, draft_id, prefix);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<DraftRecord>{};
  auto draft = row_to_draft(**row);
  if (!draft) return std::unexpected(std::string(prefix) + draft.error());
  return std::optional<DraftRecord>(std::move(*draft));
}

const std::string& select_by_id_sql() {
  static const std::string sql =
      "SELECT " + std::string(kRecordColumns) + " FROM composer_drafts WHERE draft_id = ?1";
  return sql;
}

}  // namespace

std::expected<std::optional<DraftRecord>, std::string> load_record_in_connection(db::Connection& conn,
                                                                                 std::string_view draft_id) {
  return read_one(conn, select_by_id_sql(), draft_id, "load draft record: ");
}

std::expected<std::optional<DraftRecord>, std::string> read_draft(db::Connection& conn, std::string_view draft_id) {
  static const std::string sql = select_by_id_sql() + " AND deleted_at_ms IS NULL";
  return read_one(conn, sql, draft_id, "read draft: ");
}

std::optional<std::string> sender_identity_for(db::Connection& conn, std::string_view account_id,
                                               const std::optional<std::string>& address) {
  if (!address) return std::nullopt;
  // Compared here rather than with SQL lower(), which folds ASCII only.
  const auto wanted = text::unicode_lower(text::trim_unicode(*address));
  if (wanted.empty()) return std::nullopt;
  auto stmt = conn.prepare_cached(
      "SELECT identity_id, email FROM account_identities WHERE account_id = ?1 "
      "ORDER BY is_primary DESC, is_default_compose DESC, identity_id ASC");
  if (!stmt) return std::nullopt;
  stmt->bind_all(account_id);
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    if (text::unicode_lower(text::trim_unicode(stmt->text_at(1))) == wanted) return stmt->text_at(0);
  }
}

std::expected<std::vector<DraftRecord>, DraftListError> list_drafts(db::Connection& conn,
                                                                    const std::optional<std::string>& account_id) {
  static const std::string all = "SELECT " + std::string(kRecordColumns) +
                                 " FROM composer_drafts WHERE deleted_at_ms IS NULL ORDER BY updated_at_ms DESC";
  static const std::string one = "SELECT " + std::string(kRecordColumns) +
                                 " FROM composer_drafts WHERE deleted_at_ms IS NULL AND account_id = ?1"
                                 " ORDER BY updated_at_ms DESC";
  using Stage = DraftListError::Stage;
  auto stmt = conn.prepare_cached(account_id ? one : all);
  if (!stmt) return std::unexpected(DraftListError{Stage::Prepare, "prepare draft list: " + stmt.error().text()});
  if (account_id) stmt->bind(1, *account_id);
  std::vector<DraftRecord> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(DraftListError{Stage::Query, "query draft list: " + row.error().text()});
    if (!*row) break;
    auto draft = row_to_draft(*stmt);
    if (!draft) return std::unexpected(DraftListError{Stage::Decode, "decode draft list row: " + draft.error()});
    out.push_back(std::move(*draft));
  }
  return out;
}

// ---- Derived identifiers ----

DraftContent content_of(const DraftRecord& draft) {
  return DraftContent{draft.account_id,
                      draft.from_identity_id,
                      draft.in_reply_to_thread_id,
                      draft.in_reply_to_message_id,
                      draft.in_reply_to_rfc_message_id,
                      join_recipients(draft.recipients_to),
                      join_recipients(draft.recipients_cc),
                      join_recipients(draft.recipients_bcc),
                      draft.subject,
                      draft.body_text,
                      draft.body_html,
                      draft.attachments_json};
}

nlohmann::json content_hash_object(const DraftContent& c) {
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
  auto attachments = nlohmann::json::parse(c.attachments_json, nullptr, /*allow_exceptions=*/false);
  if (attachments.is_discarded()) attachments = nlohmann::json::array();
  return nlohmann::json{{"accountId", text_or_null(c.account_id)},
                        {"fromIdentityId", text_or_null(c.from_identity_id)},
                        {"inReplyToThreadId", text_or_null(c.in_reply_to_thread_id)},
                        {"inReplyToMessageId", text_or_null(c.in_reply_to_message_id)},
                        {"inReplyToRFCMessageId", text_or_null(c.in_reply_to_rfc_message_id)},
                        {"to", c.recipients_to},
                        {"cc", c.recipients_cc},
                        {"bcc", c.recipients_bcc},
                        {"subject", c.subject},
                        {"bodyText", c.body_text},
                        {"bodyHtml", c.body_html},
                        {"attachments", std::move(attachments)}};
}

std::string content_hash(const DraftContent& content) {
  std::string canonical;
  write_canonical_json(content_hash_object(content), canonical);
  return blob_store::tagged_digest_hex(kContentTag, {canonical});
}

std::string rfc_message_id_for_draft(std::string_view draft_id) {
  return "<pimo.draft." + blob_store::tagged_digest_hex(kMessageIdTag, {draft_id}) + "@" +
         std::string(kMessageIdDomain) + ">";
}

std::string provider_operation_id(std::string_view draft_id, std::string_view account_id, std::int64_t revision,
                                  std::string_view action) {
  const std::string decimal = std::to_string(revision);
  return "draft-op-" + blob_store::tagged_digest_hex(kProviderOperationTag, {draft_id, account_id, decimal, action});
}

}  // namespace pimo::drafts
