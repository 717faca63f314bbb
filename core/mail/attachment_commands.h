// "mail.getAttachment" and "mail.getInlineImage": message parts handed to
// the application as blobs of the content-addressed store.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/handler_support_fwd.h"

namespace pimo::mail {

// Longest cid accepted, in bytes after trimming.
inline constexpr std::size_t kInlineCidMaxBytes = 1'024;

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_get_attachment(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_get_inline_image(const nlohmann::json& params);

}  // namespace pimo::mail
