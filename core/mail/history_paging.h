// "mail.loadMore" and "mail.retryHistory": one older page of a folder's
// history fetched from the server into the store, while the account's
// background receive is paused and its sync lock is held (so the page never
// races a background run). The reply is always success data; a failure
// answers "ok" false with "retryable".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/handler_support_fwd.h"

namespace pimo::mail {

// Gmail accounts load the folder's next page through the Gmail engine; every
// other known provider runs the IMAP history step on the blocking pool, the
// retry flag asking it to repeat the folder's history from its oldest cached
// message.
boost::asio::awaitable<nlohmann::json> load_older_history(nlohmann::json request, bool retry);

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_load_more(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_retry_history(const nlohmann::json& params);

}  // namespace pimo::mail
