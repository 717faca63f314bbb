#include "core/sync_gmail/search.h"

#include <algorithm>
#include <unordered_set>

#include "core/account_oauth.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/http_client.h"
#include "core/imap_client/deadlines.h"
#include "core/sync_gmail/checkpoints.h"
#include "core/sync_gmail/listing.h"
#include "core/sync_gmail/metadata.h"
#include "core/sync_gmail/persist.h"
#include "core/text.h"

namespace pimo::sync_gmail {

namespace asio = boost::asio;
using sync_types::SyncError;

namespace {

asio::awaitable<SearchPageResult> search_with_token(std::string account_id, std::string query,
                                                    std::optional<std::string> page_token, std::uint64_t limit) {
  auto token = co_await account::ensure_gmail_access_token(account_id);
  if (!token) co_return std::unexpected(SyncError::from_credential_envelope(std::move(token.error())));
  const api::GmailApi api = api::GmailApi::production(account_id);
  co_return co_await fetch_gmail_search_page_with_api(api, std::move(*token), std::move(account_id), std::move(query),
                                                      std::move(page_token), limit);
}

}  // namespace

bool search_includes_spam_trash(std::string_view query) {
  if (query.empty()) return false;
  const std::string lower = text::ascii_lower(query);
  return lower.find("in:spam") != std::string::npos || lower.find("in:trash") != std::string::npos ||
         lower.find("in:anywhere") != std::string::npos;
}

std::string gmail_search_list_url(const api::GmailApi& api, std::string_view query,
                                  const std::optional<std::string>& page_token, std::uint64_t limit) {
  const std::uint64_t size = std::clamp<std::uint64_t>(limit, 1, kMaxSearchPageSize);
  std::string url = api.url("users/me/messages") + "?maxResults=" + std::to_string(size) +
                    "&includeSpamTrash=" + (search_includes_spam_trash(query) ? "true" : "false") +
                    "&q=" + http_client::percent_encode(query);
  if (page_token && !page_token->empty()) url += "&pageToken=" + http_client::percent_encode(*page_token);
  return url;
}

asio::awaitable<SearchPageResult> fetch_gmail_search_page_with_api(const api::GmailApi& api, std::string access_token,
                                                                   std::string account_id, std::string query,
                                                                   std::optional<std::string> page_token,
                                                                   std::uint64_t limit) {
  auto page = co_await get_gmail_list_page(api, gmail_search_list_url(api, query, page_token, limit), access_token,
                                           "search list: ");
  if (!page) co_return std::unexpected(std::move(page.error()));
  const std::vector<std::string> ids = listed_message_ids(*page);

  metadata::GmailMetadataBatch batch;
  if (!ids.empty()) {
    auto fetched = co_await fetch_metadata(api, access_token, ids, {});
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    batch = std::move(*fetched);
  }
  std::unordered_set<std::string> fetched_ids;
  for (const auto& m : batch.messages) fetched_ids.insert(m.id);
  GmailSearchPage result;
  for (const auto& id : ids) {
    if (fetched_ids.contains(id)) result.message_ids.push_back(id);
  }
  result.next_page_token = next_list_page_token(*page);
  result.result_size_estimate = page->result_size_estimate.value_or(0);

  const bool incomplete = !batch.failures.empty();
  const bool rate_limited = std::ranges::any_of(
      batch.failures, [](const metadata::GmailMetadataFailure& f) { return f.error_class == "rate_limited"; });
  auto store = [account_id, batch = std::move(batch)](db::Connection& conn) -> std::expected<void, std::string> {
    auto tx = conn.begin();
    if (!tx) return std::unexpected("begin Gmail search page commit: " + tx.error().text());
    auto outcome = persist_metadata_batch(conn, account_id, "search", "all", batch, std::nullopt, gmail_now_ms());
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (auto done = tx->commit(); !done) return std::unexpected("commit Gmail search page: " + done.error().text());
    return {};
  };
  auto stored = co_await db::spawn_db(store);
  if (!stored) co_return std::unexpected(SyncError::db(std::move(stored.error())));

  if (rate_limited) co_return std::unexpected(SyncError::rate_limited());
  if (incomplete) co_return std::unexpected(SyncError::network("Gmail search metadata page is incomplete"));
  co_return result;
}

asio::awaitable<SearchPageResult> search_remote(std::string account_id, std::string query,
                                                std::optional<std::string> page_token, std::uint64_t limit,
                                                std::chrono::milliseconds deadline) {
  namespace deadlines = imap_client::deadlines;
  auto page = search_with_token(std::move(account_id), std::move(query), std::move(page_token), limit);
  auto outcome = co_await deadlines::with_deadline<SearchPageResult>(std::optional<deadlines::Duration>(deadline),
                                                                     std::move(page));
  if (!outcome.completed()) co_return std::unexpected(SyncError::network(std::string(kSearchDeadlineExceeded)));
  co_return std::move(*outcome.value);
}

}  // namespace pimo::sync_gmail
