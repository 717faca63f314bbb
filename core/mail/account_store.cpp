/*
 * Wraps the mailbox's database routines for use from coroutines: each asynchronous function packs
 * its arguments into a callable taking a db::Connection, hands that to db::spawn_db and awaits the
 * result. Most callables only forward to a routine of another module, and failures come back as
 * text in the expected. The SQL written here keeps the local copy of sent mail, whose snippet is
 * cut by utf8_prefix.
 */
#include "core/mail/account_store.h"

#include "core/db_spawn.h"
#include "core/db_stored_size.h"
#include "core/mail/cache_rebuild.h"
#include "core/sync_imap/remote_search.h"

namespace pimo::mail {

// Walks a byte offset forward one character at a time. For "héllo" and a limit of 2, "h" moves it
// to 1 and the two-byte "é" to 3, so three bytes are returned. The result is a view into the
// argument's buffer and must not outlive it.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t taken = 0; taken < max_chars && i < text.size(); ++taken) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    // The lead byte's high bits give the sequence length. ASCII, a stray continuation byte and an
    // invalid lead byte keep length 1.
    if ((c & 0xE0) == 0xC0) length = 2;
    else if ((c & 0xF0) == 0xE0) length = 3;
    else if ((c & 0xF8) == 0xF0) length = 4;
    // The length test comes first so that the loop never reads past the end. A text ending in E4
    // B8 announces three bytes but has two, so each of them counts as a character of its own.
    bool whole = i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    i += whole ? length : 1;
  }
  return text.substr(0, i);
}

boost::asio::awaitable<std::expected<std::int64_t, std::string>> count_pending_mailbox_changes(std::string account_id) {
  // The callable holds its own copy of the id, so it does not depend on this coroutine's frame.
  auto count = [account_id](db::Connection& conn) { return count_pending_changes_in_connection(conn, account_id); };
  co_return co_await db::spawn_db(count);
}

boost::asio::awaitable<std::expected<nlohmann::json, std::string>> rebuild_account_cache(std::string account_id) {
  auto rebuild = [account_id](db::Connection& conn) { return rebuild_cache_in_connection(conn, account_id); };
  co_return co_await db::spawn_db(rebuild);
}

boost::asio::awaitable<std::expected<nlohmann::json, std::string>> update_account_profile(std::string account_id,
                                                                                          AccountProfilePatch patch,
                                                                                          std::int64_t now_ms) {
  auto update = [account_id, patch, now_ms](db::Connection& conn) {
    // The routine takes the patch before the account id, unlike the function around it. The time
    // comes from the caller; no clock is read here.
    return account::update_profile_in_connection(conn, patch, account_id, now_ms);
  };
  co_return co_await db::spawn_db(update);
}

boost::asio::awaitable<std::expected<account::PendingWork, std::string>> account_pending_work(std::string account_id) {
  auto inspect = [account_id](db::Connection& conn) {
    return account::account_pending_work_in_connection(conn, account_id);
  };
  co_return co_await db::spawn_db(inspect);
}

boost::asio::awaitable<std::expected<nlohmann::json, std::string>> purge_account_mail_data(std::string account_id) {
  auto purge = [account_id](db::Connection& conn) {
    return account::purge_account_mail_data_in_connection(conn, account_id);
  };
  co_return co_await db::spawn_db(purge);
}

boost::asio::awaitable<std::expected<std::optional<sync_gmail::GmailReconcileState>, std::string>>
read_gmail_reconcile_state(std::string account_id) {
  auto read = [account_id](db::Connection& conn) {
    // An empty optional is a successful answer, distinct from the error text of a failed read.
    return sync_gmail::read_gmail_reconcile_state_from_conn(conn, account_id);
  };
  co_return co_await db::spawn_db(read);
}

boost::asio::awaitable<std::expected<std::vector<std::string>, std::string>> persist_search_messages(
    std::string account_id, std::string folder, std::string mailbox, std::uint32_t uidvalidity,
    std::vector<imap_client::FetchedMessage> messages) {
  // Messages are moved into the callable, and the callable into spawn_db, which spares copies of a
  // whole page of mail. The return type is spelled out because the failure and success returns
  // have different types.
  auto store = [account_id = std::move(account_id), folder = std::move(folder), mailbox = std::move(mailbox),
                uidvalidity, messages = std::move(messages)](
                   db::Connection& conn) -> std::expected<std::vector<std::string>, std::string> {
    auto stored =
        sync_imap::persist_search_messages_with_connection(conn, account_id, folder, mailbox, uidvalidity, messages);
    if (!stored) return std::unexpected(stored.error().debug_message());
    return std::move(*stored);
  };
  co_return co_await db::spawn_db(std::move(store));
}

// No transaction is opened here, so when the message insert fails the thread change made before it
// stays. Repeating a call with the same ids writes the thread again, leaves the message row alone
// and still succeeds.
std::expected<void, std::string> cache_sent_message_in_connection(db::Connection& conn, const SentCacheEntry& entry) {
  const std::string snippet(utf8_prefix(entry.body_text, kSentSnippetChars));
  const std::int64_t attachment = entry.has_attachment ? 1 : 0;
  if (entry.new_thread) {
    // The account id is bound once and serves as sender too, as the time does for both timestamps.
    // On conflict, unread, starred and time_label are missing from the SET list, so an existing
    // thread keeps its values.
    auto thread = conn.execute(
        "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, subject, snippet, time_label, "
        "unread, starred, has_attachment, body, internal_ts, updated_at_ms) "
        "VALUES (?1, 'sent', ?2, ?3, ?1, ?4, ?5, '', 0, 0, ?6, ?7, ?8, ?8) "
        "ON CONFLICT(account_id, thread_id) DO UPDATE SET folder = 'sent', message_id = excluded.message_id, "
        "sender = excluded.sender, subject = excluded.subject, snippet = excluded.snippet, "
        "has_attachment = excluded.has_attachment, body = excluded.body, internal_ts = excluded.internal_ts, "
        "updated_at_ms = excluded.updated_at_ms",
        entry.account_id, entry.thread_id, entry.message_id, entry.subject, snippet, attachment, entry.body_text,
        entry.time_ms);
    if (!thread) return std::unexpected("cache sent thread: " + thread.error().text());
  } else {
    // A reply moves only the thread's time; its folder, subject and snippet stay. A thread that is
    // not stored matches no row, which is no error, and the message is still inserted.
    auto touched = conn.execute("UPDATE mail_threads SET updated_at_ms = ?1 WHERE account_id = ?2 AND thread_id = ?3",
                                entry.time_ms, entry.account_id, entry.thread_id);
    if (!touched) return std::unexpected("update replied thread: " + touched.error().text());
  }
  // The message id also fills gmail_message_id, and the account id also fills sender. An ignored
  // duplicate adds no row, so the stored size is then not forgotten below.
  auto message = conn.execute(
      "INSERT OR IGNORE INTO mail_messages (message_id, thread_id, account_id, folder, sender, recipients_to, "
      "recipients_cc, subject, body_text, body_html, snippet, gmail_message_id, unread, starred, has_attachment, "
      "internal_ts, updated_at_ms) VALUES (?1, ?2, ?3, 'sent', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?1, 0, 0, ?10, ?11, ?11)",
      entry.message_id, entry.thread_id, entry.account_id, entry.to_label, entry.cc_label, entry.subject,
      entry.body_text, entry.body_html, snippet, attachment, entry.time_ms);
  if (!message) return std::unexpected("cache sent message: " + message.error().text());
  // Both providers cache sent mail here; the next refresh counts the
  // account again.
  if (*message > 0) db::forget_storage_bytes(conn, entry.account_id);
  return {};
}

boost::asio::awaitable<std::expected<void, std::string>> cache_sent_message(SentCacheEntry entry) {
  auto cache = [entry](db::Connection& conn) { return cache_sent_message_in_connection(conn, entry); };
  co_return co_await db::spawn_db(cache);
}

}  // namespace pimo::mail
