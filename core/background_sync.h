// The background sync scheduler: one receive worker per account that syncs.
#pragma once

#include <cstdint>

namespace pimo::background_sync {

struct RecoveryWakeCounts {
  std::uint64_t enabled_account_count = 0;  // known accounts with sync enabled
  std::uint64_t worker_signal_count = 0;    // of those, workers that took the wake
};

// After the computer wakes from sleep or its network returns: makes sure
// every account that syncs has its receive worker, wakes them all and
// answers the counts. Answers (0, 0) once termination has begun.
RecoveryWakeCounts wake_after_system_recovery();

}  // namespace pimo::background_sync
