#include "core/imap_draft_sync.h"

namespace pimo::imap_draft_sync {

draft_sync::DraftWorkers& imap_draft_workers() {
  static draft_sync::DraftWorkers* workers = new draft_sync::DraftWorkers(draft_sync::DraftWorkers::Traits{
      provider::is_imap_kind,
      "pimo::imap_draft_sync",
      "IMAP draft synchronization pass stopped",
      "imap_draft_sync_pass_failed",
  });
  return *workers;
}

void wake_imap_account(std::string_view account_id) { imap_draft_workers().wake(account_id); }

}  // namespace pimo::imap_draft_sync
