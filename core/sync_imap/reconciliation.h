// One mailbox's remote state (a RemoteMailboxSnapshot) brought into the
// store in one write transaction: stale rows of other generations or gone
// from the server deleted, remote flags applied, arrivals stored, MIME
// failures recorded, touched threads rebuilt and the checkpoint written.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/events.h"
#include "core/imap_client/remote_snapshot.h"
#include "core/sync_imap/mailbox_state.h"
#include "core/sync_types.h"

namespace pimo::sync_imap {

struct ImapReconcileOutcome {
  std::vector<events::NotificationTarget> notification_targets;
  std::uint64_t inserted = 0;
  std::uint64_t modified = 0;
  std::uint64_t deleted = 0;
  std::uint64_t incomplete = 0;
  std::uint64_t blocked = 0;
  bool history_reopened = false;
};

// The rows of a mailbox for one generation: `known` as known_imap_uids
// gives it, the loaded UID floor as loaded_imap_uid_floor gives it, and
// whether any row of the mailbox lacks the generation or a positive UID
// (always so for UIDVALIDITY 0), which makes it stale whatever the server
// reports. All three come from one walk over the mailbox's rows.
struct MailboxRows {
  std::vector<std::uint32_t> known;
  std::optional<std::uint32_t> floor;
  bool unplaced = false;
};
std::expected<MailboxRows, sync_types::SyncError> read_mailbox_rows(db::Connection& conn, std::string_view account_id,
                                                                   std::string_view mailbox, std::uint32_t uidvalidity);

// What the pass reads of a mailbox generation before its server step: the
// rows as read_mailbox_rows gives them and the stamp
// of the store state they come from (a default stamp when the store changed
// during the reads). A transaction that finds the store unchanged since
// takes these instead of reading them again.
struct MailboxRowsRead {
  std::uint32_t uidvalidity = 0;
  MailboxRows rows;
  db::ChangeStamp stamp;
};
std::expected<MailboxRowsRead, sync_types::SyncError> read_mailbox_rows_stamped(db::Connection& conn,
                                                                               std::string_view account_id,
                                                                               std::string_view mailbox,
                                                                               std::uint32_t uidvalidity);

// Ascending, deduplicated: stored message UIDs and recorded failure UIDs of
// the generation; empty for UIDVALIDITY 0.
std::expected<std::vector<std::uint32_t>, sync_types::SyncError> known_imap_uids(db::Connection& conn,
                                                                                 std::string_view account_id,
                                                                                 std::string_view mailbox,
                                                                                 std::uint32_t uidvalidity);
std::expected<std::optional<std::uint32_t>, sync_types::SyncError> loaded_imap_uid_floor(db::Connection& conn,
                                                                                         std::string_view account_id,
                                                                                         std::string_view mailbox,
                                                                                         std::uint32_t uidvalidity);

struct HistoryReopen {
  bool reopened = false;
  std::optional<std::uint32_t> cursor;
  bool operator==(const HistoryReopen&) const = default;
};
HistoryReopen history_reopen_floor(bool same_generation, bool history_complete,
                                   const std::vector<std::uint32_t>& present_uids,
                                   const std::vector<std::uint32_t>& known_uids, std::optional<std::uint32_t> floor);

std::expected<void, sync_types::SyncError> rebuild_affected_imap_threads(db::Connection& conn,
                                                                         std::string_view account_id,
                                                                         const std::set<std::string>& thread_ids);

// How the presence is staged: Auto stages only the vanished UIDs for a
// delta of the stored generation and every present UID otherwise;
// EveryPresentUid always stages the present set (both select the same rows).
enum class PresenceStaging : std::uint8_t { Auto, EveryPresentUid };

// The transaction alone, on `conn` (no events). `before`, when given, is
// what the pass read before its server step; it stands in for the rows'
// reads inside the transaction when it is of the snapshot's generation and
// its stamp is that of the transaction's view.
std::expected<ImapReconcileOutcome, sync_types::SyncError> reconcile_into_store(
    db::Connection& conn, std::string_view account_id, std::string_view folder, std::string_view mailbox,
    const MailboxState& stored, const imap_client::RemoteMailboxSnapshot& snapshot, std::int64_t now_ms,
    PresenceStaging staging = PresenceStaging::Auto, const MailboxRowsRead* before = nullptr);

// The transaction on a pooled connection, then the events.
std::expected<ImapReconcileOutcome, sync_types::SyncError> persist_mailbox_reconciliation(
    std::string_view account_id, std::string_view folder, std::string_view mailbox, const MailboxState& stored,
    const imap_client::RemoteMailboxSnapshot& snapshot, const MailboxRowsRead* before = nullptr);

}  // namespace pimo::sync_imap
