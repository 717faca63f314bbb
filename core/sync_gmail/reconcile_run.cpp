/*
 * Drives a Gmail reconciliation one stored phase at a time: list the mailbox, recover failed
 * metadata, replay the history since the run's start, then cut over. A pass loads the run row,
 * checks that its phase is the one it serves, talks to Gmail with no transaction open, and hands
 * the result to a blocking step that stores data and checkpoint together. The stored row is the
 * only link between passes, so a failed request leaves the checkpoint where it was and a later
 * call repeats that page. run_gmail_reconciliation_step picks the pass; it does nothing until
 * start_gmail_reconciliation has made a run.
 */
#include "core/sync_gmail/reconcile_run.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "core/account_health.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/events.h"
#include "core/gmail_read.h"
#include "core/http_client.h"
#include "core/logging.h"
#include "core/sync_gmail/checkpoints.h"
#include "core/sync_gmail/history.h"
#include "core/sync_gmail/metadata.h"
#include "core/sync_gmail/run_steps.h"

namespace pimo::sync_gmail {

namespace asio = boost::asio;
using sync_types::SyncError;
using sync_types::SyncReport;

namespace {

// Fetches of these passes report no progress.
const MetadataProgress no_progress;

// The logger is looked up on the first call and kept by reference; a function-local static is
// initialised once even when first calls run concurrently.
spdlog::logger& log() {
  static spdlog::logger& lg = logging::logger("pimo::sync");
  return lg;
}

// A GET of a listing below the API base; a status outside 200..299 is
// mapped.
asio::awaitable<std::expected<std::string, SyncError>> get_body(const api::GmailApi& api, std::string path,
                                                                const std::string& token,
                                                                const api::ReceiveContext& context) {
  // The api, token and context reach this coroutine by reference, so they must outlive it. The
  // base-page pass awaits it at once, which keeps its own parameters alive for the whole request.
  http_client::Request request;
  request.url = api.url(path);
  request.max_body_bytes = gmail_read::kListingBodyLimit;
  auto sent = co_await api::send_authorized(std::move(request), api, token, context);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  // A reply with a bad status still counts as sent, so it needs a test of its own; without it an
  // error body would reach the list decoder.
  if (!sent->success()) co_return std::unexpected(map_gmail_http_failure(*sent));
  co_return std::move(sent->body);
}

// A page's persist outcome as a step's report (targets dropped: a
// reconciliation never announces mail as new).
void add_page(SyncReport& report, const MetadataPersistOutcome& outcome, std::uint64_t handled) {
  report.added += outcome.added;
  report.inbox_added += outcome.inbox_added;
  report.modified += outcome.modified;
  // Both counters grow by the number of ids handled, not stored: a page of 100 ids adds 100 to
  // each even if 98 were read, one failed and one was gone.
  report.processed += handled;
  report.total += handled;
}

// Sums the three results a fetch sorts its ids into: 95 read, 3 failed and 2 gone give 100.
// Callers take the number before they move the batch into a closure, since the moved-from vectors
// no longer hold their elements.
std::uint64_t batch_count(const metadata::GmailMetadataBatch& batch) {
  return batch.messages.size() + batch.failures.size() + batch.gone_ids.size();
}

}  // namespace

asio::awaitable<std::expected<std::string, SyncError>> read_gmail_profile_history_id(const api::GmailApi& api,
                                                                                    std::string access_token,
                                                                                    api::ReceiveContext context) {
  http_client::Request request;
  request.url = api.url("users/me/profile");
  auto sent = co_await api::send_authorized(std::move(request), api, std::move(access_token), context);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  if (!sent->success()) co_return std::unexpected(map_gmail_http_failure(*sent));
  nlohmann::json profile;
  // The parser reports malformed text by throwing; the catch turns that into a SyncError, so
  // callers have only the expected value to check.
  try {
    profile = nlohmann::json::parse(sent->body);
  } catch (const nlohmann::json::exception& e) {
    co_return std::unexpected(SyncError::parse(std::string("manifest profile: ") + e.what()));
  }
  if (!profile.is_object()) co_return std::unexpected(SyncError::parse("manifest profile missing historyId"));
  auto it = profile.find("historyId");
  // The type test must come before get_ref, which throws on a value that is not a string. A
  // historyId of "812" is accepted, while the bare number 812 and an empty string are answered as
  // missing.
  if (it == profile.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    co_return std::unexpected(SyncError::parse("manifest profile missing historyId"));
  }
  co_return it->get<std::string>();
}

// The history id is read before the run exists, hence before its first list page. Changes made
// while pages are being listed are then newer than the base and turn up in the history replay; a
// base read after the listing would miss them. A failed profile read returns before the begin
// step, which leaves an earlier run as it was.
asio::awaitable<std::expected<GmailReconcileState, SyncError>> start_gmail_reconciliation(std::string account_id,
                                                                                         const api::GmailApi& api,
                                                                                         std::string access_token,
                                                                                         api::ReceiveContext context) {
  auto history_id = co_await read_gmail_profile_history_id(api, std::move(access_token), context);
  if (!history_id) co_return std::unexpected(std::move(history_id.error()));
  GmailReconcileState state;
  state.run_id = new_gmail_reconcile_run_id();
  state.phase = GmailReconcilePhase::Enumerating;
  state.base_history_id = *history_id;
  // The closure owns copies and the step receives string views into them, so the views stay valid
  // while the closure runs.
  auto work = [account_id, run_id = state.run_id, base = state.base_history_id](db::Connection& conn) {
    return begin_gmail_reconciliation_step(conn, account_id, run_id, base);
  };
  auto begun = co_await db::spawn_db(work);
  if (!begun) co_return std::unexpected(SyncError::db(std::move(begun.error())));
  log().info("Gmail reconciliation started account_id={}", account_id);
  co_return state;
}

// Repeats load, list, fetch and store until the budget is used up or the stored phase leaves
// Enumerating. With a budget of 5 and two pages left, the first store answers Enumerating, the
// second another phase, and the loop ends after two. An error on a later page is returned in place
// of the report, while pages stored before it stay committed.
asio::awaitable<ReconcileRunResult> run_gmail_reconcile_base_pages(std::string account_id, const api::GmailApi& api,
                                                                   std::string access_token, int page_budget,
                                                                   api::ReceiveContext context) {
  // A budget of 0 or -3 becomes 1, so a call on an enumerating run tries at least one page.
  const int budget = std::max(page_budget, 1);
  SyncReport report;
  for (int listed = 0; listed < budget;) {
    // 1. The run as stored now.
    auto state = co_await load_gmail_reconcile_state(account_id);
    // The row is loaded again for each page because the previous store wrote the token that this
    // request needs.
    if (!state) co_return std::unexpected(std::move(state.error()));
    // The single-step entry point answers an empty report without a run, but a pass is called for
    // a run that should exist, so a missing row is an error here.
    if (!*state) co_return std::unexpected(SyncError::other("Gmail reconciliation state disappeared during enumeration"));
    // A phase that has moved on is a normal end: the pages counted so far are reported.
    if ((*state)->phase != GmailReconcilePhase::Enumerating) co_return report;

    // 2-6. One list page.
    std::string path = "users/me/messages?includeSpamTrash=true&maxResults=" + std::to_string(kReconcileListPageSize);
    // The first page has no token. Later ones are percent-encoded, because a character such as &
    // inside the token would end the parameter early.
    if ((*state)->base_next_page_token) {
      path += "&pageToken=" + http_client::percent_encode(*(*state)->base_next_page_token);
    }
    auto body = co_await get_body(api, path, access_token, context);
    if (!body) co_return std::unexpected(std::move(body.error()));
    auto page = decode_list_response(*body);
    if (!page) co_return std::unexpected(SyncError::parse("list: " + page.error().message()));
    std::vector<std::string> ids;
    // A page without a message list gives no ids but still goes through the fetch and the step, as
    // only the step stores the next token or moves the phase on.
    if (page->messages) {
      for (const auto& m : *page->messages) ids.push_back(m.id);
    }
    std::optional<std::string> next = page->next_page_token;
    // The step decides by whether a token is present, not by its text. An empty one kept as
    // present would hold the run in Enumerating and send an empty pageToken next time.
    if (next && next->empty()) next.reset();

    // 7. Their metadata.
    auto fetched = co_await fetch_metadata(api, access_token, ids, no_progress, context);
    // When the fetch fails as a whole nothing is stored, so the same page is listed again later.
    // Failures of single messages travel inside the batch and do not stop the page.
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));

    // 8. The page with its checkpoint.
    auto work = [account_id, run_id = (*state)->run_id, batch = std::move(*fetched), next](db::Connection& conn) {
      return gmail_reconcile_base_page_step(conn, account_id, run_id, batch, next);
    };
    auto stored = co_await db::spawn_db(work);
    if (!stored) co_return std::unexpected(SyncError::db(std::move(stored.error())));

    // 9-10.
    add_page(report, stored->first, ids.size());
    ++listed;
    if (stored->second != GmailReconcilePhase::Enumerating) break;
  }
  co_return report;
}

// Brings the run's marks up to date with what changed since its base: deleted ids lose their mark,
// added and relabelled ids are fetched again and marked. It loops like the base pass, reloading
// the row for each page and stopping when the stored phase changes.
asio::awaitable<ReconcileRunResult> run_gmail_reconcile_history_pages(std::string account_id,
                                                                      const api::GmailApi& api,
                                                                      std::string access_token, int page_budget,
                                                                      api::ReceiveContext context) {
  const int budget = std::max(page_budget, 1);
  SyncReport report;
  for (int replayed = 0; replayed < budget;) {
    // 1. The run as stored now.
    auto state = co_await load_gmail_reconcile_state(account_id);
    if (!state) co_return std::unexpected(std::move(state.error()));
    if (!*state) {
      co_return std::unexpected(SyncError::other("Gmail reconciliation state disappeared during history replay"));
    }
    if ((*state)->phase != GmailReconcilePhase::ReplayingHistory) co_return report;

    // 2-4. One history page from the run's base.
    http_client::Request request;
    // Pages are all requested from the run's unchanged base history id; only the page token
    // differs, and the first page has none.
    request.url = api.url(gmail_history_path((*state)->base_history_id, (*state)->delta_next_page_token));
    request.max_body_bytes = gmail_read::kListingBodyLimit;
    auto sent = co_await api::send_authorized(std::move(request), api, access_token, context);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    if (!sent->success()) {
      // Only an expired history is dealt with here. Other failures go to the caller and leave the
      // run and its token in place for another try.
      SyncError failure = map_gmail_http_failure(*sent);
      if (failure.kind() != SyncError::Kind::HistoryGone) co_return std::unexpected(std::move(failure));
      // The run's own base has expired: a new run, and its first page now.
      log().info("Gmail reconciliation history expired; restarting account_id={}", account_id);
      // Without its history the old run can't be completed, so a new one replaces it, marks
      // included. The return below is needed: the state loaded above names the discarded run, and
      // a page stored under that run id would be refused.
      auto started = co_await start_gmail_reconciliation(account_id, api, access_token, context);
      if (!started) co_return std::unexpected(std::move(started.error()));
      co_return co_await run_gmail_reconcile_base_pages(account_id, api, access_token, 1, context);
    }

    // 5-6.
    auto page = decode_history_response(sent->body);
    if (!page) co_return std::unexpected(SyncError::parse("reconciliation history: " + page.error().message()));
    // This id is stored as the run's latest and becomes the account's history id at the cut-over,
    // which refuses an empty one, so the page is rejected before anything is written.
    if (!page->history_id || page->history_id->empty()) {
      co_return std::unexpected(SyncError::parse("reconciliation history missing historyId"));
    }

    // 7-9. One fetch list of the added and relabelled ids.
    GmailHistoryIds ids;
    collect_history_ids(*page, ids);
    sort_unique_ids(ids.deleted);
    // Added and relabelled messages need the same fetch, so the lists are joined and made unique:
    // {a, b} and {b, c} ask for a, b and c once each. ids.added is moved from here and not read
    // again.
    std::vector<std::string> fetch = std::move(ids.added);
    fetch.insert(fetch.end(), ids.label_changed.begin(), ids.label_changed.end());
    sort_unique_ids(fetch);

    // 10-11.
    auto fetched = co_await fetch_metadata(api, access_token, std::move(fetch), no_progress, context);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    std::optional<std::string> next = page->next_page_token;
    if (next && next->empty()) next.reset();

    // 12. The page with its checkpoint.
    const std::uint64_t handled = batch_count(*fetched) + ids.deleted.size();
    auto work = [account_id, run_id = (*state)->run_id, deleted = ids.deleted, batch = std::move(*fetched),
                 history_id = *page->history_id, next](db::Connection& conn) {
      return gmail_reconcile_history_page_step(conn, account_id, run_id, deleted, batch, history_id, next);
    };
    auto stored = co_await db::spawn_db(work);
    if (!stored) co_return std::unexpected(SyncError::db(std::move(stored.error())));

    // 13-14.
    add_page(report, stored->first, handled);
    ++replayed;
    if (stored->second != GmailReconcilePhase::ReplayingHistory) break;
  }
  co_return report;
}

// Has three outcomes for a waiting run: due entries are fetched and stored, entries that are not
// due or are blocked leave the run waiting, and with no entries left the phase moves on. The last
// two answer an empty report.
asio::awaitable<ReconcileRunResult> drain_gmail_reconcile_metadata_retries(std::string account_id,
                                                                           const api::GmailApi& api,
                                                                           std::string access_token,
                                                                           api::ReceiveContext context) {
  auto state = co_await load_gmail_reconcile_state(account_id);
  if (!state) co_return std::unexpected(std::move(state.error()));
  if (!*state) {
    co_return std::unexpected(SyncError::other("Gmail reconciliation state disappeared during metadata recovery"));
  }
  if ((*state)->phase != GmailReconcilePhase::AwaitingMetadata) co_return SyncReport{};
  const std::string run_id = (*state)->run_id;

  // One clock reading serves both the count of due entries and their selection in the read step,
  // so the two agree on what is due.
  const std::int64_t now = gmail_now_ms();
  auto read_work = [account_id, run_id, now](db::Connection& conn) {
    return gmail_reconcile_retry_read_step(conn, account_id, run_id, now);
  };
  auto read = co_await db::spawn_db(read_work);
  if (!read) co_return std::unexpected(SyncError::db(std::move(read.error())));

  if (read->due_ids.empty()) {
    // Pending rows wait until due; blocked ones until the receive-failure
    // recovery releases them.
    if (read->state.pending > 0 || read->state.blocked > 0) co_return SyncReport{};
    // With nothing to fetch, no batch step will run to move the phase on. Without this transition
    // the run would stay in AwaitingMetadata for good.
    auto transition = [account_id, run_id](db::Connection& conn) {
      return gmail_reconcile_retry_transition_step(conn, account_id, run_id);
    };
    auto moved = co_await db::spawn_db(transition);
    if (!moved) co_return std::unexpected(SyncError::db(std::move(moved.error())));
    co_return SyncReport{};
  }

  auto fetched = co_await fetch_metadata(api, access_token, read->due_ids, no_progress, context);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  const std::uint64_t handled = batch_count(*fetched);
  // This step also advances the phase in the same transaction. The new phase in its answer is not
  // used here, since the next call reads it from the row.
  auto write = [account_id, run_id, batch = std::move(*fetched)](db::Connection& conn) {
    return gmail_reconcile_retry_batch_step(conn, account_id, run_id, batch);
  };
  auto stored = co_await db::spawn_db(write);
  if (!stored) co_return std::unexpected(SyncError::db(std::move(stored.error())));
  SyncReport report;
  add_page(report, stored->first, handled);
  co_return report;
}

// The final pass: asks Gmail for the inbox counts, commits the cut-over, and only then updates the
// in-memory and outward views of the account.
asio::awaitable<ReconcileRunResult> run_gmail_reconcile_cutover(std::string account_id, const api::GmailApi& api,
                                                                std::string access_token,
                                                                api::ReceiveContext context) {
  auto state = co_await load_gmail_reconcile_state(account_id);
  if (!state) co_return std::unexpected(std::move(state.error()));
  if (!*state) co_return std::unexpected(SyncError::other("Gmail reconciliation state disappeared before cutover"));
  if ((*state)->phase != GmailReconcilePhase::Cutover) co_return SyncReport{};

  // Fetched ahead of the step, so a failed request leaves the stored mail untouched and no network
  // wait falls inside the transaction.
  auto counts = co_await fetch_gmail_inbox_label_counts(api, std::move(access_token), context);
  if (!counts) co_return std::unexpected(std::move(counts.error()));

  // Mind the order of the two counts: this step takes total before unread, while the health and
  // event calls below take unread before total. Both are plain numbers, so a swap would compile.
  auto work = [account_id, run_id = (*state)->run_id, total = counts->total,
               unread = counts->unread](db::Connection& conn) {
    return gmail_reconcile_cutover_step(conn, account_id, run_id, total, unread);
  };
  auto done = co_await db::spawn_db(work);
  if (!done) co_return std::unexpected(SyncError::db(std::move(done.error())));

  // The cut-over is committed by now. Announcing it any earlier could publish a history id and
  // counts from a step that then rolled back.
  account_health::on_sync_state_updated(account_id, done->history_id, counts->unread, counts->total, "ok",
                                        std::nullopt);
  co_await refresh_storage_bytes(account_id);
  events::emit_inbox_counts_changed(account_id, counts->unread, counts->total);
  SyncReport report;
  report.deleted = done->purged;
  report.processed = done->purged;
  report.total = done->purged;
  // The purge counts messages. With none purged no thread event is sent, although the inbox counts
  // above are still announced.
  if (done->purged > 0) {
    events::ThreadsChangedSummary summary;
    summary.deleted = done->purged;
    events::emit_threads_changed(account_id, summary);
  }
  log().info("Gmail reconciliation cut over account_id={} purged={}", account_id, done->purged);
  co_return report;
}

// The phase read here only selects the pass. Each pass loads the row again and checks the phase
// itself, so a change between the two loads ends in an empty report and not in work for the wrong
// phase.
asio::awaitable<ReconcileRunResult> run_gmail_reconciliation_step(std::string account_id, const api::GmailApi& api,
                                                                  std::string access_token,
                                                                  api::ReceiveContext context) {
  auto state = co_await load_gmail_reconcile_state(account_id);
  if (!state) co_return std::unexpected(std::move(state.error()));
  if (!*state) co_return SyncReport{};
  switch ((*state)->phase) {
    case GmailReconcilePhase::Enumerating:
      co_return co_await run_gmail_reconcile_base_pages(account_id, api, access_token, 1, context);
    case GmailReconcilePhase::AwaitingMetadata:
      co_return co_await drain_gmail_reconcile_metadata_retries(account_id, api, access_token, context);
    case GmailReconcilePhase::ReplayingHistory:
      co_return co_await run_gmail_reconcile_history_pages(account_id, api, access_token, 1, context);
    case GmailReconcilePhase::Cutover:
      co_return co_await run_gmail_reconcile_cutover(account_id, api, access_token, context);
  }
  // Reached only by a value outside the enum. Leaving out a default case lets the compiler warn
  // when a new phase has no pass.
  co_return SyncReport{};
}

}  // namespace pimo::sync_gmail
