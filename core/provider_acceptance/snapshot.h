// The audit's private copy of the store. The live files are read once (the
// database through SQLite's online backup, so a running client may keep
// writing it) into a fresh owner-only folder "pimo-provider-audit-" + 32 hex
// digits in the system temporary folder; the process-wide store paths then
// point at the copy, and every store operation of the audit reads and writes
// it. Dropping the snapshot removes the folder; so does an interrupt.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "core/db.h"
#include "core/provider_acceptance/document.h"

namespace pimo::provider_acceptance {

class DatabaseSnapshot {
 public:
  // Refusals carry one of the snapshot codes, never retryable. A process
  // makes at most one snapshot (the interrupt clean-up is armed once).
  static std::expected<DatabaseSnapshot, AuditFailure> create(const std::filesystem::path& storage_root);

  // Arms, once per process, the removal of `root` and exit status 130 on
  // SIGINT. False when armed before or when arming fails.
  static bool install_interrupt_cleanup(const std::filesystem::path& root);

  DatabaseSnapshot(DatabaseSnapshot&& other) noexcept;
  DatabaseSnapshot& operator=(DatabaseSnapshot&&) = delete;
  DatabaseSnapshot(const DatabaseSnapshot&) = delete;
  ~DatabaseSnapshot();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path database() const { return root_ / "mail_cache.db"; }
  std::filesystem::path blobs() const { return root_ / "blobs"; }
  std::filesystem::path account_store() const { return root_ / "account_store.json"; }
  std::filesystem::path config() const { return root_ / "config.toml"; }
  std::filesystem::path diagnostics() const { return root_ / "sync_runtime_diagnostics.json"; }
  bool diagnostics_present() const { return diagnostics_present_; }

 private:
  explicit DatabaseSnapshot(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;  // empty once moved from
  bool diagnostics_present_ = false;
};

// The entry's own metadata (a symbolic link is not followed): missing ->
// "STORAGE_FILE_MISSING", anything but a regular file ->
// "STORAGE_FILE_NOT_REGULAR".
std::expected<void, AuditFailure> require_storage_file(const std::filesystem::path& path);

// Copies a regular file into a new file (created exclusively, 0600), checks
// the length and flushes it to disk; any failure gives `code`.
std::expected<void, AuditFailure> copy_private_file(const std::filesystem::path& from,
                                                    const std::filesystem::path& to, std::string_view code);

// Rows of mail_messages of the account ("LOCAL_SNAPSHOT_FAILED" on failure).
std::expected<std::uint64_t, AuditFailure> count_account_messages(std::string_view account_id);

// Over the whole send_queue in one statement: overdue sends (queued, due at
// or before `due_cutoff_ms`), delivery unknown, sent copy pending, and
// provider submissions last updated at or before `stale_cutoff_ms`.
struct SendQueueCounts {
  std::int64_t overdue = 0;
  std::int64_t delivery_unknown = 0;
  std::int64_t sent_copy_pending = 0;
  std::int64_t stale_provider_submitting = 0;
  bool operator==(const SendQueueCounts&) const = default;
};
db::SqlResult<SendQueueCounts> send_queue_counts(db::Connection& conn, std::int64_t due_cutoff_ms,
                                                 std::int64_t stale_cutoff_ms);

// Submissions older than this before the run's clock reading are stale.
inline constexpr std::int64_t kStaleSubmissionMs = 120'000;

}  // namespace pimo::provider_acceptance
