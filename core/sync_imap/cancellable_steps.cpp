/*
 * Lets blocking sync code run IMAP coroutines to their end on its own thread, with each one racing
 * a cancellation token. The forms taking a plain request go through run_cancellable, and those
 * taking a PassSession go through run_held, which drives the io_context stored in that session.
 * Both refuse an already cancelled token, then use raced to flatten the outcome into a value or a
 * SyncError. The session's io_context and held connection carry over from step to step, so steps
 * on one session must follow one another.
 */
#include "core/sync_imap/cancellable_steps.h"

#include <exception>
#include <functional>

#include <boost/asio/co_spawn.hpp>

#include "core/imap_client/deadlines.h"

namespace pimo::sync_imap {

namespace asio = boost::asio;
using sync_types::SyncError;

namespace {

template <class T>
using Answer = std::expected<T, SyncError>;

// The operation raced against the token, its failure mapped.
template <class T>
std::function<asio::awaitable<Answer<T>>()> raced(std::function<asio::awaitable<imap_client::ImapResult<T>>()> op,
                                                  const std::optional<runtime::CancellationToken>& token) {
  // op and token are captured by value, so the closure does not depend on the caller's variables.
  // The coroutine reads them through the closure, which therefore has to outlive it. Without a
  // token the operation is awaited directly.
  return [op, token]() -> asio::awaitable<Answer<T>> {
    if (!token) {
      auto done = co_await op();
      if (!done) co_return std::unexpected(imap_client::to_sync_error(done.error()));
      co_return std::move(*done);
    }
    // The duration is passed empty: this layer sets no time limit of its own.
    auto outcome = co_await imap_client::deadlines::with_deadline<imap_client::ImapResult<T>>(
        std::optional<imap_client::deadlines::Duration>{}, op(), *token);
    // There are two layers to unwrap. An outcome that did not complete or holds no value means
    // cancelled; only then is the inner IMAP result checked for its own error.
    if (!outcome.completed() || !outcome.value) co_return std::unexpected(SyncError::cancelled());
    if (!*outcome.value) co_return std::unexpected(imap_client::to_sync_error(outcome.value->error()));
    co_return std::move(**outcome.value);
  };
}

template <class T>
Answer<T> run_cancellable(std::function<asio::awaitable<imap_client::ImapResult<T>>()> op,
                          const std::optional<runtime::CancellationToken>& token) {
  if (token && token->is_cancelled()) return std::unexpected(SyncError::cancelled());
  return runtime::run_blocking_future<Answer<T>>(raced<T>(std::move(op), token));
}

// Runs `body` to its end on `ctx` (kept across steps) on this thread.
template <class T>
T run_on(asio::io_context& ctx, std::function<asio::awaitable<T>()> body) {
  std::optional<T> result;
  std::exception_ptr error;
  // An io_context that ran out of work stays stopped. Without restart the second step on a session
  // would return from run at once, with result still empty when it is dereferenced below.
  ctx.restart();
  // body is a parameter of this function and lives until run has returned, which keeps the
  // captures of a lambda coroutine alive. The handler may use local references for the same
  // reason.
  asio::co_spawn(ctx, body(), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) result.emplace(std::move(value));
  });
  // Returns when the context has no work left, so the handler has run by then. An exception from
  // the coroutine is carried over and thrown on the calling thread.
  ctx.run();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

// A step on the pass session's own runtime. A cancelled step left the
// session in the middle of a command: it is dropped.
template <class T>
Answer<T> run_held(asio::io_context& ctx, imap_client::HeldSession& held,
                   std::function<asio::awaitable<imap_client::ImapResult<T>>(imap_client::HeldSession&)> step,
                   const std::optional<runtime::CancellationToken>& token) {
  if (token && token->is_cancelled()) return std::unexpected(SyncError::cancelled());
  // The step gets a pointer to the session's own HeldSession, not a copy, so a connection it opens
  // is there for the next step.
  auto* session = &held;
  std::function<asio::awaitable<imap_client::ImapResult<T>>()> op = [session, step] { return step(*session); };
  auto answer = run_on<Answer<T>>(ctx, raced<T>(std::move(op), token));
  // Only cancellation drops the session here; other errors are returned without touching it.
  if (!answer && answer.error().kind() == SyncError::Kind::Cancelled) imap_client::drop_held_session(held);
  return answer;
}

}  // namespace

PassSession::PassSession(imap_client::ImapConnectionRequest request) : request_(std::move(request)) {}

// end can throw, because run_on rethrows what the coroutine threw, and an exception leaving a
// destructor would terminate the program. The fallback drops the session without LOGOUT.
PassSession::~PassSession() {
  try {
    end();
  } catch (...) {
    imap_client::drop_held_session(held_);
  }
}

void PassSession::end() {
  if (!held_.is_open()) {
    imap_client::drop_held_session(held_);
    return;
  }
  auto* held = &held_;
  // Returns a bool only because run_on stores a value in an optional, which cannot hold void. The
  // result is discarded.
  std::function<asio::awaitable<bool>()> logout = [held]() -> asio::awaitable<bool> {
    co_await imap_client::end_held_session(*held);
    co_return true;
  };
  (void)run_on<bool>(runtime_, logout);
}

void PassSession::give_way_if_wanted() {
  if (imap_client::held_lane_wanted(held_)) end();
}

std::expected<std::vector<imap_client::ImapSearchMailbox>, SyncError> list_searchable_mailboxes_cancellable(
    const imap_client::ImapConnectionRequest& request, const std::optional<runtime::CancellationToken>& token) {
  using Listing = std::vector<imap_client::ImapSearchMailbox>;
  // Copies the request into the closure, so the operation does not refer to the caller's object.
  std::function<asio::awaitable<imap_client::ImapResult<Listing>>()> op = [request] {
    return imap_client::list_searchable_mailboxes(request);
  };
  return run_cancellable<Listing>(op, token);
}

std::expected<imap_client::HistoryPage, SyncError> fetch_mailbox_before_uid_cancellable(
    const imap_client::HistoryPageRequest& request, const std::optional<runtime::CancellationToken>& token) {
  std::function<asio::awaitable<imap_client::ImapResult<imap_client::HistoryPage>>()> op = [request] {
    return imap_client::fetch_mailbox_before_uid(request);
  };
  return run_cancellable<imap_client::HistoryPage>(op, token);
}

std::expected<std::vector<imap_client::ImapSearchMailbox>, SyncError> list_searchable_mailboxes_cancellable(
    PassSession& session, const std::optional<runtime::CancellationToken>& token) {
  return run_held<std::vector<imap_client::ImapSearchMailbox>>(
      session.runtime_, session.held_,
      [request = session.request_](imap_client::HeldSession& held) {
        return imap_client::list_searchable_mailboxes(held, request);
      },
      token);
}

std::expected<imap_client::RemoteMailboxSnapshot, SyncError> reconcile_mailbox_cancellable(
    PassSession& session, const imap_client::ReconcileMailboxRequest& request,
    const std::optional<runtime::CancellationToken>& token) {
  return run_held<imap_client::RemoteMailboxSnapshot>(
      session.runtime_, session.held_,
      [request](imap_client::HeldSession& held) { return imap_client::reconcile_mailbox(held, request); }, token);
}

std::expected<imap_client::MailboxWindow, SyncError> select_with_timeout_cancellable(
    PassSession& session, const imap_client::MailboxWindowRequest& request,
    const std::optional<runtime::CancellationToken>& token) {
  // The window request carries its own connection settings, and session.request_ is not used here.
  // The first sync fills both from the same connection value.
  return run_held<imap_client::MailboxWindow>(
      session.runtime_, session.held_,
      [request](imap_client::HeldSession& held) { return imap_client::fetch_newest_mailbox_window(held, request); },
      token);
}

std::expected<imap_client::RemoteImapManifest, SyncError> fetch_remote_manifest_cancellable(
    PassSession& session, const std::string& mailbox, std::uint32_t max_messages,
    const std::optional<runtime::CancellationToken>& token) {
  return run_held<imap_client::RemoteImapManifest>(
      session.runtime_, session.held_,
      [request = session.request_, mailbox, max_messages](imap_client::HeldSession& held) {
        return imap_client::fetch_remote_manifest(held, request, mailbox, max_messages);
      },
      token);
}

}  // namespace pimo::sync_imap
