// The IMAP draft workers: one per IMAP-kind account (every provider but
// Gmail and Microsoft) while it has draft work, kept like the Gmail ones.
#pragma once

#include <string_view>

#include "core/draft_sync.h"

namespace pimo::imap_draft_sync {

// The IMAP draft workers (process-wide).
draft_sync::DraftWorkers& imap_draft_workers();

// Wakes (or starts) the IMAP draft worker of an IMAP-kind account.
void wake_imap_account(std::string_view account_id);

}  // namespace pimo::imap_draft_sync
