/*
 * Ends IMAP sessions by exchanging a last command under a deadline and then letting go of what the
 * connection holds. The coroutines that take the connection by value consume it; the two that take
 * a reference leave the teardown to their caller. A read-only stream is first confirmed with a
 * NOOP, whose outcome decides whether a LOGOUT follows or the session is dropped at once.
 */
#include "core/imap_client/endings.h"

namespace pimo::imap_client {

using deadlines::Step;

asio::awaitable<LogoutOutcome> logout_with_timeout(ImapConnection& connection, deadlines::Duration limit) {
  LogoutOutcome out{false, std::unexpected(ClientFailure::lost())};
  if (!connection.session) {
    connection.lane.reset();
    co_return out;
  }
  auto* session = connection.session.get();
  // The coroutine reads `session` through the closure object, so the lambda needs a name that
  // lives until the await below ends.
  auto op = [session]() -> asio::awaitable<ClientResult<StatusResponse>> { co_return co_await send_logout(*session); };
  auto done = co_await deadlines::with_deadline<ClientResult<StatusResponse>>(std::optional(limit), op());
  if (!done.completed()) {
    // The lane stays held here: the exchange was cut short, so drop() closes the session before
    // the next waiter may start.
    out.timed_out = true;
    co_return out;
  }
  // The exchange is over: the next waiter may start while this session is
  // torn down.
  connection.lane.reset();
  out.result = std::move(*done.value);
  co_return out;
}

namespace {
void drop(ImapConnection& connection) {
  if (connection.session) connection.session->close();
  connection.session.reset();
  connection.lane.reset();
  connection.coordinator.reset();
}
}  // namespace

asio::awaitable<ImapResult<void>> logout_session(ImapConnection connection) {
  auto outcome = co_await logout_with_timeout(connection, deadlines::duration(Step::Command));
  drop(connection);
  if (outcome.timed_out) co_return ImapResult<void>(std::unexpected(ImapError::network("LOGOUT timed out")));
  if (!outcome.result) co_return ImapResult<void>(std::unexpected(command_error("LOGOUT", outcome.result.error())));
  co_return ImapResult<void>{};
}

asio::awaitable<void> logout_best_effort(ImapConnection connection) {
  (void)co_await logout_with_timeout(connection, deadlines::duration(Step::BestEffortLogout));
  drop(connection);
}

asio::awaitable<ImapResult<void>> close_read_only_stream(ImapConnection& connection) {
  using Out = ImapResult<void>;
  if (!connection.session)
    co_return Out(std::unexpected(ImapError::network("NOOP after read-only IMAP stream connection lost")));
  auto* session = connection.session.get();
  auto op = [session]() -> asio::awaitable<ClientResult<StatusResponse>> {
    co_return co_await session->run(CommandLine("NOOP"));
  };
  // A timeout or failure leaves the session and lane in place; the caller must drop them, since a
  // late NOOP answer could still arrive.
  auto done = co_await deadlines::with_deadline<ClientResult<StatusResponse>>(Step::Command, op());
  if (!done.completed()) co_return Out(std::unexpected(ImapError::network("NOOP timed out after read-only IMAP stream")));
  if (!*done.value) co_return Out(std::unexpected(command_error("NOOP after read-only IMAP stream", done.value->error())));
  co_return Out{};
}

asio::awaitable<ImapResult<void>> finish_read_only_stream(ImapConnection connection) {
  auto closed = co_await close_read_only_stream(connection);
  if (closed) {
    // The stream's result is already settled by the NOOP, so the outcome of the LOGOUT does not
    // change it.
    co_await logout_best_effort(std::move(connection));
    co_return closed;
  }
  drop(connection);
  co_return closed;
}

}  // namespace pimo::imap_client

namespace pimo::imap_client {

asio::awaitable<ImapResult<void>> probe_connection(ImapConnectionRequest request) {
  auto connection = co_await acquire_connection(request);
  if (!connection) co_return ImapResult<void>(std::unexpected(connection.error()));
  // Acquiring the connection is the whole test; a LOGOUT that fails or times out still counts as
  // success.
  co_await logout_best_effort(std::move(*connection));
  co_return ImapResult<void>{};
}

}  // namespace pimo::imap_client
