// The Gmail sync engine's account sync run: the two entries through which a
// run starts, each framed by the start and finish steps. A run bootstraps
// an account without a history id; with one it replays the history since
// then (or advances the reconciliation in progress by one step).
//
// The receive context carries a background run's cancellation token down to
// every Gmail request of the run: once it is cancelled no further request
// is sent, a running transfer or wait is abandoned, and the run ends
// Cancelled. Without one (the foreground refresh) a run is never cancelled.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/sync_gmail/api.h"
#include "core/sync_gmail/run_steps.h"

namespace pimo::sync_gmail {

inline constexpr std::int64_t kDefaultSyncWindowDays = 30;

boost::asio::awaitable<RunResult> incremental_sync(std::string account_id, api::ReceiveContext context = {});
boost::asio::awaitable<RunResult> bootstrap_sync(std::string account_id, std::int64_t window_days, bool backfill,
                                                 api::ReceiveContext context = {});

}  // namespace pimo::sync_gmail
