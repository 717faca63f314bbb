/*
 * Looks for invoice-like mail in a time window, one Gmail search page at a time. The window is
 * turned into a slightly wider search query, and the exact bounds are applied to the received
 * times once the metadata is there. Messages that pass are stored first, then their bodies are
 * loaded one by one through a loader the caller can replace. The result carries the loaded ids,
 * the failure count and the token for the next page, which the caller passes back in to continue.
 */
#include "core/sync_gmail/invoice_scan.h"

#include <algorithm>
#include <limits>

#include "core/account_oauth.h"
#include "core/body_fetch.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/http_client.h"
#include "core/sync_gmail/checkpoints.h"
#include "core/sync_gmail/listing.h"
#include "core/sync_gmail/metadata.h"
#include "core/sync_gmail/upsert.h"

namespace pimo::sync_gmail {

namespace asio = boost::asio;
using sync_types::SyncError;

namespace {

// Alternatives, not conditions: the query puts them in braces, which Gmail reads as OR. The inner
// quotes keep a two-word phrase together, and the filename terms match on attachments alone.
constexpr const char* kInvoiceTerms[] = {
    "发票", "开票", "收据", "账单", "缴费", "回执", "报销凭证", "电子凭证", "数电", "行程单", "电子客票", "财政票据",
    "invoice", "receipt", "billing", "charged", "subscription", "\"payment received\"", "\"payment confirmation\"",
    "filename:pdf", "filename:ofd", "filename:xml", "filename:jpg", "filename:jpeg", "filename:png", "filename:webp"};

// Integer division in C++ cuts towards zero, which would round negative times up. For -1500 the
// quotient is -1 with a remainder, so it is lowered to -2; 1500 stays at 1.
std::int64_t floor_div_1000(std::int64_t value) {
  std::int64_t q = value / 1000;
  if (value % 1000 != 0 && value < 0) --q;
  return q;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> invoice_window_seconds(std::int64_t window_start_ms,
                                                             std::int64_t window_end_ms) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Gmail's bounds are whole seconds, so both ends are widened to keep edge messages in the
  // search. A window from 1500 to 2001 ms gives after 0 and before 3.
  const std::int64_t after = floor_div_1000(window_start_ms) - 1;
  // Adding 999 before the division rounds up: 2000 stays at second 2, 2001 becomes 3. Near the
  // largest 64-bit value the addition would overflow, so the end is capped there instead.
  const std::int64_t rounded_end = window_end_ms > kMax - 999 ? kMax : window_end_ms + 999;
  return {after, floor_div_1000(rounded_end)};
}

std::string invoice_candidate_query(std::int64_t window_start_ms, std::int64_t window_end_ms) {
  const auto [after, before] = invoice_window_seconds(window_start_ms, window_end_ms);
  std::string q = "after:" + std::to_string(after) + " before:" + std::to_string(before) +
                  " -in:sent -in:drafts -in:trash -in:spam {";
  bool first = true;
  for (const char* term : kInvoiceTerms) {
    if (!first) q.push_back(' ');
    first = false;
    q += term;
  }
  q.push_back('}');
  return q;
}

// A true result from the loader means the body was obtained. False and an error are both taken as
// a failed message by the scan.
InvoiceBodyLoader default_invoice_body_loader() {
  return [](std::string account_id, std::string message_id) -> asio::awaitable<std::expected<bool, SyncError>> {
    auto fetched = co_await mail::fetch_and_cache_full_body_scheduled(std::move(account_id), std::move(message_id),
                                                                      false);
    if (!fetched) co_return std::unexpected(std::move(fetched.error()));
    co_return *fetched;
  };
}

asio::awaitable<InvoicePageResult> scan_invoice_candidates_page(std::string account_id, std::int64_t window_start_ms,
                                                                std::int64_t window_end_ms,
                                                                std::optional<std::string> page_token,
                                                                std::uint64_t limit) {
  co_return co_await scan_invoice_candidates_page_with(std::move(account_id), window_start_ms, window_end_ms,
                                                       std::move(page_token), limit, default_invoice_body_loader());
}

asio::awaitable<InvoicePageResult> scan_invoice_candidates_page_with(std::string account_id,
                                                                     std::int64_t window_start_ms,
                                                                     std::int64_t window_end_ms,
                                                                     std::optional<std::string> page_token,
                                                                     std::uint64_t limit,
                                                                     InvoiceBodyLoader load_body) {
  auto token = co_await account::ensure_gmail_access_token(account_id);
  if (!token) co_return std::unexpected(SyncError::from_credential_envelope(std::move(token.error())));
  const api::GmailApi api = api::GmailApi::production(account_id);

  // A limit of 0 becomes 1, and a large one is cut to kMaxInvoicePageSize.
  const std::uint64_t size = std::clamp<std::uint64_t>(limit, 1, kMaxInvoicePageSize);
  std::string url = api.url("users/me/messages") + "?maxResults=" + std::to_string(size) +
                    "&q=" + http_client::percent_encode(invoice_candidate_query(window_start_ms, window_end_ms));
  if (page_token && !page_token->empty()) url += "&pageToken=" + http_client::percent_encode(*page_token);
  auto page = co_await get_gmail_list_page(api, std::move(url), *token, "invoice list: ");
  if (!page) co_return std::unexpected(std::move(page.error()));

  InvoiceCandidatePage result;
  const std::vector<std::string> ids = listed_message_ids(*page);
  result.listed_count = ids.size();
  // Set before the early return below, because a page without ids can still name a next page that
  // the caller has to visit.
  result.next_page_token = next_list_page_token(*page);
  if (ids.empty()) co_return result;

  auto fetched = co_await fetch_metadata(api, *token, ids, {});
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  // Messages whose metadata could not be had are not scanned by this page:
  // the caller must see an incomplete page.
  result.failed_count = fetched->failures.size() + fetched->gone_ids.size();

  std::vector<metadata::GmailMetadataMessage> candidates;
  for (auto& m : fetched->messages) {
    const auto received = read_gmail_internal_date(m.internal_date);
    // The start is included and the end is not, so adjoining windows do not share a message: with
    // 1000 to 2000, a message at 1000 is kept and one at 2000 is left to the next window. Messages
    // outside the window, or without a readable date, are dropped and not counted as failed.
    if (received && *received >= window_start_ms && *received < window_end_ms) candidates.push_back(std::move(m));
  }
  // The ids are copied out now, since the messages themselves move into the lambda below and the
  // body loop still needs them.
  std::vector<std::string> candidate_ids;
  for (const auto& m : candidates) candidate_ids.push_back(m.id);

  auto store = [account_id, candidates = std::move(candidates)](db::Connection& conn)
      -> std::expected<void, std::string> {
    auto tx = conn.begin();
    if (!tx) return std::unexpected(tx.error().text());
    auto written = batch_upsert_message_metadata(conn, account_id, candidates, gmail_now_ms());
    if (!written) return std::unexpected(written.error().debug_message());
    if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
    return {};
  };
  // The metadata rows must be committed before the loader runs on these ids. If storing fails, no
  // body is loaded.
  auto stored = co_await db::spawn_db(store);
  if (!stored) co_return std::unexpected(SyncError::db(std::move(stored.error())));

  std::vector<std::string> not_loaded;
  for (const auto& id : candidate_ids) {
    // Bodies load strictly one after another in candidate order, and a failed one does not stop
    // the rest. With 3 candidates of which 1 fails, two ids are returned and failed_count grows by
    // 1.
    auto loaded = co_await load_body(account_id, id);
    if (loaded && *loaded) {
      result.fetched_message_ids.push_back(id);
    } else {
      ++result.failed_count;
      not_loaded.push_back(id);
    }
  }

  if (!not_loaded.empty()) {
    // Removes the outbox rows of the messages whose body did not load, all in one transaction. A
    // message without such a row is no error, as the delete then changes nothing.
    auto clean = [account_id, not_loaded](db::Connection& conn) -> std::expected<void, std::string> {
      auto tx = conn.begin();
      if (!tx) return std::unexpected(tx.error().text());
      for (const auto& id : not_loaded) {
        auto done = conn.execute("DELETE FROM invoice_scan_outbox WHERE account_id = ?1 AND message_id = ?2",
                                 account_id, id);
        if (!done) return std::unexpected(done.error().text());
      }
      if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
      return {};
    };
    auto cleaned = co_await db::spawn_db(clean);
    // A failed cleanup replaces the whole page with an error, although the metadata and the loaded
    // bodies are already in place.
    if (!cleaned) co_return std::unexpected(SyncError::db(std::move(cleaned.error())));
  }
  co_return result;
}

}  // namespace pimo::sync_gmail
