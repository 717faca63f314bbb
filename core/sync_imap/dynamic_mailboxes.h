// The lifecycle of user mailboxes synced under "imap:" keys: listed ones are
// active, unlisted ones are marked missing, and those missing for a day with
// three failed syncs are retired, all in one transaction per listing.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/imap_client/listing.h"
#include "core/sync_types.h"

namespace pimo::sync_imap {

inline constexpr std::int64_t kDynamicRetireAfterMs = 86'400'000;

std::expected<void, sync_types::SyncError> reconcile_dynamic_mailbox_listing(
    db::Connection& conn, std::string_view account_id, const std::vector<imap_client::ImapSearchMailbox>& listing,
    std::int64_t now_ms);
std::expected<void, sync_types::SyncError> reconcile_dynamic_mailbox_listing(
    std::string_view account_id, const std::vector<imap_client::ImapSearchMailbox>& listing, std::int64_t now_ms);

}  // namespace pimo::sync_imap
