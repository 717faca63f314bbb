// Processing of the durable mutation queue: due rows, claims with a lease,
// the remote step, the recorded outcome with backoff, the account counts and
// the queue commands.
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>

#include "core/account_health.h"
#include "core/background_sync.h"
#include "core/db_spawn.h"
#include "core/environment.h"
#include "core/events.h"
#include "core/handler_support.h"
#include "core/logging.h"
#include "core/mail/mutations.h"
#include "core/mail/mutations_imap.h"
#include "core/mail/neighbours.h"
#include "core/mail/refresh.h"
#include "core/provider/provider_kind.h"

namespace pimo::mail::mutations {

namespace {

using nlohmann::json;

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

// Guards the upper end only, which is enough for the delays, the lease and the increment of 1
// added here: the maximum less 10, plus 100, gives the maximum instead of signed overflow.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > kMaxI64 - b) return kMaxI64;
  return a + b;
}

// The account's known provider kind other than Gmail: an IMAP account.
bool is_imap_account(const std::string& account_id) {
  // An unknown account or provider name gives false, so remote_step sends such a change down the
  // Gmail path, where the token lookup reports what is wrong.
  auto account = neighbours::lookup_account(account_id);
  if (!account) return false;
  auto kind = provider::from_wire(account->provider);
  return kind && *kind != provider::ProviderKind::Gmail;
}

// Runs `body` inside one write transaction of `conn` (it waits for the
// other writers of the store through the write gate), rolled back unless
// `body` succeeds and the commit does.
template <class F>
std::expected<bool, std::string> in_transaction(db::Connection& conn, std::string_view begin_context,
                                                std::string_view commit_context, F&& body) {
  // Immediate takes SQLite's write lock at the start, so what `body` reads cannot be changed by
  // another writer before its own updates.
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(std::string(begin_context) + tx.error().text());
  // A false from `body` is a result and not a failure: it is committed too. The claim depends on
  // this, since it returns false after parking an ambiguous move and that update has to be kept.
  std::expected<bool, std::string> result = body();
  if (!result) return result;  // the transaction rolls back when dropped
  if (auto committed = tx->commit(); !committed) {
    return std::unexpected(std::string(commit_context) + committed.error().text());
  }
  return result;
}

// Takes the running hash and returns the next one, so several fields can be chained into one
// value. The multiplication wraps at 64 bits, which is defined for unsigned numbers.
std::uint64_t fnv1a(std::uint64_t hash, const unsigned char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// The bytes are taken by shifting, lowest first, so the hash does not depend on the machine's byte
// order: 1 is hashed as 01 followed by seven zero bytes.
std::uint64_t fnv1a_le(std::uint64_t hash, std::int64_t value) {
  unsigned char bytes[8];
  auto v = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
  return fnv1a(hash, bytes, 8);
}

// A negative count is stored as 0 in the health record; the event in record_and_publish carries
// the counts as they were read.
void record_counts(const std::string& account_id, const MutationCounts& counts) {
  auto state = account_health::write_health_state();
  auto& health = account_health::entry(*state, account_id);
  health.pending_modify_count = std::max<std::int64_t>(counts.pending, 0);
  health.conflicted_modify_count = std::max<std::int64_t>(counts.conflicted, 0);
  health.failed_modify_count = std::max<std::int64_t>(counts.failed, 0);
}

// The health record and the event of one count.
void record_and_publish(const std::string& account_id, const MutationCounts& counts) {
  record_counts(account_id, counts);
  events::emit_mutations_changed(account_id, counts.pending, counts.conflicted, counts.failed);
}

}  // namespace

// A skipped row is counted nowhere, so the four numbers can add up to less than the rows taken.
void MutationProcessSummary::add(MutationOutcome outcome) {
  switch (outcome) {
    case MutationOutcome::Confirmed: ++confirmed; break;
    case MutationOutcome::Retryable: ++retryable; break;
    case MutationOutcome::Conflicted: ++conflicted; break;
    case MutationOutcome::Failed: ++failed; break;
    case MutationOutcome::Skipped: break;
  }
}

// Due means either waiting with its time reached, or still 'submitting' with its lease run out,
// which is what an execution that never recorded its outcome leaves behind. Listing takes nothing:
// the claim tests the same conditions again, as another run may hold the same list. With `now` at
// 5,000, a lease until 5,000 counts as run out.
std::expected<std::vector<DueMutation>, std::string> list_due_mutations(db::Connection& conn,
                                                                        const std::string& account_id,
                                                                        std::int64_t now) {
  // op_id breaks ties between rows created in the same millisecond, so the order is the same on
  // each call.
  auto stmt = conn.prepare_cached(
      "SELECT op_id, revision FROM pending_modify_ops WHERE account_id = ?1 AND ("
      "(status IN ('pending', 'retryable') AND next_attempt_at_ms <= ?2) "
      "OR (status = 'submitting' AND lease_until_ms <= ?2)) "
      "ORDER BY created_at_ms, op_id LIMIT ?3");
  if (!stmt) return std::unexpected("prepare due durable mutations: " + stmt.error().text());
  stmt->bind_all(account_id, now, kDueMutationsPerPass);
  std::vector<DueMutation> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::unexpected("query due durable mutations: " + row.error().text());
    if (!*row) break;
    if (stmt->is_null(0) || stmt->is_null(1)) {
      return std::unexpected(std::string("decode due durable mutation: unexpected NULL"));
    }
    out.push_back({stmt->text_at(0), stmt->int64_at(1)});
  }
  return out;
}

// Finds the row only under the exact revision; one staged again since it was listed reads as none.
// The status is not looked at, so a returned row is not yet claimed, and its `attempts` is the
// number before the claim.
std::expected<std::optional<ClaimedMutation>, std::string> read_claimed_mutation(db::Connection& conn,
                                                                                 const std::string& op_id,
                                                                                 std::int64_t revision) {
  // The column numbers used below follow this list. COALESCE turns NULL label sets into empty
  // text, because parse_labels is given plain text, while source_folder and imap_identity_hash
  // stay optional.
  auto stmt = conn.prepare_cached(
      "SELECT op_id, account_id, message_id, target_kind, COALESCE(add_label_ids, ''), "
      "COALESCE(remove_label_ids, ''), source_folder, revision, attempts, imap_identity_hash "
      "FROM pending_modify_ops WHERE op_id = ?1 AND revision = ?2");
  if (!stmt) return std::unexpected("read durable mutation claim: " + stmt.error().text());
  stmt->bind_all(op_id, revision);
  auto row = stmt->step();
  if (!row) return std::unexpected("read durable mutation claim: " + row.error().text());
  if (!*row) return std::optional<ClaimedMutation>{};
  ClaimedMutation claimed;
  claimed.op_id = stmt->text_at(0);
  claimed.account_id = stmt->text_at(1);
  claimed.message_id = stmt->text_at(2);
  claimed.target_kind = stmt->text_at(3);
  claimed.add_label_ids = parse_labels(stmt->text_at(4));
  claimed.remove_label_ids = parse_labels(stmt->text_at(5));
  claimed.source_folder = stmt->optional_text_at(6);
  claimed.revision = stmt->int64_at(7);
  claimed.attempts = stmt->int64_at(8);
  claimed.imap_identity_hash = stmt->optional_text_at(9);
  return std::optional<ClaimedMutation>(std::move(claimed));
}

namespace {

// The claim of claim_state_in_conn inside the caller's transaction.
std::expected<bool, std::string> claim_in_tx(db::Connection& conn, const std::string& op_id, std::int64_t revision,
                                             std::int64_t now, bool quarantine_ambiguous_move) {
  // An IMAP move whose lease ran out may have sent its MOVE before it was cut off, and sending it
  // again could act on a message that has already gone. It is parked as conflicted for the proof.
  // This must come before the claim below, whose last condition would match the same row.
  if (quarantine_ambiguous_move) {
    auto parked = conn.execute(
        "UPDATE pending_modify_ops SET status = 'conflicted', lease_until_ms = 0, next_attempt_at_ms = 0, "
        "updated_at_ms = ?1, error_class = 'imap_move_outcome_unknown', last_error = 'imap_move_outcome_unknown' "
        "WHERE op_id = ?2 AND revision = ?3 AND status = 'submitting' AND lease_until_ms <= ?1",
        now, op_id, revision);
    if (!parked) return std::unexpected("quarantine ambiguous IMAP move: " + parked.error().text());
    // Not claimed, yet changed: the caller has to commit for the parking to last.
    if (*parked > 0) return false;
  }
  // The conditions are tested in the same statement that changes the row. When two runs try the
  // same entry, the first sets 'submitting' with a lease in the future, so the second matches no
  // row and gets false.
  auto claimed = conn.execute(
      "UPDATE pending_modify_ops SET status = 'submitting', attempts = attempts + 1, last_attempt_at_ms = ?1, "
      "lease_until_ms = ?2, updated_at_ms = ?1, error_class = NULL, last_error = NULL "
      "WHERE op_id = ?3 AND revision = ?4 AND ("
      "(status IN ('pending', 'retryable') AND next_attempt_at_ms <= ?1) "
      "OR (status = 'submitting' AND lease_until_ms <= ?1))",
      now, saturating_add(now, kClaimLeaseMs), op_id, revision);
  if (!claimed) return std::unexpected("claim durable mutation: " + claimed.error().text());
  return *claimed > 0;
}

// Deletes only a row that is still 'submitting' under the same revision. If it was staged again or
// parked while the remote step ran, nothing is deleted and false tells the caller that its outcome
// no longer applies.
std::expected<bool, std::string> confirm_in_tx(db::Connection& conn, const std::string& op_id,
                                               std::int64_t revision) {
  auto deleted = conn.execute(
      "DELETE FROM pending_modify_ops WHERE op_id = ?1 AND revision = ?2 AND status = 'submitting'", op_id, revision);
  if (!deleted) return std::unexpected("confirm durable mutation: " + deleted.error().text());
  return *deleted > 0;
}

// Bound to 'submitting' and the revision like the confirmation, so a late failure cannot overwrite
// a newer change. Clearing the lease ends the claim; from then on the status and
// next_attempt_at_ms decide whether the row is due.
std::expected<bool, std::string> record_failure_in_tx(db::Connection& conn, const std::string& op_id,
                                                      std::int64_t revision, std::string_view status,
                                                      std::int64_t next_attempt_at_ms, std::int64_t now,
                                                      std::string_view error_class) {
  auto changed = conn.execute(
      "UPDATE pending_modify_ops SET status = ?1, next_attempt_at_ms = ?2, lease_until_ms = 0, "
      "updated_at_ms = ?3, error_class = ?4, last_error = ?4 "
      "WHERE op_id = ?5 AND revision = ?6 AND status = 'submitting'",
      status, next_attempt_at_ms, now, error_class, op_id, revision);
  if (!changed) return std::unexpected("record durable mutation failure: " + changed.error().text());
  return *changed > 0;
}

std::expected<bool, std::string> write_outcome_in_tx(db::Connection& conn, const ExecutionOutcome& outcome) {
  if (outcome.confirmed) return confirm_in_tx(conn, outcome.op_id, outcome.revision);
  return record_failure_in_tx(conn, outcome.op_id, outcome.revision, outcome.status, outcome.next_attempt_at_ms,
                              outcome.now, outcome.error_class);
}

}  // namespace

// False covers a row that is gone, not due, held by another run or just parked; an error means the
// store failed and nothing was kept.
std::expected<bool, std::string> claim_state_in_conn(db::Connection& conn, const std::string& op_id,
                                                     std::int64_t revision, std::int64_t now,
                                                     bool quarantine_ambiguous_move) {
  auto body = [&] { return claim_in_tx(conn, op_id, revision, now, quarantine_ambiguous_move); };
  return in_transaction(conn, "begin durable mutation claim: ", "commit durable mutation claim: ", body);
}

std::expected<bool, std::string> delete_confirmed_revision(db::Connection& conn, const std::string& op_id,
                                                           std::int64_t revision) {
  auto body = [&] { return confirm_in_tx(conn, op_id, revision); };
  return in_transaction(conn, "begin confirmed durable mutation: ", "commit confirmed durable mutation: ", body);
}

std::expected<bool, std::string> record_failed_revision(db::Connection& conn, const std::string& op_id,
                                                        std::int64_t revision, std::string_view status,
                                                        std::int64_t next_attempt_at_ms, std::int64_t now,
                                                        std::string_view error_class) {
  auto body = [&] { return record_failure_in_tx(conn, op_id, revision, status, next_attempt_at_ms, now, error_class); };
  return in_transaction(conn, "begin failed durable mutation: ", "commit failed durable mutation: ", body);
}

// Makes the same choice as write_outcome_in_tx, but each branch opens its own transaction. It must
// not be called inside one, since SQLite does not nest BEGIN.
std::expected<bool, std::string> record_execution_outcome(db::Connection& conn, const ExecutionOutcome& outcome) {
  if (outcome.confirmed) return delete_confirmed_revision(conn, outcome.op_id, outcome.revision);
  return record_failed_revision(conn, outcome.op_id, outcome.revision, outcome.status, outcome.next_attempt_at_ms,
                                outcome.now, outcome.error_class);
}

namespace {

// Needs an open transaction from its caller. An error at any point makes the caller roll back, so
// an outcome is never kept without the answer for the next row. An outcome that matched no row is
// no error: outcome_written is false and the next row is still claimed.
std::expected<OutcomeAndClaim, std::string> outcome_and_claim_in_tx(db::Connection& conn, const OutcomeStep& step) {
  OutcomeAndClaim result;
  auto written = write_outcome_in_tx(conn, step.outcome);
  if (!written) return std::unexpected(written.error());
  result.outcome_written = *written;
  auto row = read_claimed_mutation(conn, step.next.op_id, step.next.revision);
  if (!row) return std::unexpected(row.error());
  result.next = std::move(*row);
  // A row of another account is handed back unclaimed, because step.imap_account describes only
  // the account of the sequence and would decide the parking wrongly.
  if (!result.next || result.next->account_id != step.account_id) return result;
  auto claimed = claim_in_tx(conn, step.next.op_id, step.next.revision, step.now,
                             result.next->is_move() && step.imap_account);
  if (!claimed) return std::unexpected(claimed.error());
  result.next_claimed = *claimed;
  return result;
}

}  // namespace

std::expected<OutcomeAndClaim, std::string> record_outcome_and_claim_next(db::Connection& conn,
                                                                         const ExecutionOutcome& outcome,
                                                                         const std::string& account_id,
                                                                         bool imap_account, const DueMutation& next,
                                                                         std::int64_t now) {
  const OutcomeStep step{outcome, account_id, imap_account, next, now};
  // in_transaction passes on only a bool, so the full result leaves the body through this
  // variable. It is read only after the commit succeeded, at which point the body has filled it.
  std::optional<OutcomeAndClaim> result;
  auto body = [&]() -> std::expected<bool, std::string> {
    auto one = outcome_and_claim_in_tx(conn, step);
    if (!one) return std::unexpected(one.error());
    result = std::move(*one);
    return true;
  };
  auto done = in_transaction(conn, "begin durable mutation outcome and next claim: ",
                             "commit durable mutation outcome and next claim: ", body);
  if (!done) return std::unexpected(done.error());
  return std::move(*result);
}

// The results stand in the order of the steps, one for each. Several steps are first tried as one
// transaction; if a single one fails, the whole group is rolled back and each step is written
// again alone, so one bad step does not take the others with it.
std::vector<std::expected<OutcomeAndClaim, std::string>> record_outcomes_and_claims(
    db::Connection& conn, const std::vector<OutcomeStep>& steps) {
  std::vector<std::expected<OutcomeAndClaim, std::string>> results;
  if (steps.size() > 1) {
    auto body = [&]() -> std::expected<bool, std::string> {
      for (const auto& step : steps) {
        auto one = outcome_and_claim_in_tx(conn, step);
        if (!one) return std::unexpected(one.error());
        results.push_back(std::move(*one));
      }
      return true;
    };
    // The contexts are empty because this error is dropped; the separate runs below report their
    // own.
    if (in_transaction(conn, "", "", body)) return results;
    // Removes what the rolled-back group had already added. If the third of three steps failed,
    // two results would otherwise stay in front of the three new ones.
    results.clear();
  }
  // One step, or a group that failed and was rolled back: each on its own.
  for (const auto& step : steps) {
    results.push_back(
        record_outcome_and_claim_next(conn, step.outcome, step.account_id, step.imap_account, step.next, step.now));
  }
  return results;
}

namespace {

// The steps of concurrent sequences (the lanes of a batch) that meet here
// share one write transaction: the first to arrive writes every step queued
// so far while the others wait on their blocking threads, so that a commit
// serves several changes instead of each waiting for the write gate alone.
class StepCombiner {
 public:
  // Returns only when this caller's step has its answer. While one thread writes, later steps
  // gather in the queue: if A is writing and B, C and D arrive, whichever of them wakes first
  // writes all three in one transaction. The connection used is the writer's own.
  std::expected<OutcomeAndClaim, std::string> run(db::Connection& conn, const OutcomeStep& step) {
    // The entry lives on this thread's stack and others hold a pointer to it. That holds up
    // because the function does not leave the loop before the result is set.
    Entry mine{&step, std::nullopt};
    std::unique_lock lock(mutex_);
    queued_.push_back(&mine);
    while (!mine.result) {
      if (writing_) {
        done_.wait(lock);
        continue;
      }
      writing_ = true;
      std::vector<Entry*> group;
      // Empties the queue under the lock. The caller's own entry is in this group: an earlier
      // writer that had taken it would have set its result before clearing writing_, and the loop
      // would have ended.
      group.swap(queued_);
      // The lock is not held during the write, so other threads can queue their steps meanwhile;
      // writing_ keeps them from starting a second write.
      lock.unlock();
      std::vector<std::expected<OutcomeAndClaim, std::string>> results;
      try {
        results = write(conn, group);
      } catch (...) {
        // Every step of the group gets an answer, or its waiter would wait
        // for ever.
        results.clear();
      }
      // Also catches the exception case above, where the list was cleared. Each entry then gets
      // the same error, and its sequence falls back to writing the outcome and claiming the next
      // row separately.
      if (results.size() != group.size()) {
        results.assign(group.size(),
                       std::unexpected(std::string("record durable mutation outcome: the shared write failed")));
      }
      lock.lock();
      // The results are handed under the lock: a waiter looks at its own
      // whenever it wakes, spuriously too.
      for (std::size_t i = 0; i < group.size(); ++i) group[i]->result = std::move(results[i]);
      // Cleared under the same lock that handed out the results, so a woken thread finds either
      // its answer or the right to write the next group.
      writing_ = false;
      done_.notify_all();
    }
    return std::move(*mine.result);
  }

 private:
  struct Entry {
    const OutcomeStep* step;
    std::optional<std::expected<OutcomeAndClaim, std::string>> result;
  };

  // Copies the steps through the pointers, which stay valid because their owners are waiting in
  // run().
  static std::vector<std::expected<OutcomeAndClaim, std::string>> write(db::Connection& conn,
                                                                         const std::vector<Entry*>& group) {
    std::vector<OutcomeStep> steps;
    steps.reserve(group.size());
    for (const auto* entry : group) steps.push_back(*entry->step);
    return record_outcomes_and_claims(conn, steps);
  }

  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<Entry*> queued_;
  bool writing_ = false;
};

// The combiner of the connection's database file: steps are only written
// together on a connection to the file they were meant for.
StepCombiner& step_combiner(db::Connection& conn) {
  static std::mutex mutex;
  // Allocated once and not destroyed, so threads still at work during exit do not lose it. The
  // reference handed out remains valid after the lock is released, since std::map does not move
  // its elements when others are inserted.
  static auto* combiners = new std::map<std::string, StepCombiner>();
  const char* file = sqlite3_db_filename(conn.handle(), "main");
  std::lock_guard lock(mutex);
  // The null test is needed because a std::string cannot be built from a null pointer.
  return (*combiners)[file ? file : ""];
}

}  // namespace

// Makes waiting rows due at once. Conflicted, failed and running rows stay as they are. `attempts`
// is kept too, so a row that fails again goes on with the longer delays instead of starting over.
std::expected<std::int64_t, std::string> schedule_mutation_retry(db::Connection& conn, const std::string& account_id,
                                                                 std::int64_t now) {
  auto changed = conn.execute(
      "UPDATE pending_modify_ops SET status = 'pending', next_attempt_at_ms = ?1, lease_until_ms = 0, "
      "updated_at_ms = ?1, error_class = NULL, last_error = NULL "
      "WHERE account_id = ?2 AND status IN ('pending', 'retryable')",
      now, account_id);
  if (!changed) return std::unexpected("schedule durable mutation retry: " + changed.error().text());
  return static_cast<std::int64_t>(*changed);
}

// Steps from 5 seconds to one hour by the number of attempts made: 3 gives 120,000 ms, and 6 or
// more stay at 3,600,000.
std::int64_t backoff_base_ms(std::int64_t attempts) {
  if (attempts <= 1) return 5'000;
  switch (attempts) {
    case 2: return 30'000;
    case 3: return 120'000;
    case 4: return 600'000;
    case 5: return 1'800'000;
    default: return 3'600'000;
  }
}

// The spread comes from a hash of the row and its attempt, not from a random source, so the same
// input always gives the same delay while different rows that failed together drift apart.
std::int64_t retry_delay_ms(std::string_view op_id, std::int64_t revision, std::int64_t attempts,
                            std::optional<std::int64_t> provider_delay_ms) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  hash = fnv1a(hash, reinterpret_cast<const unsigned char*>(op_id.data()), op_id.size());
  hash = fnv1a_le(hash, revision);
  hash = fnv1a_le(hash, attempts);
  const auto base = static_cast<std::uint64_t>(backoff_base_ms(attempts));
  // The remainder runs from 0 to 30, so the factor is 85 to 115 percent. For two attempts the base
  // of 30,000 becomes 25,500 to 34,500 ms; a remainder of 15 gives exactly 30,000.
  auto delay = static_cast<std::int64_t>(base * (85 + hash % 31) / 100);
  // The provider's wait can only lengthen the delay: 60,000 replaces 26,000, while 10,000 changes
  // nothing.
  if (provider_delay_ms && *provider_delay_ms > delay) delay = *provider_delay_ms;
  return delay;
}

namespace {

// A row given by the sequence and the claimed record it read.
struct HeldMutation {
  DueMutation entry;
  ClaimedMutation row;
};

// The row read and claimed in transactions of their own. None: the row is
// gone, was staged again or is not due (the execution is a skip).
boost::asio::awaitable<std::expected<std::optional<ClaimedMutation>, std::string>> claim_alone(std::string account_id,
                                                                                               DueMutation entry) {
  // The row is read before the claim because its labels and account decide whether an interrupted
  // move has to be parked. A change between the two transactions does no harm, as the claim tests
  // revision and status again.
  auto read = [entry](db::Connection& conn) { return read_claimed_mutation(conn, entry.op_id, entry.revision); };
  auto row = co_await db::spawn_db(read);
  if (!row) co_return std::unexpected(row.error());
  if (!*row) co_return std::optional<ClaimedMutation>{};
  ClaimedMutation claimed = std::move(**row);

  const bool quarantine = claimed.is_move() && is_imap_account(claimed.account_id);
  // Read after the first store step, so the lease runs its full length from the claim and not from
  // the start of the read.
  const std::int64_t claim_now = now_ms();
  auto claim = [entry, claim_now, quarantine](db::Connection& conn) {
    return claim_state_in_conn(conn, entry.op_id, entry.revision, claim_now, quarantine);
  };
  auto claimed_ok = co_await db::spawn_db(claim);
  if (!claimed_ok) co_return std::unexpected(claimed_ok.error());
  // The claim may have parked the row as conflicted, which changes the counts, so they are
  // recorded before the skip is returned.
  if (!*claimed_ok) {
    if (auto recorded = co_await record_mutation_counts(account_id); !recorded) {
      co_return std::unexpected(recorded.error());
    }
    co_return std::optional<ClaimedMutation>{};
  }
  // The claim raised `attempts` in the store after this copy was read, so it is raised here as
  // well. A first failure is then planned with 1, a base of 5 seconds.
  claimed.attempts = saturating_add(claimed.attempts, 1);
  co_return std::optional<ClaimedMutation>(std::move(claimed));
}

using RemoteOutcome = std::expected<ImapMutationDone, MutationRemoteError>;

// Gives the Gmail result the shape of the IMAP one; a label change has no new place to report.
RemoteOutcome remote_step_result(std::expected<void, MutationRemoteError> done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return ImapMutationDone{};
}

// Runs with no transaction open, so a slow server does not block other writers of the store. The
// lease taken by the claim covers this time.
boost::asio::awaitable<RemoteOutcome> remote_step(ClaimedMutation claimed) {
  if (claimed.message_id.empty()) {
    co_return std::unexpected(
        MutationRemoteError{std::nullopt, "mutation_target_empty", false, Disposition::Permanent});
  }
  if (is_imap_account(claimed.account_id)) co_return co_await execute_imap_mutation(claimed);
  // Any kind but "thread" is sent as a message, so the Gmail step's refusal of unknown kinds is
  // not met on this path. IMAP gets the kind unchanged and refuses all but "message".
  const std::string target_kind = claimed.target_kind == "thread" ? "thread" : "message";
  co_return remote_step_result(co_await execute_gmail_mutation(claimed.account_id, target_kind, claimed.message_id,
                                                               claimed.add_label_ids, claimed.remove_label_ids));
}

// The write that ends an execution, and the outcome it reports if it
// changes the row.
struct PlannedOutcome {
  ExecutionOutcome write;
  MutationOutcome outcome = MutationOutcome::Skipped;
  ImapMutationDone moved_to;  // a confirmed IMAP move's proven new place
};

// Turns the remote answer into the row's next state without touching the store. Only Retryable
// sets a next attempt; 'conflicted' and 'permanent_failure' are statuses that the due list does
// not select, so those rows rest until something else changes them.
PlannedOutcome plan_outcome(const HeldMutation& held, const RemoteOutcome& remote) {
  PlannedOutcome planned;
  planned.write.op_id = held.entry.op_id;
  planned.write.revision = held.entry.revision;
  if (remote) {
    planned.moved_to = *remote;
    planned.write.confirmed = true;
    planned.outcome = MutationOutcome::Confirmed;
    return planned;
  }
  const auto& error = remote.error();
  // Taken after the remote step, so the delay counts from the failure and not from the claim.
  const std::int64_t failed_now = now_ms();
  planned.write.now = failed_now;
  planned.write.error_class = error.kind;
  switch (error.disposition) {
    case Disposition::Retryable:
      planned.write.status = "retryable";
      // For a first attempt refused with a wait of 60 seconds, the own delay of 4,250 to 5,750 ms
      // gives way to the provider's, and the row is due 60,000 ms after the failure.
      planned.write.next_attempt_at_ms = saturating_add(
          failed_now, retry_delay_ms(held.row.op_id, held.row.revision, held.row.attempts, error.retry_after_ms));
      planned.outcome = MutationOutcome::Retryable;
      break;
    case Disposition::Conflicted:
      planned.write.status = "conflicted";
      planned.outcome = MutationOutcome::Conflicted;
      break;
    case Disposition::Permanent:
      planned.write.status = "permanent_failure";
      planned.outcome = MutationOutcome::Failed;
      break;
  }
  return planned;
}

// A store step of the sequence and the account's counts, read after it on
// the same connection when it succeeded.
template <class T>
struct ThenCounted {
  std::expected<T, std::string> step;
  // Starts as an error, so counts that were never read cannot be taken for zeros.
  std::expected<MutationCounts, std::string> counts = std::unexpected(std::string("not counted"));
};

// The step is an argument, so it has run and committed before the counting starts, and the counts
// include its effect.
template <class T>
std::expected<ThenCounted<T>, std::string> then_counted(db::Connection& conn, const std::string& account_id,
                                                        std::expected<T, std::string> step) {
  ThenCounted<T> out{std::move(step)};
  if (out.step) out.counts = count_mutations_in_connection(conn, account_id);
  return out;
}

// What follows a written outcome: a confirmed IMAP move records the
// target's new place (or forgets the old one when the new one is not
// proven), and the account's counts (read after the write) are recorded and
// published.
boost::asio::awaitable<std::expected<MutationOutcome, std::string>> finish_execution(
    std::string account_id, const HeldMutation& held, PlannedOutcome planned, bool written,
    std::expected<MutationCounts, std::string> counts) {
  // Stays Skipped when the write changed no row, which happens if the change was staged again or
  // parked during the remote step. The location is then left alone too, but the counts are still
  // published.
  MutationOutcome outcome = MutationOutcome::Skipped;
  if (written) {
    const ClaimedMutation& claimed = held.row;
    if (planned.write.confirmed && claimed.is_move() && is_imap_account(claimed.account_id)) {
      auto recorded = co_await record_moved_imap_location(claimed.account_id, claimed.target_kind,
                                                          claimed.message_id, planned.moved_to);
      if (!recorded) co_return std::unexpected(recorded.error());
      background_sync::spawn_worker(claimed.account_id);
      background_sync::wake_now(claimed.account_id);
    }
    outcome = planned.outcome;
  }
  // Looked at only after the location was recorded, so a failed count does not lose the new place
  // of a moved message.
  if (!counts) co_return std::unexpected(counts.error());
  record_and_publish(account_id, *counts);
  co_return outcome;
}

}  // namespace

// Works rows one at a time: claim, remote step, then one transaction that stores the outcome and
// claims the following row. A row moves from `waiting` to `held` when it is claimed alone, or goes
// straight to `held` when the shared transaction claimed it. Each row taken from `next` is
// reported once through `done`. The coroutine ends when neither variable has a row and `next`
// gives none.
boost::asio::awaitable<void> execute_mutation_sequence(std::string account_id, NextMutation next, MutationDone done) {
  const bool imap = is_imap_account(account_id);
  std::optional<DueMutation> waiting;  // given by `next`, to be claimed on its own
  std::optional<HeldMutation> held;    // claimed, its remote step still to run
  bool more = true;                    // whether `next` may be asked again
  // Once `done` has answered false, no further row is asked for. One that is already claimed is
  // still carried out and recorded, as it would otherwise sit in 'submitting' until its lease ran
  // out.
  auto take = [&]() -> std::optional<DueMutation> { return more ? next() : std::nullopt; };
  auto report = [&](const DueMutation& entry, const std::expected<MutationOutcome, std::string>& result) {
    if (!done(entry, result)) more = false;
  };

  while (true) {
    if (!held) {
      if (!waiting) waiting = take();
      if (!waiting) co_return;
      // Emptied as it is read, so the next turn of the loop does not take the same entry again.
      const DueMutation entry = *std::exchange(waiting, std::nullopt);
      auto claimed = co_await claim_alone(account_id, entry);
      if (!claimed) {
        report(entry, std::unexpected(claimed.error()));
        continue;
      }
      if (!*claimed) {
        report(entry, MutationOutcome::Skipped);
        continue;
      }
      held = HeldMutation{entry, std::move(**claimed)};
    }
    // Leaves `held` empty, so that the shared transaction below can put the following row there.
    const HeldMutation current = std::move(*std::exchange(held, std::nullopt));

    auto remote = co_await remote_step(current.row);
    const PlannedOutcome planned = plan_outcome(current, remote);

    // The outcome and the claim of the next row commit together; when that
    // transaction fails, neither is kept and both are done on their own.
    const std::optional<DueMutation> following = take();
    // Stays empty as long as the outcome is not stored: because there is no following row, or
    // because the shared transaction failed. The block further down then writes it alone.
    std::optional<std::expected<bool, std::string>> written;
    std::expected<MutationCounts, std::string> counts = std::unexpected(std::string("not counted"));
    std::optional<MutationOutcome> following_skipped;
    if (following) {
      const std::int64_t claim_now = now_ms();
      // Captures copies, since the body runs on a blocking thread. The clock was read just before,
      // so the following row's lease starts about now and not when the list was made.
      auto both = [write = planned.write, account_id, imap, entry = *following, claim_now](db::Connection& conn) {
        return then_counted(conn, account_id, step_combiner(conn).run(conn, {write, account_id, imap, entry, claim_now}));
      };
      auto ran = co_await db::spawn_db(both);
      // Merges two kinds of failure, the store thread's and the step's own, so that both take the
      // same fallback.
      std::expected<OutcomeAndClaim, std::string> combined =
          ran ? std::move(ran->step) : std::expected<OutcomeAndClaim, std::string>(std::unexpected(ran.error()));
      if (ran) counts = std::move(ran->counts);
      if (!combined) {
        logging::logger("pimo::mail_mutations")
            .warn("durable mutation outcome and next claim not combined op_id={} error={}", current.entry.op_id,
                  combined.error());
        // Rolled back, so the following row is not claimed. It goes through claim_alone on the
        // next turn, after the current outcome has been written by itself.
        waiting = following;
      } else {
        written = combined->outcome_written;
        // The following row is gone or staged again, or belongs to this account but was not due,
        // held elsewhere or parked. There is nothing to execute, and its skip is reported after
        // the current row.
        if (!combined->next || (combined->next->account_id == account_id && !combined->next_claimed)) {
          following_skipped = MutationOutcome::Skipped;
        } else if (combined->next->account_id != account_id) {
          // A row of another account was left unclaimed; claim_alone works out its provider from
          // the row itself.
          waiting = following;
        } else {
          ClaimedMutation row = std::move(*combined->next);
          // As in claim_alone: the record was read before the claim raised the stored number.
          row.attempts = saturating_add(row.attempts, 1);
          held = HeldMutation{*following, std::move(row)};
        }
      }
    }
    // For the last row, and after a failed shared transaction. It repeats only the store write,
    // never the remote step.
    if (!written) {
      auto alone = [write = planned.write, account_id](db::Connection& conn) {
        return then_counted(conn, account_id, record_execution_outcome(conn, write));
      };
      auto ran = co_await db::spawn_db(alone);
      written = ran ? std::move(ran->step) : std::expected<bool, std::string>(std::unexpected(ran.error()));
      if (ran) counts = std::move(ran->counts);
    }

    // The store refused the outcome even on its own, so the row stays 'submitting' and becomes due
    // again once its lease has run out.
    if (!*written) {
      report(current.entry, std::unexpected(written->error()));
    } else {
      auto finished = co_await finish_execution(account_id, current, planned, **written, std::move(counts));
      report(current.entry, finished);
    }
    // Last, so that `done` hears of the rows in the order in which `next` gave them.
    if (following_skipped) report(*following, *following_skipped);
  }
}

// One pass over a list read at the start, so a row that fails and becomes retryable meanwhile is
// not tried twice. The lambdas capture by reference, which holds because the sequence is awaited
// before this frame ends.
boost::asio::awaitable<std::expected<MutationProcessSummary, std::string>> process_due_mutations(
    std::string account_id) {
  const std::int64_t now = now_ms();
  auto list = [account_id, now](db::Connection& conn) { return list_due_mutations(conn, account_id, now); };
  auto due = co_await db::spawn_db(list);
  if (!due) co_return std::unexpected(due.error());

  MutationProcessSummary summary;
  std::optional<std::string> failure;  // the first store failure ends the pass
  std::size_t taken = 0;
  auto next = [&]() -> std::optional<DueMutation> {
    if (taken >= due->size()) return std::nullopt;
    return (*due)[taken++];
  };
  // After a store failure nothing more is added to the summary, which is then discarded in favour
  // of the error. A row that was already claimed may still report here.
  auto done = [&](const DueMutation&, const std::expected<MutationOutcome, std::string>& outcome) {
    if (failure) return false;
    if (!outcome) {
      failure = outcome.error();
      return false;
    }
    summary.add(*outcome);
    return true;
  };
  co_await execute_mutation_sequence(account_id, next, done);
  if (failure) co_return std::unexpected(*failure);
  co_return summary;
}

// Runs one row through the same sequence as a full pass. The result is Skipped until the row
// reports.
boost::asio::awaitable<std::expected<MutationOutcome, std::string>> execute_mutation(std::string account_id,
                                                                                    std::string op_id,
                                                                                    std::int64_t revision) {
  std::optional<DueMutation> one = DueMutation{std::move(op_id), revision};
  std::expected<MutationOutcome, std::string> result = MutationOutcome::Skipped;
  // Hands out the entry once and none from then on, which ends the sequence after a single row.
  auto next = [&one] { return std::exchange(one, std::nullopt); };
  auto done = [&result](const DueMutation&, const std::expected<MutationOutcome, std::string>& outcome) {
    result = outcome;
    return true;
  };
  co_await execute_mutation_sequence(std::move(account_id), next, done);
  co_return result;
}

boost::asio::awaitable<std::expected<MutationCounts, std::string>> count_mutations(std::string account_id) {
  auto count = [account_id](db::Connection& conn) { return count_mutations_in_connection(conn, account_id); };
  co_return co_await db::spawn_db(count);
}

// Updates the health record without an event; publish_mutation_counts does the reverse. Each
// counts anew, so the two can differ if the queue changes in between.
boost::asio::awaitable<std::expected<void, std::string>> record_mutation_counts(std::string account_id) {
  auto counts = co_await count_mutations(account_id);
  if (!counts) co_return std::unexpected(counts.error());
  record_counts(account_id, *counts);
  co_return std::expected<void, std::string>{};
}

boost::asio::awaitable<std::expected<void, std::string>> publish_mutation_counts(std::string account_id) {
  auto counts = co_await count_mutations(account_id);
  if (!counts) co_return std::unexpected(counts.error());
  events::emit_mutations_changed(account_id, counts->pending, counts->conflicted, counts->failed);
  co_return std::expected<void, std::string>{};
}

// ---- Queue commands ----------------------------------------------------------------

std::expected<std::string, errors::ErrorEnvelope> required_account_id(const json& params) {
  auto account = handler_support::read_trimmed_string(params, "accountId");
  if (!account) {
    return std::unexpected(errors::build_error(errors::DomainCode::ValidationFailed, "ACCOUNT_ID_REQUIRED", 400,
                                               "accountId required"));
  }
  return *account;
}

// `confirmed` and `retryable` belong to the run that just ended, while the three counts are read
// from the store now and describe the whole queue of the account.
boost::asio::awaitable<std::expected<json, errors::ErrorEnvelope>> queue_status(std::string account_id, bool refreshed,
                                                                               std::uint64_t confirmed,
                                                                               std::uint64_t retryable) {
  auto counts = co_await count_mutations(account_id);
  if (!counts) {
    co_return std::unexpected(errors::build_error(errors::DomainCode::LocalDbLocked, "MUTATION_QUEUE_UNAVAILABLE", 500,
                                                  counts.error()));
  }
  co_return json{{"accountId", account_id},
                 {"refreshed", refreshed},
                 {"confirmed", confirmed},
                 {"retryable", retryable},
                 {"pendingCount", counts->pending},
                 {"conflictedCount", counts->conflicted},
                 {"failedCount", counts->failed}};
}

// Makes the waiting rows due, runs one pass and reports the queue. `params` is a reference and is
// read only before the first await; later steps use the copied account id.
boost::asio::awaitable<handler_support::CoreResponseEnvelope> retry_mutations(const json& params) {
  auto account = required_account_id(params);
  if (!account) co_return handler_support::failure(std::move(account.error()));
  const std::string account_id = *account;
  const std::int64_t now = now_ms();
  auto schedule = [account_id, now](db::Connection& conn) { return schedule_mutation_retry(conn, account_id, now); };
  auto scheduled = co_await db::spawn_db(schedule);
  if (!scheduled) {
    co_return handler_support::store_failed(errors::DomainCode::LocalDbLocked, "MUTATION_RETRY_NOT_DURABLE",
                                            scheduled.error());
  }
  // Starts only after the new due times are stored, since the pass reads its list from there. It
  // takes at most kDueMutationsPerPass rows; what is left remains due for a later pass.
  auto pass = co_await process_due_mutations(account_id);
  if (!pass) {
    co_return handler_support::store_failed(errors::DomainCode::LocalDbLocked, "MUTATION_RETRY_FAILED", pass.error());
  }
  auto status = co_await queue_status(account_id, false, pass->confirmed, pass->retryable);
  if (!status) co_return handler_support::failure(std::move(status.error()));
  co_return handler_support::success(std::move(*status));
}

namespace {

// Complete only as data whose "reports" is a non-empty array of objects
// each with "ok" true.
bool refresh_completed(const json& data) {
  // An empty list of reports also counts as incomplete, so a refresh that did nothing does not let
  // the reconcile go on.
  if (!data.is_object()) return false;
  auto reports = data.find("reports");
  if (reports == data.end() || !reports->is_array() || reports->empty()) return false;
  for (const auto& report : *reports) {
    if (!report.is_object()) return false;
    auto ok = report.find("ok");
    if (ok == report.end() || !ok->is_boolean() || !ok->get<bool>()) return false;
  }
  return true;
}

}  // namespace

// The order carries the meaning: the mailbox is refreshed, interrupted moves are proven, and only
// then are due changes sent. A failure in one stage ends the command before the next one starts.
boost::asio::awaitable<handler_support::CoreResponseEnvelope> reconcile_mutations(const json& params) {
  auto account = required_account_id(params);
  if (!account) co_return handler_support::failure(std::move(account.error()));
  const std::string account_id = *account;

  json refresh_request = json::object();
  refresh_request["accountId"] = account_id;
  auto refresh = run_bootstrap_sync(std::move(refresh_request));
  const json refreshed = co_await std::move(refresh);
  if (!refresh_completed(refreshed)) {
    co_return handler_support::failure(errors::DomainCode::NetworkTimeout, "MUTATION_RECONCILE_REFRESH_FAILED", 503,
                                       "mailbox provider refresh did not complete");
  }

  // Runs before the pass reads its due list, so a move that the proof puts back in the queue as
  // due can go out in that same pass.
  auto proven = co_await recover_imap_moves(account_id, kDueMutationsPerPass);
  if (!proven) {
    logging::logger("pimo::mail_mutations")
        .warn("authoritative IMAP move proof failed account_id={} error={}", account_id, proven.error());
    co_return handler_support::failure(errors::DomainCode::NetworkTimeout, "MUTATION_RECONCILE_PROOF_FAILED", 503,
                                       "authoritative mutation proof did not complete");
  }
  // Starts from the proof's numbers and adds those of the pass: one move proven and two changes
  // sent give 3 confirmed.
  MutationProcessSummary totals = *proven;

  auto pass = co_await process_due_mutations(account_id);
  if (!pass) {
    co_return handler_support::store_failed(errors::DomainCode::LocalDbLocked, "MUTATION_RECONCILE_FAILED",
                                            pass.error());
  }
  totals.confirmed += pass->confirmed;
  totals.retryable += pass->retryable;
  totals.conflicted += pass->conflicted;
  totals.failed += pass->failed;

  if (auto recorded = co_await record_mutation_counts(account_id); !recorded) {
    co_return handler_support::store_failed(errors::DomainCode::LocalDbLocked, "MUTATION_RECONCILE_HEALTH_FAILED",
                                            recorded.error());
  }
  (void)co_await publish_mutation_counts(account_id);
  // Only a confirmed change has altered the mailbox on the server, so without one there is no
  // reason to wake the sync worker.
  if (totals.confirmed > 0) {
    background_sync::spawn_worker(account_id);
    background_sync::wake_now(account_id);
  }
  auto status = co_await queue_status(account_id, true, totals.confirmed, totals.retryable);
  if (!status) co_return handler_support::failure(std::move(status.error()));
  co_return handler_support::success(std::move(*status));
}

}  // namespace pimo::mail::mutations
