// One projected IMAP message into the store inside the caller's
// transaction: the message row, its thread row, its attachment rows, and
// the removal of older copies the new row supersedes; and the small page
// writer that stores a strictly projected page in one transaction.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.h"
#include "core/imap_client/fetched_message.h"
#include "core/sync_imap/message_content.h"
#include "core/sync_types.h"

namespace pimo::sync_imap {

// True when the row is new. Never begins, commits or rolls back.
std::expected<bool, sync_types::SyncError> persist_parsed_row(db::Connection& conn, const ParsedRow& row);

// (inserted, updated).
std::expected<std::pair<std::uint64_t, std::uint64_t>, sync_types::SyncError> persist_fetched_page(
    std::string_view account_id, std::string_view folder, std::string_view mailbox, std::uint32_t uidvalidity,
    const std::vector<imap_client::FetchedMessage>& messages);

}  // namespace pimo::sync_imap
