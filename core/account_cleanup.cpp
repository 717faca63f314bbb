/*
 * Keeps a journal of the credentials and mail data still to be deleted for removed accounts, and
 * works through it until each task is done. prepare writes a task; run_for_account or
 * reconcile_and_resume then runs run_keychain_cleanup, which deletes what is pending and records
 * the outcome. The ledger lives in one process-wide object behind a shared mutex, and
 * change_ledger writes the file before memory changes. A second, asynchronous lock lets one
 * cleanup run proceed at a time. If the ledger cannot be loaded, changes are refused for the rest
 * of the process.
 */
#include "core/account_cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <system_error>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/account.h"
#include "core/account_profile.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/events.h"
#include "core/logging.h"
#include "core/storage_paths.h"
#include "core/storage_security.h"
#include "core/tencent_admin_aliases.h"

namespace pimo::account_cleanup {

// A stored task without tencent_admin_pending reads as true, so that deletion is still carried out
// for it. The other pending flags are required. The schema is allocated once and not destroyed, so
// it stays usable during static destruction.
const record::Schema<AccountCleanupTask>& record_schema(record::Tag<AccountCleanupTask>) {
  using R = AccountCleanupTask;
  static const auto& schema = *new record::Schema<R>{"AccountCleanupTask",
                                        {record::required("account_id", &R::account_id),
                                         record::required("purge_mail_data", &R::purge_mail_data),
                                         record::required("refresh_token_pending", &R::refresh_token_pending),
                                         record::required("access_token_pending", &R::access_token_pending),
                                         record::required("imap_password_pending", &R::imap_password_pending),
                                         record::defaulted("tencent_admin_pending", &R::tencent_admin_pending, true),
                                         record::required("mail_data_pending", &R::mail_data_pending),
                                         record::required("created_at_ms", &R::created_at_ms),
                                         record::required("updated_at_ms", &R::updated_at_ms),
                                         record::required("attempts", &R::attempts),
                                         record::defaulted("last_failure_steps", &R::last_failure_steps)}};
  return schema;
}

const record::Schema<AccountCleanupLedger>& record_schema(record::Tag<AccountCleanupLedger>) {
  using R = AccountCleanupLedger;
  static const auto& schema = *new record::Schema<R>{
      "AccountCleanupLedger", {record::required("version", &R::version), record::required("tasks", &R::tasks)}};
  return schema;
}

// Both overloads only parse; the limits and the key check are validate_ledger's work, which
// load_ledger_at calls next.
record::Result<AccountCleanupLedger> read_ledger(std::span<const std::uint8_t> bytes) {
  return record::read_bytes<AccountCleanupLedger>(bytes);
}

record::Result<AccountCleanupLedger> read_ledger(std::string_view text) {
  return record::read<AccountCleanupLedger>(text);
}

std::string write_ledger(const AccountCleanupLedger& ledger, record::Style style) {
  return record::to_text(ledger, style);
}

}  // namespace pimo::account_cleanup

// ==== The live ledger =======================================================




namespace pimo::account_cleanup {

namespace fs = std::filesystem;

namespace {

// Finds control characters without decoding the whole text. For example 0xC2 0x85 is U+0085 and is
// found, while 0xC2 0xA0 and 0xC3 0x85 pass.
bool has_control_character(std::string_view id) {
  // UTF-8: C0 controls and DEL are single bytes; C1 controls (U+0080..U+009F)
  // are 0xC2 0x80..0x9F.
  for (std::size_t i = 0; i < id.size(); ++i) {
    // With a signed char, bytes from 0x80 up would be negative and count as below 0x20, so
    // non-ASCII IDs would be refused.
    auto c = static_cast<unsigned char>(id[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < id.size()) {
      auto next = static_cast<unsigned char>(id[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

// These names must match the ones written by apply_results. A new step missing here would make
// validate_ledger refuse the ledger, and its result could not be saved.
bool known_step(std::string_view step) {
  return step == "mailData" || step == "accessToken" || step == "refreshToken" || step == "imapPassword" ||
         step == "tencentAdminCredential";
}

}  // namespace

// The limit counts bytes, not characters: 86 three-byte characters are 258 bytes and too long.
TextResult validate_account_id(std::string_view id) {
  if (id.empty() || id.size() > 256) return std::unexpected("Account cleanup task has an invalid account ID length");
  if (has_control_character(id)) {
    return std::unexpected("Account cleanup task account ID contains control characters");
  }
  return {};
}

// Derived from the flags on each call, in a fixed order that is not the sorted order of
// last_failure_steps. An empty result is what marks a task as finished.
std::vector<std::string> AccountCleanupTask::pending_steps() const {
  std::vector<std::string> steps;
  if (refresh_token_pending) steps.emplace_back("refreshToken");
  if (access_token_pending) steps.emplace_back("accessToken");
  if (imap_password_pending) steps.emplace_back("imapPassword");
  if (tencent_admin_pending) steps.emplace_back("tencentAdminCredential");
  if (mail_data_pending) steps.emplace_back("mailData");
  return steps;
}

// Replaces only the last extension, so a store named accounts.json gets accounts.cleanup.json in
// the same folder.
fs::path ledger_path_for(const fs::path& account_store_path) {
  fs::path path = account_store_path;
  path.replace_extension("cleanup.json");
  return path;
}

fs::path ledger_path() { return ledger_path_for(account::account_store_path()); }

// Runs after parsing and again before each write, so a ledger that a later start would refuse is
// not written. The first violation ends the check.
std::expected<void, std::string> validate_ledger(const AccountCleanupLedger& ledger) {
  if (ledger.version != kLedgerVersion) {
    return std::unexpected("Unsupported account cleanup ledger version " + std::to_string(ledger.version));
  }
  if (ledger.tasks.size() > kMaxLedgerTasks) {
    return std::unexpected("Account cleanup ledger exceeds its " + std::to_string(kMaxLedgerTasks) +
                           "-task safety limit");
  }
  for (const auto& [key, task] : ledger.tasks) {
    if (auto valid = validate_account_id(key); !valid) return valid;
    if (key != task.account_id) return std::unexpected("Account cleanup ledger key/account ID mismatch");
    for (const auto& step : task.last_failure_steps) {
      if (!known_step(step)) return std::unexpected("Account cleanup ledger contains an unknown failure step");
    }
  }
  return {};
}

// Returns either a validated ledger or an empty one with the failure text; it does not throw away
// the file on a failure. That text is what later blocks changes, so an empty ledger must not be
// taken for "nothing to do" without looking at failure.
LedgerLoad load_ledger_at(const fs::path& account_store_path, const environment::Shared& env) {
  const fs::path path = ledger_path_for(account_store_path);
  LedgerLoad out;
  auto fail = [&](std::string text) {
    logging::logger("pimo::account_cleanup")
        .error("account cleanup ledger load failed; account removal is disabled error={}", text);
    out.ledger = AccountCleanupLedger{kLedgerVersion, {}};
    out.failure = std::move(text);
    return std::move(out);
  };

  if (auto secured = storage_security::secure_private_file(path); !secured) {
    return fail("secure account cleanup ledger " + path.string() + ": " + secured.error().text());
  }
  auto read = storage_security::read_private_file(path, std::numeric_limits<std::size_t>::max());
  if (!read) return fail("read account cleanup ledger " + path.string() + ": " + read.error().text());
  // An empty optional means there is no file to read, which is not a failure.
  if (!*read) return out;
  const std::string bytes = std::move(**read);

  auto parsed = read_ledger(bytes);
  if (!parsed) {
    auto t = environment::or_default(env)->wall_now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    fs::path backup = account_store_path;
    // With a store named accounts.json and a clock at 1700 ms the copy is
    // accounts.cleanup.corrupt-1700.bak. A clock before 1970 counts as 0, which keeps a minus sign
    // out of the name. What happened to the copy is added to the failure text.
    backup.replace_extension("cleanup.corrupt-" + std::to_string(ms < 0 ? 0 : ms) + ".bak");
    std::string note = account::preserve_corrupt_copy(path, backup);
    return fail("parse account cleanup ledger " + path.string() + ": " + parsed.error().message() + note);
  }
  if (auto valid = validate_ledger(*parsed); !valid) return fail(valid.error());
  out.ledger = std::move(*parsed);
  return out;
}

LedgerLoad load_ledger() { return load_ledger_at(account::account_store_path()); }

// The first call loads the file; initialisation of a function static is thread-safe, so other
// callers wait and then see both ledger and failure set. The object is not destroyed, so tasks
// still running at exit can use it.
LiveLedger& live_ledger() {
  static LiveLedger* live = [] {
    auto* l = new LiveLedger();
    auto loaded = load_ledger();
    l->ledger = std::move(loaded.ledger);
    l->failure = std::move(loaded.failure);
    return l;
  }();
  return *live;
}

std::expected<void, std::string> ledger_availability() {
  auto& live = live_ledger();
  std::shared_lock lock(live.mutex);
  if (live.failure) return std::unexpected(*live.failure);
  return {};
}

}  // namespace pimo::account_cleanup

// ==== The cleanup service ====================================================

namespace pimo::account_cleanup {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using nlohmann::json;

namespace {

spdlog::logger& log() { return logging::logger("pimo::account_cleanup"); }

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// The staging file beside the ledger: "<ledger>.json.<pid>-<random>.tmp".
fs::path staging_path_for(const fs::path& path) {
  // For accounts.cleanup.json this gives accounts.cleanup.json.<pid>-<random>.tmp. The same folder
  // keeps the later rename within one file system, which rename needs to replace the file in one
  // step.
  fs::path staging = path;
  staging.replace_extension("json." + std::to_string(::getpid()) + "-" +
                            std::to_string(environment::process_default()->next_random()) + ".tmp");
  return staging;
}

// The shared shape of every ledger change: copy under the write lock, change
// the copy, write it, and only then make it the ledger. With `skip_unchanged`
// a copy equal to the ledger is not written.
template <class Change>
TextResult change_ledger(Change change, bool skip_unchanged) {
  auto& live = live_ledger();
  // Held through the file write, so two changes cannot start from the same copy and lose one of
  // them. The change callback therefore must not call anything that locks the live ledger again.
  std::unique_lock lock(live.mutex);
  if (live.failure) return std::unexpected(*live.failure);
  AccountCleanupLedger copy = live.ledger;
  if (auto changed = change(copy); !changed) return changed;
  if (skip_unchanged && copy == live.ledger) return {};
  // A failed write leaves the ledger in memory as it was.
  if (auto written = persist_ledger(copy); !written) return written;
  live.ledger = std::move(copy);
  return {};
}

std::atomic<std::int64_t>& delay_ms() {
  static std::atomic<std::int64_t> value{30'000};
  return value;
}

std::atomic<bool>& delayed_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

CleanupReport empty_report(bool completed) {
  CleanupReport report;
  report.completed = completed;
  return report;
}

}  // namespace


// Writes a staging file, flushes it and renames it over the ledger, so a reader finds the old
// content or the new, not half of each. It does not touch the ledger in memory; change_ledger does
// that after success.
TextResult persist_ledger(const AccountCleanupLedger& ledger) {
  // The load failure is set once, before the ledger is first handed out,
  // and never changes: reading it needs no lock (the changers hold the
  // write lock already).
  if (const auto& failure = live_ledger().failure) {
    return std::unexpected("Refusing to overwrite an unreadable account cleanup ledger: " + *failure);
  }
  const fs::path path = ledger_path();
  if (auto valid = validate_ledger(ledger); !valid) return valid;
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected("create account cleanup ledger directory: " + ec.message());
  }
  std::string text;
  try {
    // The text is made before a staging file exists, so an exception here leaves nothing to
    // remove.
    text = write_ledger(ledger, record::Style::indented);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("serialize account cleanup ledger: ") + e.what());
  }
  if (auto secured = storage_security::secure_private_file(path); !secured) {
    return std::unexpected("secure account cleanup ledger: " + secured.error().text());
  }
  const fs::path staging = staging_path_for(path);
  auto created = storage_security::create_private_file(staging);
  if (!created) return std::unexpected("create account cleanup ledger staging file: " + created.error().text());
  // A staging file that will not be committed is swept at once.
  auto abandon = [&](storage_security::UniqueFd& open_file, std::string text) -> TextResult {
    // Assigning an empty descriptor closes the file before it is removed; the result of the
    // removal is ignored so that the first error is the one reported.
    open_file = storage_security::UniqueFd();
    std::error_code ignored;
    fs::remove(staging, ignored);
    return std::unexpected(std::move(text));
  };
  storage_security::UniqueFd file = std::move(*created);
  if (::fchmod(file.get(), 0600) != 0) {
    return abandon(file, "create account cleanup ledger staging file: " + errno_text(errno));
  }
  if (auto written = storage_security::write_all(file.get(), text); !written) {
    return abandon(file, "write account cleanup ledger staging file: " + written.error().text());
  }
  // The content must reach the disk before the rename; otherwise a crash could leave the final
  // name on an incomplete file.
  if (auto flushed = storage_security::sync_fd(file.get()); !flushed) {
    return abandon(file, "flush account cleanup ledger staging file: " + flushed.error().text());
  }
  file = storage_security::UniqueFd();
  if (::rename(staging.c_str(), path.c_str()) != 0) {
    // Saved at once, because building the message and removing the staging file may overwrite
    // errno.
    const int err = errno;
    return abandon(file, "commit account cleanup ledger: " + errno_text(err));
  }
  // From here the new ledger has its final name and no staging file is left, so failures return
  // directly instead of through abandon.
  if (auto secured = storage_security::secure_private_file(path); !secured) {
    return std::unexpected("secure committed account cleanup ledger: " + secured.error().text());
  }
  if (!folder.empty()) {
    // The rename is an entry in the directory, and syncing the file alone does not make that entry
    // durable.
    if (auto flushed = storage_security::sync_directory(folder); !flushed) {
      return std::unexpected("flush account cleanup ledger directory: " + flushed.error().text());
    }
  }
  return {};
}

// Journals the removal with the four credential steps pending and the mail data step only when a
// purge is wanted. Preparing the same account again replaces its task, including the creation time
// and earlier failures.
TextResult prepare(std::string_view account_id, bool purge_mail_data) {
  if (auto valid = validate_account_id(account_id); !valid) return valid;
  auto change = [&](AccountCleanupLedger& copy) -> TextResult {
    const std::string id(account_id);
    // A full ledger still accepts an ID it already holds, since replacing a task does not add one.
    if (copy.tasks.size() >= kMaxLedgerTasks && !copy.tasks.contains(id)) {
      return std::unexpected("Account cleanup ledger reached its " + std::to_string(kMaxLedgerTasks) +
                             "-task safety limit");
    }
    const std::int64_t now = environment::now_millis();
    AccountCleanupTask task;
    task.account_id = id;
    task.purge_mail_data = purge_mail_data;
    task.refresh_token_pending = true;
    task.access_token_pending = true;
    task.imap_password_pending = true;
    task.tencent_admin_pending = true;
    task.mail_data_pending = purge_mail_data;
    task.created_at_ms = now;
    task.updated_at_ms = now;
    copy.tasks.insert_or_assign(id, std::move(task));
    return {};
  };
  return change_ledger(change, false);
}

// An ID without a task is a success, and as the copy is then unchanged no file is written.
TextResult cancel_prepared(std::string_view account_id) {
  auto change = [&](AccountCleanupLedger& copy) -> TextResult {
    if (auto it = copy.tasks.find(std::string(account_id)); it != copy.tasks.end()) copy.tasks.erase(it);
    return {};
  };
  return change_ledger(change, true);
}

// Drops the tasks of accounts that are still stored, so their credentials are not deleted by a
// resumed cleanup. With tasks A and B and only A stored, B remains.
TextResult reconcile_existing_accounts(const std::set<std::string, std::less<>>& existing_ids) {
  auto change = [&](AccountCleanupLedger& copy) -> TextResult {
    std::erase_if(copy.tasks, [&](const auto& entry) { return existing_ids.contains(entry.first); });
    return {};
  };
  return change_ledger(change, true);
}

// A step that was not pending is left alone before its result is looked at, since no deletion ran
// for it. An error "denied" for accessToken keeps the flag, adds the step to failed_steps and adds
// the warning "accessToken: denied".
void record_step_result(bool& pending, std::string_view step, const std::optional<std::string>& error,
                        std::vector<std::string>& failed_steps, std::vector<std::string>& warnings) {
  if (!pending) return;
  if (!error) {
    pending = false;
    return;
  }
  failed_steps.emplace_back(step);
  warnings.push_back(std::string(step) + ": " + *error);
}

// Updates the caller's task in place and returns a report of the same attempt; nothing is saved
// here, so the caller has to write the task to the ledger.
CleanupReport apply_results(AccountCleanupTask& task, const StepResults& results) {
  // Stops at the largest value instead of wrapping to 0, which status_json would read as never
  // attempted.
  if (task.attempts < std::numeric_limits<std::uint32_t>::max()) ++task.attempts;
  task.updated_at_ms = environment::now_millis();
  // The list describes the latest attempt only.
  task.last_failure_steps.clear();
  CleanupReport report;
  auto error_of = [](const TextResult& result) -> std::optional<std::string> {
    if (result) return std::nullopt;
    return result.error();
  };
  record_step_result(task.refresh_token_pending, "refreshToken", error_of(results.refresh_token),
                     task.last_failure_steps, report.warnings);
  record_step_result(task.access_token_pending, "accessToken", error_of(results.access_token),
                     task.last_failure_steps, report.warnings);
  record_step_result(task.imap_password_pending, "imapPassword", error_of(results.imap_password),
                     task.last_failure_steps, report.warnings);
  record_step_result(task.tencent_admin_pending, "tencentAdminCredential", error_of(results.tencent_admin),
                     task.last_failure_steps, report.warnings);
  // The result has two layers: the optional says whether a purge ran, the expected inside it
  // whether it succeeded, and the double star is the value reported as deleted.
  if (results.mail_data && *results.mail_data) {
    task.mail_data_pending = false;
    report.mail_data_summary = json{{"deleted", **results.mail_data}, {"ok", true}};
  } else if (results.mail_data) {
    task.mail_data_pending = true;
    task.last_failure_steps.emplace_back("mailData");
    report.mail_data_summary = json{{"error", results.mail_data->error()}, {"ok", false}};
  } else if (task.purge_mail_data && task.mail_data_pending) {
    // A wanted purge without a result counts as failed, so its flag stays set and the task is
    // kept.
    task.last_failure_steps.emplace_back("mailData");
    report.mail_data_summary = json{{"error", "mail data cleanup was not attempted"}, {"ok", false}};
  }
  auto& steps = task.last_failure_steps;
  // unique removes only neighbouring duplicates, so the sort must come first; refreshToken,
  // accessToken, mailData becomes accessToken, mailData, refreshToken.
  std::sort(steps.begin(), steps.end());
  steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
  report.pending_steps = task.pending_steps();
  report.attempts = task.attempts;
  report.completed = report.pending_steps.empty();
  return report;
}

// Makes one attempt for one account; both callers hold cleanup_run_lock. The deletions come before
// the ledger update: if the process stops in between, the task keeps its old flags and the steps
// run again. An error means the attempt could not be carried through or recorded, while failed
// steps are part of a normal report.
asio::awaitable<std::expected<CleanupReport, std::string>> run_keychain_cleanup(std::string account_id) {
  if (auto available = ledger_availability(); !available) co_return std::unexpected(available.error());

  // The registry's guard and the ledger's staged write may block.
  auto still_stored = [account_id]() -> std::expected<bool, std::string> {
    if (!account::account_exists(account_id)) return false;
    if (auto cancelled = cancel_prepared(account_id); !cancelled) return std::unexpected(cancelled.error());
    return true;
  };
  auto stored = co_await runtime::spawn_blocking(still_stored);
  if (!stored) co_return std::unexpected(stored.error());
  // The account is stored, so nothing is deleted; its task has been cancelled and the report is
  // not completed but has no pending steps.
  if (*stored) {
    emit_status_changed();
    co_return empty_report(false);
  }

  std::optional<AccountCleanupTask> found;
  {
    // The task is copied and the lock released before the next co_await, as a mutex must be
    // unlocked by the thread that locked it and a coroutine may resume on another.
    auto& live = live_ledger();
    std::shared_lock lock(live.mutex);
    if (auto it = live.ledger.tasks.find(account_id); it != live.ledger.tasks.end()) found = it->second;
  }
  // No task means nothing is left to delete, which counts as completed.
  if (!found) co_return empty_report(true);
  AccountCleanupTask task = std::move(*found);

  StepResults results;
  auto delete_credentials = [account_id, task]() {
    StepResults out;
    // Steps done in an earlier attempt are skipped; their untouched results are ignored later
    // because the flags are already false.
    if (task.refresh_token_pending) out.refresh_token = account::delete_refresh_token(account_id);
    if (task.access_token_pending) out.access_token = account::delete_access_token(account_id);
    if (task.imap_password_pending) out.imap_password = account::delete_imap_password(account_id);
    if (task.tencent_admin_pending) out.tencent_admin = tencent_admin_aliases::delete_credentials(account_id);
    return out;
  };
  try {
    results = co_await runtime::spawn_blocking(delete_credentials);
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string("account cleanup keychain task interrupted: ") + e.what());
  }

  if (task.mail_data_pending) {
    auto purge = [account_id](db::Connection& conn) {
      return account::purge_account_mail_data_in_connection(conn, account_id);
    };
    results.mail_data = co_await db::spawn_db(purge);
  }

  CleanupReport report = apply_results(task, results);

  // Captures the task by value, so it must be created after apply_results has updated the flags
  // and the attempt count.
  auto record = [account_id, task]() -> TextResult {
    // Looked up again because the account may have been added while the deletions ran, and before
    // change_ledger takes its lock.
    const bool exists_again = account::account_exists(account_id);
    auto change = [&](AccountCleanupLedger& copy) -> TextResult {
      // The task is erased only when no step is pending and the account is not stored; otherwise
      // the updated task replaces the old one.
      if (exists_again || !task.pending_steps().empty()) {
        copy.tasks.insert_or_assign(account_id, task);
      } else if (auto it = copy.tasks.find(account_id); it != copy.tasks.end()) {
        copy.tasks.erase(it);
      }
      return {};
    };
    return change_ledger(change, false);
  };
  auto recorded = co_await runtime::spawn_blocking(record);
  if (!recorded) co_return std::unexpected(recorded.error());
  emit_status_changed();
  co_return report;
}

// The callers keep their own shared_ptr copy, and the original is not destroyed at exit.
std::shared_ptr<runtime::AsyncMutex> cleanup_run_lock() {
  static auto* lock = new std::shared_ptr<runtime::AsyncMutex>(runtime::AsyncMutex::create());
  return *lock;
}

// Turns an attempt's error into a report whose one pending step is "journal". That name exists
// only in reports; known_step would refuse it in a ledger. On that path no retry is scheduled.
asio::awaitable<CleanupReport> run_for_account(std::string account_id) {
  auto run_lock = cleanup_run_lock();
  auto held = co_await run_lock->lock();
  auto attempt = co_await run_keychain_cleanup(account_id);
  if (!attempt) {
    log().warn("removed-account cleanup attempt could not be journaled error={}", attempt.error());
    CleanupReport report;
    report.pending_steps = {"journal"};
    co_return report;
  }
  CleanupReport report = std::move(*attempt);
  if (!report.completed) {
    // The recovery task takes the same run lock, so it cannot overlap with this run, which still
    // holds it.
    schedule_delayed_recovery();
    report.retry_scheduled = true;
  }
  co_return report;
}

// Drops tasks of stored accounts first, then makes one attempt for each remaining task and returns
// how many completed. It schedules no further recovery for those that did not.
asio::awaitable<std::expected<std::uint64_t, std::string>> reconcile_and_resume() {
  auto run_lock = cleanup_run_lock();
  auto held = co_await run_lock->lock();
  if (auto available = ledger_availability(); !available) co_return std::unexpected(available.error());
  auto reconcile = []() -> std::expected<std::vector<std::string>, std::string> {
    const auto stored = account::all_stored_account_ids();
    const std::set<std::string, std::less<>> existing(stored.begin(), stored.end());
    if (auto done = reconcile_existing_accounts(existing); !done) return std::unexpected(done.error());
    auto& live = live_ledger();
    std::shared_lock lock(live.mutex);
    std::vector<std::string> ids;
    // The IDs are copied because each attempt changes the task map and takes the ledger lock
    // itself.
    for (const auto& [id, task] : live.ledger.tasks) ids.push_back(id);
    return ids;
  };
  auto ids = co_await runtime::spawn_blocking(reconcile);
  if (!ids) co_return std::unexpected(ids.error());
  std::uint64_t completed = 0;
  for (const auto& id : *ids) {
    auto attempt = co_await run_keychain_cleanup(id);
    // An attempt that returns an error ends the loop and leaves later tasks in the ledger; one
    // that merely has pending steps does not.
    if (!attempt) co_return std::unexpected(attempt.error());
    if (attempt->completed) ++completed;
  }
  emit_status_changed();
  co_return completed;
}

// Takes the shared lock, so it must not be called while the write lock is held. Both branches have
// to offer the same keys, as emit_status_changed reads them without checking.
json status_json() {
  auto& live = live_ledger();
  std::shared_lock lock(live.mutex);
  if (live.failure) {
    return json{{"available", false},
                {"failedTaskCount", 0},
                {"lastErrorCode", "ACCOUNT_CLEANUP_LEDGER_UNAVAILABLE"},
                {"pendingSteps", json::array()},
                {"pendingTaskCount", 0}};
  }
  std::uint64_t failed = 0;
  // A set merges the steps of all tasks: if two tasks wait for accessToken, it appears once.
  std::set<std::string> steps;
  for (const auto& [id, task] : live.ledger.tasks) {
    // A task still in the ledger after a recorded attempt counts as failed; a freshly prepared one
    // is only pending.
    if (task.attempts != 0) ++failed;
    for (auto& step : task.pending_steps()) steps.insert(std::move(step));
  }
  return json{{"available", true},
              {"failedTaskCount", failed},
              {"lastErrorCode", nullptr},
              {"pendingSteps", steps},
              {"pendingTaskCount", live.ledger.tasks.size()}};
}

void emit_status_changed() {
  const json status = status_json();
  auto count = [&](const char* key) -> std::uint64_t {
    const json& value = status[key];
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // The literal 0 of the unavailable branch is stored as a signed integer, so the unsigned test
    // above does not catch it.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return 0;
  };
  events::emit_account_cleanup_changed(count("pendingTaskCount"), count("failedTaskCount"));
}

std::chrono::milliseconds delayed_recovery_delay() { return std::chrono::milliseconds(delay_ms().load()); }

void set_delayed_recovery_delay_for_tests(std::chrono::milliseconds delay) { delay_ms().store(delay.count()); }

bool delayed_recovery_pending() { return delayed_flag().load(); }

void schedule_delayed_recovery() {
  bool expected = false;
  // Only the caller that changes the flag from false to true starts a task; later calls return
  // while a recovery is waiting or running.
  if (!delayed_flag().compare_exchange_strong(expected, true)) return;
  auto body = []() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The delay is read when the timer is set, so a later change does not affect a timer already
    // waiting.
    timer.expires_after(delayed_recovery_delay());
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    std::expected<std::uint64_t, std::string> run = std::unexpected(std::string("the core is shutting down"));
    // On a timer error or a requested shutdown the prepared error stays in run and is logged
    // below.
    if (!ec && !runtime::shutdown_requested()) run = co_await reconcile_and_resume();
    // Cleared only after the run, so a call made during it does not start a second task.
    delayed_flag().store(false);
    if (!run) log().warn("delayed account cleanup recovery did not complete error={}", run.error());
  };
  (void)runtime::spawn_task(body);
}

runtime::TaskHandle start_recovery_task() {
  auto body = []() -> asio::awaitable<void> {
    // An empty ledger leaves nothing to resume and nothing to report.
    {
      auto& live = live_ledger();
      std::shared_lock lock(live.mutex);
      // A failed load also has an empty ledger, so failure is tested too; that case goes on to
      // reconcile_and_resume, whose error is then logged.
      if (!live.failure && live.ledger.tasks.empty()) co_return;
    }
    auto run = co_await reconcile_and_resume();
    if (!run) log().warn("startup account cleanup recovery did not complete error={}", run.error());
  };
  return runtime::spawn_task(body);
}

}  // namespace pimo::account_cleanup
