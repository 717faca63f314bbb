/*
 * Reads a cached message's IMAP address and checks it, lists the mailboxes a moved message may be
 * in, and passes the two writes to the functions that hold their SQL. An address passes two gates
 * before use: lookup_imap_body_address requires the expected storage class in each column, and
 * checked_imap_address requires both numbers to fit 32 bits. Nothing is kept between calls; the
 * functions work on the connection or address they are given, and failures come back as text.
 */
#include "core/sync_imap/body_address.h"

#include <algorithm>

#include <sqlite3.h>

#include "core/text.h"

namespace pimo::sync_imap {

namespace {

constexpr std::string_view kLookupFailure = "lookup IMAP body address: ";

// The column holds a value of that storage class; a NULL passes only where
// the column is optional.
bool column_is(const db::Statement& stmt, int col, int type, bool nullable = false) {
  // SQLite types the value, not the column, so a text column's row can still hold a blob or a
  // number. The storage class is only reliable before a value is converted, which is why the check
  // runs ahead of the reads.
  const int actual = sqlite3_column_type(stmt.handle(), col);
  return actual == type || (nullable && actual == SQLITE_NULL);
}

}  // namespace

std::expected<std::optional<CachedImapBodyAddress>, std::string> lookup_imap_body_address(db::Connection& conn,
                                                                                     std::string_view account_id,
                                                                                     std::string_view message_id) {
  // The two COALESCE calls turn a NULL flag into 0 and a NULL message id into an empty string, and
  // the WHERE clause excludes NULL in the three address columns. That leaves the identity hash as
  // the one column allowed to be NULL below.
  auto stmt = conn.prepare_cached(
      "SELECT folder, imap_mailbox, imap_uid, imap_uidvalidity, COALESCE(imap_body_materialized, 0), "
      "COALESCE(rfc_message_id, ''), imap_identity_hash FROM mail_messages "
      "WHERE account_id = ?1 AND message_id = ?2 AND imap_mailbox IS NOT NULL AND imap_uid IS NOT NULL "
      "AND imap_uidvalidity IS NOT NULL LIMIT 1");
  if (!stmt) return std::unexpected(std::string(kLookupFailure) + stmt.error().text());
  stmt->bind_all(account_id, message_id);
  auto row = stmt->step();
  if (!row) return std::unexpected(std::string(kLookupFailure) + row.error().text());
  // No matching row is a success with an empty optional, so callers can tell it from a database
  // failure.
  if (!*row) return std::optional<CachedImapBodyAddress>();
  // The entries follow the order of the SELECT list, as do the reads below; a new or moved column
  // must change in all three places and in the loop bound.
  static constexpr int kTypes[] = {SQLITE_TEXT,    SQLITE_TEXT, SQLITE_INTEGER, SQLITE_INTEGER,
                                   SQLITE_INTEGER, SQLITE_TEXT, SQLITE_TEXT};
  for (int col = 0; col < 7; ++col) {
    if (!column_is(*stmt, col, kTypes[col], col == 6)) {
      return std::unexpected(std::string(kLookupFailure) + "column " + std::to_string(col) +
                             " does not hold the expected type");
    }
  }
  CachedImapBodyAddress address;
  address.folder = stmt->text_at(0);
  address.mailbox = stmt->text_at(1);
  address.uid = stmt->int64_at(2);
  address.uid_validity = stmt->int64_at(3);
  address.body_materialized = stmt->int64_at(4);
  address.rfc_message_id = stmt->text_at(5);
  address.identity_hash = stmt->optional_text_at(6);
  return std::optional<CachedImapBodyAddress>(std::move(address));
}

std::expected<CheckedImapAddress, std::string> checked_imap_address(const CachedImapBodyAddress& address) {
  // This is the largest unsigned 32-bit value. Without the check, a stored 4294967296 would be
  // cast to 0 and name a different message.
  constexpr std::int64_t kMax = 4'294'967'295;
  if (address.uid < 0 || address.uid > kMax) return std::unexpected(std::string("invalid persisted IMAP UID"));
  if (address.uid_validity < 0 || address.uid_validity > kMax) {
    return std::unexpected(std::string("invalid persisted IMAP UIDVALIDITY"));
  }
  return CheckedImapAddress{static_cast<std::uint32_t>(address.uid), static_cast<std::uint32_t>(address.uid_validity)};
}

std::expected<std::vector<imap_client::RelocationCandidate>, std::string> imap_body_relocation_mailboxes(
    db::Connection& conn, std::string_view account_id, std::string_view last_mailbox, std::string_view folder) {
  // The same ranked query the IMAP client's relocation search reads.
  auto rows = imap_client::relocation_candidates(conn, account_id, last_mailbox, folder);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<imap_client::RelocationCandidate> out;
  for (auto& row : *rows) {
    // The rows arrive best first, so keeping the first spelling keeps the better rank: of
    // "Archive" followed by "ARCHIVE", only "Archive" stays.
    const bool seen = std::ranges::any_of(
        out, [&](const imap_client::RelocationCandidate& kept) { return text::ascii_iequals(kept.mailbox, row.mailbox); });
    if (!seen) out.push_back(std::move(row));
  }
  return out;
}

std::expected<bool, std::string> persist_materialized_imap_content(db::Connection& conn,
                                                                   const ImapBodyAddress& address,
                                                                   const MaterializedImapBody& body) {
  return persist_materialized_imap_content_with_connection(conn, address, body.body_text, body.body_html,
                                                           body.attachments, body.rfc822_size,
                                                           body.remote_content_auth_concern);
}

std::expected<void, std::string> persist_relocated_imap_body_address(db::Connection& conn,
                                                                     const imap_client::CachedImapMessage& cached,
                                                                     const imap_client::RelocatedAddress& address) {
  // In both halves UIDVALIDITY comes before UID, and all four are plain 32-bit integers, so a
  // swapped pair would compile without complaint.
  return persist_relocated_imap_body_address_with_connection(
      conn, cached.account_id, cached.message_id, cached.mailbox, cached.uid_validity, cached.uid,
      address.logical_folder, address.mailbox, address.uid_validity, address.uid);
}

}  // namespace pimo::sync_imap
