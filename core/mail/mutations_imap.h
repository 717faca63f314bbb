// Durable mailbox changes of IMAP accounts on the server: the execution of a
// claimed change (every flag delta in each mailbox that holds the message; a
// move as one MOVE whose proof plan is stored before it is sent), and the
// recovery that proves where an interrupted move left the message and
// finishes it exactly once.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/db.h"
#include "core/imap_client/errors.h"
#include "core/imap_client/moves.h"
#include "core/imap_client/mutations.h"
#include "core/mail/mutations.h"
#include "core/runtime.h"

namespace pimo::sync_types {
class SyncError;
}

namespace pimo::mail::mutations {

// Runs one IMAP step to completion on a blocking-pool thread, on a
// single-thread runtime of its own, and resumes the awaiting coroutine with
// its output; none when that thread ended without one.
template <class T>
boost::asio::awaitable<std::optional<T>> run_imap_step(const std::function<boost::asio::awaitable<T>()>& step) {
  auto work = [step]() -> std::optional<T> {
    try {
      return runtime::run_blocking_future<T>(step);
    } catch (...) {
      return std::nullopt;
    }
  };
  std::optional<T> out;
  try {
    out = co_await runtime::spawn_blocking(work);
  } catch (...) {
    out.reset();
  }
  co_return out;
}

// ---- Execution ------------------------------------------------------------------

// What a confirmed change did on the server: for a move, the message's new
// place when it is proven.
using ImapMutationDone = std::optional<ImapMovedPlace>;

// Runs the claimed change against the account's IMAP server. Every failure
// is a MutationRemoteError; the IMAP steps run on blocking threads, each on a
// single-thread runtime of its own.
boost::asio::awaitable<std::expected<ImapMutationDone, MutationRemoteError>> execute_imap_mutation(
    ClaimedMutation mutation);

// The flag changes of the merged label sets, in the order they are applied:
// "UNREAD" added (remove \Seen), removed (add \Seen), "STARRED" added (add
// \Flagged), removed (remove \Flagged).
std::vector<imap_client::MailboxMutation> imap_flag_changes(const LabelSet& adds, const LabelSet& removes);

// The move's destination mailboxes, most preferred first: the one the sync
// state records for the folder, then the provider's names, each once (exact
// comparison).
std::vector<std::string> imap_move_candidates(const std::optional<std::string>& preferred,
                                              std::span<const std::string_view> provider_names);

// Where a failed IMAP step was.
enum class ImapStep { ApplyFlags, ApplyMove, PrepareMove };
MutationRemoteError imap_step_error(imap_client::ImapErrorKind kind, ImapStep step);
// The failure of resolving the account's IMAP credentials.
MutationRemoteError imap_credentials_error(const sync_types::SyncError& error);

// ---- Recovery of interrupted moves ----------------------------------------------

inline constexpr std::size_t kMoveRecoveryLimitPerReconcile = 50;
inline constexpr std::size_t kMoveRecoveryLimitAfterSync = 2;
inline constexpr std::int64_t kMoveRecoveryLeaseMs = 120'000;

// One parked move chosen for proof.
struct ImapMoveRecoveryTarget {
  std::string op_id;
  std::int64_t revision = 0;
  std::string message_id;
  std::string target_kind;
  std::string source_mailbox;
  std::uint32_t source_uidvalidity = 0;
  std::uint32_t source_uid = 0;
  std::string identity_hash;
  std::string destination_mailbox;
  std::uint32_t destination_uidvalidity = 0;
  std::uint32_t destination_uidnext_before = 0;
  // The logical folder the move took the message to ("archive", ...);
  // empty when the operation names none.
  std::string destination_folder{};
  bool operator==(const ImapMoveRecoveryTarget&) const = default;
};

// What the evidence of a proof says.
enum class MoveProofDecision {
  RetryMove,          // the MOVE never happened: send it again
  CleanSourceThenFinish,  // copied but not removed: remove the source copy, then finish
  Finish,             // the MOVE happened
  Undecided,          // leave the row for a later attempt
};
MoveProofDecision decide_move_proof(const imap_client::MoveProof& proof);

// Releases parked moves that never sent a destructive command (rows without
// a plan) and hydrates legacy rows from the message's location, in one
// transaction; the number of rows released.
std::expected<std::uint64_t, std::string> recover_moves_without_destructive_command_in_connection(
    db::Connection& conn, const std::string& account_id, std::int64_t now);
// Due parked moves with a complete plan, oldest first; `limit` is clamped to
// 1..50.
std::expected<std::vector<ImapMoveRecoveryTarget>, std::string> list_imap_move_recovery_targets_in_connection(
    db::Connection& conn, const std::string& account_id, std::int64_t now, std::size_t limit);
// Pushes the row's due time 120 s ahead; true when this run took it.
std::expected<bool, std::string> claim_move_recovery_in_connection(db::Connection& conn, const std::string& op_id,
                                                                   std::int64_t revision, std::int64_t now);
std::expected<bool, std::string> schedule_proven_safe_move_retry_in_connection(db::Connection& conn,
                                                                               const std::string& op_id,
                                                                               std::int64_t revision,
                                                                               std::int64_t now);
std::expected<bool, std::string> complete_reconciled_move_in_connection(db::Connection& conn, const std::string& op_id,
                                                                        std::int64_t revision);
// Puts a Gmail account's changes that failed for want of an access token
// back in the queue; the number of rows released.
std::expected<std::uint64_t, std::string> resume_legacy_token_failures_in_connection(db::Connection& conn,
                                                                                     const std::string& account_id,
                                                                                     std::int64_t now);

// The queue's recovery steps after a successful receive (the receive
// follow-up runs the one that fits the account, then records and publishes
// the counts): the interrupted moves of an IMAP account are proven, at most
// two; a Gmail account's token failures go back in the queue.
boost::asio::awaitable<std::expected<void, std::string>> recover_moves_after_sync(std::string account_id);
boost::asio::awaitable<std::expected<void, std::string>> resume_legacy_token_failures(std::string account_id);

}  // namespace pimo::mail::mutations
