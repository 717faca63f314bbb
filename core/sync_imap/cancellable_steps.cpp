#include "core/sync_imap/cancellable_steps.h"

#include <functional>

#include "core/imap_client/deadlines.h"

namespace pimo::sync_imap {

namespace asio = boost::asio;
using sync_types::SyncError;

namespace {

template <class T>
std::expected<T, SyncError> run_cancellable(std::function<asio::awaitable<imap_client::ImapResult<T>>()> op,
                                            const std::optional<runtime::CancellationToken>& token) {
  using Answer = std::expected<T, SyncError>;
  if (token && token->is_cancelled()) return std::unexpected(SyncError::cancelled());
  std::function<asio::awaitable<Answer>()> body = [op, token]() -> asio::awaitable<Answer> {
    if (!token) {
      auto done = co_await op();
      if (!done) co_return std::unexpected(imap_client::to_sync_error(done.error()));
      co_return std::move(*done);
    }
    auto outcome = co_await imap_client::deadlines::with_deadline<imap_client::ImapResult<T>>(
        std::optional<imap_client::deadlines::Duration>{}, op(), *token);
    if (!outcome.completed() || !outcome.value) co_return std::unexpected(SyncError::cancelled());
    if (!*outcome.value) co_return std::unexpected(imap_client::to_sync_error(outcome.value->error()));
    co_return std::move(**outcome.value);
  };
  return runtime::run_blocking_future<Answer>(body);
}

}  // namespace

std::expected<std::vector<imap_client::ImapSearchMailbox>, SyncError> list_searchable_mailboxes_cancellable(
    const imap_client::ImapConnectionRequest& request, const std::optional<runtime::CancellationToken>& token) {
  using Listing = std::vector<imap_client::ImapSearchMailbox>;
  std::function<asio::awaitable<imap_client::ImapResult<Listing>>()> op = [request] {
    return imap_client::list_searchable_mailboxes(request);
  };
  return run_cancellable<Listing>(op, token);
}

std::expected<imap_client::RemoteMailboxSnapshot, SyncError> reconcile_mailbox_cancellable(
    const imap_client::ReconcileMailboxRequest& request, const std::optional<runtime::CancellationToken>& token) {
  std::function<asio::awaitable<imap_client::ImapResult<imap_client::RemoteMailboxSnapshot>>()> op = [request] {
    return imap_client::reconcile_mailbox(request);
  };
  return run_cancellable<imap_client::RemoteMailboxSnapshot>(op, token);
}

std::expected<imap_client::MailboxWindow, SyncError> select_with_timeout_cancellable(
    const imap_client::MailboxWindowRequest& request, const std::optional<runtime::CancellationToken>& token) {
  std::function<asio::awaitable<imap_client::ImapResult<imap_client::MailboxWindow>>()> op = [request] {
    return imap_client::fetch_newest_mailbox_window(request);
  };
  return run_cancellable<imap_client::MailboxWindow>(op, token);
}

std::expected<imap_client::HistoryPage, SyncError> fetch_mailbox_before_uid_cancellable(
    const imap_client::HistoryPageRequest& request, const std::optional<runtime::CancellationToken>& token) {
  std::function<asio::awaitable<imap_client::ImapResult<imap_client::HistoryPage>>()> op = [request] {
    return imap_client::fetch_mailbox_before_uid(request);
  };
  return run_cancellable<imap_client::HistoryPage>(op, token);
}

}  // namespace pimo::sync_imap
