/*
 * Stores parsed IMAP messages as message, thread and attachment rows and keeps the account's
 * stored size in step. A page is projected first, then written row by row inside one immediate
 * transaction, and the search index of the threads it met is refreshed before the commit. Each row
 * first settles its local id, removes copies it supersedes, and then upserts the message, its
 * thread and its attachments. One PageThreads object is shared by the rows of a page, so threads
 * that began in this page can skip the aggregate over their messages. Errors go up at once as
 * SyncError, with the commit not reached.
 */
#include "core/sync_imap/message_persistence.h"

#include <set>
#include <string>

#include "core/db_columns.h"
#include "core/db_stored_size.h"
#include "core/db_thread_fts.h"
#include "core/sync_imap/mailbox_state.h"
#include "core/text.h"

namespace pimo::sync_imap {

using sync_types::SyncError;

namespace {

// Runs one statement with the arguments bound in order to ?1, ?2 and so on, and keeps no result.
// `step` tells which operation failed in the error text.
template <class... A>
std::expected<void, SyncError> run(db::Connection& conn, std::string_view step, std::string_view sql, A&&... args) {
  auto done = conn.execute(sql, std::forward<A>(args)...);
  if (!done) return std::unexpected(db_error(step, done.error()));
  return {};
}

// Whether mail_messages has a row WHERE `match`: the deletes of superseded
// copies run only when there is one, so the common case costs one lookup.
template <class... A>
std::expected<bool, SyncError> any_message(db::Connection& conn, std::string_view step, std::string_view match,
                                           A&&... args) {
  // The condition becomes part of the SQL text, so it has to carry placeholders and not values;
  // the values are bound below. That also keeps the text the same from call to call, which the
  // statement cache relies on.
  auto stmt = conn.prepare_cached("SELECT 1 FROM mail_messages WHERE " + std::string(match) + " LIMIT 1");
  if (!stmt) return std::unexpected(db_error(step, stmt.error()));
  stmt->bind_all(std::forward<A>(args)...);
  auto row = stmt->step();
  if (!row) return std::unexpected(db_error(step, row.error()));
  // Stepping yields true when a row came back, so no column has to be read.
  return *row;
}

// Deletes the mail_messages rows WHERE `match`; answers how many went and
// the size they took (db_stored_size.h).
template <class... A>
std::expected<db::ReturnedBytes, SyncError> delete_messages(db::Connection& conn, std::string_view step,
                                                            std::string_view match, A&&... args) {
  // The returning clause is appended straight after the condition, so `match` must be a bare WHERE
  // expression with nothing following it.
  auto removed = db::execute_returning_bytes(conn, "DELETE FROM mail_messages WHERE " + std::string(match) +
                                                       db::returning_message_bytes(),
                                             std::forward<A>(args)...);
  if (!removed) return std::unexpected(db_error(step, removed.error()));
  return *removed;
}

}  // namespace

// Answers whether the thread had neither a thread row nor a message when this page first met it.
// The database is asked once per thread and the answer remembered, because the page's own writes
// would make a later lookup find the thread. With two new messages of thread T in a page, the
// second still gets true although the first is stored by then.
std::expected<bool, SyncError> PageThreads::untouched_before(db::Connection& conn, const ParsedRow& row) {
  if (seen_.contains(row.thread_id)) return fresh_.contains(row.thread_id);
  // Either table is enough to count as stored: a thread row without messages may hold markers, and
  // messages without a thread row still have to enter the aggregate.
  auto stmt = conn.prepare_cached(
      "SELECT EXISTS(SELECT 1 FROM mail_threads WHERE account_id = ?1 AND thread_id = ?2) "
      "OR EXISTS(SELECT 1 FROM mail_messages WHERE account_id = ?1 AND thread_id = ?2)");
  if (!stmt) return std::unexpected(db_error("read stored IMAP thread: ", stmt.error()));
  stmt->bind_all(row.account_id, row.thread_id);
  auto step = stmt->step();
  if (!step) return std::unexpected(db_error("read stored IMAP thread: ", step.error()));
  const bool stored = *step && stmt->int64_at(0) != 0;
  // Remembered after the lookup succeeded, so a failed read leaves no answer behind. A thread in
  // seen_ but not in fresh_ was there before the page.
  seen_.insert(row.thread_id);
  if (!stored) fresh_.insert(row.thread_id);
  return !stored;
}

// Stores one message outside a page. It does not refresh the search index or open a transaction,
// so both are up to the caller.
std::expected<bool, SyncError> persist_parsed_row(db::Connection& conn, const ParsedRow& given) {
  PageThreads threads;
  threads.mark_touched(given.thread_id);  // one message alone: its thread is settled as always
  return persist_parsed_row(conn, given, threads);
}

// Writes one message through nine ordered steps and answers true when its local id had no row yet.
// The steps are separate statements, so the caller needs a transaction around them to keep a
// failure from leaving part of them.
std::expected<bool, SyncError> persist_parsed_row(db::Connection& conn, const ParsedRow& given, PageThreads& threads) {
  // Asked before anything is written, since the upserts below would make the thread look stored.
  auto fresh_thread = threads.untouched_before(conn, given);
  if (!fresh_thread) return std::unexpected(fresh_thread.error());
  ParsedRow moved_copy;
  const ParsedRow* row = &given;
  // The account's stored size follows the rows this writes and removes.
  std::int64_t size_change = 0;
  // 1. A row that kept its local id across a verified relocation keeps it.
  {
    // Looks the message up by its physical address: mailbox, UIDVALIDITY and UID. For example, a
    // stable row "imap:7:42:INBOX" now located at Archive, UIDVALIDITY 3, UID 9 is found here, and
    // its id replaces the projected "imap:3:9:Archive". Without this the same message would get a
    // second row.
    auto stmt = conn.prepare_cached(
        "SELECT COUNT(*), MIN(message_id) FROM mail_messages WHERE account_id = ?1 AND imap_mailbox = ?2 "
        "AND imap_uidvalidity = ?3 AND imap_uid = ?4 AND COALESCE(imap_local_identity_stable, 0) = 1");
    if (!stmt) return std::unexpected(db_error("read stable IMAP local identity: ", stmt.error()));
    stmt->bind_all(row->account_id, row->imap_mailbox, row->imap_uidvalidity, row->imap_uid);
    auto step = stmt->step();
    if (!step) return std::unexpected(db_error("read stable IMAP local identity: ", step.error()));
    const auto count = *step ? stmt->int64_at(0) : 0;
    // With two stable rows MIN would pick one of them by text order, so the row is refused before
    // anything is written.
    if (count >= 2) return std::unexpected(SyncError::db("multiple cache rows share one IMAP physical address"));
    if (count == 1) {
      auto stable = stmt->text_at(1);
      if (stable != row->message_id) {
        // The caller's row is const, so the id is changed in a copy. From here on `row` is the
        // message to store, and `row != &given` tells that the id was replaced.
        moved_copy = given;
        moved_copy.message_id = std::move(stable);
        row = &moved_copy;
      }
    }
  }
  // 2. A digest-addressed copy of the same message in the same folder.
  if (row->imap_identity_hash) {
    // Shared by the lookup and both deletes, so each must bind the same four values in the same
    // order. Excluding ?4 protects the message's own row, and copies that already have a UID are
    // left alone.
    constexpr std::string_view kMatch =
        "account_id = ?1 AND folder = ?2 AND imap_identity_hash = ?3 AND message_id <> ?4 AND imap_uid IS NULL";
    auto found = any_message(conn, "find superseded digest-addressed IMAP message: ", kMatch, row->account_id,
                             row->folder, *row->imap_identity_hash, row->message_id);
    if (!found) return std::unexpected(found.error());
    if (*found) {
      // Attachments go first: the subquery finds their messages through mail_messages and would
      // match nothing once those rows are gone.
      if (auto d = run(conn, "delete superseded digest-addressed IMAP attachments: ",
                       "DELETE FROM mail_attachments WHERE account_id = ?1 AND message_id IN (SELECT message_id FROM "
                       "mail_messages WHERE " + std::string(kMatch) + ")",
                       row->account_id, row->folder, *row->imap_identity_hash, row->message_id);
          !d)
        return std::unexpected(d.error());
      auto removed = delete_messages(conn, "delete superseded digest-addressed IMAP message: ", kMatch,
                                     row->account_id, row->folder, *row->imap_identity_hash, row->message_id);
      if (!removed) return std::unexpected(removed.error());
      // Sizes are collected as one net change. If a superseded copy took 300 bytes, the stored row
      // 1,000 and the new one 1,200, the account changes by -300 - 1,000 + 1,200 = -100.
      size_change -= removed->bytes;
      if (removed->rows > 0) {
        // The removed copy may have been the last message of its thread. Both cleanups cover the
        // whole account and run before the upserts, so if this message's own thread row goes here,
        // step 6 creates it again.
        if (auto d = run(conn, "delete orphaned post-MOVE FTS rows: ",
                         "DELETE FROM mail_threads_fts WHERE account_id = ?1 AND thread_id NOT IN "
                         "(SELECT thread_id FROM mail_messages WHERE account_id = ?1)",
                         row->account_id);
            !d)
          return std::unexpected(d.error());
        if (auto d = run(conn, "delete orphaned post-MOVE threads: ",
                         "DELETE FROM mail_threads WHERE account_id = ?1 AND thread_id NOT IN "
                         "(SELECT thread_id FROM mail_messages WHERE account_id = ?1)",
                         row->account_id);
            !d)
          return std::unexpected(d.error());
      }
    }
  }
  // 3. An older copy with the same Message-ID in the same folder.
  if (!text::trim_unicode(row->rfc_message_id).empty()) {
    // A blank Message-ID is kept out above, or unrelated messages without one would match each
    // other. A copy goes when it has no UID or sits at this very address under another local id.
    // Two messages with equal Message-IDs at UID 5 and UID 9 of one mailbox therefore both stay.
    constexpr std::string_view kMatch =
        "account_id = ?1 AND folder = ?2 AND rfc_message_id = ?3 AND message_id <> ?4 AND (imap_uid IS NULL OR "
        "(imap_mailbox = ?5 AND imap_uidvalidity = ?6 AND imap_uid = ?7))";
    auto found = any_message(conn, "find superseded IMAP message: ", kMatch, row->account_id, row->folder,
                             row->rfc_message_id, row->message_id, row->imap_mailbox, row->imap_uidvalidity,
                             row->imap_uid);
    if (!found) return std::unexpected(found.error());
    if (*found) {
      // Runs before the message delete for the same reason as in step 2, with all seven values
      // bound in the order of the condition.
      if (auto d = run(conn, "delete superseded IMAP attachments: ",
                       "DELETE FROM mail_attachments WHERE account_id = ?1 AND message_id IN (SELECT message_id FROM "
                       "mail_messages WHERE " + std::string(kMatch) + ")",
                       row->account_id, row->folder, row->rfc_message_id, row->message_id, row->imap_mailbox,
                       row->imap_uidvalidity, row->imap_uid);
          !d)
        return std::unexpected(d.error());
      auto removed = delete_messages(conn, "delete superseded IMAP message: ", kMatch, row->account_id, row->folder,
                                     row->rfc_message_id, row->message_id, row->imap_mailbox, row->imap_uidvalidity,
                                     row->imap_uid);
      if (!removed) return std::unexpected(removed.error());
      size_change -= removed->bytes;
    }
  }
  // 4. What the stored row already has.
  bool is_new = true;
  // Set when the store has the body and the incoming row brings none, as after a fetch without
  // bodies. The stored attachment rows are then left as they are.
  bool keep_existing_body = false;
  std::string snippet = row->snippet;
  bool has_attachment = row->has_attachment;
  {
    static const std::string kExisting =
        "SELECT COALESCE(imap_body_materialized, 1), COALESCE(snippet, ''), COALESCE(has_attachment, 0), " +
        std::string(db::kMessageBytes) + " FROM mail_messages WHERE message_id = ?1 AND account_id = ?2";
    auto stmt = conn.prepare_cached(kExisting);
    if (!stmt) return std::unexpected(db_error("read existing IMAP body state: ", stmt.error()));
    stmt->bind_all(row->message_id, row->account_id);
    auto step = stmt->step();
    if (!step) return std::unexpected(db_error("read existing IMAP body state: ", step.error()));
    if (*step) {
      is_new = false;
      // The old size is taken off here and the full new size added after the upsert, so a rewrite
      // counts as the difference. A new row has nothing to take off.
      size_change -= stmt->optional_int64_at(3).value_or(0);
      if (stmt->int64_at(0) == 1 && !row->imap_body_materialized) {
        keep_existing_body = true;
        // The thread row must show what the message row will keep: the incoming snippet and
        // attachment flag were made without the body.
        snippet = stmt->text_at(1);
        has_attachment = stmt->int64_at(2) != 0;
      }
    }
  }
  const auto now = wall_now_ms();
  // 5. The message row.
  static const std::string kUpsertMessage =
      "INSERT INTO mail_messages (" + std::string(kMessageRowColumns) + ") VALUES (" +
      db::numbered_placeholders(1, 28) + ", '', '', ?29, ?30)"
      " ON CONFLICT(account_id, message_id) DO UPDATE SET thread_id = excluded.thread_id, "
          "folder = excluded.folder, sender = excluded.sender, sender_email = excluded.sender_email, "
          "recipients_to = excluded.recipients_to, recipients_cc = excluded.recipients_cc, subject = excluded.subject, "
          "rfc_message_id = excluded.rfc_message_id, in_reply_to = excluded.in_reply_to, "
          "reference_ids = excluded.reference_ids, unread = excluded.unread, starred = excluded.starred, "
          "internal_ts = excluded.internal_ts, updated_at_ms = excluded.updated_at_ms, "
          "list_unsubscribe = excluded.list_unsubscribe, list_id = excluded.list_id, "
          "imap_mailbox = excluded.imap_mailbox, imap_uid = excluded.imap_uid, "
          "imap_uidvalidity = excluded.imap_uidvalidity, "
          "body_text = CASE WHEN excluded.imap_body_materialized = 1 THEN excluded.body_text ELSE mail_messages.body_text END, "
          "body_html = CASE WHEN excluded.imap_body_materialized = 1 THEN excluded.body_html ELSE mail_messages.body_html END, "
          "snippet = CASE WHEN excluded.imap_body_materialized = 1 OR COALESCE(mail_messages.imap_body_materialized, 0) = 0 "
          "THEN excluded.snippet ELSE mail_messages.snippet END, "
          "has_attachment = CASE WHEN excluded.imap_body_materialized = 1 OR COALESCE(mail_messages.imap_body_materialized, 0) = 0 "
          "THEN excluded.has_attachment ELSE mail_messages.has_attachment END, "
          "imap_identity_hash = COALESCE(excluded.imap_identity_hash, mail_messages.imap_identity_hash), "
          "imap_rfc822_size = COALESCE(excluded.imap_rfc822_size, mail_messages.imap_rfc822_size), "
          "remote_content_auth_concern = COALESCE(excluded.remote_content_auth_concern, mail_messages.remote_content_auth_concern), "
          "imap_body_materialized = MAX(COALESCE(mail_messages.imap_body_materialized, 0), excluded.imap_body_materialized), "
          "date_ts = COALESCE(excluded.date_ts, mail_messages.date_ts)" +
          db::returning_message_bytes();
  // The values follow the column order, with the time of writing as ?29 and the Date moment as
  // ?30. On conflict, bodies are replaced when the incoming row has them, the materialized flag
  // does not fall from 1 to 0, and a missing identity hash, size, authentication concern or Date
  // leaves the stored value.
  auto written = db::execute_returning_bytes(
      conn, kUpsertMessage, row->account_id, row->message_id, row->thread_id, row->folder, row->imap_mailbox,
      row->sender, row->sender_email, row->recipients_to, row->recipients_cc, row->subject, row->body_text,
      row->body_html, row->snippet, row->rfc_message_id, row->in_reply_to, row->reference_ids, row->list_unsubscribe,
      row->list_id, row->imap_identity_hash, row->imap_uid, row->imap_uidvalidity, row->unread ? 1 : 0,
      row->starred ? 1 : 0, row->has_attachment ? 1 : 0, row->internal_ts, row->imap_body_materialized ? 1 : 0,
      row->imap_rfc822_size, row->remote_content_auth_concern, now, row->date_ts);
  if (!written) return std::unexpected(db_error("upsert message: ", written.error()));
  size_change += written->bytes;
  // Applied once with the net change, which is negative when more was removed than written.
  if (auto kept = db::add_storage_bytes(conn, row->account_id, size_change); !kept)
    return std::unexpected(db_error("keep IMAP stored size: ", kept.error()));
  // 6. The thread row, after the message row: the upsert reads it to order
  // messages of one arrival time.
  if (auto d = run(conn, "upsert thread: ",
                   db::thread_projection_upsert(),
                   row->account_id, row->folder, row->thread_id, row->message_id, row->sender, row->sender_email,
                   row->subject, snippet, std::to_string(row->internal_ts), row->unread ? 1 : 0, row->starred ? 1 : 0,
                   has_attachment ? 1 : 0, row->internal_ts, now, row->is_newsletter ? 1 : 0);
      !d)
    return std::unexpected(d.error());
  // 7.
  if (!row->delivery_addresses.empty()) {
    // The upsert's update list leaves this column alone, and an empty value is skipped, so a fetch
    // without delivery headers does not erase stored addresses.
    if (auto d = run(conn, "persist delivery addresses: ",
                     "UPDATE mail_messages SET delivery_addresses = ?3 WHERE account_id = ?1 AND message_id = ?2",
                     row->account_id, row->message_id, row->delivery_addresses);
        !d)
      return std::unexpected(d.error());
  }
  // 8. The thread's markers over all its messages, in one pass (an aggregate
  // without GROUP BY gives its row also for a thread without messages). A
  // thread row that already holds them, as the upsert above leaves a thread
  // of one message, is not written again; a thread whose messages are all
  // new rows of this page holds them already and is not even read.
  const bool new_row_of_page = is_new && row == &given;
  // A rewritten row can lower a marker, for example unread from 1 to 0, which the other messages
  // of the thread have to confirm. The thread therefore loses its shortcut for the later rows of
  // the page too.
  if (!new_row_of_page) threads.mark_touched(row->thread_id);
  // The maximum makes a flag true when one message has it: unread 1 and 0 give 1, and times 100
  // and 200 give 200. Without messages the flags become 0 and the thread keeps its own time.
  static const std::string kAggregate =
      "(SELECT COALESCE(MAX(m.unread), 0), COALESCE(MAX(m.starred), 0), COALESCE(MAX(m.has_attachment), 0), "
      "COALESCE(MAX(m.internal_ts), mail_threads.internal_ts) FROM mail_messages m "
      "WHERE m.account_id = ?1 AND m.thread_id = ?2)";
  // IS NOT compares NULL as a value, so a stored NULL counts as different and is replaced, where
  // <> would give NULL and skip the row.
  static const std::string kAggregateThread =
      "UPDATE mail_threads SET (unread, starred, has_attachment, internal_ts) = " + kAggregate +
      " WHERE account_id = ?1 AND thread_id = ?2 AND (unread, starred, has_attachment, internal_ts) IS NOT " +
      kAggregate;
  if (!(*fresh_thread && new_row_of_page)) {
    if (auto d = run(conn, "aggregate IMAP thread projection: ", kAggregateThread, row->account_id, row->thread_id);
        !d)
      return std::unexpected(d.error());
  }
  // 9. Attachment rows.
  if (!keep_existing_body) {
    // The list is replaced as a whole, so attachments missing from the new row disappear, also
    // when the new list is empty.
    if (auto d = run(conn, "delete mail_attachments: ",
                     "DELETE FROM mail_attachments WHERE message_id = ?1 AND account_id = ?2", row->message_id,
                     row->account_id);
        !d)
      return std::unexpected(d.error());
    for (std::size_t i = 0; i < row->attachments.size(); ++i) {
      const auto& a = row->attachments[i];
      // The id comes from the position, as in "imap:7:42:INBOX_att_0", so storing the message
      // again gives the same ids; the old rows have to be gone by now.
      if (auto d = run(conn, "insert mail_attachments: ",
                       "INSERT INTO mail_attachments (attachment_id, message_id, thread_id, account_id, filename, "
                       "mime_type, size_bytes, gmail_attachment_id, imap_body_section, content_transfer_encoding) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8, ?9)",
                       row->message_id + "_att_" + std::to_string(i), row->message_id, row->thread_id, row->account_id,
                       a.filename, a.mime_type, a.size_bytes, a.section, a.transfer_encoding);
          !d)
        return std::unexpected(d.error());
    }
  }
  // Decided by the final local id: a relocated message that kept its id counts as updated, while
  // one that replaced a copy under another id counts as new.
  return is_new;
}

// Stores a page as a unit and answers how many messages were inserted and how many updated.
// Parsing comes before the connection is taken, so it does not lengthen the transaction, and one
// message that does not parse fails the page with nothing written.
std::expected<std::pair<std::uint64_t, std::uint64_t>, SyncError> persist_fetched_page(
    std::string_view account_id, std::string_view folder, std::string_view mailbox, std::uint32_t uidvalidity,
    const std::vector<imap_client::FetchedMessage>& messages) {
  auto rows = message_content::project_fetched_page_strict(account_id, folder, mailbox, uidvalidity, messages,
                                                           wall_now_ms());
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::pair<std::uint64_t, std::uint64_t>{0, 0};
  auto conn = pooled();
  if (!conn) return std::unexpected(conn.error());
  // Immediate takes the write lock at the start, so no other writer can change what the rows'
  // lookups read before their own writes follow.
  auto tx = (*conn)->begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(db_error("tx: ", tx.error()));
  std::uint64_t inserted = 0;
  std::uint64_t updated = 0;
  std::set<std::string> threads;
  // Must live exactly as long as this page's loop: its answers describe the store as it was before
  // the page's writes.
  PageThreads page_threads;
  for (const auto& row : *rows) {
    auto stored = persist_parsed_row(**conn, row, page_threads);
    if (!stored) return std::unexpected(stored.error());
    ++(*stored ? inserted : updated);
    // A set, so a thread with several messages in the page is refreshed once.
    threads.insert(row.thread_id);
  }
  // Runs after the last row, when the threads have their final content, and before the commit, so
  // messages and search index become visible together.
  if (auto fts = db::refresh_thread_fts_targets(**conn, account_id, threads); !fts)
    return std::unexpected(SyncError::db(fts.error()));
  if (auto done = tx->commit(); !done) return std::unexpected(db_error("commit: ", done.error()));
  return std::pair{inserted, updated};
}

}  // namespace pimo::sync_imap
