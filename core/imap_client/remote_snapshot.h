// What one reconciliation of a mailbox hands to the sync engine, whichever
// way it was taken: the QRESYNC delta or the full snapshot, mapped field by
// field by one function each.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/imap_client/complete_snapshot.h"
#include "core/imap_client/fetched_message.h"
#include "core/imap_client/snapshot.h"

namespace pimo::imap_client {

// The result of a QRESYNC reconciliation.
struct QresyncReconciliation {
  ImapMailboxSnapshot state;  // the SELECT's values, unseen from STATUS; messages = EXISTS
  std::vector<std::uint32_t> remote_uids;             // ascending, unique
  std::vector<ImapRemoteMessageState> flag_changes;  // by UID
  std::vector<FetchedMessage> fetched;                // arrivals and retries, by UID after a recovery
  bool more_new = false;                              // more arrivals than the limit allowed
  bool partial = false;                               // the recovery deferred UIDs
};

struct RemoteMailboxSnapshot {
  std::optional<std::uint64_t> highest_modseq;
  std::vector<std::uint32_t> present_uids;
  std::vector<ImapRemoteMessageState> remote_flags;
  std::vector<FetchedMessage> fetched;
  std::uint32_t uidvalidity = 0;
  std::uint32_t uid_next = 0;
  std::uint32_t exists = 0;
  std::uint32_t unseen = 0;
  bool checkpoint_withheld = false;
  bool condstore_delta = false;
  bool presence_complete = false;
  // More new messages wait on the server than this pass fetched.
  bool more_pending = false;
  bool operator==(const RemoteMailboxSnapshot&) const = default;
};

RemoteMailboxSnapshot remote_mailbox_snapshot(QresyncReconciliation result);
RemoteMailboxSnapshot remote_mailbox_snapshot(CompleteSnapshotReconciliation result);

}  // namespace pimo::imap_client
