/*
 * Requests one page of a Gmail message list and takes from the decoded page what a paging loop
 * needs: the ids and the token for the next request. No state is kept between calls, so the caller
 * carries the token.
 */
#include "core/sync_gmail/listing.h"

namespace pimo::sync_gmail {

namespace asio = boost::asio;
using sync_types::SyncError;

asio::awaitable<std::expected<GmailListResponse, SyncError>> get_gmail_list_page(const api::GmailApi& api,
                                                                                std::string url,
                                                                                std::string access_token,
                                                                                std::string parse_prefix,
                                                                                api::ReceiveContext context) {
  http_client::Request request;
  request.url = std::move(url);
  request.max_body_bytes = gmail_read::kListingBodyLimit;
  auto sent = co_await api::send_authorized(std::move(request), api, std::move(access_token), std::move(context));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  // The status is judged before the body is decoded, so an error answer yields its HTTP failure
  // and not a parse error.
  if (!sent->success()) co_return std::unexpected(map_gmail_http_failure(*sent));
  auto page = decode_list_response(sent->body);
  if (!page) co_return std::unexpected(SyncError::parse(parse_prefix + page.error().message()));
  co_return std::move(*page);
}

std::vector<std::string> listed_message_ids(const GmailListResponse& page) {
  std::vector<std::string> ids;
  // A page without "messages" gives an empty vector, not an error; a next token may still follow
  // it.
  if (page.messages) {
    ids.reserve(page.messages->size());
    for (const auto& m : *page.messages) ids.push_back(m.id);
  }
  return ids;
}

std::optional<std::string> next_list_page_token(const GmailListResponse& page) {
  // Callers loop until none comes back, so an empty token must not pass as a further page.
  if (!page.next_page_token || page.next_page_token->empty()) return std::nullopt;
  return page.next_page_token;
}

}  // namespace pimo::sync_gmail
