/*
 * Tests the SQLite storage layer from bottom to top: bound statements, pooled connections,
 * migrations, the opening of a database file and operations started from coroutines. The tests
 * work on real files in a private folder, and many compare a file's bytes before and after to show
 * that a refusal wrote nothing. Migration tests mostly use a history of three small tables, so
 * that failures can be placed in a chosen version; some run the full one. Tests that count on
 * exhausting or aging the pool rely on its eight connections. The coroutine tests share a pool and
 * a metrics recorder that is installed once per process.
 */
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/db_stored_size.h"
#include "core/db_thread_fts.h"
#include "core/metrics.h"
#include "support/fake_environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/use_future.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fstream>
#include <iterator>
#include <latch>
#include <thread>
#include <tuple>

#include "support/files.h"

namespace fs = std::filesystem;
using pimo::test::read_file;
using pimo::test::mode_of;
namespace db = pimo::db;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// The latest schema version and one a later build would write, as SQL text.
const std::string kLatestText = std::to_string(pimo::db::kLatestSchemaVersion);
const std::string kNewerText = std::to_string(pimo::db::kLatestSchemaVersion + 1);

// Gives a test its own folder, named after the process and the test and open only to its owner. It
// is also cleared before the test, in case an aborted run with the same process id left files
// behind.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("pimo-db-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    ::chmod(root_.c_str(), 0700);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A failed open is recorded as a test failure with its text and yields null, so a caller must
  // not use the connection after that.
  std::unique_ptr<db::Connection> open(const fs::path& p) {
    auto c = db::Connection::open(p);
    EXPECT_TRUE(c) << (c ? "" : c.error().text());
    return c ? std::move(*c) : nullptr;
  }
  // Makes a database file directly with the given statements.
  void make_db(const fs::path& p, const std::string& sql) {
    // The connection closes when this function returns, so a test can read the file's bytes right
    // afterwards.
    auto c = open(p);
    ASSERT_TRUE(c->exec(sql)) << sql;
  }
  static std::int64_t pragma(db::Connection& c, const std::string& name) {
    auto v = c.query_int64("PRAGMA " + name);
    EXPECT_TRUE(v) << name;
    return v.value_or(-1);
  }
  // The short timeout lets a test that exhausts the pool finish quickly. Without the maintenance
  // thread connections are not replaced behind a test's back; a test calls run_maintenance itself.
  static db::PoolSettings fast_settings() {
    db::PoolSettings s;
    s.checkout_timeout = 300ms;
    s.maintenance_thread = false;
    return s;
  }

  fs::path root_;
};

// A small history: three versions, each making one table.
constexpr db::MigrationBatch kThree[] = {
    {1, "CREATE TABLE one(id INTEGER PRIMARY KEY, v TEXT);"},
    {2, "CREATE TABLE two(id INTEGER PRIMARY KEY, one_id INTEGER REFERENCES one(id));"},
    {3, "CREATE TABLE three(x);"},
};
// The second value is the version at which the history ends; a database already there has nothing
// to run.
const db::MigrationSet kThreeSet{kThree, 3};

TEST_F(DbTest, BindingRoundTripsValuesAndCachesStatements) {
  auto c = open(root_ / "b.db");
  ASSERT_TRUE(c->exec("CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)"));
  const std::vector<std::uint8_t> bytes{0, 1, 2, 255};
  // The length 5 keeps the NUL inside the text, where a plain literal would stop after "h". The
  // empty optional is bound as NULL and must come back as nullopt, not as an empty string.
  auto changed = c->execute("INSERT INTO t VALUES(?1, ?2, ?3, ?4, ?5)", 42, 1.5, std::string("h\0llo", 5),
                            db::Blob(bytes), std::optional<std::string>{});
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 1);
  auto stmt = c->prepare_cached("SELECT i, r, s, b, n FROM t");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->int64_at(0), 42);
  EXPECT_EQ(stmt->double_at(1), 1.5);
  EXPECT_EQ(stmt->text_at(2), std::string("h\0llo", 5));
  auto blob = stmt->blob_at(3);
  ASSERT_EQ(blob.size(), 4u);
  EXPECT_EQ(blob[3], std::byte{255});
  EXPECT_EQ(stmt->optional_text_at(4), std::nullopt);
  // The raw handle is remembered to prove that the second prepare_cached returns this very
  // statement and not a newly compiled one with the same text.
  sqlite3_stmt* raw = stmt->handle();
  *stmt = db::Statement{};  // back to the cache
  auto again = c->prepare_cached("SELECT i, r, s, b, n FROM t");
  EXPECT_EQ(again->handle(), raw);
  EXPECT_TRUE(again->step().value()) << "a cached statement comes back reset";

  // A text bound where it lies keeps every byte (NUL, bytes that are not
  // UTF-8) and stays TEXT when empty, also for a view without storage; a
  // cached statement loses the binding when it goes back.
  for (const std::string_view text : {std::string_view("gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"),
                                      std::string_view("a\0b\xFF\xC3(\x80", 7), std::string_view()}) {
    // An own copy to compare with. The bound view is not copied by the binding, so its bytes must
    // stay in place until the statement has run.
    const std::string kept(text);
    {
      // The inner scope hands the insert back to the cache before the row is read.
      auto insert = c->prepare_cached("INSERT INTO t(i, s) VALUES(7, ?1)");
      ASSERT_TRUE(insert);
      EXPECT_EQ(insert->bind_text_static(1, text).run().value(), 1);
    }
    // typeof tells an empty TEXT from NULL, which a view without storage, having a null data
    // pointer, could easily turn into.
    auto stored = c->prepare("SELECT typeof(s), s FROM t WHERE i = 7");
    ASSERT_TRUE(stored->step().value());
    EXPECT_EQ(stored->text_at(0), "text");
    EXPECT_EQ(stored->text_at(1), kept);
    *stored = db::Statement{};
    ASSERT_TRUE(c->exec("DELETE FROM t WHERE i = 7"));
  }
  {
    auto bound = c->prepare_cached("SELECT typeof(?1)");
    ASSERT_TRUE(bound);
    // Bound but never run. If the cache kept the binding, the next user of this SQL would see
    // "text" below instead of "null".
    bound->bind_text_static(1, "x");
  }
  auto unbound = c->prepare_cached("SELECT typeof(?1)");
  ASSERT_TRUE(unbound->step().value());
  EXPECT_EQ(unbound->text_at(0), "null");
  *unbound = db::Statement{};

  // A statement error carries SQLite's text; no row is an error for query_int64.
  auto bad = c->prepare("SELECT nope FROM t");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "no such column: nope");
  // The table holds a row, but none with i = 0, so the statement is valid and yet gives no value.
  EXPECT_FALSE(c->query_int64("SELECT i FROM t WHERE i = 0"));

  // A transaction dropped without commit rolls back.
  {
    auto tx = c->begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(c->execute("DELETE FROM t"));
  }
  // The first row inserted, with i = 42, is the one left: the rows with i = 7 were deleted after
  // each round, and the delete of everything was rolled back.
  EXPECT_EQ(c->query_int64("SELECT count(*) FROM t").value(), 1);
  EXPECT_TRUE(c->autocommit());
}

TEST_F(DbTest, PoolConnectionsCarryPragmasAndCheckoutWaits) {
  auto pool = db::Pool::build(root_ / "p.db", fast_settings());
  ASSERT_TRUE(pool) << pool.error();
  EXPECT_EQ((*pool)->state().open, 8);
  std::vector<db::PooledConn> held;
  // Holding all eight connections at once leaves nothing for the ninth request, which waits out
  // the 300 ms and fails.
  for (int i = 0; i < 8; ++i) {
    auto c = (*pool)->get();
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->get().query_optional_text("PRAGMA journal_mode").value(), "wal");
    EXPECT_EQ(pragma(c->get(), "foreign_keys"), 1);
    EXPECT_EQ(pragma(c->get(), "busy_timeout"), 5000);
    held.push_back(std::move(*c));
  }
  auto ninth = (*pool)->get();
  ASSERT_FALSE(ninth);
  EXPECT_TRUE(ninth.error().starts_with("timed out waiting for connection")) << ninth.error();

  // A holder that leaves a transaction open: it is rolled back on return.
  ASSERT_TRUE(held[0]->exec("CREATE TABLE t(x)"));
  // The table was created in a statement of its own and is committed, so it survives; only the
  // insert after BEGIN is undone when the connection goes back.
  ASSERT_TRUE(held[0]->exec("BEGIN; INSERT INTO t VALUES(1);"));
  // Clearing the vector returns the eight connections, and that is the moment the open transaction
  // has to end.
  held.clear();
  auto next = (*pool)->get();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->get().autocommit());
  EXPECT_EQ(next->get().query_int64("SELECT count(*) FROM t").value(), 0);
}

// A stamp stays while the rows stay, whoever reads them, also inside a
// write transaction begun later; it moves with any change through the
// connection itself (a rolled-back one included) and with a commit of
// another connection, and no two connections share one.
TEST_F(DbTest, ChangeStampsMoveWithEveryChangeOfTheRows) {
  auto mine = open(root_ / "s.db");
  auto other = open(root_ / "s.db");
  ASSERT_TRUE(mine && other);
  // In WAL mode one connection can commit while another has the file open for reading; the table
  // starts with one row.
  ASSERT_TRUE(mine->exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
  // What the two connections do between two stamps of the first one. A null statement means that
  // connection stays idle; moves tells whether the stamp must differ afterwards.
  struct Case {
    const char* name;
    const char* by_mine;
    const char* by_other;
    bool moves;
  };
  const Case cases[] = {
      {"reads of both", "SELECT * FROM t", "SELECT * FROM t", false},
      {"a change rolled back by the other", nullptr, "BEGIN; INSERT INTO t VALUES (2); ROLLBACK;", false},
      {"a change through this connection", "INSERT INTO t VALUES (2)", nullptr, true},
      {"a change rolled back through this connection", "BEGIN; DELETE FROM t; ROLLBACK;", nullptr, true},
      {"a change of a temporary table", "CREATE TEMP TABLE IF NOT EXISTS u(x); INSERT INTO u VALUES (1);", nullptr,
       true},
      {"a commit of the other", nullptr, "INSERT INTO t VALUES (3)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = db::change_stamp(*mine);
    ASSERT_TRUE(before);
    if (c.by_mine) {
      ASSERT_TRUE(mine->exec(c.by_mine));
    }
    if (c.by_other) {
      ASSERT_TRUE(other->exec(c.by_other));
    }
    // The second stamp is read inside a write transaction. In the cases that must not move, this
    // also shows that BEGIN IMMEDIATE by itself leaves the stamp alone.
    auto tx = mine->begin(db::TxKind::Immediate);
    ASSERT_TRUE(tx);
    auto inside = db::change_stamp(*mine);
    ASSERT_TRUE(inside);
    EXPECT_EQ(*inside != *before, c.moves);
    // Nothing was written in this transaction; the commit frees the write lock, which the next
    // case needs for the other connection.
    ASSERT_TRUE(tx->commit());
    auto theirs = db::change_stamp(*other);
    ASSERT_TRUE(theirs);
    // Even with the same rows in view, the stamps of two connections must differ, so one can't be
    // mistaken for the other.
    EXPECT_NE(*theirs, *inside);
  }
}

TEST_F(DbTest, MaintenanceReplacesIdleAndOldConnections) {
  // The pool reads its time from this value, so the test ages connections by adding seconds
  // instead of sleeping. The clock function shares ownership of it and can outlive this scope.
  auto t = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  auto settings = fast_settings();
  pimo::test::FakeEnvironment env;
  env.set_steady_clock([t] { return *t; });
  settings.environment = env.current();
  auto pool = db::Pool::build(root_ / "m.db", settings);
  ASSERT_TRUE(pool);
  // Temporary tables belong to one connection: they tell old from new.
  auto mark_all = [&] {
    // The connections stay in the vector until eight have been taken; returning each one at once
    // could mark the same connection again and again. They go back when the lambda ends.
    std::vector<db::PooledConn> all;
    for (int i = 0; i < 8; ++i) {
      all.push_back(std::move(*(*pool)->get()));
      EXPECT_TRUE(all.back()->exec("CREATE TEMP TABLE IF NOT EXISTS marker(x)"));
    }
  };
  auto count_marked = [&] {
    std::vector<db::PooledConn> all;
    int marked = 0;
    for (int i = 0; i < 8; ++i) {
      auto c = (*pool)->get();
      // With fewer than eight to be had the count just comes out lower, and the caller's
      // comparison reports it.
      if (!c) break;
      marked += static_cast<int>(c->get().query_int64("SELECT count(*) FROM temp.sqlite_schema WHERE name='marker'").value());
      all.push_back(std::move(*c));
    }
    return marked;
  };
  mark_all();
  *t += 599s;
  (*pool)->run_maintenance();
  // After 599 idle seconds the eight markers are still there. After 601 more the connections are
  // replaced: the pool still has eight, but none carries the temporary table.
  EXPECT_EQ(count_marked(), 8) << "not idle long enough";
  *t += 601s;
  (*pool)->run_maintenance();
  EXPECT_EQ((*pool)->state().open, 8);
  EXPECT_EQ(count_marked(), 0) << "idle connections closed and replaced";

  // Past its lifetime a connection is closed when it is returned.
  mark_all();
  // One connection is out and seven are idle when the clock jumps past the lifetime.
  auto held = (*pool)->get();
  *t += 1801s;
  // The right side checks out a second connection before the assignment releases the first. The
  // first is too old by then and is closed on return, so 8 - 1 = 7 remain open.
  held = std::move(*(*pool)->get());  // gives the first one back
  EXPECT_EQ((*pool)->state().open, 7);
  (*pool)->run_maintenance();
  EXPECT_EQ((*pool)->state().open, 8);
  // Maintenance fills the pool up to eight again; one is still held here, which leaves seven idle.
  EXPECT_EQ((*pool)->state().idle, 7);
}

// One starting state of a database file and the decision expected for it. The name also serves as
// file name and as trace text.
struct MigrateCase {
  std::string name;
  std::string setup;  // statements run on a fresh file
  std::string expected_error;  // empty: success
};

TEST_F(DbTest, IdentityClaimDecisions) {
  const std::string table = "CREATE TABLE mail_threads(account_id, thread_id, internal_ts);";
  std::string full_v23;
  // Builds the nine tables, with the listed columns, by which an unmarked version 23 database is
  // recognised. The columns have no types; names are enough for the case to be accepted.
  for (auto [t, cols] : std::initializer_list<std::pair<const char*, const char*>>{
           {"composer_drafts", "draft_id, account_id, attachments_json"},
           {"send_queue", "queue_id, payload_json, idempotency_key"},
           {"mail_messages", "account_id, message_id, thread_id"},
           {"mail_threads", "account_id, thread_id, internal_ts"},
           {"account_state", "account_id, history_id, next_page_token"},
           {"attachment_blobs", "sha256, size_bytes, fetched_at_ms"},
           {"pending_modify_ops", "op_id, account_id, message_id, target_kind"},
           {"invoice_scan_runs", "run_id, received_after_ms, received_before_ms"},
           {"imap_mailbox_state", "account_id, mailbox, history_before_uid, history_complete"}}) {
    full_v23 += std::string("CREATE TABLE ") + t + "(" + cols + ");";
  }
  std::string missing_v23 = full_v23;
  // Cuts ", history_complete", which is 18 characters long, out of the last table. One missing
  // column is enough to turn the recognised format into an unrecognised one.
  missing_v23.replace(missing_v23.find(", history_complete"), 18, "");
  const std::string unrecognized = [](int v) {
    return "DATABASE_LEGACY_SCHEMA_UNRECOGNIZED: schema version " + std::to_string(v) +
           " has no Pimo application id and does not match the supported public v23 format; refusing to modify this database";
  }(23);
  const std::string mismatch =
      "DATABASE_APPLICATION_ID_MISMATCH: expected 1346981199, found 1; refusing to modify this database";

  // A foreign application id is refused at versions 0, 5 and 58, with or without tables. Without
  // an id, a database with tables is refused at version 5, accepted at 23 only with the full set
  // of columns, and accepted at 30. The version limits themselves are checked with -1 and 59.
  const std::vector<MigrateCase> cases = {
      {"empty", "", ""},
      {"newer", "PRAGMA user_version=59;",
       "Database schema version 59 is newer than supported version 58; refusing to open it with an older Pimo build"},
      {"negative", "PRAGMA user_version=-1;", "Database schema version -1 is invalid; refusing to modify the database"},
      {"foreign_v0", "PRAGMA application_id=1;", mismatch},
      {"foreign_v58", "PRAGMA application_id=1;PRAGMA user_version=58;", mismatch},
      {"foreign_v5_with_tables", table + "PRAGMA application_id=1;PRAGMA user_version=5;", mismatch},
      {"unmarked_v5_tables", table + "PRAGMA user_version=5;",
       "DATABASE_LEGACY_SCHEMA_UNRECOGNIZED: schema version 5 has no Pimo application id and does not match the "
       "supported public v23 format; refusing to modify this database"},
      {"unmarked_v23_partial", missing_v23 + "PRAGMA user_version=23;", unrecognized},
      {"unmarked_v23_full", full_v23 + "PRAGMA user_version=23;", ""},
      {"unmarked_v30_tables", table + "PRAGMA user_version=30;", ""},
      {"own_v58", table + "PRAGMA application_id=1346981199;PRAGMA user_version=58;", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = root_ / (c.name + ".db");
    make_db(path, c.setup);
    const std::string before = read_file(path);
    auto conn = open(path);
    // A history that ends at 58 with no batches: only the identity rules act.
    auto result = db::migrate(*conn, std::nullopt, db::MigrationSet{{}, 58});
    if (c.expected_error.empty()) {
      ASSERT_TRUE(result) << result.error();
      // An accepted database carries the application id afterwards, whether it had one before or
      // was claimed by this run.
      EXPECT_EQ(db::read_application_id(*conn).value(), db::APPLICATION_ID);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.expected_error);
      // The connection is closed first, so that anything it might still write on closing is part
      // of the bytes compared.
      conn.reset();
      EXPECT_EQ(read_file(path), before) << "a refused database is not written";
    }
  }
}

TEST_F(DbTest, MigrationsRunPerVersionAndStopAtFirstFailure) {
  auto path = root_ / "m.db";
  auto conn = open(path);
  ASSERT_TRUE(db::migrate(*conn, std::nullopt, kThreeSet));
  EXPECT_EQ(pragma(*conn, "user_version"), 3);
  EXPECT_EQ(db::read_application_id(*conn).value(), db::APPLICATION_ID);
  // One table per version; a bookkeeping table left behind by the migration would make this four.
  EXPECT_EQ(conn->query_int64("SELECT count(*) FROM sqlite_schema WHERE type='table'").value(), 3);
  // At the latest version nothing runs again.
  ASSERT_TRUE(db::migrate(*conn, std::nullopt, kThreeSet));

  // Version 3 fails: 1 and 2 stay committed, foreign keys are back on.
  static constexpr db::MigrationBatch kBroken[] = {
      kThree[0], kThree[1], {3, "CREATE TABLE three(x); INSERT INTO nowhere VALUES(1);"}};
  auto broken_path = root_ / "broken.db";
  auto broken = open(broken_path);
  // Turned on beforehand so that the check below can tell restored from never enabled. The
  // migration works with foreign keys off.
  ASSERT_TRUE(broken->exec("PRAGMA foreign_keys=ON"));
  auto failed = db::migrate(*broken, std::nullopt, db::MigrationSet{kBroken, 3});
  ASSERT_FALSE(failed);
  // The error names the version that failed, followed by SQLite's own message.
  EXPECT_EQ(failed.error(), "Migration v3 failed: no such table: nowhere");
  EXPECT_EQ(pragma(*broken, "user_version"), 2);
  EXPECT_EQ(pragma(*broken, "foreign_keys"), 1);
  // The failing batch had already created table three before its insert failed. The query has to
  // fail because the table is gone, which shows the batch is undone as a unit.
  EXPECT_FALSE(broken->query_int64("SELECT count(*) FROM three")) << "version 3 rolled back whole";
  // A later run continues from the last committed version.
  ASSERT_TRUE(db::migrate(*broken, std::nullopt, kThreeSet));
  // The run starts at version 2 and applies just batch 3; running batch 1 again would fail, since
  // table one already exists.
  EXPECT_EQ(pragma(*broken, "user_version"), 3);

  // A data step's failure is the version's failure.
  static constexpr db::MigrationBatch kDataStep[] = {
      {1, "CREATE TABLE one(id);", [](sqlite3*) -> std::expected<void, std::string> {
         // The optional third member is a function run as part of its version. Its error text is
         // reported like that of a failing statement, behind the version number.
         return std::unexpected(std::string("rewrite rows: disk full"));
       }}};
  auto data = open(root_ / "data.db");
  auto data_failed = db::migrate(*data, std::nullopt, db::MigrationSet{kDataStep, 1});
  ASSERT_FALSE(data_failed);
  EXPECT_EQ(data_failed.error(), "Migration v1 failed: rewrite rows: disk full");
  // The SQL of this batch succeeded, yet the version is not counted as reached because its data
  // step failed.
  EXPECT_EQ(pragma(*data, "user_version"), 0);

  // Batches run with foreign keys off; dangling rows fail the check after.
  static constexpr db::MigrationBatch kDangling[] = {
      kThree[0], kThree[1], {3, "INSERT INTO two VALUES(1, 7); INSERT INTO two VALUES(2, 8); INSERT INTO two VALUES(3, 9);"}};
  auto dangling = open(root_ / "dangling.db");
  // Table one is empty, so the rows pointing to 7, 8 and 9 have no parent. With foreign keys off
  // the inserts pass, and the check afterwards counts three violations.
  auto fk = db::migrate(*dangling, std::nullopt, db::MigrationSet{kDangling, 3});
  ASSERT_FALSE(fk);
  EXPECT_EQ(fk.error(), "SQLite foreign key check failed: 3 violation(s) after migration");
}

TEST_F(DbTest, OlderDatabaseWithDataGetsARecoveryPointFirst) {
  auto path = root_ / "old.db";
  // A database that is recognised as its own, holds a row and stands at version 1, so the history
  // still has versions 2 and 3 to apply.
  make_db(path, "CREATE TABLE one(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO one VALUES(1, 'mail');"
                "PRAGMA application_id=1346981199; PRAGMA user_version=1;");
  const std::string before = read_file(path);

  // Without a recovery point maker the database is not touched.
  auto conn = open(path);
  // Passing the path asks for a recovery point; with no maker to provide one, the migration fails
  // before the first batch.
  auto result = db::migrate(*conn, path, kThreeSet);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Pre-migration recovery point failed: MIGRATION_BACKUP_UNAVAILABLE")) << result.error();
  EXPECT_EQ(pragma(*conn, "user_version"), 1);

  // A maker that fails stops the migration with its code.
  std::vector<std::tuple<fs::path, std::int64_t, std::int64_t, bool>> calls;
  db::RecoveryPointMaker failing = [&](db::Connection& c, const fs::path& p, std::int64_t from,
                                      std::int64_t to) -> db::RecoveryPointResult {
    // Records the arguments together with autocommit, which shows whether a transaction was open
    // when the maker was called.
    calls.emplace_back(p, from, to, c.autocommit());
    return std::unexpected(std::string("MIGRATION_BACKUP_INSUFFICIENT_SPACE"));
  };
  result = db::migrate(*conn, path, kThreeSet, failing);
  EXPECT_EQ(result.error(), "Pre-migration recovery point failed: MIGRATION_BACKUP_INSUFFICIENT_SPACE");
  EXPECT_EQ(pragma(*conn, "user_version"), 1);
  // Closed before the comparison, so the bytes include whatever closing might write.
  conn.reset();
  EXPECT_EQ(read_file(path), before);
  ASSERT_EQ(calls.size(), 1u);
  // One call, for the step from version 1 to 3, outside a transaction. The earlier attempt had no
  // maker and left nothing in the list.
  EXPECT_EQ(calls[0], std::make_tuple(path, std::int64_t{1}, std::int64_t{3}, true));


  // A transaction left open is refused before anything else.
  auto open_tx = open(path);
  ASSERT_TRUE(open_tx->exec("BEGIN"));
  // The failing maker would give a different error text, so this message shows the refusal came
  // before the maker was asked.
  EXPECT_EQ(db::migrate(*open_tx, path, kThreeSet, failing).error(),
            "Pre-migration recovery point failed: MIGRATION_BACKUP_SOURCE_TRANSACTION_ACTIVE");

  // An empty database needs no recovery point and migrates.
  auto fresh = open(root_ / "new.db");
  // Passing the failing maker proves the point: had it been called, the migration would have
  // stopped with its error.
  ASSERT_TRUE(db::migrate(*fresh, root_ / "new.db", kThreeSet, failing));
  EXPECT_EQ(pragma(*fresh, "user_version"), 3);
  open_tx.reset();

  // Once the recovery point is made, the migration runs.
  db::RecoveryPointMaker made = [&](db::Connection&, const fs::path&, std::int64_t,
                                   std::int64_t) -> db::RecoveryPointResult { return nullptr; };
  // The maker above returns a null value rather than an error. A null result still counts as made;
  // an error is what stops the run.
  conn = open(path);
  ASSERT_TRUE(db::migrate(*conn, path, kThreeSet, made));
  EXPECT_EQ(pragma(*conn, "user_version"), 3);
}

// The online backup keeps retrying while another connection holds the
// source busy, and gives up with a clear failure once the busy deadline has
// passed without progress; a lock released in time only delays it.
TEST_F(DbTest, OnlineBackupRetriesABusySourceUntilItsDeadline) {
  const fs::path source_path = root_ / "source.db";
  // 200 rows of 500 characters are about 100,000 characters, far more than four pages of the usual
  // 4096 bytes, so the copy needs several steps.
  make_db(source_path,
          "PRAGMA journal_mode=DELETE; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
          "INSERT INTO t(v) SELECT printf('%0500d', i) FROM n;");
  auto source = open(source_path);
  auto writer = open(source_path);
  // Rollback journal mode is needed here: in WAL mode a writer would not keep readers out, and the
  // backup would never be busy.
  ASSERT_TRUE(source->exec("PRAGMA journal_mode=DELETE"));
  // An exclusive write transaction keeps every reader out of the file.
  ASSERT_TRUE(writer->exec("PRAGMA busy_timeout=0; BEGIN EXCLUSIVE; INSERT INTO t(v) VALUES('pending');"));

  // Tries again every 2 ms and gives up after 60 ms without progress, which keeps the failing half
  // of the test short.
  const db::BackupPace pace{.pages_per_step = 4, .pause = 2ms, .busy_deadline = 60ms};
  {
    auto target = open(root_ / "busy-target.db");
    const auto started = std::chrono::steady_clock::now();
    auto busy = db::online_backup(*source, *target, pace);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(busy);
    // The caller gets SQLite's own busy code along with the text, so it can tell a lock that
    // lasted too long from other failures.
    EXPECT_EQ(busy.error().code, SQLITE_BUSY);
    EXPECT_TRUE(busy.error().busy());
    EXPECT_EQ(busy.error().message, "database stayed busy during the online backup");
    // It retried for the whole deadline before giving up.
    EXPECT_GE(waited, pace.busy_deadline);
  }

  // Released while the backup is still retrying: the copy completes, with the
  // writer's committed row.
  auto target = open(root_ / "late-target.db");
  // The lock is released from another thread because online_backup blocks this one. 30 ms is well
  // inside the 10 s deadline, so the backup meets the lock first and then gets through.
  std::thread release([&] {
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(writer->exec("COMMIT"));
  });
  auto copied = db::online_backup(*source, *target, {.pages_per_step = 4, .pause = 2ms, .busy_deadline = 10s});
  // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the program.
  release.join();
  ASSERT_TRUE(copied) << copied.error().message;
  // The 200 original rows plus the one the writer committed while the backup was waiting.
  EXPECT_EQ(target->query_int64("SELECT count(*) FROM t").value_or(-1), 201);
  EXPECT_EQ(target->query_int64("SELECT count(*) FROM t WHERE v = 'pending'").value_or(-1), 1);
}

TEST_F(DbTest, IntegrityChecksReportFirstProblem) {
  auto conn = open(root_ / "i.db");
  // With foreign keys off the row pointing to a missing parent 5 is accepted, which plants one
  // violation without damaging the file.
  ASSERT_TRUE(conn->exec("CREATE TABLE p(id INTEGER PRIMARY KEY); CREATE TABLE c(p INTEGER REFERENCES p(id));"
                         "PRAGMA foreign_keys=OFF; INSERT INTO c VALUES(5);"));
  EXPECT_EQ(db::ensure_integrity(*conn).error(), "SQLite foreign key check failed: 1 violation(s)");
  EXPECT_EQ(db::quick_check(*conn).error(), "SQLite foreign key check failed: 1 violation(s)");
  ASSERT_TRUE(conn->exec("DELETE FROM c"));
  EXPECT_TRUE(db::ensure_integrity(*conn));
  EXPECT_TRUE(db::quick_check(*conn));
}

TEST_F(DbTest, CreateFreshDatabase) {
  // The folder "staging" doesn't exist yet, so creating the database also has to create its parent
  // with private permissions.
  auto path = root_ / "staging" / "mail_cache.db";
  ASSERT_TRUE(db::create_fresh_database(path, kThreeSet));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(root_ / "staging"), 0700u);
  // No write-ahead log is left beside the file, so the file by itself holds the whole database.
  EXPECT_FALSE(fs::exists(path.string() + "-wal"));
  auto conn = open(path);
  EXPECT_EQ(pragma(*conn, "user_version"), 3);
  EXPECT_EQ(db::read_application_id(*conn).value(), db::APPLICATION_ID);

  // Anything at the path (a file, a dangling link) fails before writing.
  auto taken = root_ / "taken.db";
  std::ofstream(taken) << "keep";
  EXPECT_EQ(db::create_fresh_database(taken, kThreeSet).error(),
            "Fresh database staging path already exists: " + taken.string());
  EXPECT_EQ(read_file(taken), "keep");
  fs::create_symlink(root_ / "elsewhere", root_ / "link.db");
  // The link's target doesn't exist, so a check that follows links would call the path free. It
  // has to look at the link itself, otherwise the database would be created at the target.
  EXPECT_FALSE(db::create_fresh_database(root_ / "link.db", kThreeSet));
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
}

TEST_F(DbTest, OpenDatabaseSecuresMigratesAndChecks) {
  auto dir = root_ / "store";
  auto path = dir / "mail_cache.db";
  auto pool = db::open_database(path, fast_settings(), kThreeSet);
  ASSERT_TRUE(pool) << pool.error().display();
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  // SQLite may or may not have these side files at this moment. When they exist they hold database
  // content and need the same private mode.
  for (const char* suffix : {"-wal", "-shm"}) {
    if (fs::exists(path.string() + suffix)) {
      EXPECT_EQ(mode_of(path.string() + suffix), 0600u) << suffix;
    }
  }
  auto c = (*pool)->get();
  EXPECT_EQ(pragma(c->get(), "user_version"), 3);
  EXPECT_EQ(db::read_application_id(c->get()).value(), 1346981199);
  EXPECT_EQ(c->get().query_optional_text("PRAGMA journal_mode").value(), "wal");
}

TEST_F(DbTest, NewStorageRootGetsTheWholeHistory) {
  auto path = root_ / "root" / "mail_cache.db";
  // Without a migration set the default history is used, up to the latest version.
  auto pool = db::open_database(path, fast_settings());
  ASSERT_TRUE(pool) << pool.error().display();
  EXPECT_EQ(mode_of(root_ / "root"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  {
    // The scope gives the connection back before the pool is dropped below.
    auto c = (*pool)->get();
    EXPECT_EQ(pragma(c->get(), "user_version"), db::kLatestSchemaVersion);
    EXPECT_EQ(pragma(c->get(), "application_id"), 1346981199);
    EXPECT_EQ(c->get().query_optional_text("PRAGMA journal_mode").value(), "wal");
  }
  pool->reset();
  // Opened again at the latest version: nothing to migrate, only the quick check.
  auto again = db::open_database(path, fast_settings());
  ASSERT_TRUE(again) << again.error().display();

  // A fresh staging database gets the same history.
  auto staging = root_ / "fresh" / "mail_cache.db";
  ASSERT_TRUE(db::create_fresh_database(staging));
  auto c = open(staging);
  EXPECT_EQ(pragma(*c, "user_version"), db::kLatestSchemaVersion);
}

TEST_F(DbTest, OpenDatabaseRefusalsLeaveTheFileAlone) {
  struct Case {
    std::string name;
    std::string setup;
    std::string display;
    std::string code;
  };
  // Three refusals that come from the migration step. The display text adds the step's name in
  // front of the cause, and the code is derived from that error.
  const std::vector<Case> cases = {
      {"newer", "CREATE TABLE x(a); PRAGMA user_version=" + kNewerText + ";",
       "apply migrations: Database schema version " + kNewerText + " is newer than supported version " + kLatestText +
           "; refusing to open it with an older Pimo build",
       "DATABASE_SCHEMA_TOO_NEW"},
      {"foreign", "CREATE TABLE x(a); PRAGMA application_id=1;",
       "apply migrations: DATABASE_APPLICATION_ID_MISMATCH: expected 1346981199, found 1; refusing to modify this "
       "database",
       "DATABASE_APPLICATION_ID_MISMATCH"},
      {"legacy", "CREATE TABLE x(a); PRAGMA user_version=5;",
       "apply migrations: DATABASE_LEGACY_SCHEMA_UNRECOGNIZED: schema version 5 has no Pimo application id and does "
       "not match the supported public v23 format; refusing to modify this database",
       "DATABASE_LEGACY_SCHEMA_UNRECOGNIZED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = root_ / c.name / "mail_cache.db";
    fs::create_directories(path.parent_path());
    make_db(path, c.setup);
    const std::string before = read_file(path);
    for (int attempt = 0; attempt < 2; ++attempt) {  // nothing is remembered: the same failure again
      auto pool = db::open_database(path, fast_settings());
      ASSERT_FALSE(pool);
      EXPECT_EQ(pool.error().display(), c.display);
      EXPECT_EQ(db::init_error_code(pool.error()), c.code);
    }
    // Switching a database to WAL changes its header, so equal bytes also rule out a change of
    // journal mode.
    EXPECT_EQ(read_file(path), before);
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
  }

  // The database file as a symbolic link: refused, the target untouched.
  auto target = root_ / "target.db";
  // The target gets the wider mode 0644 on purpose: if the link were followed and the file
  // secured, its mode would change to 0600 and show up below.
  make_db(target, "CREATE TABLE keep(a);");
  ::chmod(target.c_str(), 0644);
  const std::string target_bytes = read_file(target);
  auto link_dir = root_ / "linked";
  fs::create_directories(link_dir);
  fs::create_symlink(target, link_dir / "mail_cache.db");
  // The link itself is refused, so neither the content nor the mode of the file behind it may
  // change, even though that file is a valid database.
  auto linked = db::open_database(link_dir / "mail_cache.db", fast_settings(), kThreeSet);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().display(), "secure sqlite storage " + (link_dir / "mail_cache.db").string() +
                                          ": private storage path " + (link_dir / "mail_cache.db").string() +
                                          " is not a regular file");
  EXPECT_EQ(db::init_error_code(linked.error()), "DATABASE_STORAGE_SECURITY_FAILED");
  EXPECT_EQ(read_file(target), target_bytes);
  EXPECT_EQ(mode_of(target), 0644u);

  // A parent folder that cannot be made (below a dangling link): its own
  // kind, nothing created at the link's target.
  auto dangling = root_ / "dangling";
  fs::create_symlink(root_ / "nowhere", dangling);
  auto unmade = db::open_database(dangling / "sub" / "mail_cache.db", fast_settings(), kThreeSet);
  ASSERT_FALSE(unmade);
  EXPECT_EQ(db::init_error_code(unmade.error()), "DATABASE_PARENT_CREATE_FAILED") << unmade.error().display();
  // Only the beginning is compared, because the rest is the system's own error text.
  EXPECT_TRUE(unmade.error().display().starts_with("create db parent dir " + (dangling / "sub").string() + ": "))
      << unmade.error().display();
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));

  // Not a database at all: the pool cannot be built.
  auto junk = root_ / "junk" / "mail_cache.db";
  fs::create_directories(junk.parent_path());
  // 4096 bytes of 'x' fill the place of a header, and SQLite rejects them when it first reads the
  // file. The pool reports this as a checkout timeout with SQLite's text at the end.
  std::ofstream(junk) << std::string(4096, 'x');
  auto bad = db::open_database(junk, fast_settings(), kThreeSet);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "build sqlite pool: timed out waiting for connection: file is not a database");
}

TEST_F(DbTest, RebuildThreadFullTextRows) {
  auto path = root_ / "fts.db";
  ASSERT_TRUE(db::create_fresh_database(path));
  auto c = open(path);
  // Thread t1 exists in accounts a and b, so a rebuild for a must leave b alone. Message m0 has no
  // body and shares its time with m2. The full-text rows start out stale: t1 has to be rewritten,
  // "gone" has no thread any more and "keep" is not in the list.
  ASSERT_TRUE(c->exec(
      "INSERT INTO mail_threads(account_id, folder, thread_id, message_id, sender, subject, snippet) VALUES"
      " ('a', 'inbox', 't1', 'm2', 'Ann', 'Hello', 'snip'), ('b', 'inbox', 't1', 'x1', 'Bob', 'Other', 's');"
      "INSERT INTO mail_messages(account_id, message_id, thread_id, body_text, internal_ts) VALUES"
      " ('a', 'm2', 't1', 'second', 2), ('a', 'm1', 't1', 'first', 1), ('a', 'm0', 't1', NULL, 2),"
      " ('b', 'x1', 't1', 'not mine', 1);"
      "INSERT INTO mail_threads_fts(account_id, thread_id, body) VALUES ('a', 't1', 'stale'), ('a', 'gone', 'old'),"
      " ('a', 'keep', 'kept'), ('b', 't1', 'other account');"));
  // A duplicate id must not produce two rows, and an id without a thread must lose its old row
  // without getting a new one.
  const std::vector<std::string> ids{"t1", "gone", "t1"};
  ASSERT_TRUE(db::rebuild_mail_thread_fts(*c, "a", ids));
  auto rows = c->prepare("SELECT account_id, thread_id, sender, subject, snippet, body FROM mail_threads_fts "
                         "ORDER BY account_id, thread_id");
  std::vector<std::string> got;
  while (rows->step().value()) {
    std::string line;
    // NULL is written as "<null>" to tell it from an empty string.
    for (int i = 0; i < 6; ++i) line += rows->optional_text_at(i).value_or("<null>") + "|";
    got.push_back(line);
  }
  // Bodies are joined by a space in order of time, and at equal time by message id. m1 gives
  // "first", m0 counts as empty, m2 gives "second", hence the two spaces. The rows of "keep" and
  // of account b still have their old content.
  EXPECT_EQ(got, (std::vector<std::string>{"a|keep|<null>|<null>|<null>|kept|", "a|t1|Ann|Hello|snip|first  second|",
                                           "b|t1|<null>|<null>|<null>|other account|"}));
  EXPECT_EQ(c->query_int64("SELECT count(*) FROM temp.sqlite_schema").value(), 0) << "the batch table is dropped";

  // An empty list runs no statement.
  const int changes_before = sqlite3_total_changes(c->handle());
  ASSERT_TRUE(db::rebuild_mail_thread_fts(*c, "a", {}));
  // total_changes counts rows changed since the connection was opened, so an equal count shows
  // that no row was inserted, updated or deleted.
  EXPECT_EQ(sqlite3_total_changes(c->handle()), changes_before);

  // The body is cut to its first 1,048,576 characters (not bytes).
  std::string long_body;
  // 1,048,580 characters of two bytes each, four more than the limit. A cut by bytes would leave
  // about half as many characters, and length() on text counts characters.
  for (int i = 0; i < 1'048'580; ++i) long_body += "\xc3\xa9";  // é
  ASSERT_TRUE(c->execute("UPDATE mail_messages SET body_text = ?1 WHERE message_id = 'm1'", long_body));
  ASSERT_TRUE(db::rebuild_mail_thread_fts(*c, "a", ids));
  EXPECT_EQ(c->query_int64("SELECT length(body) FROM mail_threads_fts WHERE account_id = 'a' AND thread_id = 't1'").value(),
            1'048'576);

  // A body its writer hands over is taken in place of the message's column,
  // in the message's place; the other messages are read as before.
  ASSERT_TRUE(c->exec("UPDATE mail_messages SET body_text = 'first' WHERE message_id = 'm1'"));
  // The stored body of m1 is still "first"; "handed" appears in its place without the column being
  // changed.
  const db::WrittenBody written{"m1", "handed"};
  ASSERT_TRUE(db::rebuild_mail_thread_fts(*c, "a", ids, written));
  EXPECT_EQ(c->query_optional_text("SELECT body FROM mail_threads_fts WHERE account_id = 'a' AND thread_id = 't1'")
                .value(),
            "handed  second");
  // Message x1 belongs to account b. A body handed over for a message outside the rebuilt threads
  // has no effect, and m1 is read from its column again.
  const db::WrittenBody elsewhere{"x1", "not in this account"};
  ASSERT_TRUE(db::rebuild_mail_thread_fts(*c, "a", ids, elsewhere));
  EXPECT_EQ(c->query_optional_text("SELECT body FROM mail_threads_fts WHERE account_id = 'a' AND thread_id = 't1'")
                .value(),
            "first  second");
}

// The stored size a writer counts from the text it binds is what SQLite's
// LENGTH() gives for the stored value, also for text that is not UTF-8.
TEST_F(DbTest, TextLengthIsWhatSqliteCounts) {
  auto c = open(root_ / "length.db");
  auto stmt = c->prepare("SELECT LENGTH(?1)");
  ASSERT_TRUE(stmt);
  // The text is bound without a copy, so step has to run while the caller's string is alive; it
  // does so before the lambda returns. reset comes first because a statement that has been stepped
  // can't be bound again.
  auto sqlite_length = [&](std::string_view text) {
    stmt->reset();
    stmt->bind_text_static(1, text);
    EXPECT_TRUE(stmt->step().value_or(false));
    return stmt->int64_at(0);
  };
  using namespace std::string_literals;
  // LENGTH stops at the first NUL, so "before\0after" counts 6 and a single NUL counts 0; the s
  // suffix keeps the bytes behind it in the string. A lead byte takes all the continuation bytes
  // that follow as one character, however many there are, while stray ones count one each.
  const std::string cases[] = {
      "",
      "plain",
      "exactly8",
      "sixteen bytes ok",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 after a word of eight",
      "before\0after"s,
      "0123456789\0tail past a whole word"s,
      "\0"s,
      "\x80\x80 stray continuation bytes",
      "lead then many \xc3\x80\x80\x80\x80\x80\x80\x80\x80\x80 in one",
      "cut at the end \xe2\x82",
      "\xff\xfe\xc0\xc1 bytes never in UTF-8",
      "\xed\xa0\x80 lone surrogate, eight bytes on",
  };
  for (const std::string& text : cases) EXPECT_EQ(db::text_length(text), sqlite_length(text)) << text;
  // Every mix of a few telling bytes, at every offset from a word boundary.
  const char alphabet[] = {'a', '\0', '\x7f', '\x80', '\xbf', '\xc0', '\xc3', '\xe2', '\xf0', '\xff'};
  // A fixed seed produces the same texts in every run, so a reported round number can be
  // reproduced.
  std::uint32_t seed = 7;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Sizes run from 0 to 39 again and again, which gives 3000 / 40 = 75 texts of each length.
    const std::size_t size = round % 40;
    for (std::size_t i = 0; i < size; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Mostly ASCII, so that whole words come up too.
      text += (seed >> 16) % 3 == 0 ? alphabet[(seed >> 20) % sizeof alphabet] : 'a';
    }
    // Stops at the first difference instead of reporting thousands; the round number identifies
    // the text.
    ASSERT_EQ(db::text_length(text), sqlite_length(text)) << round;
  }
}

// A batch small beside the table finds each thread's rows through the
// full-text index: only the exact (account, thread) rows go, also when other
// ids share its words (an ASCII id is found by its longest word, any other
// by its whole phrase); an id the tokenizer gives no word takes the full pass.
TEST_F(DbTest, RebuildThreadFullTextRowsOfALargeTable) {
  auto path = root_ / "fts_large.db";
  ASSERT_TRUE(db::create_fresh_database(path));
  auto c = open(path);
  // 600 filler rows and nine special ones stand against a batch of four ids. The special rows are
  // near misses: a longer id, one with another digit, one that contains the id, the same id in
  // another account, one with quotes, one without any word and two with an accent.
  ASSERT_TRUE(c->exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
      "INSERT INTO mail_threads_fts(account_id, thread_id, body) SELECT 'a', 'filler-' || i || '@example.com', 'f' "
      "FROM n;"
      "INSERT INTO mail_threads_fts(account_id, thread_id, body) VALUES ('a', 'bench-1@example.com', 'stale'),"
      " ('a', 'bench-1@example.com.x', 'longer id'), ('a', 'bench-11@example.com', 'other id'),"
      " ('a', 'x bench-1@example.com', 'id inside'), ('b', 'bench-1@example.com', 'other account'),"
      " ('a', 'say \"hi\"', 'quoted stale'), ('a', '<>', 'no word'), ('a', 'café-1', 'accented stale'),"
      " ('a', 'café-12', 'accented other');"
      "INSERT INTO mail_threads(account_id, folder, thread_id, message_id, sender, subject, snippet) VALUES"
      " ('a', 'inbox', 'bench-1@example.com', 'm1', 'Ann', 'Hello', 'snip'),"
      " ('a', 'inbox', 'say \"hi\"', 'm2', 'Bo', 'Hi', 's'), ('a', 'inbox', 'café-1', 'm3', 'Cy', 'Café', 's');"
      "INSERT INTO mail_messages(account_id, message_id, thread_id, body_text, internal_ts) VALUES"
      " ('a', 'm1', 'bench-1@example.com', 'fresh', 1), ('a', 'm2', 'say \"hi\"', 'quoted fresh', 1),"
      " ('a', 'm3', 'café-1', 'accented fresh', 1);"));
  // Leaves the filler rows out, so the expected lists show only the rows that could be confused
  // with one another.
  auto listing = [&] {
    auto rows = c->prepare("SELECT account_id, thread_id, body FROM mail_threads_fts "
                           "WHERE thread_id NOT LIKE 'filler-%' ORDER BY account_id, thread_id");
    std::vector<std::string> got;
    while (rows->step().value())
      got.push_back(rows->text_at(0) + "|" + rows->text_at(1) + "|" + rows->text_at(2));
    return got;
  };
  // The quotes in the second id would break a search expression that did not escape them. The last
  // id matches no row and must not disturb the others.
  const std::vector<std::string> ids{"bench-1@example.com", "say \"hi\"", "café-1", "gone@example.com"};
  ASSERT_TRUE(db::rebuild_mail_thread_fts(*c, "a", ids));
  // Nine rows as before, three of them with fresh bodies. "bench-11@" sorts ahead of "bench-1@"
  // because the digit 1 comes before the at sign in byte order.
  EXPECT_EQ(listing(), (std::vector<std::string>{"a|<>|no word", "a|bench-11@example.com|other id",
                                                 "a|bench-1@example.com|fresh", "a|bench-1@example.com.x|longer id",
                                                 "a|café-1|accented fresh", "a|café-12|accented other",
                                                 "a|say \"hi\"|quoted fresh", "a|x bench-1@example.com|id inside",
                                                 "b|bench-1@example.com|other account"}));
  const std::vector<std::string> wordless{"<>"};
  // The tokenizer finds no word in "<>", so the index can't locate it. Its row is removed, and
  // nothing replaces it because mail_threads has no such thread.
  ASSERT_TRUE(db::rebuild_mail_thread_fts(*c, "a", wordless));
  EXPECT_EQ(listing().front(), "a|bench-11@example.com|other id");
  // The pass over the whole table must have taken just the one row.
  EXPECT_EQ(c->query_int64("SELECT count(*) FROM mail_threads_fts WHERE thread_id LIKE 'filler-%'").value(), 600);
}

TEST(DbInitErrorTest, DisplayTextsAndCodes) {
  using K = db::DbInitError::Kind;
  // An empty display means that the text is not compared in that case, only the code.
  struct Case {
    db::DbInitError error;
    std::string display;
    std::string code;
  };
  // Migration failures get their code from markers in the cause. The legacy marker wins over the
  // id mismatch, even when it isn't at the start, and the mismatch wins over "newer than supported
  // version". Matching is case-sensitive, and a similar name such as
  // DATABASE_APPLICATION_ID_WRITE_MISMATCH is not a match; such causes get the general migration
  // code.
  const std::vector<Case> cases = {
      {{K::ParentCreate, "Permission denied", "/x"}, "create db parent dir /x: Permission denied",
       "DATABASE_PARENT_CREATE_FAILED"},
      {{K::SecureStorage, "denied", "/x/mail_cache.db"}, "secure sqlite storage /x/mail_cache.db: denied",
       "DATABASE_STORAGE_SECURITY_FAILED"},
      {{K::BuildPool, "timed out"}, "build sqlite pool: timed out", "DATABASE_POOL_BUILD_FAILED"},
      {{K::BootstrapConnection, "t"}, "get bootstrap connection: t", "DATABASE_BOOTSTRAP_CONNECTION_FAILED"},
      {{K::Migrations, "Migration v40 failed: x"}, "apply migrations: Migration v40 failed: x", "DATABASE_MIGRATION_FAILED"},
      {{K::Migrations, "DATABASE_APPLICATION_ID_WRITE_MISMATCH"}, "apply migrations: DATABASE_APPLICATION_ID_WRITE_MISMATCH",
       "DATABASE_MIGRATION_FAILED"},
      {{K::Migrations, "x DATABASE_LEGACY_SCHEMA_UNRECOGNIZED DATABASE_APPLICATION_ID_MISMATCH"}, "",
       "DATABASE_LEGACY_SCHEMA_UNRECOGNIZED"},
      {{K::Migrations, "DATABASE_APPLICATION_ID_MISMATCH: schema 99 is newer than supported version 44"}, "",
       "DATABASE_APPLICATION_ID_MISMATCH"},
      {{K::Migrations, "Database_Application_Id_Mismatch; Newer Than Supported Version"}, "",
       "DATABASE_MIGRATION_FAILED"},
      {{K::Migrations, ""}, "apply migrations: ", "DATABASE_MIGRATION_FAILED"},
      {{K::Integrity, "SQLite integrity check failed: bad"}, "integrity check: SQLite integrity check failed: bad",
       "DATABASE_INTEGRITY_FAILED"},
      {{K::ConcurrentInit, ""}, "OnceLock pool already set in concurrent init", "DATABASE_INIT_RACE"},
  };
  for (const auto& c : cases) {
    if (!c.display.empty()) {
      EXPECT_EQ(c.error.display(), c.display);
    }
    EXPECT_EQ(db::init_error_code(c.error), c.code) << c.error.cause;
  }
}

// ---- spawn_db

template <class T>
T run_on(asio::io_context& ctx, asio::awaitable<T> body) {
  // Runs a coroutine to its end on the calling thread and returns its value, or throws what it
  // threw. The optional means that the result type needs no default value here.
  std::optional<T> out;
  std::exception_ptr error;
  asio::co_spawn(ctx, std::move(body), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) out.emplace(std::move(v));
  });
  ctx.run();
  // Once run has returned for lack of work the context counts as stopped, and another run would
  // return at once. restart makes it usable for the next call, which the failure test needs.
  ctx.restart();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

// Records the names of the histograms written through the metrics facade.
struct RecordedMetrics {
  // Guards the names, which database worker threads may write while the test thread reads them.
  std::mutex mutex;
  std::vector<std::string> names;
};
// One list for the whole process, shared by the recorder, which can't be removed once installed,
// and the fixture that clears it between tests.
RecordedMetrics& recorded() {
  static RecordedMetrics r;
  return r;
}

// A metrics backend that keeps only the names of recorded histogram values, in the order they
// arrive. Counters and gauges get empty handles, so nothing of them is kept.
class NameRecorder : public pimo::metrics::Recorder {
  struct Fn : pimo::metrics::HistogramFn {
    std::string name;
    explicit Fn(std::string n) : name(std::move(n)) {}
    void record(double value) override {
      // The values are durations and vary from run to run, so the one thing checked is that they
      // are not negative.
      EXPECT_GE(value, 0.0);
      std::lock_guard lock(recorded().mutex);
      recorded().names.push_back(name);
    }
  };

 public:
  void describe_counter(std::string, std::optional<pimo::metrics::Unit>, std::string) override {}
  void describe_gauge(std::string, std::optional<pimo::metrics::Unit>, std::string) override {}
  void describe_histogram(std::string, std::optional<pimo::metrics::Unit>, std::string) override {}
  pimo::metrics::Counter register_counter(const pimo::metrics::Key&, const pimo::metrics::Metadata&) override { return {}; }
  pimo::metrics::Gauge register_gauge(const pimo::metrics::Key&, const pimo::metrics::Metadata&) override { return {}; }
  // The handle owns an object that carries the metric's name, because record receives nothing but
  // the value.
  pimo::metrics::Histogram register_histogram(const pimo::metrics::Key& key, const pimo::metrics::Metadata&) override {
    return pimo::metrics::Histogram(std::make_shared<Fn>(key.name));
  }
};

class SpawnDbTest : public DbTest {
 protected:
  void SetUp() override {
    // The base class has to run first, since it creates the folder in which the pool's file is
    // placed.
    DbTest::SetUp();
    auto settings = fast_settings();
    // Much longer than in the other tests: with 32 operations on eight connections some have to
    // wait, and that wait must not end as a timeout.
    settings.checkout_timeout = 10s;
    auto pool = db::Pool::build(root_ / "s.db", settings);
    ASSERT_TRUE(pool);
    pool_ = *pool;
    auto c = pool_->get();
    ASSERT_TRUE(c->get().exec("CREATE TABLE log(n INTEGER)"));
    // A process accepts a global recorder once. The static runs the installation for the first
    // test only and keeps its result for the later ones.
    static bool installed = pimo::metrics::set_global_recorder(std::make_unique<NameRecorder>());
    ASSERT_TRUE(installed);
    clear_metrics();
  }
  void TearDown() override {
    // The pool is released before the base class deletes the folder with its database file.
    pool_.reset();
    DbTest::TearDown();
  }
  // The returned function shares ownership of the pool, so the pool stays alive as long as an
  // operation may still call it.
  auto checkout() {
    return [pool = pool_] { return pool->get(); };
  }
  // Returns a copy made under the lock, so a test can compare it while other threads go on
  // recording.
  static std::vector<std::string> metrics() {
    std::lock_guard lock(recorded().mutex);
    return recorded().names;
  }
  static void clear_metrics() {
    std::lock_guard lock(recorded().mutex);
    recorded().names.clear();
  }

  std::shared_ptr<db::Pool> pool_;
};

TEST_F(SpawnDbTest, ManyOperationsShareEightConnections) {
  asio::io_context ctx;
  std::atomic<int> running{0}, peak{0};
  auto body = [&]() -> asio::awaitable<std::vector<std::int64_t>> {
    std::vector<asio::awaitable<std::expected<std::int64_t, std::string>>> ops;
    std::vector<std::int64_t> out;
    // The coroutines use this lambda's captures through the lambda object, so it has to outlive
    // them. It lives in the body's frame, which ends only after 32 results have been collected.
    auto one = [&](int i) -> asio::awaitable<std::expected<std::int64_t, std::string>> {
      auto double_it = [&, i](db::Connection& c) -> std::expected<std::int64_t, std::string> {
        int now = ++running;
        int seen = peak.load();
        // Raises peak to the current count without losing a higher value stored by another thread.
        // When the exchange fails, seen is reloaded and the comparison is made again.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        // Keeps the operation busy for a while so that several of them overlap; otherwise the peak
        // would say little about the limit.
        std::this_thread::sleep_for(5ms);
        --running;
        auto n = c.query_int64("SELECT ?1 * 2", i);
        if (!n) return std::unexpected(n.error().text());
        return *n;
      };
      co_return co_await db::spawn_db_with(checkout(), double_it);
    };
    // Start all 32 before awaiting any.
    std::vector<std::future<std::expected<std::int64_t, std::string>>> futures;
    for (int i = 0; i < 32; ++i) futures.push_back(asio::co_spawn(ctx, one(i), asio::use_future));
    // The futures are polled, not waited for: this coroutine runs on the context's only thread,
    // and blocking it would keep the operations from ever completing. get() makes a future
    // invalid, so a result is taken once.
    while (out.size() < 32) {
      for (auto& f : futures) {
        if (f.valid() && f.wait_for(0s) == std::future_status::ready) {
          auto r = f.get();
          EXPECT_TRUE(r) << r.error();
          out.push_back(r.value_or(-1));
        }
      }
      asio::steady_timer timer(ctx, 1ms);
      // Suspending on the timer hands the thread back to the context, which can then finish other
      // operations.
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return out;
  };
  auto results = run_on(ctx, body());
  // Operations complete in any order; after sorting, the result at index i has to be 2 * i, so
  // none is lost or counted twice.
  std::sort(results.begin(), results.end());
  ASSERT_EQ(results.size(), 32u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(results[i], 2 * i);
  // An operation counts as running only while it holds a connection, so more than eight at a time
  // would mean that a connection was shared.
  EXPECT_LE(peak.load(), 8);
  EXPECT_EQ(pool_->state().open, 8);
}

TEST_F(SpawnDbTest, CancelledAwaiterDoesNotStopTheStatement) {
  using namespace asio::experimental::awaitable_operators;
  asio::io_context ctx;
  std::latch started(1);
  std::promise<void> release;
  // A shared future can be copied into the operation, which waits on it in another thread.
  auto released = release.get_future().share();
  std::promise<void> finished;
  auto body = [&]() -> asio::awaitable<std::string> {
    asio::steady_timer timer(ctx, 50ms);
    auto op = db::spawn_db_with(checkout(), [&, released](db::Connection& c) -> std::expected<int, std::string> {
      started.count_down();
      // The operation can't finish before the test lets it, which makes the 50 ms timer win
      // regardless of how fast the machine is.
      released.wait();
      auto r = c.execute("INSERT INTO log VALUES(1)");
      finished.set_value();
      if (!r) return std::unexpected(r.error().text());
      return *r;
    });
    // The timer wins; the store operation's awaiter is cancelled.
    auto winner = co_await (timer.async_wait(asio::use_awaitable) || std::move(op));
    co_return winner.index() == 0 ? "timer" : "op";
  };
  // run_on comes back although the operation is still blocked, so cancelling the awaiter doesn't
  // wait for the statement. Only after that is the operation released.
  EXPECT_EQ(run_on(ctx, body()), "timer");
  started.wait();
  release.set_value();
  // The operation uses started and finished by reference, so the test must not end before the
  // insert is done. The connection goes back a little later, hence the polling for up to 200 times
  // 5 ms.
  finished.get_future().wait();
  // The row is there once the connection is back.
  for (int i = 0; i < 200 && pool_->state().idle < 8; ++i) std::this_thread::sleep_for(5ms);
  auto c = pool_->get();
  EXPECT_EQ(c->get().query_int64("SELECT count(*) FROM log").value(), 1);
}

TEST_F(SpawnDbTest, FailuresAndMetrics) {
  asio::io_context ctx;
  // The operation's own error comes back unchanged; both metrics recorded.
  auto own = run_on(ctx, db::spawn_db_with(checkout(), [](db::Connection&) -> std::expected<int, std::string> {
    return std::unexpected(std::string("load thread: not found"));
  }));
  // The text arrives without a prefix, unlike the message of an exception further down.
  EXPECT_EQ(own.error(), "load thread: not found");
  // The time spent waiting for a connection is recorded first, then the total.
  EXPECT_EQ(metrics(), (std::vector<std::string>{"pimo_db_spawn_wait_ms", "pimo_db_spawn_total_ms"}));

  // A failed checkout: its text, and only the wait metric.
  clear_metrics();
  // This checkout fails without a pool, so the operation, which would return 1, must not run.
  auto no_conn = run_on(ctx, db::spawn_db_with([]() -> std::expected<db::PooledConn, std::string> {
    return std::unexpected(std::string("db pool get: timed out waiting for connection"));
  }, [](db::Connection&) -> std::expected<int, std::string> { return 1; }));
  EXPECT_EQ(no_conn.error(), "db pool get: timed out waiting for connection");
  EXPECT_EQ(metrics(), std::vector<std::string>{"pimo_db_spawn_wait_ms"});

  // An operation that throws: a join text, and the connection goes back.
  auto thrown = run_on(ctx, db::spawn_db_with(checkout(), [](db::PooledConn&) -> std::expected<int, std::string> {
    throw std::runtime_error("boom");
  }));
  // An exception in the operation doesn't reach the awaiter as one; it becomes an error value with
  // a prefix in front of its text.
  EXPECT_EQ(thrown.error(), "spawn_blocking join: boom");
  // Eight idle connections show that the one in use was returned in spite of the exception.
  EXPECT_EQ(pool_->state().idle, 8);
}

}  // namespace
