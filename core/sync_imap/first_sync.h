// The first sync of an IMAP account: for every mailbox of the sync plan
// the newest messages within a window of days, stored with the mailbox
// state and the history cursor below which older mail is paged in later.
// Blocking: callers run these on a blocking thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sync_imap/run_bookkeeping.h"

namespace pimo::sync_imap {

inline constexpr std::size_t kFirstSyncWindowCap = 20;
// The window of the first sync that follows a generation change found while
// paging history.
inline constexpr std::int64_t kGenerationRefillWindowDays = 30;

// "SINCE dd-Mon-yyyy" of now minus max(window days, 1) days.
std::string first_sync_criteria(std::int64_t now_seconds, std::int64_t window_days);

// The "mail.threadsChanged" payload of a run's summary.
events::ThreadsChangedSummary threads_changed_summary(const SyncSummary& summary);

// The full first sync and the Inbox-only one, each one sync run under the
// account's pass lock.
SyncResult bootstrap_sync(std::string_view account_id, std::int64_t window_days);
SyncResult bootstrap_inbox_sync(std::string_view account_id, std::int64_t window_days);

// The body of both, without lock or run records; the caller holds the pass
// lock.
SyncResult bootstrap_mailbox_windows(std::string_view account_id, std::int64_t window_days, bool full);

}  // namespace pimo::sync_imap
