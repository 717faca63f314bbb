/*
 * Brings a Gmail account up to date from a known history id. incremental_sync_inner gathers the
 * changed ids from the history pages, reduces them to one deletion list and one fetch list, and
 * has persist_gmail_history_changes write both results in one transaction. The account checkpoint
 * is written only after that, so a pass that fails earlier does not move the history id forward
 * and the same changes can be read again. A reconciliation, whether already running or begun
 * because the history expired, takes the place of these steps. Counts from the retry drain and
 * from the pass are joined by merge_sync_report.
 */
#include "core/sync_gmail/history.h"

#include <algorithm>
#include <set>

#include <spdlog/spdlog.h>

#include "core/account_oauth.h"
#include "core/db_spawn.h"
#include "core/db_stored_size.h"
#include "core/events.h"
#include "core/gmail_read.h"
#include "core/http_client.h"
#include "core/logging.h"
#include "core/sync_gmail/checkpoints.h"
#include "core/sync_gmail/persist.h"
#include "core/sync_gmail/reconcile_run.h"
#include "core/sync_gmail/reconciliation.h"
#include "core/sync_gmail/retry_queue.h"
#include "core/sync_gmail/run_steps.h"

namespace pimo::sync_gmail {

namespace asio = boost::asio;
using sync_types::SyncError;
using sync_types::SyncReport;

namespace {

// Fetches of these passes report no progress.
const MetadataProgress no_progress;

spdlog::logger& log() {
  static spdlog::logger& lg = logging::logger("pimo::sync");
  return lg;
}

void append_ids(const std::optional<std::vector<metadata::GmailHistoryMessageEntry>>& entries,
                std::vector<std::string>& out) {
  // A history record carries only the lists that apply to it, so a missing list is normal and adds
  // nothing.
  if (!entries) return;
  for (const auto& e : *entries) out.push_back(e.message.id);
}

// Runs one statement and returns the number of rows it changed. The prefix names the step in the
// error text, for example "delete msg: " followed by the database's message.
template <class... A>
std::expected<int, std::string> run(db::Connection& conn, std::string_view prefix, std::string_view sql, A&&... args) {
  auto changed = conn.execute(sql, std::forward<A>(args)...);
  if (!changed) return std::unexpected(std::string(prefix) + changed.error().text());
  return *changed;
}

events::ThreadsChangedSummary summary_of(const SyncReport& report) {
  events::ThreadsChangedSummary summary;
  summary.added = report.added;
  summary.inbox_added = report.inbox_added;
  summary.notification_inbox_added = report.notification_inbox_added;
  summary.notification_targets = report.notification_targets;
  summary.modified = report.modified;
  summary.deleted = report.deleted;
  summary.bootstrapped = report.bootstrapped;
  summary.warning = report.warning;
  return summary;
}

}  // namespace

// Appends without clearing, so calling it page after page with the same ids builds up the whole
// history. Added and removed labels share one list because both call for the same thing, a fresh
// fetch of the message. Repeats are kept here and removed later by sort_unique_ids.
void collect_history_ids(const GmailHistoryResponse& page, GmailHistoryIds& ids) {
  if (!page.history) return;
  for (const auto& record : *page.history) {
    append_ids(record.messages_added, ids.added);
    append_ids(record.messages_deleted, ids.deleted);
    append_ids(record.labels_added, ids.label_changed);
    append_ids(record.labels_removed, ids.label_changed);
  }
}

void sort_unique_ids(std::vector<std::string>& ids) {
  std::ranges::sort(ids);
  // unique only drops neighbours that are equal, so the sort has to come first: b, a, b becomes a,
  // b, b and then a, b. The sorted order is also what the binary search in incremental_sync_inner
  // relies on.
  const auto tail = std::ranges::unique(ids);
  ids.erase(tail.begin(), tail.end());
}

std::string gmail_history_path(std::string_view start_history_id, const std::optional<std::string>& page_token) {
  std::string path = "users/me/history?startHistoryId=" + http_client::percent_encode(start_history_id) +
                     "&historyTypes=messageAdded&historyTypes=messageDeleted&historyTypes=labelAdded"
                     "&historyTypes=labelRemoved&maxResults=500";
  // The path already has its question mark, so the token is joined with an ampersand. Each further
  // page repeats the same start id and differs only in this token.
  if (page_token) path += "&pageToken=" + http_client::percent_encode(*page_token);
  return path;
}

// The two arguments must be different reports, because the targets of one are inserted into the
// vector of the other and a vector cannot take a range of itself.
void merge_sync_report(SyncReport& base, const SyncReport& other) {
  base.added += other.added;
  base.inbox_added += other.inbox_added;
  base.notification_inbox_added += other.notification_inbox_added;
  base.modified += other.modified;
  base.deleted += other.deleted;
  base.processed += other.processed;
  base.total += other.total;
  base.notification_targets.insert(base.notification_targets.end(), other.notification_targets.begin(),
                                   other.notification_targets.end());
  base.bootstrapped = base.bootstrapped || other.bootstrapped;
  if (!base.warning) base.warning = other.warning;
}

std::expected<MetadataPersistOutcome, std::string> persist_gmail_history_changes(
    db::Connection& conn, std::string_view account_id, const std::vector<std::string>& deleted_ids,
    const metadata::GmailMetadataBatch& batch) {
  auto tx = conn.begin();
  if (!tx) return std::unexpected("tx: " + tx.error().text());
  std::vector<std::string> sorted = deleted_ids;
  // Each id should be sized and deleted once, even if several history records name it.
  sort_unique_ids(sorted);
  std::set<std::string> affected;
  std::uint64_t deleted = 0;
  // The sizes must be taken while the rows still exist; after the loop below there would be
  // nothing left to measure. The sum is then subtracted from the account's stored size within the
  // same transaction.
  auto deleted_bytes = db::message_bytes(conn, account_id, sorted);
  if (!deleted_bytes) return std::unexpected("size deleted messages: " + deleted_bytes.error().text());
  if (auto kept = db::add_storage_bytes(conn, account_id, -*deleted_bytes); !kept) {
    return std::unexpected("keep stored size: " + kept.error().text());
  }
  for (const auto& id : sorted) {
    {
      // The thread id is stored only on the message row, so it is read before the delete. A
      // message that was never stored gives no thread, and its deletes simply change no rows.
      auto thread = conn.query_optional_text(
          "SELECT thread_id FROM mail_messages WHERE account_id = ?1 AND message_id = ?2", account_id, id);
      if (!thread) return std::unexpected("read deleted message thread: " + thread.error().text());
      if (*thread) affected.insert(**thread);
    }
    // Attachments go before their message, and their rows do not enter the deleted count.
    if (auto d = run(conn, "delete message attachments: ",
                     "DELETE FROM mail_attachments WHERE account_id = ?1 AND message_id = ?2", account_id, id);
        !d) {
      return std::unexpected(d.error());
    }
    auto d = run(conn, "delete msg: ", "DELETE FROM mail_messages WHERE account_id = ?1 AND message_id = ?2",
                 account_id, id);
    if (!d) return std::unexpected(d.error());
    // Adds the rows really removed, not the ids asked for: three ids of which one is stored
    // locally count as 1.
    deleted += static_cast<std::uint64_t>(*d);
  }
  // Comes after the whole loop so that each thread is rebuilt once from its remaining messages.
  // Two deleted messages of one thread leave a single entry in the set.
  if (auto rebuilt = rebuild_gmail_thread_projections(conn, account_id, affected); !rebuilt) {
    return std::unexpected(rebuilt.error());
  }
  auto outcome = persist_metadata_batch(conn, account_id, "history", "", batch, std::nullopt, gmail_now_ms());
  if (!outcome) return outcome;
  // The batch can report removals of its own, so the deletions are added to that count instead of
  // replacing it.
  outcome->removed += deleted;
  if (auto done = tx->commit(); !done) return std::unexpected(db::commit_error_text(done.error()));
  return outcome;
}

asio::awaitable<std::expected<SyncReport, SyncError>> incremental_sync_inner(std::string account_id,
                                                                             std::string start_history_id,
                                                                             api::ReceiveContext context) {
  // 1-2. Token and handle.
  if (context.cancelled()) co_return std::unexpected(SyncError::cancelled());
  auto token = co_await account::ensure_gmail_access_token(account_id);
  if (!token) co_return std::unexpected(SyncError::from_credential_envelope(std::move(token.error())));
  // Getting a token can involve a wait, so a cancellation that arrived meanwhile is caught here,
  // before the first Gmail request.
  if (context.cancelled()) co_return std::unexpected(SyncError::cancelled());
  const api::GmailApi api = api::GmailApi::production(account_id);

  // 3. A reconciliation in progress takes this pass.
  auto reconcile = co_await load_gmail_reconcile_state(account_id);
  if (!reconcile) co_return std::unexpected(std::move(reconcile.error()));
  // Returns the step's result directly: while a reconciliation is open, neither the retry drain
  // nor the history request of this function runs and start_history_id goes unused.
  if (*reconcile) co_return co_await run_gmail_reconciliation_step(account_id, api, *token, context);

  // 4. Due retries first; their report is the base.
  auto drained = co_await drain_gmail_metadata_retries(account_id, api, *token, std::nullopt, context);
  // The drain is given no folder here, unlike the folder page load, which passes its folder key.
  if (!drained) co_return std::unexpected(std::move(drained.error()));
  SyncReport base = std::move(*drained);

  // 5. Every history page.
  GmailHistoryIds ids;
  std::optional<std::string> latest_history_id;
  std::optional<std::string> page_token;
  bool expired = false;
  while (true) {
    http_client::Request request;
    request.url = api.url(gmail_history_path(start_history_id, page_token));
    request.max_body_bytes = gmail_read::kListingBodyLimit;
    auto sent = co_await api::send_authorized(std::move(request), api, *token, context);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    // Gmail answers 404 when the start id is too old for its history. This test has to precede the
    // general status check, which would turn the expiry into an ordinary failure. Ids collected
    // from earlier pages are dropped, as the reconciliation takes over.
    if (sent->status == 404) {
      expired = true;
      break;
    }
    if (!sent->success()) co_return std::unexpected(map_gmail_http_failure(*sent));
    auto page = decode_history_response(sent->body);
    if (!page) co_return std::unexpected(SyncError::parse("history: " + page.error().message()));
    // Later pages overwrite the value, and a page without an id leaves the previous one in place.
    if (page->history_id) latest_history_id = page->history_id;
    collect_history_ids(*page, ids);
    // An empty token ends the loop like a missing one; otherwise the next request would carry an
    // empty pageToken.
    if (!page->next_page_token || page->next_page_token->empty()) break;
    page_token = page->next_page_token;
  }

  // 6. The history has expired: a reconciliation begins and takes its
  // first step now.
  if (expired) {
    log().info("Gmail history expired; starting reconciliation account_id={}", account_id);
    auto started = co_await start_gmail_reconciliation(account_id, api, *token, context);
    if (!started) co_return std::unexpected(std::move(started.error()));
    auto step = co_await run_gmail_reconciliation_step(account_id, api, *token, context);
    if (!step) co_return std::unexpected(std::move(step.error()));
    // Keeps what the retry drain already achieved in the returned report, next to the counts of
    // the first reconciliation step.
    merge_sync_report(base, *step);
    co_return base;
  }

  // If no page named a history id, the start id is written back and the checkpoint stays where it
  // was.
  const std::string new_history_id = latest_history_id.value_or(start_history_id);

  // 7. Nothing changed: only the checkpoint.
  if (ids.empty()) {
    auto written =
        co_await write_account_checkpoint(account_id, new_history_id, std::nullopt, std::nullopt, "running", std::nullopt);
    if (!written) co_return std::unexpected(std::move(written.error()));
    co_return base;
  }

  // 8-9. One fetch list: the added ids, then the relabelled ones not
  // already in it.
  sort_unique_ids(ids.added);
  sort_unique_ids(ids.deleted);
  sort_unique_ids(ids.label_changed);
  std::vector<std::string> fetch = ids.added;
  for (const auto& id : ids.label_changed) {
    // The search needs ids.added to be sorted, which was done just above. Added a, c and
    // relabelled b, c give the fetch list a, c, b, so c is requested once.
    if (!std::ranges::binary_search(ids.added, id)) fetch.push_back(id);
  }

  // 10. Metadata, without progress events.
  auto fetched = co_await fetch_metadata(api, *token, std::move(fetch), no_progress, context);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  // Must be computed before the batch is moved into the lambda below. Failed and vanished messages
  // count as handled too: 5 fetched, 1 failed and 2 gone give 8.
  const std::uint64_t handled = fetched->messages.size() + fetched->failures.size() + fetched->gone_ids.size();

  // 11. Deletions and metadata in one transaction.
  auto store = [account_id, deleted = ids.deleted, batch = std::move(*fetched)](db::Connection& conn) {
    return persist_gmail_history_changes(conn, account_id, deleted, batch);
  };
  auto outcome = co_await db::spawn_db(store);
  if (!outcome) co_return std::unexpected(SyncError::db(std::move(outcome.error())));

  // 13. Inbox counts: the label's, else the local ones, else zero.
  std::int64_t unread = 0;
  std::int64_t total = 0;
  // A failure to get counts does not fail the pass, since the mail changes are already committed
  // by now.
  if (auto counts = co_await fetch_gmail_inbox_label_counts(api, *token, context); counts) {
    unread = counts->unread;
    total = counts->total;
  } else if (auto local = co_await local_inbox_counts(account_id); local) {
    unread = local->first;
    total = local->second;
  }

  // 14-15. Checkpoint and stored size.
  auto written = co_await write_account_checkpoint(account_id, new_history_id, unread, total, "running", std::nullopt);
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_await refresh_storage_bytes(account_id);

  // 16. This pass's report into the base.
  SyncReport report;
  report.notification_targets = std::move(outcome->notification_targets);
  report.added = outcome->added;
  report.modified = outcome->modified;
  report.inbox_added = outcome->inbox_added;
  report.notification_inbox_added = outcome->inbox_added;
  report.deleted = outcome->removed;
  report.processed = report.deleted + handled;
  report.total = report.processed;
  merge_sync_report(base, report);

  // 17. Events.
  if (base.added + base.modified + base.deleted > 0) {
    events::emit_threads_changed(account_id, summary_of(base));
    events::emit_inbox_counts_changed(account_id, unread, total);
  }
  co_return base;
}

}  // namespace pimo::sync_gmail
