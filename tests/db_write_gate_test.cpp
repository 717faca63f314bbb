// The write gate: writers of one database file in this process wait for each
// other in the process, not in SQLite's busy handler.
#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "core/db.h"
#include "core/db_write_scope.h"
#include "support/temp_dir.h"

namespace db = pimo::db;
using namespace std::chrono_literals;

namespace {

// A busy handler that gives up at once and counts its calls: a writer that
// meets another writer's lock inside SQLite fails with SQLITE_BUSY.
int refuse_busy(void* calls, int) {
  static_cast<std::atomic<int>*>(calls)->fetch_add(1);
  return 0;
}

class WriteGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() / "gate.db";
    auto setup = open();
    ASSERT_TRUE(setup->exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"
                            "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                            "CREATE TABLE p(id INTEGER PRIMARY KEY);"
                            "CREATE TABLE c(p_id INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"));
  }

  // A connection on the test file whose writers never sleep in SQLite.
  std::unique_ptr<db::Connection> open(std::chrono::milliseconds gate_wait = db::kWriteGateWait) {
    auto c = db::Connection::open(path_);
    EXPECT_TRUE(c) << (c ? "" : c.error().text());
    if (!c) return nullptr;
    sqlite3_busy_handler((*c)->handle(), refuse_busy, &busy_calls_);
    // A connection that closes while others stay open would checkpoint the
    // log on its way out, holding the log's locks while a writer that just
    // came through the gate wants them: that writer would meet the busy
    // handler although the gate did its part.
    sqlite3_db_config((*c)->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    (*c)->set_write_gate_wait(gate_wait);
    EXPECT_TRUE((*c)->exec("PRAGMA foreign_keys=ON"));
    return std::move(*c);
  }

  static void insert(db::Connection& c, std::string_view v) {
    auto done = c.execute("INSERT INTO t(v) VALUES(?1)", v);
    ASSERT_TRUE(done) << done.error().text();
  }

  std::int64_t rows() {
    auto c = open();
    auto n = c->query_int64("SELECT count(*) FROM t");
    EXPECT_TRUE(n);
    return n.value_or(-1);
  }

  // A write on a fresh connection from another thread, with a gate wait far
  // longer than the write: true when it committed before that wait ran out,
  // so the gate was free or freed in time.
  bool probe_write(std::chrono::milliseconds gate_wait = 20s) {
    auto probe = std::async(std::launch::async, [&] {
      auto c = open(gate_wait);
      const auto started = std::chrono::steady_clock::now();
      auto tx = c->begin(db::TxKind::Immediate);
      if (!tx) return false;
      insert(*c, "probe");
      return tx->commit() && std::chrono::steady_clock::now() - started < gate_wait;
    });
    return probe.get();
  }

  pimo::test::TempDir dir_;
  std::filesystem::path path_;
  std::atomic<int> busy_calls_{0};
};

// Eight connections of one file write at once, half through plain immediate
// transactions and half through write scopes: every write succeeds although
// SQLite itself never lets a writer wait.
TEST_F(WriteGateTest, WritersOfOneFileTakeTurnsWithoutMeetingTheLock) {
  constexpr int kWriters = 8;
  constexpr int kWrites = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      auto c = open();
      for (int i = 0; i < kWrites; ++i) {
        if (w % 2 == 0) {
          auto tx = c->begin(db::TxKind::Immediate);
          if (!tx || !c->execute("INSERT INTO t(v) VALUES('tx')") || !tx->commit()) ++failures;
        } else {
          auto scope = db::WriteScope::begin(*c);
          if (!scope || !c->execute("INSERT INTO t(v) VALUES('scope')") || !scope->commit()) ++failures;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(busy_calls_.load(), 0);
  EXPECT_EQ(rows(), kWriters * kWrites);
}

// Waiters queue behind a held write and each gets its turn once the holder
// commits; a write that is not immediate or
// exclusive takes nothing.
TEST_F(WriteGateTest, WaitersProceedWhenTheHolderCommits) {
  auto holder = open();
  auto tx = holder->begin(db::TxKind::Exclusive);
  ASSERT_TRUE(tx);
  insert(*holder, "holder");

  std::vector<std::future<bool>> waiters;
  for (int i = 0; i < 3; ++i) waiters.push_back(std::async(std::launch::async, [&] { return probe_write(); }));
  // Not needed for the result: gives the waiters time to queue up first.
  std::this_thread::sleep_for(100ms);
  // A deferred write does not wait in the gate: it meets SQLite's lock.
  auto deferred = open();
  auto plain = deferred->begin(db::TxKind::Deferred);
  ASSERT_TRUE(plain);
  auto blocked = deferred->execute("INSERT INTO t(v) VALUES('deferred')");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().busy());
  ASSERT_TRUE(plain->rollback());
  busy_calls_ = 0;

  ASSERT_TRUE(tx->commit());
  for (auto& w : waiters) EXPECT_TRUE(w.get());
  EXPECT_EQ(busy_calls_.load(), 0);
  EXPECT_EQ(rows(), 4);
}

// Every way a transaction ends gives the gate back.
TEST_F(WriteGateTest, EveryEndOfTheTransactionReleasesTheGate) {
  struct Case {
    const char* name;
    std::function<void(db::Connection&)> run;
  };
  const std::vector<Case> cases = {
      {"rollback",
       [](db::Connection& c) {
         auto tx = c.begin(db::TxKind::Immediate);
         ASSERT_TRUE(tx);
         insert(c, "rolled back");
         ASSERT_TRUE(tx->rollback());
       }},
      {"dropped transaction",
       [](db::Connection& c) {
         auto tx = c.begin(db::TxKind::Immediate);
         ASSERT_TRUE(tx);
         insert(c, "dropped");
       }},
      {"dropped write scope",
       [](db::Connection& c) {
         auto scope = db::WriteScope::begin(c);
         ASSERT_TRUE(scope);
         insert(c, "dropped");
       }},
      {"failed commit, then dropped",
       [](db::Connection& c) {
         auto tx = c.begin(db::TxKind::Immediate);
         ASSERT_TRUE(tx);
         ASSERT_TRUE(c.execute("INSERT INTO c(p_id) VALUES(42)"));
         auto committed = tx->commit();
         ASSERT_FALSE(committed);
         EXPECT_EQ(committed.error().code, SQLITE_CONSTRAINT);
         EXPECT_FALSE(c.autocommit());
       }},
      {"failed begin",
       [this](db::Connection& c) {
         // A writer outside the gate holds SQLite's lock.
         auto outside = open();
         ASSERT_TRUE(outside->exec("BEGIN IMMEDIATE"));
         auto tx = c.begin(db::TxKind::Immediate);
         ASSERT_FALSE(tx);
         EXPECT_TRUE(tx.error().busy());
         ASSERT_TRUE(outside->exec("ROLLBACK"));
       }},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    auto c = open();
    test_case.run(*c);
    EXPECT_TRUE(probe_write());
    // The connection itself writes again.
    auto again = c->begin(db::TxKind::Immediate);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->commit());
  }
  EXPECT_EQ(rows(), static_cast<std::int64_t>(cases.size()));
}

// A write scope inside an open transaction is a savepoint: it takes nothing
// (no wait on the gate its own transaction holds), and its release keeps the
// gate with the outer transaction until that commits.
TEST_F(WriteGateTest, ANestedScopeTakesNothing) {
  auto c = open(20s);
  auto tx = c->begin(db::TxKind::Immediate);
  ASSERT_TRUE(tx);
  const auto started = std::chrono::steady_clock::now();
  {
    auto inner = db::WriteScope::begin(*c);
    ASSERT_TRUE(inner);
    insert(*c, "inner");
    ASSERT_TRUE(inner->commit());
  }
  {
    auto undone = db::WriteScope::begin(*c);
    ASSERT_TRUE(undone);
    insert(*c, "undone");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  auto waiter = std::async(std::launch::async, [&] { return probe_write(); });
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(tx->commit());
  EXPECT_TRUE(waiter.get());  // it waited in the gate, not in SQLite
  EXPECT_EQ(busy_calls_.load(), 0);
  EXPECT_EQ(rows(), 2);
}

// A thread that holds a write on one connection and begins another on a
// second connection of the same file waits out the gate, then gets SQLite's
// busy answer as it would without the gate, instead of hanging.
TEST_F(WriteGateTest, ASecondWriteOnTheHoldingThreadEndsAfterTheDeadline) {
  auto first = open();
  auto held = first->begin(db::TxKind::Immediate);
  ASSERT_TRUE(held);

  auto second = db::Connection::open(path_);
  ASSERT_TRUE(second);
  (*second)->set_write_gate_wait(50ms);
  sqlite3_busy_timeout((*second)->handle(), 50);
  const auto started = std::chrono::steady_clock::now();
  auto tx = (*second)->begin(db::TxKind::Immediate);
  ASSERT_FALSE(tx);
  EXPECT_TRUE(tx.error().busy());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);  // the gate's wait, then SQLite's

  // The waiter that gave up left the queue: the holder's commit frees the
  // gate for the next writer.
  ASSERT_TRUE(held->commit());
  EXPECT_TRUE(probe_write());
  auto later = (*second)->begin(db::TxKind::Immediate);
  ASSERT_TRUE(later);
  ASSERT_TRUE(later->commit());
}

// A transaction that moves to another thread is committed there, and the
// gate goes to the waiter from that thread.
TEST_F(WriteGateTest, TheGateIsReleasedFromAnotherThread) {
  auto c = open();
  std::promise<db::Transaction> handed;
  auto taker = std::thread([&] {
    auto tx = c->begin(db::TxKind::Immediate);
    insert(*c, "moved");
    handed.set_value(std::move(tx.value()));
  });
  auto tx = handed.get_future().get();
  taker.join();

  auto waiter = std::async(std::launch::async, [&] { return probe_write(); });
  std::this_thread::sleep_for(100ms);
  auto committer = std::thread([&] { EXPECT_TRUE(tx.commit()); });
  committer.join();
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(busy_calls_.load(), 0);
  EXPECT_EQ(rows(), 2);
}

}  // namespace
