/*
 * Empties one mailbox in the store and restarts its checkpoint under a new UIDVALIDITY, because
 * UIDs of different generations cannot be compared. Affected thread ids are collected first, then
 * attachments, messages and failure rows are deleted, the threads rebuilt and the checkpoint
 * written. The order matters: both the threads and the attachments are found through the message
 * rows. Nothing takes effect before the commit at the end, which the error returns do not reach.
 */
#include "core/sync_imap/generation_reset.h"

#include <set>
#include <string>

#include "core/db_stored_size.h"
#include "core/sync_imap/mailbox_state.h"
#include "core/sync_imap/reconciliation.h"
#include "core/text.h"

namespace pimo::sync_imap {

using sync_types::SyncError;

// Does not compare the new uidvalidity with the stored one; deciding that the generation changed
// is up to the caller, and a call with an unchanged value empties the mailbox too. Rows are picked
// by mailbox name alone, so leftovers of several older generations go together.
std::expected<std::uint64_t, SyncError> reset_imap_generation(db::Connection& conn, std::string_view account_id,
                                                              std::string_view mailbox, std::string_view folder,
                                                              std::uint32_t new_uidvalidity) {
  if (auto usable = checked_server_uidvalidity(new_uidvalidity); !usable) return std::unexpected(usable.error());
  // Immediate: the reset reads before it writes, and a deferred transaction
  // could not take the write lock once another writer came in between.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(db_error("begin IMAP generation reset: ", tx.error()));
  // Collected before the deletes, since afterwards no row ties this mailbox to its threads. A
  // thread can also hold messages of other mailboxes, so it is rebuilt and not simply dropped.
  std::set<std::string> threads;
  {
    // The enclosing block ends the statement's life before the deletes change the table it reads.
    auto stmt = conn.prepare(
        "SELECT DISTINCT thread_id FROM mail_messages WHERE account_id = ?1 AND imap_mailbox = ?2");
    if (!stmt) return std::unexpected(db_error("prepare IMAP generation thread query: ", stmt.error()));
    stmt->bind_all(account_id, mailbox);
    // The flag only selects the error text: a failure on the first step is reported as a failed
    // query, a later one as a failed read.
    for (bool first = true;; first = false) {
      auto row = stmt->step();
      if (!row)
        return std::unexpected(
            db_error(first ? "query IMAP generation threads: " : "read IMAP generation thread: ", row.error()));
      if (!*row) break;
      threads.insert(stmt->text_at(0));
    }
  }
  // Must precede the message delete. Its subquery looks up the message ids in mail_messages and
  // would match nothing once those rows are gone.
  auto attachments = conn.execute(
      "DELETE FROM mail_attachments WHERE account_id = ?1 AND message_id IN "
      "(SELECT message_id FROM mail_messages WHERE account_id = ?1 AND imap_mailbox = ?2)",
      account_id, mailbox);
  if (!attachments) return std::unexpected(db_error("delete invalid IMAP attachments: ", attachments.error()));
  // The delete returns the bytes of the rows it removes, so the account's stored size can be
  // lowered without a second scan: rows of 4000 and 5000 bytes add -9000 to it.
  auto messages = db::execute_returning_bytes(
      conn, "DELETE FROM mail_messages WHERE account_id = ?1 AND imap_mailbox = ?2" + db::returning_message_bytes(),
      account_id, mailbox);
  if (!messages) return std::unexpected(db_error("delete invalid IMAP messages: ", messages.error()));
  const auto deleted = static_cast<std::uint64_t>(messages->rows);
  if (auto kept = db::add_storage_bytes(conn, account_id, -messages->bytes); !kept)
    return std::unexpected(db_error("keep IMAP stored size: ", kept.error()));
  auto failures =
      conn.execute("DELETE FROM imap_message_failure WHERE account_id = ?1 AND mailbox = ?2", account_id, mailbox);
  if (!failures) return std::unexpected(db_error("delete invalid IMAP failures: ", failures.error()));
  // Runs after the deletes so that the threads are rebuilt from the messages that remain.
  if (auto rebuilt = rebuild_affected_imap_threads(conn, account_id, threads); !rebuilt)
    return std::unexpected(rebuilt.error());
  const auto now = wall_now_ms();
  // A NULL cursor, history_complete 0 and last_uid 0 describe a mailbox of which nothing has been
  // loaded, so history paging starts over under the new generation.
  auto checkpoint = conn.execute(
      "INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, uidvalidity, last_uid, "
      "history_before_uid, history_complete, uid_next, highest_modseq, last_reconcile_ms, last_sync_ms, "
      "last_history_sync_ms, dynamic_missing_since_ms, dynamic_retired_at_ms, last_error) "
      "VALUES (?1, ?2, ?3, ?4, 0, NULL, 0, 0, NULL, 0, ?5, 0, NULL, NULL, NULL) "
      "ON CONFLICT(account_id, mailbox) DO UPDATE SET logical_folder = excluded.logical_folder, "
      "uidvalidity = excluded.uidvalidity, last_uid = 0, history_before_uid = NULL, history_complete = 0, "
      "uid_next = 0, highest_modseq = NULL, last_reconcile_ms = 0, last_sync_ms = excluded.last_sync_ms, "
      "last_history_sync_ms = 0, dynamic_missing_since_ms = NULL, dynamic_missing_probe_failures = 0, "
      "dynamic_retired_at_ms = NULL, last_error = NULL",
      account_id, mailbox, folder, new_uidvalidity, now);
  if (!checkpoint) return std::unexpected(db_error("checkpoint IMAP generation reset: ", checkpoint.error()));
  // account_state holds a single generation per account, that of the Inbox, so resets of other
  // folders leave it alone. An account without a row there gets none from this update.
  if (text::ascii_iequals(folder, "inbox")) {
    auto legacy = conn.execute(
        "UPDATE account_state SET imap_uidvalidity = ?2, imap_last_uid = 0, updated_at_ms = ?3 WHERE account_id = ?1",
        account_id, new_uidvalidity, now);
    if (!legacy) return std::unexpected(db_error("reset legacy IMAP generation: ", legacy.error()));
  }
  if (auto done = tx->commit(); !done) return std::unexpected(db_error("commit IMAP generation reset: ", done.error()));
  return deleted;
}

std::expected<std::uint64_t, SyncError> reset_imap_generation(std::string_view account_id, std::string_view mailbox,
                                                              std::string_view folder,
                                                              std::uint32_t new_uidvalidity) {
  auto conn = pooled();
  if (!conn) return std::unexpected(conn.error());
  return reset_imap_generation(**conn, account_id, mailbox, folder, new_uidvalidity);
}

}  // namespace pimo::sync_imap
