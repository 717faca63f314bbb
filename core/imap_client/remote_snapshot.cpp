/*
 * Converts either kind of reconciliation result into one RemoteMailboxSnapshot. Both overloads
 * take their argument by value and move the vectors out, so a caller passing an rvalue copies no
 * message data.
 */
#include "core/imap_client/remote_snapshot.h"

#include <utility>

namespace pimo::imap_client {

RemoteMailboxSnapshot remote_mailbox_snapshot(QresyncReconciliation r) {
  RemoteMailboxSnapshot s;
  s.highest_modseq = r.state.highest_modseq;
  s.present_uids = std::move(r.remote_uids);
  s.remote_flags = std::move(r.flag_changes);
  s.fetched = std::move(r.fetched);
  s.uidvalidity = r.state.uid_validity;
  s.uid_next = r.state.uid_next;
  s.exists = r.state.messages;
  s.unseen = r.state.unseen;
  s.checkpoint_withheld = r.partial;
  // These two flags are constants on the QRESYNC path; the full snapshot always sets
  // presence_complete and takes condstore_delta from changes_only.
  s.condstore_delta = true;
  s.presence_complete = false;
  s.more_pending = r.more_new;
  return s;
}

RemoteMailboxSnapshot remote_mailbox_snapshot(CompleteSnapshotReconciliation r) {
  RemoteMailboxSnapshot s;
  s.highest_modseq = r.highest_modseq;
  s.present_uids = std::move(r.present_uids);
  s.remote_flags = std::move(r.flag_states);
  s.fetched = std::move(r.fetched);
  s.uidvalidity = r.uid_validity;
  s.uid_next = r.next_uid;
  s.exists = r.message_count;
  s.unseen = r.unseen;
  // A single deferred UID is enough to withhold the checkpoint.
  s.checkpoint_withheld = !r.deferred_uids.empty();
  s.condstore_delta = r.changes_only;
  s.presence_complete = true;
  s.more_pending = r.more_pending;
  return s;
}

}  // namespace pimo::imap_client
