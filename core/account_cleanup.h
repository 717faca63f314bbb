// Account cleanup: the records of the cleanup ledger, the work still to be
// done for removed accounts.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.h"
#include "core/record.h"
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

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

// The process-wide ledger, loaded on first use, and its lock.
struct LiveLedger {
  std::mutex mutex;
  AccountCleanupLedger ledger;
  std::optional<std::string> failure;
};
LiveLedger& live_ledger();

// Whether the ledger loaded; otherwise its kept failure text.
std::expected<void, std::string> ledger_availability();

}  // namespace pimo::account_cleanup
