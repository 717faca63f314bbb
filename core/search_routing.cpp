/*
 * Decides whether a search is answered by the provider or from the local store with a warning
 * code. The choice follows the account's provider kind, the source of the cursor and whether the
 * query can be compiled for IMAP. A first page that fails at the provider falls back to the local
 * store, but a page continued from a provider cursor returns the error, since the local store
 * cannot resume a provider position. The searches and the account lookup are reached through
 * SearchRunners, so query_with can run with other implementations.
 */
#include "core/search_routing.h"

#include <utility>

#include "core/account.h"
#include "core/db_spawn.h"
#include "core/errors.h"
#include "core/handler_support.h"
#include "core/logging.h"
#include "core/runtime.h"

namespace pimo::search {

namespace {

using errors::DomainCode;
using handler_support::CoreResponseEnvelope;
using provider::ProviderKind;
using sync_types::SyncError;

constexpr std::string_view kLogTarget = "pimo::search";

CoreResponseEnvelope cursor_mismatch(std::string message) {
  return handler_support::validation_failed("SEARCH_CURSOR_MISMATCH", std::move(message));
}

// Logs a local fallback with the account, the failure's class and the
// warning; never the query.
void log_fallback(std::string_view message, const std::string& account_id, std::string_view error_class,
                  std::string_view warning) {
  logging::logger(kLogTarget)
      .warn("{} account_id={} error_class={} warning_code={}", message, account_id, error_class, warning);
}

// The runners reference and the warning view are used after the await, so both must outlive it.
// Unlike a provider failure, a local one passes its own error text into the reply.
boost::asio::awaitable<CoreResponseEnvelope> answer_locally(const SearchRunners& runners, SearchRequest request,
                                                            std::chrono::steady_clock::time_point start,
                                                            std::string_view warning) {
  auto result = co_await runners.local(std::move(request));
  if (!result) {
    co_return handler_support::failure(DomainCode::Internal, "SEARCH_LOCAL_QUERY_FAILED", 500,
                                       std::move(result.error()));
  }
  co_return local_response(*result, start, warning);
}

// Used for continued pages, where a failure is reported and not replaced by local results.
CoreResponseEnvelope remote_answer(RemoteReply reply) {
  if (!reply) return provider_error_response(reply.error());
  return handler_support::success(std::move(*reply));
}

}  // namespace

// Gives the log a fixed word for the failure, so the payload text stays out of the log line.
std::string_view remote_failure_label(const SyncError& failure) {
  switch (failure.kind()) {
    case SyncError::Kind::Network:
      return "network";
    case SyncError::Kind::AuthDenied:
      return "auth";
    case SyncError::Kind::RateLimited:
      return "rateLimited";
    case SyncError::Kind::HistoryGone:
      return "providerCursor";
    case SyncError::Kind::Cancelled:
      return "cancelled";
    case SyncError::Kind::Db:
      return "database";
    case SyncError::Kind::Parse:
      return "providerResponse";
    case SyncError::Kind::Other:
      break;
  }
  return "providerProtocol";
}

// Payloads are compared as whole texts, so the engine has to return these constants unchanged. For
// an ignored criterion, a query with only from:billing gets the date range warning, while
// from:billing with a free word, or a query with no header filter at all, gets the unreliable one.
// Other failures count as unavailable.
std::string_view imap_fallback_warning(const SyncError& failure, const SearchFilters& filters) {
  if (failure.kind() == SyncError::Kind::Other && failure.payload() == kImapIgnoredCriterion) {
    const bool header_terms = filters.from || filters.to || filters.subject;
    return !filters.terms.empty() || !header_terms ? kRemoteSearchUnreliable : kRemoteHeaderSearchNeedsDateRange;
  }
  if (failure.kind() == SyncError::Kind::Other && failure.payload() == kHeaderSearchBoundExceeded) {
    return kRemoteHeaderSearchScopeTooLarge;
  }
  return kRemoteSearchUnavailable;
}

SearchRunners default_search_runners() {
  SearchRunners runners;
  // The account lookup is synchronous and runs on the blocking pool, off the coroutine's own
  // thread. An empty result becomes the 404 in query_with.
  runners.provider_kind = [](std::string account_id) -> boost::asio::awaitable<std::optional<ProviderKind>> {
    auto find = [account_id = std::move(account_id)]() -> std::optional<ProviderKind> {
      auto record = account::get_account(account_id);
      if (!record) return std::nullopt;
      return provider::from_wire(record->provider);
    };
    co_return co_await runtime::spawn_blocking(find);
  };
  runners.gmail = &remote_search_gmail;
  runners.imap = &remote_search_imap;
  // The request is moved into the closure, because run_local_search works on a reference to it
  // inside the database job.
  runners.local = [](SearchRequest request) -> boost::asio::awaitable<std::expected<LocalSearchResult, std::string>> {
    auto search = [request = std::move(request)](db::Connection& conn) { return run_local_search(conn, request); };
    co_return co_await db::spawn_db(search);
  };
  return runners;
}

// The runners live in this coroutine's frame, which lasts until the awaited query_with has
// finished with its reference to them.
boost::asio::awaitable<CoreResponseEnvelope> query(SearchRequest request, std::chrono::steady_clock::time_point start) {
  const SearchRunners runners = default_search_runners();
  co_return co_await query_with(runners, std::move(request), start);
}

// The order of the checks matters: filters, account, local cursor, then the provider's own rules.
// A bad date value, such as 30 February, is refused before the account is looked up, and a deleted
// account gives 404 even with a valid cursor.
boost::asio::awaitable<CoreResponseEnvelope> query_with(const SearchRunners& runners, SearchRequest request,
                                                        std::chrono::steady_clock::time_point start) {
  auto parsed = parse_search_filters(request.query);
  if (!parsed) co_return handler_support::validation_failed("SEARCH_QUERY_INVALID", std::move(parsed.error()));
  SearchFilters filters = std::move(*parsed);

  const auto kind = co_await runners.provider_kind(request.account_id);
  if (!kind) {
    co_return handler_support::failure(DomainCode::NotFound, "SEARCH_ACCOUNT_NOT_FOUND", 404,
                                       "Search account no longer exists");
  }
  // Without a cursor this stays empty and compares unequal to every source, so a first page passes
  // all the cursor checks below.
  const std::optional<SearchCursorSource> source =
      request.cursor ? std::optional(request.cursor->source()) : std::nullopt;

  // A list begun locally is continued locally for every provider kind, so its pages never mix
  // local and provider results.
  if (source == SearchCursorSource::local) {
    co_return co_await answer_locally(runners, std::move(request), start, kLocalSearchOnly);
  }

  if (*kind == ProviderKind::Microsoft) {
    // Local cursors were handled above, so a source present here belongs to a provider search.
    if (source) co_return cursor_mismatch("provider search cursor is not supported for this account");
    co_return co_await answer_locally(runners, std::move(request), start, kProviderSearchUnsupported);
  }

  if (*kind == ProviderKind::Gmail) {
    if (source == SearchCursorSource::imap) co_return cursor_mismatch("search cursor belongs to a different provider");
    if (source == SearchCursorSource::gmail) {
      // std::get throws if the position holds another type, so this relies on the source check
      // just before it.
      auto token = std::get<GmailSearchPosition>(request.cursor->position).page_token;
      co_return remote_answer(co_await runners.gmail(request, filters, std::move(token), start));
    }
    // The request is copied, not moved, because the local fallback below still needs it.
    auto reply = co_await runners.gmail(request, filters, std::nullopt, start);
    if (reply) co_return handler_support::success(std::move(*reply));
    log_fallback("remote Gmail search unavailable; using visible local-only coverage", request.account_id,
                 remote_failure_label(reply.error()), kRemoteSearchUnavailable);
    co_return co_await answer_locally(runners, std::move(request), start, kRemoteSearchUnavailable);
  }

  // The IMAP kinds.
  if (!compile_imap_query(filters)) {
    // This check comes before the source checks, so with such a query a Gmail or an IMAP cursor is
    // refused alike.
    if (source) co_return cursor_mismatch("search cursor cannot continue a query unsupported by this provider");
    logging::logger(kLogTarget)
        .info("remote IMAP search does not support this query; using visible local-only coverage account_id={} "
              "warning_code={}",
              request.account_id, kProviderSearchUnsupported);
    co_return co_await answer_locally(runners, std::move(request), start, kProviderSearchUnsupported);
  }
  if (source == SearchCursorSource::gmail) co_return cursor_mismatch("search cursor belongs to a different provider");
  if (source == SearchCursorSource::imap) {
    const auto position = std::get<ImapSearchPosition>(request.cursor->position);
    // The mode comes from the cursor, so a search begun with header filtering goes on with it and
    // is not tried the other way first.
    co_return remote_answer(
        co_await runners.imap(request, filters, position, position.client_filtered_headers, start));
  }
  auto reply = co_await runners.imap(request, filters, std::nullopt, false, start);
  if (reply) co_return handler_support::success(std::move(*reply));
  SyncError failure = std::move(reply.error());
  // The second attempt starts again from the first page in header mode. If it fails too, its error
  // replaces the first, so the warning and the log describe the last attempt: an ignored criterion
  // followed by an exceeded bound is reported as a scope that is too large.
  if (can_use_imap_client_header_fallback(failure, filters)) {
    auto retried = co_await runners.imap(request, filters, std::nullopt, true, start);
    if (retried) co_return handler_support::success(std::move(*retried));
    failure = std::move(retried.error());
  }
  const std::string_view warning = imap_fallback_warning(failure, filters);
  log_fallback("remote IMAP search unavailable; using visible local-only coverage", request.account_id,
               remote_failure_label(failure), warning);
  co_return co_await answer_locally(runners, std::move(request), start, warning);
}

boost::asio::awaitable<CoreResponseEnvelope> handle_query(const nlohmann::json& params) {
  // Taken before validation, so the reported time includes it. The params are read only before the
  // first await, but the caller must keep them alive until the coroutine has started.
  const auto start = std::chrono::steady_clock::now();
  auto request = parse_request(params);
  if (!request) {
    co_return handler_support::validation_failed(std::move(request.error().provider_code),
                                                 std::move(request.error().message));
  }
  co_return co_await query(std::move(*request), start);
}

}  // namespace pimo::search
