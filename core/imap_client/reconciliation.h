// Reconciling one mailbox with the server for an incremental sync pass:
// the QRESYNC path (one SELECT with the checkpoint returns what changed)
// when the server offers CONDSTORE, QRESYNC and ENABLE and the checkpoint is
// usable, otherwise the full snapshot; arrivals are fetched and, when that
// fails, recovered. The answer is the sync engine's RemoteMailboxSnapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/errors.h"
#include "core/imap_client/held_session.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/remote_snapshot.h"

namespace pimo::imap_client {

inline constexpr std::size_t kQresyncKnownSetMax = 65'536;
inline constexpr std::size_t kQresyncVanishedRangesMax = 65'536;

struct ReconcileMailboxRequest {
  std::optional<std::uint64_t> condstore_base;  // none (or 0): no checkpoint
  std::string account_id;
  ImapConnectionRequest connection;
  std::string mailbox;
  std::uint32_t uid_validity = 0;  // stored; 0 for none
  std::uint32_t last_uid = 0;      // stored; 0 for none
  std::vector<std::uint32_t> known_uids;
  std::optional<std::uint32_t> uid_floor;
  std::vector<std::uint32_t> retry_uids;  // due failure UIDs, at most 5 are taken
  std::string items;
  std::size_t limit = 50;
  bool allow_deferral = false;
  // Called while long answers stream in (the UIDs and flags of a complete
  // snapshot), as a sign of life of the step; may be empty.
  std::function<void()> activity;
};

struct QresyncOutcome {
  enum class Kind : std::uint8_t { Complete, ArrivalsNeedRecovery, Unusable, Failed };
  Kind kind = Kind::Failed;
  QresyncReconciliation result;
  std::vector<std::uint32_t> to_fetch;  // ArrivalsNeedRecovery: the UIDs to recover
  std::optional<ImapError> error;       // Failed, and the fetch failure of ArrivalsNeedRecovery
};

// The QRESYNC path on a session `reconcile_mailbox` holds; `known_set` is
// the known-UID set text. ENABLE QRESYNC is sent unless the session has it
// enabled already.
asio::awaitable<QresyncOutcome> try_qresync_reconciliation(Session& session, const ReconcileMailboxRequest& request,
                                                           const std::string& known_set, bool qresync_enabled = false);

// One session of its own, ended with LOGOUT.
asio::awaitable<ImapResult<RemoteMailboxSnapshot>> reconcile_mailbox(ReconcileMailboxRequest request);
// On a held session (opened through the request's connection settings when
// none is held), which stays open for the caller's next step after a clean
// end. A failed step drops it; a fallback from QRESYNC to the full snapshot
// runs on a new session, kept in `held`; recovery pages take sessions of
// their own and leave `held` empty.
asio::awaitable<ImapResult<RemoteMailboxSnapshot>> reconcile_mailbox(HeldSession& held, ReconcileMailboxRequest request);

// The UIDs of "UID SEARCH UID <bound>:*": every one at or above the bound.
// A server whose mailbox tops out below the bound answers its highest UID
// alone (the range is read backwards); that answer means no arrivals. Any
// other UID below the bound fails ("QRESYNC arrival UID SEARCH escaped its
// lower bound").
ImapResult<std::vector<std::uint32_t>> arrivals_at_or_above(std::vector<std::uint32_t> found, std::uint32_t bound);

}  // namespace pimo::imap_client
