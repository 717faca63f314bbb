/*
 * Loads older mail of one Gmail folder a page at a time and tells whether more may remain.
 * load_folder_page records the start, runs the inner load and passes its result, good or bad, to
 * finish_sync_run. The inner load goes through stored position, retry state, access token, retry
 * drain, listing, metadata and storage in that order. The position carried from one call to the
 * next is a database row, written in the same transaction as the page's messages, so a load that
 * stops before the commit asks for the same page next time.
 */
#include "core/sync_gmail/folder_page.h"

#include <spdlog/spdlog.h>

#include "core/account_oauth.h"
#include "core/db_spawn.h"
#include "core/events.h"
#include "core/logging.h"
#include "core/sync_gmail/checkpoints.h"
#include "core/sync_gmail/listing.h"
#include "core/sync_gmail/pagination.h"
#include "core/sync_gmail/persist.h"
#include "core/sync_gmail/retry_queue.h"

namespace pimo::sync_gmail {

namespace asio = boost::asio;
using sync_types::SyncError;
using sync_types::SyncReport;

namespace {

spdlog::logger& log() {
  static spdlog::logger& lg = logging::logger("pimo::sync");
  return lg;
}

std::string exhausted_with_blocked_error(std::uint64_t blocked) {
  return std::to_string(blocked) + " Gmail messages need account repair before this folder is complete";
}

events::ThreadsChangedSummary summary_of(const SyncReport& report) {
  events::ThreadsChangedSummary summary;
  summary.added = report.added;
  summary.inbox_added = report.inbox_added;
  summary.notification_inbox_added = report.notification_inbox_added;
  for (const auto& t : report.notification_targets) {
    summary.notification_targets.push_back({t.thread_id, t.message_id, t.sender_email});
  }
  summary.modified = report.modified;
  summary.deleted = report.deleted;
  summary.bootstrapped = report.bootstrapped;
  summary.warning = report.warning;
  return summary;
}

// Looks only at the three stored-change counts. A page that lists 20 messages and alters none
// leaves processed at 20 but still counts as unchanged, so no event goes out for it.
bool changed(const SyncReport& report) { return report.added + report.modified + report.deleted > 0; }

// Metadata of the listed ids by the many-ids rule, with progress events.
asio::awaitable<MetadataBatchResult> fetch_page_metadata(const std::string& account_id, const api::GmailApi& api,
                                                         const std::string& token, std::vector<std::string> ids) {
  // An empty listing needs no request. The empty batch still goes on to the store step, which must
  // run so that the folder's position moves past this page.
  if (ids.empty()) co_return metadata::GmailMetadataBatch{};
  MetadataProgress progress = [account_id](std::uint64_t done, std::uint64_t total) {
    events::emit_sync_progress(account_id, done, total);
  };
  // The size has to be read here, because the move into fetch_metadata leaves ids without a
  // dependable content.
  const std::size_t listed = ids.size();
  const bool batched = listed > 1 && api.batch_endpoint.has_value();
  auto fetched = co_await fetch_metadata(api, token, std::move(ids), progress);
  // Single messages can fail inside a fetch that succeeded as a whole. They stay in the batch's
  // failures and go on to the persist step, so this only logs; a fetch that failed outright is
  // left to the caller.
  if (fetched && batched && !fetched->failures.empty()) {
    log().warn("batched metadata fetch partial failure queued for durable retry account_id={} failed={} total={}",
               account_id, fetched->failures.size(), listed);
  }
  co_return fetched;
}

// Steps 2-13 of a page load; the caller frames them.
asio::awaitable<RunResult> load_folder_page_inner(const std::string& account_id, const std::string& folder) {
  const std::string key = pagination::normalize_gmail_folder_key(folder);
  if (!pagination::supports_remote_pagination(key)) co_return SyncReport{};

  const FolderPageToken position = co_await read_gmail_folder_page_token(account_id, key);
  // A missing row and a row without a token are different states: the first means the folder was
  // never paged and starts at its newest page, the second that the last page is already stored.
  const bool exhausted = position.found && !position.page_token;
  auto retry = co_await read_gmail_metadata_retry_state(account_id, key);
  if (!retry) co_return std::unexpected(std::move(retry.error()));
  // Leaves before an access token is requested. An exhausted folder with retry entries must go on,
  // since those messages are still absent although the listing has ended.
  if (exhausted && retry->pending == 0 && retry->blocked == 0) co_return SyncReport{};

  auto token = co_await account::ensure_gmail_access_token(account_id);
  if (!token) co_return std::unexpected(SyncError::from_credential_envelope(std::move(token.error())));
  const api::GmailApi api = api::GmailApi::production(account_id);

  // Runs even when the folder is exhausted, and its report becomes the base to which the new
  // page's counts are added below.
  auto drained = co_await drain_gmail_metadata_retries(account_id, api, *token, key);
  if (!drained) co_return std::unexpected(std::move(drained.error()));
  SyncReport report = std::move(*drained);

  if (exhausted) {
    // The drain may have changed the entries, so the state read before it is stale and has to be
    // read again. Only blocked entries turn the result into an error; pending ones do not.
    auto again = co_await read_gmail_metadata_retry_state(account_id, key);
    if (!again) co_return std::unexpected(std::move(again.error()));
    if (again->blocked > 0) co_return std::unexpected(SyncError::other(exhausted_with_blocked_error(again->blocked)));
    if (changed(report)) {
      co_await refresh_storage_bytes(account_id);
      events::emit_threads_changed(account_id, summary_of(report));
    }
    co_return report;
  }

  // Without a stored row page_token is empty and the listing begins at the newest page. The
  // exhausted case, which also has no token, has already returned above and must not reach this
  // line, or paging would start over.
  auto url = pagination::gmail_list_url_with_base(api.api_base, key, kFolderPageSize, position.page_token);
  if (!url) co_return std::unexpected(SyncError::other("unsupported Gmail folder pagination"));
  auto page = co_await get_gmail_list_page(api, std::move(*url), *token, "list: ");
  if (!page) co_return std::unexpected(std::move(page.error()));
  std::vector<std::string> ids = listed_message_ids(*page);
  const std::uint64_t listed = ids.size();

  auto batch = co_await fetch_page_metadata(account_id, api, *token, std::move(ids));
  if (!batch) co_return std::unexpected(std::move(batch.error()));

  // The batch and the following page's token travel together, so the stored messages and the
  // stored position cannot drift apart. A last page yields no token, which marks the folder as
  // exhausted.
  auto store = [account_id, key, batch = std::move(*batch), next = next_list_page_token(*page)](
                   db::Connection& conn) -> std::expected<MetadataPersistOutcome, std::string> {
    return persist_gmail_folder_page(conn, account_id, key, batch, next);
  };
  auto stored = co_await db::spawn_db(store);
  if (!stored) co_return std::unexpected(SyncError::db(std::move(stored.error())));
  // The outcome's Inbox additions and notification targets are left out on purpose of these sums:
  // older mail is not new mail. What the drain reported in those fields stays as it was.
  report.added += stored->added;
  report.modified += stored->modified;
  report.deleted += stored->removed;
  // Counts listed ids, not stored rows: a page of 20 ids with 2 failed fetches still adds 20 to
  // both processed and total.
  report.processed += listed;
  report.total += listed;
  co_await refresh_storage_bytes(account_id);
  if (changed(report)) events::emit_threads_changed(account_id, summary_of(report));
  co_return report;
}

}  // namespace

asio::awaitable<FolderPageToken> read_gmail_folder_page_token(std::string account_id, std::string folder_key) {
  const std::string key = pagination::normalize_gmail_folder_key(folder_key);
  auto work = [account_id, key](db::Connection& conn) -> std::expected<FolderPageToken, std::string> {
    // The fingerprint is part of the lookup, so a position saved under a different listing query
    // is not found and the folder starts again at its newest page.
    auto stmt = conn.prepare_cached(
        "SELECT next_page_token FROM gmail_folder_sync_state WHERE account_id = ?1 AND folder_key = ?2 "
        "AND query_fingerprint = ?3");
    if (!stmt) return std::unexpected(stmt.error().text());
    stmt->bind(1, account_id).bind(2, key).bind(3, gmail_list_fingerprint(key));
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().text());
    if (!*row) return FolderPageToken{};
    auto token = stmt->optional_text_at(0);
    // An empty token is treated like NULL, so the row still counts as found and the folder reads
    // as exhausted.
    if (token && token->empty()) token.reset();
    return FolderPageToken{true, std::move(token)};
  };
  auto read = co_await db::spawn_db(work);
  co_return read ? *read : FolderPageToken{};
}

std::expected<MetadataPersistOutcome, std::string> persist_gmail_folder_page(
    db::Connection& conn, std::string_view account_id, std::string_view folder_key,
    const metadata::GmailMetadataBatch& batch, const std::optional<std::string>& next_page_token) {
  auto tx = conn.begin();
  if (!tx) return std::unexpected("tx: " + tx.error().text());
  const std::int64_t now = gmail_now_ms();
  auto outcome = persist_metadata_batch(conn, account_id, "pagination", folder_key, batch, std::nullopt, now);
  if (!outcome) return outcome;
  // The same rule on the writing side: an empty token is stored as none.
  std::optional<std::string> next = next_page_token && !next_page_token->empty() ? next_page_token : std::nullopt;
  // Must stay before the commit. If the token were stored separately, a failure between the two
  // writes could skip a page or leave messages stored with an old position.
  if (auto stored = upsert_gmail_folder_page_token(conn, account_id, folder_key, next, now); !stored) {
    return std::unexpected(stored.error());
  }
  if (auto done = tx->commit(); !done) return std::unexpected("commit: " + done.error().text());
  return outcome;
}

asio::awaitable<RunResult> load_folder_page(std::string account_id, std::string folder) {
  // When the start cannot be recorded nothing is loaded, and finish_sync_run is not called either.
  if (auto started = co_await record_sync_start(account_id); !started) co_return std::unexpected(started.error());
  auto result = co_await load_folder_page_inner(account_id, folder);
  co_return co_await finish_sync_run(account_id, std::move(result));
}

asio::awaitable<bool> folder_has_remote_more(std::string account_id, std::string folder) {
  const std::string key = pagination::normalize_gmail_folder_key(folder);
  if (!pagination::supports_remote_pagination(key)) co_return false;
  auto retry = co_await read_gmail_metadata_retry_state(account_id, key);
  // Leans towards true: an unreadable retry state or one blocked entry is enough, even when the
  // listing itself is exhausted.
  if (!retry || retry->pending > 0 || retry->blocked > 0) co_return true;
  const FolderPageToken position = co_await read_gmail_folder_page_token(account_id, key);
  // No row gives true, a row with a token gives true, and a row without one gives false.
  co_return !position.found || position.page_token.has_value();
}

}  // namespace pimo::sync_gmail
