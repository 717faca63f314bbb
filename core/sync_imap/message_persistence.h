// One projected IMAP message into the store inside the caller's
// transaction: the message row, its thread row, its attachment rows, the
// removal of older copies the new row supersedes, and the account's stored
// size by what those change (db_stored_size.h); and the small page writer
// that stores a strictly projected page in one transaction.
#pragma once

#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.h"
#include "core/imap_client/fetched_message.h"
#include "core/sync_imap/message_content.h"
#include "core/sync_types.h"

namespace pimo::sync_imap {

// The columns of a projected message row as the IMAP writers store it, in
// the order they bind them: 28 values of the row, the Gmail message id and
// labels (empty) and the update time.
inline constexpr std::string_view kMessageRowColumns =
    "account_id, message_id, thread_id, folder, imap_mailbox, sender, sender_email, recipients_to, recipients_cc, "
    "subject, body_text, body_html, snippet, rfc_message_id, in_reply_to, reference_ids, list_unsubscribe, list_id, "
    "imap_identity_hash, imap_uid, imap_uidvalidity, unread, starred, has_attachment, internal_ts, "
    "imap_body_materialized, imap_rfc822_size, remote_content_auth_concern, gmail_message_id, label_ids, "
    "updated_at_ms, date_ts";

// True when the row is new. Never begins, commits or rolls back.
std::expected<bool, sync_types::SyncError> persist_parsed_row(db::Connection& conn, const ParsedRow& row);

// What a page writer knows of the threads of its page: the threads that had
// neither a thread row nor a message before the page and have only taken
// new message rows of the page since. Such a thread row already holds the
// markers of all its messages after each upsert, so the per-message
// aggregate over its messages is skipped for it.
class PageThreads {
 public:
  // Whether the page's messages so far leave `thread_id` as described
  // (looked up in the store at its first message).
  std::expected<bool, sync_types::SyncError> untouched_before(db::Connection& conn, const ParsedRow& row);
  // A row of the thread replaced or moved a stored message.
  void mark_touched(const std::string& thread_id) { fresh_.erase(thread_id); seen_.insert(thread_id); }

 private:
  std::set<std::string> seen_;
  std::set<std::string> fresh_;
};

// persist_parsed_row within a page whose threads `threads` follows.
std::expected<bool, sync_types::SyncError> persist_parsed_row(db::Connection& conn, const ParsedRow& row,
                                                              PageThreads& threads);

// (inserted, updated).
std::expected<std::pair<std::uint64_t, std::uint64_t>, sync_types::SyncError> persist_fetched_page(
    std::string_view account_id, std::string_view folder, std::string_view mailbox, std::uint32_t uidvalidity,
    const std::vector<imap_client::FetchedMessage>& messages);

}  // namespace pimo::sync_imap
