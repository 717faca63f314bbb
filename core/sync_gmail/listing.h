// One page of a Gmail message listing ("users/me/messages"): the GET through
// the account's handle, the mapping of a failed status, and the decoding of
// the body as a list page. Every list caller reports a body that does not
// decode with its own prefix before the decoder's text.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/gmail_read.h"
#include "core/sync_gmail/api.h"
#include "core/sync_types.h"

namespace pimo::sync_gmail {

// The list page of `url`; a body that does not decode fails with Parse
// `parse_prefix` + the decoder's message.
boost::asio::awaitable<std::expected<GmailListResponse, sync_types::SyncError>> get_gmail_list_page(
    const api::GmailApi& api, std::string url, std::string access_token, std::string parse_prefix,
    api::ReceiveContext context = {});

// The ids of "messages" in order.
std::vector<std::string> listed_message_ids(const GmailListResponse& page);
// "nextPageToken", none when absent or empty (the listing is complete).
std::optional<std::string> next_list_page_token(const GmailListResponse& page);

}  // namespace pimo::sync_gmail
