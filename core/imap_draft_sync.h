// The IMAP draft workers: one per IMAP-kind account (every provider but
// Gmail and Microsoft) while it has draft work, kept like the Gmail ones.
#pragma once

#include <string_view>

#include "core/draft_sync.h"

#include "core/imap_client/message_ids.h"

namespace pimo::imap_draft_sync {

// The IMAP draft workers (process-wide).
draft_sync::DraftWorkers& imap_draft_workers();

// Wakes (or starts) the IMAP draft worker of an IMAP-kind account.
void wake_imap_account(std::string_view account_id);

// The canonical form of a Message-ID, the one the IMAP client compares.
inline constexpr auto& canonical_message_id = imap_client::canonical_rfc_message_id;

}  // namespace pimo::imap_draft_sync
