/*
 * Picks the next message of a thread that still needs a fetch, and stores a fetched body inside
 * one immediate transaction. The write measures the old row first, then updates the message, the
 * account's byte count, the attachment rows, the thread's flag and the full-text index. The order
 * matters: the old lengths are lost once the update runs, and the thread's flag is computed from
 * the rows just written. After a successful write the message no longer matches the search, so the
 * two can alternate until nothing is left to fetch.
 */
#include "core/body_store.h"

#include <limits>
#include <utility>

#include "core/db_stored_size.h"
#include "core/db_thread_fts.h"

namespace pimo::mail {

// Finding nothing to fetch is a success with an empty optional; the error side is kept for a
// failing query or an id of the wrong type.
std::expected<std::optional<std::string>, std::string> find_body_materialization_target(
    db::Connection& conn, std::string_view account_id, std::string_view thread_id,
    const std::optional<std::string>& message_id) {
  // A message qualifies through either half of the OR. The first needs both flags unset or NULL
  // and both bodies blank, so text stored without a flag still counts as a body. The second
  // catches a message flagged as having attachments but with no attachment row, even when its body
  // is there. A NULL ?3 switches the id filter off, and the ordering then decides which message is
  // returned.
  auto stmt = conn.prepare_cached(
      "SELECT m.message_id FROM mail_messages m "
      "WHERE m.account_id = ?1 AND m.thread_id = ?2 AND (?3 IS NULL OR m.message_id = ?3) "
      "AND ((COALESCE(m.body_materialized, 0) = 0 "
      "AND COALESCE(m.imap_body_materialized, 0) = 0 "
      "AND trim(COALESCE(m.body_text, '')) = '' "
      "AND trim(COALESCE(m.body_html, '')) = '') "
      "OR (m.has_attachment = 1 AND NOT EXISTS (SELECT 1 FROM mail_attachments a "
      "WHERE a.account_id = m.account_id AND a.message_id = m.message_id))) "
      "ORDER BY " + db::newest_message_first("m") + " LIMIT 1");
  if (!stmt) return std::unexpected("prepare body materialization target: " + stmt.error().text());
  stmt->bind(1, account_id).bind(2, thread_id).bind(3, message_id);
  auto row = stmt->step();
  if (!row) return std::unexpected("query body materialization target: " + row.error().text());
  if (!*row) return std::optional<std::string>{};
  // SQLite can hold a value of another type than the column declares, so a NULL or a number is
  // turned into an error here rather than read as an id.
  if (sqlite3_column_type(stmt->handle(), 0) != SQLITE_TEXT) {
    return std::unexpected(std::string("query body materialization target: message id is not text"));
  }
  return std::optional<std::string>(stmt->text_at(0));
}

// The inner COALESCE counts a NULL flag as 0; the outer one covers a thread without messages,
// where MAX yields NULL. Flags NULL, 0 and 1 give 1.
db::SqlResult<std::int64_t> thread_has_attachment(db::Connection& conn, std::string_view account_id,
                                                  std::string_view thread_id) {
  return conn.query_int64(
      "SELECT COALESCE(MAX(COALESCE(has_attachment, 0)), 0) FROM mail_messages WHERE account_id = ?1 AND thread_id = ?2",
      account_id, thread_id);
}

namespace {

// The row's stored size now and once its bodies are `plain_text` and `html`:
// the row's subject and snippet stay, so the new size comes from the texts
// about to be bound rather than from reading the written row (a long body
// lies in overflow pages) again. Both 0 for a row that is not there.
struct StoredSizeChange {
  std::int64_t before = 0;
  std::int64_t after = 0;
};

// Must run before the row is updated, since `before` comes from the lengths still stored. With
// text 100, html 300, snippet 20 and subject 10, `before` is 430; new bodies of 50 and 0 make
// `after` 80, a change of -350.
db::SqlResult<StoredSizeChange> stored_size_change(db::Connection& conn, const FetchedBody& body) {
  auto stmt = conn.prepare_cached(
      "SELECT LENGTH(body_text), LENGTH(body_html), LENGTH(snippet), LENGTH(subject) FROM mail_messages "
      "WHERE message_id = ?1 AND account_id = ?2");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, body.message_id).bind(2, body.account_id);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  StoredSizeChange change;
  if (!*row) return change;
  // LENGTH of NULL is NULL, so an absent optional tells a NULL column from an empty text, whose
  // length is 0.
  const auto old_text = stmt->optional_int64_at(0), old_html = stmt->optional_int64_at(1);
  const auto snippet = stmt->optional_int64_at(2), subject = stmt->optional_int64_at(3);
  // As db::kMessageBytes: a row with one of its columns NULL adds nothing.
  if (old_text && old_html && snippet && subject) change.before = *old_text + *old_html + *snippet + *subject;
  // The old bodies play no part here, because the update replaces both with text. A row whose html
  // was NULL thus goes from 0 to its full size.
  if (snippet && subject) {
    change.after = db::text_length(body.plain_text) + db::text_length(body.html) + *snippet + *subject;
  }
  return change;
}

}  // namespace

std::expected<void, std::string> persist_full_body(db::Connection& conn, const FetchedBody& body, std::int64_t now_ms) {
  // An immediate transaction takes SQLite's write lock at the start, so no other connection can
  // change the row between measuring it and updating it.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected("fetch_full_body tx: " + tx.error().text());
  // Any early return drops `tx`, which rolls the transaction back.

  auto size = stored_size_change(conn, body);
  if (!size) return std::unexpected("fetch_full_body size message: " + size.error().text());
  // Left empty, this binds NULL to ?7, and the COALESCE in the update then keeps the stored
  // concern.
  std::optional<std::int64_t> concern;
  if (body.authentication_concern) concern = *body.authentication_concern ? 1 : 0;
  // Setting body_materialized even for two empty bodies keeps find_body_materialization_target
  // from choosing this message again. has_attachment follows the fetched list, so a flag without
  // any rows is cleared as well.
  auto update = conn.prepare_cached(
      "UPDATE mail_messages SET body_text = ?1, body_html = ?2, has_attachment = ?3, "
      "updated_at_ms = ?4, body_materialized = 1, "
      "remote_content_auth_concern = COALESCE(?7, remote_content_auth_concern) "
      "WHERE message_id = ?5 AND account_id = ?6");
  if (!update) return std::unexpected("fetch_full_body update message: " + update.error().text());
  // The bodies are bound where `body` holds them, which outlives the run (a
  // bound copy would be one more whole body).
  update->bind_text_static(1, body.plain_text)
      .bind_text_static(2, body.html)
      .bind(3, body.attachments.empty() ? 0 : 1)
      .bind(4, now_ms)
      .bind(5, body.message_id)
      .bind(6, body.account_id)
      .bind(7, concern);
  auto updated = update->run();
  if (!updated) return std::unexpected("fetch_full_body update message: " + updated.error().text());
  // The difference is negative when the new bodies are shorter. Being in the same transaction, the
  // account's count and the row change together or not at all.
  if (auto kept = db::add_storage_bytes(conn, body.account_id, size->after - size->before); !kept) {
    return std::unexpected("fetch_full_body keep stored size: " + kept.error().text());
  }

  // An UPDATE that matches no row is not an error in SQLite, so a missing message is first noticed
  // here. The thread id has to come from the row because `body` carries none.
  auto thread = conn.query_optional_text("SELECT thread_id FROM mail_messages WHERE message_id = ?1 AND account_id = ?2",
                                         body.message_id, body.account_id);
  if (!thread) return std::unexpected("fetch_full_body lookup thread: " + thread.error().text());
  if (!*thread) return std::unexpected(std::string("fetch_full_body message disappeared before persistence"));
  const std::string thread_id = **thread;

  // Rows past the body's list go; a row the body lists again keeps its blob
  // link (and the size it was checked against) while it names the same file:
  // a reader downloading the part meanwhile still links it. Rows of
  // documents unpacked from the message's archives ("zip:…") stay.
  auto cleared = conn.execute("WITH RECURSIVE listed(n) AS (SELECT 0 WHERE ?3 > 0 UNION ALL "
                              "SELECT n + 1 FROM listed WHERE n + 1 < ?3) "
                              "DELETE FROM mail_attachments WHERE message_id = ?1 AND account_id = ?2 AND "
                              "attachment_id NOT IN (SELECT ?1 || '_att_' || n FROM listed) AND "
                              "substr(attachment_id, 1, 4) <> 'zip:'",
                              body.message_id, body.account_id, static_cast<std::int64_t>(body.attachments.size()));
  // For two attachments `listed` holds 0 and 1, so "_att_2" and later rows were deleted. For none
  // it is empty, NOT IN holds for each row, and just the "zip:" rows remain.
  if (!cleared) return std::unexpected("fetch_full_body clear attachments: " + cleared.error().text());

  // The position in the list is part of the row's id, so these numbers must match the ones the
  // delete above spared.
  for (std::size_t n = 0; n < body.attachments.size(); ++n) {
    const auto& a = body.attachments[n];
    // The column is a signed 64-bit integer; a larger unsigned value would turn negative in the
    // cast below.
    if (a.size_bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(std::string("fetch_full_body insert attachment: size exceeds SQLite range"));
    }
    // Plain column names in the SET expressions mean the row before the update, so the order of
    // the assignments does not matter. A row with the same name and type keeps its blob, and its
    // size if it has one; a changed name drops the blob and takes the new size.
    auto inserted = conn.execute(
        "INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename, mime_type, "
        "size_bytes, gmail_attachment_id) VALUES (?1,?2,?3,?4,?5,?6,?7,?8) "
        "ON CONFLICT(account_id, attachment_id) DO UPDATE SET "
        "blob_sha256 = CASE WHEN filename IS excluded.filename AND mime_type IS excluded.mime_type "
        "THEN blob_sha256 END, "
        "size_bytes = CASE WHEN filename IS excluded.filename AND mime_type IS excluded.mime_type "
        "AND blob_sha256 IS NOT NULL THEN size_bytes ELSE excluded.size_bytes END, "
        "filename=excluded.filename, mime_type=excluded.mime_type, "
        "gmail_attachment_id=excluded.gmail_attachment_id",
        body.message_id + "_att_" + std::to_string(n), body.message_id, thread_id, body.account_id, a.filename,
        a.mime_type, static_cast<std::int64_t>(a.size_bytes), a.gmail_attachment_id);
    if (!inserted) return std::unexpected("fetch_full_body insert attachment: " + inserted.error().text());
  }

  // Read after the message update so that the new flag counts. The body alone cannot decide it: a
  // message without attachments leaves the thread at 1 when another message has some.
  auto flag = thread_has_attachment(conn, body.account_id, thread_id);
  if (!flag) return std::unexpected("fetch_full_body aggregate thread: " + flag.error().text());
  auto thread_updated =
      conn.execute("UPDATE mail_threads SET has_attachment = ?1, updated_at_ms = ?2 WHERE account_id = ?3 AND thread_id = ?4",
                   *flag, now_ms, body.account_id, thread_id);
  if (!thread_updated) return std::unexpected("fetch_full_body update thread: " + thread_updated.error().text());

  const std::string ids[] = {thread_id};
  // Hands the rebuild the text already in memory for this message.
  const db::WrittenBody written{body.message_id, body.plain_text};
  auto fts = db::rebuild_mail_thread_fts(conn, body.account_id, ids, written);
  if (!fts) return std::unexpected("fetch_full_body rebuild FTS: " + fts.error());

  // Nothing above is kept until this succeeds, including the index rebuild.
  auto committed = tx->commit();
  if (!committed) return std::unexpected("fetch_full_body commit: " + committed.error().text());
  return {};
}

}  // namespace pimo::mail
