#include "core/background_sync.h"

namespace pimo::background_sync {

// No receive workers run yet: there is no worker to start or to wake.
RecoveryWakeCounts wake_after_system_recovery() { return RecoveryWakeCounts{}; }

}  // namespace pimo::background_sync
