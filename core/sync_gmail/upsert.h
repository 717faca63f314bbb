// Fetched Gmail metadata into the store: one mail_messages row per message,
// the projection row of its thread in mail_threads and the thread's
// full-text row, in chunks of 200 rows inside the caller's transaction.
// Body columns, IMAP location columns and a known remote-content
// authentication concern of stored messages survive every write.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/gmail_read.h"
#include "core/sync_types.h"

namespace pimo::sync_gmail {

// What writing a batch reports.
struct MetadataPersistOutcome {
  std::vector<sync_types::NotificationMailTarget> notification_targets;
  std::uint64_t added = 0;
  std::uint64_t modified = 0;
  std::uint64_t inbox_added = 0;
  std::uint64_t removed = 0;
};

inline constexpr std::size_t kUpsertChunkRows = 200;

// The row values derived from one metadata record.
struct GmailMessageRow {
  std::string message_id;
  std::string thread_id;
  std::string folder;
  std::string sender;
  std::string sender_email;
  std::string to;
  std::string cc;
  std::string subject;
  std::string snippet;
  std::string in_reply_to;
  std::string references;
  std::string rfc_message_id;
  std::string label_ids;
  std::string time_label;
  std::string list_unsubscribe;
  std::string list_id;
  bool unread = false;
  bool starred = false;
  bool has_attachment = false;
  std::int64_t internal_ts = 0;
  bool is_newsletter = false;
  std::optional<std::int64_t> auth_concern;
};
GmailMessageRow derive_message_row(const metadata::GmailMetadataMessage& message);

// "internalDate" as a signed decimal (one optional "+" or "-", then digits
// only, no overflow); none when absent or anything else.
std::optional<std::int64_t> read_gmail_internal_date(const std::optional<std::string>& text);

// The folder of a message by its system labels ("archive" without one).
std::string gmail_folder_for_labels(const std::optional<std::vector<std::string>>& label_ids);
bool payload_has_attachment(const metadata::MetadataPayload& payload);
// 1 when an Authentication-Results header reports an spf, dkim or dmarc
// failure, 0 when none does, nothing without such a header.
std::optional<std::int64_t> remote_content_auth_concern(std::span<const metadata::MetadataHeader> headers);

// Writes the messages (and their thread projections) in the caller's
// transaction and moves the account's stored size by what they changed;
// `now_ms` is the updated_at_ms of every row.
std::expected<MetadataPersistOutcome, sync_types::SyncError> batch_upsert_message_metadata(
    db::Connection& conn, std::string_view account_id, std::span<const metadata::GmailMetadataMessage> messages,
    std::int64_t now_ms);

}  // namespace pimo::sync_gmail
