#include "core/account_health.h"

#include <optional>

#include "core/db.h"

namespace pimo::account_health {

namespace {

struct Store {
  std::shared_mutex mutex;
  HealthMap snapshots;
};

Store& store() {
  // Leaked: read by core threads until the process ends.
  static Store* s = new Store();
  return *s;
}

}  // namespace

ReadGuard read_health_state() {
  auto& s = store();
  return ReadGuard(std::shared_lock(s.mutex), s.snapshots);
}

WriteGuard write_health_state() {
  auto& s = store();
  return WriteGuard(std::unique_lock(s.mutex), s.snapshots);
}

std::expected<std::size_t, std::string> rehydrate_ids(std::span<const std::string> ids) {
  auto conn = db::conn();
  if (!conn) return std::unexpected(conn.error());
  HealthMap rebuilt;
  rebuilt.reserve(ids.size());
  for (const std::string& id : ids) {
    HealthSnapshot snapshot{id, {}};
    auto enabled = (*conn)->query_int64("SELECT sync_enabled FROM account_profile WHERE account_id = ?1", id);
    if (enabled) snapshot.profile.sync_enabled = *enabled == 1;
    rebuilt.insert_or_assign(id, std::move(snapshot));
  }
  const std::size_t count = rebuilt.size();
  {
    auto state = write_health_state();
    *state = std::move(rebuilt);
  }
  return count;
}

bool is_sync_enabled(std::string_view account_id) {
  std::optional<bool> held;
  {
    auto state = read_health_state();
    if (auto it = state->find(account_id); it != state->end()) held = it->second.profile.sync_enabled;
  }
  if (held) return *held;
  auto conn = db::conn();
  if (!conn) return true;
  auto value = (*conn)->query_int64("SELECT sync_enabled FROM account_profile WHERE account_id = ?1", account_id);
  return !value || *value != 0;
}

}  // namespace pimo::account_health
