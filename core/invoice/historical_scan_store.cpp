/*
 * Keeps historical scans in SQLite: a run row, its shards (one account, folder and time window),
 * the extraction jobs it queues and the candidates that failed. Creating a run inserts its shards;
 * a worker then claims a due shard under a lease and commits a page or records a failure, and
 * roll_up_run_progress settles the run from the shards and jobs still open. Control actions change
 * the same rows, so the status columns are the shared state that every step checks before it
 * writes. Creation, control, claims, page commits and failures each run in one immediate
 * transaction, and the helpers named *_in_transaction rely on in_transaction having opened it.
 * Errors travel back as text inside StoreResult, while an empty optional means that nothing
 * matched and is no error.
 */
#include "core/invoice/historical_scan_store.h"

#include <algorithm>
#include <limits>
#include <set>

#include "core/db.h"

namespace pimo::invoice::historical_scan {

namespace {

using json = nlohmann::json;

// Puts the name of the step in front of the database text, so a step "insert scan run" with the
// text "disk full" reads "insert scan run: disk full".
std::string failed(std::string_view step, const db::DbError& e) { return std::string(step) + ": " + e.text(); }

// Steps a prepared statement to its end, handing each row to `each`.
template <class F>
StoreResult<void> for_rows(db::Statement& stmt, std::string_view step, F each) {
  // A step has three outcomes: an error, false at the end of the rows, or true with a row to read.
  // Rows handed over before an error stay in whatever the callback filled, so callers return the
  // error and drop that partial list.
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(failed(step, row.error()));
    if (!*row) return {};
    // The callback gets the statement itself, standing on the current row, so it has to take its
    // values before the next step moves on.
    each(stmt);
  }
}

// Immediate takes SQLite's write lock at the start. What the transaction bodies read, such as a
// twin run or a status, therefore can't be changed by another writer before they act on it, and no
// read lock has to be upgraded halfway.
StoreResult<db::Transaction> begin(db::Connection& conn) {
  auto tx = conn.begin(db::TxKind::Immediate);
  if (!tx) return std::unexpected(failed("begin", tx.error()));
  return std::move(*tx);
}

StoreResult<void> commit(db::Transaction& tx) {
  auto done = tx.commit();
  if (!done) return std::unexpected(db::commit_error_text(done.error()));
  return {};
}

// Keeps two cases apart: an unexpected value when the query fails, and an empty optional when
// there is no run with this id.
StoreResult<std::optional<std::string>> run_status(db::Connection& conn, const std::string& run_id) {
  auto status = conn.query_optional_text("SELECT status FROM invoice_scan_runs WHERE run_id = ?1", run_id);
  if (!status) return std::unexpected(failed("read scan run status", status.error()));
  return *status;
}

// One pending shard per account, window and folder, in that order; the
// number inserted.
StoreResult<std::int64_t> insert_shards(db::Connection& conn, const RunCreation& request, std::int64_t start,
                                        std::int64_t end) {
  // Used for an account that has no entry in the folder map. An account that has an entry with an
  // empty list gets no shard at all. requested_pairs applies the same fallback, and the two must
  // stay in step or a finished run would no longer be recognised as matching.
  static const std::vector<std::string> kInboxOnly{"inbox"};
  // The windows are worked out once and shared by all accounts. Two accounts with one folder each
  // over three windows give 2 * 3 * 1 = 6 shards.
  const auto windows = shard_ranges(start, end);
  std::int64_t inserted = 0;
  for (const auto& account : request.account_ids) {
    auto entry = request.folders.find(account);
    const auto& folders = entry == request.folders.end() ? kInboxOnly : entry->second;
    for (const auto& [s, e] : windows) {
      for (const auto& folder : folders) {
        // The parameter ?7 fills three columns, so a new shard is due at once. Status, attempts,
        // lease and counters aren't named here and come from the table's defaults.
        auto done = conn.execute(
            "INSERT INTO invoice_scan_shards (shard_id, run_id, account_id, folder, received_after_ms, "
            "received_before_ms, next_attempt_at_ms, created_at_ms, updated_at_ms) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?7)",
            new_id(kShardIdPrefix), request.run_id, account, folder, s, e, request.now_ms);
        // Shards already inserted by this call are not removed here; the error makes
        // in_transaction roll them back with the rest.
        if (!done) return std::unexpected(failed("insert scan shard", done.error()));
        ++inserted;
      }
    }
  }
  return inserted;
}

// Looks for a run in progress with the same scope, accounts and both time bounds. The accounts are
// compared as JSON text, so the same ids in another order or spacing don't match. A paused run
// counts as in progress, and the newest match wins.
StoreResult<std::optional<CreatedRun>> active_twin(db::Connection& conn, const RunCreation& r) {
  auto stmt = conn.prepare_cached(
      "SELECT run_id, status FROM invoice_scan_runs WHERE scope_id = ?1 AND account_ids_json = ?2 AND "
      "received_after_ms = ?3 AND received_before_ms = ?4 AND status IN ('queued', 'running', 'paused') "
      "ORDER BY created_at_ms DESC LIMIT 1");
  if (!stmt) return std::unexpected(failed("find active scan run", stmt.error()));
  stmt->bind_all(r.scope_id, r.account_ids_json, r.received_after_ms, r.received_before_ms);
  auto row = stmt->step();
  if (!row) return std::unexpected(failed("find active scan run", row.error()));
  if (!*row) return std::optional<CreatedRun>{};
  // The last field is false because the caller joins a run that exists and no shards were added;
  // create_in_transaction sets it to true when it queues work.
  return std::optional<CreatedRun>(CreatedRun{stmt->text_at(0), stmt->text_at(1), false});
}

// The account and folder pairs that insert_shards would create shards for. Being a set, it ignores
// order and duplicates, so it can be compared directly with the pairs read back from a finished
// run.
std::set<std::pair<std::string, std::string>> requested_pairs(const RunCreation& r) {
  std::set<std::pair<std::string, std::string>> pairs;
  for (const auto& account : r.account_ids) {
    auto entry = r.folders.find(account);
    if (entry == r.folders.end()) {
      pairs.emplace(account, "inbox");
      continue;
    }
    for (const auto& folder : entry->second) pairs.emplace(account, folder);
  }
  return pairs;
}

// Tries the cheapest answer first: join an active twin, then reuse or extend a finished run, and
// only then insert a new one. Old runs are purged before the lookups, so a run past its retention
// can't be picked for an extension.
StoreResult<CreatedRun> create_in_transaction(db::Connection& conn, const RunCreation& r) {
  // A completion time is set on finished and cancelled runs, so both age out here, while a run
  // without one is kept whatever its age. The subtraction saturates, so a very small now_ms can't
  // wrap round to a huge cutoff.
  auto purged = conn.execute(
      "DELETE FROM invoice_scan_runs WHERE completed_at_ms IS NOT NULL AND completed_at_ms < ?1",
      saturating_sub(r.now_ms, kPurgeAfterMs));
  if (!purged) return std::unexpected(failed("purge old scan runs", purged.error()));
  auto twin = active_twin(conn, r);
  if (!twin) return std::unexpected(twin.error());
  if (*twin) return **twin;

  // The run found starts at the same time and ends at or before the requested end, so at most a
  // stretch at the end is still to be scanned.
  auto terminal = resumable_terminal_run(conn, r.scope_id, r.account_ids_json, r.received_after_ms,
                                         r.received_before_ms);
  if (!terminal) return std::unexpected(terminal.error());
  if (*terminal) {
    auto pairs = run_folder_pairs(conn, (*terminal)->run_id);
    if (!pairs) return std::unexpected(pairs.error());
    const std::set<std::pair<std::string, std::string>> existing(pairs->begin(), pairs->end());
    // If the folders differ, the old run didn't cover what is asked now, and the code goes on to
    // insert a separate run.
    if (existing == requested_pairs(r)) {
      const auto& old = **terminal;
      // The lookup admits no run that ends later than the request, so this is the case of equal
      // ends: the range is already scanned, and the finished run is returned with its own status
      // and no new shards.
      if (old.received_before_ms >= r.received_before_ms) return CreatedRun{old.run_id, old.status, false};
      // A copy of the request in which just the run id changes, so that insert_shards hangs the
      // new shards on the old run. The id that came with the request goes unused.
      RunCreation extension = r;
      extension.run_id = old.run_id;
      // Covers just the part not scanned yet. If the old run went from 0 to 1000 and the request
      // asks for 0 to 1500, shards are added for 1000 to 1500 alone.
      auto added = insert_shards(conn, extension, old.received_before_ms, r.received_before_ms);
      if (!added) return std::unexpected(added.error());
      // Reopens the finished run. The status 'queued' lets claim_next_shard see the new shards,
      // and clearing completed_at_ms keeps the purge above from deleting the run while it works.
      // The other counters stay, so progress goes on from the earlier totals.
      auto updated = conn.execute(
          "UPDATE invoice_scan_runs SET received_before_ms = ?2, time_zone = ?3, status = 'queued', "
          "phase = 'enumerating', total_shards = total_shards + ?4, completed_at_ms = NULL, updated_at_ms = ?5 "
          "WHERE run_id = ?1",
          old.run_id, r.received_before_ms, r.time_zone, *added, r.now_ms);
      if (!updated) return std::unexpected(failed("extend scan run", updated.error()));
      return CreatedRun{old.run_id, std::string(kRunQueued), true};
    }
  }

  auto inserted = conn.execute(
      "INSERT INTO invoice_scan_runs (run_id, scope_id, account_ids_json, received_after_ms, received_before_ms, "
      "time_zone, status, phase, created_at_ms, updated_at_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'queued', 'enumerating', ?7, ?7)",
      r.run_id, r.scope_id, r.account_ids_json, r.received_after_ms, r.received_before_ms, r.time_zone, r.now_ms);
  if (!inserted) return std::unexpected(failed("insert scan run", inserted.error()));
  auto added = insert_shards(conn, r, r.received_after_ms, r.received_before_ms);
  if (!added) return std::unexpected(added.error());
  // The number of shards is known only after they are inserted, so it is written back to the run.
  // All of this is one transaction, so no other connection sees the run with its total still
  // unset.
  auto total = conn.execute("UPDATE invoice_scan_runs SET total_shards = ?2 WHERE run_id = ?1", r.run_id, *added);
  if (!total) return std::unexpected(failed("count scan shards", total.error()));
  return CreatedRun{r.run_id, std::string(kRunQueued), true};
}

// The jobs of a run carry its id in their job id ("extract_draft:history:"
// or "extract_draft:retry:", the run id, ":"), so they are found through
// the key's index by these two ranges (?2 to ?5) rather than by reading
// every job's payload; the payload still has to name the run (?1).
constexpr std::string_view kRunJobs =
    "((job_id >= ?2 AND job_id < ?3) OR (job_id >= ?4 AND job_id < ?5)) "
    "AND json_extract(payload, '$.scan_run_id') = ?1";

// Two half-open ranges of job ids. They are bound as ?2 to ?5 of kRunJobs in the order of the
// fields, after the run id as ?1.
struct RunJobRanges {
  std::string history_from, history_to, retry_from, retry_to;
};
// ";" is the character after ":".
RunJobRanges run_job_ranges(const std::string& run_id) {
  // The closing ":" keeps ids with a common start apart. For the run "r1" the range begins at
  // "extract_draft:history:r1:", and a job of the run "r10" sorts before that because "0" comes
  // before ":".
  return {"extract_draft:history:" + run_id + ":", "extract_draft:history:" + run_id + ";",
          "extract_draft:retry:" + run_id + ":", "extract_draft:retry:" + run_id + ";"};
}

// Every row of the run's jobs goes.
StoreResult<void> delete_run_jobs(db::Connection& conn, const std::string& run_id) {
  const auto r = run_job_ranges(run_id);
  auto done = conn.execute("DELETE FROM invoice_jobs WHERE " + std::string(kRunJobs), run_id, r.history_from,
                           r.history_to, r.retry_from, r.retry_to);
  if (!done) return std::unexpected(failed("delete scan run jobs", done.error()));
  return {};
}

StoreResult<std::int64_t> count(db::Connection& conn, std::string_view step, std::string_view sql,
                                const std::string& run_id) {
  auto n = conn.query_int64(sql, run_id);
  if (!n) return std::unexpected(failed(step, n.error()));
  return *n;
}

// Reopens the shards that failed for good in a run that is completed_with_errors. Without such
// shards, when just messages had failed, it changes nothing and returns the current status.
StoreResult<std::string> retry_failed_ranges(db::Connection& conn, const std::string& run_id,
                                             const std::string& current, std::int64_t now_ms) {
  auto n = count(conn, "count failed shards",
                 "SELECT COUNT(*) FROM invoice_scan_shards WHERE run_id = ?1 AND status = 'failed'", run_id);
  if (!n) return std::unexpected(n.error());
  if (*n == 0) return current;
  // The cursor is left alone, so a reopened shard goes on after its last committed page instead of
  // starting its window again. Attempts restart at 4, not 0, and claim_next_shard hands that count
  // to the worker.
  auto reopened = conn.execute(
      "UPDATE invoice_scan_shards SET status = 'pending', attempts = 4, next_attempt_at_ms = ?2, lease_until_ms = 0, "
      "last_error_code = NULL, updated_at_ms = ?2 WHERE run_id = ?1 AND status = 'failed'",
      run_id, now_ms);
  if (!reopened) return std::unexpected(failed("reopen failed shards", reopened.error()));
  // A final shard failure adds one to both completed_shards and failed_messages in
  // failure_in_transaction, and this takes it back. With 10 completed, 5 failed and 2 shards
  // reopened, 8 and 3 remain, and the error code stays set because 5 > 2. SQLite evaluates the
  // CASE on the values from before the update.
  auto run = conn.execute(
      "UPDATE invoice_scan_runs SET status = 'running', phase = 'enumerating', "
      "completed_shards = MAX(completed_shards - ?2, 0), failed_messages = MAX(failed_messages - ?2, 0), "
      "last_error_code = CASE WHEN failed_messages > ?2 THEN 'CANDIDATE_PROCESSING_FAILED' ELSE NULL END, "
      "completed_at_ms = NULL, updated_at_ms = ?3 WHERE run_id = ?1",
      run_id, *n, now_ms);
  if (!run) return std::unexpected(failed("reopen scan run", run.error()));
  return std::string(kRunRunning);
}

// Queues the recorded candidate failures of a run again and sets it back to processing. The caller
// has checked that there is at least one failure. The failure rows themselves are not deleted
// here.
StoreResult<std::string> retry_failed_candidates(db::Connection& conn, const std::string& run_id,
                                                 const std::string& current, std::int64_t failures,
                                                 std::int64_t now_ms) {
  // Shards cut off by the cancel become failed, since the run is about to go on without them. As
  // failed shards they make it end as completed_with_errors, from where retryFailedRanges can
  // reopen them; as cancelled ones they would count nowhere. COALESCE keeps a more exact code if
  // the shard already has one.
  if (current == kRunCancelled) {
    auto done = conn.execute(
        "UPDATE invoice_scan_shards SET status = 'failed', lease_until_ms = 0, "
        "last_error_code = COALESCE(last_error_code, 'CANCELLED'), updated_at_ms = ?2 "
        "WHERE run_id = ?1 AND status = 'cancelled'",
        run_id, now_ms);
    if (!done) return std::unexpected(failed("fail cancelled shards", done.error()));
  }
  // Counted after the change above, so shards that were just turned from cancelled to failed are
  // included. This number becomes the run's failed_messages below.
  auto n = count(conn, "count failed shards",
                 "SELECT COUNT(*) FROM invoice_scan_shards WHERE run_id = ?1 AND status = 'failed'", run_id);
  if (!n) return std::unexpected(n.error());
  // Old jobs go before the new ones are queued. History and retry jobs have different ids, so a
  // history job left over for the same message would stand beside its retry and the message would
  // be worked on twice.
  if (auto dropped = delete_run_jobs(conn, run_id); !dropped) return std::unexpected(dropped.error());
  auto queued = enqueue_failed_candidate_jobs(conn, run_id, now_ms);
  if (!queued) return std::unexpected(queued.error());
  if (*queued == 0) return current;
  // Takes the failed candidates out of the progress again. With 50 candidates and 3 failures,
  // processed_messages becomes 47 and recognized_invoices is capped at 47. failed_messages keeps
  // just the failed shards, because the messages are open once more.
  auto run = conn.execute(
      "UPDATE invoice_scan_runs SET status = 'running', phase = 'processing', "
      "processed_messages = MAX(candidate_messages - ?2, 0), "
      "recognized_invoices = MIN(MAX(recognized_invoices, 0), MAX(candidate_messages - ?2, 0)), "
      "failed_messages = ?3, "
      "last_error_code = CASE WHEN ?3 > 0 THEN COALESCE(last_error_code, 'CANCELLED') ELSE NULL END, "
      "completed_at_ms = NULL, updated_at_ms = ?4 WHERE run_id = ?1",
      run_id, failures, *n, now_ms);
  if (!run) return std::unexpected(failed("requeue scan candidates", run.error()));
  return std::string(kRunRunning);
}

// Applies one control action and returns the status the run has afterwards, or an empty optional
// if the run doesn't exist. An action that doesn't fit the current status is no error: the status
// stays, and just updated_at_ms moves.
StoreResult<std::optional<std::string>> control_in_transaction(db::Connection& conn, const std::string& run_id,
                                                               std::string_view action, std::int64_t now_ms) {
  auto status = run_status(conn, run_id);
  if (!status) return std::unexpected(status.error());
  if (!*status) return std::optional<std::string>{};
  const std::string current = **status;
  auto failures = count(conn, "count candidate failures",
                        "SELECT COUNT(*) FROM invoice_scan_candidate_failures WHERE run_id = ?1", run_id);
  if (!failures) return std::unexpected(failures.error());

  // Both retries apply under a condition of their own. When it isn't met, the code falls through
  // to the plain update below, where neither retry name changes the target.
  if (action == "retryFailedRanges" && current == kRunCompletedWithErrors)
    return retry_failed_ranges(conn, run_id, current, now_ms);
  if (action == "retryFailedCandidates" && *failures > 0)
    return retry_failed_candidates(conn, run_id, current, *failures, now_ms);

  std::string target = current;
  // Pausing forgets whether the run was queued or running, so resume leads to running in both
  // cases. A run that has completed, with or without errors, can't be cancelled.
  if (action == "pause" && (current == kRunQueued || current == kRunRunning)) target = kRunPaused;
  if (action == "resume" && current == kRunPaused) target = kRunRunning;
  if (action == "cancel" && current != kRunCompleted && current != kRunCompletedWithErrors) target = kRunCancelled;
  const bool cancelling = target == kRunCancelled;
  // Cancelling also sets the completion time, which makes the run subject to the purge of old runs
  // in create_in_transaction.
  auto updated = conn.execute(
      "UPDATE invoice_scan_runs SET status = ?2, updated_at_ms = ?3, "
      "completed_at_ms = CASE WHEN ?4 THEN ?3 ELSE completed_at_ms END WHERE run_id = ?1",
      run_id, target, now_ms, cancelling ? 1 : 0);
  if (!updated) return std::unexpected(failed("update scan run", updated.error()));
  // Closing the open shards stops further claims, and a worker still reading a page finds its
  // shard no longer running, so commit_in_transaction discards that page. Dropping the jobs keeps
  // candidates that were already queued from being extracted.
  if (cancelling) {
    auto shards = conn.execute(
        "UPDATE invoice_scan_shards SET status = 'cancelled', updated_at_ms = ?2 "
        "WHERE run_id = ?1 AND status IN ('pending', 'running')",
        run_id, now_ms);
    if (!shards) return std::unexpected(failed("cancel scan shards", shards.error()));
    if (auto dropped = delete_run_jobs(conn, run_id); !dropped) return std::unexpected(dropped.error());
  }
  return std::optional<std::string>(target);
}

// What a page commit has to know before it writes: the status of run and shard, and the run's
// candidate count from which the room left under the limit is worked out.
struct PageRead {
  std::string run_status;
  std::int64_t candidates = 0;
  std::string shard_status;
};

// Stores one page: queues its candidates, moves the shard's cursor and adds to the run's counters,
// all or nothing. Returns the run's status, or an empty optional when the page was discarded.
StoreResult<std::optional<std::string>> commit_in_transaction(db::Connection& conn, const std::string& run_id,
                                                              const std::string& shard_id,
                                                              const std::string& account_id, const ScanPage& page,
                                                              std::int64_t now_ms) {
  std::optional<PageRead> read;
  {
    // The join gives a row only if the shard belongs to this run. The enclosing block ends the
    // read statement before the updates begin.
    auto stmt = conn.prepare_cached(
        "SELECT r.status, r.candidate_messages, s.status FROM invoice_scan_runs r "
        "JOIN invoice_scan_shards s ON s.run_id = r.run_id WHERE r.run_id = ?1 AND s.shard_id = ?2");
    if (!stmt) return std::unexpected(failed("read scan page state", stmt.error()));
    stmt->bind_all(run_id, shard_id);
    auto row = stmt->step();
    if (!row) return std::unexpected(failed("read scan page state", row.error()));
    if (*row) read = PageRead{stmt->text_at(0), stmt->int64_at(1), stmt->text_at(2)};
  }
  // Pausing doesn't touch shards, so a page that arrives after a pause is still stored and its
  // work isn't lost. A page for a cancelled run or shard queues no jobs and adds to no counter.
  if (!read || read->run_status == kRunCancelled || read->shard_status != kShardRunning) {
    auto done = conn.execute(
        "UPDATE invoice_scan_shards SET status = 'cancelled', lease_until_ms = 0, updated_at_ms = ?2 "
        "WHERE shard_id = ?1",
        shard_id, now_ms);
    if (!done) return std::unexpected(failed("discard scan page", done.error()));
    return std::optional<std::string>{};
  }

  const auto page_candidates = static_cast<std::int64_t>(page.candidate_message_ids.size());
  // Room left under the limit, held at zero in case the run already stands above it. Suppose the
  // limit were 100 and 90 were counted, and a page brings 6 candidates and 7 failures: remaining
  // is 10, accepted 6, accepted_failures min(4, 7) = 4 and counted 10.
  const std::int64_t remaining = std::max<std::int64_t>(kCandidateLimit - read->candidates, 0);
  const std::int64_t accepted = std::min(remaining, page_candidates);
  // Failures share the limit with the candidates but come second, taking what room the candidates
  // leave. A negative count from the page is treated as zero.
  const std::int64_t accepted_failures = std::min(remaining - accepted, std::max<std::int64_t>(page.failed_candidates, 0));
  // Uses the untrimmed page numbers, so it also notices a page that overshoots. Hitting the limit
  // exactly counts as reached. The additions saturate, so huge counts can't wrap round to a small
  // sum.
  const bool limit_reached =
      saturating_add(saturating_add(read->candidates, page_candidates), page.failed_candidates) >= kCandidateLimit;
  const std::int64_t counted = accepted + accepted_failures;
  // A shard ends when its source has no further page or when the limit is reached; in the second
  // case it is completed although a cursor may be left.
  const bool done = !page.next_cursor || limit_reached;

  std::int64_t cut_off = 0;
  // The limit is for the whole run, so its other open shards stop too. Their number goes into
  // completed_shards, so that progress can reach the total: of 10 shards with 3 done, this one and
  // 6 cut off make 3 + 1 + 6 = 10.
  if (limit_reached) {
    auto cancelled = conn.execute(
        "UPDATE invoice_scan_shards SET status = 'cancelled', lease_until_ms = 0, updated_at_ms = ?3, "
        "last_error_code = 'CANDIDATE_LIMIT_REACHED' "
        "WHERE run_id = ?1 AND shard_id <> ?2 AND status IN ('pending', 'running')",
        run_id, shard_id, now_ms);
    if (!cancelled) return std::unexpected(failed("cancel shards past the candidate limit", cancelled.error()));
    cut_off = *cancelled;
  }
  // Takes the first accepted ids in page order. Accepted is at most the number of ids, so the
  // index stays in range.
  for (std::int64_t i = 0; i < accepted; ++i) {
    const auto& message_id = page.candidate_message_ids[static_cast<std::size_t>(i)];
    // Account and message go into the job id as hex, so a ":" inside them can't be taken for a
    // separator; "ab" becomes "6162". The same message found again in this run, perhaps in another
    // folder, gives the same id and leaves the queued job as it is.
    auto job = conn.execute(
        "INSERT INTO invoice_jobs (job_id, kind, payload, attempts, next_attempt_at_ms, created_at_ms, updated_at_ms) "
        "VALUES ('extract_draft:history:' || ?1 || ':' || lower(hex(?2)) || ':' || lower(hex(?3)), 'extract_draft', "
        "json_object('account_id', ?2, 'message_id', ?3, 'scan_run_id', ?1), 0, ?4, ?4, ?4) "
        "ON CONFLICT(job_id) DO NOTHING",
        run_id, account_id, message_id, now_ms);
    if (!job) return std::unexpected(failed("queue scan candidate", job.error()));
    // The job now stands for this message, so its outbox row goes. Both happen in one transaction,
    // so a rollback brings the row back together with the removal of the job.
    auto outbox = conn.execute("DELETE FROM invoice_scan_outbox WHERE account_id = ?1 AND message_id = ?2",
                               account_id, message_id);
    if (!outbox) return std::unexpected(failed("clear scan outbox row", outbox.error()));
  }
  // A stored page resets attempts, so the count covers failures in a row and not over the life of
  // the shard. An unfinished shard becomes pending without a lease and can be claimed again at
  // once, going on from the new cursor.
  auto shard = conn.execute(
      "UPDATE invoice_scan_shards SET cursor = ?2, status = ?3, attempts = 0, lease_until_ms = 0, "
      "examined_messages = examined_messages + ?4, candidate_messages = candidate_messages + ?5, "
      "updated_at_ms = ?6, last_error_code = NULL WHERE shard_id = ?1",
      shard_id, page.next_cursor, done ? kShardCompleted : kShardPending, page.examined, counted, now_ms);
  if (!shard) return std::unexpected(failed("record scan page on its shard", shard.error()));
  // Just 'queued' turns into 'running', so a pause set while the page was being read survives.
  // Reaching the limit outranks failed body fetches as the last error, and a page with neither
  // keeps the earlier code.
  auto run = conn.execute(
      "UPDATE invoice_scan_runs SET status = CASE WHEN status = 'queued' THEN 'running' ELSE status END, "
      "phase = 'enumerating', completed_shards = completed_shards + ?2, "
      "examined_messages = examined_messages + ?3, candidate_messages = candidate_messages + ?4, "
      "failed_messages = failed_messages + ?5, "
      "last_error_code = CASE WHEN ?6 THEN 'CANDIDATE_LIMIT_REACHED' WHEN ?5 > 0 THEN 'CANDIDATE_BODY_FETCH_FAILED' "
      "ELSE last_error_code END, updated_at_ms = ?7 WHERE run_id = ?1",
      run_id, (done ? 1 : 0) + cut_off, page.examined, counted, accepted_failures, limit_reached ? 1 : 0, now_ms);
  if (!run) return std::unexpected(failed("record scan page on its run", run.error()));
  // Repeats in code what the CASE on status in the update does, which saves reading the row again.
  // The two have to be changed together.
  const std::string status = read->run_status == kRunQueued ? std::string(kRunRunning) : read->run_status;
  return std::optional<std::string>(status);
}

// Records a failed attempt on the shard and, if that took effect, on its run. Returns the run's
// status afterwards, or an empty optional if there is no such run.
StoreResult<std::optional<std::string>> failure_in_transaction(db::Connection& conn, const std::string& shard_id,
                                                               const std::string& run_id, bool final_failure,
                                                               std::int64_t next_attempt_at_ms,
                                                               const std::string& code, std::int64_t now_ms) {
  // A failure that isn't final puts the shard back to pending until next_attempt_at_ms; a final
  // one makes it failed, which claims pass over. A cancelled shard is left alone, so a late
  // failure can't bring it back, and the run's counters stay as they are.
  auto shard = conn.execute(
      "UPDATE invoice_scan_shards SET status = ?3, attempts = attempts + 1, lease_until_ms = 0, "
      "next_attempt_at_ms = ?4, last_error_code = ?5, updated_at_ms = ?6 "
      "WHERE shard_id = ?1 AND run_id = ?2 AND status <> 'cancelled'",
      shard_id, run_id, final_failure ? kShardFailed : kShardPending, next_attempt_at_ms, code, now_ms);
  if (!shard) return std::unexpected(failed("record shard failure", shard.error()));
  if (*shard > 0) {
    // A final failure counts as one completed shard and one failed message. retry_failed_ranges
    // and scan_status_value rely on this when they subtract the failed shards again.
    auto run = conn.execute(
        "UPDATE invoice_scan_runs SET status = 'running', last_error_code = ?2, "
        "completed_shards = completed_shards + ?3, failed_messages = failed_messages + ?3, updated_at_ms = ?4 "
        "WHERE run_id = ?1 AND status NOT IN ('cancelled', 'paused')",
        run_id, code, final_failure ? 1 : 0, now_ms);
    if (!run) return std::unexpected(failed("record shard failure on its run", run.error()));
  }
  return run_status(conn, run_id);
}

// Runs the body between begin and commit and hands on its result. A result with an empty optional
// is a success and is committed, which the discarding of a page depends on. SQLite doesn't nest
// transactions, so a body must not call a function that opens its own.
template <class F>
auto in_transaction(db::Connection& conn, F body) -> decltype(body()) {
  auto tx = begin(conn);
  if (!tx) return std::unexpected(tx.error());
  auto result = body();
  if (!result) return result;  // the transaction rolls back when dropped
  if (auto done = commit(*tx); !done) return std::unexpected(done.error());
  return result;
}

// Reads by position, so the order must match the column list in load_run; a column added in the
// middle there shifts every index after it.
ScanRun read_run_row(const db::Statement& s) {
  ScanRun r;
  r.run_id = s.text_at(0);
  r.scope_id = s.text_at(1);
  r.account_ids_json = s.text_at(2);
  r.received_after_ms = s.int64_at(3);
  r.received_before_ms = s.int64_at(4);
  r.time_zone = s.text_at(5);
  r.status = s.text_at(6);
  r.phase = s.text_at(7);
  r.total_shards = s.int64_at(8);
  r.completed_shards = s.int64_at(9);
  r.examined_messages = s.int64_at(10);
  r.candidate_messages = s.int64_at(11);
  r.processed_messages = s.int64_at(12);
  r.recognized_invoices = s.int64_at(13);
  r.failed_messages = s.int64_at(14);
  r.last_error_code = s.optional_text_at(15);
  r.created_at_ms = s.int64_at(16);
  r.updated_at_ms = s.int64_at(17);
  r.completed_at_ms = s.optional_int64_at(18);
  return r;
}

// Reads by position as well; the order is that of the column list in load_shards.
ScanShard read_shard_row(const db::Statement& s) {
  ScanShard h;
  h.shard_id = s.text_at(0);
  h.run_id = s.text_at(1);
  h.account_id = s.text_at(2);
  h.folder = s.text_at(3);
  h.received_after_ms = s.int64_at(4);
  h.received_before_ms = s.int64_at(5);
  h.cursor = s.optional_text_at(6);
  h.status = s.text_at(7);
  h.attempts = s.int64_at(8);
  h.next_attempt_at_ms = s.int64_at(9);
  h.lease_until_ms = s.int64_at(10);
  h.examined_messages = s.int64_at(11);
  h.candidate_messages = s.int64_at(12);
  h.last_error_code = s.optional_text_at(13);
  h.created_at_ms = s.int64_at(14);
  h.updated_at_ms = s.int64_at(15);
  return h;
}

// The 14 columns that scan_status_value reads by index, the last being the number of failed
// shards. The text ends in a space because scan_status appends a WHERE or ORDER BY directly.
constexpr std::string_view kStatusColumns =
    "SELECT r.run_id, r.status, r.phase, r.received_after_ms, r.received_before_ms, r.total_shards, "
    "r.completed_shards, r.examined_messages, r.candidate_messages, r.processed_messages, r.recognized_invoices, "
    "r.failed_messages, r.last_error_code, "
    "(SELECT COUNT(*) FROM invoice_scan_shards s WHERE s.run_id = r.run_id AND s.status = 'failed') "
    "FROM invoice_scan_runs r ";

}  // namespace

// A run has a shard per window for the same account and folder, so DISTINCT brings these down to
// one pair. Shards count whatever their status.
StoreResult<std::vector<std::pair<std::string, std::string>>> run_folder_pairs(db::Connection& conn,
                                                                              const std::string& run_id) {
  auto stmt = conn.prepare_cached(
      "SELECT DISTINCT account_id, folder FROM invoice_scan_shards WHERE run_id = ?1 ORDER BY account_id, folder");
  if (!stmt) return std::unexpected(failed("list scan run folders", stmt.error()));
  stmt->bind_all(run_id);
  std::vector<std::pair<std::string, std::string>> pairs;
  auto done = for_rows(*stmt, "list scan run folders",
                       [&](db::Statement& s) { pairs.emplace_back(s.text_at(0), s.text_at(1)); });
  if (!done) return std::unexpected(done.error());
  return pairs;
}

// Finds a finished run that can be extended at its end: the start must be equal, and the old end
// may not lie after the new one. Among several, the one reaching furthest is taken, as it leaves
// the least to scan. Cancelled runs are not considered.
StoreResult<std::optional<TerminalRun>> resumable_terminal_run(db::Connection& conn, const std::string& scope_id,
                                                               const std::string& account_ids_json,
                                                               std::int64_t start, std::int64_t end) {
  auto stmt = conn.prepare_cached(
      "SELECT run_id, status, received_before_ms FROM invoice_scan_runs WHERE scope_id = ?1 AND "
      "account_ids_json = ?2 AND received_after_ms = ?3 AND received_before_ms <= ?4 AND "
      "status IN ('completed', 'completed_with_errors') "
      "ORDER BY received_before_ms DESC, updated_at_ms DESC LIMIT 1");
  if (!stmt) return std::unexpected(failed("find finished scan run", stmt.error()));
  stmt->bind_all(scope_id, account_ids_json, start, end);
  auto row = stmt->step();
  if (!row) return std::unexpected(failed("find finished scan run", row.error()));
  if (!*row) return std::optional<TerminalRun>{};
  return std::optional<TerminalRun>(TerminalRun{stmt->text_at(0), stmt->text_at(1), stmt->int64_at(2)});
}

// Lookup and insert share one write transaction, so of two equal requests arriving together the
// second finds the first one's run as its active twin.
StoreResult<CreatedRun> create_or_resume_run(db::Connection& conn, const RunCreation& request) {
  return in_transaction(conn, [&] { return create_in_transaction(conn, request); });
}

StoreResult<json> scan_status_value(const db::Statement& row) {
  // Guards the reads by index below against a statement not built from kStatusColumns, since
  // reading a column past the end is undefined in SQLite.
  if (row.column_count() < 14) return std::unexpected("scan status row has " + std::to_string(row.column_count()) +
                                                      " columns instead of 14");
  const std::int64_t failed_total = row.int64_at(11);
  const std::int64_t failed_shards = row.int64_at(13);
  json status = json::object();
  status["runId"] = row.text_at(0);
  status["status"] = row.text_at(1);
  status["phase"] = row.text_at(2);
  status["receivedAfterMs"] = row.int64_at(3);
  status["receivedBeforeMs"] = row.int64_at(4);
  status["totalShards"] = row.int64_at(5);
  status["completedShards"] = row.int64_at(6);
  status["examined"] = row.int64_at(7);
  status["candidates"] = row.int64_at(8);
  status["processed"] = row.int64_at(9);
  status["recognized"] = row.int64_at(10);
  status["failed"] = failed_total;
  status["failedShardCount"] = failed_shards;
  // The stored total includes one for each failed shard, so those come off to leave the messages.
  // A total of 7 with 2 failed shards gives 5; the subtraction saturates at the limits of the
  // integer type.
  status["failedMessageCount"] = saturating_sub(failed_total, failed_shards);
  const auto code = row.optional_text_at(12);
  // Without a code the key is still written, as null, so readers find the same keys in each status
  // object.
  status["lastErrorCode"] = code ? json(*code) : json(nullptr);
  return status;
}

// Lists up to 100 failed candidates, latest change first, with the message id deciding between
// equal times. The left join keeps a failure whose mail isn't stored; its thread, sender and
// subject are then null.
StoreResult<json> failed_candidate_messages_value(db::Connection& conn, const std::string& run_id) {
  auto stmt = conn.prepare_cached(
      "SELECT f.account_id, f.message_id, m.thread_id, m.sender_email, m.subject, f.failure_class "
      "FROM invoice_scan_candidate_failures f LEFT JOIN mail_messages m "
      "ON m.account_id = f.account_id AND m.message_id = f.message_id "
      "WHERE f.run_id = ?1 ORDER BY f.updated_at_ms DESC, f.message_id ASC LIMIT 100");
  if (!stmt) return std::unexpected(failed("list failed scan candidates", stmt.error()));
  stmt->bind_all(run_id);
  json list = json::array();
  auto or_null = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
  auto done = for_rows(*stmt, "list failed scan candidates", [&](db::Statement& s) {
    list.push_back(json{{"accountId", s.text_at(0)},
                        {"messageId", s.text_at(1)},
                        {"threadId", or_null(s.optional_text_at(2))},
                        {"sender", or_null(s.optional_text_at(3))},
                        {"subject", or_null(s.optional_text_at(4))},
                        {"failureClass", s.text_at(5)}});
  });
  if (!done) return std::unexpected(done.error());
  return list;
}

// Builds the status object of the named run or, without an id, of the run that most needs a look.
// An empty optional means that the id is unknown or that there are no runs.
StoreResult<std::optional<json>> scan_status(db::Connection& conn, const std::optional<std::string>& run_id) {
  // Without an id, a run with recorded candidate failures comes first, even before one in
  // progress; then active, completed with errors, completed and cancelled runs. Within a group the
  // latest change wins. So a finished run with one failed candidate is shown ahead of a running
  // one without failures.
  const std::string sql =
      std::string(kStatusColumns) +
      (run_id ? "WHERE r.run_id = ?1"
              : "ORDER BY CASE WHEN EXISTS (SELECT 1 FROM invoice_scan_candidate_failures f WHERE f.run_id = r.run_id) "
                "THEN 0 WHEN r.status IN ('queued', 'running', 'paused') THEN 1 "
                "WHEN r.status = 'completed_with_errors' THEN 2 WHEN r.status = 'completed' THEN 3 "
                "WHEN r.status = 'cancelled' THEN 4 ELSE 5 END, r.updated_at_ms DESC LIMIT 1");
  // The text is one of two fixed strings and the id is bound, not written into it, so the
  // statement cache needs two entries at most for this query.
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(failed("read scan status", stmt.error()));
  if (run_id) stmt->bind_all(*run_id);
  auto row = stmt->step();
  if (!row) return std::unexpected(failed("read scan status", row.error()));
  if (!*row) return std::optional<json>{};
  auto status = scan_status_value(*stmt);
  if (!status) return std::unexpected(status.error());
  // The id is taken from the status just built, because without a requested id the row itself
  // decides which run it is, and the failures have to belong to that run.
  const auto id = status->find("runId");
  if (id == status->end() || !id->is_string()) return std::unexpected("invoice scan status omitted runId");
  const std::string found = id->get<std::string>();
  auto failures = failed_candidate_messages_value(conn, found);
  if (!failures) return std::unexpected(failures.error());
  (*status)["failedCandidateMessages"] = std::move(*failures);
  return std::optional<json>(std::move(*status));
}

// The names are matched exactly, including case. control_run treats an unknown action as one that
// changes no status and reports no error, so a caller that wants to reject it has to ask here
// first.
bool is_control_action(std::string_view action) {
  return action == "pause" || action == "resume" || action == "cancel" || action == "retryFailedRanges" ||
         action == "retryFailedCandidates";
}

StoreResult<std::optional<std::string>> control_run(db::Connection& conn, const std::string& run_id,
                                                    std::string_view action, std::int64_t now_ms) {
  return in_transaction(conn, [&] { return control_in_transaction(conn, run_id, action, now_ms); });
}

// Queues a job for each recorded failure of the run and returns how many rows were inserted or
// reset. It opens no transaction, because retry_failed_candidates calls it inside one.
StoreResult<std::int64_t> enqueue_failed_candidate_jobs(db::Connection& conn, const std::string& run_id,
                                                        std::int64_t now_ms) {
  // A retry job that already exists is made fresh instead of doubled: attempts go to 0, it is due
  // now and its last error is cleared, while created_at_ms stays. The WHERE clause also keeps
  // SQLite from reading ON CONFLICT as the condition of a join.
  auto done = conn.execute(
      "INSERT INTO invoice_jobs (job_id, kind, payload, attempts, next_attempt_at_ms, created_at_ms, updated_at_ms, "
      "last_error) "
      "SELECT 'extract_draft:retry:' || ?1 || ':' || hex(account_id) || ':' || hex(message_id), 'extract_draft', "
      "json_object('account_id', account_id, 'message_id', message_id, 'scan_run_id', ?1), 0, ?2, ?2, ?2, NULL "
      "FROM invoice_scan_candidate_failures WHERE run_id = ?1 AND true "
      "ON CONFLICT(job_id) DO UPDATE SET payload = excluded.payload, attempts = 0, "
      "next_attempt_at_ms = excluded.next_attempt_at_ms, updated_at_ms = excluded.updated_at_ms, last_error = NULL",
      run_id, now_ms);
  if (!done) return std::unexpected(failed("requeue failed scan candidates", done.error()));
  return *done;
}

// Hands out one due shard and marks it running with a lease in the same statement, so two workers
// can't get it at once. An empty optional means that nothing is due. The excluded accounts must be
// a JSON array, and "[]" excludes none.
StoreResult<std::optional<ClaimedShard>> claim_next_shard(db::Connection& conn, std::int64_t now_ms,
                                                          const std::string& excluded_accounts_json) {
  auto claim = [&]() -> StoreResult<std::optional<ClaimedShard>> {
    // A running shard can be taken over once its lease has run out: with a lease until 5000 it is
    // free at 5000 but not at 4999. Later time windows go first, then older shards. A null in the
    // excluded array would make NOT IN true for no account, and nothing would be claimed.
    auto stmt = conn.prepare_cached(
        "UPDATE invoice_scan_shards SET status = 'running', lease_until_ms = ?2, updated_at_ms = ?1 "
        "WHERE shard_id = (SELECT s.shard_id FROM invoice_scan_shards s "
        "JOIN invoice_scan_runs r ON r.run_id = s.run_id "
        "WHERE r.status IN ('queued', 'running') AND s.status IN ('pending', 'running') "
        "AND s.next_attempt_at_ms <= ?1 AND (s.status = 'pending' OR s.lease_until_ms <= ?1) "
        "AND s.account_id NOT IN (SELECT value FROM json_each(?3)) "
        "ORDER BY s.received_before_ms DESC, s.created_at_ms ASC LIMIT 1) "
        "AND status IN ('pending', 'running') AND (status = 'pending' OR lease_until_ms <= ?1) "
        "RETURNING shard_id, run_id, account_id, folder, received_after_ms, received_before_ms, cursor, attempts");
    if (!stmt) return std::unexpected(failed("claim scan shard", stmt.error()));
    stmt->bind_all(now_ms, saturating_add(now_ms, kLeaseMs), excluded_accounts_json);
    auto row = stmt->step();
    if (!row) return std::unexpected(failed("claim scan shard", row.error()));
    if (!*row) return std::optional<ClaimedShard>{};
    // Filled by position in the order of the RETURNING list. Attempts is the count from before
    // this claim, since claiming doesn't raise it.
    ClaimedShard shard{stmt->text_at(0),          stmt->text_at(1),      stmt->text_at(2),
                       stmt->text_at(3),          stmt->int64_at(4),     stmt->int64_at(5),
                       stmt->optional_text_at(6), stmt->int64_at(7)};
    // One more step runs the UPDATE to its end, so an error that shows up there still rolls the
    // claim back. No second row is expected, as the subquery yields one shard id.
    auto rest = stmt->step();
    if (!rest) return std::unexpected(failed("claim scan shard", rest.error()));
    return std::optional<ClaimedShard>(std::move(shard));
  };
  return in_transaction(conn, claim);
}

// Moves the lease on while a worker is busy with a long page. False means that the shard is no
// longer running, or that its run was paused, cancelled or finished. The check and the change are
// one statement and so need no transaction around them.
StoreResult<bool> renew_shard_lease(db::Connection& conn, const std::string& shard_id, const std::string& run_id,
                                    std::int64_t now_ms) {
  auto done = conn.execute(
      "UPDATE invoice_scan_shards SET lease_until_ms = ?3, updated_at_ms = ?4 "
      "WHERE shard_id = ?1 AND run_id = ?2 AND status = 'running' AND EXISTS "
      "(SELECT 1 FROM invoice_scan_runs r WHERE r.run_id = ?2 AND r.status IN ('queued', 'running'))",
      shard_id, run_id, saturating_add(now_ms, kLeaseMs), now_ms);
  if (!done) return std::unexpected(failed("renew scan shard lease", done.error()));
  return *done == 1;
}

StoreResult<std::optional<std::string>> commit_shard_page(db::Connection& conn, const std::string& run_id,
                                                          const std::string& shard_id, const std::string& account_id,
                                                          const ScanPage& page, std::int64_t now_ms) {
  return in_transaction(conn,
                        [&] { return commit_in_transaction(conn, run_id, shard_id, account_id, page, now_ms); });
}

// The time of the next attempt is stored for a final failure too, but has no effect then, because
// claims look at pending and running shards alone.
StoreResult<std::optional<std::string>> store_shard_failure(db::Connection& conn, const std::string& shard_id,
                                                            const std::string& run_id, bool final_failure,
                                                            std::int64_t next_attempt_at_ms,
                                                            const std::string& failure_code, std::int64_t now_ms) {
  return in_transaction(conn, [&] {
    return failure_in_transaction(conn, shard_id, run_id, final_failure, next_attempt_at_ms, failure_code, now_ms);
  });
}

// Works out from the open shards and jobs whether the run is enumerating, processing or finished,
// and stores that. Returns the status found in the row afterwards, or an empty optional for an
// unknown run.
StoreResult<std::optional<std::string>> roll_up_run_progress(db::Connection& conn, const std::string& run_id,
                                                             std::int64_t now_ms) {
  auto stmt = conn.prepare_cached(
      "SELECT (SELECT COUNT(*) FROM invoice_scan_shards WHERE run_id = ?1 AND status IN ('pending', 'running')), "
      "(SELECT COUNT(*) FROM invoice_scan_shards WHERE run_id = ?1 AND status = 'failed'), "
      // Whether any job of the run is left decides; the first one found
      // answers, so settling after each of many jobs stays cheap.
      "EXISTS (SELECT 1 FROM invoice_jobs WHERE " + std::string(kRunJobs) + "), "
      "(SELECT COALESCE(MAX(failed_messages), 0) FROM invoice_scan_runs WHERE run_id = ?1)");
  if (!stmt) return std::unexpected(failed("count scan run progress", stmt.error()));
  const auto ranges = run_job_ranges(run_id);
  stmt->bind_all(run_id, ranges.history_from, ranges.history_to, ranges.retry_from, ranges.retry_to);
  auto row = stmt->step();
  if (!row) return std::unexpected(failed("count scan run progress", row.error()));
  // The SELECT consists of scalar subqueries without a FROM, so it yields exactly one row even for
  // an unknown run, and the columns can be read without testing for a row.
  const std::int64_t active = stmt->int64_at(0);
  const std::int64_t failed_shards = stmt->int64_at(1);
  const std::int64_t open_jobs = stmt->int64_at(2);
  const std::int64_t failed_messages = stmt->int64_at(3);
  // Ends the read before the update below uses the same connection; the four counts were copied
  // out first because the row is gone after this.
  stmt->reset();
  // Open shards mean enumerating, whatever jobs there are; jobs alone mean processing; with
  // neither left the run is finished. No open shard, no job and one failed shard gives
  // completed_with_errors.
  std::string_view status = kRunRunning;
  std::string_view phase = kPhaseEnumerating;
  if (active == 0 && open_jobs > 0) phase = kPhaseProcessing;
  if (active == 0 && open_jobs == 0) {
    status = failed_shards > 0 || failed_messages > 0 ? kRunCompletedWithErrors : kRunCompleted;
    phase = kPhaseCompleted;
  }
  const bool finished = status != kRunRunning;
  // The condition on status keeps a paused, cancelled or finished run as it is, even if its last
  // job has just ended. A completion without errors clears the last error code, while one with
  // errors keeps it.
  auto updated = conn.execute(
      "UPDATE invoice_scan_runs SET status = ?2, phase = ?3, updated_at_ms = ?4, "
      "last_error_code = CASE WHEN ?2 = 'completed' THEN NULL ELSE last_error_code END, "
      "completed_at_ms = CASE WHEN ?5 THEN ?4 ELSE completed_at_ms END "
      "WHERE run_id = ?1 AND status IN ('queued', 'running')",
      run_id, status, phase, now_ms, finished ? 1 : 0);
  if (!updated) return std::unexpected(failed("settle scan run", updated.error()));
  // Read again instead of returning the value computed above, since the update may have matched no
  // row and the stored status can be a different one.
  return run_status(conn, run_id);
}

StoreResult<std::vector<std::string>> active_run_ids(db::Connection& conn) {
  auto stmt = conn.prepare_cached("SELECT run_id FROM invoice_scan_runs WHERE status IN ('queued', 'running')");
  if (!stmt) return std::unexpected(failed("list active scan runs", stmt.error()));
  std::vector<std::string> ids;
  auto done = for_rows(*stmt, "list active scan runs", [&](db::Statement& s) { ids.push_back(s.text_at(0)); });
  if (!done) return std::unexpected(done.error());
  return ids;
}

// The earliest time at which a shard could be claimed, following the conditions of
// claim_next_shard. A running shard counts from the later of its next attempt and the end of its
// lease: next attempt 1000 and lease until 2500 give 2500, which comes before a pending shard due
// at 3000.
StoreResult<std::optional<std::int64_t>> next_due_at(db::Connection& conn) {
  auto stmt = conn.prepare_cached(
      "SELECT MIN(CASE WHEN s.status = 'running' THEN MAX(s.next_attempt_at_ms, s.lease_until_ms) "
      "ELSE s.next_attempt_at_ms END) FROM invoice_scan_shards s JOIN invoice_scan_runs r ON r.run_id = s.run_id "
      "WHERE r.status IN ('queued', 'running') AND s.status IN ('pending', 'running')");
  if (!stmt) return std::unexpected(failed("read next scan due time", stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(failed("read next scan due time", row.error()));
  if (!*row) return std::optional<std::int64_t>{};
  // MIN over no shards still yields a row, but with NULL in it, which comes out as an empty
  // optional: nothing is waiting.
  return stmt->optional_int64_at(0);
}

StoreResult<std::optional<ScanRun>> load_run(db::Connection& conn, const std::string& run_id) {
  auto stmt = conn.prepare_cached(
      "SELECT run_id, scope_id, account_ids_json, received_after_ms, received_before_ms, time_zone, status, phase, "
      "total_shards, completed_shards, examined_messages, candidate_messages, processed_messages, "
      "recognized_invoices, failed_messages, last_error_code, created_at_ms, updated_at_ms, completed_at_ms "
      "FROM invoice_scan_runs WHERE run_id = ?1");
  if (!stmt) return std::unexpected(failed("load scan run", stmt.error()));
  stmt->bind_all(run_id);
  auto row = stmt->step();
  if (!row) return std::unexpected(failed("load scan run", row.error()));
  if (!*row) return std::optional<ScanRun>{};
  return std::optional<ScanRun>(read_run_row(*stmt));
}

// Returns the shards of every status, latest window first, which is also the order in which claims
// prefer them. An unknown run gives an empty list and no error.
StoreResult<std::vector<ScanShard>> load_shards(db::Connection& conn, const std::string& run_id) {
  auto stmt = conn.prepare_cached(
      "SELECT shard_id, run_id, account_id, folder, received_after_ms, received_before_ms, cursor, status, attempts, "
      "next_attempt_at_ms, lease_until_ms, examined_messages, candidate_messages, last_error_code, created_at_ms, "
      "updated_at_ms FROM invoice_scan_shards WHERE run_id = ?1 ORDER BY received_before_ms DESC, account_id, "
      "folder");
  if (!stmt) return std::unexpected(failed("load scan shards", stmt.error()));
  stmt->bind_all(run_id);
  std::vector<ScanShard> shards;
  auto done = for_rows(*stmt, "load scan shards", [&](db::Statement& s) { shards.push_back(read_shard_row(s)); });
  if (!done) return std::unexpected(done.error());
  return shards;
}

// Reads the full list of failures, unlike failed_candidate_messages_value, which stops at 100 and
// adds details of the mail.
StoreResult<std::vector<CandidateFailure>> load_candidate_failures(db::Connection& conn, const std::string& run_id) {
  auto stmt = conn.prepare_cached(
      "SELECT run_id, account_id, message_id, failure_class, created_at_ms, updated_at_ms "
      "FROM invoice_scan_candidate_failures WHERE run_id = ?1 ORDER BY updated_at_ms DESC, message_id");
  if (!stmt) return std::unexpected(failed("load scan candidate failures", stmt.error()));
  stmt->bind_all(run_id);
  std::vector<CandidateFailure> rows;
  auto done = for_rows(*stmt, "load scan candidate failures", [&](db::Statement& s) {
    rows.push_back({s.text_at(0), s.text_at(1), s.text_at(2), s.text_at(3), s.int64_at(4), s.int64_at(5)});
  });
  if (!done) return std::unexpected(done.error());
  return rows;
}

}  // namespace pimo::invoice::historical_scan
