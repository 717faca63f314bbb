// The IMAP operations of a sync pass raced against its cancellation token,
// their failures mapped by imap_client::to_sync_error. Each step runs to its end
// on a fresh single-thread runtime on the calling blocking thread.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "core/imap_client/errors.h"
#include "core/imap_client/listing.h"
#include "core/imap_client/mailbox_pages.h"
#include "core/imap_client/reconciliation.h"
#include "core/runtime.h"
#include "core/sync_types.h"

namespace pimo::sync_imap {

// A token that is already cancelled sends nothing to the server; a token
// fired while the step waits drops its session and gives Cancelled.
std::expected<std::vector<imap_client::ImapSearchMailbox>, sync_types::SyncError> list_searchable_mailboxes_cancellable(
    const imap_client::ImapConnectionRequest& request, const std::optional<runtime::CancellationToken>& token);

std::expected<imap_client::RemoteMailboxSnapshot, sync_types::SyncError> reconcile_mailbox_cancellable(
    const imap_client::ReconcileMailboxRequest& request, const std::optional<runtime::CancellationToken>& token);

// The newest window of a mailbox (first sync) and one history page below a
// UID bound.
std::expected<imap_client::MailboxWindow, sync_types::SyncError> select_with_timeout_cancellable(
    const imap_client::MailboxWindowRequest& request, const std::optional<runtime::CancellationToken>& token);

std::expected<imap_client::HistoryPage, sync_types::SyncError> fetch_mailbox_before_uid_cancellable(
    const imap_client::HistoryPageRequest& request, const std::optional<runtime::CancellationToken>& token);

}  // namespace pimo::sync_imap
