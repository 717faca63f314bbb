// One page of a remote search on a Gmail account: the message list of a
// Gmail query, the metadata of the listed messages stored as search results
// (source kind "search", folder key "all") in one transaction, and the ids
// stored, in the server's order, with the next page token and the server's
// estimate. The whole page runs under a time limit that stops its requests,
// its pacing waits and its wait for the store.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/sync_gmail/api.h"
#include "core/sync_types.h"

namespace pimo::sync_gmail {

struct GmailSearchPage {
  std::vector<std::string> message_ids;
  std::optional<std::string> next_page_token;
  std::uint64_t result_size_estimate = 0;
  bool operator==(const GmailSearchPage&) const = default;
};
using SearchPageResult = std::expected<GmailSearchPage, sync_types::SyncError>;

inline constexpr std::chrono::milliseconds kRemoteSearchDeadline{45'000};
inline constexpr std::uint32_t kMaxSearchPageSize = 100;
inline constexpr std::string_view kSearchDeadlineExceeded = "provider search page deadline exceeded";

// Whether the query names spam or trash ("in:spam", "in:trash" or
// "in:anywhere" anywhere, ASCII case ignored).
bool search_includes_spam_trash(std::string_view query);
// <base>/users/me/messages?maxResults=N&includeSpamTrash=..&q=..[&pageToken=..]
// with the limit held to 1..100.
std::string gmail_search_list_url(const api::GmailApi& api, std::string_view query,
                                  const std::optional<std::string>& page_token, std::uint64_t limit);

// One page for a caller that holds the handle and a token (no time limit).
boost::asio::awaitable<SearchPageResult> fetch_gmail_search_page_with_api(const api::GmailApi& api,
                                                                          std::string access_token,
                                                                          std::string account_id, std::string query,
                                                                          std::optional<std::string> page_token,
                                                                          std::uint64_t limit);

// The token, the handle and the page, all under `deadline`.
boost::asio::awaitable<SearchPageResult> search_remote(std::string account_id, std::string query,
                                                       std::optional<std::string> page_token, std::uint64_t limit,
                                                       std::chrono::milliseconds deadline);

}  // namespace pimo::sync_gmail
