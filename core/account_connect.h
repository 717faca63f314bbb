// "account.add": the provider dispatch of every account add.
#pragma once

#include <expected>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/handler_support_fwd.h"

namespace pimo::account {

// Gmail goes to the Gmail add; Microsoft and unknown providers are refused.
boost::asio::awaitable<std::expected<nlohmann::json, errors::ErrorEnvelope>> connect_imap_account(
    nlohmann::json params);

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_add(const nlohmann::json& params);

}  // namespace pimo::account
