// The invoice job queue on a mail database of 200,000 stored messages, one in
// ten an invoice candidate (half by attachment, half by subject):
// - the drain of the whole scan outbox in batches of 2,000 rows, ours beside
//   the floor (per batch the INSERT ... SELECT of the jobs with their ids
//   and the DELETE of the drained rows as prepared statements, one commit)
//   and the sqlite3 shell running the same statements on a copy; ours prints
//   its longest write transaction (it must stay under 2 s, the pool's busy
//   wait being 5 s);
// - 1,000 claims (and 1,000 claim/complete cycles), beside one prepared
//   UPDATE ... RETURNING and its commit per claim.
// Target: the drain and the claims within 1.3x of their floors.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/db.h"
#include "core/invoice/job_queue_store.h"

namespace fs = std::filesystem;
namespace db = pimo::db;
namespace jq = pimo::invoice::job_queue;

namespace {

constexpr int kMessages = 200'000;
constexpr int kClaims = 1'000;
constexpr std::int64_t kNow = 1'760'000'000'000;

fs::path bench_root() {
  static const fs::path root = [] {
    auto p = fs::temp_directory_path() / ("pimo-invoice-queue-bench-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    std::atexit([] {
      fs::remove_all(fs::temp_directory_path() / ("pimo-invoice-queue-bench-" + std::to_string(::getpid())));
    });
    return p;
  }();
  return root;
}

void must(const db::SqlResult<>& r) {
  if (!r) throw std::runtime_error(r.error().text());
}

// The mailbox, its outbox filled by the store's triggers.
const fs::path& mailbox() {
  static const fs::path path = [] {
    auto p = bench_root() / "mail_cache.db";
    if (auto made = db::create_fresh_database(p); !made) throw std::runtime_error(made.error());
    auto conn = db::Connection::open(p);
    if (!conn) throw std::runtime_error(conn.error().text());
    auto& c = **conn;
    must(c.exec("PRAGMA journal_mode=WAL; BEGIN"));
    for (int i = 0; i < kMessages; ++i) {
      const bool attachment = i % 20 == 0;
      const std::string subject = i % 20 == 10 ? "电子发票 " + std::to_string(i) : "weekly news " + std::to_string(i);
      auto done = c.execute(
          "INSERT INTO mail_messages (message_id, thread_id, account_id, subject, has_attachment, internal_ts, "
          "updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
          "<m" + std::to_string(i) + "@example.com>", "t" + std::to_string(i / 4), i % 3 ? "acc-a" : "acc-b", subject,
          attachment ? 1 : 0, kNow - i);
      if (!done) throw std::runtime_error(done.error().text());
    }
    must(c.exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)"));
    return p;
  }();
  return path;
}

// A fresh copy of the mailbox with its full outbox.
fs::path copy_of_mailbox(const std::string& name) {
  const auto to = bench_root() / (name + ".db");
  fs::remove(to);
  fs::remove(fs::path(to.string() + "-wal"));
  fs::remove(fs::path(to.string() + "-shm"));
  fs::copy_file(mailbox(), to);
  return to;
}

std::unique_ptr<db::Connection> open(const fs::path& p) {
  auto conn = db::Connection::open(p);
  if (!conn) throw std::runtime_error(conn.error().text());
  must((*conn)->exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON"));
  return std::move(*conn);
}

void BM_DrainOurs(benchmark::State& state) {
  double longest_ms = 0;
  std::int64_t jobs = 0;
  int batches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto conn = open(copy_of_mailbox("ours"));
    state.ResumeTiming();
    jobs = 0;
    batches = 0;
    for (;;) {
      const auto start = std::chrono::steady_clock::now();
      auto batch = jq::drain_outbox_batch(*conn, kNow);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (!batch) {
        state.SkipWithError(batch.error().c_str());
        return;
      }
      longest_ms = std::max(longest_ms, ms);
      jobs += batch->inserted;
      ++batches;
      if (!batch->more) break;
    }
  }
  state.counters["jobs"] = static_cast<double>(jobs);
  state.counters["write_transactions"] = batches;
  state.counters["longest_tx_ms"] = longest_ms;
}
BENCHMARK(BM_DrainOurs)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DrainFloor(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto conn = open(copy_of_mailbox("floor"));
    sqlite3* h = conn->handle();
    sqlite3_stmt *ins = nullptr, *del = nullptr;
    const auto& sql = jq::drain_statements();
    sqlite3_prepare_v2(h, sql.insert_jobs.c_str(), -1, &ins, nullptr);
    sqlite3_prepare_v2(h, sql.delete_rows.c_str(), -1, &del, nullptr);
    sqlite3_bind_int64(ins, 1, kNow);
    sqlite3_bind_int64(ins, 2, jq::kDrainBatch);
    sqlite3_bind_int64(del, 2, jq::kDrainBatch);
    state.ResumeTiming();
    for (;;) {
      sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      sqlite3_step(ins);
      sqlite3_reset(ins);
      sqlite3_step(del);
      const int deleted = sqlite3_changes(h);
      sqlite3_reset(del);
      sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
      if (deleted < 2000) break;
    }
    state.PauseTiming();
    sqlite3_finalize(ins);
    sqlite3_finalize(del);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DrainFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

// The peer: the same statements through the sqlite3 shell on a copy.
void BM_DrainSqliteShell(benchmark::State& state) {
  const auto script = bench_root() / "drain.sql";
  {
    std::ofstream out(script);
    // The shell has no parameters: the values written in.
    auto literal = [](std::string text) {
      for (auto [name, value] : {std::pair{"?1", std::to_string(kNow)}, std::pair{"?2", std::to_string(jq::kDrainBatch)}})
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name)) text.replace(at, 2, value);
      return text;
    };
    const auto& sql = jq::drain_statements();
    out << "PRAGMA journal_mode=WAL;\n";
    for (int i = 0; i < kMessages / 2000; ++i)
      out << "BEGIN IMMEDIATE;\n" << literal(sql.insert_jobs) << ";\n" << literal(sql.delete_rows) << ";\nCOMMIT;\n";
  }
  for (auto _ : state) {
    state.PauseTiming();
    const auto copy = copy_of_mailbox("shell");
    const std::string command = "sqlite3 '" + copy.string() + "' < '" + script.string() + "' > /dev/null";
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 shell failed");
  }
}
BENCHMARK(BM_DrainSqliteShell)->Unit(benchmark::kMillisecond)->Iterations(3);

// A queue of 1,000 due jobs.
std::unique_ptr<db::Connection> queue_of_jobs() {
  auto conn = open(copy_of_mailbox("claims"));
  must(conn->exec("BEGIN"));
  for (int i = 0; i < kClaims; ++i)
    (void)conn->execute(
        "INSERT INTO invoice_jobs (job_id, kind, payload, attempts, next_attempt_at_ms, created_at_ms, updated_at_ms) "
        "VALUES (?1, 'extract_draft', '{\"account_id\":\"a\",\"message_id\":\"m\"}', 0, ?2, 0, 0)",
        "job-" + std::to_string(i), kNow - kClaims + i);
  must(conn->exec("COMMIT"));
  return conn;
}

void BM_ClaimsOurs(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto conn = queue_of_jobs();
    state.ResumeTiming();
    for (int i = 0; i < kClaims; ++i)
      if (auto got = jq::claim_due(*conn, kNow, 300'000); !got || !*got) state.SkipWithError("claim failed");
  }
}
BENCHMARK(BM_ClaimsOurs)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ClaimCompleteCyclesOurs(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto conn = queue_of_jobs();
    state.ResumeTiming();
    for (int i = 0; i < kClaims; ++i) {
      auto got = jq::claim_due(*conn, kNow, 300'000);
      if (!got || !*got || !jq::delete_job(*conn, (**got).job_id)) state.SkipWithError("cycle failed");
    }
  }
}
BENCHMARK(BM_ClaimCompleteCyclesOurs)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ClaimsFloor(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto conn = queue_of_jobs();
    sqlite3_stmt* claim = nullptr;
    sqlite3_prepare_v2(conn->handle(),
                       "UPDATE invoice_jobs SET attempts = attempts + 1, next_attempt_at_ms = ?1 + 300000, "
                       "updated_at_ms = ?1 WHERE job_id = (SELECT job_id FROM invoice_jobs WHERE kind = "
                       "'extract_draft' AND next_attempt_at_ms <= ?1 ORDER BY next_attempt_at_ms LIMIT 1) "
                       "RETURNING job_id, attempts, payload",
                       -1, &claim, nullptr);
    sqlite3_bind_int64(claim, 1, kNow);
    state.ResumeTiming();
    for (int i = 0; i < kClaims; ++i) {
      if (sqlite3_step(claim) != SQLITE_ROW) state.SkipWithError("floor claim failed");
      while (sqlite3_step(claim) == SQLITE_ROW) {
      }
      sqlite3_reset(claim);
    }
    state.PauseTiming();
    sqlite3_finalize(claim);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ClaimsFloor)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

