// The in-memory health state of the accounts: one snapshot per known
// account in a process-wide map behind a reader-writer lock. So far the
// snapshot carries the account's profile switch that background sync asks
// about.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/process_state.h"

namespace pimo::account_health {

struct HealthProfile {
  bool sync_enabled = true;
};

struct HealthSnapshot {
  std::string account_id;
  HealthProfile profile;
};

using HealthMap = process_state::AccountTable<HealthSnapshot>::Map;

// A held lock of the health map with access to it.
template <class Lock, class Map>
class Guarded {
 public:
  Guarded(Lock lock, Map& map) : lock_(std::move(lock)), map_(&map) {}
  Map& operator*() const { return *map_; }
  Map* operator->() const { return map_; }

 private:
  Lock lock_;
  Map* map_;
};
using ReadGuard = Guarded<std::shared_lock<std::shared_mutex>, const HealthMap>;
using WriteGuard = Guarded<std::unique_lock<std::shared_mutex>, HealthMap>;

ReadGuard read_health_state();
WriteGuard write_health_state();

// The snapshot's sync switch; for an account without a snapshot the
// account_profile row's sync_enabled (non-zero is true). True when there is
// no row or the store cannot be read.
bool is_sync_enabled(std::string_view account_id);

}  // namespace pimo::account_health
