// An authenticated session that one caller keeps across several steps (the
// mailbox listing and every mailbox of a sync pass), so that the steps share
// one login. It remembers what CAPABILITY answered and whether QRESYNC is
// enabled on it. A step that fails drops the session; the next step opens a
// new one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/errors.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/opening.h"

namespace pimo::imap_client {

struct HeldSession {
  ImapConnection connection;
  std::optional<std::vector<std::string>> capabilities;
  bool qresync_enabled = false;
  // Raised each time a new session is opened into it: what a caller learnt
  // of one session (the mailbox it has selected) holds for that one alone.
  std::uint64_t generation = 0;
  bool is_open() const { return connection.session != nullptr; }
};

// Opens a session through the lane unless one is held already.
asio::awaitable<ImapResult<void>> ensure_held_session(HeldSession& held, const ImapConnectionRequest& request);

// The capabilities of the held session, asked once; `timed_out` is the
// network error's text when the answer misses its deadline.
asio::awaitable<ImapResult<std::vector<std::string>>> held_capabilities(HeldSession& held, std::string timed_out);

// Closes the session without LOGOUT and releases the lane.
void drop_held_session(HeldSession& held);

// Ends the session with the best-effort LOGOUT (nothing when none is held).
asio::awaitable<void> end_held_session(HeldSession& held);

// Whether another user of the lane waits for it while this session holds it.
bool held_lane_wanted(const HeldSession& held);

}  // namespace pimo::imap_client
