// The draft object that composer drafts travel in between the mail core and
// the application layer. It is built as a JSON object value, so every key is
// present (null where the draft has no value) and the keys come out in
// ascending byte order when written.
//
// The rows of composer_drafts decode into the same record (row_to_draft, in
// the column order of kRecordColumns), and the three identifiers that tie a
// draft to its provider copy are derived here: the content hash, the draft's
// Message-ID and the provider operation id.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/environment.h"
#include "core/record.h"

namespace pimo::db {
class Connection;
class Statement;
}  // namespace pimo::db

namespace pimo::drafts {

// The epoch clock and the canonical JSON text of the draft store.
inline std::int64_t now_millis() { return environment::now_millis(); }
inline void write_canonical_json(const nlohmann::json& value, std::string& out) {
  record::write_canonical_json(value, out);
}

// The content tags of the three derived identifiers, and the host of every
// Message-ID the core makes for drafts (the one the schema's data steps
// wrote too).
inline constexpr std::string_view kContentTag = "pimo-draft-content-v1";
inline constexpr std::string_view kMessageIdTag = "pimo-draft-message-id-v1";
inline constexpr std::string_view kProviderOperationTag = "pimo-draft-provider-op-v1";
inline constexpr std::string_view kMessageIdDomain = "drafts.pimo.invalid";

// The key of the answered message's Message-ID in the draft object, and the
// spelling the drafts upsert request uses for the same value. Readers accept
// both; the draft object is always written with the first.
inline constexpr std::string_view kInReplyToRfcMessageIdKey = "inReplyToRfcMessageId";
inline constexpr std::string_view kUpsertInReplyToRfcMessageIdKey = "inReplyToRFCMessageId";

struct DraftRecord {
  std::string draft_id;
  std::optional<std::string> account_id;
  std::optional<std::string> from_identity_id;
  std::optional<std::string> send_idempotency_key;
  std::optional<std::string> source_unknown_queue_id;
  std::optional<std::string> in_reply_to_thread_id;
  std::optional<std::string> in_reply_to_message_id;
  std::optional<std::string> in_reply_to_rfc_message_id;
  std::vector<std::string> recipients_to;
  std::vector<std::string> recipients_cc;
  std::vector<std::string> recipients_bcc;
  std::string subject;
  std::string body_text;
  std::string body_html;
  // The canonical attachment list as text.
  std::string attachments_json = "[]";
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  std::int64_t local_revision = 0;
  std::optional<std::string> provider_account_id;
  std::optional<std::string> provider_draft_id;
  std::optional<std::string> provider_message_id;
  std::optional<std::string> remote_content_hash;
  std::optional<std::int64_t> last_synced_local_revision;
  std::optional<std::string> rfc_message_id;
  std::string sync_state;
  std::optional<std::int64_t> deleted_at_ms;
  std::optional<std::int64_t> last_provider_checked_at_ms;
  std::optional<std::string> conflict_group_id;
  std::optional<std::string> conflict_role;
  std::optional<std::string> conflict_kind;
  bool operator==(const DraftRecord&) const = default;
};
const record::Schema<DraftRecord>& record_schema(record::Tag<DraftRecord>);

// The draft as a JSON object value (keys sorted when written).
nlohmann::json to_json_object(const DraftRecord& draft);

// Reads a draft object; the answered message's Message-ID is taken from
// either spelling (the draft object's own first when both carry a value).
record::Result<DraftRecord> read_draft_record(const nlohmann::json& value);
record::Result<DraftRecord> read_draft_record(std::string_view text);

// ---- Rows ----

// The record's columns in record order: every read of a whole record
// selects exactly these.
inline constexpr std::string_view kRecordColumns =
    "draft_id, account_id, from_identity_id, send_idempotency_key, source_unknown_queue_id, "
    "in_reply_to_thread_id, in_reply_to_message_id, recipients_to, recipients_cc, recipients_bcc, subject, "
    "body_text, body_html, attachments_json, created_at_ms, updated_at_ms, local_revision, provider_account_id, "
    "provider_draft_id, provider_message_id, remote_content_hash, last_synced_local_revision, rfc_message_id, "
    "sync_state, deleted_at_ms, last_provider_checked_at_ms, in_reply_to_rfc_message_id, conflict_group_id, "
    "conflict_role, conflict_kind";

// A stored recipient text cut at every "," outside double quotes (so
// "Doe, Jane" <jane@x.test> stays one recipient), each piece trimmed of
// Unicode white space, empty pieces dropped.
std::vector<std::string> split_recipients(std::string_view text);
// The stored form of a recipient list: joined with "," (no blank).
std::string join_recipients(const std::vector<std::string>& recipients);

// Decodes one row of kRecordColumns; a column of the wrong storage type
// fails with the binding's conversion message.
std::expected<DraftRecord, std::string> row_to_draft(const db::Statement& row);

// The record with that id, tombstones included; none when there is no row.
std::expected<std::optional<DraftRecord>, std::string> load_record_in_connection(db::Connection& conn,
                                                                                 std::string_view draft_id);

// Active reads (tombstones left out). One draft by id:
std::expected<std::optional<DraftRecord>, std::string> read_draft(db::Connection& conn, std::string_view draft_id);
// The drafts of one account (every draft, those without account included,
// when none is named), newest update first. A failure says where it stopped.
struct DraftListError {
  enum class Stage { Prepare, Query, Decode };
  Stage stage;
  std::string text;
};
std::expected<std::vector<DraftRecord>, DraftListError> list_drafts(db::Connection& conn,
                                                                    const std::optional<std::string>& account_id);

// The sending identity a draft read back from a provider is filed under:
// the identity of the account whose address equals `address` (trimmed of
// Unicode white space, letter case ignored), the primary first, then the
// default compose one, then the lowest id. None for no address, no match or
// a failed read: the lookup never fails an import. Shared by the Gmail and
// the IMAP remote draft imports.
std::optional<std::string> sender_identity_for(db::Connection& conn, std::string_view account_id,
                                               const std::optional<std::string>& address);

// ---- Derived identifiers ----

// The content of one save: what the content hash covers. The recipient
// texts are the stored, comma-joined ones.
struct DraftContent {
  std::optional<std::string> account_id;
  std::optional<std::string> from_identity_id;
  std::optional<std::string> in_reply_to_thread_id;
  std::optional<std::string> in_reply_to_message_id;
  std::optional<std::string> in_reply_to_rfc_message_id;
  std::string recipients_to;
  std::string recipients_cc;
  std::string recipients_bcc;
  std::string subject;
  std::string body_text;
  std::string body_html;
  std::string attachments_json = "[]";
  bool operator==(const DraftContent&) const = default;
};
// The content of a stored record (its recipient lists joined again).
DraftContent content_of(const DraftRecord& draft);

// The twelve-member object the content hash is taken over; attachment JSON
// that does not parse counts as an empty list.
nlohmann::json content_hash_object(const DraftContent& content);
// Tagged SHA-256 ("pimo-draft-content-v1") of that object's canonical text.
std::string content_hash(const DraftContent& content);
// "<pimo.draft." + tagged digest of the draft id + "@drafts.pimo.invalid>".
std::string rfc_message_id_for_draft(std::string_view draft_id);
// "draft-op-" + tagged digest of the draft id, the account id, the revision
// in decimal and the action ("upsert" or "delete").
std::string provider_operation_id(std::string_view draft_id, std::string_view account_id, std::int64_t revision,
                                  std::string_view action);

// The value given for the answered message's Message-ID in a request's
// parameters under either spelling (the upsert spelling first), or null when
// neither carries a value. The caller trims and checks it.
const nlohmann::json* in_reply_to_rfc_message_id_param(const nlohmann::json& params);

}  // namespace pimo::drafts
