// The frame of every IMAP sync run of an account: the per-account pass lock,
// the run's summary, the start and completion records in account_state, the
// partial result of failed mailbox folders, and the outcome events.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.h"
#include "core/sync_types.h"

namespace pimo::sync_imap {

struct SyncSummary {
  std::vector<events::NotificationTarget> notification_targets;
  std::optional<std::string> warning;
  std::uint64_t added = 0;
  std::uint64_t inbox_added = 0;
  std::uint64_t notification_inbox_added = 0;
  std::uint64_t modified = 0;
  std::uint64_t deleted = 0;
  std::uint64_t fetched = 0;
  std::uint64_t processed = 0;
  bool bootstrapped = false;
};

using SyncResult = std::expected<SyncSummary, sync_types::SyncError>;

// The summary as the provider-neutral report of a receive run (processed
// carries the fetched count; there is no total for an IMAP pass).
sync_types::SyncReport to_sync_report(SyncSummary summary);

// The account's pass lock; the registry keeps it only while someone holds it.
std::shared_ptr<std::mutex> account_sync_lock(std::string_view account_id);

std::expected<void, sync_types::SyncError> record_sync_start(std::string_view account_id);
// The account's stored size (db_stored_size.h) into account_state and its
// health; a failure leaves both as they were.
void refresh_stored_size(std::string_view account_id);
// The run's end: the stored size, the failed folders, the outcome.
SyncResult finish_sync_run(std::string_view account_id, SyncResult pass);
std::expected<void, sync_types::SyncError> emit_sync_outcome(std::string_view account_id, const SyncResult& result);
std::expected<void, sync_types::SyncError> record_sync_completion(std::string_view account_id, std::string_view status,
                                                                  const std::optional<std::string>& error);
// Distinct lower-cased folder keys of the account's failing non-retired rows.
std::expected<std::vector<std::string>, sync_types::SyncError> failed_mailbox_roles(std::string_view account_id);
// "IMAP_PARTIAL_MAILBOX_FAILURE count=N roles=a,b" (keys sorted, deduplicated).
std::string partial_mailbox_failure_text(std::vector<std::string> keys);

}  // namespace pimo::sync_imap
