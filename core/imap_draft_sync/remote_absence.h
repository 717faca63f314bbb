// The closing steps of a Drafts walk for local drafts whose linked UID the
// walk never saw: the list of those UIDs, and the settling of one whose
// absence a probe of exactly that UID proved. A clean draft (and a
// tombstone, whose delete the absence completes) is removed; any other
// becomes a 'remote_deleted' conflict with its writes stopped.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/imap_draft_sync/scan_records.h"
#include "core/provider/provider_kind.h"

namespace pimo::db {
class Connection;
}

namespace pimo::imap_draft_sync {

// UIDs (ascending) of the account's drafts linked to the walk's mailbox
// generation, at most its high-water UID, without evidence in this walk.
std::expected<std::vector<std::uint32_t>, std::string> missing_imap_linked_uids(db::Connection& conn,
                                                                                std::string_view account_id,
                                                                                provider::ProviderKind kind,
                                                                                const ImapDraftScan& scan);

// Settles the draft linked to `uid` after its absence was proven; true
// when a draft was removed or conflicted.
std::expected<bool, std::string> confirm_imap_remote_absence(db::Connection& conn, std::string_view account_id,
                                                             provider::ProviderKind kind, const ImapDraftScan& scan,
                                                             std::uint32_t uid, std::int64_t now);

}  // namespace pimo::imap_draft_sync
