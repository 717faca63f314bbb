/*
 * Works out where the database, account store, diagnostics, blobs and credential service names
 * live, from configured values first, then the environment, then defaults. One mutex guards a
 * process-wide state with two groups of values: those configured and those fixed at a first read.
 * The accessors take the lock and call the resolve functions, which touch none of that state and
 * get the environment as a parameter. Resolving the default database path can also do file work,
 * since an older database may be copied there.
 */
#include "core/storage_paths.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "core/db.h"
#include "core/storage_security.h"
#include "core/text.h"

namespace pimo::storage_paths {
namespace fs = std::filesystem;
namespace {

// Without HOME the current folder stands in (kept relative).
fs::path home_folder(const EnvLookup& env) {
  auto home = env("HOME");
  return home ? fs::path(*home) : fs::path();
}

fs::path dot_folder(const EnvLookup& env) { return home_folder(env) / ".pimo"; }

// Copies an older database to `to` with SQLite's online backup, so that rows
// still in its write-ahead log come along (a plain file copy would lose
// them). The copy is written under a staging name, checked, and only then
// given the final name; the original stays where it is. Failures leave
// nothing behind and are otherwise ignored.
void carry_over_database(const fs::path& from, const fs::path& to) {
  // A bare file name has an empty parent, so "." stands in for it here and in the later folder
  // sync. For /h/.pimo/mail_cache.db and process 42 the staging name is
  // /h/.pimo/.mail_cache.db.carry-42, in the same folder so that the rename stays within one file
  // system.
  const fs::path folder = to.has_parent_path() ? to.parent_path() : fs::path(".");
  const fs::path staging = folder / ("." + to.filename().string() + ".carry-" + std::to_string(::getpid()));
  std::error_code ec;
  auto remove_staging = [&] {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(staging.string() + suffix, ec);
  };
  // The file must exist before SQLite opens it, because the flags below leave out
  // SQLITE_OPEN_CREATE; creating it here also gives it the private mode before any row is in it. A
  // staging name already taken ends the attempt.
  if (auto created = storage_security::create_private_file(staging); !created) return;
  bool copied = false;
  {
    constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW;
    auto src = db::Connection::open(from, kFlags);
    auto dst = db::Connection::open(staging, kFlags);
    if (src && dst) {
      const db::BackupPace whole{.pages_per_step = -1};
      if (db::online_backup(**src, **dst, whole)) {
        auto verdict = db::integrity_verdict(**dst, /*quick=*/true);
        copied = verdict && *verdict == "ok";
      }
    }
  }
  // Never replaces a database that appeared at the final name meanwhile.
  if (!copied || ::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    remove_staging();
    return;
  }
  // After the rename the staging name itself is gone; this clears side files SQLite may have left
  // beside it.
  remove_staging();
  (void)storage_security::sync_directory(folder);
}

struct State {
  std::mutex mutex;
  // Values handed in by creation (or a tool); they win over the environment.
  std::optional<fs::path> configured_db;
  std::optional<fs::path> configured_account_store;
  std::optional<fs::path> configured_diagnostics;
  std::optional<fs::path> configured_blob_root;
  std::optional<std::string> configured_namespace;
  // Values fixed at their first read.
  std::optional<fs::path> db;
  std::optional<fs::path> blobs;
  std::optional<std::string> ns;
};

State& state() {
  // Never deleted, so code that runs during static destruction can still lock the mutex and read
  // paths.
  static State* s = new State();
  return *s;
}

const EnvLookup& env_lookup() {
  static const EnvLookup lookup = [](std::string_view name) { return process_env(name); };
  return lookup;
}

// The caller must hold s.mutex. blob_root() and sync_runtime_diagnostics_path() come here rather
// than through mail_db_path(), which would lock the same non-recursive mutex twice.
fs::path db_locked(State& s) {
  if (!s.db) s.db = s.configured_db ? *s.configured_db : resolve_mail_db_path(env_lookup());
  return *s.db;
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  // Text that is not UTF-8 counts as unset, so the default applies; a variable set to nothing
  // yields an empty string, which counts as set.
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

CorePaths paths_below(const fs::path& root) {
  return CorePaths{root / kMailDbFileName, root / kAccountStoreFileName, root / kSyncDiagnosticsFileName,
                   root / kConfigFileName};
}

void configure_for_storage_root(const fs::path& storage_root) {
  auto p = paths_below(storage_root);
  // The two nullopt members are the blob root and the credential namespace: values configured
  // earlier for them stay.
  configure(Overrides{p.mail_db_path, p.account_store_path, p.sync_runtime_diagnostics_path, std::nullopt,
                      std::nullopt});
}

void configure(const Overrides& values) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (values.mail_db_path) s.configured_db = values.mail_db_path;
  if (values.account_store_path) s.configured_account_store = values.account_store_path;
  if (values.sync_runtime_diagnostics_path) s.configured_diagnostics = values.sync_runtime_diagnostics_path;
  if (values.blob_root) s.configured_blob_root = values.blob_root;
  if (values.keychain_namespace) s.configured_namespace = values.keychain_namespace;
}

void reset_for_tests() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.configured_db.reset();
  s.configured_account_store.reset();
  s.configured_diagnostics.reset();
  s.configured_blob_root.reset();
  s.configured_namespace.reset();
  s.db.reset();
  s.blobs.reset();
  s.ns.reset();
}

fs::path mail_db_path() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return db_locked(s);
}

fs::path blob_root() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.blobs) {
    // Without a configured blob root this also fixes the database path, even when
    // PIMO_BLOB_STORE_DIR is set, because db_locked() runs as an argument before that variable is
    // looked at.
    s.blobs = s.configured_blob_root ? *s.configured_blob_root : resolve_blob_root(env_lookup(), db_locked(s));
  }
  return *s.blobs;
}

fs::path account_store_path() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.configured_account_store) return *s.configured_account_store;
  return resolve_account_store_path(env_lookup());
}

fs::path sync_runtime_diagnostics_path() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.configured_diagnostics) return *s.configured_diagnostics;
  return resolve_sync_diagnostics_path(env_lookup(), db_locked(s));
}

std::string keychain_namespace() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.ns) s.ns = s.configured_namespace ? *s.configured_namespace : resolve_keychain_namespace(env_lookup());
  return *s.ns;
}

std::string access_token_service() { return keychain_namespace() + ".access_tokens"; }
std::string imap_password_service() { return keychain_namespace() + ".imap_passwords"; }
std::string refresh_token_service() { return keychain_namespace() + ".refresh_tokens"; }

fs::path resolve_mail_db_path(const EnvLookup& env, const fs::path& legacy_relative) {
  if (auto explicit_path = env("PIMO_MAIL_DB_PATH")) return fs::path(*explicit_path);
  fs::path path = dot_folder(env) / kMailDbFileName;
  // Carry an older database over from the relative location once.
  std::error_code ec;
  // symlink_status does not follow a final link, so even a dangling link at the default path
  // counts as present and no copy is made.
  if (!fs::exists(fs::symlink_status(path, ec)) && fs::is_regular_file(legacy_relative, ec)) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    carry_over_database(legacy_relative, path);
  }
  return path;
}

fs::path resolve_blob_root(const EnvLookup& env, const fs::path& mail_db) {
  if (auto dir = env("PIMO_BLOB_STORE_DIR")) return fs::path(*dir);
  // A root ("/") or an empty path has no parent; a bare file name has the
  // empty parent, which gives the relative "blobs".
  if (mail_db.empty() || mail_db == mail_db.root_path()) return fs::path(".pimo") / "blobs";
  // The blobs follow the database: /data/mail_cache.db gives /data/blobs.
  return mail_db.parent_path() / "blobs";
}

fs::path resolve_account_store_path(const EnvLookup& env) {
  if (auto path = env("PIMO_ACCOUNT_STORE_PATH")) return fs::path(*path);
  return dot_folder(env) / kAccountStoreFileName;
}

fs::path resolve_sync_diagnostics_path(const EnvLookup& env, const fs::path& mail_db) {
  if (auto path = env("PIMO_SYNC_RUNTIME_DIAGNOSTICS_PATH")) return fs::path(*path);
  return mail_db.parent_path() / kSyncDiagnosticsFileName;
}

std::string resolve_keychain_namespace(const EnvLookup& env) {
  if (auto ns = env("PIMO_KEYCHAIN_NAMESPACE")) return *ns;
  return std::string(kDefaultKeychainNamespace);
}

// nullopt means the root is accepted. Only the form of the path is checked, not whether the folder
// exists.
std::optional<std::string> storage_root_refusal(const fs::path& root, std::string_view role) {
  if (root.empty()) return "a " + std::string(role) + " is required; an empty path is refused";
  if (!root.is_absolute()) {
    return "the " + std::string(role) + " must be an absolute path; refusing the relative path " + root.string();
  }
  return std::nullopt;
}

}  // namespace pimo::storage_paths
