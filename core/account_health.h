// The in-memory health state of the accounts: one snapshot per known
// account in a process-wide map behind a reader-writer lock. So far the
// snapshot carries the account's profile switch that background sync asks
// about.
#pragma once

#include <cstddef>
#include <expected>
#include <mutex>
#include <shared_mutex>
#include <span>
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

// Rebuilds the map from the store for these accounts, replacing it whole (a
// later duplicate id replaces the earlier one); answers the number of
// snapshots. Fails, leaving the map as it was, only when no connection can be
// had; a profile that cannot be read leaves that account at the defaults.
// Blocking: runs at core creation, before any worker asks.
std::expected<std::size_t, std::string> rehydrate_ids(std::span<const std::string> ids);

// The snapshot's sync switch; for an account without a snapshot the
// account_profile row's sync_enabled (non-zero is true). True when there is
// no row or the store cannot be read.
bool is_sync_enabled(std::string_view account_id);

}  // namespace pimo::account_health
