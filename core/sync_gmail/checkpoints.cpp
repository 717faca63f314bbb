/*
 * Keeps sync progress in two tables, account_state with one row per account and
 * gmail_folder_sync_state with one row per account and folder. The connection steps are mostly
 * upserts, so they work whether or not a row exists, and a caller can join several in one
 * transaction. The awaitable functions wrap them for use outside a transaction: they take the
 * time, run the step through db::spawn_db and turn its text error into a SyncError. Folder keys
 * are normalised before they reach the folder table, and the Inbox token is also mirrored in
 * account_state.
 */
#include "core/sync_gmail/checkpoints.h"

#include <algorithm>

#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/mail_folder_key.h"
#include "core/text.h"

namespace pimo::sync_gmail {

namespace asio = boost::asio;
using sync_types::SyncError;

namespace {

// Binds the arguments to ?1, ?2 and so on in the order given. The number of changed rows is
// dropped, so a statement that matches no row still counts as success; the prefix tells which
// write failed.
template <class... A>
StepResult run(db::Connection& conn, std::string_view prefix, std::string_view sql, A&&... args) {
  auto changed = conn.execute(sql, std::forward<A>(args)...);
  if (!changed) return std::unexpected(std::string(prefix) + changed.error().text());
  return {};
}

// Connection steps report plain text; here it becomes the Db kind, which
// partial_gmail_folder_sync_error later ranks among the other kinds.
AsyncStep as_async(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(SyncError::db(std::move(result.error())));
  return {};
}

}  // namespace

// Stored beside a page token to name the listing it belongs to. A key that normalises to sent
// gives gmail-list-v1:sent, so different spellings of one folder share a fingerprint.
std::string gmail_list_fingerprint(std::string_view folder_key) {
  return "gmail-list-v1:" + mail::normalize_mail_folder_key(folder_key);
}

// Touches only the start time, status and update time. The completion time and error of the
// previous run stay readable while the new one is running.
StepResult persist_gmail_sync_started(db::Connection& conn, std::string_view account_id, std::int64_t started_at_ms) {
  return run(conn, "write Gmail sync start: ",
             "INSERT INTO account_state (account_id, last_sync_started_ms, last_sync_status, updated_at_ms) "
             "VALUES (?1, ?2, 'running', ?2) ON CONFLICT(account_id) DO UPDATE SET "
             "last_sync_started_ms = excluded.last_sync_started_ms, last_sync_status = 'running', "
             "updated_at_ms = excluded.updated_at_ms",
             account_id, started_at_ms);
}

// The error column is overwritten even when no error is given, so a successful run clears the text
// of an earlier failure. History id and counts are left alone. The provider's text is passed
// through the bounding helper before it is stored.
StepResult persist_gmail_sync_completed(db::Connection& conn, std::string_view account_id, std::int64_t completed_at_ms,
                                        std::string_view status, const std::optional<std::string>& error) {
  return run(conn, "write Gmail sync completion: ",
             "INSERT INTO account_state (account_id, last_sync_completed_ms, last_sync_status, last_sync_error, "
             "updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?2) ON CONFLICT(account_id) DO UPDATE SET "
             "last_sync_completed_ms = excluded.last_sync_completed_ms, last_sync_status = excluded.last_sync_status, "
             "last_sync_error = excluded.last_sync_error, updated_at_ms = excluded.updated_at_ms",
             account_id, completed_at_ms, status, text::bounded_provider_text_if_any(error));
}

// An absent history id or count means unknown, not empty: an existing value is kept, and a new row
// gets 0 for the counts. With unread 5, no total and no history id, an existing row changes its
// unread count and keeps the other two. Status and error have no such rule and are replaced on
// each call, an absent error becoming NULL.
StepResult persist_gmail_account_checkpoint(db::Connection& conn, std::string_view account_id,
                                            const std::optional<std::string>& history_id,
                                            std::optional<std::int64_t> inbox_unread,
                                            std::optional<std::int64_t> inbox_total, std::string_view status,
                                            const std::optional<std::string>& error, std::int64_t now_ms) {
  return run(conn, "write Gmail account checkpoint: ",
             "INSERT INTO account_state (account_id, history_id, inbox_unread_count, inbox_total_count, "
             "last_sync_status, last_sync_error, updated_at_ms) VALUES (?1, ?2, COALESCE(?3, 0), COALESCE(?4, 0), ?5, "
             "?6, ?7) ON CONFLICT(account_id) DO UPDATE SET history_id = COALESCE(?2, history_id), "
             "inbox_unread_count = COALESCE(?3, inbox_unread_count), "
             "inbox_total_count = COALESCE(?4, inbox_total_count), last_sync_status = ?5, last_sync_error = ?6, "
             "updated_at_ms = ?7",
             account_id, history_id, inbox_unread, inbox_total, status, text::bounded_provider_text_if_any(error),
             now_ms);
}

// For the Inbox this is two statements, so the caller should hold a transaction if the folder row
// and its mirror must not part. An absent token is stored as NULL and the row remains, unlike
// clear_gmail_folder_page_token, which deletes it.
StepResult upsert_gmail_folder_page_token(db::Connection& conn, std::string_view account_id,
                                          std::string_view folder_key, const std::optional<std::string>& page_token,
                                          std::int64_t now_ms) {
  // Normalised once and used for the row, the fingerprint and the Inbox test below, so the three
  // agree on the folder.
  const std::string key = mail::normalize_mail_folder_key(folder_key);
  auto written = run(conn, "write Gmail folder checkpoint: ",
                     "INSERT INTO gmail_folder_sync_state (account_id, folder_key, next_page_token, updated_at_ms, "
                     "query_fingerprint) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(account_id, folder_key) DO UPDATE SET "
                     "next_page_token = excluded.next_page_token, updated_at_ms = excluded.updated_at_ms, "
                     "query_fingerprint = excluded.query_fingerprint",
                     account_id, key, page_token, now_ms, gmail_list_fingerprint(key));
  // A failed first write returns here too, so the mirror is not updated to a token that the folder
  // row lacks.
  if (!written || key != "inbox") return written;
  return run(conn, "mirror Gmail inbox checkpoint: ",
             "INSERT INTO account_state (account_id, next_page_token, updated_at_ms) VALUES (?1, ?2, ?3) "
             "ON CONFLICT(account_id) DO UPDATE SET next_page_token = excluded.next_page_token, "
             "updated_at_ms = excluded.updated_at_ms",
             account_id, page_token, now_ms);
}

// Both columns are replaced as a pair, with no COALESCE: absent values must erase the old resume
// point, or a finished bootstrap would resume from a page it has already passed. This token is
// separate from the Inbox cursor in next_page_token, which serves the loading of older pages.
StepResult persist_gmail_bootstrap_checkpoint(db::Connection& conn, std::string_view account_id,
                                              const std::optional<std::string>& page_token,
                                              std::optional<std::int64_t> position, std::int64_t now_ms) {
  return run(conn, "write Gmail bootstrap checkpoint: ",
             "INSERT INTO account_state (account_id, bootstrap_page_token, bootstrap_position, updated_at_ms) "
             "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(account_id) DO UPDATE SET "
             "bootstrap_page_token = excluded.bootstrap_page_token, "
             "bootstrap_position = excluded.bootstrap_position, updated_at_ms = excluded.updated_at_ms",
             account_id, page_token, position, now_ms);
}

// Deleting a row that does not exist succeeds, so the call can be repeated.
StepResult clear_gmail_folder_page_token(db::Connection& conn, std::string_view account_id,
                                         std::string_view folder_key, std::int64_t now_ms) {
  if (auto step = run(conn, "", "DELETE FROM gmail_folder_sync_state WHERE account_id = ?1 AND folder_key = ?2",
                      account_id, mail::normalize_mail_folder_key(folder_key));
      !step) {
    return step;
  }
  if (folder_key != "inbox") return {};
  // An UPDATE and not an upsert: without an account row there is no mirror to reset, and none is
  // created for it.
  return run(conn, "reset Gmail inbox checkpoint mirror: ",
             "UPDATE account_state SET next_page_token = NULL, updated_at_ms = ?2 WHERE account_id = ?1", account_id,
             now_ms);
}

// The time is taken before the work is handed over, so a wait for the database does not shift the
// stamp. One statement needs no transaction of its own.
asio::awaitable<AsyncStep> write_gmail_bootstrap_checkpoint(std::string account_id,
                                                            std::optional<std::string> page_token,
                                                            std::optional<std::int64_t> position) {
  const std::int64_t now = gmail_now_ms();
  auto work = [account_id, page_token, position, now](db::Connection& conn) -> std::expected<void, std::string> {
    return persist_gmail_bootstrap_checkpoint(conn, account_id, page_token, position, now);
  };
  co_return as_async(co_await db::spawn_db(work));
}

// The transaction is for the Inbox, where the step writes two tables; a failure in the second then
// leaves the first unchanged.
asio::awaitable<AsyncStep> store_gmail_folder_page_token(std::string account_id, std::string folder_key,
                                                         std::optional<std::string> page_token) {
  const std::int64_t now = gmail_now_ms();
  auto work = [account_id, folder_key, page_token, now](db::Connection& conn) -> std::expected<void, std::string> {
    auto tx = conn.begin();
    if (!tx) return std::unexpected(tx.error().text());
    // Returning before the commit leaves the cursor as it was.
    if (auto step = upsert_gmail_folder_page_token(conn, account_id, folder_key, page_token, now); !step) return step;
    if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
    return {};
  };
  co_return as_async(co_await db::spawn_db(work));
}

// Has no error to return: no account row, NULL columns and a failed read all come out as an empty
// checkpoint. The price of a failed read is that the bootstrap starts again from the first page.
asio::awaitable<GmailBootstrapCheckpoint> read_gmail_bootstrap_checkpoint(std::string account_id) {
  auto work = [account_id](db::Connection& conn) -> std::expected<GmailBootstrapCheckpoint, std::string> {
    auto stmt = conn.prepare_cached(
        "SELECT bootstrap_page_token, bootstrap_position FROM account_state WHERE account_id = ?1");
    if (!stmt) return std::unexpected(stmt.error().text());
    stmt->bind(1, account_id);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().text());
    // The step succeeded but found no row, as for an account with no stored state yet.
    if (!*row) return GmailBootstrapCheckpoint{};
    // NULL columns become absent values, the form that persist_gmail_bootstrap_checkpoint was
    // given when there was no resume point.
    return GmailBootstrapCheckpoint{stmt->optional_text_at(0), stmt->optional_int64_at(1)};
  };
  auto read = co_await db::spawn_db(work);
  co_return read ? *read : GmailBootstrapCheckpoint{};
}

asio::awaitable<AsyncStep> reset_gmail_folder_page_token(std::string account_id, std::string folder_key) {
  const std::int64_t now = gmail_now_ms();
  auto work = [account_id, folder_key, now](db::Connection& conn) -> std::expected<void, std::string> {
    return clear_gmail_folder_page_token(conn, account_id, folder_key, now);
  };
  co_return as_async(co_await db::spawn_db(work));
}

// Many failures become one error: the text names the folders, the kind comes from the
// highest-ranked failure in the list. The texts of the single failures are not carried over.
SyncError partial_gmail_folder_sync_error(const std::vector<GmailFolderFailure>& failures) {
  std::vector<std::string> folders;
  for (const auto& f : failures) folders.push_back(f.folder_key);
  // Sorting puts equal keys side by side, as unique requires, and makes the text independent of
  // the order of failure. Failures for trash, sent and trash give count=2 folders=sent,trash.
  std::ranges::sort(folders);
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  std::string message = "GMAIL_PARTIAL_FOLDER_FAILURE count=" + std::to_string(folders.size()) + " folders=";
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) message.push_back(',');
    message += folders[i];
  }
  auto any = [&](SyncError::Kind kind) {
    return std::ranges::any_of(failures, [kind](const GmailFolderFailure& f) { return f.failure.kind() == kind; });
  };
  // The order of these tests is the ranking, so one denied authorisation outweighs any number of
  // network failures. The rate-limited variant takes no text and so does not name the folders.
  // Kinds not tested here, such as a cancellation, end as other.
  if (any(SyncError::Kind::AuthDenied)) return SyncError::auth_denied(message);
  if (any(SyncError::Kind::RateLimited)) return SyncError::rate_limited();
  if (any(SyncError::Kind::Network)) return SyncError::network(message);
  if (any(SyncError::Kind::Db)) return SyncError::db(message);
  if (any(SyncError::Kind::Parse)) return SyncError::parse(message);
  return SyncError::other(message);
}

}  // namespace pimo::sync_gmail
