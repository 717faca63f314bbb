// The invoice scan of an IMAP account: the folder keys a scan covers, and
// one page of invoice candidates of one folder key in a window of received
// time, stored as messages and answered with their local ids and the cursor
// of the next page. The mailbox that last answered a folder key is
// remembered for the process and tried first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/imap_client/fetched_message.h"
#include "core/sync_types.h"

namespace pimo::sync_imap {

struct InvoicePageRequest {
  std::string account_id;
  std::string folder_key;  // "inbox", "archive", "all" or a dynamic "imap:" key
  std::int64_t received_after_ms = 0;
  std::int64_t received_before_ms = 0;
  std::optional<std::string> cursor;  // the decimal UID the page starts at
  std::size_t page_size = 1;
};

struct InvoicePageResult {
  std::vector<std::string> message_ids;  // in candidate order
  std::optional<std::string> next_cursor;
  std::uint64_t scanned = 0;
  bool operator==(const InvoicePageResult&) const = default;
};

// The account id, a NUL character and the folder key with A-Z folded.
std::string invoice_mailbox_key(std::string_view account_id, std::string_view folder_key);
void remember_invoice_mailbox(std::string_view account_id, std::string_view folder_key, std::string_view mailbox);
std::optional<std::string> remembered_invoice_mailbox(std::string_view account_id, std::string_view folder_key);

// The remembered mailbox first, its other spellings (ASCII case ignored)
// taken out of the candidates.
std::vector<std::string> invoice_mailbox_order(std::vector<std::string> candidates,
                                               const std::optional<std::string>& remembered);

// "SINCE <date> BEFORE <date>": a day of margin on each side of
// [after, before), the sums saturating; the exact window is applied to the
// fetched candidates.
std::string invoice_window_criteria(std::int64_t received_after_ms, std::int64_t received_before_ms);

// A decimal unsigned 32-bit number, a leading "+" allowed; anything else is
// no cursor.
std::optional<std::uint32_t> parse_invoice_cursor(const std::optional<std::string>& text);

// "all" alone when the account has an All mailbox; otherwise inbox, archive
// and the live dynamic folders, one key per mailbox (ASCII case ignored),
// with "inbox" always first.
std::expected<std::vector<std::string>, sync_types::SyncError> invoice_scan_folder_keys(db::Connection& conn,
                                                                                       std::string_view account_id);
std::expected<std::vector<std::string>, sync_types::SyncError> invoice_scan_folder_keys(std::string_view account_id);

// The local ids of stored candidates, looked up by account, mailbox, UID and
// the page's UIDVALIDITY (a row of an older generation with the same UID is
// another message).
std::expected<std::vector<std::string>, sync_types::SyncError> resolve_invoice_candidate_ids(
    db::Connection& conn, std::string_view account_id, std::string_view mailbox, std::uint32_t uidvalidity,
    const std::vector<imap_client::FetchedMessage>& candidates);

// Blocking: the IMAP page runs on a runtime of its own on this thread.
std::expected<InvoicePageResult, sync_types::SyncError> scan_invoice_candidates_page(
    const InvoicePageRequest& request);

}  // namespace pimo::sync_imap
