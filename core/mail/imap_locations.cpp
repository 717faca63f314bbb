/*
 * Reads and clears the three columns that place a stored message on an IMAP server. The lookup
 * turns the rows of one message into groups of UIDs that are valid together, and gives up on the
 * first row it cannot accept. Clearing sets all three columns to NULL at once, so the lookup's NOT
 * NULL filter skips those rows afterwards.
 */
#include "core/mail/imap_locations.h"

#include <limits>

#include "core/db.h"

namespace pimo::mail {

// A message without a complete location yields an empty vector, not an error. Rows (INBOX, 7, 10),
// (INBOX, 7, 11) and (INBOX, 8, 3) give one group with UIDs 10 and 11 and another with 3, since a
// UID has meaning only under its own UIDVALIDITY.
std::expected<std::vector<ImapMutationGroup>, std::string> imap_mutation_groups_for_message(
    db::Connection& connection, std::string_view account_id, std::string_view message_id) {
  auto stmt = connection.prepare_cached(
      "SELECT imap_mailbox, imap_uidvalidity, imap_uid FROM mail_messages "
      "WHERE account_id = ?1 AND message_id = ?2 AND imap_mailbox IS NOT NULL "
      "AND imap_uidvalidity IS NOT NULL AND imap_uid IS NOT NULL");
  if (!stmt) return std::unexpected("prepare IMAP mutation lookup: " + stmt.error().text());
  stmt->bind_all(account_id, message_id);
  std::vector<ImapMutationGroup> groups;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected("query IMAP mutation targets: " + row.error().text());
    if (!*row) break;
    auto* h = stmt->handle();
    // Types are checked before any value is read, because SQLite converts silently: the text "abc"
    // would read as UID 0.
    if (sqlite3_column_type(h, 0) != SQLITE_TEXT || sqlite3_column_type(h, 1) != SQLITE_INTEGER ||
        sqlite3_column_type(h, 2) != SQLITE_INTEGER)
      return std::unexpected(std::string("decode IMAP mutation target: unexpected column type"));
    auto mailbox = stmt->text_at(0);
    auto validity = stmt->int64_at(1);
    auto uid = stmt->int64_at(2);
    constexpr auto kMax = static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max());
    // Keeps the narrowing cast below exact; 4294967296 would otherwise wrap to 0.
    if (uid < 0 || uid > kMax) return std::unexpected(std::string("IMAP mutation UID is out of range"));
    if (validity <= 0 || uid == 0) return std::unexpected(std::string("IMAP mutation target is invalid"));
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const ImapMutationGroup& g) { return g.mailbox == mailbox && g.uidvalidity == validity; });
    if (it == groups.end()) it = groups.insert(groups.end(), ImapMutationGroup{std::move(mailbox), validity, {}});
    it->uids.push_back(static_cast<std::uint32_t>(uid));
  }
  return groups;
}

std::expected<void, std::string> clear_stale_imap_location(db::Connection& connection, std::int64_t now_ms,
                                                           std::string_view account_id, std::string_view scope_kind,
                                                           std::string_view id) {
  static constexpr std::string_view kThread =
      "UPDATE mail_messages\n"
      "SET imap_mailbox = NULL, imap_uid = NULL, imap_uidvalidity = NULL,\n"
      "updated_at_ms = ?1\n"
      "WHERE account_id = ?2 AND thread_id = ?3";
  static constexpr std::string_view kMessage =
      "UPDATE mail_messages\n"
      "SET imap_mailbox = NULL, imap_uid = NULL, imap_uidvalidity = NULL,\n"
      "updated_at_ms = ?1\n"
      "WHERE account_id = ?2 AND message_id = ?3";
  // Both statements number their parameters alike, so one call serves either. Matching no row
  // still counts as success.
  auto changed = connection.execute(scope_kind == "thread" ? kThread : kMessage, now_ms, account_id, id);
  if (!changed) return std::unexpected("clear stale IMAP location: " + changed.error().text());
  return {};
}

}  // namespace pimo::mail
