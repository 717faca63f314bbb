// The incremental sync pass of an IMAP account and the locked run around
// it. Blocking: callers run them on a blocking thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider/provider_kind.h"
#include "core/runtime.h"
#include "core/sync_imap/cancellable_steps.h"
#include "core/sync_imap/run_bookkeeping.h"

namespace pimo::sync_imap {

// "(UID INTERNALDATE FLAGS BODY.PEEK[HEADER.FIELDS (...)] BODYSTRUCTURE RFC822.SIZE)".
extern const std::string_view kMetadataFetchItems;
inline constexpr std::size_t kIncrementalMessageCap = 50;
inline constexpr std::size_t kDueFailureRetries = 5;
inline constexpr std::int64_t kCompleteAuditAfterMs = 604'800'000;

// Whether a mailbox with this last full snapshot gets a complete audit in a
// pass that started at `pass_start`.
bool complete_audit_due(std::int64_t last_reconcile_ms, std::int64_t pass_start);

// "IMAP has N message(s) awaiting safe MIME recovery; M require user action".
std::string awaiting_recovery_text(std::uint64_t incomplete, std::uint64_t blocked);

// Whether a failure ends a pass or a first sync rather than one mailbox of
// it: the network, the login or the rate limit.
bool stops_the_pass(const sync_types::SyncError& e);

// The mailbox listing of a pass or a first sync on its session. A listing
// clears the account's recorded discovery failure. A failed one is recorded
// (mailbox "__mailbox_list__", stage "mailbox_list") and comes back as the
// error when it is a cancellation or stops the pass; any other failure leaves
// the caller on the mailboxes it knows: no listing, the failure for its log.
struct MailboxDiscovery {
  std::optional<std::vector<imap_client::ImapSearchMailbox>> listing;
  std::optional<sync_types::SyncError> failure;
};
std::expected<MailboxDiscovery, sync_types::SyncError> discover_mailboxes(
    PassSession& session, std::string_view account_id, provider::ProviderKind kind,
    const std::optional<runtime::CancellationToken>& token);

SyncResult run_sync_pass(std::string_view account_id, const std::optional<std::string>& requested_folder,
                         const std::optional<runtime::CancellationToken>& token);

SyncResult run_locked_account_sync(std::string_view account_id, const std::optional<runtime::CancellationToken>& token);

}  // namespace pimo::sync_imap
