// The store steps of the Drafts walk: its checkpoint row in
// `imap_draft_scan_state` (start, resume, restart, window checkpoint,
// recorded failure, completion with the settling of drafts left on an older
// mailbox generation) and the cooldown of the Drafts mailbox inspection in
// `imap_draft_inspection_state`.
//
// Each takes an open connection and is run by the scan as one blocking task.
// Failures are texts: a fixed prefix naming the step and the database's
// message, or the fixed text of a guard that found the walk moved on.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/imap_draft_sync/scan_records.h"
#include "core/imap_draft_sync/transport.h"
#include "core/provider/provider_kind.h"

namespace pimo::db {
class Connection;
}

namespace pimo::imap_draft_sync {

// The retry delay after a failed inspection, window or probe, and the least
// time between two walks of an unchanged mailbox.
inline constexpr std::int64_t kScanRetryMs = 60'000;

inline constexpr std::string_view kCheckpointRaceText = "IMAP draft scan generation changed before checkpoint";
inline constexpr std::string_view kCompletionRaceText = "IMAP draft scan generation changed before completion";

// Whether a pass at `t0` may inspect the Drafts mailbox: not while the
// inspection is deferred, a failed walk waits for its retry time, or a
// completed walk is younger than a minute.
std::expected<bool, std::string> imap_scan_inspection_due_in_connection(db::Connection& conn,
                                                                        std::string_view account_id, std::int64_t t0);

// Whether a local draft of the account is linked to an IMAP Drafts mailbox.
std::expected<bool, std::string> has_linked_imap_drafts(db::Connection& conn, std::string_view account_id);

// Defers the next inspection to t + 60 s, with the failure code if any.
std::expected<void, std::string> defer_imap_inspection_in_connection(db::Connection& conn,
                                                                     std::string_view account_id,
                                                                     const std::optional<std::string>& code,
                                                                     std::int64_t t);

std::expected<void, std::string> clear_imap_inspection(db::Connection& conn, std::string_view account_id);

// Starts, resumes or restarts the walk for the inspected mailbox; none when
// nothing is due (a failed walk's retry time ahead, or the unchanged mailbox
// walked less than a minute ago).
std::expected<std::optional<ImapDraftScan>, std::string> ensure_imap_scan_in_connection(
    db::Connection& conn, std::string_view account_id, provider::ProviderKind kind, const DraftsMailboxInfo& info,
    std::int64_t now);

// Moves the walk from `scan.next_uid` to `new_next_uid`; only the walk the
// caller holds, still running from that UID.
std::expected<void, std::string> checkpoint_imap_scan_window(db::Connection& conn, std::string_view account_id,
                                                             const ImapDraftScan& scan, std::uint32_t new_next_uid,
                                                             std::int64_t now);

// Pauses the running walk of `generation` for 60 s with the failure code.
std::expected<void, std::string> record_imap_scan_failure_in_connection(db::Connection& conn,
                                                                        std::string_view account_id,
                                                                        std::int64_t generation,
                                                                        std::string_view code, std::int64_t now);

// Completes the walk: drafts still linked to another mailbox generation
// become conflicts (their open operations stopped), the row goes idle and
// older evidence is pruned. True when a draft was conflicted.
std::expected<bool, std::string> finish_imap_scan_in_connection(db::Connection& conn, std::string_view account_id,
                                                                provider::ProviderKind kind,
                                                                const ImapDraftScan& scan, std::int64_t now);

}  // namespace pimo::imap_draft_sync
