// Older history of one logical folder, one page at a time below the history
// cursor of its mailbox, with the journal of messages whose metadata the
// server did not deliver and the check that the store covers the whole
// mailbox once the cursor reaches the bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/sync_imap/run_bookkeeping.h"

namespace pimo::sync_imap {

struct ImapHistoryOutcome {
  SyncSummary summary;
  bool has_more = false;
};
using HistoryResult = std::expected<ImapHistoryOutcome, sync_types::SyncError>;

struct ImapHistoryState {
  std::optional<std::uint32_t> cursor;  // only 1..4,294,967,295
  std::int64_t uidvalidity = 0;
  std::int64_t last_uid = 0;
  bool row_exists = false;
  bool complete = false;
  bool operator==(const ImapHistoryState&) const = default;
};

// The caller holds the account's pass lock.
HistoryResult load_more_inner_with_cancellation(std::string_view account_id, std::string_view folder,
                                                std::size_t page_size);

// Never fails: an unknown account or provider, or a folder without
// mailboxes, has no more history.
bool has_more_history(std::string_view account_id, std::string_view folder);

// A missing row and every read failure give the empty state.
ImapHistoryState read_history_state(std::string_view account_id, std::string_view mailbox);

// The pooled form commits on its own; the other writes inside the caller's
// transaction.
std::expected<void, sync_types::SyncError> persist_history_cursor(db::Connection& conn, std::string_view account_id,
                                                                  std::string_view mailbox, std::string_view folder,
                                                                  std::uint32_t uidvalidity, std::uint32_t last_uid,
                                                                  std::optional<std::uint32_t> cursor, bool complete);
std::expected<void, sync_types::SyncError> persist_history_cursor(std::string_view account_id,
                                                                  std::string_view mailbox, std::string_view folder,
                                                                  std::uint32_t uidvalidity, std::uint32_t last_uid,
                                                                  std::optional<std::uint32_t> cursor, bool complete);

// Distinct UIDs of the generation stored as messages or as receive failures.
std::expected<std::uint64_t, sync_types::SyncError> count_known_imap_uids(db::Connection& conn,
                                                                          std::string_view account_id,
                                                                          std::string_view mailbox,
                                                                          std::uint32_t uidvalidity);
std::expected<std::uint64_t, sync_types::SyncError> count_known_imap_uids(std::string_view account_id,
                                                                          std::string_view mailbox,
                                                                          std::uint32_t uidvalidity);

// A "metadata_unavailable" receive failure per UID, inside the caller's
// IMMEDIATE transaction (each failure row is read before it is written).
std::expected<void, sync_types::SyncError> record_metadata_failures(db::Connection& conn,
                                                                    std::string_view account_id,
                                                                    std::string_view mailbox,
                                                                    std::uint32_t uidvalidity,
                                                                    const std::vector<std::uint32_t>& uids);
// record_metadata_failures in one transaction of its own. The pooled form
// then refreshes the account's receive-failure health counts.
std::expected<void, sync_types::SyncError> journal_metadata_failures(db::Connection& conn,
                                                                     std::string_view account_id,
                                                                     std::string_view mailbox,
                                                                     std::uint32_t uidvalidity,
                                                                     const std::vector<std::uint32_t>& uids);
std::expected<void, sync_types::SyncError> journal_metadata_failures(std::string_view account_id,
                                                                     std::string_view mailbox,
                                                                     std::uint32_t uidvalidity,
                                                                     const std::vector<std::uint32_t>& uids);

// The pure decisions of one page: more history remains while the store
// covers fewer UIDs than the server reports or the page gives a next
// cursor; coverage is incomplete when the cursor reached the bottom short
// of the server's count.
struct HistoryVerdict {
  bool has_more = false;
  bool coverage_incomplete = false;
  bool operator==(const HistoryVerdict&) const = default;
};
HistoryVerdict history_verdict(std::uint64_t known, std::uint32_t server_count,
                               std::optional<std::uint32_t> next_cursor);

}  // namespace pimo::sync_imap
