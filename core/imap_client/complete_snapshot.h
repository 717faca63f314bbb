// The full-snapshot reconciliation of a mailbox: STATUS, SELECT, every UID,
// the flags of every message (or with CONDSTORE only those changed since the
// known MODSEQ), the new messages' metadata with the bounded recovery, each
// answer cross-checked so that an unprovable snapshot fails instead of
// moving the checkpoint.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/errors.h"
#include "core/imap_client/fetched_message.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/snapshot.h"

namespace pimo::imap_client {

struct CompleteSnapshotRequest {
  ImapConnection connection;  // consumed
  ImapConnectionRequest reconnect;  // for the recovery pages
  std::string account_id;
  std::string mailbox;
  bool condstore = false;
  std::uint32_t known_uid_validity = 0;
  std::optional<std::uint64_t> known_highest_modseq;
  std::uint32_t known_highest_uid = 0;
  std::vector<std::uint32_t> known_uids;
  std::optional<std::uint32_t> window_floor;
  std::vector<std::uint32_t> retry_uids;
  std::size_t limit = 50;
  std::string items;
  std::chrono::milliseconds base_deadline{120'000};
  bool allow_deferral = false;
  std::function<void()> activity;  // a sign of life while answers stream in; may be empty
};

struct CompleteSnapshotReconciliation {
  std::optional<std::uint64_t> highest_modseq;
  std::vector<std::uint32_t> present_uids;            // ascending, unique
  std::vector<ImapRemoteMessageState> flag_states;  // by UID
  std::vector<FetchedMessage> fetched;
  std::uint32_t uid_validity = 0;
  std::uint32_t next_uid = 1;
  std::uint32_t message_count = 0;
  std::uint32_t unseen = 0;
  bool more_pending = false;
  bool changes_only = false;
  std::vector<std::uint32_t> deferred_uids;  // left by the recovery for a later pass
};

asio::awaitable<ImapResult<CompleteSnapshotReconciliation>> reconcile_from_complete_snapshot(
    CompleteSnapshotRequest request);

// The same on a connection that stays in `request` after a clean end (the
// closing NOOP answered), for the caller's next step; after a failure, or
// when the recovery pages took sessions of their own, the caller must not
// reuse it.
asio::awaitable<ImapResult<CompleteSnapshotReconciliation>> reconcile_from_complete_snapshot_keeping(
    CompleteSnapshotRequest& request);

}  // namespace pimo::imap_client
