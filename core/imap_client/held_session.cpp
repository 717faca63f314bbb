/*
 * Keeps one authenticated connection for reuse across steps. ensure_held_session probes it or
 * replaces it, and what is remembered of a session is cleared along with it, so a new login starts
 * with no capabilities and QRESYNC off.
 */
#include "core/imap_client/held_session.h"

#include "core/imap_client/deadlines.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/steps.h"
#include "core/logging.h"

namespace pimo::imap_client {

asio::awaitable<ImapResult<void>> ensure_held_session(HeldSession& held, const ImapConnectionRequest& request) {
  if (held.is_open()) {
    // A NOOP under the command deadline: a server that ended the session (an
    // untagged BYE, a closed connection, a timed-out login) fails it.
    if (co_await close_read_only_stream(held.connection)) co_return ImapResult<void>{};
    // Never reused once lost: dropped, and the step logs in again.
    logging::logger("pimo::sync").debug("held IMAP session no longer answers; opening a new one");
  }
  // Runs even with nothing open. It clears leftovers of the old session and gives its lane back
  // before acquire_connection asks for one.
  drop_held_session(held);
  auto connection = co_await acquire_connection(request);
  if (!connection) co_return ImapResult<void>(std::unexpected(connection.error()));
  held.connection = std::move(*connection);
  // Raised after a successful opening only; a failed one leaves the count as it was and nothing
  // held.
  ++held.generation;
  co_return ImapResult<void>{};
}

asio::awaitable<ImapResult<std::vector<std::string>>> held_capabilities(HeldSession& held,
                                                                        std::string timed_out) {
  using Out = ImapResult<std::vector<std::string>>;
  if (held.capabilities) co_return Out(*held.capabilities);
  if (!held.is_open()) co_return Out(std::unexpected(ImapError::network("CAPABILITY connection lost")));
  auto* s = held.connection.session.get();
  // This lambda is a coroutine that reads s through its closure, so probe must outlive the await.
  auto probe = [s]() -> asio::awaitable<ClientResult<std::vector<std::string>>> {
    co_return co_await request_capabilities(*s);
  };
  auto caps = co_await deadlines::with_deadline<ClientResult<std::vector<std::string>>>(deadlines::Step::Command, probe());
  if (!caps.completed()) co_return Out(std::unexpected(ImapError::network(std::move(timed_out))));
  if (!*caps.value) co_return Out(std::unexpected(command_error("CAPABILITY", caps.value->error())));
  held.capabilities = std::move(**caps.value);
  co_return Out(*held.capabilities);
}

void drop_held_session(HeldSession& held) {
  // The connection closes before its lane is released, so the lane's next holder does not overlap
  // with it.
  if (held.connection.session) held.connection.session->close();
  held.connection.session.reset();
  held.connection.lane.reset();
  held.connection.coordinator.reset();
  held.capabilities.reset();
  held.qresync_enabled = false;
}

asio::awaitable<void> end_held_session(HeldSession& held) {
  // The connection moves into the logout, and the drop then clears what was remembered of it.
  if (held.is_open()) co_await logout_best_effort(std::move(held.connection));
  drop_held_session(held);
}

bool held_lane_wanted(const HeldSession& held) {
  return held.is_open() && held.connection.coordinator && held.connection.coordinator->lane.has_waiters();
}

}  // namespace pimo::imap_client
