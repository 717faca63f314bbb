/*
 * Keeps a process-wide, in-memory map from account id to a health snapshot (identity, profile,
 * sync state and failure counts) and turns snapshots into JSON. rehydrate_ids fills the map from
 * the database and the account registry, and the on_, set_ and refresh_ functions then patch
 * single entries as events arrive. Reads take a shared lock on one mutex and writes take an
 * exclusive one. That mutex is not recursive, so code holding a guard must not call another
 * function here that locks. The slow rebuild and count queries run before the write lock is taken,
 * so readers don't wait on them.
 */
#include "core/account_health.h"

#include <algorithm>

#include "core/db.h"
#include "core/db_spawn.h"
#include "core/text.h"

namespace pimo::account_health {

namespace {

using nlohmann::json;

// The mutex guards the map and every snapshot inside it. Code below reaches the map through the
// read and write guards, which pair the lock with the map.
struct Store {
  std::shared_mutex mutex;
  HealthMap snapshots;
};

Store& store() {
  // Leaked: read by core threads until the process ends.
  static Store* s = new Store();
  return *s;
}

// An absent value becomes JSON null instead of a missing key, so the objects built below have the
// same set of keys for every account.
json text_or_null(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }
json int_or_null(const std::optional<std::int64_t>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

// Finds the snapshot for an id or inserts a default one that carries the id. The key string is
// built only when the id is missing. The returned reference points into the map, so the caller
// must hold the write lock for as long as it uses it.
HealthSnapshot& entry(HealthMap& map, std::string_view account_id) {
  auto it = map.find(account_id);
  if (it == map.end()) {
    HealthSnapshot fresh;
    fresh.account_id = std::string(account_id);
    it = map.emplace(fresh.account_id, std::move(fresh)).first;
  }
  return it->second;
}

namespace {

// Runs change on one account's snapshot under the exclusive lock, which is held until change
// returns. Keep the callback short and free of calls that lock this store again, since that would
// deadlock. An unknown id gets a fresh entry, so an event may arrive before the account has been
// loaded.
template <class F>
void update(std::string_view account_id, F&& change) {
  auto state = write_health_state();
  change(entry(*state, account_id));
}

// A failed query and a missing row both yield the default profile, so the caller can't tell them
// apart. The numeric indexes below follow the order of the SELECT list; change both together.
HealthProfile read_profile(db::Connection& conn, std::string_view id) {
  HealthProfile profile;
  auto stmt = conn.prepare_cached(
      "SELECT display_name_override, accent_color, sync_window_days, is_default_sender, sync_enabled, "
      "show_in_all_inboxes, sort_order, signature_html FROM account_profile WHERE account_id = ?1");
  if (!stmt) return profile;
  stmt->bind(1, id);
  auto row = stmt->step();
  if (!row || !*row) return profile;
  profile.display_name_override = stmt->optional_text_at(0);
  profile.accent_color = stmt->optional_text_at(1);
  profile.sync_window_days = stmt->int64_at(2);
  profile.is_default_sender = stmt->int64_at(3) == 1;
  profile.sync_enabled = stmt->int64_at(4) == 1;
  profile.show_in_all_inboxes = stmt->int64_at(5) == 1;
  profile.sort_order = stmt->int64_at(6);
  profile.signature_html = stmt->optional_text_at(7);
  return profile;
}

// Tallies queued changes in one scan. Rows with statuses pending, retryable and conflicted give 2,
// 1 and 0. SUM over no rows is NULL, hence the COALESCE to 0. On a failed query the counts in s
// stay as they were.
void read_modify_counts(db::Connection& conn, std::string_view id, HealthSnapshot& s) {
  auto stmt = conn.prepare_cached(
      "SELECT "
      "COALESCE(SUM(CASE WHEN status IN ('pending', 'submitting', 'retryable') THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN status = 'conflicted' THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN status = 'permanent_failure' THEN 1 ELSE 0 END), 0) "
      "FROM pending_modify_ops WHERE account_id = ?1");
  if (!stmt) return;
  stmt->bind(1, id);
  auto row = stmt->step();
  if (!row || !*row) return;
  s.pending_modify_count = stmt->int64_at(0);
  s.conflicted_modify_count = stmt->int64_at(1);
  s.failed_modify_count = stmt->int64_at(2);
}

// Counts folders, not rows: names are lowercased first, so failing rows for "INBOX" and "Inbox"
// count as one. Retired mailboxes, blank folder names and blank errors are left out.
void read_mailbox_failures(db::Connection& conn, std::string_view id, HealthSnapshot& s) {
  auto count = conn.query_int64(
      "SELECT COUNT(DISTINCT lower(logical_folder)) FROM imap_mailbox_state WHERE account_id = ?1 "
      "AND dynamic_retired_at_ms IS NULL AND last_error IS NOT NULL AND trim(last_error) <> '' "
      "AND trim(logical_folder) <> ''",
      id);
  if (count) s.mailbox_sync_failure_count = *count;
}

// Merges three scan tables and keeps the row updated last, so status and error come from the same
// source. The inspection table's status is derived from its failure code: no code reads as idle, a
// code reads as running. If its row was updated at 200 with a code and the others at 100, the
// result is running plus that code.
void read_draft_sync_status(db::Connection& conn, std::string_view id, HealthSnapshot& s) {
  auto stmt = conn.prepare_cached(
      "SELECT status, code FROM ("
      "SELECT status, last_failure_code AS code, updated_at_ms FROM draft_provider_scan_state WHERE account_id = ?1 "
      "UNION ALL SELECT status, last_failure_code, updated_at_ms FROM imap_draft_scan_state WHERE account_id = ?1 "
      "UNION ALL SELECT CASE WHEN last_failure_code IS NULL THEN 'idle' ELSE 'running' END, last_failure_code, "
      "updated_at_ms FROM imap_draft_inspection_state WHERE account_id = ?1"
      ") ORDER BY updated_at_ms DESC LIMIT 1");
  if (!stmt) return;
  stmt->bind(1, id);
  auto row = stmt->step();
  if (!row || !*row) return;
  s.draft_sync_status = stmt->optional_text_at(0);
  s.draft_sync_error = stmt->optional_text_at(1);
}

// NULL counts and storage size become 0, while NULL timestamps and texts stay absent, so a sync
// that never ran can be told from one at time zero. Without a row the default state is kept.
void read_sync_state(db::Connection& conn, std::string_view id, HealthSnapshot& s) {
  auto stmt = conn.prepare_cached(
      "SELECT history_id, inbox_unread_count, inbox_total_count, last_sync_started_ms, last_sync_completed_ms, "
      "last_sync_status, last_sync_error, storage_bytes FROM account_state WHERE account_id = ?1");
  if (!stmt) return;
  stmt->bind(1, id);
  auto row = stmt->step();
  if (!row || !*row) return;
  s.state.history_id = stmt->optional_text_at(0);
  s.state.inbox_unread = stmt->optional_int64_at(1).value_or(0);
  s.state.inbox_total = stmt->optional_int64_at(2).value_or(0);
  s.state.last_sync_started_ms = stmt->optional_int64_at(3);
  s.state.last_sync_completed_ms = stmt->optional_int64_at(4);
  s.state.last_sync_status = stmt->optional_text_at(5);
  s.state.last_sync_error = stmt->optional_text_at(6);
  s.state.storage_bytes = stmt->optional_int64_at(7).value_or(0);
}

// Builds a whole snapshot from the registry and the database without touching the shared map, so
// it needs no health lock. Each source is optional: one that fails leaves its fields at their
// defaults and the rest are still read. One broken query therefore doesn't cost the account its
// snapshot.
HealthSnapshot rebuild_one(db::Connection& conn, const std::string& id) {
  HealthSnapshot s;
  s.account_id = id;
  if (auto fields = account::identity_fields_for(id)) {
    s.identity = fields->identity;
    s.display_name = fields->display_name;
    s.avatar_url = fields->avatar_url;
    s.expires_at_ms = fields->expires_at_ms;
    s.refresh_token_present = fields->refresh_token_present;
  }
  if (auto lookup = account::lookup_account(id)) s.provider = lookup->provider;
  s.profile = read_profile(conn, id);
  read_modify_counts(conn, id, s);
  if (auto drafts = read_draft_counts(conn, id)) {
    s.pending_draft_count = drafts->pending;
    s.conflicted_draft_count = drafts->conflicted;
    s.failed_draft_count = drafts->failed;
  }
  read_mailbox_failures(conn, id, s);
  if (auto receive = read_receive_failure_counts(conn, id)) {
    s.pending_receive_failure_count = receive->first;
    s.blocked_receive_failure_count = receive->second;
  }
  read_draft_sync_status(conn, id, s);
  read_sync_state(conn, id, s);
  return s;
}

}  // namespace

json HealthState::to_json() const {
  return json{{"historyId", text_or_null(history_id)},
              {"inboxTotal", inbox_total},
              {"inboxUnread", inbox_unread},
              {"lastSyncCompletedMs", int_or_null(last_sync_completed_ms)},
              {"lastSyncError", text_or_null(last_sync_error)},
              {"lastSyncStartedMs", int_or_null(last_sync_started_ms)},
              {"lastSyncStatus", text_or_null(last_sync_status)},
              {"storageBytes", storage_bytes}};
}

json HealthProfile::to_json() const {
  return json{{"accentColor", text_or_null(accent_color)},
              {"displayNameOverride", text_or_null(display_name_override)},
              {"isDefaultSender", is_default_sender},
              {"showInAllInboxes", show_in_all_inboxes},
              {"signatureHtml", text_or_null(signature_html)},
              {"sortOrder", sort_order},
              {"syncEnabled", sync_enabled},
              {"syncWindowDays", sync_window_days}};
}

// The retry time is not stored in the snapshot. The caller passes it in, and it is placed inside
// the nested state object, not at the top level.
json HealthSnapshot::to_json(std::optional<std::int64_t> next_retry_at_ms) const {
  json state_json = state.to_json();
  state_json["nextRetryAtMs"] = int_or_null(next_retry_at_ms);
  return json{{"accountId", account_id},
              {"avatarUrl", text_or_null(avatar_url)},
              {"blockedReceiveFailureCount", blocked_receive_failure_count},
              {"conflictedDraftCount", conflicted_draft_count},
              {"conflictedModifyCount", conflicted_modify_count},
              {"displayName", text_or_null(display_name)},
              {"draftSyncError", text_or_null(draft_sync_error)},
              {"draftSyncStatus", text_or_null(draft_sync_status)},
              {"expiresAtMs", int_or_null(expires_at_ms)},
              {"failedDraftCount", failed_draft_count},
              {"failedModifyCount", failed_modify_count},
              {"identity", text_or_null(identity)},
              {"mailboxSyncFailureCount", mailbox_sync_failure_count},
              {"pendingDraftCount", pending_draft_count},
              {"pendingModifyCount", pending_modify_count},
              {"pendingReceiveFailureCount", pending_receive_failure_count},
              {"profile", profile.to_json()},
              {"provider", text_or_null(provider)},
              {"refreshTokenPresent", refresh_token_present},
              {"state", std::move(state_json)}};
}

// The shared lock is taken before the guard is built and moves into it, so the map stays readable
// for the guard's lifetime. Several readers may hold one at once. Bind the guard to a named
// variable to keep the lock beyond a single expression.
ReadGuard read_health_state() {
  auto& s = store();
  return ReadGuard(std::shared_lock(s.mutex), s.snapshots);
}

WriteGuard write_health_state() {
  auto& s = store();
  return WriteGuard(std::unique_lock(s.mutex), s.snapshots);
}

// Returns a copy, so the caller can keep using it after the lock is released. It won't see later
// updates.
std::optional<HealthSnapshot> snapshot_one(std::string_view account_id) {
  auto state = read_health_state();
  if (auto it = state->find(account_id); it != state->end()) return it->second;
  return std::nullopt;
}

// Gives one row per requested id, in the order asked, repeating duplicates. The callback runs
// while the shared lock is held, so it must not call anything that writes to this store.
json snapshot_ids_as_json(std::span<const std::string> ids, const RetryTimeOf& next_retry_at_ms) {
  json rows = json::array();
  auto state = read_health_state();
  for (const std::string& id : ids) {
    if (auto it = state->find(id); it != state->end()) {
      rows.push_back(it->second.to_json(next_retry_at_ms(id)));
    } else {
      // An id not in the map still gets a row with default values, so the result lines up with the
      // input. The map itself isn't changed, as only a read lock is held.
      HealthSnapshot fresh;
      fresh.account_id = id;
      rows.push_back(fresh.to_json(next_retry_at_ms(id)));
    }
  }
  return rows;
}

// Answers from memory when the account is loaded, otherwise asks the database. With no connection,
// a failed query or no profile row the answer is true, so sync is on unless a stored 0 says
// otherwise.
bool is_sync_enabled(std::string_view account_id) {
  std::optional<bool> held;
  {
    // The inner scope drops the read lock before the database query below, so a slow query can't
    // hold up writers.
    auto state = read_health_state();
    if (auto it = state->find(account_id); it != state->end()) held = it->second.profile.sync_enabled;
  }
  if (held) return *held;
  auto conn = db::conn();
  if (!conn) return true;
  auto value = (*conn)->query_int64("SELECT sync_enabled FROM account_profile WHERE account_id = ?1", account_id);
  return !value || *value != 0;
}

// Unlike is_sync_enabled, this doesn't fall back to the database: an account that isn't loaded
// gives nullopt.
std::optional<std::int64_t> get_sync_window_days(std::string_view account_id) {
  auto state = read_health_state();
  if (auto it = state->find(account_id); it != state->end()) return it->second.profile.sync_window_days;
  return std::nullopt;
}

// Counts drafts by conflict group, so copies of one draft count once. Two queued rows in group g1
// and one ungrouped queued row give 2 pending. A CASE without a match yields NULL, which COUNT
// skips. A group with rows in different states counts in each matching column. A draft belongs to
// its provider account when that is set, otherwise to its own account.
db::SqlResult<Counts3> read_draft_counts(db::Connection& conn, std::string_view account_id) {
  auto stmt = conn.prepare_cached(
      "SELECT "
      "COUNT(DISTINCT CASE WHEN sync_state IN ('queued', 'outcome_unknown', 'delete_queued') "
      "THEN COALESCE(conflict_group_id, draft_id) END), "
      "COUNT(DISTINCT CASE WHEN sync_state = 'conflicted' THEN COALESCE(conflict_group_id, draft_id) END), "
      "COUNT(DISTINCT CASE WHEN sync_state = 'permanent_failure' THEN COALESCE(conflict_group_id, draft_id) END) "
      "FROM composer_drafts WHERE COALESCE(provider_account_id, account_id) = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, account_id);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return Counts3{};
  return Counts3{stmt->int64_at(0), stmt->int64_at(1), stmt->int64_at(2)};
}

// Adds up failures from the Gmail and IMAP tables and returns the pair as pending, then blocked.
// The comparison yields 1 or 0 per row, so SUM counts matches. UNION ALL matters here: a plain
// UNION would merge equal statuses and undercount.
db::SqlResult<std::pair<std::int64_t, std::int64_t>> read_receive_failure_counts(db::Connection& conn,
                                                                                  std::string_view account_id) {
  auto stmt = conn.prepare_cached(
      "SELECT COALESCE(SUM(status = 'pending'), 0), COALESCE(SUM(status = 'blocked'), 0) FROM ("
      "SELECT status FROM gmail_metadata_retry WHERE account_id = ?1 "
      "UNION ALL SELECT status FROM imap_message_failure WHERE account_id = ?1)");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, account_id);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::pair<std::int64_t, std::int64_t>{0, 0};
  return std::pair<std::int64_t, std::int64_t>{stmt->int64_at(0), stmt->int64_at(1)};
}

// Replaces the whole map, so accounts not in ids are dropped. The result is the number of distinct
// ids: a, b, a returns 2. If no connection is available, the old map stays as it is.
std::expected<std::size_t, std::string> rehydrate_ids(std::span<const std::string> ids) {
  auto conn = db::conn();
  if (!conn) return std::unexpected(conn.error());
  HealthMap rebuilt;
  rebuilt.reserve(ids.size());
  for (const std::string& id : ids) rebuilt.insert_or_assign(id, rebuild_one(conn->get(), id));
  const std::size_t count = rebuilt.size();
  {
    // The new map is complete before the lock is taken, so readers see the old set or the new one,
    // never a partly filled map.
    auto state = write_health_state();
    *state = std::move(rebuilt);
  }
  return count;
}

// Leaves the last completion time and last error in place, so the outcome of the previous run
// stays visible while the new one is running.
void on_sync_started(std::string_view account_id, std::int64_t started_ms) {
  update(account_id, [&](HealthSnapshot& s) {
    s.state.last_sync_started_ms = started_ms;
    s.state.last_sync_status = "running";
  });
}

void set_mailbox_sync_failure_count(std::string_view account_id, std::int64_t count) {
  update(account_id, [&](HealthSnapshot& s) { s.mailbox_sync_failure_count = count < 0 ? 0 : count; });
}

void set_storage_bytes(std::string_view account_id, std::int64_t bytes) {
  update(account_id, [&](HealthSnapshot& s) { s.state.storage_bytes = bytes < 0 ? 0 : bytes; });
}

// Queries first and locks afterwards. On failure it returns an error and the stored counts keep
// their last values.
std::expected<void, sync_types::SyncError> refresh_receive_failure_counts(std::string_view account_id) {
  auto conn = db::conn();
  if (!conn) return std::unexpected(sync_types::SyncError::db("read receive failure health counts: " + conn.error()));
  auto counts = read_receive_failure_counts(**conn, account_id);
  if (!counts)
    return std::unexpected(sync_types::SyncError::db("read receive failure health counts: " + counts.error().text()));
  update(account_id, [&](HealthSnapshot& s) {
    s.pending_receive_failure_count = counts->first < 0 ? 0 : counts->first;
    s.blocked_receive_failure_count = counts->second < 0 ? 0 : counts->second;
  });
  return {};
}

void on_sync_completed(std::string_view account_id, std::int64_t completed_ms, std::string status,
                       std::optional<std::string> error) {
  update(account_id, [&](HealthSnapshot& s) {
    s.state.last_sync_completed_ms = completed_ms;
    s.state.last_sync_status = std::move(status);
    s.state.last_sync_error = text::bounded_provider_text_if_any(error);
  });
}

// An absent history id or count means no news and keeps the stored value. Status and error are
// always overwritten.
void on_sync_state_updated(std::string_view account_id, std::optional<std::string> history_id,
                           std::optional<std::int64_t> inbox_unread, std::optional<std::int64_t> inbox_total,
                           std::string status, std::optional<std::string> error) {
  update(account_id, [&](HealthSnapshot& s) {
    if (history_id) s.state.history_id = std::move(history_id);
    if (inbox_unread) s.state.inbox_unread = *inbox_unread;
    if (inbox_total) s.state.inbox_total = *inbox_total;
    s.state.last_sync_status = std::move(status);
    s.state.last_sync_error = text::bounded_provider_text_if_any(error);
  });
}

// Resets the sync state, including history id, inbox counts and storage size, before setting the
// status. The order matters, because the reset would wipe a status set earlier.
void on_cache_rebuilt(std::string_view account_id) {
  update(account_id, [&](HealthSnapshot& s) {
    s.state = HealthState{};
    s.state.last_sync_status = "rebuilding";
    s.pending_modify_count = 0;
    s.pending_receive_failure_count = 0;
    s.blocked_receive_failure_count = 0;
  });
}

void on_account_upserted(const account::IdentityFields& fields) {
  update(fields.account_id, [&](HealthSnapshot& s) {
    s.identity = fields.identity;
    s.display_name = fields.display_name;
    s.avatar_url = fields.avatar_url;
    s.expires_at_ms = fields.expires_at_ms;
    s.refresh_token_present = fields.refresh_token_present;
  });
  // Outside the health lock: the registry has its own.
  if (auto lookup = account::lookup_account(fields.account_id)) {
    // A second, separate update, so a reader may briefly see the new identity with the old
    // provider. If the lookup finds nothing, the old provider stays.
    update(fields.account_id, [&](HealthSnapshot& s) { s.provider = lookup->provider; });
  }
}

// Only fields present in the patch are written. The default sender flag isn't handled here because
// changing it affects other accounts too; see on_default_sender_changed.
void on_profile_patched(std::string_view account_id, const account::ProfilePatch& patch) {
  update(account_id, [&](HealthSnapshot& s) {
    if (patch.display_name_override) s.profile.display_name_override = *patch.display_name_override;
    if (patch.accent_color) s.profile.accent_color = *patch.accent_color;
    if (patch.signature_html) s.profile.signature_html = *patch.signature_html;
    if (patch.sync_window_days) s.profile.sync_window_days = *patch.sync_window_days;
    if (patch.sort_order) s.profile.sort_order = *patch.sort_order;
    if (patch.sync_enabled) s.profile.sync_enabled = *patch.sync_enabled;
    if (patch.show_in_all_inboxes) s.profile.show_in_all_inboxes = *patch.show_in_all_inboxes;
  });
}

// Clears the flag on the other accounts and sets it on this one under a single lock, so no reader
// sees two default senders or none midway. The last line covers an account that isn't in the map
// yet by creating its entry.
void on_default_sender_changed(std::string_view account_id) {
  auto state = write_health_state();
  for (auto& [id, snapshot] : *state) snapshot.profile.is_default_sender = id == account_id;
  entry(*state, account_id).profile.is_default_sender = true;
}

// Removing an unknown id does nothing. A later update for the same id creates a fresh entry again,
// so stop an account's work before removing it.
void on_account_removed(std::string_view account_id) {
  auto state = write_health_state();
  if (auto it = state->find(account_id); it != state->end()) state->erase(it);
}

void set_draft_scan_state(std::string_view account_id, std::string status, std::optional<std::string> error) {
  update(account_id, [&](HealthSnapshot& s) {
    s.draft_sync_status = std::move(status);
    s.draft_sync_error = text::bounded_provider_text_if_any(error);
  });
}

// Keeps the first error recorded: with "timeout" stored, a later "refused" is dropped. The status
// becomes running either way. Use set_draft_scan_state to replace the error.
void set_draft_scan_error_if_empty(std::string_view account_id, std::string error) {
  update(account_id, [&](HealthSnapshot& s) {
    s.draft_sync_status = "running";
    if (!s.draft_sync_error) s.draft_sync_error = text::bounded_provider_text(error);
  });
}

// Counts on the caller's connection, so rows it has written but not yet committed are included. A
// failed query leaves the stored counts alone.
std::expected<void, std::string> refresh_draft_counts_in_connection(db::Connection& conn, std::string_view account_id) {
  auto counts = read_draft_counts(conn, account_id);
  if (!counts) return std::unexpected("read draft health counts: " + counts.error().text());
  update(account_id, [&](HealthSnapshot& s) {
    s.pending_draft_count = std::max<std::int64_t>(0, counts->pending);
    s.conflicted_draft_count = std::max<std::int64_t>(0, counts->conflicted);
    s.failed_draft_count = std::max<std::int64_t>(0, counts->failed);
  });
  return {};
}

// Takes the id by value and copies it into the task, because a view could dangle once the
// coroutine suspends.
boost::asio::awaitable<std::expected<void, std::string>> refresh_draft_counts(std::string account_id) {
  auto work = [account_id](db::Connection& conn) -> std::expected<void, std::string> {
    return refresh_draft_counts_in_connection(conn, account_id);
  };
  co_return co_await db::spawn_db(work);
}

}  // namespace pimo::account_health
