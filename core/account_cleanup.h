// Account cleanup: the records of the cleanup ledger, the work still to be
// done for removed accounts.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/environment.h"
#include "core/record.h"
#include "core/runtime.h"

namespace pimo::account_cleanup {

// The open cleanup of one removed account. snake_case keys; unknown keys are
// skipped.
struct AccountCleanupTask {
  std::string account_id;
  bool purge_mail_data = false;
  bool refresh_token_pending = false;
  bool access_token_pending = false;
  bool imap_password_pending = false;
  bool tencent_admin_pending = true;  // absent in a stored task: still open
  bool mail_data_pending = false;
  std::int64_t created_at_ms = 0;
  std::int64_t updated_at_ms = 0;
  std::uint32_t attempts = 0;
  std::vector<std::string> last_failure_steps;

  // The names of the steps still open, in step order: "refreshToken",
  // "accessToken", "imapPassword", "tencentAdminCredential", "mailData".
  std::vector<std::string> pending_steps() const;

  bool operator==(const AccountCleanupTask&) const = default;
};

const record::Schema<AccountCleanupTask>& record_schema(record::Tag<AccountCleanupTask>);

// The ledger file: {"version": N, "tasks": {account id: task}}, or the array
// form [N, {...}]. A repeated task key keeps the later task.
struct AccountCleanupLedger {
  std::uint32_t version = 0;
  std::map<std::string, AccountCleanupTask> tasks;

  bool operator==(const AccountCleanupLedger&) const = default;
};

const record::Schema<AccountCleanupLedger>& record_schema(record::Tag<AccountCleanupLedger>);

// The ledger's bytes -> ledger, or the reader's message. Only the form is
// checked here; the version and the tasks' contents are the cleanup service's.
record::Result<AccountCleanupLedger> read_ledger(std::span<const std::uint8_t> bytes);
record::Result<AccountCleanupLedger> read_ledger(std::string_view text);
// The ledger's text, fields in declared order, tasks in key order.
std::string write_ledger(const AccountCleanupLedger& ledger, record::Style style = record::Style::indented);

}  // namespace pimo::account_cleanup

// ---- The live ledger ------------------------------------------------------


namespace pimo::account_cleanup {

inline constexpr std::uint32_t kLedgerVersion = 1;
inline constexpr std::size_t kMaxLedgerTasks = 1024;

// The account store path with its extension replaced by "cleanup.json"
// ("account_store.cleanup.json" beside the store).
std::filesystem::path ledger_path();
std::filesystem::path ledger_path_for(const std::filesystem::path& account_store_path);

// The checks on a ledger that parsed: version 1, at most 1,024 tasks, valid
// account ids matching their keys, known failure steps. The first failure's
// text.
std::expected<void, std::string> validate_ledger(const AccountCleanupLedger& ledger);

struct LedgerLoad {
  AccountCleanupLedger ledger{kLedgerVersion, {}};
  std::optional<std::string> failure;  // set: removals are refused
};

// One load of the ledger beside the store at `account_store_path`. A ledger
// that cannot be relied on gives an empty ledger and the failure text; an
// unparsable one is first copied to "....cleanup.corrupt-<ms>.bak" (0600).
// The ledger file itself is never changed.
LedgerLoad load_ledger_at(const std::filesystem::path& account_store_path, const environment::Shared& env = nullptr);
LedgerLoad load_ledger();

// The process-wide ledger, loaded on first use, and its reader-writer lock.
// Every change holds the write lock from the copy through the staged write,
// so memory and file never disagree.
struct LiveLedger {
  std::shared_mutex mutex;
  AccountCleanupLedger ledger;
  std::optional<std::string> failure;
};
LiveLedger& live_ledger();

// Whether the ledger loaded; otherwise its kept failure text.
std::expected<void, std::string> ledger_availability();

using TextResult = std::expected<void, std::string>;

// 1 to 256 bytes, no C0/C1 control character and no DEL.
TextResult validate_account_id(std::string_view account_id);

// The staged write of `ledger` to ledger_path(): refused while the ledger is
// unavailable; checked; a 0600 staging file
// "<ledger>.json.<pid>-<random>.tmp" created exclusively beside it, flushed,
// renamed into place, secured again, folder flushed. Before the rename the
// old file stays untouched.
TextResult persist_ledger(const AccountCleanupLedger& ledger);

// Journals the cleanup of an account before it leaves the account store:
// every credential step open, the mail data open when it is to be purged.
// A new account is refused once the ledger holds 1,024 tasks.
TextResult prepare(std::string_view account_id, bool purge_mail_data);
// Takes the account's task out again (no task: nothing is written).
TextResult cancel_prepared(std::string_view account_id);
// Drops the tasks of accounts that exist, so that their secrets are never
// deleted (nothing is written when no task goes).
TextResult reconcile_existing_accounts(const std::set<std::string, std::less<>>& existing_ids);

// What one cleanup attempt of an account left.
struct CleanupReport {
  std::vector<std::string> pending_steps;
  std::vector<std::string> warnings;  // "<step>: <error>" per failed credential step
  nlohmann::json mail_data_summary = nlohmann::json::object();
  std::uint32_t attempts = 0;
  bool completed = false;
  bool retry_scheduled = false;
};

// The outcome of each step of one attempt. A credential that was not pending
// counts as done; the mail data is not run, deleted (rows per table) or
// failed.
struct StepResults {
  TextResult refresh_token;
  TextResult access_token;
  TextResult imap_password;
  TextResult tencent_admin;
  std::optional<std::expected<nlohmann::json, std::string>> mail_data;
};

// One credential step: a pending step that succeeded is done; one that failed
// stays open and is named in `failed_steps` and `warnings`.
void record_step_result(bool& pending, std::string_view step, const std::optional<std::string>& error,
                        std::vector<std::string>& failed_steps, std::vector<std::string>& warnings);

// Applies one attempt's results to `task` (attempts, time, open steps,
// failure steps) and answers the attempt's report.
CleanupReport apply_results(AccountCleanupTask& task, const StepResults& results);

// One attempt for a removed account: the open credential deletes, the mail
// purge when open, then the task is kept (work left, or the account exists
// again) or dropped. An account that still exists loses its task without any
// delete. The error: the ledger could not record the attempt.
boost::asio::awaitable<std::expected<CleanupReport, std::string>> run_keychain_cleanup(std::string account_id);

// The removal's own attempt, under the cleanup run lock. Never fails: an
// attempt that could not be journaled reports the step "journal"; an
// unfinished one schedules the delayed recovery.
boost::asio::awaitable<CleanupReport> run_for_account(std::string account_id);

// Under the cleanup run lock: drops the tasks of stored accounts, then runs
// every remaining task once, in account id order. Answers how many
// completed; the first failure to record an attempt ends the run.
boost::asio::awaitable<std::expected<std::uint64_t, std::string>> reconcile_and_resume();

// {"available", "failedTaskCount", "lastErrorCode", "pendingSteps",
// "pendingTaskCount"}.
nlohmann::json status_json();
// Sends "account.cleanupChanged" with the status's two counts.
void emit_status_changed();

// One delayed recovery run (after delayed_recovery_delay()) however often
// it is asked for while one is pending or running.
void schedule_delayed_recovery();
std::chrono::milliseconds delayed_recovery_delay();
// Tests shorten the 30 s delay.
void set_delayed_recovery_delay_for_tests(std::chrono::milliseconds delay);
bool delayed_recovery_pending();

// The start-up task that resumes the ledger's pending cleanups (an empty
// ledger: it ends at once, without an event).
runtime::TaskHandle start_recovery_task();

// The process-wide lock that serialises whole cleanup runs (the removal's
// attempt, "account.retryCleanup", the start-up and the delayed recovery).
std::shared_ptr<runtime::AsyncMutex> cleanup_run_lock();

}  // namespace pimo::account_cleanup
