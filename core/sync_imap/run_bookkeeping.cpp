/*
 * Records the start and end of an account's sync run in account_state and passes both on to
 * account health and the event listeners. A run opens with record_sync_start and closes with
 * finish_sync_run, which refreshes the stored size, turns mailboxes with a recorded error into a
 * warning and hands the result to emit_sync_outcome. That writes the row first and sends the event
 * after it. The mutex from account_sync_lock is for callers to take; nothing here locks it.
 */
#include "core/sync_imap/run_bookkeeping.h"

#include <algorithm>
#include <map>

#include "core/account_health.h"
#include "core/db_stored_size.h"
#include "core/sync_imap/mailbox_state.h"
#include "core/text.h"

namespace pimo::sync_imap {

using sync_types::SyncError;

// The registry holds weak pointers, so a mutex lives while some caller owns it, and callers that
// overlap get the same one. The caller must keep the shared pointer for as long as it holds the
// lock; otherwise the next caller could get a fresh mutex and run beside it. Expired entries are
// swept on each call, which keeps the map from growing.
std::shared_ptr<std::mutex> account_sync_lock(std::string_view account_id) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> registry;
  std::lock_guard guard(registry_mutex);
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  if (auto found = registry.find(account_id); found != registry.end()) {
    // Owners let go without taking the registry mutex, so the last one can do so between the sweep
    // and this line; a new mutex then replaces the entry.
    if (auto lock = found->second.lock()) return lock;
  }
  auto lock = std::make_shared<std::mutex>();
  registry[std::string(account_id)] = lock;
  return lock;
}

std::expected<void, SyncError> record_sync_start(std::string_view account_id) {
  const std::string id(account_id);
  // Announced before the database is touched, so each failure below must send an error event, or
  // listeners would stay at running.
  events::emit_sync_running(id);
  auto fail = [&](SyncError error) -> std::expected<void, SyncError> {
    events::emit_sync_error(id, error.debug_message());
    return std::unexpected(std::move(error));
  };
  auto conn = pooled();
  if (!conn) return fail(conn.error());
  const auto now = wall_now_ms();
  // On an existing row the last completion time and last error are left alone, so they remain
  // readable while this run is under way.
  auto done = (*conn)->execute(
      "INSERT INTO account_state (account_id, last_sync_started_ms, last_sync_status, updated_at_ms) "
      "VALUES (?1, ?2, 'running', ?2) ON CONFLICT(account_id) DO UPDATE SET "
      "last_sync_started_ms = excluded.last_sync_started_ms, last_sync_status = 'running', "
      "updated_at_ms = excluded.updated_at_ms",
      account_id, now);
  if (!done) return fail(db_error("write IMAP sync start: ", done.error()));
  account_health::on_sync_started(account_id, now);
  return {};
}

std::expected<void, SyncError> record_sync_completion(std::string_view account_id, std::string_view status,
                                                      const std::optional<std::string>& reported) {
  const std::optional<std::string> error = text::bounded_provider_text_if_any(reported);
  auto conn = pooled();
  if (!conn) return std::unexpected(conn.error());
  const auto now = wall_now_ms();
  // A null error overwrites the stored one, so a run that ends well clears what an earlier failure
  // left behind.
  auto done = (*conn)->execute(
      "INSERT INTO account_state (account_id, last_sync_completed_ms, last_sync_status, last_sync_error, "
      "updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?2) ON CONFLICT(account_id) DO UPDATE SET "
      "last_sync_completed_ms = excluded.last_sync_completed_ms, last_sync_status = excluded.last_sync_status, "
      "last_sync_error = excluded.last_sync_error, updated_at_ms = excluded.updated_at_ms",
      account_id, now, status, error);
  if (!done) return std::unexpected(db_error("write IMAP sync completion: ", done.error()));
  account_health::on_sync_completed(account_id, now, std::string(status), error);
  return {};
}

std::expected<std::vector<std::string>, SyncError> failed_mailbox_roles(std::string_view account_id) {
  auto conn = pooled();
  if (!conn) return std::unexpected(conn.error());
  // Retired mailboxes, blank errors and blank folders do not count. Failing mailboxes filed under
  // "Inbox" and "INBOX" give the single role "inbox".
  auto stmt = (*conn)->prepare_cached(
      "SELECT DISTINCT lower(logical_folder) FROM imap_mailbox_state WHERE account_id = ?1 "
      "AND dynamic_retired_at_ms IS NULL AND last_error IS NOT NULL AND trim(last_error) <> '' "
      "AND trim(logical_folder) <> '' ORDER BY lower(logical_folder)");
  if (!stmt) return std::unexpected(db_error("prepare failed IMAP mailbox roles: ", stmt.error()));
  stmt->bind(1, account_id);
  std::vector<std::string> roles;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error("query failed IMAP mailbox roles: ", row.error()));
    if (!*row) break;
    roles.push_back(stmt->text_at(0));
  }
  return roles;
}

std::string partial_mailbox_failure_text(std::vector<std::string> keys) {
  // unique removes only neighbours, so the sort must come first. The count is taken afterwards:
  // work, inbox, work gives "count=2 roles=inbox,work".
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::string joined;
  for (const auto& key : keys) joined += (joined.empty() ? "" : ",") + key;
  return "IMAP_PARTIAL_MAILBOX_FAILURE count=" + std::to_string(keys.size()) + " roles=" + joined;
}

std::expected<void, SyncError> emit_sync_outcome(std::string_view account_id, const SyncResult& result) {
  // Each error return in this function comes before an outcome event is sent, so finish_sync_run
  // can send an error event without doubling one.
  if (auto refreshed = account_health::refresh_receive_failure_counts(account_id); !refreshed) return refreshed;
  const std::string id(account_id);
  if (result) {
    const bool partial = result->warning.has_value();
    if (auto done = record_sync_completion(account_id, partial ? "partial" : "ok", result->warning); !done) return done;
    events::emit_sync_idle(id);
  } else if (result.error().kind() == SyncError::Kind::Cancelled) {
    // Cancellation is not treated as a failure: no error text is stored and listeners are told
    // idle.
    if (auto done = record_sync_completion(account_id, "cancelled", std::nullopt); !done) return done;
    events::emit_sync_idle(id);
  } else {
    const auto text = result.error().debug_message();
    if (auto done = record_sync_completion(account_id, "error", text); !done) return done;
    events::emit_sync_error(id, text);
  }
  return {};
}

void refresh_stored_size(std::string_view account_id) {
  auto conn = pooled();
  // A failure here is dropped and account health keeps its former figure; the run's result does
  // not depend on it.
  if (!conn) return;
  // The run's writers keep the figure as they add, change and remove rows;
  // only the account's first refresh in this process counts it over all.
  if (auto bytes = db::refresh_storage_bytes(**conn, account_id, wall_now_ms())) {
    account_health::set_storage_bytes(account_id, *bytes);
  }
}

SyncResult finish_sync_run(std::string_view account_id, SyncResult pass) {
  refresh_stored_size(account_id);
  if (pass) {
    auto roles = failed_mailbox_roles(account_id);
    if (!roles) {
      // Without the roles it is unknown whether the pass was partial, so it is reported as an
      // error instead of "ok".
      pass = std::unexpected(roles.error());
    } else if (!roles->empty()) {
      // A pass may carry a warning of its own (messages awaiting recovery);
      // the mailbox text comes first.
      auto text = partial_mailbox_failure_text(std::move(*roles));
      pass->warning = pass->warning ? text + "; " + *pass->warning : text;
    }
  }
  if (auto emitted = emit_sync_outcome(account_id, pass); !emitted) {
    events::emit_sync_error(std::string(account_id), emitted.error().debug_message());
    // A pass that had already failed keeps its own error; only a successful one is replaced by the
    // failure to record it.
    if (!pass) return pass;
    return std::unexpected(emitted.error());
  }
  return pass;
}

sync_types::SyncReport to_sync_report(SyncSummary summary) {
  // The summary is taken by value, so its targets and warning can be moved out while the counters
  // are copied.
  sync_types::SyncReport r;
  r.notification_targets = std::move(summary.notification_targets);
  r.warning = std::move(summary.warning);
  r.added = summary.added;
  r.inbox_added = summary.inbox_added;
  r.notification_inbox_added = summary.notification_inbox_added;
  r.modified = summary.modified;
  r.deleted = summary.deleted;
  r.processed = summary.processed;
  r.bootstrapped = summary.bootstrapped;
  return r;
}

}  // namespace pimo::sync_imap
