// The Drafts mailbox scan of an IMAP account: the direction from the server
// to the local drafts. Each call does a bounded step of a resumable walk by
// UID (a read-only inspection, then one window of at most 16 drafts, or the
// closing step that settles the drafts whose linked UID the walk never saw
// and those left on an older mailbox generation) and persists its position,
// so a walk spans passes and survives restarts. It never writes to the
// server, and it deletes a local draft only after a probe of its exact UID
// in the walk's mailbox generation proved the copy gone.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/errors.h"
#include "core/imap_draft_sync/scan_records.h"
#include "core/imap_draft_sync/transport.h"
#include "core/provider/provider_kind.h"

namespace pimo::imap_draft_sync {

inline constexpr std::string_view kDraftsMailboxMissing = "IMAP_DRAFT_MAILBOX_MISSING";
inline constexpr std::string_view kDraftsMailboxMissingText =
    "IMAP Drafts mailbox disappeared; linked drafts were retained";

// The failure code of a transport failure of the scan.
std::string_view scan_failure_code(imap_client::ImapErrorKind kind);

// Defers the next inspection by a minute (with the code if any), then shows
// the scan state ("running" with the code, else "idle") in the account's
// health and announces the drafts change. The deferral's error when it
// failed (and nothing else is done).
boost::asio::awaitable<std::expected<void, std::string>> defer_imap_inspection(std::string account_id,
                                                                               std::optional<std::string> code);

// Pauses the walk of `generation` for a minute with the code, shows the
// code in the account's health and announces the drafts change. A failure
// to record it is logged and the pause is lost; the caller's own error is
// what it reports.
boost::asio::awaitable<void> record_imap_scan_failure(std::string account_id, std::string code,
                                                      std::int64_t generation, std::int64_t now);

// One step of the account's Drafts walk; nothing while the account's
// receive retry is deferred or one of its IMAP draft operations is
// unsettled. The transport must outlive the call.
boost::asio::awaitable<std::expected<ImapDraftScanOutcome, std::string>> scan_drafts_mailbox(
    ImapDraftTransport& transport, std::string account_id, provider::ProviderKind kind, ImapDraftAccess access);

}  // namespace pimo::imap_draft_sync
