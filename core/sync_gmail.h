// The Gmail sync engine's account sync run: the two entries through which a
// run starts, each framed by the start and finish steps. A run bootstraps
// an account without a history id; with one it replays the history (not
// available in this build yet).
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/sync_gmail/run_steps.h"

namespace pimo::sync_gmail {

inline constexpr std::int64_t kDefaultSyncWindowDays = 30;
inline constexpr std::string_view kIncrementalUnavailable = "Gmail incremental sync is not available in this build yet";

boost::asio::awaitable<RunResult> incremental_sync(std::string account_id);
boost::asio::awaitable<RunResult> bootstrap_sync(std::string account_id, std::int64_t window_days, bool backfill);

}  // namespace pimo::sync_gmail
