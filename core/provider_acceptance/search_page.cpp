#include "core/provider_acceptance/search_page.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/account.h"
#include "core/errors.h"
#include "core/handler_support.h"
#include "core/provider/provider_kind.h"
#include "core/search_compile.h"
#include "core/search_query.h"
#include "core/search_remote.h"

namespace pimo::provider_acceptance {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using errors::DomainCode;
using handler_support::CoreResponseEnvelope;

CoreResponseEnvelope cursor_mismatch() {
  return handler_support::failure(DomainCode::ValidationFailed, "SEARCH_CURSOR_MISMATCH", 400,
                                  "search cursor belongs to a different provider");
}

CoreResponseEnvelope answer(search::RemoteReply reply) {
  if (!reply) return search::provider_error_response(reply.error());
  return handler_support::success(std::move(*reply));
}

// The IMAP page: from the cursor's position, and once more with header
// matching when a first page's server ignored a textual criterion.
asio::awaitable<CoreResponseEnvelope> imap_page(search::SearchRequest request, search::SearchFilters filters,
                                                Clock::time_point start,
                                                std::shared_ptr<sync_imap::RemoteSearchSession> session) {
  std::optional<search::ImapSearchPosition> position;
  if (request.cursor) position = std::get<search::ImapSearchPosition>(request.cursor->position);
  const bool first_page = !position;
  const bool header_mode = position && position->client_filtered_headers;
  auto reply = co_await search::remote_search_imap_on(request, filters, position, header_mode, start, session);
  if (!reply && first_page && !header_mode &&
      search::can_use_imap_client_header_fallback(reply.error(), filters)) {
    reply = co_await search::remote_search_imap_on(std::move(request), std::move(filters), std::nullopt, true, start,
                                                   std::move(session));
  }
  co_return answer(std::move(reply));
}

asio::awaitable<CoreResponseEnvelope> gmail_page(search::SearchRequest request, search::SearchFilters filters,
                                                 Clock::time_point start) {
  std::optional<std::string> token;
  if (request.cursor) token = std::get<search::GmailSearchPosition>(request.cursor->position).page_token;
  co_return answer(co_await search::remote_search_gmail(std::move(request), std::move(filters), std::move(token), start));
}

asio::awaitable<void> wait_until(Clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace

asio::awaitable<SearchPageOutcome> provider_search_page(nlohmann::json params, Clock::duration time_left,
                                                        std::shared_ptr<sync_imap::RemoteSearchSession> session) {
  const auto start = Clock::now();
  const auto deadline = start + std::max(time_left, Clock::duration::zero());
  auto parsed = search::parse_request(params);
  if (!parsed) {
    co_return handler_support::failure(DomainCode::ValidationFailed, parsed.error().provider_code, 400,
                                       parsed.error().message);
  }
  auto request = std::move(*parsed);
  auto filters = search::parse_search_filters(request.query);
  if (!filters) co_return handler_support::validation_failed("SEARCH_QUERY_INVALID", std::move(filters.error()));

  const auto record = account::get_account(request.account_id);
  const auto kind = record ? provider::from_wire(record->provider) : std::nullopt;
  if (!kind) {
    co_return handler_support::failure(DomainCode::NotFound, "SEARCH_ACCOUNT_NOT_FOUND", 404,
                                       "Search account no longer exists");
  }
  if (*kind == provider::ProviderKind::Microsoft) {
    co_return handler_support::failure(DomainCode::ValidationFailed, "SEARCH_PROVIDER_UNSUPPORTED", 400,
                                       "provider-wide search is unavailable for this account");
  }
  const bool gmail = *kind == provider::ProviderKind::Gmail;
  if (!gmail) {
    auto compiled = search::compile_imap_query(*filters);
    if (!compiled) co_return handler_support::validation_failed("SEARCH_QUERY_UNSUPPORTED", std::move(compiled.error()));
  }
  if (request.cursor) {
    const auto wanted = gmail ? search::SearchCursorSource::gmail : search::SearchCursorSource::imap;
    if (request.cursor->source() != wanted) co_return cursor_mismatch();
  }

  using namespace asio::experimental::awaitable_operators;
  auto searching = gmail ? gmail_page(std::move(request), std::move(*filters), start)
                         : imap_page(std::move(request), std::move(*filters), start, std::move(session));
  auto raced = co_await (std::move(searching) || wait_until(deadline));
  if (raced.index() == 1) co_return SearchPageElapsed{};
  co_return std::move(std::get<0>(raced));
}

}  // namespace pimo::provider_acceptance
