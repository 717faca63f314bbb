/*
 * Opens, guards, migrates and pools SQLite connections and keeps the full-text rows of mail
 * threads in step with their messages. try_pool builds the process's pool through open_database,
 * which secures the files, refuses unfit databases, migrates and checks before the pool is handed
 * out; conn() then checks out a connection, and PooledConn gives it back when dropped. Hooks on
 * every Connection count commits into a process-wide generation number and feed the list change
 * log. Cached statements return to their connection, so they must be dropped before it. Immediate
 * and exclusive transactions queue at a per-file WriteGate ahead of SQLite's own lock.
 */
#include "core/db.h"
#include "core/db_close.h"
#include "core/db_count_cache.h"
#include "core/db_list_changes.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <limits>
#include <unordered_map>
#include <vector>

#include "core/db_stored_size.h"
#include "core/db_temp_store.h"
#include "core/db_thread_fts.h"
#include "core/storage_paths.h"
#include "core/storage_security.h"

namespace pimo::db {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// SQLite binding

DbError last_error(sqlite3* db, int rc) {
  DbError error;
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff gives 5, SQLITE_BUSY. With a handle, the text and the extended code describe the
  // connection's latest call, so nothing else may run on it between the failure and this function.
  error.code = rc & 0xff;
  error.extended_code = db ? sqlite3_extended_errcode(db) : rc;
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  error.message = message ? message : sqlite3_errstr(rc);
  return error;
}

std::string commit_error_text(const DbError& error) { return "commit: " + error.text(); }

struct ConnectionHooks;

namespace {

// Moves when a changing commit begins and again when it settles, so a number read between the two
// differs from the one read afterwards.
std::atomic<std::uint64_t> g_store_generation{1};
// Commits begun whose statement has not returned yet. While this is above zero, a reader cannot
// tell whether the data behind the current generation is visible.
std::atomic<std::int64_t> g_commits_unsettled{0};
// Connections of this thread with a commit begun whose statement has not
// returned yet.
thread_local std::vector<ConnectionHooks*> t_commits_begun;
// Set while settle_commits runs: settling may run statements of its own, and their return would
// otherwise enter the loop a second time.
thread_local bool t_settling = false;

}  // namespace

// What the transaction hooks of one connection keep.
struct ConnectionHooks {
  Connection* conn = nullptr;
  ListChangeLog lists;
  bool schema_prepared = false;         // a statement that may change the schema since then
  // This connection's share of g_commits_unsettled, so that settling or closing takes back exactly
  // what it added.
  std::int64_t commits_unsettled = 0;

  // A write transaction is about to commit. One that changed no row and no
  // schema moves nothing.
  static int commit_begun(void* arg) {
    auto* hooks = static_cast<ConnectionHooks*>(arg);
    bool changed_rows = false;
    const bool lists = hooks->lists.commit_begun(changed_rows);
    // A schema change need not touch a row that the hooks report, so the flag noted by authorize
    // stands in for it. The flag is taken only when no row changed; one left over makes a later
    // commit count as a change and hides none.
    const bool changed = changed_rows || std::exchange(hooks->schema_prepared, false);
    if (changed) {
      ++hooks->commits_unsettled;
      // The count goes up before the generation moves, so a reader that sees the count at zero
      // after the move can only be looking at a settled commit. settle() works the other way
      // round: generation first, then the count.
      g_commits_unsettled.fetch_add(1);
      g_store_generation.fetch_add(1);
    }
    // Listed once, however many commits the connection begins before its statement returns, as
    // when exec runs a batch with several transactions.
    if ((changed || lists) &&
        std::find(t_commits_begun.begin(), t_commits_begun.end(), hooks) == t_commits_begun.end()) {
      t_commits_begun.push_back(hooks);
    }
    return 0;  // let the commit go on
  }
  // Tells only the list log. The generation needs nothing here: a transaction moves it when its
  // commit begins, and a commit that then fails is settled like any other.
  static void rolled_back(void* arg) {
    static_cast<ConnectionHooks*>(arg)->lists.rolled_back();
  }
  // Run while a statement is prepared: notes one that may change the
  // schema (or the file's header values, which a commit hook cannot see
  // either). Allows everything.
  static int authorize(void* arg, int action, const char* first, const char* second, const char*, const char*) {
    // SQLite calls this while it compiles a statement, so a prepare alone sets the flag, even if
    // the statement is never stepped. That errs towards a generation that moves without need.
    auto* hooks = static_cast<ConnectionHooks*>(arg);
    switch (action) {
      case SQLITE_CREATE_TABLE:
      case SQLITE_CREATE_TEMP_TABLE:
      case SQLITE_DROP_TABLE:
      case SQLITE_DROP_TEMP_TABLE:
      case SQLITE_ALTER_TABLE:
      case SQLITE_CREATE_VTABLE:
      case SQLITE_DROP_VTABLE:
        // Changes to tables also reach the list log; those to indexes, views and triggers below
        // set just the flag.
        hooks->lists.schema_may_change();
        hooks->schema_prepared = true;
        break;
      case SQLITE_CREATE_INDEX:
      case SQLITE_CREATE_TEMP_INDEX:
      case SQLITE_DROP_INDEX:
      case SQLITE_DROP_TEMP_INDEX:
      case SQLITE_CREATE_VIEW:
      case SQLITE_CREATE_TEMP_VIEW:
      case SQLITE_DROP_VIEW:
      case SQLITE_DROP_TEMP_VIEW:
      case SQLITE_CREATE_TRIGGER:
      case SQLITE_CREATE_TEMP_TRIGGER:
      case SQLITE_DROP_TRIGGER:
      case SQLITE_DROP_TEMP_TRIGGER:
      case SQLITE_REINDEX:
        hooks->schema_prepared = true;
        break;
      case SQLITE_PRAGMA:
        if (second != nullptr && first != nullptr) {
          const std::string_view name(first);
          if (name == "user_version" || name == "application_id" || name == "schema_version" ||
              name == "writable_schema") {
            hooks->schema_prepared = true;
          }
        }
        break;
      default:
        break;
    }
    return SQLITE_OK;
  }
  void settle() {
    // The lists are settled before the count falls, so a reader that finds the store settled finds
    // the lists settled as well.
    lists.settle(*conn);
    if (commits_unsettled > 0) {
      g_store_generation.fetch_add(1);
      g_commits_unsettled.fetch_sub(std::exchange(commits_unsettled, 0));
    }
  }
  // The counterpart of settle() for a connection that closes. The pointer leaves this thread's
  // list, where it would dangle, and the list log is abandoned rather than settled, since that
  // would need the connection. The count is still handed back, or store_generation would report an
  // unsettled store from then on.
  void forget() {
    std::erase(t_commits_begun, this);
    if (commits_unsettled > 0) {
      g_store_generation.fetch_add(1);
      g_commits_unsettled.fetch_sub(std::exchange(commits_unsettled, 0));
    }
    lists.abandon();
  }

  // The hooks of every open connection (kept past the end of the process's
  // statics: a connection may close later).
  static std::mutex& registry_mutex() {
    static auto* m = new std::mutex;
    return *m;
  }
  static std::unordered_map<const Connection*, std::unique_ptr<ConnectionHooks>>& registry() {
    static auto* r = new std::unordered_map<const Connection*, std::unique_ptr<ConnectionHooks>>;
    return *r;
  }
  static void install(Connection* conn, sqlite3* db) {
    auto hooks = std::make_unique<ConnectionHooks>();
    hooks->conn = conn;
    sqlite3_commit_hook(db, commit_begun, hooks.get());
    sqlite3_rollback_hook(db, rolled_back, hooks.get());
    sqlite3_set_authorizer(db, authorize, hooks.get());
    install_list_change_hooks(db, &hooks->lists);
    std::lock_guard lock(registry_mutex());
    // SQLite keeps the raw pointers passed above. Moving the unique_ptr into the map leaves the
    // object where it is, so they stay good.
    registry()[conn] = std::move(hooks);
  }
  static void remove(const Connection* conn, sqlite3* db) {
    // Detached before the object is destroyed; a rollback during the close would otherwise call
    // into freed memory.
    sqlite3_commit_hook(db, nullptr, nullptr);
    sqlite3_rollback_hook(db, nullptr, nullptr);
    sqlite3_set_authorizer(db, nullptr, nullptr);
    install_list_change_hooks(db, nullptr);
    std::unique_ptr<ConnectionHooks> hooks;
    {
      std::lock_guard lock(registry_mutex());
      auto it = registry().find(conn);
      if (it == registry().end()) return;
      hooks = std::move(it->second);
      registry().erase(it);
    }
    hooks->forget();
  }
};

namespace {

// After a statement or batch returned: its commits are visible now (or
// failed, which a reader treats the same way).
void settle_commits() {
  if (t_commits_begun.empty() || t_settling) return;
  t_settling = true;
  while (!t_commits_begun.empty()) {
    ConnectionHooks* hooks = t_commits_begun.back();
    // Popped before it is settled, and the list is checked afresh each round: statements run by
    // settle() may begin commits of their own and list a connection again, which this same loop
    // then handles.
    t_commits_begun.pop_back();
    hooks->settle();
  }
  t_settling = false;
}

}  // namespace

StoreGeneration store_generation() {
  // The count is read before the generation. If a commit begins between the two reads, the caller
  // gets the new number marked as settled; but settling moves the number once more, so anything
  // kept under it goes stale as soon as the commit is visible.
  const bool settled = g_commits_unsettled.load() == 0;
  return {g_store_generation.load(), settled};
}

// With a null owner the statement is finalized when released; otherwise it goes back to the
// owner's cache under `cache_key`.
Statement::Statement(sqlite3_stmt* stmt, Connection* cache_owner, std::string cache_key)
    : stmt_(stmt), cache_owner_(cache_owner), cache_key_(std::move(cache_key)) {}

// The source is left with a null stmt_, which makes its own release() do nothing.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      cache_owner_(std::exchange(other.cache_owner_, nullptr)),
      cache_key_(std::move(other.cache_key_)),
      bind_error_(other.bind_error_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // What this object held goes first; overwriting it would leak the statement or keep it from
    // its cache.
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_owner_ = std::exchange(other.cache_owner_, nullptr);
    cache_key_ = std::move(other.cache_key_);
    bind_error_ = other.bind_error_;
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (!stmt_) return;
  if (cache_owner_) {
    cache_owner_->return_to_cache(std::move(cache_key_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  cache_owner_ = nullptr;
  settle_commits();  // a write left unfinished commits when reset
}

namespace {
int note_bind(int& slot, int rc) {
  // Keeps the first failure only. Binds are chained without a check, so a later result must not
  // cover the one that step() is to report.
  if (rc != SQLITE_OK && slot == SQLITE_OK) slot = rc;
  return rc;
}
}  // namespace

Statement& Statement::bind(int index, std::nullptr_t) {
  note_bind(bind_error_, sqlite3_bind_null(stmt_, index));
  return *this;
}
Statement& Statement::bind(int index, std::int64_t value) {
  note_bind(bind_error_, sqlite3_bind_int64(stmt_, index, value));
  return *this;
}
Statement& Statement::bind(int index, double value) {
  note_bind(bind_error_, sqlite3_bind_double(stmt_, index, value));
  return *this;
}
Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's text may go away before
  // step().
  note_bind(bind_error_, sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
Statement& Statement::bind_text_static(int index, std::string_view text) {
  // SQLite reads a null pointer as NULL, so a default-constructed view is pointed at an empty
  // literal and stays empty text.
  const char* data = text.data() ? text.data() : "";
  // SQLITE_STATIC means no copy is made: the caller must keep the bytes alive and unchanged until
  // the parameter is bound anew or the statement is finalized.
  note_bind(bind_error_, sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8));
  return *this;
}
Statement& Statement::bind(int index, Blob blob) {
  // A zero-length blob is still a BLOB, not NULL.
  static const std::byte kEmpty{};
  const void* data = blob.bytes.empty() ? &kEmpty : blob.bytes.data();
  note_bind(bind_error_, sqlite3_bind_blob64(stmt_, index, data, blob.bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

// Gives true on a row and false at the end. A bind failure noted earlier is reported here instead
// of running the statement, and is cleared with that, so the next step() runs with whatever is
// bound by then.
SqlResult<bool> Statement::step() {
  sqlite3* db = sqlite3_db_handle(stmt_);
  if (bind_error_ != SQLITE_OK) {
    int rc = std::exchange(bind_error_, SQLITE_OK);
    return std::unexpected(DbError{rc & 0xff, rc, std::string("bind parameter: ") + sqlite3_errstr(rc)});
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
    settle_commits();
    return rc == SQLITE_ROW;
  }
  // The error's text first: settling may run statements of its own on this
  // connection, which would leave "not an error" in its place.
  auto error = last_error(db, rc);
  // Reset on failure too, so the statement does not stay active and keep its locks.
  sqlite3_reset(stmt_);
  settle_commits();
  return std::unexpected(std::move(error));
}

SqlResult<int> Statement::run() {
  // Rows are stepped over and dropped, so a statement that returns some still runs to its end.
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
  }
  // sqlite3_changes counts the latest INSERT, UPDATE or DELETE of the connection. After any other
  // kind of statement it repeats an earlier number, so the result means something for those three
  // only.
  int changes = sqlite3_changes(sqlite3_db_handle(stmt_));
  sqlite3_reset(stmt_);
  return changes;
}

void Statement::reset() {
  // Bindings survive a reset; clear_bindings drops them. Resetting can also end a write that was
  // stepped only part of the way, which is why commits are settled afterwards.
  sqlite3_reset(stmt_);
  settle_commits();
}
void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }
int Statement::column_count() const { return sqlite3_column_count(stmt_); }
bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
std::int64_t Statement::int64_at(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::double_at(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Statement::text_at(int col) const {
  // The text is fetched before its size, because fetching may convert the value and the size must
  // be that of the converted form. Using the size rather than a terminator keeps text with
  // embedded NULs whole.
  const auto* text = sqlite3_column_text(stmt_, col);
  int size = sqlite3_column_bytes(stmt_, col);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::optional<std::string> Statement::optional_text_at(int col) const {
  // text_at gives an empty string for NULL as well, so the two can only be told apart here.
  if (is_null(col)) return std::nullopt;
  return text_at(col);
}

std::optional<std::int64_t> Statement::optional_int64_at(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64_at(col);
}

std::vector<std::byte> Statement::blob_at(int col) const {
  const auto* data = static_cast<const std::byte*>(sqlite3_column_blob(stmt_, col));
  int size = sqlite3_column_bytes(stmt_, col);
  // NULL and a zero-length blob both come out as an empty vector.
  if (!data || size <= 0) return {};
  return std::vector<std::byte>(data, data + size);
}

// ---------------------------------------------------------------------------
// The write gate

class WriteGate {
 public:
  // True once this caller holds the gate; false when `wait` passed first.
  bool acquire(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // Taken at once only when nobody holds the gate and nobody waits, so a newcomer cannot
    // overtake the queue.
    if (!held_ && waiters_.empty()) {
      held_ = true;
      return true;
    }
    // A zero or negative wait makes the call a plain try.
    if (wait <= std::chrono::milliseconds::zero()) return false;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    Waiter self;
    waiters_.push_back(&self);
    // `granted` decides, not the wake-up. A spurious wake-up goes round again, and a grant that
    // arrives together with the timeout still counts: release() has by then taken this waiter off
    // the queue and made it the holder, so returning false would leave the gate held by no one who
    // knows it.
    while (!self.granted) {
      if (self.wake.wait_until(lock, deadline) == std::cv_status::timeout && !self.granted) {
        // The queue holds a pointer to a local, which must be gone before this function returns.
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
        return false;
      }
    }
    return true;
  }

  // Hands the gate to the longest waiter, or frees it.
  void release() {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    Waiter* next = waiters_.front();
    waiters_.pop_front();
    // held_ stays true: the gate passes straight to the waiter, with no moment in which a third
    // caller could find it free.
    next->granted = true;
    // Under the lock: the waiter lives on its own stack and may return as
    // soon as it sees `granted`.
    next->wake.notify_one();
  }

 private:
  struct Waiter {
    std::condition_variable wake;
    bool granted = false;
  };
  std::mutex mutex_;
  bool held_ = false;
  std::deque<Waiter*> waiters_;
};

namespace {

// The gate of the database file that `db` has open, shared by every
// connection on that file (known by device and inode, else by its name);
// null for a database without a file.
std::shared_ptr<WriteGate> write_gate_of(sqlite3* db) {
  const char* name = sqlite3_db_filename(db, "main");
  if (!name || !*name) return nullptr;
  struct stat st {};
  // A file on device 2049 with inode 77 has the key "id:2049:77", so two paths to it, through a
  // link for instance, meet at the same gate.
  const std::string key = ::stat(name, &st) == 0
                              ? "id:" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)
                              : std::string("path:") + name;
  static std::mutex mutex;
  // Weak references only: a gate lives as long as some connection holds it, and goes with the last
  // one.
  static std::map<std::string, std::weak_ptr<WriteGate>> gates;
  std::lock_guard lock(mutex);
  // Swept on each call, so the map does not grow with every file that was ever opened.
  std::erase_if(gates, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = gates[key];
  auto gate = slot.lock();
  if (!gate) {
    gate = std::make_shared<WriteGate>();
    slot = gate;
  }
  return gate;
}

}  // namespace

Transaction::~Transaction() {
  if (!conn_) return;
  // autocommit() is true when no transaction is open, for instance after SQLite rolled one back on
  // its own; a ROLLBACK would then only fail.
  if (!conn_->autocommit()) (void)conn_->exec("ROLLBACK");
  conn_->settle_write_gate();  // also after SQLite rolled the transaction back by itself
}

SqlResult<> Transaction::commit() {
  if (!conn_) return {};
  auto done = conn_->exec("COMMIT");
  if (done) conn_ = nullptr;  // a failed COMMIT leaves the transaction open; dropping rolls it back
  return done;
}

SqlResult<> Transaction::rollback() {
  if (!conn_) return {};
  // Let go before the ROLLBACK runs, so that the destructor does not try a second one, even if
  // this one fails.
  Connection* conn = std::exchange(conn_, nullptr);
  if (conn->autocommit()) {
    conn->settle_write_gate();
    return {};
  }
  return conn->exec("ROLLBACK");
}

SqlResult<std::unique_ptr<Connection>> Connection::open(const fs::path& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    auto error = last_error(db, rc);
    // SQLite usually hands back a handle even when opening fails, and it must be closed. The error
    // is read first, since its text belongs to that handle.
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  // From here on, calls return extended codes, so a comparison with a primary code such as
  // SQLITE_BUSY has to mask with 0xff.
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<Connection>(new Connection(db, write_gate_of(db)));
}

namespace {
// Gives each connection a number of its own, starting at 1, so a new connection at the address of
// a closed one is not taken for it.
std::atomic<std::uint64_t> g_connection_serials{0};
}  // namespace

Connection::Connection(sqlite3* db, std::shared_ptr<WriteGate> gate)
    : db_(db), write_gate_(std::move(gate)), serial_(++g_connection_serials) {
  ConnectionHooks::install(this, db_);
  // Opening a connection counts as a change: whatever was kept under an earlier generation goes
  // stale, even though nothing was written.
  g_store_generation.fetch_add(1);
  move_all_lists();
}

Connection::~Connection() {
  // The hooks go first, so the rollback that closing may cause finds none to call.
  ConnectionHooks::remove(this, db_);
  // Cached statements must be finalized before the close; with any left, sqlite3_close_v2 would
  // only mark the handle and keep the file open.
  for (auto& [key, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  sqlite3_close_v2(db_);  // rolls back an open transaction
  // Released after the close, when an open transaction has been rolled back and its write lock is
  // gone; the next writer in the queue would otherwise run into SQLITE_BUSY.
  if (holds_write_gate_) write_gate_->release();
}

void Connection::settle_write_gate() {
  // The gate is held for as long as the transaction is open. Autocommit being back on means it has
  // ended, whether by COMMIT, by ROLLBACK or by SQLite itself.
  if (holds_write_gate_ && autocommit()) {
    holds_write_gate_ = false;
    write_gate_->release();
  }
}

SqlResult<> Connection::exec(std::string_view sql) {
  // Copied to get a null-terminated string. sqlite3_exec runs the statements in turn and stops at
  // the first failure; what ran before it stands, unless a surrounding transaction is rolled back.
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  settle_commits();
  settle_write_gate();
  if (rc == SQLITE_OK) return {};
  DbError error;
  error.code = rc & 0xff;
  error.extended_code = sqlite3_extended_errcode(db_);
  error.message = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Compiles the first statement of `sql` only; the null tail pointer means that the rest is not
  // reported.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(last_error(db_, rc));
  // Text of nothing but blanks or comments compiles without an error to a null statement, which is
  // turned into an error here.
  if (!stmt) return std::unexpected(DbError{SQLITE_MISUSE, SQLITE_MISUSE, "empty SQL statement"});
  return Statement(stmt, nullptr, {});
}

SqlResult<Statement> Connection::prepare_cached(std::string_view sql) {
  // A cached statement leaves the map while it is in use, so a nested call with the same SQL
  // compiles a second one instead of disturbing the first one's rows.
  if (auto it = cache_.find(sql); it != cache_.end()) {
    sqlite3_stmt* stmt = it->second;
    std::string key = it->first;
    cache_.erase(it);
    return Statement(stmt, this, std::move(key));
  }
  auto fresh = prepare(sql);
  if (!fresh) return fresh;
  // Taken out of the uncached wrapper, whose destructor would finalize it; the new wrapper returns
  // it to the cache instead.
  sqlite3_stmt* stmt = std::exchange(fresh->stmt_, nullptr);
  return Statement(stmt, this, std::string(sql));
}

void Connection::return_to_cache(std::string key, sqlite3_stmt* stmt) {
  constexpr std::size_t kCacheCapacity = 64;
  // Reset and cleared before it is kept, so the next user finds no old row position, lock or
  // parameter.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  // A full cache keeps its 64 statements and drops the one coming back.
  if (cache_.size() >= kCacheCapacity) {
    sqlite3_finalize(stmt);
    return;
  }
  cache_.emplace(std::move(key), stmt);
}

SqlResult<Transaction> Connection::begin(TxKind kind) {
  const char* sql = kind == TxKind::Immediate   ? "BEGIN IMMEDIATE"
                    : kind == TxKind::Exclusive ? "BEGIN EXCLUSIVE"
                                                : "BEGIN DEFERRED";
  // Only the kinds that take the write lock at BEGIN queue for the gate; a deferred transaction
  // that writes later relies on SQLite's locking alone. Inside an open transaction the gate is not
  // asked for either, since the BEGIN is bound to fail.
  if (kind != TxKind::Deferred && write_gate_ && autocommit() && !holds_write_gate_) {
    // Not getting the gate in time is no refusal: the BEGIN runs all the same, and SQLite's own
    // lock decides. holds_write_gate_ then stays false, so nothing is released later.
    holds_write_gate_ = write_gate_->acquire(write_gate_wait_);
  }
  auto begun = exec(sql);  // a failed BEGIN gives the gate back
  if (!begun) return std::unexpected(begun.error());
  return Transaction(this);
}

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }

SqlResult<ChangeStamp> change_stamp(Connection& conn) {
  auto version = conn.query_int64("PRAGMA main.data_version");
  if (!version) return std::unexpected(version.error());
  // data_version moves when another connection changes the file, total_changes when this one does,
  // so together they notice both. Each counter has a meaning within its connection only, and the
  // serial keeps stamps of two connections from comparing equal.
  return ChangeStamp{conn.serial(), *version, static_cast<std::int64_t>(sqlite3_total_changes64(conn.handle()))};
}

// ---------------------------------------------------------------------------
// The connection pool

PooledConn& PooledConn::operator=(PooledConn&& other) noexcept {
  if (this != &other) {
    // The connection held so far goes back to its pool first; overwriting it would close it
    // without the pool lowering its count.
    give_back();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    created_ = other.created_;
  }
  return *this;
}

PooledConn::~PooledConn() { give_back(); }

void PooledConn::give_back() {
  // A moved-from holder has nothing left and gives nothing back. The creation time travels along,
  // so the lifetime runs on across checkouts.
  if (pool_ && conn_) pool_->put_back(std::move(conn_), created_);
  conn_.reset();
  pool_.reset();
}

Pool::Pool(fs::path path, PoolSettings settings) : path_(std::move(path)), settings_(std::move(settings)) {}

Pool::~Pool() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the maintenance thread cannot miss it between testing the flag and
    // going to sleep.
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (maintenance_.joinable()) maintenance_.join();
}

std::chrono::steady_clock::time_point Pool::now() const {
  // Ages of connections follow the environment's clock, while checkout deadlines use the real
  // steady clock; moving the former does not cut a wait short.
  return environment::or_default(settings_.environment)->steady_now();
}

std::expected<std::unique_ptr<Connection>, std::string> Pool::open_one() {
  auto conn = Connection::open(path_);
  if (!conn) return std::unexpected(conn.error().text());
  if (!settings_.init_sql.empty()) {
    auto init = (*conn)->exec(settings_.init_sql);
    if (!init) return std::unexpected(init.error().text());
  }
  if (auto in_memory = (*conn)->exec(kTemporaryStorageInMemory); !in_memory) {
    return std::unexpected(in_memory.error().text());
  }
  return std::move(*conn);
}

std::expected<std::shared_ptr<Pool>, std::string> Pool::build(const fs::path& path, PoolSettings settings) {
  std::shared_ptr<Pool> pool(new Pool(path, std::move(settings)));
  const auto deadline = std::chrono::steady_clock::now() + pool->settings_.checkout_timeout;
  std::string last_error;
  // The pool is filled to max_size before it is handed out, so a database that cannot be opened
  // shows here and not at the first get(). One deadline covers all the connections; it is not
  // renewed for each.
  while (pool->open_ < pool->settings_.max_size) {
    auto conn = pool->open_one();
    if (conn) {
      auto t = pool->now();
      pool->idle_.push_back(Idle{std::move(*conn), t, t});
      ++pool->open_;
      continue;
    }
    last_error = conn.error();
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return std::unexpected("timed out waiting for connection: " + last_error);
    }
    // The pause is cut to the time left: with 30 ms to go it sleeps 30 ms, tries once more and
    // then gives up.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(100), deadline - now));
  }
  if (pool->settings_.maintenance_thread) {
    // The thread gets a raw pointer. A shared_ptr would keep the pool alive, and the destructor
    // that stops and joins the thread would not run.
    pool->maintenance_ = std::thread([raw = pool.get()] { raw->maintenance_loop(); });
  }
  return pool;
}

void Pool::maintenance_loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (stop_cv_.wait_for(lock, settings_.maintenance_interval, [this] { return stopping_; })) break;
    // run_maintenance locks the same mutex itself, so it must be free here.
    lock.unlock();
    run_maintenance();
    lock.lock();
  }
}

void Pool::run_maintenance() {
  std::vector<std::unique_ptr<Connection>> expired;
  {
    std::lock_guard lock(mutex_);
    const auto t = now();
    // Those that stay are moved to the front. Either limit is enough to go: too old in all, or too
    // long unused. Connections that are checked out are not in idle_; put_back looks at their age
    // when they return.
    auto keep = std::partition(idle_.begin(), idle_.end(), [&](const Idle& e) {
      return t - e.created < settings_.max_lifetime && t - e.last_used < settings_.idle_timeout;
    });
    for (auto it = keep; it != idle_.end(); ++it) expired.push_back(std::move(it->conn));
    // open_ counts idle and checked-out connections together, so those removed here make room for
    // the refill below.
    open_ -= static_cast<int>(idle_.end() - keep);
    idle_.erase(keep, idle_.end());
  }
  expired.clear();  // closed outside the lock
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || open_ >= settings_.max_size) return;
      // The place is reserved before the lock is dropped for the slow opening; a get() running at
      // the same time could otherwise push the total past max_size. A failed opening gives the
      // place back.
      ++open_;
    }
    auto conn = open_one();
    std::lock_guard lock(mutex_);
    if (!conn) {
      --open_;
      last_error_ = conn.error();
      // One failure ends the round; the maintenance thread tries again after its next interval.
      return;
    }
    auto t = now();
    idle_.push_back(Idle{std::move(*conn), t, t});
    available_.notify_one();
  }
}

std::expected<PooledConn, std::string> Pool::get() {
  const auto deadline = std::chrono::steady_clock::now() + settings_.checkout_timeout;
  std::unique_lock lock(mutex_);
  while (true) {
    if (!idle_.empty()) {
      // Takes from the back, where put_back adds, so the connections not needed stay unused and
      // reach idle_timeout.
      Idle entry = std::move(idle_.back());
      idle_.pop_back();
      lock.unlock();
      // A cheap query that tells a broken connection from a working one. It runs without the lock,
      // so other callers are not held up by the database.
      auto valid = entry.conn->query_int64("SELECT 1");
      if (valid) return PooledConn(shared_from_this(), std::move(entry.conn), entry.created);
      // Closed before its place is given up, so open_ does not fall below the number of
      // connections that really exist.
      entry.conn.reset();
      lock.lock();
      --open_;
      last_error_ = valid.error().text();
      continue;
    }
    if (open_ < settings_.max_size) {
      ++open_;
      lock.unlock();
      auto conn = open_one();
      if (conn) return PooledConn(shared_from_this(), std::move(*conn), now());
      lock.lock();
      --open_;
      last_error_ = conn.error();
      // The failure has freed a place, which another waiting caller may now use.
      available_.notify_one();
      // Back off a little before opening again.
      auto retry = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
      available_.wait_until(lock, retry);
    } else {
      available_.wait_until(lock, deadline);
    }
    // Giving up takes both a passed deadline and no idle connection; one that came back at the
    // last moment is still taken on the next round. last_error_ is the pool's latest failure and
    // may come from another caller's attempt.
    if (std::chrono::steady_clock::now() >= deadline && idle_.empty()) {
      std::string text = "timed out waiting for connection";
      if (!last_error_.empty()) text += ": " + last_error_;
      return std::unexpected(std::move(text));
    }
  }
}

void Pool::put_back(std::unique_ptr<Connection> conn, std::chrono::steady_clock::time_point created) {
  // A holder that left a transaction open must not hand it to the next one.
  if (!conn->autocommit()) (void)conn->exec("ROLLBACK");
  const auto t = now();
  std::unique_ptr<Connection> closing;
  {
    std::lock_guard lock(mutex_);
    if (t - created >= settings_.max_lifetime || stopping_) {
      // Moved to a variable outside the locked block, so the connection closes once the mutex is
      // free.
      closing = std::move(conn);
      --open_;
    } else {
      idle_.push_back(Idle{std::move(conn), created, t});
    }
  }
  available_.notify_one();
}

Pool::State Pool::state() const {
  std::lock_guard lock(mutex_);
  return State{open_, static_cast<int>(idle_.size())};
}

// ---------------------------------------------------------------------------
// Schema migrations and checks

namespace {

std::expected<std::int64_t, std::string> read_int_pragma(Connection& conn, std::string_view sql, std::string_view prefix) {
  auto value = conn.query_int64(sql);
  if (!value) return std::unexpected(std::string(prefix) + value.error().text());
  return *value;
}

bool equals_ok(std::string_view text) {
  return text.size() == 2 && std::tolower(static_cast<unsigned char>(text[0])) == 'o' &&
         std::tolower(static_cast<unsigned char>(text[1])) == 'k';
}

TextResult run_check(Connection& conn, std::string_view sql, std::string_view run_prefix, std::string_view fail_prefix,
                     ForeignKeyRows rows) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(std::string(run_prefix) + stmt.error().text());
  auto row = stmt->step();
  if (!row) return std::unexpected(std::string(run_prefix) + row.error().text());
  // Both checks answer with a single "ok" or else with the problems found, the first of which goes
  // into the error. No row at all gives an empty text and fails as well.
  std::string first = *row ? stmt->text_at(0) : std::string();
  if (!equals_ok(first)) return std::unexpected(std::string(fail_prefix) + first);
  // With Counted, foreign key violations do not make the check fail.
  if (rows == ForeignKeyRows::Counted) return {};
  return foreign_key_check(conn);
}

struct LegacyTable {
  std::string_view table;
  std::initializer_list<std::string_view> columns;
};

// What an unclaimed version 23 database must contain to be recognised. Only the names are
// compared, not the column types, and further tables or columns do not matter.
const LegacyTable kPublicV23Layout[] = {
    {"composer_drafts", {"draft_id", "account_id", "attachments_json"}},
    {"send_queue", {"queue_id", "payload_json", "idempotency_key"}},
    {"mail_messages", {"account_id", "message_id", "thread_id"}},
    {"mail_threads", {"account_id", "thread_id", "internal_ts"}},
    {"account_state", {"account_id", "history_id", "next_page_token"}},
    {"attachment_blobs", {"sha256", "size_bytes", "fetched_at_ms"}},
    {"pending_modify_ops", {"op_id", "account_id", "message_id", "target_kind"}},
    {"invoice_scan_runs", {"run_id", "received_after_ms", "received_before_ms"}},
    {"imap_mailbox_state", {"account_id", "mailbox", "history_before_uid", "history_complete"}},
};

// What the identity rules decide for a database at version `version`:
// whether its identity must be claimed, or the refusal text.
std::expected<bool, std::string> identity_decision(Connection& conn, std::int64_t version) {
  auto id = read_application_id(conn);
  if (!id) return std::unexpected(id.error());
  if (*id == APPLICATION_ID) return false;
  // 0 is what SQLite reports for a file whose id was never set, so only another non-zero id marks
  // the file as foreign.
  if (*id != 0) {
    // refuse_before_opening and init_error_code recognise this refusal, and the one at the end, by
    // their leading words, so those are part of the contract.
    return std::unexpected("DATABASE_APPLICATION_ID_MISMATCH: expected " + std::to_string(APPLICATION_ID) + ", found " +
                           std::to_string(*id) + "; refusing to modify this database");
  }
  auto objects = has_schema_objects(conn);
  if (!objects) return std::unexpected(objects.error());
  // A file without objects of its own holds nothing to mistake, so it may be claimed at whatever
  // version it shows.
  if (!*objects) return true;
  // Here the id is 0 and the file holds objects. From version 24 on the version is enough, at 23
  // the layout must match too, and anything lower is refused: a file at version 22 with tables
  // ends in DATABASE_LEGACY_SCHEMA_UNRECOGNIZED.
  if (version >= 24) return true;
  if (version == 23) {
    auto layout = inspect_legacy_table(conn);
    if (!layout) return std::unexpected(layout.error());
    if (*layout) return true;
  }
  return std::unexpected("DATABASE_LEGACY_SCHEMA_UNRECOGNIZED: schema version " + std::to_string(version) +
                         " has no Pimo application id and does not match the supported public v23 format; "
                         "refusing to modify this database");
}

TextResult version_refusal(std::int64_t version, int latest) {
  if (version < 0) {
    return std::unexpected("Database schema version " + std::to_string(version) +
                           " is invalid; refusing to modify the database");
  }
  if (version > latest) {
    // init_error_code searches for the words "newer than supported version", so rewording them
    // changes the code that is reported.
    return std::unexpected("Database schema version " + std::to_string(version) + " is newer than supported version " +
                           std::to_string(latest) + "; refusing to open it with an older Pimo build");
  }
  return {};
}

}  // namespace

std::expected<std::int64_t, std::string> read_application_id(Connection& conn) {
  return read_int_pragma(conn, "PRAGMA application_id", "Failed to read database application id: ");
}

std::expected<bool, std::string> has_schema_objects(Connection& conn) {
  // SQLite's internal objects, such as sqlite_sequence, are left out, so a file that holds nothing
  // else counts as empty.
  auto found = conn.query_int64(
      "SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type IN ('table','index','trigger','view') "
      "AND name NOT LIKE 'sqlite_%')");
  if (!found) return std::unexpected("Failed to inspect database application state: " + found.error().text());
  return *found != 0;
}

std::expected<bool, std::string> inspect_legacy_table(Connection& conn) {
  for (const auto& entry : kPublicV23Layout) {
    for (std::string_view column : entry.columns) {
      auto exists = conn.query_int64("SELECT EXISTS(SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2)",
                                     entry.table, column);
      if (!exists) {
        return std::unexpected("Failed to inspect legacy Pimo table " + std::string(entry.table) + "." +
                               std::string(column) + ": " + exists.error().text());
      }
      if (*exists == 0) return false;
    }
  }
  return true;
}

TextResult foreign_key_check(Connection& conn) {
  auto count = conn.query_int64("SELECT count(*) FROM pragma_foreign_key_check");
  if (!count) return std::unexpected("Failed to run foreign_key_check: " + count.error().text());
  if (*count > 0) return std::unexpected("SQLite foreign key check failed: " + std::to_string(*count) + " violation(s)");
  return {};
}

SqlResult<> online_backup(Connection& from, Connection& to, const BackupPace& pace) {
  sqlite3_backup* backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
  if (backup == nullptr) {
    // sqlite3_backup_init leaves its error on the destination handle, not on the source.
    DbError error = last_error(to.handle(), sqlite3_errcode(to.handle()));
    error.message = std::string(kBackupStartFailed) + error.message;
    return std::unexpected(std::move(error));
  }
  auto busy_since = std::optional<std::chrono::steady_clock::time_point>();
  int rc;
  for (;;) {
    rc = sqlite3_backup_step(backup, pace.pages_per_step);
    if (rc == SQLITE_DONE) break;
    const int primary = rc & 0xff;
    if (rc == SQLITE_OK) {
      // Progress clears the timer: busy_deadline limits one unbroken stretch of busy answers, not
      // the whole copy. With a deadline of 5 s, 4 s of waiting, one good step and another 4 s of
      // waiting do not end the backup.
      busy_since.reset();
    } else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      const auto now = std::chrono::steady_clock::now();
      if (!busy_since) busy_since = now;
      if (now - *busy_since >= pace.busy_deadline) break;
    } else {
      break;
    }
    // The source is not locked between steps, so its writers get their turn during this pause.
    std::this_thread::sleep_for(pace.pause);
  }
  // Has to run on every way out of the loop: it frees the backup object and, when the copy is
  // incomplete, rolls back what was written to the target.
  const int finished = sqlite3_backup_finish(backup);
  g_store_generation.fetch_add(1);  // the target's pages were replaced without a commit hook
  move_all_lists();
  if (rc == SQLITE_DONE && finished == SQLITE_OK) return {};
  // A step that failed names the cause; the result of finish matters only when all pages were
  // copied.
  const int failed = rc != SQLITE_DONE ? rc : finished;
  const int primary = failed & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    return std::unexpected(DbError{primary, failed, "database stayed busy during the online backup"});
  }
  DbError error = last_error(to.handle(), failed);
  // The target's handle may have no error recorded for this failure, and its text then reads "not
  // an error"; the text that belongs to the code is used in that case.
  if (error.message.empty() || error.message == "not an error") error.message = sqlite3_errstr(failed);
  return std::unexpected(std::move(error));
}

SqlResult<std::string> integrity_verdict(Connection& conn, bool quick) {
  auto answer = conn.query_optional_text(quick ? "PRAGMA quick_check(1)" : "PRAGMA integrity_check");
  if (!answer) return std::unexpected(answer.error());
  // Hands on the first row as it stands, "ok" or a problem, and leaves the judgement to the
  // caller; an error means that the check could not run.
  return answer->value_or("");
}

SqlResult<std::int64_t> schema_version(Connection& conn) { return conn.query_int64("PRAGMA user_version"); }

SqlResult<std::int64_t> foreign_key_violation_count(Connection& conn) {
  return conn.query_int64("SELECT count(*) FROM pragma_foreign_key_check");
}

SqlResult<bool> table_exists(Connection& conn, std::string_view table) {
  auto found = conn.query_int64("SELECT EXISTS(SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1)", table);
  if (!found) return std::unexpected(found.error());
  return *found != 0;
}

SqlResult<bool> column_exists(Connection& conn, std::string_view table, std::string_view column) {
  auto table_found = table_exists(conn, table);
  if (!table_found || !*table_found) return table_found;
  auto found = conn.query_int64("SELECT EXISTS(SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2)", table, column);
  if (!found) return std::unexpected(found.error());
  return *found != 0;
}

TextResult ensure_integrity(Connection& conn, ForeignKeyRows rows) {
  return run_check(conn, "PRAGMA integrity_check", "Failed to run integrity_check: ", "SQLite integrity check failed: ",
                   rows);
}

TextResult quick_check(Connection& conn, ForeignKeyRows rows) {
  return run_check(conn, "PRAGMA quick_check(1)", "Failed to run quick_check: ", "SQLite quick check failed: ", rows);
}

TextResult claim_database_identity(Connection& conn) {
  if (auto begun = conn.exec("BEGIN DEFERRED"); !begun) {
    return std::unexpected("Failed to begin database identity transaction: " + begun.error().text());
  }
  if (auto set = conn.exec("PRAGMA application_id = " + std::to_string(APPLICATION_ID)); !set) {
    (void)conn.exec("ROLLBACK");
    return std::unexpected("Failed to set database application id: " + set.error().text());
  }
  if (auto committed = conn.exec("COMMIT"); !committed) {
    if (!conn.autocommit()) (void)conn.exec("ROLLBACK");
    return std::unexpected("Failed to commit database application id: " + committed.error().text());
  }
  auto id = read_application_id(conn);
  if (!id) return std::unexpected(id.error());
  if (*id != APPLICATION_ID) return std::unexpected("DATABASE_APPLICATION_ID_WRITE_MISMATCH");
  return {};
}

TextResult apply_migrations(Connection& conn, std::int64_t current_version, const MigrationSet& set) {
  for (const MigrationBatch& batch : set.batches) {
    // Each batch is compared with the starting version, which does not move during the loop, so
    // the batches must be listed in rising order. Starting at 24, a set of 23 to 26 runs 25 and
    // then 26.
    if (batch.version <= current_version) continue;
    const std::string n = std::to_string(batch.version);
    if (auto begun = conn.exec("BEGIN DEFERRED"); !begun) {
      return std::unexpected("Failed to start migration tx (v" + n + "): " + begun.error().text());
    }
    auto rollback = [&] {
      // Some failures make SQLite roll back by itself, and a second ROLLBACK would then fail.
      if (!conn.autocommit()) (void)conn.exec("ROLLBACK");
    };
    if (auto ran = conn.exec(batch.sql); !ran) {
      rollback();
      return std::unexpected("Migration v" + n + " failed: " + ran.error().text());
    }
    // Works on the raw handle inside the batch's transaction, so it must neither commit nor roll
    // back itself.
    if (batch.data_step) {
      if (auto data = batch.data_step(conn.handle()); !data) {
        rollback();
        return std::unexpected("Migration v" + n + " failed: " + data.error());
      }
    }
    // Raised in the same transaction as the batch, so the file does not show a version without its
    // changes or hold changes without their version. If 26 fails, 25 stays in place and the next
    // start goes on from there.
    if (auto bumped = conn.exec("PRAGMA user_version = " + n + ";"); !bumped) {
      rollback();
      return std::unexpected("Failed to bump user_version to " + n + ": " + bumped.error().text());
    }
    if (auto committed = conn.exec("COMMIT"); !committed) {
      rollback();
      return std::unexpected("Failed to commit migration v" + n + ": " + committed.error().text());
    }
  }
  return {};
}

RecoveryPointResult make_pre_migration_recovery_point(Connection& conn, const fs::path& db_path,
                                                      std::int64_t from_version, std::int64_t to_version,
                                                      const RecoveryPointMaker& maker) {
  if (maker) return maker(conn, db_path, from_version, to_version);
  // Without a way to make a recovery point, an older database that holds
  // data is not migrated at all: migrating it without a way back could lose
  // the user's mail on a failed or faulty upgrade.
  return std::unexpected("MIGRATION_BACKUP_UNAVAILABLE: this build cannot make a recovery point before migrating "
                         "schema version " +
                         std::to_string(from_version) + " to " + std::to_string(to_version) +
                         "; refusing to migrate a database that holds data without one");
}

TextResult migrate(Connection& conn, const std::optional<fs::path>& db_path, const MigrationSet& set,
                   const RecoveryPointMaker& maker) {
  auto version = read_int_pragma(conn, "PRAGMA user_version", "Failed to read database schema version: ");
  if (!version) return std::unexpected(version.error());
  std::int64_t v = *version;
  if (auto refused = version_refusal(v, set.latest_version); !refused) return refused;

  auto claim = identity_decision(conn, v);
  if (!claim) return std::unexpected(claim.error());

  // Kept until the migration below has finished.
  RecoveryPointHold hold;
  // Without a path, as when create_fresh_database calls, no recovery point is made. With one, it
  // is made before the identity is claimed, so it holds the file as it was found.
  if (db_path && v < set.latest_version) {
    if (!conn.autocommit()) {
      return std::unexpected("Pre-migration recovery point failed: MIGRATION_BACKUP_SOURCE_TRANSACTION_ACTIVE");
    }
    auto objects = has_schema_objects(conn);
    if (!objects) return std::unexpected("Pre-migration recovery point failed: MIGRATION_BACKUP_SCHEMA_INSPECTION_FAILED");
    // A database without objects has nothing to lose and is migrated without a recovery point.
    if (*objects) {
      auto point = make_pre_migration_recovery_point(conn, *db_path, v, set.latest_version, maker);
      if (!point) return std::unexpected("Pre-migration recovery point failed: " + point.error());
      hold = std::move(*point);
      // Another process started on the same database may have migrated it
      // while this one waited for the maker's lock.
      auto now = read_int_pragma(conn, "PRAGMA user_version", "Failed to read database schema version: ");
      if (!now) return std::unexpected(now.error());
      // Only the version this run aims at is accepted as the other process's work. The identity is
      // then decided anew, as that process may have claimed the file too.
      if (*now != v) {
        if (*now != set.latest_version) {
          return std::unexpected("Pre-migration recovery point failed: MIGRATION_BACKUP_SCHEMA_VERSION_MISMATCH");
        }
        v = *now;
        claim = identity_decision(conn, v);
        if (!claim) return std::unexpected(claim.error());
      }
    }
  }

  // Claimed before the migrations, so an interrupted run leaves a file that is recognised next
  // time. A new file stopped at version 10 would otherwise hold tables without an id and be
  // refused as unrecognised.
  if (*claim) {
    if (auto claimed = claim_database_identity(conn); !claimed) return claimed;
  }
  if (v == set.latest_version) return {};

  if (auto off = conn.exec("PRAGMA foreign_keys=OFF"); !off) {
    return std::unexpected("Failed to disable foreign_keys for migration: " + off.error().text());
  }
  auto applied = apply_migrations(conn, v, set);
  // Run whether or not the migrations succeeded, since the connection outlives this function; both
  // errors are then reported together.
  auto on = conn.exec("PRAGMA foreign_keys=ON");
  if (!applied && !on) {
    return std::unexpected(applied.error() + "; Failed to re-enable foreign_keys after migration: " + on.error().text());
  }
  if (!applied) return applied;
  if (!on) return std::unexpected("Failed to re-enable foreign_keys after migration: " + on.error().text());
  // Switching enforcement on does not look at rows that are already there, so violations made in
  // the meantime have to be searched for.
  if (auto fk = foreign_key_check(conn); !fk) return std::unexpected(fk.error() + " after migration");
  return {};
}

TextResult create_fresh_database(const fs::path& path, const MigrationSet& set) {
  struct stat st {};
  // lstat does not follow links, so even a dangling symbolic link counts as existing. An error
  // other than ENOENT does not prove the path free and is refused too.
  if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) {
    return std::unexpected("Fresh database staging path already exists: " + path.string());
  }
  {
    // A private parent folder, then a new file by exclusive creation.
    fs::path parent = path.parent_path();
    // A bare file name has an empty parent path, which stands for the current folder.
    if (parent.empty()) parent = ".";
    auto dir = storage_security::open_directory_nofollow(parent);
    if (!dir && dir.error().code == std::errc::no_such_file_or_directory) dir = storage_security::open_private_directory(parent);
    if (!dir) return std::unexpected("Cannot secure fresh mail database: " + dir.error().text());
    auto file = storage_security::create_private_file_at(dir->get(), path.filename().string());
    if (!file) return std::unexpected("Cannot secure fresh mail database: " + file.error().text());
    if (auto closed = file->close(); !closed) return std::unexpected("Cannot secure fresh mail database: " + closed.error().text());
  }
  {
    auto conn = Connection::open(path);
    if (!conn) return std::unexpected("Cannot create fresh mail database: " + conn.error().text());
    if (auto migrated = migrate(**conn, std::nullopt, set); !migrated) {
      return std::unexpected("Cannot initialize fresh mail database: " + migrated.error());
    }
    if (auto checked = ensure_integrity(**conn); !checked) {
      return std::unexpected("Fresh mail database integrity check failed: " + checked.error());
    }
    // Under write-ahead logging, moves the log's pages into the main file and cuts the log to
    // nothing, so that the main file holds the whole database.
    if (auto finished = (*conn)->exec("PRAGMA wal_checkpoint(TRUNCATE);"); !finished) {
      return std::unexpected("Cannot finalize fresh mail database: " + finished.error().text());
    }
  }
  if (auto secured = storage_security::secure_database_family(path); !secured) {
    return std::unexpected("Cannot secure fresh mail database family: " + secured.error().text());
  }
  return {};
}

// ---------------------------------------------------------------------------
// Thread full-text rows

namespace {

// The first characters (code points) of UTF-8 text gathered piece by piece:
// each piece is appended until `limit` characters are held and the next
// one would start, so that no piece past that point is copied.
class FirstCharacters {
 public:
  explicit FirstCharacters(std::size_t limit) : limit_(limit) {}
  void append(std::string_view piece) {
    if (full_) return;
    for (std::size_t i = 0; i < piece.size(); ++i) {
      // Continuation bytes of UTF-8 have the form 10xxxxxx, so only the byte that starts a
      // character is counted: é is C3 A9, and A9 & 0xC0 is 0x80, so A9 is passed over.
      if ((static_cast<unsigned char>(piece[i]) & 0xC0) == 0x80) continue;
      // Tested when a further character starts, not when the last one is counted, so that the last
      // keeps all its bytes. With a limit of 2, "aéb" (61 C3 A9 62) is cut at i = 3 and "aé"
      // remains.
      if (count_ == limit_) {
        text_.append(piece.substr(0, i));
        full_ = true;
        return;
      }
      ++count_;
    }
    text_.append(piece);
  }
  // The text of a column, read where the row holds it (NULL gives none).
  void append_column(const Statement& row, int col) {
    const auto* text = sqlite3_column_text(row.handle(), col);
    if (text == nullptr) return;
    append(std::string_view(reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), col))));
  }
  std::string take() { return std::move(text_); }

 private:
  std::size_t limit_;
  std::size_t count_ = 0;
  bool full_ = false;
  std::string text_;
};

// Deletes the full-text rows of the staged threads: by phrase where that
// reads less, otherwise in one pass over the staged table.
SqlResult<> delete_thread_fts_rows(Connection& conn, std::string_view account_id,
                                   const std::set<std::string>& thread_ids) {
  auto by_phrase = delete_thread_fts_rows_by_phrase(conn, account_id, thread_ids);
  if (!by_phrase) return std::unexpected(by_phrase.error());
  // False means that the phrase route declined before it deleted anything, so the single pass
  // below has all the work to do. That pass needs the temporary table which
  // refresh_thread_fts_rows has filled.
  if (*by_phrase) return {};
  auto deleted = conn.execute("DELETE FROM mail_threads_fts WHERE account_id = ?1 AND thread_id IN "
                              "(SELECT thread_id FROM temp.pimo_fts_target_thread)",
                              account_id);
  if (!deleted) return std::unexpected(deleted.error());
  return {};
}

}  // namespace

std::string newest_message_first(std::string_view table) {
  // For "m" this gives "m.internal_ts DESC, m.date_ts DESC, m.message_id DESC"; the id comes last
  // to settle equal times, so the order does not vary between runs.
  const std::string t = table.empty() ? std::string() : std::string(table) + ".";
  return t + "internal_ts DESC, " + t + "date_ts DESC, " + t + "message_id DESC";
}

std::string oldest_message_first(std::string_view table) {
  // The same columns as in newest_message_first with the direction reversed; a change to one needs
  // the same change in the other.
  const std::string t = table.empty() ? std::string() : std::string(table) + ".";
  return t + "internal_ts, " + t + "date_ts, " + t + "message_id";
}

const std::string& thread_projection_upsert() {
  static const std::string sql = [] {
    std::string out =
        "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, "
        "snippet, time_label, unread, starred, has_attachment, body, internal_ts, updated_at_ms, is_newsletter) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, '', ?13, ?14, ?15) "
        "ON CONFLICT(account_id, thread_id) DO UPDATE SET ";
    // All display columns ask the same question, so a thread shows the values of one message and
    // not a mix of two. SQLite evaluates every right-hand side against the old row, so raising
    // internal_ts further on does not alter the answer.
    for (std::string_view col : kThreadDisplayColumns)
      out += std::string(col) + " = CASE WHEN " + std::string(kThreadProjectionTakesOver) + " THEN excluded." +
             std::string(col) + " ELSE mail_threads." + std::string(col) + " END, ";
    // Unlike the display columns, these only rise: unread 1 met by an incoming 0 stays 1, and an
    // older message does not set the time back. Clearing a flag therefore cannot be done through
    // this statement.
    out +=
        "unread = MAX(mail_threads.unread, excluded.unread), "
        "starred = MAX(mail_threads.starred, excluded.starred), "
        "has_attachment = MAX(mail_threads.has_attachment, excluded.has_attachment), "
        "internal_ts = MAX(mail_threads.internal_ts, excluded.internal_ts), "
        "updated_at_ms = MAX(mail_threads.updated_at_ms, excluded.updated_at_ms), "
        "is_newsletter = MAX(mail_threads.is_newsletter, excluded.is_newsletter)";
    return out;
  }();
  return sql;
}

std::optional<std::string> thread_id_phrase(std::string_view id) {
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  // An id without a letter or digit gets no phrase, which sends the whole batch to the caller's
  // single pass.
  if (std::ranges::none_of(id, alnum)) return std::nullopt;
  std::string phrase = "\"";
  for (char c : id) {
    // A quote inside a full-text phrase is written twice, so a"b becomes "a""b".
    if (c == '"') phrase += '"';
    phrase += c;
  }
  phrase += '"';
  return phrase;
}

// A condition on a column cannot use the full-text index, so a delete by
// thread_id reads every row of the table; a phrase query per thread finds
// its rows through the index at the cost of reading about a hundred rows.
// A batch that is large beside the table, or holds an id without a phrase,
// is left to the caller's one pass.
SqlResult<bool> delete_thread_fts_rows_by_phrase(Connection& conn, std::string_view account_id,
                                                 const std::set<std::string>& thread_ids) {
  // With a highest rowid of 10,000, up to 78 threads go by phrase (78 * 128 = 9,984), while 79
  // (10,112) are left to the single pass.
  constexpr std::int64_t kRowsPerLookup = 128;
  std::vector<std::string> phrases;
  phrases.reserve(thread_ids.size());
  for (const std::string& id : thread_ids) {
    auto phrase = thread_id_phrase(id);
    if (!phrase) return false;
    phrases.push_back(std::move(*phrase));
  }
  // The highest rowid stands in for the row count: it is read from the end of the table without a
  // scan, though gaps left by deletes can make it larger than the count. A failed query only means
  // that the caller takes the single pass.
  auto rows = conn.query_int64("SELECT COALESCE(MAX(rowid), 0) FROM mail_threads_fts_content");
  if (!rows || static_cast<std::int64_t>(thread_ids.size()) * kRowsPerLookup > *rows) return false;
  // The phrase merely narrows the search, since it can also match an id that contains the same
  // terms among others; the equality on thread_id picks the exact rows.
  auto stmt = conn.prepare_cached(
      "DELETE FROM mail_threads_fts WHERE thread_id MATCH ?2 AND account_id = ?1 AND thread_id = ?3");
  if (!stmt) return std::unexpected(stmt.error());
  // The set is walked in the same order as above, so phrases[i] belongs to the id at hand.
  std::size_t i = 0;
  for (const std::string& id : thread_ids) {
    stmt->reset();
    stmt->bind_all(account_id, phrases[i++], id);
    if (auto done = stmt->run(); !done) return std::unexpected(done.error());
  }
  return true;
}

namespace {

// Stages the ids in a temporary table, deletes their full-text rows and inserts one new row for
// each thread found in mail_threads; an id that is no longer there just loses its row. No
// transaction is opened here, so the caller needs one if the delete and the inserts are to stand
// or fall together.
TextResult refresh_thread_fts_rows(Connection& conn, std::string_view account_id,
                                   const std::set<std::string>& thread_ids, const WrittenBody* written) {
  if (thread_ids.empty()) return {};
  auto fail = [&](std::string text) -> TextResult {
    (void)conn.exec("DROP TABLE IF EXISTS temp.pimo_fts_target_thread");
    return std::unexpected(std::move(text));
  };
  // A table left behind by an earlier run on this connection is used again, so it is emptied
  // first; old ids would otherwise be refreshed along with the new ones.
  if (auto prepared = conn.exec("CREATE TEMP TABLE IF NOT EXISTS pimo_fts_target_thread (thread_id TEXT PRIMARY KEY) "
                                "WITHOUT ROWID; DELETE FROM temp.pimo_fts_target_thread;");
      !prepared) {
    return fail("prepare mail thread FTS batch: " + prepared.error().text());
  }
  {
    auto stage = conn.prepare("INSERT OR IGNORE INTO temp.pimo_fts_target_thread(thread_id) VALUES (?1)");
    if (!stage) return fail("prepare mail thread FTS target: " + stage.error().text());
    for (const std::string& id : thread_ids) {
      stage->bind(1, id);
      if (auto staged = stage->run(); !staged) return fail("stage mail thread FTS target: " + staged.error().text());
    }
  }
  if (auto deleted = delete_thread_fts_rows(conn, account_id, thread_ids); !deleted) {
    return fail("delete mail thread FTS batch: " + deleted.error().text());
  }
  {
    // The limit applies to a thread's messages together. As the oldest come first, the text of the
    // newest is what falls away in a very long thread.
    constexpr std::size_t kBodyCharacters = 1'048'576;
    auto insert_failure = [&](const DbError& e) { return fail("insert mail thread FTS batch: " + e.text()); };
    // Driven by the staged threads (the account's index would read all its
    // threads), in the order that index gives.
    auto threads = conn.prepare(
        "SELECT t.thread_id, t.sender, t.subject, t.snippet FROM temp.pimo_fts_target_thread f "
        "CROSS JOIN mail_threads t ON t.account_id = ?1 AND t.thread_id = f.thread_id "
        "ORDER BY t.internal_ts DESC, t.rowid");
    if (!threads) return insert_failure(threads.error());
    // The written message's column is left unread (NULL) and its text taken
    // from the writer.
    auto bodies = conn.prepare(
        "SELECT CASE WHEN message_id = ?3 THEN NULL ELSE body_text END, COALESCE(message_id = ?3, 0) "
        "FROM mail_messages WHERE account_id = ?1 AND thread_id = ?2 ORDER BY " + oldest_message_first());
    if (!bodies) return insert_failure(bodies.error());
    auto insert = conn.prepare(
        "INSERT INTO mail_threads_fts(account_id, thread_id, sender, subject, snippet, body) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!insert) return insert_failure(insert.error());
    threads->bind(1, account_id);
    while (true) {
      auto row = threads->step();
      if (!row) return insert_failure(row.error());
      if (!*row) break;
      const std::string thread_id = threads->text_at(0);
      FirstCharacters body(kBodyCharacters);
      bool first = true;
      bodies->reset();
      bodies->bind(1, account_id).bind(2, thread_id);
      if (written) {
        bodies->bind(3, written->message_id);
      } else {
        // With ?3 as NULL, message_id = ?3 is NULL too: the CASE falls to body_text and COALESCE
        // gives 0, so each body is read from the table. The parameter is bound afresh for each
        // thread along with the other two.
        bodies->bind(3, nullptr);
      }
      while (true) {
        auto message = bodies->step();
        if (!message) return insert_failure(message.error());
        if (!*message) break;
        // Keeps the last word of one message apart from the first word of the next. The space
        // counts towards the limit.
        if (!first) body.append(" ");
        first = false;
        if (bodies->int64_at(1) == 1) {
          body.append(written->body_text);
        } else {
          body.append_column(*bodies, 0);
        }
      }
      insert->bind_all(account_id, thread_id, threads->optional_text_at(1), threads->optional_text_at(2),
                       threads->optional_text_at(3), body.take());
      if (auto inserted = insert->run(); !inserted) return insert_failure(inserted.error());
    }
  }
  // Comes after the block, whose end has finalized its statements: SQLite refuses to drop a table
  // while a statement on the connection is still reading.
  if (auto released = conn.exec("DROP TABLE temp.pimo_fts_target_thread"); !released) {
    return std::unexpected("release mail thread FTS batch: " + released.error().text());
  }
  return {};
}

}  // namespace

TextResult refresh_thread_fts_targets(Connection& conn, std::string_view account_id,
                                      const std::set<std::string>& thread_ids) {
  return refresh_thread_fts_rows(conn, account_id, thread_ids, nullptr);
}

TextResult rebuild_mail_thread_fts(Connection& conn, std::string_view account_id,
                                   std::span<const std::string> thread_ids) {
  // Duplicates go here, so a thread named twice is refreshed once.
  std::set<std::string> unique(thread_ids.begin(), thread_ids.end());
  return refresh_thread_fts_rows(conn, account_id, unique, nullptr);
}

TextResult rebuild_mail_thread_fts(Connection& conn, std::string_view account_id,
                                   std::span<const std::string> thread_ids, const WrittenBody& written) {
  std::set<std::string> unique(thread_ids.begin(), thread_ids.end());
  return refresh_thread_fts_rows(conn, account_id, unique, &written);
}

// ---------------------------------------------------------------------------
// The process-wide pool

std::string DbInitError::display() const {
  switch (kind) {
    case Kind::ParentCreate: return "create db parent dir " + path.string() + ": " + cause;
    case Kind::SecureStorage: return "secure sqlite storage " + path.string() + ": " + cause;
    case Kind::BuildPool: return "build sqlite pool: " + cause;
    case Kind::BootstrapConnection: return "get bootstrap connection: " + cause;
    case Kind::Migrations: return "apply migrations: " + cause;
    case Kind::Integrity: return "integrity check: " + cause;
    case Kind::ConcurrentInit: return "OnceLock pool already set in concurrent init";
  }
  return cause;
}

std::string_view init_error_code(const DbInitError& error) {
  switch (error.kind) {
    case DbInitError::Kind::ParentCreate: return "DATABASE_PARENT_CREATE_FAILED";
    case DbInitError::Kind::SecureStorage: return "DATABASE_STORAGE_SECURITY_FAILED";
    case DbInitError::Kind::BuildPool: return "DATABASE_POOL_BUILD_FAILED";
    case DbInitError::Kind::BootstrapConnection: return "DATABASE_BOOTSTRAP_CONNECTION_FAILED";
    case DbInitError::Kind::Migrations:
      // Migration failures all share one kind and are told apart by the words in the cause. These
      // are searched for anywhere in the text, so a prefix put before them does no harm; a cause
      // without any of them gets the general code.
      if (error.cause.find("DATABASE_LEGACY_SCHEMA_UNRECOGNIZED") != std::string::npos) return "DATABASE_LEGACY_SCHEMA_UNRECOGNIZED";
      if (error.cause.find("DATABASE_APPLICATION_ID_MISMATCH") != std::string::npos) return "DATABASE_APPLICATION_ID_MISMATCH";
      if (error.cause.find("newer than supported version") != std::string::npos) return "DATABASE_SCHEMA_TOO_NEW";
      return "DATABASE_MIGRATION_FAILED";
    case DbInitError::Kind::Integrity: return "DATABASE_INTEGRITY_FAILED";
    case DbInitError::Kind::ConcurrentInit: return "DATABASE_INIT_RACE";
  }
  return "DATABASE_MIGRATION_FAILED";
}

namespace {

DbInitError init_error(DbInitError::Kind kind, std::string cause, fs::path path = {}) {
  return DbInitError{kind, std::move(cause), std::move(path)};
}

// Refuses, before anything is written, a database the migration would refuse
// anyway (newer, foreign or unrecognised). Opening the pool would otherwise
// already switch such a file to write-ahead logging. A file that cannot be
// read here goes on to the pool, which reports its own error.
TextResult refuse_before_opening(const fs::path& path, const MigrationSet& set) {
  struct stat st {};
  // Only a regular file with content is looked at. A missing or zero-byte one is a new database,
  // with nothing in it to refuse.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return {};
  auto conn = Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW);
  if (!conn) return {};
  auto version = (*conn)->query_int64("PRAGMA user_version");
  if (!version) return {};
  if (auto refused = version_refusal(*version, set.latest_version); !refused) return refused;
  auto decision = identity_decision(**conn, *version);
  // Only the refusals that start with DATABASE_ count here. A text such as "Failed to read
  // database application id: ..." is a reading problem and is left to the pool.
  if (!decision && decision.error().starts_with("DATABASE_")) return std::unexpected(decision.error());
  return {};
}

}  // namespace

// Checks and migrates on one bootstrap connection while the pool's other connections lie idle; no
// one else can reach them before this returns. Any failure drops the pool, which closes them all,
// and names the step by its Kind.
std::expected<std::shared_ptr<Pool>, DbInitError> open_database(const fs::path& path, const PoolSettings& settings,
                                                                const MigrationSet& set,
                                                                const RecoveryPointMaker& maker, ForeignKeyRows rows) {
  using Kind = DbInitError::Kind;
  // A missing parent folder is made here, so that failing to make it is told
  // apart from failing to secure what exists.
  if (const fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code probe;
    // symlink_status looks at the link itself, so a dangling link counts as present and is left to
    // the securing step below.
    if (fs::symlink_status(parent, probe).type() == fs::file_type::not_found) {
      if (auto made = storage_security::ensure_private_directory(parent); !made) {
        return std::unexpected(init_error(Kind::ParentCreate, made.error().text(), parent));
      }
    }
  }
  if (auto secured = storage_security::ensure_private_database_file(path); !secured) {
    return std::unexpected(init_error(Kind::SecureStorage, secured.error().text(), path));
  }
  if (auto refused = refuse_before_opening(path, set); !refused) {
    return std::unexpected(init_error(Kind::Migrations, refused.error()));
  }
  auto pool = Pool::build(path, settings);
  if (!pool) return std::unexpected(init_error(Kind::BuildPool, pool.error()));
  {
    auto bootstrap = (*pool)->get();
    if (!bootstrap) return std::unexpected(init_error(Kind::BootstrapConnection, bootstrap.error()));
    // Done again now that connections are open, as opening can create the -wal and -shm files
    // beside the database; and once more at the end, after migrations and checks.
    if (auto secured = storage_security::secure_database_family(path); !secured) {
      return std::unexpected(init_error(Kind::SecureStorage, secured.error().text(), path));
    }
    forget_all_storage_bytes(bootstrap->get());
    // Read before migrate() changes it, because it selects the check below.
    auto before = (*bootstrap)->query_int64("PRAGMA user_version");
    if (!before) {
      return std::unexpected(init_error(
          Kind::Migrations, "Failed to read database schema version before migration: " + before.error().text()));
    }
    if (auto migrated = migrate(bootstrap->get(), path, set, maker); !migrated) {
      return std::unexpected(init_error(Kind::Migrations, migrated.error()));
    }
    // A database that was just migrated gets the full integrity check. One already at the latest
    // version gets quick_check, which does not compare indexes with their tables and so costs less
    // at every start.
    auto checked =
        *before < set.latest_version ? ensure_integrity(bootstrap->get(), rows) : quick_check(bootstrap->get(), rows);
    if (!checked) return std::unexpected(init_error(Kind::Integrity, checked.error()));
    if (auto secured = storage_security::secure_database_family(path); !secured) {
      return std::unexpected(init_error(Kind::SecureStorage, secured.error().text(), path));
    }
  }
  return std::move(*pool);
}

fs::path database_path() { return storage_paths::mail_db_path(); }

namespace {
// g_init_lock covers building and closing, which can take long; g_pool_mutex guards just the
// pointer, so a caller that finds a finished pool does not wait for either. Where both are held,
// g_init_lock is taken first.
std::mutex g_init_lock;
std::mutex g_pool_mutex;
std::shared_ptr<Pool> g_pool;

std::shared_ptr<Pool> current_pool() {
  std::lock_guard lock(g_pool_mutex);
  return g_pool;
}
}  // namespace

std::expected<std::shared_ptr<Pool>, DbInitError> try_pool(const RecoveryPointMaker& maker, ForeignKeyRows rows) {
  if (auto pool = current_pool()) return pool;
  std::lock_guard init(g_init_lock);
  // Asked again under the init lock, since another thread may have finished the build while this
  // one waited.
  if (auto pool = current_pool()) return pool;
  // A failed build leaves g_pool empty and is not remembered, so the next call starts over.
  auto built = open_database(database_path(), {}, default_migrations(), maker, rows);
  if (!built) return std::unexpected(built.error());
  std::lock_guard lock(g_pool_mutex);
  if (g_pool) return std::unexpected(init_error(DbInitError::Kind::ConcurrentInit, {}));
  g_pool = *built;
  return g_pool;
}

void close_pool() {
  // Declared before the guards, hence destroyed after them: the pool's destructor runs with
  // neither lock held.
  std::shared_ptr<Pool> closing;
  std::lock_guard init(g_init_lock);
  {
    std::lock_guard lock(g_pool_mutex);
    // A PooledConn still checked out holds a reference to its pool, so the old pool lives on until
    // the last one is given back, while the next try_pool() builds a new one.
    closing = std::move(g_pool);
  }
  // Dropped here, outside the pool lock: the last reference joins the
  // maintenance thread.
}

std::expected<PooledConn, std::string> conn() {
  // The first call may open, migrate and check the database right here, and so take much longer
  // than later ones.
  auto pool = try_pool();
  if (!pool) return std::unexpected("db init: " + pool.error().display());
  auto checked_out = (*pool)->get();
  if (!checked_out) return std::unexpected("db pool get: " + checked_out.error());
  return std::move(*checked_out);
}

}  // namespace pimo::db
