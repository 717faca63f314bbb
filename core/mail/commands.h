// The command handlers of the mail reading commands. Each answers a
// successful reply even when its store work fails: the failure travels in
// the data ("debugError", "debugFetchErrors", a placeholder thread).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/handler_support_fwd.h"
#include "core/text.h"

namespace pimo::mail {

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_list_threads(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_list_folder_stats(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_get_thread(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_list_labels(const nlohmann::json& params);

// A provider answer text cut to at most 4,096 bytes at a UTF-8 boundary.
using text::bounded_provider_text;

}  // namespace pimo::mail
