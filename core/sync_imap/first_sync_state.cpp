/*
 * Records in imap_mailbox_state and account_state how far an IMAP account has been synced. Each
 * write is a single upsert or update, and the functions here open no transaction, so a caller that
 * needs several of them to stand or fall together must hold one itself. That is what the overloads
 * taking a connection are for; the ones without borrow a pooled connection and forward. The
 * mailbox row must be written before its history cursor is seeded, because the seed only updates
 * an existing row.
 */
#include "core/sync_imap/first_sync_state.h"

#include "core/account_health.h"
#include "core/events.h"
#include "core/sync_imap/mailbox_state.h"

namespace pimo::sync_imap {

using sync_types::SyncError;

// SQLite evaluates the right-hand sides of DO UPDATE SET against the row as it was before the
// update, so the CASE tests still see the old uidvalidity wherever its own assignment stands in
// the list. A row with uidvalidity 7 and history_before_uid 120 keeps 120 when written again with
// 7 and gets NULL when written with 8. last_uid is replaced, not raised to a maximum as in
// persist_history_cursor, so the caller's value can also lower it.
std::expected<void, SyncError> write_imap_mailbox_state(db::Connection& conn, std::string_view account_id,
                                                        std::string_view mailbox, std::string_view folder,
                                                        std::uint32_t uidvalidity, std::uint32_t last_uid,
                                                        std::uint32_t uid_next) {
  // A value the check refuses returns before either statement runs, so the stored row keeps its
  // generation and checkpoints.
  if (auto usable = checked_server_uidvalidity(uidvalidity); !usable) return std::unexpected(usable.error());
  const auto now = wall_now_ms();
  // A new generation clears what belonged to the old one.
  auto done = conn.execute(
      "INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, uidvalidity, last_uid, uid_next, "
      "last_sync_ms, last_error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL) "
      "ON CONFLICT(account_id, mailbox) DO UPDATE SET logical_folder = excluded.logical_folder, "
      "history_before_uid = CASE WHEN imap_mailbox_state.uidvalidity != excluded.uidvalidity THEN NULL "
      "ELSE imap_mailbox_state.history_before_uid END, "
      "history_complete = CASE WHEN imap_mailbox_state.uidvalidity != excluded.uidvalidity THEN 0 "
      "ELSE imap_mailbox_state.history_complete END, "
      "last_history_sync_ms = CASE WHEN imap_mailbox_state.uidvalidity != excluded.uidvalidity THEN 0 "
      "ELSE imap_mailbox_state.last_history_sync_ms END, "
      "uidvalidity = excluded.uidvalidity, last_uid = excluded.last_uid, uid_next = excluded.uid_next, "
      "highest_modseq = CASE WHEN imap_mailbox_state.uidvalidity != excluded.uidvalidity THEN NULL "
      "ELSE imap_mailbox_state.highest_modseq END, "
      "last_reconcile_ms = CASE WHEN imap_mailbox_state.uidvalidity != excluded.uidvalidity THEN 0 "
      "ELSE imap_mailbox_state.last_reconcile_ms END, "
      "last_sync_ms = excluded.last_sync_ms, dynamic_missing_since_ms = NULL, dynamic_missing_probe_failures = 0, "
      "dynamic_retired_at_ms = NULL, last_error = NULL",
      account_id, mailbox, folder, uidvalidity, last_uid, uid_next, now);
  if (!done) return std::unexpected(db_error("write IMAP mailbox state: ", done.error()));
  // Clears the error on the account's other rows of the same logical folder as well. A folder can
  // have several mailbox names, and an error left on one of them is settled once another has been
  // synced.
  auto cleared = conn.execute(
      "UPDATE imap_mailbox_state SET last_error = NULL WHERE account_id = ?1 AND lower(logical_folder) = lower(?2) "
      "AND last_error IS NOT NULL",
      account_id, folder);
  if (!cleared) return std::unexpected(db_error("clear recovered IMAP mailbox failures: ", cleared.error()));
  // Runs last so that the count is taken after the errors above were cleared.
  return count_imap_mailbox_failures(conn, account_id);
}

std::expected<void, SyncError> write_imap_mailbox_state(std::string_view account_id, std::string_view mailbox,
                                                        std::string_view folder, std::uint32_t uidvalidity,
                                                        std::uint32_t last_uid, std::uint32_t uid_next) {
  auto conn = pooled();
  if (!conn) return std::unexpected(conn.error());
  return write_imap_mailbox_state(**conn, account_id, mailbox, folder, uidvalidity, last_uid, uid_next);
}

// Sets the status to 'running' together with the counts, so it belongs inside a sync run that
// writes a final status afterwards. The health state and the event follow only after the row is
// stored; a failed write announces nothing.
std::expected<void, SyncError> write_imap_inbox_counts(std::string_view account_id, std::int64_t unread,
                                                       std::int64_t total) {
  auto conn = pooled();
  if (!conn) return std::unexpected(conn.error());
  const auto now = wall_now_ms();
  auto done = (*conn)->execute(
      "INSERT INTO account_state (account_id, inbox_unread_count, inbox_total_count, last_sync_status, "
      "updated_at_ms) VALUES (?1, ?2, ?3, 'running', ?4) ON CONFLICT(account_id) DO UPDATE SET "
      "inbox_unread_count = excluded.inbox_unread_count, inbox_total_count = excluded.inbox_total_count, "
      "last_sync_status = 'running', updated_at_ms = excluded.updated_at_ms",
      account_id, unread, total, now);
  if (!done) return std::unexpected(db_error("write IMAP inbox counts: ", done.error()));
  account_health::on_sync_state_updated(account_id, std::nullopt, unread, total, "running", std::nullopt);
  events::emit_inbox_counts_changed(std::string(account_id), unread, total);
  return {};
}

// Replaces both numbers as given, so last_uid can go down when a new generation starts at lower
// UIDs. Other columns of an existing row, such as counts and status, stay as they are.
std::expected<void, SyncError> write_legacy_imap_account_state(std::string_view account_id,
                                                               std::uint32_t uidvalidity, std::uint32_t last_uid) {
  auto conn = pooled();
  if (!conn) return std::unexpected(conn.error());
  auto done = (*conn)->execute(
      "INSERT INTO account_state (account_id, imap_uidvalidity, imap_last_uid, updated_at_ms) "
      "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(account_id) DO UPDATE SET imap_uidvalidity = excluded.imap_uidvalidity, "
      "imap_last_uid = excluded.imap_last_uid, updated_at_ms = excluded.updated_at_ms",
      account_id, uidvalidity, last_uid, wall_now_ms());
  if (!done) return std::unexpected(db_error("write legacy IMAP account state: ", done.error()));
  return {};
}

// COALESCE lets a position already reached by paging win: with 500 stored, a seed of 300 leaves
// 500, and with NULL stored it becomes 300. If the mailbox has no row, the update matches nothing
// and the call still succeeds.
std::expected<void, SyncError> seed_history_cursor(db::Connection& conn, std::string_view account_id,
                                                   std::string_view mailbox, std::uint32_t uid) {
  if (uid == 0) return {};
  auto done = conn.execute(
      "UPDATE imap_mailbox_state SET history_before_uid = COALESCE(history_before_uid, ?3) "
      "WHERE account_id = ?1 AND mailbox = ?2",
      account_id, mailbox, uid);
  if (!done) return std::unexpected(db_error("seed IMAP history cursor: ", done.error()));
  return {};
}

std::expected<void, SyncError> seed_history_cursor(std::string_view account_id, std::string_view mailbox,
                                                   std::uint32_t uid) {
  auto conn = pooled();
  if (!conn) return std::unexpected(conn.error());
  return seed_history_cursor(**conn, account_id, mailbox, uid);
}

}  // namespace pimo::sync_imap
