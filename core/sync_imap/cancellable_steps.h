// The IMAP operations of a sync pass raced against its cancellation token,
// their failures mapped by imap_client::to_sync_error. Each step runs to its end
// on a single-thread runtime on the calling blocking thread: a fresh one for
// the single-call forms, the pass session's own one for the held forms.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "core/imap_client/errors.h"
#include "core/imap_client/held_session.h"
#include "core/imap_client/listing.h"
#include "core/imap_client/mailbox_pages.h"
#include "core/imap_client/manifest.h"
#include "core/imap_client/reconciliation.h"
#include "core/runtime.h"
#include "core/sync_types.h"

namespace pimo::sync_imap {

// The one authenticated session of a pass (or of a first sync), shared by
// the listing and every mailbox step, with the runtime it belongs to. A
// failed or cancelled step drops it, and a step finding that the held one
// no longer answers drops it too; the step then opens a new one. Blocking;
// one thread at a time.
class PassSession {
 public:
  explicit PassSession(imap_client::ImapConnectionRequest request);
  // Ends a held session with LOGOUT.
  ~PassSession();
  PassSession(const PassSession&) = delete;
  PassSession& operator=(const PassSession&) = delete;

  // Between two steps: when another user waits for the lane, LOGOUT and give
  // it up; the next step acquires it again.
  void give_way_if_wanted();
  // LOGOUT now (the next step would open a new session).
  void end();
  bool is_open() const { return held_.is_open(); }

 private:
  friend std::expected<std::vector<imap_client::ImapSearchMailbox>, sync_types::SyncError>
  list_searchable_mailboxes_cancellable(PassSession&, const std::optional<runtime::CancellationToken>&);
  friend std::expected<imap_client::RemoteMailboxSnapshot, sync_types::SyncError> reconcile_mailbox_cancellable(
      PassSession&, const imap_client::ReconcileMailboxRequest&, const std::optional<runtime::CancellationToken>&);
  friend std::expected<imap_client::MailboxWindow, sync_types::SyncError> select_with_timeout_cancellable(
      PassSession&, const imap_client::MailboxWindowRequest&, const std::optional<runtime::CancellationToken>&);
  friend std::expected<imap_client::RemoteImapManifest, sync_types::SyncError> fetch_remote_manifest_cancellable(
      PassSession&, const std::string&, std::uint32_t, const std::optional<runtime::CancellationToken>&);

  // Declared first: the session's socket and timers belong to it.
  boost::asio::io_context runtime_{1};
  imap_client::HeldSession held_;
  imap_client::ImapConnectionRequest request_;
};

// A token that is already cancelled sends nothing to the server; a token
// fired while the step waits drops its session and gives Cancelled.
std::expected<std::vector<imap_client::ImapSearchMailbox>, sync_types::SyncError> list_searchable_mailboxes_cancellable(
    const imap_client::ImapConnectionRequest& request, const std::optional<runtime::CancellationToken>& token);

// One history page below a UID bound.
std::expected<imap_client::HistoryPage, sync_types::SyncError> fetch_mailbox_before_uid_cancellable(
    const imap_client::HistoryPageRequest& request, const std::optional<runtime::CancellationToken>& token);

// The same steps on the pass session.
std::expected<std::vector<imap_client::ImapSearchMailbox>, sync_types::SyncError> list_searchable_mailboxes_cancellable(
    PassSession& session, const std::optional<runtime::CancellationToken>& token);

std::expected<imap_client::RemoteMailboxSnapshot, sync_types::SyncError> reconcile_mailbox_cancellable(
    PassSession& session, const imap_client::ReconcileMailboxRequest& request,
    const std::optional<runtime::CancellationToken>& token);

// The newest window of a mailbox (first sync).
std::expected<imap_client::MailboxWindow, sync_types::SyncError> select_with_timeout_cancellable(
    PassSession& session, const imap_client::MailboxWindowRequest& request,
    const std::optional<runtime::CancellationToken>& token);

// The proven manifest of one mailbox (the manifest audit).
std::expected<imap_client::RemoteImapManifest, sync_types::SyncError> fetch_remote_manifest_cancellable(
    PassSession& session, const std::string& mailbox, std::uint32_t max_messages,
    const std::optional<runtime::CancellationToken>& token);

}  // namespace pimo::sync_imap
