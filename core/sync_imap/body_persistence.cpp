/*
 * Writes a fetched body, or a moved message's new address, into the mail tables as one
 * all-or-nothing transaction. Both writers first read what could forbid the write, then update the
 * message row with the old address in the WHERE clause and insist on exactly one changed row. The
 * body writer goes on to the stored size, attachments, thread and search index, in that order,
 * because the later steps read what the earlier ones wrote. An early return leaves the transaction
 * uncommitted, so no partial result stays.
 */
#include "core/sync_imap/body_persistence.h"

#include <algorithm>
#include <span>
#include <utility>

#include "core/db_stored_size.h"
#include "core/sync_imap/mailbox_state.h"
#include "core/sync_imap/message_content.h"

namespace pimo::sync_imap {

namespace {

// The result is a bare std::unexpected, which converts to each return type used here, whether the
// success value is bool, int or void.
std::unexpected<std::string> store_failure(std::string_view step, const db::DbError& error) {
  return std::unexpected(std::string(step) + error.text());
}

// Changes rows and answers how many, or the step's failure text.
template <class... A>
std::expected<int, std::string> change(db::Connection& conn, std::string_view step, std::string_view sql,
                                       A&&... args) {
  auto changed = conn.execute(sql, std::forward<A>(args)...);
  if (!changed) return store_failure(step, changed.error());
  return *changed;
}

}  // namespace

std::expected<bool, std::string> persist_materialized_imap_content_with_connection(
    db::Connection& conn, const ImapBodyAddress& address, std::string_view body_text, std::string_view body_html,
    const std::vector<imap_client::FetchedAttachmentMetadata>& attachments, std::uint32_t rfc822_size,
    std::optional<bool> remote_content_auth_concern) {
  // Immediate: the recheck reads before the writes, and a deferred
  // transaction could not take the write lock while a sync pass writes.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return store_failure("begin on-demand IMAP body transaction: ", tx.error());

  // Declared outside the block because the attachment, thread and index steps need them after the
  // statement is gone.
  std::string thread_id;
  std::string subject;
  {
    constexpr std::string_view kStep = "recheck on-demand IMAP body address: ";
    auto stmt = conn.prepare_cached(
        "SELECT thread_id, subject FROM mail_messages WHERE account_id = ?1 AND message_id = ?2 "
        "AND imap_mailbox = ?3 AND imap_uid = ?4 AND imap_uidvalidity = ?5");
    if (!stmt) return store_failure(kStep, stmt.error());
    stmt->bind_all(address.account_id, address.message_id, address.mailbox, address.uid, address.uid_validity);
    auto row = stmt->step();
    if (!row) return store_failure(kStep, row.error());
    // Moved, deleted or re-generated since the fetch: nothing is written
    // (the transaction rolls back as it goes).
    if (!*row) return false;
    thread_id = stmt->text_at(0);
    subject = stmt->text_at(1);
  }

  // The account's stored size follows the body (db_stored_size.h).
  const std::string ids[] = {address.message_id};
  // The size must be read before the update overwrites the old body. Only the difference is added
  // to the account's total: a message going from 1200 to 9200 bytes adds 8000, and one that
  // shrinks adds a negative number.
  auto size_before = db::message_bytes(conn, address.account_id, ids);
  if (!size_before) return store_failure("read IMAP message size: ", size_before.error());
  const std::string snippet = message_content::build_snippet(body_text, subject);
  // Three states are bound: absent becomes NULL, which makes COALESCE keep the stored value, while
  // true and false become 1 and 0. A known false therefore replaces a stored 1.
  std::optional<std::int64_t> auth_concern;
  if (remote_content_auth_concern) auth_concern = *remote_content_auth_concern ? 1 : 0;
  // The flag imap_body_materialized is set in the same statement as the text, so no reader can see
  // one without the other. An on-demand call that later finds the flag at 1 returns without
  // fetching.
  auto updated = change(conn, "update on-demand IMAP body: ",
                        "UPDATE mail_messages SET body_text = ?1, body_html = ?2, snippet = ?3, has_attachment = ?4, "
                        "imap_body_materialized = 1, imap_rfc822_size = ?5, updated_at_ms = ?6, "
                        "remote_content_auth_concern = COALESCE(?12, remote_content_auth_concern) "
                        "WHERE account_id = ?7 AND message_id = ?8 AND imap_mailbox = ?9 AND imap_uid = ?10 "
                        "AND imap_uidvalidity = ?11",
                        body_text, body_html, snippet, attachments.empty() ? 0 : 1, rfc822_size, wall_now_ms(),
                        address.account_id, address.message_id, address.mailbox, address.uid, address.uid_validity,
                        auth_concern);
  if (!updated) return std::unexpected(updated.error());
  // The recheck found the row inside this same transaction, so any count but one means the address
  // does not identify a single row, and the whole write is abandoned.
  if (*updated != 1)
    return std::unexpected("update on-demand IMAP body matched " + std::to_string(*updated) + " rows instead of one");
  auto size_after = db::message_bytes(conn, address.account_id, ids);
  if (!size_after) return store_failure("read IMAP message size: ", size_after.error());
  if (auto kept = db::add_storage_bytes(conn, address.account_id, *size_after - *size_before); !kept)
    return store_failure("keep IMAP stored size: ", kept.error());

  // The body's list replaces whatever was stored before (the metadata-only
  // list of the sync, for one). A part already stored at the same section
  // keeps its row: its id (which a caller may hold while it downloads the
  // part), its blob link and the size that link was checked against. The
  // bytes at a section of this UID and UIDVALIDITY never change. Rows of
  // documents unpacked from the message's archives ("zip:…") stay too.
  struct Kept {
    std::string id;
    std::string section;
    // True when the row has a blob hash; such a row keeps its stored size in the update below.
    bool linked = false;
  };
  std::vector<Kept> kept;
  {
    constexpr std::string_view kStep = "read on-demand IMAP attachments: ";
    // Rows without a body section are not read here, so they cannot be kept; the delete below
    // removes them unless their id starts with "zip:".
    auto stmt = conn.prepare_cached(
        "SELECT attachment_id, imap_body_section, blob_sha256 IS NOT NULL FROM mail_attachments "
        "WHERE message_id = ?1 AND account_id = ?2 AND imap_body_section IS NOT NULL");
    if (!stmt) return store_failure(kStep, stmt.error());
    stmt->bind_all(address.message_id, address.account_id);
    for (;;) {
      auto row = stmt->step();
      if (!row) return store_failure(kStep, row.error());
      if (!*row) break;
      Kept k{stmt->text_at(0), stmt->text_at(1), stmt->int64_at(2) != 0};
      const bool in_body = std::ranges::any_of(attachments, [&](const auto& a) { return a.section == k.section; });
      // If two stored rows share a section, the first one read is kept and the other is deleted,
      // so a section matches at most one id.
      const bool first = std::ranges::none_of(kept, [&](const Kept& o) { return o.section == k.section; });
      if (in_body && first) kept.push_back(std::move(k));
    }
  }
  // Both helpers look into kept by reference; the list is complete by now and must not change
  // while the returned iterators are in use.
  auto kept_at = [&kept](std::string_view section) {
    return std::ranges::find(kept, section, &Kept::section);
  };
  auto id_taken = [&kept](std::string_view id) { return std::ranges::find(kept, id, &Kept::id) != kept.end(); };

  {
    std::string keep_list;
    // The ids to keep are joined with the unit separator, character 31, into one bound string, so
    // a single fixed statement serves a list of any length.
    for (const Kept& k : kept) keep_list += (keep_list.empty() ? "" : "\x1f") + k.id;
    // Both the list and the id are wrapped in separators so that only whole ids match; otherwise
    // "m_att_1" would be found inside "m_att_10" and survive. With nothing to keep, the searched
    // text is just two separators, no real id matches, and all rows except the "zip:" ones go.
    if (auto d = change(conn, "delete on-demand IMAP attachments: ",
                        "DELETE FROM mail_attachments WHERE message_id = ?1 AND account_id = ?2 AND "
                        "instr(char(31) || ?3 || char(31), char(31) || attachment_id || char(31)) = 0 AND "
                        "substr(attachment_id, 1, 4) <> 'zip:'",
                        address.message_id, address.account_id, keep_list);
        !d)
      return std::unexpected(d.error());
  }
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    const auto& a = attachments[i];
    if (auto k = kept_at(a.section); k != kept.end()) {
      // Name, type and encoding come from the new body, but a linked row keeps its size_bytes,
      // because its blob was checked against that number. An unlinked row takes the newly reported
      // size.
      if (auto d = change(conn, "update on-demand IMAP attachment: ",
                          "UPDATE mail_attachments SET filename = ?3, mime_type = ?4, "
                          "size_bytes = CASE WHEN ?5 THEN size_bytes ELSE ?6 END, content_transfer_encoding = ?7 "
                          "WHERE account_id = ?1 AND attachment_id = ?2",
                          address.account_id, k->id, a.filename, a.mime_type, k->linked ? 1 : 0, a.size_bytes,
                          a.transfer_encoding);
          !d)
        return std::unexpected(d.error());
      continue;
    }
    // New ids count by position in the list, which can clash with a kept row whose part has moved.
    // Say section 3 is stored as "m_att_1" and the new list is section 3, then section 2: section
    // 3 keeps its row, section 2 at index 1 would also want "m_att_1", and so becomes "m_att_s2".
    std::string id = address.message_id + "_att_" + std::to_string(i);
    if (id_taken(id)) id = address.message_id + "_att_s" + a.section;
    // The thread id comes from the recheck, so the attachment joins the thread the message belongs
    // to in this transaction. The new row is given no blob hash here.
    if (auto d = change(conn, "insert on-demand IMAP attachment: ",
                        "INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename, "
                        "mime_type, size_bytes, gmail_attachment_id, imap_body_section, content_transfer_encoding) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8, ?9)",
                        id, address.message_id, thread_id, address.account_id, a.filename, a.mime_type,
                        a.size_bytes, a.section, a.transfer_encoding);
        !d)
      return std::unexpected(d.error());
  }

  // The thread's flag is the maximum over its messages, so it must follow the message update: it
  // drops to 0 only when no message in the thread has an attachment. The snippet changes only if
  // this message is the one the thread row names; for others just the flag and the time are
  // written.
  if (auto d = change(conn, "update on-demand IMAP thread: ",
                      "UPDATE mail_threads SET has_attachment = COALESCE((SELECT MAX(has_attachment) FROM "
                      "mail_messages WHERE account_id = ?1 AND thread_id = ?2), 0), "
                      "snippet = CASE WHEN message_id = ?3 THEN ?4 ELSE snippet END, updated_at_ms = ?5 "
                      "WHERE account_id = ?1 AND thread_id = ?2",
                      address.account_id, thread_id, address.message_id, snippet, wall_now_ms());
      !d)
    return std::unexpected(d.error());

  const std::string threads[] = {thread_id};
  // The index is rebuilt last, from rows already updated, and inside the transaction, so search
  // and stored body become visible together. If the rebuild fails, the body is not stored either.
  if (auto fts = db::rebuild_mail_thread_fts(conn, address.account_id, std::span<const std::string>(threads)); !fts)
    return std::unexpected("rebuild on-demand IMAP FTS: " + fts.error());

  if (auto done = tx->commit(); !done) return store_failure("commit on-demand IMAP body transaction: ", done.error());
  return true;
}

std::expected<void, std::string> persist_relocated_imap_body_address_with_connection(
    db::Connection& conn, std::string_view account_id, std::string_view message_id, std::string_view old_mailbox,
    std::uint32_t old_uid_validity, std::uint32_t old_uid, std::string_view new_folder, std::string_view new_mailbox,
    std::uint32_t new_uid_validity, std::uint32_t new_uid) {
  // Immediate for the same reason as the body write: it reads first.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return store_failure("begin IMAP body relocation: ", tx.error());

  // The message's own row is left out of the count, so only a different message at the new address
  // is a collision. Checking under the write lock means no other connection can take the address
  // between this read and the update.
  auto holders = conn.query_int64(
      "SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1 AND message_id != ?2 AND imap_mailbox = ?3 "
      "AND imap_uidvalidity = ?4 AND imap_uid = ?5",
      account_id, message_id, new_mailbox, new_uid_validity, new_uid);
  if (!holders) return store_failure("check IMAP body relocation collision: ", holders.error());
  if (*holders > 0) return std::unexpected(std::string("verified IMAP relocation collides with an existing cache row"));

  // The old address in the WHERE clause guards against a row that changed since the search began:
  // it then matches nothing, the count is 0, and the relocation fails instead of overwriting a
  // newer address.
  auto moved = change(conn, "persist IMAP body relocation: ",
                      "UPDATE mail_messages SET folder = ?1, imap_mailbox = ?2, imap_uidvalidity = ?3, imap_uid = ?4, "
                      "imap_local_identity_stable = 1, updated_at_ms = ?5 WHERE account_id = ?6 AND message_id = ?7 "
                      "AND imap_mailbox = ?8 AND imap_uidvalidity = ?9 AND imap_uid = ?10",
                      new_folder, new_mailbox, new_uid_validity, new_uid, wall_now_ms(), account_id, message_id,
                      old_mailbox, old_uid_validity, old_uid);
  if (!moved) return std::unexpected(moved.error());
  if (*moved != 1)
    return std::unexpected("IMAP body relocation matched " + std::to_string(*moved) + " cache rows instead of one");

  // The thread this message represents follows it.
  if (auto d = change(conn, "update relocated IMAP thread folder: ",
                      "UPDATE mail_threads SET folder = ?1, updated_at_ms = ?2 WHERE account_id = ?3 AND message_id = ?4",
                      new_folder, wall_now_ms(), account_id, message_id);
      !d)
    return std::unexpected(d.error());

  if (auto done = tx->commit(); !done) return store_failure("commit IMAP body relocation: ", done.error());
  return {};
}

}  // namespace pimo::sync_imap
