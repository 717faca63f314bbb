/*
 * Runs one search page at Gmail or over IMAP and shapes it into the reply. Both paths go the same
 * way: compile the filters, let the sync engine return message ids, read those ids back from the
 * database, encode the next cursor, build the reply. The items therefore show stored rows, not
 * what the provider sent. Failures travel up as SyncError values, so the caller can still choose
 * between a fallback and provider_error_response. What the next page needs is carried in the
 * cursor text.
 */
#include "core/search_remote.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/handler_support.h"
#include "core/search_local.h"
#include "core/sync_gmail/search.h"

namespace pimo::search {

namespace {

using sync_types::SyncError;

// load_provider_hits reads these columns by index, so their order is fixed. The LEFT JOIN keeps a
// message that has no thread row; its time label then falls back to internal_ts as text. That
// column stays NULL only when both sources are NULL, which is why it is read as optional.
constexpr std::string_view kProjectionSql =
    "SELECT message.thread_id, message.message_id, COALESCE(message.subject, ''), COALESCE(message.snippet, ''), "
    "COALESCE(message.sender, message.sender_email, ''), "
    "COALESCE(thread.time_label, CAST(message.internal_ts AS TEXT)), message.internal_ts "
    "FROM mail_messages message LEFT JOIN mail_threads thread "
    "ON thread.account_id = message.account_id AND thread.thread_id = message.thread_id "
    "WHERE message.account_id = ?1 AND message.message_id = ?2";

// The estimate is raised to the number of items in hand, so the total is never below what the page
// shows: an estimate of 3 with 5 items gives 5. The size is taken before the list is moved into
// the reply.
nlohmann::json provider_reply(std::vector<nlohmann::json> items, std::string next_cursor, std::uint64_t estimate,
                              std::string_view source, std::chrono::steady_clock::time_point start) {
  // Starting from an explicit array makes an empty page serialize as [] and not as null.
  nlohmann::json list = nlohmann::json::array();
  for (auto& item : items) list.push_back(std::move(item));
  const std::uint64_t total = std::max<std::uint64_t>(estimate, list.size());
  // Must be read before next_cursor is moved into the reply below; an empty cursor text means the
  // last page.
  const bool more = !next_cursor.empty();
  return nlohmann::json{{"items", std::move(list)},
                        {"nextCursor", std::move(next_cursor)},
                        {"hasMore", more},
                        {"stats",
                         {{"total", total},
                          {"tookMs", took_ms_since(start)},
                          {"coverage", "providerComplete"},
                          {"source", std::string(source)},
                          {"totalIsEstimate", true}}}};
}

// The closure owns the account id and the message ids, so the database job does not lean on the
// caller's request. A failure becomes the Db kind, which provider_error_response answers with 500
// and not with the 502 of a bad provider response.
boost::asio::awaitable<std::expected<std::vector<nlohmann::json>, SyncError>> read_back_hits(
    std::string account_id, std::vector<std::string> message_ids) {
  auto project = [account_id = std::move(account_id), message_ids = std::move(message_ids)](db::Connection& conn) {
    return load_provider_hits(conn, account_id, message_ids);
  };
  auto items = co_await db::spawn_db(project);
  if (!items) co_return std::unexpected(SyncError::db(std::move(items.error())));
  co_return std::move(*items);
}

}  // namespace

// client_filtered_headers has no place in the engine's cursor and is dropped here; the caller has
// to pass it on separately as header_mode.
sync_imap::ImapSearchCursor to_engine_cursor(const ImapSearchPosition& position) {
  sync_imap::ImapSearchCursor cursor;
  cursor.mailbox_index = static_cast<std::size_t>(position.mailbox_index);
  cursor.next_max_uid = position.before_uid;
  cursor.uid_validity = position.mailbox_uid_validity;
  cursor.plan_digest = position.mailboxes_sha256;
  return cursor;
}

// Puts the filtering mode back beside the engine's fields, so that the next page is searched in
// the same mode as this one.
ImapSearchPosition from_engine_cursor(const sync_imap::ImapSearchCursor& cursor, bool client_filtered_headers) {
  ImapSearchPosition position;
  position.mailbox_index = cursor.mailbox_index;
  position.before_uid = cursor.next_max_uid;
  position.mailbox_uid_validity = cursor.uid_validity;
  position.mailboxes_sha256 = cursor.plan_digest;
  position.client_filtered_headers = client_filtered_headers;
  return position;
}

// Covers only the checks made on fetched headers. The plan's server_criteria, the folder and the
// attachment filter are set on the engine request by remote_search_imap_on.
sync_imap::ClientHeaderFilter to_client_header_filter(const ImapHeaderFilterPlan& plan) {
  sync_imap::ClientHeaderFilter filter;
  filter.after_ms = plan.after;
  filter.before_ms = plan.before;
  filter.from = plan.from;
  filter.to = plan.to;
  filter.subject = plan.subject;
  filter.unread = plan.unread;
  filter.flagged = plan.starred;
  return filter;
}

// A page can hold fewer items than ids: hits in threads A, B, A give two items, and A shows its
// first hit. One failed or missing row fails the whole page, and an empty id list gives an empty
// result.
std::expected<std::vector<nlohmann::json>, std::string> load_provider_hits(db::Connection& conn,
                                                                          std::string_view account_id,
                                                                          const std::vector<std::string>& message_ids) {
  auto stmt = conn.prepare_cached(kProjectionSql);
  if (!stmt) return std::unexpected("prepare provider search projection: " + stmt.error().text());
  std::vector<nlohmann::json> items;
  std::set<std::string, std::less<>> seen_threads;
  for (const auto& id : message_ids) {
    // The statement was stepped for the previous id and has to be reset before new values are
    // bound.
    stmt->reset();
    stmt->bind_all(account_id, id);
    auto row = stmt->step();
    if (!row) return std::unexpected("read provider search projection: " + row.error().text());
    // The engines store hits before returning their ids, so a missing row is an error here and not
    // a hit to skip.
    if (!*row) return std::unexpected("provider search metadata committed without a local projection");
    auto thread = stmt->optional_text_at(0);
    if (!thread) return std::unexpected("provider search projection omitted threadId");
    // The set receives a copy of the thread id, which leaves the original free to be moved into
    // the item below.
    if (!seen_threads.insert(*thread).second) continue;
    items.push_back(nlohmann::json{{"threadId", std::move(*thread)},
                                   {"messageId", stmt->optional_text_at(1).value_or(std::string())},
                                   {"subject", stmt->text_at(2)},
                                   {"snippet", stmt->text_at(3)},
                                   {"from", stmt->text_at(4)},
                                   {"timestamp", stmt->optional_text_at(5).value_or(std::string())},
                                   {"internalTs", stmt->optional_int64_at(6).value_or(0)}});
  }
  return items;
}

// No page token asks for the first page. The expression comes from the filters argument, while
// request.query serves only for the cursor.
boost::asio::awaitable<RemoteReply> remote_search_gmail(SearchRequest request, SearchFilters filters,
                                                        std::optional<std::string> page_token,
                                                        std::chrono::steady_clock::time_point start) {
  const std::string expression = compile_gmail_query(filters);
  auto page = co_await sync_gmail::search_remote(request.account_id, expression, std::move(page_token),
                                                 request.limit, kProviderSearchDeadline);
  if (!page) co_return std::unexpected(std::move(page.error()));
  auto items = co_await read_back_hits(request.account_id, page->message_ids);
  if (!items) co_return std::unexpected(std::move(items.error()));
  std::string next;
  // The cursor is bound to this account id and query text, the pair cursor_belongs checks when it
  // comes back. If encoding fails, the page is given up although its items were read. Without a
  // token the text stays empty and hasMore becomes false.
  if (page->next_page_token) {
    auto text = encode_cursor(
        make_cursor(request.account_id, request.query, GmailSearchPosition{std::move(*page->next_page_token)}));
    if (!text) co_return std::unexpected(SyncError::other(std::move(text.error())));
    next = std::move(*text);
  }
  co_return provider_reply(std::move(*items), std::move(next), page->result_size_estimate, "gmail", start);
}

// Has the signature of the imap runner, which takes no session argument.
boost::asio::awaitable<RemoteReply> remote_search_imap(SearchRequest request, SearchFilters filters,
                                                       std::optional<ImapSearchPosition> position, bool header_mode,
                                                       std::chrono::steady_clock::time_point start) {
  co_return co_await remote_search_imap_on(std::move(request), std::move(filters), std::move(position), header_mode,
                                           start, nullptr);
}

// With header_mode off, the compiled query and its negative controls go to the engine; with it on,
// the plan's server criteria go there together with a filter for the fetched headers. Folder,
// attachment filter, limit and cursor are set the same way in both modes.
boost::asio::awaitable<RemoteReply> remote_search_imap_on(SearchRequest request, SearchFilters filters,
                                                          std::optional<ImapSearchPosition> position, bool header_mode,
                                                          std::chrono::steady_clock::time_point start,
                                                          std::shared_ptr<sync_imap::RemoteSearchSession> session) {
  sync_imap::RemoteSearchRequest engine;
  engine.account_id = request.account_id;
  engine.session = std::move(session);
  engine.deadline = kProviderSearchDeadline;
  engine.scope = filters.folder;
  engine.attachment_filter = filters.has_attachment;
  engine.limit = static_cast<std::size_t>(request.limit);
  if (position) engine.cursor = to_engine_cursor(*position);
  if (header_mode) {
    // The plan is built anew for every page from the current clock, so a continued search has to
    // qualify again. The outer check catches a plan that failed, the inner one a query that does
    // not qualify for header filtering.
    auto plan = imap_header_filter_plan(filters, environment::now_millis());
    if (!plan) co_return std::unexpected(SyncError::other(std::move(plan.error())));
    if (!*plan) co_return std::unexpected(SyncError::other(std::string(kHeaderCursorNoLongerEligible)));
    engine.criteria = (*plan)->server_criteria;
    engine.header_filter = to_client_header_filter(**plan);
  } else {
    auto criteria = compile_imap_query(filters);
    if (!criteria) co_return std::unexpected(SyncError::other(std::move(criteria.error())));
    auto controls = compile_imap_negative_controls(filters);
    if (!controls) co_return std::unexpected(SyncError::other(std::move(controls.error())));
    engine.criteria = std::move(*criteria);
    engine.negative_controls = std::move(*controls);
  }
  auto page = co_await sync_imap::search_remote_mailboxes(std::move(engine));
  // Passed up unchanged, because query_with decides on its retry and its warning from the kind and
  // payload of this error.
  if (!page) co_return std::unexpected(std::move(page.error()));
  auto items = co_await read_back_hits(request.account_id, page->message_ids);
  if (!items) co_return std::unexpected(std::move(items.error()));
  std::string next;
  if (page->next_cursor) {
    auto text =
        encode_cursor(make_cursor(request.account_id, request.query, from_engine_cursor(*page->next_cursor, header_mode)));
    if (!text) co_return std::unexpected(SyncError::other(std::move(text.error())));
    next = std::move(*text);
  }
  co_return provider_reply(std::move(*items), std::move(next), page->estimated_total, "imap", start);
}

// Each kind gets a fixed code, status and text. HistoryGone answers 409, telling the client to
// restart the search without its cursor.
handler_support::CoreResponseEnvelope provider_error_response(const SyncError& failure) {
  using errors::DomainCode;
  using K = SyncError::Kind;
  switch (failure.kind()) {
    case K::Network:
      return handler_support::failure(DomainCode::NetworkTimeout, "SEARCH_PROVIDER_NETWORK_FAILED", 504,
                                      "Remote search could not reach the provider");
    case K::AuthDenied:
      return handler_support::failure(DomainCode::AuthProviderDenied, "SEARCH_PROVIDER_AUTH_REQUIRED", 401,
                                      "Remote search authorization is unavailable");
    case K::RateLimited:
      return handler_support::failure(DomainCode::RateLimited, "SEARCH_PROVIDER_RATE_LIMITED", 429,
                                      "Remote search is temporarily rate limited");
    case K::HistoryGone:
      return handler_support::failure(DomainCode::ValidationFailed, "SEARCH_PROVIDER_CURSOR_EXPIRED", 409,
                                      "The provider search cursor expired; restart the search");
    case K::Cancelled:
      return handler_support::failure(DomainCode::ValidationFailed, "SEARCH_CANCELLED", 499,
                                      "Remote search was cancelled");
    case K::Db:
      return handler_support::failure(DomainCode::Internal, "SEARCH_PROVIDER_COMMIT_FAILED", 500,
                                      "Remote search metadata could not be committed");
    // Other also carries failures raised in this module, such as a cursor that cannot be encoded
    // or a query that cannot be compiled, so these too end in the 502 below.
    case K::Parse:
    case K::Other:
      break;
  }
  return handler_support::failure(DomainCode::Internal, "SEARCH_PROVIDER_RESPONSE_INVALID", 502,
                                  "Remote search returned an invalid response");
}

}  // namespace pimo::search
