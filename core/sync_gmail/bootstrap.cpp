/*
 * Runs one bootstrap pass as a coroutine: it reads the profile's history id, lists one Inbox page
 * from the saved resume point, fetches its metadata and commits page, resume point, cursor and
 * counts together. When that page ends the listing and a backfill is asked for, the first page of
 * four other labels follows, and only then is the history id written. Network work happens outside
 * the database closures, which go to db::spawn_db with their own copies of the data. Events and
 * the report come last, so they describe rows already committed.
 */
#include "core/sync_gmail/bootstrap.h"

#include <tuple>

#include <spdlog/spdlog.h>

#include "core/account_health.h"
#include "core/account_oauth.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/db_stored_size.h"
#include "core/events.h"
#include "core/gmail_read.h"
#include "core/logging.h"
#include "core/sync_gmail/metadata.h"
#include "core/sync_gmail/persist.h"

namespace pimo::sync_gmail {

namespace asio = boost::asio;
using sync_types::SyncError;
using sync_types::SyncReport;

namespace {

spdlog::logger& log() {
  static spdlog::logger& lg = logging::logger("pimo::sync");
  return lg;
}

// GET of a listing or resource, its body capped at `cap`; a non-2xx status
// is mapped.
asio::awaitable<std::expected<std::string, SyncError>> get_body(const api::GmailApi& api, std::string url,
                                                                const std::string& token,
                                                                const api::ReceiveContext& context,
                                                                std::size_t cap = gmail_read::kListingBodyLimit) {
  // Two kinds of failure leave here: an error of the send itself is passed on unchanged, while an
  // answer that arrived with a non-2xx status goes through map_gmail_http_failure. Callers
  // therefore see a body only for a successful status.
  http_client::Request request;
  request.url = std::move(url);
  request.max_body_bytes = cap;
  auto sent = co_await api::send_authorized(std::move(request), api, token, context);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  if (!sent->success()) co_return std::unexpected(map_gmail_http_failure(*sent));
  co_return std::move(sent->body);
}

// Ids in listing order. Gmail leaves the messages field out of an empty page, so an absent field
// gives an empty list and not an error.
std::vector<std::string> listed_ids(const GmailListResponse& page) {
  std::vector<std::string> ids;
  if (page.messages) {
    for (const auto& m : *page.messages) ids.push_back(m.id);
  }
  return ids;
}

// One page and what goes with it in one transaction.
asio::awaitable<std::expected<MetadataPersistOutcome, SyncError>> persist_page(
    std::string account_id, std::string source_kind, std::string folder_key, metadata::GmailMetadataBatch batch,
    std::optional<std::optional<std::string>> folder_cursor, std::string begin_prefix, std::string commit_prefix) {
  // The closure owns copies of all it uses, since it runs through spawn_db and not inline in this
  // coroutine. The two prefixes only label begin and commit errors; errors of the steps between
  // keep their own text.
  auto work = [account_id, source_kind, folder_key, batch = std::move(batch), folder_cursor, begin_prefix,
               commit_prefix](db::Connection& conn) -> std::expected<MetadataPersistOutcome, std::string> {
    auto tx = conn.begin();
    if (!tx) return std::unexpected(begin_prefix + tx.error().text());
    // One timestamp serves both the rows and the cursor, so they carry the same update time.
    const std::int64_t now = gmail_now_ms();
    auto outcome = persist_metadata_batch(conn, account_id, source_kind, folder_key, batch, std::nullopt, now);
    if (!outcome) return outcome;
    // The two optionals say different things. An absent outer value leaves the folder's cursor row
    // untouched; a present outer value with an absent inner one writes a NULL token, meaning no
    // further page.
    if (folder_cursor) {
      if (auto stored = upsert_gmail_folder_page_token(conn, account_id, folder_key, *folder_cursor, now); !stored) {
        return std::unexpected(stored.error());
      }
    }
    // The outcome is returned only after a successful commit. An early return above leaves the
    // transaction uncommitted, so neither page nor cursor is kept.
    if (auto done = tx->commit(); !done) return std::unexpected(commit_prefix + done.error().text());
    return outcome;
  };
  auto written = co_await db::spawn_db(work);
  if (!written) co_return std::unexpected(SyncError::db(std::move(written.error())));
  co_return std::move(*written);
}

// What the Inbox page's transaction leaves for the rest of the pass.
struct StoredInboxPage {
  MetadataPersistOutcome outcome;
  std::int64_t unread = 0;
  std::int64_t total = 0;
  // The stored size, when its kept figure was refreshed in the transaction.
  std::optional<std::int64_t> storage_bytes;
};

// The kept stored size refreshed inside the open transaction; a failure
// is undone and ignored, as the refresh of its own would be.
std::optional<std::int64_t> refresh_kept_size_within(db::Connection& conn, const std::string& account_id,
                                                     std::int64_t now) {
  // Must run inside an open transaction. The savepoint confines a failed refresh to itself, so the
  // page and checkpoint written before it can still commit. An absent result covers three cases:
  // no savepoint, a failed refresh, or a refresh that yielded no figure.
  if (!conn.exec("SAVEPOINT stored_size")) return std::nullopt;
  auto kept = db::refresh_kept_storage_bytes(conn, account_id, now);
  // The outer optional-like result tells whether the refresh succeeded, the inner one whether
  // there is a figure; both are needed before the savepoint is released with its changes kept.
  if (kept && *kept) {
    (void)conn.exec("RELEASE stored_size");
    return **kept;
  }
  (void)conn.exec("ROLLBACK TO stored_size; RELEASE stored_size");
  // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack, which is why a
  // RELEASE goes with it. The caller then sees no size and refreshes it separately after the
  // commit.
  return std::nullopt;
}

// The Inbox page with its resume point, its folder cursor and, given a
// history id, the account checkpoint and the refresh of a kept stored size
// in one transaction, so that one wait for the disk covers them all; the counts are the label's when known, else
// those of the store with the page in it. Any failure rolls back the whole:
// the resume point never runs ahead of the stored page, and the next pass
// lists the page again.
asio::awaitable<std::expected<StoredInboxPage, SyncError>> persist_inbox_page(
    std::string account_id, metadata::GmailMetadataBatch batch, std::optional<std::string> resume_token,
    std::optional<std::int64_t> resume_position, std::optional<GmailInboxCounts> label_counts, bool keep_cursor,
    std::optional<std::string> cursor, std::optional<std::string> checkpoint_history_id) {
  // All decisions are made before the closure is built and captured by value; inside, only the
  // local thread count still depends on the database.
  auto work = [account_id, batch = std::move(batch), resume_token, resume_position, label_counts, keep_cursor, cursor,
               checkpoint_history_id](db::Connection& conn) -> std::expected<StoredInboxPage, std::string> {
    auto tx = conn.begin();
    if (!tx) return std::unexpected("tx: " + tx.error().text());
    const std::int64_t now = gmail_now_ms();
    StoredInboxPage stored;
    auto outcome = persist_metadata_batch(conn, account_id, "bootstrap", "inbox", batch, std::nullopt, now);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    stored.outcome = std::move(*outcome);
    // Two absent values are written as NULLs, so a finished listing erases the old resume point in
    // the same commit that stores its last page.
    if (auto step = persist_gmail_bootstrap_checkpoint(conn, account_id, resume_token, resume_position, now); !step) {
      return std::unexpected(step.error());
    }
    if (label_counts) {
      stored.unread = label_counts->unread;
      stored.total = label_counts->total;
    } else {
      // The count has to come after persist_metadata_batch, because it reads the store and must
      // include the threads of this page.
      std::tie(stored.unread, stored.total) = count_local_inbox_threads(conn, account_id);
    }
    // A cursor from a window-restricted listing belongs to a different query, so it is not kept
    // for loading older pages; the old cursor is cleared instead.
    auto cursor_step = keep_cursor ? upsert_gmail_folder_page_token(conn, account_id, "inbox", cursor, now)
                                   : clear_gmail_folder_page_token(conn, account_id, "inbox", now);
    if (!cursor_step) return std::unexpected(cursor_step.error());
    // An absent history id means that a backfill is still to run. The account checkpoint is then
    // left to the caller, and the counts are only returned.
    if (checkpoint_history_id) {
      if (auto step = persist_gmail_account_checkpoint(conn, account_id, checkpoint_history_id, stored.unread,
                                                       stored.total, "running", std::nullopt, now);
          !step) {
        return std::unexpected(step.error());
      }
      // A missing size is no error here: the field stays empty and the transaction goes on to
      // commit.
      stored.storage_bytes = refresh_kept_size_within(conn, account_id, now);
    }
    if (auto done = tx->commit(); !done) return std::unexpected("commit: " + done.error().text());
    return stored;
  };
  auto written = co_await db::spawn_db(work);
  if (!written) co_return std::unexpected(SyncError::db(std::move(written.error())));
  co_return std::move(*written);
}

}  // namespace

// No page token is sent, so a call starts from the newest page of the label whatever cursor is
// stored, and then replaces that cursor with the one for the page after it. Nothing is written
// until the metadata fetch has succeeded.
asio::awaitable<StepOutcome> backfill_gmail_label(std::string account_id, const api::GmailApi& api,
                                                  std::string access_token, std::string label_id,
                                                  std::string folder_key, api::ReceiveContext context) {
  const std::string url = api.url("users/me/messages?labelIds=" + http_client::percent_encode(label_id) +
                                  "&maxResults=" + std::to_string(kBackfillPageSize));
  auto body = co_await get_body(api, url, access_token, context);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto page = decode_list_response(*body);
  if (!page) co_return std::unexpected(SyncError::parse("backfill list " + label_id + ": " + page.error().message()));
  const std::vector<std::string> ids = listed_ids(*page);
  // An empty label still gets its cursor row, with a NULL token, so an older token does not
  // survive. There is nothing to fetch, and no change event is sent.
  if (ids.empty()) co_return co_await store_gmail_folder_page_token(account_id, folder_key, std::nullopt);

  auto fetched = co_await fetch_metadata(api, access_token, ids, {}, context);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  // The outer optional is set on purpose: when Gmail gives no next page token, NULL is stored
  // instead of the cursor being left as it was.
  auto stored = co_await persist_page(account_id, "folder_backfill", folder_key, std::move(*fetched),
                                      std::optional<std::optional<std::string>>(page->next_page_token), "", "");
  if (!stored) co_return std::unexpected(std::move(stored.error()));

  events::ThreadsChangedSummary summary;
  // This is the number of ids listed, not the number the store found to be new.
  summary.added = ids.size();
  summary.bootstrapped = true;
  events::emit_threads_changed(account_id, summary);
  co_return StepOutcome{};
}

// The folders run one after another and a failure does not stop the next, so one bad label costs
// only itself. Pages stored before a failure stay stored, as they were committed separately.
asio::awaitable<std::vector<GmailFolderFailure>> backfill_gmail_folders(std::string account_id,
                                                                         const api::GmailApi& api,
                                                                         std::string access_token,
                                                                         api::ReceiveContext context) {
  // Gmail's label id on the left, the local folder key on the right. They differ in more than
  // case: DRAFT is stored as drafts.
  static constexpr std::pair<const char*, const char*> kFolders[] = {
      {"SENT", "sent"}, {"TRASH", "trash"}, {"DRAFT", "drafts"}, {"SPAM", "spam"}};
  std::vector<GmailFolderFailure> failures;
  for (const auto& [label, folder] : kFolders) {
    // After a cancellation the remaining folders are recorded as cancelled without a request, so
    // the result is not empty and cannot be taken for a full backfill.
    if (context.cancelled()) {
      failures.push_back({folder, SyncError::cancelled()});
      continue;
    }
    auto done = co_await backfill_gmail_label(account_id, api, access_token, label, folder, context);
    if (!done) failures.push_back({folder, std::move(done.error())});
  }
  co_return failures;
}

// A pass handles a single Inbox page; a longer listing needs further calls, which continue from
// the stored resume point. A sync_window_days below 1 means no window. The backfill flag takes
// effect only in the pass whose page ends the listing.
asio::awaitable<RunResult> bootstrap_sync_inner(std::string account_id, std::int64_t sync_window_days, bool backfill,
                                                api::ReceiveContext context) {
  // 1-2. Token and handle.
  auto token = co_await account::ensure_gmail_access_token(account_id);
  if (!token) co_return std::unexpected(SyncError::from_credential_envelope(std::move(token.error())));
  const api::GmailApi api = api::GmailApi::production(account_id);

  // 3. Profile: the history id.
  if (context.cancelled()) co_return std::unexpected(SyncError::cancelled());
  // The history id is read before the listing. A change made while the pages are being fetched is
  // thus later than the id, and a sync from that id still finds it; an id read afterwards could
  // skip such a change.
  auto profile_body =
      co_await get_body(api, api.url("users/me/profile"), *token, context, http_client::kSmallBodyLimit);
  if (!profile_body) co_return std::unexpected(std::move(profile_body.error()));
  // With exceptions turned off, invalid JSON comes back as a discarded value, which is tested
  // next.
  auto profile = nlohmann::json::parse(*profile_body, nullptr, false);
  if (profile.is_discarded()) co_return std::unexpected(SyncError::parse("profile: invalid JSON"));
  // The type is checked before the get below, which would throw on a number or null. The id stays
  // a string throughout.
  if (!profile.is_object() || !profile.contains("historyId") || !profile["historyId"].is_string()) {
    co_return std::unexpected(SyncError::parse("profile: missing or non-string historyId"));
  }
  const std::string history_id = profile["historyId"].get<std::string>();

  // 4. Authoritative Inbox counts, when they can be had.
  std::optional<GmailInboxCounts> label_counts;
  // Failure to get the label's counts does not end the pass: label_counts stays empty and
  // persist_inbox_page counts the stored threads instead.
  if (auto counts = co_await fetch_gmail_inbox_label_counts(api, *token, context); counts) {
    label_counts = *counts;
  } else {
    log().warn("Gmail authoritative inbox counts unavailable; using local projection account_id={} error_class={}",
               account_id, sync_error_class_name(counts.error()));
  }

  // 5-6. Resume point and the Inbox listing.
  const GmailBootstrapCheckpoint saved = co_await read_gmail_bootstrap_checkpoint(account_id);
  // A missing or negative position counts as 0. A checkpoint that could not be read arrives here
  // empty, so the pass then begins at the first page again.
  const std::int64_t start_position = saved.position && *saved.position >= 0 ? *saved.position : 0;
  std::string url = api.url("users/me/messages?labelIds=INBOX&maxResults=" + std::to_string(kBootstrapPageSize));
  if (sync_window_days >= 1) {
    // A window of 30 days becomes the query newer_than:30d, percent-encoded because of the colon.
    url += "&q=" + http_client::percent_encode("newer_than:" + std::to_string(sync_window_days) + "d");
  }
  if (saved.page_token && !saved.page_token->empty()) {
    url += "&pageToken=" + http_client::percent_encode(*saved.page_token);
    log().info("bootstrap resuming from saved pageToken account_id={} resumed_position={}", account_id,
               start_position);
  }

  // 7. One Inbox page.
  auto list_body = co_await get_body(api, url, *token, context);
  if (!list_body) co_return std::unexpected(std::move(list_body.error()));
  auto page = decode_list_response(*list_body);
  if (!page) co_return std::unexpected(SyncError::parse("list: " + page.error().message()));
  const std::vector<std::string> ids = listed_ids(*page);

  // 8. Its metadata, with progress.
  metadata::GmailMetadataBatch batch;
  if (!ids.empty()) {
    // The callback holds its own copy of the account id, so it does not depend on this frame's
    // variables.
    MetadataProgress progress = [account_id](std::uint64_t done, std::uint64_t total) {
      events::emit_sync_progress(account_id, done, total);
    };
    auto fetched = co_await fetch_metadata(api, *token, ids, progress, context);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    batch = std::move(*fetched);
  }

  // 9-12. The page, the resume point, the Inbox counts and the Inbox cursor
  // for older pages (not a window-restricted one), in one transaction.
  const bool complete = !page->next_page_token || page->next_page_token->empty();
  // The position counts the messages listed so far across passes. Starting at 40 with 20 ids on
  // this page gives 60, which is saved only if another page follows.
  const std::int64_t position = start_position + static_cast<std::int64_t>(ids.size());
  std::optional<std::string> resume_token;
  std::optional<std::int64_t> resume_position;
  // Token and position are set together or not at all. On the last page both stay empty, which
  // clears the saved resume point, and a later bootstrap starts from position 0.
  if (!complete) {
    resume_token = page->next_page_token;
    resume_position = position;
  }
  // Without a backfill to run first, the account checkpoint joins them.
  const bool backfills = backfill && complete;
  // Writing the history id marks the account as caught up to that point, so it is held back while
  // folders are still to be filled.
  std::optional<std::string> checkpoint_history_id;
  if (!backfills) checkpoint_history_id = history_id;
  // An empty id list still comes through here with an empty batch, so that the resume point,
  // cursor and counts are brought up to date.
  auto stored = co_await persist_inbox_page(account_id, std::move(batch), std::move(resume_token), resume_position,
                                            label_counts, sync_window_days < 1, page->next_page_token,
                                            checkpoint_history_id);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  const MetadataPersistOutcome& outcome = stored->outcome;
  const std::int64_t unread = stored->unread;
  const std::int64_t total = stored->total;
  // Reported only after the commit, with the same values as the checkpoint stored in it.
  if (!backfills) account_health::on_sync_state_updated(account_id, history_id, unread, total, "running", std::nullopt);

  // 13. The other folders once the Inbox is complete.
  // 14. Account checkpoint (after the backfill, when there is one).
  if (backfills) {
    auto failures = co_await backfill_gmail_folders(account_id, api, *token, context);
    // Tested before the failures, because a cancelled backfill also fills that list; in the other
    // order a cancellation would be reported as a partial folder failure.
    if (context.cancelled()) co_return std::unexpected(SyncError::cancelled());
    if (!failures.empty()) co_return std::unexpected(partial_gmail_folder_sync_error(failures));
    // Reached only when all four folders succeeded. On the earlier returns the Inbox page remains
    // committed with its resume point cleared, but the new history id is not stored, so the next
    // bootstrap lists the Inbox from the start.
    auto written = co_await write_account_checkpoint(account_id, history_id, unread, total, "running", std::nullopt);
    if (!written) co_return std::unexpected(std::move(written.error()));
  }

  // 15. Stored size.
  if (stored->storage_bytes) {
    // The figure was already stored with the page, so it is only handed on; otherwise the refresh
    // runs now as a step of its own.
    remember_storage_bytes(account_id, *stored->storage_bytes);
  } else {
    co_await refresh_storage_bytes(account_id);
  }

  // 16. Events.
  events::ThreadsChangedSummary summary;
  summary.added = outcome.added;
  summary.inbox_added = outcome.inbox_added;
  summary.modified = outcome.modified;
  summary.bootstrapped = true;
  events::emit_threads_changed(account_id, summary);
  events::emit_inbox_counts_changed(account_id, unread, total);

  // 17. Report.
  SyncReport report;
  report.added = outcome.added;
  report.inbox_added = outcome.inbox_added;
  report.modified = outcome.modified;
  // Both figures cover this page only, not the position reached over several passes.
  report.processed = ids.size();
  report.total = ids.size();
  report.bootstrapped = true;
  co_return report;
}

}  // namespace pimo::sync_gmail
