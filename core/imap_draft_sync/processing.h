// What the IMAP draft worker does with one claimed operation: the prepare
// step (the draft's MIME source rendered into the blob store, its stored copy
// recorded as the source) and the processing of a prepared or reconciling
// upsert or delete against the Drafts mailbox.
//
// Every write rests on proofs: a copy is found by UID, or by Message-ID at
// or above the UIDNEXT recorded before the APPEND, with the target's content
// hash; the mailbox is searched for the Message-ID before every APPEND; a
// copy is removed only once proven to be exactly the one recorded, and a
// replaced one only after its successor was proven. A write whose answer was
// lost leaves the operation "outcome_unknown" until a later proof settles it.
//
// Each step returns nothing or a text; a text ends the pass (the operation
// keeps what its last committed store step gave it).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/imap_client/draft_source.h"
#include "core/imap_client/errors.h"
#include "core/imap_draft_sync/operation.h"
#include "core/imap_draft_sync/transport.h"

namespace pimo::imap_draft_sync {

using StepResult = std::expected<void, std::string>;
using Step = boost::asio::awaitable<StepResult>;

// The largest MIME source stored as a Drafts copy (40 MiB).
inline constexpr std::int64_t kMaxDraftSourceBytes = 41'943'040;

// 30,000 ms << min(attempt_count + 1, 10), at most 21,600,000 ms.
std::int64_t imap_retry_delay_ms(std::int64_t attempt_count);

// Where the prepare step leaves an operation in "preparing": "prepared",
// "superseded", "conflicted" or "permanent_failure" (the copy in memory
// too).
Step prepare_operation(ImapDraftOperation& op, provider::ProviderKind account_kind);

// Processes an operation in "prepared" or "reconciling"; nothing to do for
// the terminal stages the prepare step leaves.
Step process_operation(ImapDraftOperation& op, const ImapDraftAccess& access, ImapDraftTransport& transport);

// The copy an operation replaces or removes, probed by UID.
enum class SourceVerdict { Absent, Same, Changed, Handled };
boost::asio::awaitable<std::expected<SourceVerdict, std::string>> verify_source(ImapDraftOperation& op,
                                                                               const ImapDraftAccess& access,
                                                                               ImapDraftTransport& transport);

// Proves the target of an upsert by UID, or finds it by Message-ID above the
// proof floor, and finishes the replacement once it is proven.
Step reconcile_target(ImapDraftOperation& op, const ImapDraftAccess& access, ImapDraftTransport& transport);

// Proven target: removes the replaced copy (once proven unchanged) and
// completes the upsert.
Step finish_replacement(ImapDraftOperation& op, const ImapDraftAccess& access, ImapDraftTransport& transport);

// The copies with the operation's Message-ID at or above the floor: the UID
// of the one holding `expected_hash`, none, or the conflict code
// ("IMAP_DRAFT_DUPLICATE_TARGET", "IMAP_DRAFT_REMOTE_CHANGED").
struct TargetCandidates {
  std::optional<std::uint32_t> uid;
  std::optional<std::string> conflict;
  bool operator==(const TargetCandidates&) const = default;
};
TargetCandidates target_candidates(const std::vector<imap_client::ImapDraftRemote>& proofs,
                                   std::string_view expected_hash);

// The transitions, each committed before it returns; the copy in memory
// follows.
Step mark_conflicted(ImapDraftOperation& op, std::string code);
Step mark_permanent_failure(ImapDraftOperation& op, std::string code);
Step mark_outcome_unknown(ImapDraftOperation& op, std::string code);
// Back to "prepared" after the back-off; an operation with a proven target
// is at the provider and goes to "outcome_unknown" instead, so that no save
// supersedes it.
Step retry_prepared(ImapDraftOperation& op, std::string code);
Step mark_generation_conflicted_step(ImapDraftOperation& op);

// The failure of a probe or inspection, and of an APPEND or removal (with the
// code of an unknown outcome), turned into the operation's transition.
Step classify_read_failure(ImapDraftOperation& op, const imap_client::ImapError& error);
Step classify_write_failure(ImapDraftOperation& op, const ImapDraftWriteFailure& failure,
                            std::string outcome_unknown_code);

}  // namespace pimo::imap_draft_sync
