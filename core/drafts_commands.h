// The six "drafts." commands of the composer: read, list, save and delete
// drafts, settle a conflict and copy a chosen file into the blob store.
//
// Store work runs on the blocking pool with one pooled connection. After
// every committed change the account's draft health counts are recounted
// (a failure there is only logged), "mail.draftsChanged" is emitted for the
// account and its provider draft worker is woken; a refused change emits
// and wakes nothing.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/handler_support_fwd.h"

namespace pimo::drafts {

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_get(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_list(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_upsert(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_delete(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_resolve_conflict(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_import_attachment(const nlohmann::json& params);

}  // namespace pimo::drafts
