// The store side of historical invoice scans: creating, reusing and
// extending runs, the status query and the control actions, and what the
// loop and its shard tasks write while a run is processed (claims, lease
// renewals, page commits, failures, roll-ups). Every function runs on the
// connection it is given, inside a store operation; a failure is the
// database's text, and a function marked "one transaction" rolls back on
// failure.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/invoice/historical_scan.h"

namespace pimo::db {
class Connection;
class Statement;
}  // namespace pimo::db

namespace pimo::invoice::historical_scan {

template <class T>
using StoreResult = std::expected<T, std::string>;

// What a scan start asks for.
struct RunCreation {
  std::string run_id;
  std::string scope_id = "personal";
  std::vector<std::string> account_ids;  // sorted, no duplicates
  std::string account_ids_json;
  std::int64_t received_after_ms = 0;
  std::int64_t received_before_ms = 0;
  std::string time_zone = "UTC";
  // The folder keys of each account; "inbox" alone for an account without
  // an entry.
  std::map<std::string, std::vector<std::string>> folders;
  std::int64_t now_ms = 0;
};

struct CreatedRun {
  std::string run_id;
  std::string status;
  bool changed = false;
  bool operator==(const CreatedRun&) const = default;
};

// A finished run that a scan start may extend.
struct TerminalRun {
  std::string run_id;
  std::string status;
  std::int64_t received_before_ms = 0;
  bool operator==(const TerminalRun&) const = default;
};

// The distinct (account, folder) pairs of the run's shards.
StoreResult<std::vector<std::pair<std::string, std::string>>> run_folder_pairs(db::Connection& conn,
                                                                              const std::string& run_id);
// The finished run of the same scope, account list text and start whose end
// is not after `end`, the latest end first.
StoreResult<std::optional<TerminalRun>> resumable_terminal_run(db::Connection& conn, const std::string& scope_id,
                                                               const std::string& account_ids_json,
                                                               std::int64_t start, std::int64_t end);

// One transaction: the purge of runs finished 90 days ago, then an active
// twin of the request, a finished run extended, or a new run with its
// shards.
StoreResult<CreatedRun> create_or_resume_run(db::Connection& conn, const RunCreation& request);

// The status object of a row of the status query (without the failed
// candidates).
StoreResult<nlohmann::json> scan_status_value(const db::Statement& row);
// The run's failed candidates, newest failure first, at most 100.
StoreResult<nlohmann::json> failed_candidate_messages_value(db::Connection& conn, const std::string& run_id);
// The status object of the run, or of the run that comes first by rank
// without one; none when no run matches.
StoreResult<std::optional<nlohmann::json>> scan_status(db::Connection& conn, const std::optional<std::string>& run_id);

// Whether `action` is one of "pause", "resume", "cancel",
// "retryFailedRanges", "retryFailedCandidates".
bool is_control_action(std::string_view action);
// One transaction: the run's status after the action, none when the run
// does not exist.
StoreResult<std::optional<std::string>> control_run(db::Connection& conn, const std::string& run_id,
                                                    std::string_view action, std::int64_t now_ms);
// One job per candidate failure of the run, due now, attempts 0; the rows
// written.
StoreResult<std::int64_t> enqueue_failed_candidate_jobs(db::Connection& conn, const std::string& run_id,
                                                        std::int64_t now_ms);

// One statement: the due shard with the newest window, leased until now +
// 300,000 ms; accounts in the JSON array text are skipped.
StoreResult<std::optional<ClaimedShard>> claim_next_shard(db::Connection& conn, std::int64_t now_ms,
                                                          const std::string& excluded_accounts_json);
// True when the running shard of an active run got a new lease end.
StoreResult<bool> renew_shard_lease(db::Connection& conn, const std::string& shard_id, const std::string& run_id,
                                    std::int64_t now_ms);
// One transaction: the page's jobs and counters under the run's candidate
// limit; the run's status ("queued" read as "running"), none when the page
// was discarded (run cancelled or shard no longer running).
StoreResult<std::optional<std::string>> commit_shard_page(db::Connection& conn, const std::string& run_id,
                                                          const std::string& shard_id, const std::string& account_id,
                                                          const ScanPage& page, std::int64_t now_ms);
// One transaction: the failure on the shard (never a cancelled one) and on
// its run; the run's status, none when the run is gone.
StoreResult<std::optional<std::string>> store_shard_failure(db::Connection& conn, const std::string& shard_id,
                                                            const std::string& run_id, bool final_failure,
                                                            std::int64_t next_attempt_at_ms,
                                                            const std::string& failure_code, std::int64_t now_ms);
// Settles a queued or running run; the run's status, none when it is gone.
StoreResult<std::optional<std::string>> roll_up_run_progress(db::Connection& conn, const std::string& run_id,
                                                             std::int64_t now_ms);
// Ids of the runs that are "queued" or "running".
StoreResult<std::vector<std::string>> active_run_ids(db::Connection& conn);
// The earliest due time of a pending or running shard of an active run.
StoreResult<std::optional<std::int64_t>> next_due_at(db::Connection& conn);

// Readers of single rows (tests and tools).
StoreResult<std::optional<ScanRun>> load_run(db::Connection& conn, const std::string& run_id);
StoreResult<std::vector<ScanShard>> load_shards(db::Connection& conn, const std::string& run_id);
StoreResult<std::vector<CandidateFailure>> load_candidate_failures(db::Connection& conn, const std::string& run_id);

}  // namespace pimo::invoice::historical_scan
