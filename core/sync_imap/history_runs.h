// A history load as a sync run of its own (pass lock, run records, sync
// events), optionally after a history reset that moves the folder's
// cursors back to the oldest cached message.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "core/db.h"
#include "core/sync_imap/history_paging.h"

namespace pimo::sync_imap {

// "inbox", "sent", "drafts", "trash", "spam", "archive" or "imap:..." after
// trimming and lower-casing.
bool history_reset_key_accepted(std::string_view folder);

// Blocking.
HistoryResult sync_folder(std::string_view account_id, std::string_view folder, std::size_t page_size, bool reset);

// The reset alone, in one transaction.
std::expected<void, sync_types::SyncError> reset_imap_history(std::string_view account_id, std::string_view folder);

}  // namespace pimo::sync_imap
