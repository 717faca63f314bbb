#include "core/account_cleanup.h"
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <limits>
#include "core/account.h"
#include "core/logging.h"
#include "core/storage_security.h"

namespace pimo::account_cleanup {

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

bool has_control_character(std::string_view id) {
  // UTF-8: C0 controls and DEL are single bytes; C1 controls (U+0080..U+009F)
  // are 0xC2 0x80..0x9F.
  for (std::size_t i = 0; i < id.size(); ++i) {
    auto c = static_cast<unsigned char>(id[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < id.size()) {
      auto next = static_cast<unsigned char>(id[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

bool known_step(std::string_view step) {
  return step == "mailData" || step == "accessToken" || step == "refreshToken" || step == "imapPassword" ||
         step == "tencentAdminCredential";
}

}  // namespace

fs::path ledger_path_for(const fs::path& account_store_path) {
  fs::path path = account_store_path;
  path.replace_extension("cleanup.json");
  return path;
}

fs::path ledger_path() { return ledger_path_for(account::account_store_path()); }

std::expected<void, std::string> validate_ledger(const AccountCleanupLedger& ledger) {
  if (ledger.version != kLedgerVersion) {
    return std::unexpected("Unsupported account cleanup ledger version " + std::to_string(ledger.version));
  }
  if (ledger.tasks.size() > kMaxLedgerTasks) {
    return std::unexpected("Account cleanup ledger exceeds its " + std::to_string(kMaxLedgerTasks) +
                           "-task safety limit");
  }
  for (const auto& [key, task] : ledger.tasks) {
    if (key.empty() || key.size() > 256) {
      return std::unexpected("Account cleanup task has an invalid account ID length");
    }
    if (has_control_character(key)) {
      return std::unexpected("Account cleanup task account ID contains control characters");
    }
    if (key != task.account_id) return std::unexpected("Account cleanup ledger key/account ID mismatch");
    for (const auto& step : task.last_failure_steps) {
      if (!known_step(step)) return std::unexpected("Account cleanup ledger contains an unknown failure step");
    }
  }
  return {};
}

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
  if (!*read) return out;
  const std::string bytes = std::move(**read);

  auto parsed = read_ledger(bytes);
  if (!parsed) {
    auto t = environment::or_default(env)->wall_now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    fs::path backup = account_store_path;
    backup.replace_extension("cleanup.corrupt-" + std::to_string(ms < 0 ? 0 : ms) + ".bak");
    std::string note = account::preserve_corrupt_copy(path, backup);
    return fail("parse account cleanup ledger " + path.string() + ": " + parsed.error().message() + note);
  }
  if (auto valid = validate_ledger(*parsed); !valid) return fail(valid.error());
  out.ledger = std::move(*parsed);
  return out;
}

LedgerLoad load_ledger() { return load_ledger_at(account::account_store_path()); }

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
  std::lock_guard lock(live.mutex);
  if (live.failure) return std::unexpected(*live.failure);
  return {};
}

}  // namespace pimo::account_cleanup
