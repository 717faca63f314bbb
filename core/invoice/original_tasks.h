// The state of an invoice's own files, one task per mail source of a file:
// saved, queued to be fetched again, or blocked until a later success. The
// task "@remote" stands for the files behind a message's download links,
// "@body" for the message body itself.
//
// Synchronous store functions over an open connection; callers run them on
// the blocking pool (db::spawn_db). Errors are the database's text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pimo::db {
class Connection;
}

namespace pimo::invoice::original_tasks {

inline constexpr std::string_view kRemoteTask = "@remote";
inline constexpr std::string_view kBodyTask = "@body";
inline constexpr std::int64_t kRetryDelayMs = 60'000;
inline constexpr std::string_view kBackfillCursorKey = "original-link-backfill:fapiao-2";
inline constexpr std::string_view kBackfillComplete = "@complete";
inline constexpr int kBackfillBatch = 32;

// The state a fetch outcome leaves: "saved", "blocked" for the classes that
// a retry cannot mend, otherwise "queued".
std::string_view state_for(bool saved, const std::optional<std::string>& error_class);

// A task that is not saved is due again after `retry_delay_ms` (at least
// kRetryDelayMs).
std::expected<void, std::string> record(db::Connection& conn, std::string_view account_id, std::string_view message_id,
                                        std::string_view attachment_id, bool saved,
                                        const std::optional<std::string>& error_class, std::int64_t now_ms,
                                        std::int64_t retry_delay_ms = kRetryDelayMs);

// Re-opens the tasks of a stored file of the invoice that has gone missing,
// and clears the attachments' reference to it.
std::expected<void, std::string> invalidate(db::Connection& conn, std::string_view invoice_id,
                                            std::string_view blob_sha256, std::int64_t now_ms);

// One batch of the walk over invoice sources that opens "@remote" tasks for
// invoices without a PDF whose mail carries a download link; the number of
// tasks opened.
std::expected<int, std::string> rediscover_missing_links(db::Connection& conn, std::int64_t now_ms);

// {"pendingCount","blockedCount","state"} of the invoice's tasks.
std::expected<nlohmann::json, std::string> health(db::Connection& conn, std::string_view invoice_id);

}  // namespace pimo::invoice::original_tasks
