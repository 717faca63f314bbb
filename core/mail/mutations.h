// The durable queue of mailbox changes (pending_modify_ops): the record and
// its staging, the processing that carries due changes to the provider with
// claims, leases, revision checks and backoff, the Gmail execution, the
// account counts and the queue commands.
//
// Every write to a claimed row names its op_id, its revision and the state
// it read; a write that changes no row means the change was staged again or
// taken over meanwhile, and the step is skipped rather than failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/errors.h"
#include "core/handler_support_fwd.h"
#include "core/http_client.h"
#include "core/mail/imap_locations.h"
#include "core/environment.h"

namespace pimo::mail::mutations {

// Label ids of one direction: ordered by their bytes, without duplicates.
using LabelSet = std::set<std::string>;

// The ids of a label-set text: split at ",", each piece trimmed of Unicode
// white space, empty pieces dropped. Nothing or "" gives the empty set.
LabelSet parse_labels(std::optional<std::string_view> text);
// The stored form: the ids in order joined with "," ("" when empty).
std::string label_set_text(const LabelSet& labels);
// Applies one change: every id of `adds` leaves `remove` and joins `add`,
// then every id of `removes` leaves `add` and joins `remove`.
void merge_label_intent(LabelSet& add, LabelSet& remove, const std::vector<std::string>& adds,
                        const std::vector<std::string>& removes);
template <class A, class R>
void merge_label_intent(LabelSet& add, LabelSet& remove, const A& adds, const R& removes) {
  merge_label_intent(add, remove, std::vector<std::string>(adds.begin(), adds.end()),
                     std::vector<std::string>(removes.begin(), removes.end()));
}

// The existing id, else "mutation-<now_ms>-<random u64>".
std::string mutation_id_or_new(std::optional<std::string> existing, std::int64_t now_ms);

// One change to stage.
struct MutationIntent {
  std::string account_id;
  std::string target_id;
  std::string target_kind;  // "message" or "thread"
  std::string thread_id;
  std::vector<std::string> add_label_ids;
  std::vector<std::string> remove_label_ids;
  std::optional<std::string> source_folder;
};

// The record that holds a change after staging.
struct StagedMutation {
  std::string op_id;
  std::int64_t revision = 0;
  bool operator==(const StagedMutation&) const = default;
};

// Creates the target's record or merges the change into the one that waits
// (older duplicates are folded in and removed); the record is 'pending'
// again with a higher revision. Runs inside the caller's open transaction
// on `conn` and never commits.
std::expected<StagedMutation, std::string> stage_intent_in_tx(db::Connection& conn, const MutationIntent& intent,
                                                              std::int64_t now_ms);

// Counts of an account's records.
struct MutationCounts {
  std::int64_t pending = 0;     // 'pending', 'submitting', 'retryable'
  std::int64_t conflicted = 0;  // 'conflicted'
  std::int64_t failed = 0;      // 'permanent_failure'
  bool operator==(const MutationCounts&) const = default;
};
std::expected<MutationCounts, std::string> count_mutations_in_connection(db::Connection& conn,
                                                                         const std::string& account_id);

// ---- Execution records --------------------------------------------------------

// The row of a claimed mutation as the executor reads it.
struct ClaimedMutation {
  std::string op_id;
  std::string account_id;
  std::string message_id;  // a thread id when target_kind is "thread"
  std::string target_kind;
  LabelSet add_label_ids;
  LabelSet remove_label_ids;
  std::optional<std::string> source_folder;
  std::int64_t revision = 0;
  std::int64_t attempts = 0;  // the stored count after the claim
  std::optional<std::string> imap_identity_hash;

  // Whether the labels give a logical destination.
  bool is_move() const;
};

enum class Disposition { Retryable, Conflicted, Permanent };

// Why a remote step failed: the kind is the error class written into the
// row, the disposition the row's next state.
struct MutationRemoteError {
  std::optional<std::int64_t> retry_after_ms;
  std::string kind;
  bool refresh_token = false;
  Disposition disposition = Disposition::Retryable;

  // The error of a refused Gmail modify.
  static MutationRemoteError from_gmail_http(long status, std::optional<std::string> reason,
                                             std::optional<std::chrono::milliseconds> retry_after);
  // The error of a token failure (none: an internal failure without an
  // envelope).
  static MutationRemoteError from_gmail_token_envelope(const std::optional<errors::ErrorEnvelope>& envelope);

  bool operator==(const MutationRemoteError&) const = default;
};

// The proof plan written on the row before an IMAP MOVE is sent.
struct ImapMovePlan {
  std::string identity_hash;
  std::string destination_mailbox;
  std::uint32_t destination_uidvalidity = 0;
  std::uint32_t destination_uidnext_before = 0;
};

// False when the row was staged again, left 'submitting' or lost its source
// location: the MOVE must then not be sent.
std::expected<bool, std::string> persist_imap_move_plan_in_connection(db::Connection& conn, const std::string& op_id,
                                                                      std::int64_t revision, const ImapMovePlan& plan,
                                                                      std::int64_t now_ms);

// Forgets the IMAP location of a moved target (every message of a thread
// target, else the one message).
std::expected<void, std::string> clear_stale_imap_location_in_connection(db::Connection& conn,
                                                                         const std::string& account_id,
                                                                         const std::string& target_kind,
                                                                         const std::string& target_id,
                                                                         std::int64_t now_ms);
boost::asio::awaitable<std::expected<void, std::string>> clear_stale_imap_location(std::string account_id,
                                                                                   std::string target_kind,
                                                                                   std::string target_id);

// Where a proven IMAP move left the message.
struct ImapMovedPlace {
  std::string mailbox;  // wire form
  std::uint32_t uidvalidity = 0;
  std::uint32_t uid = 0;
  // The logical folder of that mailbox ("inbox", "archive", ...) when the
  // move knows it: recorded with the place, so that the row's folder and
  // mailbox agree even when a receive that read the mailbox before the move
  // wrote the row in between.
  std::string folder{};
  bool operator==(const ImapMovedPlace&) const = default;
};

// Records the new place of a moved message, so that the next change of it
// (an undo) goes straight to the server; the row keeps its local id when its
// new mailbox is next read. Where another row already holds that place, the
// old place is only forgotten. None: the move was made without proof of its
// new place, so the old place is forgotten and the next sync finds it.
std::expected<void, std::string> record_moved_imap_location_in_connection(
    db::Connection& conn, const std::string& account_id, const std::string& target_kind, const std::string& target_id,
    const std::optional<ImapMovedPlace>& place, std::int64_t now_ms);
boost::asio::awaitable<std::expected<void, std::string>> record_moved_imap_location(
    std::string account_id, std::string target_kind, std::string target_id, std::optional<ImapMovedPlace> place);

// ---- Processing -----------------------------------------------------------------

inline constexpr std::int64_t kDueMutationsPerPass = 50;
inline constexpr std::int64_t kClaimLeaseMs = 120'000;
// Largest Retry-After wait honoured.
inline constexpr std::int64_t kRetryAfterCapMs = 86'400'000;

enum class MutationOutcome { Confirmed, Retryable, Conflicted, Failed, Skipped };

struct MutationProcessSummary {
  std::uint64_t confirmed = 0;
  std::uint64_t retryable = 0;
  std::uint64_t conflicted = 0;
  std::uint64_t failed = 0;
  void add(MutationOutcome outcome);
  bool operator==(const MutationProcessSummary&) const = default;
};

struct DueMutation {
  std::string op_id;
  std::int64_t revision = 0;
  bool operator==(const DueMutation&) const = default;
};

// Wall-clock epoch milliseconds of the core's environment; 0 before 1970.
inline std::int64_t now_ms() { return environment::now_millis(); }

// Due rows of the account, oldest first, at most 50.
std::expected<std::vector<DueMutation>, std::string> list_due_mutations(db::Connection& conn,
                                                                        const std::string& account_id,
                                                                        std::int64_t now);
std::expected<std::optional<ClaimedMutation>, std::string> read_claimed_mutation(db::Connection& conn,
                                                                                 const std::string& op_id,
                                                                                 std::int64_t revision);
// Claims the row with a lease of 120,000 ms. With `quarantine_ambiguous_move`
// a row whose earlier claim ran out while 'submitting' is parked as
// 'conflicted' / "imap_move_outcome_unknown" instead (not claimed).
std::expected<bool, std::string> claim_state_in_conn(db::Connection& conn, const std::string& op_id,
                                                     std::int64_t revision, std::int64_t now,
                                                     bool quarantine_ambiguous_move);
std::expected<bool, std::string> delete_confirmed_revision(db::Connection& conn, const std::string& op_id,
                                                           std::int64_t revision);
std::expected<bool, std::string> record_failed_revision(db::Connection& conn, const std::string& op_id,
                                                        std::int64_t revision, std::string_view status,
                                                        std::int64_t next_attempt_at_ms, std::int64_t now,
                                                        std::string_view error_class);
// The write that ends one execution: the row deleted as confirmed, or its
// failure recorded as record_failed_revision does.
struct ExecutionOutcome {
  std::string op_id;
  std::int64_t revision = 0;
  bool confirmed = false;
  std::string status;  // unless confirmed: "retryable", "conflicted" or "permanent_failure"
  std::int64_t next_attempt_at_ms = 0;
  std::int64_t now = 0;
  std::string error_class;
};
// The outcome write alone, in a transaction of its own.
std::expected<bool, std::string> record_execution_outcome(db::Connection& conn, const ExecutionOutcome& outcome);

// What the combined step below did.
struct OutcomeAndClaim {
  bool outcome_written = false;          // false: the row was staged again or taken over
  std::optional<ClaimedMutation> next;   // none: the next row is gone or was staged again
  bool next_claimed = false;             // its attempts are the stored count before the claim
};
// Writes the outcome of one execution and claims the next row of the same
// account in one write transaction, so that a crash leaves either both
// steps or neither. The next row is read and claimed as read_claimed_mutation
// and claim_state_in_conn do, a move of an IMAP account quarantined when its
// claim ran out; a row of another account is read but not claimed. Any
// failure rolls both steps back.
std::expected<OutcomeAndClaim, std::string> record_outcome_and_claim_next(db::Connection& conn,
                                                                         const ExecutionOutcome& outcome,
                                                                         const std::string& account_id,
                                                                         bool imap_account, const DueMutation& next,
                                                                         std::int64_t now);

// One step of record_outcome_and_claim_next.
struct OutcomeStep {
  ExecutionOutcome outcome;
  std::string account_id;
  bool imap_account = false;
  DueMutation next;
  std::int64_t now = 0;
};
// The steps of several sequences, in order, in one write transaction; when
// any of them fails, all are rolled back and each runs again in a
// transaction of its own. One result a step.
std::vector<std::expected<OutcomeAndClaim, std::string>> record_outcomes_and_claims(
    db::Connection& conn, const std::vector<OutcomeStep>& steps);

// Makes every 'pending' and 'retryable' row of the account due now; the
// number of rows changed.
std::expected<std::int64_t, std::string> schedule_mutation_retry(db::Connection& conn, const std::string& account_id,
                                                                 std::int64_t now);

// The backoff base by attempts after the claim: 5 s, 30 s, 2 min, 10 min,
// 30 min, then 1 h.
std::int64_t backoff_base_ms(std::int64_t attempts);
// The base spread to 85-115 % by a hash of (op_id, revision, attempts); a
// larger provider wait wins.
std::int64_t retry_delay_ms(std::string_view op_id, std::int64_t revision, std::int64_t attempts,
                            std::optional<std::int64_t> provider_delay_ms);

// One pass over the account's due rows, one after another; the first store
// failure ends it.
boost::asio::awaitable<std::expected<MutationProcessSummary, std::string>> process_due_mutations(
    std::string account_id);
// One row from its claim to its recorded outcome.
boost::asio::awaitable<std::expected<MutationOutcome, std::string>> execute_mutation(std::string account_id,
                                                                                    std::string op_id,
                                                                                    std::int64_t revision);

// The rows of one account executed one after another, each as
// execute_mutation does, except that the outcome write of one row and the
// claim of the next share one write transaction. `next` gives the next row
// to execute (none: the end); `done` hears every row's outcome, in the order
// `next` gave them, and returns false to take no further row (a row already
// claimed is still carried to its outcome and reported).
using NextMutation = std::function<std::optional<DueMutation>()>;
using MutationDone = std::function<bool(const DueMutation&, const std::expected<MutationOutcome, std::string>&)>;
boost::asio::awaitable<void> execute_mutation_sequence(std::string account_id, NextMutation next, MutationDone done);

boost::asio::awaitable<std::expected<MutationCounts, std::string>> count_mutations(std::string account_id);
// The counts into the account's health state.
boost::asio::awaitable<std::expected<void, std::string>> record_mutation_counts(std::string account_id);
// The counts as "mail.mutationsChanged".
boost::asio::awaitable<std::expected<void, std::string>> publish_mutation_counts(std::string account_id);

// Proves the outcome of the account's interrupted IMAP moves, at most
// `limit` (1..50): "confirmed" counts the moves finished by proof, the
// other counts stay zero (a move proven not to have happened goes back to
// the queue). Credentials are resolved only when a move is parked.
boost::asio::awaitable<std::expected<MutationProcessSummary, std::string>> recover_imap_moves(std::string account_id,
                                                                                              std::size_t limit);

// ---- Gmail execution ------------------------------------------------------------

// POST .../users/me/{threads|messages}/{id}/modify with both label arrays.
boost::asio::awaitable<std::expected<void, MutationRemoteError>> send_gmail_modify(
    const http_client::Client& client, std::string base_url, std::string access_token, std::string target_kind,
    std::string target_id, LabelSet add, LabelSet remove);
// The modify with the account's token, refreshed once after a 401.
boost::asio::awaitable<std::expected<void, MutationRemoteError>> execute_gmail_mutation(std::string account_id,
                                                                                        std::string target_kind,
                                                                                        std::string target_id,
                                                                                        LabelSet add, LabelSet remove);
// The reason of a Gmail error body (at most 65,536 bytes): the first of the
// quota and backend reasons, else the first reason found.
std::optional<std::string> gmail_error_reason(std::string_view body);

// ---- Queue commands ----------------------------------------------------------------

// The trimmed "accountId", or VALIDATION_FAILED "ACCOUNT_ID_REQUIRED".
std::expected<std::string, errors::ErrorEnvelope> required_account_id(const nlohmann::json& params);
// The reply of "mail.retryMutations" and "mail.reconcileMutations".
boost::asio::awaitable<std::expected<nlohmann::json, errors::ErrorEnvelope>> queue_status(std::string account_id,
                                                                                         bool refreshed,
                                                                                         std::uint64_t confirmed,
                                                                                         std::uint64_t retryable);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> retry_mutations(const nlohmann::json& params);
boost::asio::awaitable<handler_support::CoreResponseEnvelope> reconcile_mutations(const nlohmann::json& params);

}  // namespace pimo::mail::mutations

namespace pimo::mail {

// "trash", "spam", "inbox", "archive" or none, in that order of precedence.
std::optional<std::string> logical_destination_for_labels(const mutations::LabelSet& adds,
                                                          const mutations::LabelSet& removes);

}  // namespace pimo::mail
