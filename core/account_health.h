// The in-memory health state of the accounts: one snapshot per known account
// (who it is, its profile settings, the state of its last sync, counts of
// pending, conflicted and failed work) in a process-wide map behind a
// reader-writer lock. Rebuilt from the store at start-up, kept current by the
// update operations below, rendered for "account.health" without database
// work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/account.h"
#include "core/account_profile.h"
#include "core/db.h"
#include "core/process_state.h"
#include "core/sync_types.h"

namespace pimo::account_health {

struct HealthState {
  std::optional<std::string> history_id;
  std::int64_t inbox_unread = 0;
  std::int64_t inbox_total = 0;
  std::optional<std::int64_t> last_sync_started_ms;
  std::optional<std::int64_t> last_sync_completed_ms;
  std::optional<std::string> last_sync_status;
  std::optional<std::string> last_sync_error;
  std::int64_t storage_bytes = 0;

  // Keys in byte order; "nextRetryAtMs" is the snapshot's to add.
  nlohmann::json to_json() const;
  bool operator==(const HealthState&) const = default;
};

struct HealthProfile {
  std::optional<std::string> display_name_override;
  std::optional<std::string> accent_color;
  std::optional<std::string> signature_html;
  std::int64_t sync_window_days = 30;
  std::int64_t sort_order = 0;
  bool is_default_sender = false;
  bool sync_enabled = true;
  bool show_in_all_inboxes = true;

  nlohmann::json to_json() const;
  bool operator==(const HealthProfile&) const = default;
};

struct HealthSnapshot {
  std::string account_id;
  std::optional<std::string> provider;
  std::optional<std::string> identity;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;
  std::optional<std::int64_t> expires_at_ms;
  bool refresh_token_present = false;
  HealthState state;
  HealthProfile profile;
  std::optional<std::string> draft_sync_status;
  std::optional<std::string> draft_sync_error;
  std::int64_t pending_modify_count = 0;
  std::int64_t conflicted_modify_count = 0;
  std::int64_t failed_modify_count = 0;
  std::int64_t pending_draft_count = 0;
  std::int64_t conflicted_draft_count = 0;
  std::int64_t failed_draft_count = 0;
  std::int64_t mailbox_sync_failure_count = 0;
  std::int64_t pending_receive_failure_count = 0;
  std::int64_t blocked_receive_failure_count = 0;

  // Keys in byte order; the state carries "nextRetryAtMs", the time the
  // account's receive worker tries again, as the caller gives it.
  nlohmann::json to_json(std::optional<std::int64_t> next_retry_at_ms) const;
  bool operator==(const HealthSnapshot&) const = default;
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
// The account's snapshot in a map held for writing, inserted as the
// default one when missing.
HealthSnapshot& entry(HealthMap& map, std::string_view account_id);

// ---- Readers ------------------------------------------------------------------

std::optional<HealthSnapshot> snapshot_one(std::string_view account_id);
// The time an account's receive worker tries again (epoch ms), if any.
using RetryTimeOf = std::function<std::optional<std::int64_t>(std::string_view account_id)>;

// One object per id, in the order given; an id without a snapshot renders
// as the default snapshot of that id.
nlohmann::json snapshot_ids_as_json(std::span<const std::string> ids, const RetryTimeOf& next_retry_at_ms);

// The snapshot's sync switch; for an account without a snapshot the
// account_profile row's sync_enabled (non-zero is true). True when there is
// no row or the store cannot be read.
bool is_sync_enabled(std::string_view account_id);
std::optional<std::int64_t> get_sync_window_days(std::string_view account_id);

struct Counts3 {
  std::int64_t pending = 0;
  std::int64_t conflicted = 0;
  std::int64_t failed = 0;
};
// Distinct draft groups of the account's composer drafts by sync state.
db::SqlResult<Counts3> read_draft_counts(db::Connection& conn, std::string_view account_id);
// (pending, blocked) receive failures over the Gmail and IMAP retry tables.
db::SqlResult<std::pair<std::int64_t, std::int64_t>> read_receive_failure_counts(db::Connection& conn,
                                                                                  std::string_view account_id);

// ---- Rebuild ------------------------------------------------------------------

// Rebuilds the map from the registry and the store for these accounts,
// replacing it whole (a later duplicate id replaces the earlier one);
// answers the number of snapshots. Fails, leaving the map as it was, only
// when no connection can be had; a part that cannot be read stays at its
// defaults. Blocking.
std::expected<std::size_t, std::string> rehydrate_ids(std::span<const std::string> ids);

// ---- Updates (an account without a snapshot gets the default one first) ----

void on_sync_started(std::string_view account_id, std::int64_t started_ms);
void on_sync_completed(std::string_view account_id, std::int64_t completed_ms, std::string status,
                       std::optional<std::string> error);
void on_sync_state_updated(std::string_view account_id, std::optional<std::string> history_id,
                           std::optional<std::int64_t> inbox_unread, std::optional<std::int64_t> inbox_total,
                           std::string status, std::optional<std::string> error);
// The number of the account's failing IMAP folders (negative as 0).
void set_mailbox_sync_failure_count(std::string_view account_id, std::int64_t count);
// The stored size of the account's mail (db_stored_size.h; negative as 0).
void set_storage_bytes(std::string_view account_id, std::int64_t bytes);
// Reads the account's pending and blocked receive failures into its health
// state; Db "read receive failure health counts: " + cause on failure.
std::expected<void, sync_types::SyncError> refresh_receive_failure_counts(std::string_view account_id);
void on_cache_rebuilt(std::string_view account_id);
void on_account_upserted(const account::IdentityFields& fields);
void on_profile_patched(std::string_view account_id, const account::ProfilePatch& patch);
void on_default_sender_changed(std::string_view account_id);
void on_account_removed(std::string_view account_id);
void set_draft_scan_state(std::string_view account_id, std::string status, std::optional<std::string> error);
void set_draft_scan_error_if_empty(std::string_view account_id, std::string error);
// Re-reads the account's draft counts on the blocking pool; negative counts
// are stored as 0. The error text when they could not be read.
boost::asio::awaitable<std::expected<void, std::string>> refresh_draft_counts(std::string account_id);
// The same on a connection the caller already holds (blocking), for a store
// step that recounts right after its own commit.
std::expected<void, std::string> refresh_draft_counts_in_connection(db::Connection& conn, std::string_view account_id);

}  // namespace pimo::account_health
