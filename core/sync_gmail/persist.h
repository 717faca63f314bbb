// One metadata batch into the store, inside the caller's transaction: the
// fetched messages upserted (their retry entries cleared), gone messages
// removed with their attachments, reconciliation marks and retry entries
// (their threads rebuilt), failed messages queued for a later retry with a
// growing delay and blocked after seven attempts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/db.h"
#include "core/sync_gmail/metadata.h"
#include "core/sync_gmail/upsert.h"

namespace pimo::sync_gmail {

inline constexpr std::int64_t kRetryBaseDelayMs = 60'000;
inline constexpr std::int64_t kRetryMaxDelayMs = 900'000;
inline constexpr std::int64_t kRetryBlockAfterAttempts = 7;

// The status and next attempt time of a message's `attempt`-th failure.
struct RetrySchedule {
  std::string status;  // "pending" or "blocked"
  std::optional<std::int64_t> next_attempt_at_ms;
};
RetrySchedule metadata_retry_schedule(std::int64_t attempt, std::int64_t now_ms);

std::expected<MetadataPersistOutcome, std::string> persist_metadata_batch(
    db::Connection& conn, std::string_view account_id, std::string_view source_kind, std::string_view folder_key,
    const metadata::GmailMetadataBatch& batch, const std::optional<std::string>& reconcile_run_id, std::int64_t now_ms);

// Thread rows (and their full-text rows) rebuilt from their newest remaining
// message; a thread without messages is gone.
std::expected<void, std::string> rebuild_gmail_thread_projections(db::Connection& conn, std::string_view account_id,
                                                                  const std::set<std::string>& thread_ids);

}  // namespace pimo::sync_gmail
