// The incremental sync pass of an IMAP account and the locked run around
// it. Blocking: callers run them on a blocking thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/runtime.h"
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

SyncResult run_sync_pass(std::string_view account_id, const std::optional<std::string>& requested_folder,
                         const std::optional<runtime::CancellationToken>& token);

SyncResult run_locked_account_sync(std::string_view account_id, const std::optional<runtime::CancellationToken>& token);

}  // namespace pimo::sync_imap
