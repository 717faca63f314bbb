/*
 * Compares one server listing with the stored rows whose logical folder starts with "imap:" and
 * moves each row between active, missing and retired. The rows are read and updated inside one
 * transaction, and the account's mailbox failures are counted after the commit. The overload
 * without a connection borrows one from the pool and does the same work.
 */
#include "core/sync_imap/dynamic_mailboxes.h"

#include <limits>
#include <optional>
#include <set>
#include <string>

#include "core/sync_imap/mailbox_state.h"
#include "core/text.h"

namespace pimo::sync_imap {

using sync_types::SyncError;

std::expected<void, SyncError> reconcile_dynamic_mailbox_listing(
    db::Connection& conn, std::string_view account_id, const std::vector<imap_client::ImapSearchMailbox>& listing,
    std::int64_t now_ms) {
  // Entries marked is_flagged are left out, so a stored row with such a name is treated as
  // unlisted.
  std::set<std::string, std::less<>> present;
  for (const auto& entry : listing)
    if (!entry.is_flagged) present.insert(entry.name);
  // Immediate takes SQLite's write lock before the SELECT, so no other writer can change the rows
  // between reading them and updating them.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(db_error("begin dynamic IMAP lifecycle: ", tx.error()));
  struct Row {
    std::string mailbox;
    std::optional<std::int64_t> missing_since;
    std::optional<std::int64_t> retired_at;
    std::int64_t probe_failures = 0;
    std::int64_t last_sync_ms = 0;
    std::string last_error;
  };
  // All rows are copied out and the statement goes out of scope before the first UPDATE, so the
  // table is not changed under an open cursor.
  std::vector<Row> rows;
  {
    auto stmt = conn.prepare_cached(
        "SELECT mailbox, dynamic_missing_since_ms, dynamic_retired_at_ms, dynamic_missing_probe_failures, "
        "COALESCE(last_sync_ms, 0), COALESCE(last_error, '') FROM imap_mailbox_state WHERE account_id = ?1 "
        "AND lower(logical_folder) LIKE 'imap:%'");
    if (!stmt) return std::unexpected(db_error("prepare dynamic IMAP lifecycle: ", stmt.error()));
    stmt->bind(1, account_id);
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(db_error("read dynamic IMAP lifecycle: ", row.error()));
      if (!*row) break;
      rows.push_back({stmt->text_at(0), stmt->optional_int64_at(1), stmt->optional_int64_at(2), stmt->int64_at(3),
                      stmt->int64_at(4), stmt->text_at(5)});
    }
  }
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // Guards against signed overflow when now_ms is near the minimum. With now_ms 100,000,000 the
  // bound is 13,600,000: a row missing since exactly then is old enough, one missing since
  // 13,600,001 is not.
  const std::int64_t retire_before = now_ms < min + kDynamicRetireAfterMs ? min : now_ms - kDynamicRetireAfterMs;
  for (const auto& row : rows) {
    // A listed mailbox loses all its marks, including retirement, so one that reappears becomes
    // active again.
    if (present.contains(row.mailbox)) {
      auto done = conn.execute(
          "UPDATE imap_mailbox_state SET dynamic_missing_since_ms = NULL, dynamic_missing_probe_failures = 0, "
          "dynamic_retired_at_ms = NULL WHERE account_id = ?1 AND mailbox = ?2",
          account_id, row.mailbox);
      if (!done) return std::unexpected(db_error("reactivate dynamic IMAP mailbox: ", done.error()));
    } else if (!row.missing_since) {
      // Sets the time only once; later listings without the mailbox leave it alone, so the day
      // counts from the first absence. Resetting the failure counter makes earlier failures not
      // count towards retirement.
      auto done = conn.execute(
          "UPDATE imap_mailbox_state SET dynamic_missing_since_ms = ?3, dynamic_missing_probe_failures = 0 "
          "WHERE account_id = ?1 AND mailbox = ?2 AND dynamic_missing_since_ms IS NULL",
          account_id, row.mailbox, now_ms);
      if (!done) return std::unexpected(db_error("mark dynamic IMAP mailbox missing: ", done.error()));
    } else {
      const auto m = *row.missing_since;
      // Age alone does not retire a row. It must also have been synced at or after the time it
      // went missing, hold a non-blank error and have at least three probe failures. A row that
      // never synced reads as 0 and so stays merely missing for any positive time.
      if (m <= row.last_sync_ms && !text::trim_unicode(row.last_error).empty() && row.probe_failures > 2 &&
          !row.retired_at && m <= retire_before) {
        auto done = conn.execute(
            "UPDATE imap_mailbox_state SET dynamic_retired_at_ms = ?3 WHERE account_id = ?1 AND mailbox = ?2 "
            "AND dynamic_retired_at_ms IS NULL",
            account_id, row.mailbox, now_ms);
        if (!done) return std::unexpected(db_error("retire missing dynamic IMAP mailbox: ", done.error()));
      }
    }
  }
  if (auto done = tx->commit(); !done) return std::unexpected(db_error("commit dynamic IMAP lifecycle: ", done.error()));
  // Runs after the commit, so an error from here does not undo the lifecycle changes.
  return count_imap_mailbox_failures(conn, account_id);
}

std::expected<void, SyncError> reconcile_dynamic_mailbox_listing(
    std::string_view account_id, const std::vector<imap_client::ImapSearchMailbox>& listing, std::int64_t now_ms) {
  auto conn = pooled();
  if (!conn) return std::unexpected(conn.error());
  return reconcile_dynamic_mailbox_listing(**conn, account_id, listing, now_ms);
}

}  // namespace pimo::sync_imap
