// The IMAP road of a message body fetched on demand: the message's stored
// address, its displayable parts fetched from the server, the prepared body
// stored only while the row still has that address; a message that another
// client moved is found again once per call, and the transient failures are
// tried once more after 250 ms.
//
// The account's background receive is paused (unless the caller asks not to)
// and then the account's sync lock is held for the whole call; both are
// given back in reverse order on every way out, also when the call is
// dropped at one of its waits.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/sync_types.h"

namespace pimo::sync_imap {

inline constexpr std::chrono::milliseconds kImapBodyRetryPause{250};

// True: the body is in the store (now or before). False: the store holds no
// IMAP address for the message. Else the failure.
boost::asio::awaitable<std::expected<bool, sync_types::SyncError>> materialize_full_body_on_demand(
    std::string account_id, std::string message_id, bool skip_worker_pause);

}  // namespace pimo::sync_imap
