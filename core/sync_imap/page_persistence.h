// Receive failures of single messages (a growing retry delay until they
// are blocked) and the page writer of the history and first-sync windows.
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
#include "core/sync_imap/message_content.h"
#include "core/sync_types.h"

namespace pimo::sync_imap {

struct RetryStep {
  std::string status;  // "pending" or "blocked"
  std::optional<std::int64_t> next_attempt_at_ms;
};
// Attempt n (1..7) is pending, due now + 30 s × 2^n (saturating); attempt 8
// and later are blocked.
RetryStep retry_step(std::int64_t attempt, std::int64_t now_ms);

// Inside the caller's transaction.
std::expected<void, sync_types::SyncError> record_mime_failure(db::Connection& conn, std::string_view account_id,
                                                               std::string_view mailbox, std::uint32_t uidvalidity,
                                                               std::uint32_t uid, std::string_view error_class,
                                                               std::int64_t now_ms);

struct PageOutcome {
  std::uint64_t inserted = 0;
  std::uint64_t updated = 0;
  std::uint64_t incomplete = 0;
  std::uint64_t blocked = 0;
};

// The page cache of a write of `rows` messages (KiB): about what the rows'
// index pages take, within a bound; below the default for small pages.
std::int64_t page_write_cache_kib(std::size_t rows);

// The projected rows of one page, their receive failures and the page's
// thread full-text rows, inside the caller's IMMEDIATE transaction (stored
// rows are read before they are written).
std::expected<PageOutcome, sync_types::SyncError> store_projected_page(db::Connection& conn,
                                                                       std::string_view account_id,
                                                                       std::string_view folder,
                                                                       std::string_view mailbox,
                                                                       std::uint32_t uidvalidity,
                                                                       const message_content::Projection& projection);

// Projection, then store_projected_page in a transaction of its own.
std::expected<PageOutcome, sync_types::SyncError> persist_imap_page(
    db::Connection& conn, std::string_view account_id, std::string_view folder, std::string_view mailbox,
    std::uint32_t uidvalidity, const std::vector<imap_client::FetchedMessage>& messages);
std::expected<PageOutcome, sync_types::SyncError> persist_imap_page(
    std::string_view account_id, std::string_view folder, std::string_view mailbox, std::uint32_t uidvalidity,
    const std::vector<imap_client::FetchedMessage>& messages);

}  // namespace pimo::sync_imap
