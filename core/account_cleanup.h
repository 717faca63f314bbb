// Account cleanup: the records of the cleanup ledger, the work still to be
// done for removed accounts.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"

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
