// The single door to "mail_cache.db": a small SQLite binding, the
// process-wide pool of 8 connections and the schema migration runner; the
// blocking-task helper through which every store operation of the core runs
// is core/db_spawn.h, so that code which only takes a connection needs no
// Asio.
//
// Store code borrows a connection with `db::conn()` (blocking) or, from
// asynchronous code, runs its operation through `db::spawn_db`:
//
//   auto count_messages = [account_id](db::Connection& c) -> std::expected<std::int64_t, std::string> {
//     auto n = c.query_int64("SELECT count(*) FROM mail_messages WHERE account_id = ?1", account_id);
//     if (!n) return std::unexpected("count messages: " + n.error().text());
//     return *n;
//   };
//   auto count = co_await db::spawn_db(count_messages);
//
// The operation is always a named local: g++ 12 can destroy the captures of
// a lambda written inside the co_await expression twice.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/db_schema.h"
#include "core/environment.h"

namespace pimo::db {

// ---------------------------------------------------------------------------
// SQLite binding

// A database error: the SQLite result code and its display text (the
// connection's own message where there is one).
struct DbError {
  int code = SQLITE_ERROR;           // primary result code (SQLITE_BUSY, ...)
  int extended_code = SQLITE_ERROR;  // extended result code
  std::string message;

  const std::string& text() const { return message; }
  bool busy() const { return code == SQLITE_BUSY; }
  bool locked() const { return code == SQLITE_LOCKED; }
  bool corrupt() const { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; }
};

template <class T = void>
using SqlResult = std::expected<T, DbError>;

// The error of the last failed call on `db` (or of `rc` alone without one).
DbError last_error(sqlite3* db, int rc);

// "commit: " + the database error text.
std::string commit_error_text(const DbError& error);

// A byte string bound or read as a BLOB.
struct Blob {
  std::span<const std::byte> bytes;
  Blob(std::span<const std::byte> b) : bytes(b) {}
  Blob(const std::vector<std::byte>& v) : bytes(v) {}
  Blob(const std::vector<std::uint8_t>& v) : bytes(std::as_bytes(std::span(v))) {}
};

class Connection;

// A prepared statement. Parameters are 1-based, columns 0-based. A bind
// failure is kept and reported by the next step/run.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  sqlite3_stmt* handle() const { return stmt_; }

  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return text ? bind(index, std::string_view(text)) : bind(index, nullptr); }
  Statement& bind(int index, Blob blob);
  // Binds `text` as TEXT where it lies, without the copy the other binds
  // make (for large values). The bytes must stay alive and unchanged while
  // the statement can still step with this binding: until the parameter is
  // bound again, the bindings are cleared or the statement is dropped (a
  // cached statement clears its bindings when it goes back to the cache).
  // Empty text is bound as empty TEXT, never NULL.
  Statement& bind_text_static(int index, std::string_view text);
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, std::int64_t>)
  Statement& bind(int index, I value) {
    return bind(index, static_cast<std::int64_t>(value));
  }
  Statement& bind(int index, float value) { return bind(index, static_cast<double>(value)); }
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }
  // Binds the arguments to ?1, ?2, ...
  template <class... A>
  Statement& bind_all(A&&... args) {
    int index = 1;
    (bind(index++, std::forward<A>(args)), ...);
    return *this;
  }

  // One step: true when a row is available, false when done.
  SqlResult<bool> step();
  // Steps to the end and returns the number of rows changed.
  SqlResult<int> run();
  // Resets for another run (bindings are kept).
  void reset();
  void clear_bindings();

  int column_count() const;
  bool is_null(int col) const;
  std::int64_t int64_at(int col) const;
  double double_at(int col) const;
  std::string text_at(int col) const;
  std::optional<std::string> optional_text_at(int col) const;
  std::optional<std::int64_t> optional_int64_at(int col) const;
  std::vector<std::byte> blob_at(int col) const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, Connection* cache_owner, std::string cache_key);
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  Connection* cache_owner_ = nullptr;  // returns to this connection's cache when dropped
  std::string cache_key_;
  int bind_error_ = SQLITE_OK;
};

enum class TxKind { Deferred, Immediate, Exclusive };

// How long a writer waits in the process for the other writers of its
// database file before it asks SQLite for the write lock all the same: the
// pool's busy timeout.
inline constexpr std::chrono::milliseconds kWriteGateWait{5'000};

// The writers of one database file in this process (every connection opened
// on it shares one): they wait here in order of arrival instead of in
// SQLite's busy handler, whose growing sleeps keep a writer asleep long after
// the lock is free. Any thread may release it.
class WriteGate;

class WriteScope;

// A transaction that rolls back unless committed.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  SqlResult<> commit();
  SqlResult<> rollback();

 private:
  friend class Connection;
  friend class WriteScope;
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

// One SQLite connection. Used by one thread at a time.
class Connection {
 public:
  // Read-write, create if missing, URI names, no per-connection mutex, and
  // a symbolic link as the database name refused.
  static constexpr int kOpenFlags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;

  static SqlResult<std::unique_ptr<Connection>> open(const std::filesystem::path& path, int flags = kOpenFlags);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return db_; }

  // Runs one or more statements as one batch (no parameters).
  SqlResult<> exec(std::string_view sql);
  // A fresh statement, finalised when dropped.
  SqlResult<Statement> prepare(std::string_view sql);
  // A statement from this connection's cache (prepared once per SQL text);
  // it goes back to the cache, reset, when dropped.
  SqlResult<Statement> prepare_cached(std::string_view sql);

  // Prepares (cached), binds ?1.. and runs; returns the number of changed rows.
  template <class... A>
  SqlResult<int> execute(std::string_view sql, A&&... args) {
    auto stmt = prepare_cached(sql);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind_all(std::forward<A>(args)...);
    return stmt->run();
  }
  // The first column of the first row as an integer; an error when there
  // is no row.
  template <class... A>
  SqlResult<std::int64_t> query_int64(std::string_view sql, A&&... args) {
    auto stmt = prepare_cached(sql);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind_all(std::forward<A>(args)...);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(DbError{SQLITE_DONE, SQLITE_DONE, "query returned no rows"});
    return stmt->int64_at(0);
  }
  // The first column of the first row as text (NULL gives nullopt); nullopt
  // also when there is no row.
  template <class... A>
  SqlResult<std::optional<std::string>> query_optional_text(std::string_view sql, A&&... args) {
    auto stmt = prepare_cached(sql);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind_all(std::forward<A>(args)...);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    return stmt->optional_text_at(0);
  }

  // An immediate or exclusive transaction begun outside a transaction first
  // takes the write gate of the connection's database file, up to the gate
  // wait; past that it goes on to SQLite's own busy rule. The gate is given
  // back once the connection leaves the transaction (commit, rollback, a
  // failed BEGIN).
  SqlResult<Transaction> begin(TxKind kind = TxKind::Deferred);
  // The wait for the write gate (kWriteGateWait unless set).
  void set_write_gate_wait(std::chrono::milliseconds wait) { write_gate_wait_ = wait; }

  bool autocommit() const;
  std::int64_t last_insert_rowid() const;
  int changes() const;
  // Unique among the connections of the process, never reused.
  std::uint64_t serial() const { return serial_; }

 private:
  friend class Statement;
  friend class Transaction;
  Connection(sqlite3* db, std::shared_ptr<WriteGate> gate);
  void return_to_cache(std::string key, sqlite3_stmt* stmt);
  // Gives the write gate back once the connection is outside a transaction.
  void settle_write_gate();

  sqlite3* db_ = nullptr;
  std::multimap<std::string, sqlite3_stmt*, std::less<>> cache_;
  std::shared_ptr<WriteGate> write_gate_;  // null for a database without a file
  bool holds_write_gate_ = false;
  std::chrono::milliseconds write_gate_wait_ = kWriteGateWait;
  std::uint64_t serial_;
};

// What one connection has seen of its main database. Two equal stamps mean
// that its rows did not change in between: no other connection committed a
// change and none was made through this one (a rolled-back change counts as
// a change). Taken inside a transaction, a stamp describes the
// transaction's view. A default stamp equals no real one.
struct ChangeStamp {
  std::uint64_t connection = 0;
  std::int64_t data_version = 0;
  std::int64_t changes = 0;
  bool operator==(const ChangeStamp&) const = default;
};
SqlResult<ChangeStamp> change_stamp(Connection& conn);

// ---------------------------------------------------------------------------
// Online backup and probes

// How an online backup copies: pages per step, the pause after each step,
// and how long it keeps retrying while the source is busy or locked by
// another connection before it gives up.
struct BackupPace {
  int pages_per_step = 128;
  std::chrono::milliseconds pause{5};
  std::chrono::milliseconds busy_deadline{5'000};
};

// Copies `from`'s "main" database into `to`'s. A busy or locked step is
// retried after the pause until `busy_deadline` has passed without progress,
// then fails with SQLITE_BUSY ("database stayed busy during the online
// backup"); any other failure is the step's own error. A backup that cannot
// even start answers kBackupStartFailed + the target connection's error.
inline constexpr std::string_view kBackupStartFailed = "cannot start the online backup: ";
SqlResult<> online_backup(Connection& from, Connection& to, const BackupPace& pace = {});

// "PRAGMA integrity_check" ("PRAGMA quick_check(1)" with `quick`): the first
// row's text ("ok" for a sound database).
SqlResult<std::string> integrity_verdict(Connection& conn, bool quick = false);
// "PRAGMA user_version".
SqlResult<std::int64_t> schema_version(Connection& conn);
// Rows of "PRAGMA foreign_key_check".
SqlResult<std::int64_t> foreign_key_violation_count(Connection& conn);
SqlResult<bool> table_exists(Connection& conn, std::string_view table);
// False also when the table does not exist.
SqlResult<bool> column_exists(Connection& conn, std::string_view table, std::string_view column);

// ---------------------------------------------------------------------------
// The connection pool

struct PoolSettings {
  int max_size = 8;
  // Checkout wait, and the wait for all connections when the pool is built.
  std::chrono::milliseconds checkout_timeout{10'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds maintenance_interval{30'000};
  // Runs the maintenance pass on a pool thread; tests call
  // Pool::run_maintenance themselves.
  bool maintenance_thread = true;
  // Its steady clock times lifetimes and idle times (null: the process
  // default; tests inject a controllable one).
  environment::Shared environment;
  // Per-connection initialisation batch. The busy timeout comes first: the
  // journal-mode statement takes a lock, and without the timeout a new
  // connection fails at once while another one writes.
  std::string init_sql = "PRAGMA busy_timeout=5000;PRAGMA journal_mode=WAL;PRAGMA foreign_keys=ON;";
};

class Pool;

// A checked-out connection; goes back to the pool when dropped. Holders use
// it for one store operation only.
class PooledConn {
 public:
  PooledConn(PooledConn&&) noexcept = default;
  PooledConn& operator=(PooledConn&&) noexcept;
  ~PooledConn();

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }
  Connection& get() const { return *conn_; }

 private:
  friend class Pool;
  PooledConn(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn,
             std::chrono::steady_clock::time_point created)
      : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {}
  void give_back();

  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
  std::chrono::steady_clock::time_point created_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Opens all connections (each after its initialisation batch), waiting up
  // to the checkout timeout. The error text names the last connection error.
  static std::expected<std::shared_ptr<Pool>, std::string> build(const std::filesystem::path& path,
                                                                 PoolSettings settings = {});
  ~Pool();

  // Checks out a connection that passes "SELECT 1;", waiting up to the
  // checkout timeout.
  std::expected<PooledConn, std::string> get();

  // One maintenance pass: closes idle connections past their lifetime or
  // idle time, then opens new ones until the pool is full again.
  void run_maintenance();

  struct State {
    int open = 0;  // open connections, checked out or idle
    int idle = 0;
  };
  State state() const;
  const std::filesystem::path& path() const { return path_; }
  const PoolSettings& settings() const { return settings_; }

 private:
  friend class PooledConn;
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point created;
    std::chrono::steady_clock::time_point last_used;
  };
  Pool(std::filesystem::path path, PoolSettings settings);
  std::expected<std::unique_ptr<Connection>, std::string> open_one();
  void put_back(std::unique_ptr<Connection> conn, std::chrono::steady_clock::time_point created);
  std::chrono::steady_clock::time_point now() const;
  void maintenance_loop();

  std::filesystem::path path_;
  PoolSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::vector<Idle> idle_;
  int open_ = 0;
  std::string last_error_;
  bool stopping_ = false;
  std::condition_variable stop_cv_;
  std::thread maintenance_;
};

// ---------------------------------------------------------------------------
// Schema migrations and checks

inline constexpr std::int64_t APPLICATION_ID = 1346981199;  // "PIMO"
inline constexpr int SCHEMA_VERSION = kLatestSchemaVersion;

// The batches a migration runs and the version they end at. Tests pass
// their own lists; the core uses `default_migrations()`.
struct MigrationSet {
  std::span<const MigrationBatch> batches;
  int latest_version = kLatestSchemaVersion;
};
inline MigrationSet default_migrations() { return {migration_batches(), kLatestSchemaVersion}; }

using TextResult = std::expected<void, std::string>;

// What a recovery point maker answers on success: a hold (may be empty) that
// the migration keeps until it has finished, typically the lock that keeps
// other processes from copying or migrating the same database meanwhile.
using RecoveryPointHold = std::shared_ptr<void>;
using RecoveryPointResult = std::expected<RecoveryPointHold, std::string>;
// Makes the recovery point of a database before it is migrated from
// `from_version` to `to_version`. It lives above this module (it copies the
// database and its blobs): core creation passes it to the opening. The
// schema version is read again once the maker answers: a database that
// another process migrated meanwhile is not migrated twice.
using RecoveryPointMaker = std::function<RecoveryPointResult(Connection& conn, const std::filesystem::path& db_path,
                                                             std::int64_t from_version, std::int64_t to_version)>;

// Brings the database to the latest version. With a database path, a
// database that holds data below the latest version gets a pre-migration
// recovery point from `maker` first.
TextResult migrate(Connection& conn, const std::optional<std::filesystem::path>& db_path,
                   const MigrationSet& set = default_migrations(), const RecoveryPointMaker& maker = {});
// Runs every batch above `current_version`, one transaction per version.
TextResult apply_migrations(Connection& conn, std::int64_t current_version,
                            const MigrationSet& set = default_migrations());
// Whether an integrity check fails a database whose foreign key check reports
// rows (Refused), or leaves the rows to its caller to count (Counted: the
// provider audit's private copy, whose verdict reports them).
enum class ForeignKeyRows { Refused, Counted };
TextResult ensure_integrity(Connection& conn, ForeignKeyRows rows = ForeignKeyRows::Refused);
TextResult quick_check(Connection& conn, ForeignKeyRows rows = ForeignKeyRows::Refused);
TextResult foreign_key_check(Connection& conn);
std::expected<std::int64_t, std::string> read_application_id(Connection& conn);
std::expected<bool, std::string> has_schema_objects(Connection& conn);
std::expected<bool, std::string> inspect_legacy_table(Connection& conn);
TextResult claim_database_identity(Connection& conn);
// Creates a new, empty, fully migrated and checked database file at a path
// where nothing exists yet (a staging path; the caller moves it into place).
TextResult create_fresh_database(const std::filesystem::path& path, const MigrationSet& set = default_migrations());

// Replaces the full-text rows of exactly the listed threads of an account
// (threads that no longer exist lose theirs). An empty set runs nothing.
TextResult refresh_thread_fts_targets(Connection& conn, std::string_view account_id,
                                      const std::set<std::string>& thread_ids);
// The same for a list that may hold duplicates.
TextResult rebuild_mail_thread_fts(Connection& conn, std::string_view account_id,
                                   std::span<const std::string> thread_ids);

// Makes the pre-migration recovery point of a database that holds data,
// before it is migrated from `from_version` to `to_version`, with `maker`.
// Returns the failure's code or text. Without a maker an older database that
// holds data is refused ("MIGRATION_BACKUP_UNAVAILABLE"), never migrated
// without a way back.
RecoveryPointResult make_pre_migration_recovery_point(Connection& conn, const std::filesystem::path& db_path,
                                                      std::int64_t from_version, std::int64_t to_version,
                                                      const RecoveryPointMaker& maker);

// ---------------------------------------------------------------------------
// The process-wide pool

struct DbInitError {
  enum class Kind { ParentCreate, SecureStorage, BuildPool, BootstrapConnection, Migrations, Integrity, ConcurrentInit };
  Kind kind;
  std::string cause;
  // ParentCreate: the folder that could not be made; SecureStorage: the
  // database file.
  std::filesystem::path path = {};

  std::string display() const;
};
// The stable code of an initialisation error ("DATABASE_SCHEMA_TOO_NEW", ...).
std::string_view init_error_code(const DbInitError& error);

// The database path (storage_paths::mail_db_path: fixed at its first read).
std::filesystem::path database_path();

// Opens, secures, migrates and checks the database at `path` and returns its
// pool (steps shared by `try_pool` and tests; nothing process-wide).
std::expected<std::shared_ptr<Pool>, DbInitError> open_database(const std::filesystem::path& path,
                                                                const PoolSettings& settings = {},
                                                                const MigrationSet& set = default_migrations(),
                                                                const RecoveryPointMaker& maker = {},
                                                                ForeignKeyRows rows = ForeignKeyRows::Refused);

// The process-wide pool, built by the first successful call; `maker` makes
// the recovery point if that call migrates an older database.
std::expected<std::shared_ptr<Pool>, DbInitError> try_pool(const RecoveryPointMaker& maker = {},
                                                           ForeignKeyRows rows = ForeignKeyRows::Refused);

// A connection of the process-wide pool. Blocks: asynchronous code calls it
// only inside `spawn_db` or another blocking task.
std::expected<PooledConn, std::string> conn();

}  // namespace pimo::db
