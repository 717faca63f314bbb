/*
 * Counts an account's unconfirmed mailbox changes and clears its cached mail. The delete walks a
 * fixed table list inside one transaction, and the account's stored size is forgotten only after
 * the commit. The two functions are independent: the rebuild does not look at pending changes, so
 * a caller that wants to hold back because of them has to count first.
 */
#include "core/mail/cache_rebuild.h"

#include <array>

#include "core/db_stored_size.h"

namespace pimo::mail {

namespace {

// In delete order; "mail_threads_fts" comes last.
constexpr std::array<std::string_view, 15> kCacheTables{
    "invoice_scan_outbox",     "mail_attachments",     "mail_messages",        "mail_threads",
    "mail_labels",             "account_state",        "imap_mailbox_state",   "imap_message_failure",
    "gmail_folder_sync_state", "gmail_metadata_retry", "gmail_reconcile_seen", "gmail_reconcile_state",
    "draft_provider_scan_seen", "draft_provider_scan_state", "mail_threads_fts",
};

}  // namespace

std::expected<std::int64_t, std::string> count_pending_changes_in_connection(db::Connection& conn,
                                                                              std::string_view account_id) {
  auto count = conn.query_int64("SELECT COUNT(*) FROM pending_modify_ops WHERE account_id = ?1", account_id);
  if (!count) return std::unexpected("count pending mailbox changes: " + count.error().text());
  return *count;
}

std::expected<nlohmann::json, std::string> rebuild_cache_in_connection(db::Connection& conn,
                                                                       std::string_view account_id) {
  auto tx = conn.begin();
  if (!tx) return std::unexpected("begin cache rebuild: " + tx.error().text());
  nlohmann::json deleted = nlohmann::json::object();
  for (std::string_view table : kCacheTables) {
    // The table name is joined into the text because an SQL parameter cannot stand for a table.
    // The names come only from the constant list above; the account id is bound.
    auto rows = conn.execute("DELETE FROM " + std::string(table) + " WHERE account_id = ?1", account_id);
    if (!rows) {
      std::string text = "clear " + std::string(table) + ": " + rows.error().text();
      (void)tx->rollback();
      return std::unexpected(std::move(text));
    }
    // A table without rows for the account is still listed, with 0.
    deleted[std::string(table)] = *rows;
  }
  if (auto committed = tx->commit(); !committed) {
    std::string text = "commit cache rebuild: " + committed.error().text();
    (void)tx->rollback();
    return std::unexpected(std::move(text));
  }
  db::forget_storage_bytes(conn, account_id);
  return deleted;
}

}  // namespace pimo::mail
