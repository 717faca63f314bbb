// The draft object that composer drafts travel in between the mail core and
// the application layer. It is built as a JSON object value, so every key is
// present (null where the draft has no value) and the keys come out in
// ascending byte order when written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/record.h"

namespace pimo::drafts {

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

// The value given for the answered message's Message-ID in a request's
// parameters under either spelling (the upsert spelling first), or null when
// neither carries a value. The caller trims and checks it.
const nlohmann::json* in_reply_to_rfc_message_id_param(const nlohmann::json& params);

}  // namespace pimo::drafts
