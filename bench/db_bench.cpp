// Opening the mail database: a new, empty storage root (the whole schema
// history and the full integrity check) and an existing database at the
// latest version (quick check only), beside the SQLite shell's own
// "pragma quick_check(1)" on the same file. Opening an existing database
// should stay within 1.2x of the quick check alone.
//
// The existing database is PIMO_DB_BENCH_MB mebibytes (default 32; set 1024
// for the 1 GB case). It is built once per run in a temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "core/db.h"

namespace fs = std::filesystem;
namespace db = pimo::db;

namespace {

fs::path bench_root() {
  static const fs::path root = [] {
    auto p = fs::temp_directory_path() / ("pimo-db-bench-" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("pimo-db-bench-" + std::to_string(::getpid()))); });
    return p;
  }();
  return root;
}

std::int64_t target_bytes() {
  const char* mb = std::getenv("PIMO_DB_BENCH_MB");
  std::int64_t n = mb ? std::atoll(mb) : 32;
  return (n > 0 ? n : 32) * 1024 * 1024;
}

db::PoolSettings bench_settings() {
  db::PoolSettings s;
  s.maintenance_thread = false;
  return s;
}

// A database at the latest version with about target_bytes() of rows.
const fs::path& existing_database() {
  static const fs::path path = [] {
    auto p = bench_root() / "existing" / "mail_cache.db";
    auto made = db::create_fresh_database(p);
    if (!made) throw std::runtime_error(made.error());
    auto conn = db::Connection::open(p);
    if (!conn) throw std::runtime_error(conn.error().text());
    auto& c = **conn;
    (void)c.exec("PRAGMA journal_mode=WAL; CREATE TABLE bench_filler(id INTEGER PRIMARY KEY, k TEXT, v BLOB);"
                 "CREATE INDEX idx_bench_filler_k ON bench_filler(k);");
    std::mt19937_64 rng(7);
    std::vector<std::uint8_t> payload(4000);
    const std::int64_t rows = target_bytes() / 4096;
    for (std::int64_t done = 0; done < rows;) {
      auto tx = c.begin();
      for (int i = 0; i < 5000 && done < rows; ++i, ++done) {
        for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
        (void)c.execute("INSERT INTO bench_filler(k, v) VALUES(?1, ?2)", std::to_string(rng()), db::Blob(payload));
      }
      (void)tx->commit();
    }
    (void)c.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    return p;
  }();
  return path;
}

void BM_OpenEmptyRoot(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    auto path = bench_root() / ("empty-" + std::to_string(n++)) / "mail_cache.db";
    {
      auto pool = db::open_database(path, bench_settings());
      if (!pool) state.SkipWithError(pool.error().display().c_str());
      state.PauseTiming();  // closing the pool is not part of opening
    }
    fs::remove_all(path.parent_path());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenEmptyRoot)->Unit(benchmark::kMillisecond);

void BM_OpenExistingLatest(benchmark::State& state) {
  const auto& path = existing_database();
  state.counters["db_mib"] = static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
  for (auto _ : state) {
    {
      auto pool = db::open_database(path, bench_settings());
      if (!pool) state.SkipWithError(pool.error().display().c_str());
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenExistingLatest)->Unit(benchmark::kMillisecond);

// The SQLite shell on the same file, as the yardstick.
void BM_SqliteShellQuickCheck(benchmark::State& state) {
  const auto& path = existing_database();
  const std::string command = "sqlite3 '" + path.string() + "' 'pragma quick_check(1)' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 shell failed");
  }
}
BENCHMARK(BM_SqliteShellQuickCheck)->Unit(benchmark::kMillisecond);

}  // namespace
