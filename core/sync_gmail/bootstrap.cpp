#include "core/sync_gmail/bootstrap.h"

#include <spdlog/spdlog.h>

#include "core/account_oauth.h"
#include "core/db.h"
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

// GET of a listing or resource; a non-2xx status is mapped.
asio::awaitable<std::expected<std::string, SyncError>> get_body(const api::GmailApi& api, std::string url,
                                                                const std::string& token,
                                                                const api::ReceiveContext& context) {
  http_client::Request request;
  request.url = std::move(url);
  auto sent = co_await api::send_authorized(std::move(request), api, token, context);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  if (!sent->success()) co_return std::unexpected(map_gmail_http_failure(*sent));
  co_return std::move(sent->body);
}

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
  auto work = [account_id, source_kind, folder_key, batch = std::move(batch), folder_cursor, begin_prefix,
               commit_prefix](db::Connection& conn) -> std::expected<MetadataPersistOutcome, std::string> {
    auto tx = conn.begin();
    if (!tx) return std::unexpected(begin_prefix + tx.error().text());
    const std::int64_t now = gmail_now_ms();
    auto outcome = persist_metadata_batch(conn, account_id, source_kind, folder_key, batch, std::nullopt, now);
    if (!outcome) return outcome;
    if (folder_cursor) {
      if (auto stored = upsert_gmail_folder_page_token(conn, account_id, folder_key, *folder_cursor, now); !stored) {
        return std::unexpected(stored.error());
      }
    }
    if (auto done = tx->commit(); !done) return std::unexpected(commit_prefix + done.error().text());
    return outcome;
  };
  auto written = co_await db::spawn_db(work);
  if (!written) co_return std::unexpected(SyncError::db(std::move(written.error())));
  co_return std::move(*written);
}

}  // namespace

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
  if (ids.empty()) co_return co_await store_gmail_folder_page_token(account_id, folder_key, std::nullopt);

  auto fetched = co_await fetch_metadata(api, access_token, ids, {}, context);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  auto stored = co_await persist_page(account_id, "folder_backfill", folder_key, std::move(*fetched),
                                      std::optional<std::optional<std::string>>(page->next_page_token), "", "");
  if (!stored) co_return std::unexpected(std::move(stored.error()));

  events::ThreadsChangedSummary summary;
  summary.added = ids.size();
  summary.bootstrapped = true;
  events::emit_threads_changed(account_id, summary);
  co_return StepOutcome{};
}

asio::awaitable<std::vector<GmailFolderFailure>> backfill_gmail_folders(std::string account_id,
                                                                         const api::GmailApi& api,
                                                                         std::string access_token,
                                                                         api::ReceiveContext context) {
  static constexpr std::pair<const char*, const char*> kFolders[] = {
      {"SENT", "sent"}, {"TRASH", "trash"}, {"DRAFT", "drafts"}, {"SPAM", "spam"}};
  std::vector<GmailFolderFailure> failures;
  for (const auto& [label, folder] : kFolders) {
    if (context.cancelled()) {
      failures.push_back({folder, SyncError::cancelled()});
      continue;
    }
    auto done = co_await backfill_gmail_label(account_id, api, access_token, label, folder, context);
    if (!done) failures.push_back({folder, std::move(done.error())});
  }
  co_return failures;
}

asio::awaitable<RunResult> bootstrap_sync_inner(std::string account_id, std::int64_t sync_window_days, bool backfill,
                                                api::ReceiveContext context) {
  // 1-2. Token and handle.
  auto token = co_await account::ensure_gmail_access_token(account_id);
  if (!token) co_return std::unexpected(SyncError::from_credential_envelope(std::move(token.error())));
  const api::GmailApi api = api::GmailApi::production(account_id);

  // 3. Profile: the history id.
  if (context.cancelled()) co_return std::unexpected(SyncError::cancelled());
  auto profile_body = co_await get_body(api, api.url("users/me/profile"), *token, context);
  if (!profile_body) co_return std::unexpected(std::move(profile_body.error()));
  auto profile = nlohmann::json::parse(*profile_body, nullptr, false);
  if (profile.is_discarded()) co_return std::unexpected(SyncError::parse("profile: invalid JSON"));
  if (!profile.is_object() || !profile.contains("historyId") || !profile["historyId"].is_string()) {
    co_return std::unexpected(SyncError::parse("profile: missing or non-string historyId"));
  }
  const std::string history_id = profile["historyId"].get<std::string>();

  // 4. Authoritative Inbox counts, when they can be had.
  std::optional<GmailInboxCounts> label_counts;
  if (auto counts = co_await fetch_gmail_inbox_label_counts(api, *token, context); counts) {
    label_counts = *counts;
  } else {
    log().warn("Gmail authoritative inbox counts unavailable; using local projection account_id={} error_class={}",
               account_id, sync_error_class_name(counts.error()));
  }

  // 5-6. Resume point and the Inbox listing.
  const GmailBootstrapCheckpoint saved = co_await read_gmail_bootstrap_checkpoint(account_id);
  const std::int64_t start_position = saved.position && *saved.position >= 0 ? *saved.position : 0;
  std::string url = api.url("users/me/messages?labelIds=INBOX&maxResults=" + std::to_string(kBootstrapPageSize));
  if (sync_window_days >= 1) {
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
    MetadataProgress progress = [account_id](std::uint64_t done, std::uint64_t total) {
      events::emit_sync_progress(account_id, done, total);
    };
    auto fetched = co_await fetch_metadata(api, *token, ids, progress, context);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    batch = std::move(*fetched);
  }

  // 9. The page in one transaction.
  auto outcome = co_await persist_page(account_id, "bootstrap", "inbox", std::move(batch), std::nullopt, "tx: ",
                                       "commit: ");
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));

  // 10. Resume point.
  const bool complete = !page->next_page_token || page->next_page_token->empty();
  const std::int64_t position = start_position + static_cast<std::int64_t>(ids.size());
  AsyncStep checkpoint;
  if (complete) {
    checkpoint = co_await write_gmail_bootstrap_checkpoint(account_id, std::nullopt, std::nullopt);
  } else {
    checkpoint = co_await write_gmail_bootstrap_checkpoint(account_id, page->next_page_token, position);
  }
  if (!checkpoint) co_return std::unexpected(std::move(checkpoint.error()));

  // 11. Inbox counts.
  std::int64_t unread = 0;
  std::int64_t total = 0;
  if (label_counts) {
    unread = label_counts->unread;
    total = label_counts->total;
  } else if (auto local = co_await local_inbox_counts(account_id); local) {
    unread = local->first;
    total = local->second;
  }

  // 12. The Inbox cursor for older pages (not a window-restricted one).
  AsyncStep cursor;
  if (sync_window_days >= 1) {
    cursor = co_await reset_gmail_folder_page_token(account_id, "inbox");
  } else {
    cursor = co_await store_gmail_folder_page_token(account_id, "inbox", page->next_page_token);
  }
  if (!cursor) co_return std::unexpected(std::move(cursor.error()));

  // 13. The other folders once the Inbox is complete.
  if (backfill && complete) {
    auto failures = co_await backfill_gmail_folders(account_id, api, *token, context);
    if (context.cancelled()) co_return std::unexpected(SyncError::cancelled());
    if (!failures.empty()) co_return std::unexpected(partial_gmail_folder_sync_error(failures));
  }

  // 14-15. Account checkpoint and stored size.
  auto written = co_await write_account_checkpoint(account_id, history_id, unread, total, "running", std::nullopt);
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_await refresh_storage_bytes(account_id);

  // 16. Events.
  events::ThreadsChangedSummary summary;
  summary.added = outcome->added;
  summary.inbox_added = outcome->inbox_added;
  summary.modified = outcome->modified;
  summary.bootstrapped = true;
  events::emit_threads_changed(account_id, summary);
  events::emit_inbox_counts_changed(account_id, unread, total);

  // 17. Report.
  SyncReport report;
  report.added = outcome->added;
  report.inbox_added = outcome->inbox_added;
  report.modified = outcome->modified;
  report.processed = ids.size();
  report.total = ids.size();
  report.bootstrapped = true;
  co_return report;
}

}  // namespace pimo::sync_gmail
