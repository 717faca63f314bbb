// The ways an IMAP connection ends: LOGOUT under a deadline (the lane is
// released as soon as the exchange ends), LOGOUT with its outcome, the
// best-effort LOGOUT, and the NOOP that closes a read-only stream.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/deadlines.h"
#include "core/imap_client/lanes.h"

namespace pimo::imap_client {

struct LogoutOutcome {
  bool timed_out = false;
  ClientResult<StatusResponse> result;  // when not timed out
};

// The NOOP that closes a read-only stream, without ending the connection;
// it also tells whether a held session still answers.
asio::awaitable<ImapResult<void>> close_read_only_stream(ImapConnection& connection);

asio::awaitable<LogoutOutcome> logout_with_timeout(ImapConnection& connection, deadlines::Duration limit);
asio::awaitable<ImapResult<void>> logout_session(ImapConnection connection);
asio::awaitable<void> logout_best_effort(ImapConnection connection);
asio::awaitable<ImapResult<void>> finish_read_only_stream(ImapConnection connection);

}  // namespace pimo::imap_client
