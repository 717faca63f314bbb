#include "core/provider_acceptance/snapshot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/account.h"
#include "core/config.h"
#include "core/environment.h"
#include "core/migration_backup.h"
#include "core/storage_paths.h"
#include "core/storage_security.h"
#include "core/text.h"
#include "core/text_scan.h"

namespace pimo::provider_acceptance {

namespace fs = std::filesystem;

namespace {

std::unexpected<AuditFailure> fail(std::string_view code) { return std::unexpected(failure(code)); }

// The write end of the interrupt pipe; the handler only writes one byte.
std::atomic<int> interrupt_pipe_write{-1};

void on_interrupt(int) {
  const int saved = errno;
  const int fd = interrupt_pipe_write.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::expected<fs::path, AuditFailure> make_private_folder() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return fail("TEMP_DIRECTORY_CREATE_FAILED");
  const auto env = environment::process_default();
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::array<std::uint8_t, 16> bytes{};
    if (!env->fill_secure(bytes)) return fail("TEMP_DIRECTORY_CREATE_FAILED");
    const fs::path root =
        temp / ("pimo-provider-audit-" +
                text::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    if (::mkdir(root.c_str(), 0700) == 0) return root;
    if (errno != EEXIST) return fail("TEMP_DIRECTORY_CREATE_FAILED");
  }
  return fail("TEMP_DIRECTORY_CREATE_FAILED");
}

void remove_folder(const fs::path& root) {
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace

std::expected<void, AuditFailure> require_storage_file(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return fail("STORAGE_FILE_MISSING");
  if (!S_ISREG(st.st_mode)) return fail("STORAGE_FILE_NOT_REGULAR");
  return {};
}

std::expected<void, AuditFailure> copy_private_file(const fs::path& from, const fs::path& to, std::string_view code) {
  Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (in.fd < 0) return fail(code);
  struct stat st{};
  if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail(code);
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (out.fd < 0 || ::fchmod(out.fd, 0600) != 0) return fail(code);
  std::array<char, 64 * 1024> buffer{};
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(code);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return fail(code);
      done += w;
    }
    copied += static_cast<std::uint64_t>(n);
  }
  if (copied != static_cast<std::uint64_t>(st.st_size) || ::fsync(out.fd) != 0) return fail(code);
  return {};
}

bool DatabaseSnapshot::install_interrupt_cleanup(const fs::path& root) {
  static std::atomic<bool> armed{false};
  if (armed.exchange(true)) return false;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  interrupt_pipe_write.store(fds[1]);
  // A handler for the whole process: the threads of a launcher need not
  // block the signal. The handler only wakes this thread, which removes the
  // copy before the process ends.
  struct sigaction action{};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  const int read_end = fds[0];
  try {
    std::thread([read_end, root] {
      char byte = 0;
      for (;;) {
        const ssize_t n = ::read(read_end, &byte, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        return;  // the pipe is gone: nothing to clean up on
      }
      remove_folder(root);
      ::_exit(130);
    }).detach();
  } catch (const std::system_error&) {
    interrupt_pipe_write.store(-1);
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (::sigaction(SIGINT, &action, nullptr) != 0) {
    interrupt_pipe_write.store(-1);
    ::close(fds[1]);  // ends the waiting thread
    return false;
  }
  return true;
}

DatabaseSnapshot::DatabaseSnapshot(DatabaseSnapshot&& other) noexcept
    : root_(std::exchange(other.root_, {})), diagnostics_present_(other.diagnostics_present_) {}

DatabaseSnapshot::~DatabaseSnapshot() {
  if (!root_.empty()) remove_folder(root_);
}

std::expected<DatabaseSnapshot, AuditFailure> DatabaseSnapshot::create(const fs::path& storage_root) {
  std::error_code ec;
  const fs::path live = fs::canonical(storage_root, ec);
  if (ec || !fs::is_directory(live, ec) || ec) return fail("STORAGE_ROOT_INVALID");
  const fs::path live_db = live / storage_paths::kMailDbFileName;
  const fs::path live_accounts = live / storage_paths::kAccountStoreFileName;
  const fs::path live_config = live / storage_paths::kConfigFileName;
  const fs::path live_diagnostics = live / storage_paths::kSyncDiagnosticsFileName;
  for (const fs::path* file : {&live_db, &live_accounts, &live_config})
    if (auto ok = require_storage_file(*file); !ok) return std::unexpected(ok.error());
  bool diagnostics_present = true;
  {
    struct stat st{};
    if (::lstat(live_diagnostics.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail("STORAGE_FILE_INVALID");
      diagnostics_present = false;
    } else if (!S_ISREG(st.st_mode)) {
      return fail("STORAGE_FILE_NOT_REGULAR");
    }
  }

  auto folder = make_private_folder();
  if (!folder) return std::unexpected(folder.error());
  if (::chmod(folder->c_str(), 0700) != 0) {
    remove_folder(*folder);
    return fail("TEMP_DIRECTORY_PERMISSION_FAILED");
  }
  if (!install_interrupt_cleanup(*folder)) {
    remove_folder(*folder);
    return fail("INTERRUPT_HANDLER_INSTALL_FAILED");
  }
  // From here on, dropping `snapshot` removes the folder.
  DatabaseSnapshot snapshot(std::move(*folder));
  snapshot.diagnostics_present_ = diagnostics_present;

  {
    auto source = db::Connection::open(live_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW);
    if (!source) return fail("DATABASE_SNAPSHOT_OPEN_FAILED");
    auto target = db::Connection::open(snapshot.database());
    if (!target) return fail("DATABASE_SNAPSHOT_CREATE_FAILED");
    // A live file in write-ahead-log mode (as the store keeps it) is copied
    // in one step, one read of one point in time that no writer of a
    // running client waits for; any other at the paced steps, between which
    // its writers go on.
    const auto mode = (*source)->query_optional_text("PRAGMA journal_mode");
    const bool wal = mode && *mode && **mode == "wal";
    const db::BackupPace pace = wal ? db::BackupPace{.pages_per_step = -1} : db::BackupPace{};
    if (auto copied = db::online_backup(**source, **target, pace); !copied) {
      const bool start = copied.error().message.starts_with(db::kBackupStartFailed);
      return fail(start ? "DATABASE_SNAPSHOT_START_FAILED" : "DATABASE_SNAPSHOT_COPY_FAILED");
    }
    auto verdict = db::integrity_verdict(**target);
    if (!verdict || text::ascii_lower(*verdict) != "ok") return fail("DATABASE_SNAPSHOT_INTEGRITY_FAILED");
    auto references = migration_backup::collect_critical_blobs(**target);
    if (!references) return fail("DATABASE_SNAPSHOT_BLOB_COPY_FAILED");
    if (!migration_backup::copy_critical_blobs(*references, live / "blobs", snapshot.root(), 0))
      return fail("DATABASE_SNAPSHOT_BLOB_COPY_FAILED");
    if (!storage_security::secure_private_file(snapshot.database()))
      return fail("DATABASE_SNAPSHOT_PERMISSION_FAILED");
  }  // both connections close here

  if (auto ok = copy_private_file(live_accounts, snapshot.account_store(), "ACCOUNT_STORE_SNAPSHOT_COPY_FAILED"); !ok)
    return std::unexpected(ok.error());
  if (auto ok = copy_private_file(live_config, snapshot.config(), "CONFIG_SNAPSHOT_COPY_FAILED"); !ok)
    return std::unexpected(ok.error());
  if (diagnostics_present) {
    if (auto ok = copy_private_file(live_diagnostics, snapshot.diagnostics(),
                                    "SYNC_RUNTIME_DIAGNOSTICS_SNAPSHOT_COPY_FAILED");
        !ok)
      return std::unexpected(ok.error());
  }

  // The process-wide paths, never the environment (other threads may run).
  storage_paths::configure({.mail_db_path = snapshot.database(),
                            .account_store_path = snapshot.account_store(),
                            .sync_runtime_diagnostics_path = snapshot.diagnostics(),
                            .blob_root = snapshot.blobs(),
                            .keychain_namespace = std::nullopt});
  // A path fixed by an earlier read would leave the audit on the live store.
  if (storage_paths::mail_db_path() != snapshot.database() || storage_paths::blob_root() != snapshot.blobs())
    return fail("LOCAL_SNAPSHOT_FAILED");
  if (!config::init_with_path(snapshot.config())) return fail("CONFIG_INIT_FAILED");
  if (!account::init_account_store()) return fail("ACCOUNT_STORE_INIT_FAILED");
  // Rows of the foreign key check do not refuse the copy: the soak health
  // verdict reports them.
  auto pool = db::try_pool({}, db::ForeignKeyRows::Counted);
  if (!pool) return fail(db::init_error_code(pool.error()));
  // The copy goes with the audit: its commits (the hits a provider search
  // stores, a refresh pass) need not wait for the disk. Every connection of
  // the new pool, all idle, is told so once.
  std::vector<db::PooledConn> connections;
  for (int open = (*pool)->state().open; static_cast<int>(connections.size()) < open;) {
    auto c = (*pool)->get();
    if (!c) break;
    (void)(*c)->exec("PRAGMA synchronous=OFF");
    connections.push_back(std::move(*c));
  }
  return snapshot;
}

std::expected<std::uint64_t, AuditFailure> count_account_messages(std::string_view account_id) {
  auto conn = db::conn();
  if (!conn) return fail("LOCAL_SNAPSHOT_FAILED");
  auto count =
      (*conn)->query_int64("SELECT COUNT(*) FROM mail_messages WHERE account_id = ?1", std::string(account_id));
  if (!count || *count < 0) return fail("LOCAL_SNAPSHOT_FAILED");
  return static_cast<std::uint64_t>(*count);
}

db::SqlResult<SendQueueCounts> send_queue_counts(db::Connection& conn, std::int64_t due_cutoff_ms,
                                                 std::int64_t stale_cutoff_ms) {
  auto stmt = conn.prepare_cached(
      "SELECT COALESCE(SUM(CASE WHEN status = 'queued' AND COALESCE(next_attempt_at_ms, 0) <= ?1 THEN 1 ELSE 0 END), 0),"
      " COALESCE(SUM(CASE WHEN status = 'deliveryUnknown' OR delivery_stage = 'outcome_unknown' THEN 1 ELSE 0 END), 0),"
      " COALESCE(SUM(CASE WHEN delivery_stage = 'sent_copy_pending' THEN 1 ELSE 0 END), 0),"
      " COALESCE(SUM(CASE WHEN status = 'sending' AND delivery_stage = 'provider_submitting'"
      " AND updated_at_ms <= ?2 THEN 1 ELSE 0 END), 0)"
      " FROM send_queue");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind_all(due_cutoff_ms, stale_cutoff_ms);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(db::DbError{SQLITE_DONE, SQLITE_DONE, "query returned no rows"});
  return SendQueueCounts{stmt->int64_at(0), stmt->int64_at(1), stmt->int64_at(2), stmt->int64_at(3)};
}

}  // namespace pimo::provider_acceptance
