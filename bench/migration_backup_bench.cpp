// A pre-migration recovery point of a database of PIMO_RECOVERY_BENCH_MB
// megabytes (default 1024) at schema version 57, beside the shell's
// "sqlite3 DB '.backup X'" followed by "sha256sum X" on the same disk in the
// same run. Reported: both times and their multiple (counters
// "recovery_point_s", "sqlite_backup_sha256sum_s", "multiple"), one run
// unless PIMO_RECOVERY_BENCH_ITERATIONS says more.
//
// Then the package export of the set made, beside "cp" and "sha256sum".
//
// The data lives in PIMO_BENCH_DIR (default: the system's temporary folder);
// at the default size it needs about 4 GiB free there.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>

#include "core/backup.h"
#include "core/blob_store.h"
#include "core/db.h"
#include "core/migration_backup.h"

namespace {

namespace fs = std::filesystem;
using namespace pimo;

constexpr int kSourceVersion = 57;
constexpr int kBlobCount = 8;
constexpr std::size_t kBlobBytes = 256 * 1024;

std::uint64_t bench_megabytes() {
  const char* text = std::getenv("PIMO_RECOVERY_BENCH_MB");
  if (text == nullptr || *text == '\0') return 1024;
  return std::strtoull(text, nullptr, 10);
}

// PIMO_RECOVERY_BENCH_ITERATIONS, default 1.
int bench_iterations() {
  const char* text = std::getenv("PIMO_RECOVERY_BENCH_ITERATIONS");
  const int n = text != nullptr ? std::atoi(text) : 1;
  return n > 0 ? n : 1;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A storage root with a version-57 database of about the requested size,
// filled with incompressible rows, and a few referenced blobs.
struct BenchStorage {
  fs::path dir;
  fs::path root;
  fs::path database;
  fs::path baseline_copy;
  std::string error;

  BenchStorage() {
    const char* base = std::getenv("PIMO_BENCH_DIR");
    dir = fs::path(base != nullptr ? base : fs::temp_directory_path().c_str()) /
          ("pimo-recovery-bench-" + std::to_string(::getpid()));
    root = dir / "root";
    database = root / "mail_cache.db";
    baseline_copy = dir / "baseline.sqlite3";
    fs::create_directories(root);
    ::chmod(root.c_str(), 0700);
    if (auto built = build(); !built) error = built.error();
  }
  ~BenchStorage() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  std::expected<void, std::string> build() {
    auto conn = db::Connection::open(database);
    if (!conn) return std::unexpected("cannot create the database");
    const db::MigrationSet history{db::migration_batches().first(kSourceVersion), kSourceVersion};
    if (auto migrated = db::migrate(**conn, std::nullopt, history); !migrated) return std::unexpected(migrated.error());
    ::chmod(database.c_str(), 0600);

    std::string sql = "BEGIN;";
    std::string attachments = "[";
    for (int i = 0; i < kBlobCount; ++i) {
      std::string bytes(kBlobBytes, static_cast<char>('a' + i));
      const std::string digest = blob_store::sha256_hex(bytes);
      const fs::path folder = root / "blobs" / digest.substr(0, 2) / digest.substr(2, 2);
      fs::create_directories(folder);
      for (fs::path p = folder; p != root; p = p.parent_path()) ::chmod(p.c_str(), 0700);
      {
        std::ofstream out(folder / digest, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      }
      ::chmod((folder / digest).c_str(), 0600);
      attachments += (i > 0 ? ",{\"blobSha256\":\"" : "{\"blobSha256\":\"") + digest + "\"}";
      sql += "INSERT INTO attachment_blobs(sha256, size_bytes, fetched_at_ms) VALUES('" + digest + "', " +
             std::to_string(bytes.size()) + ", 1);";
    }
    sql += "INSERT INTO composer_drafts(draft_id, attachments_json, created_at_ms, updated_at_ms) VALUES('draft-1', '" +
           attachments + "]', 1, 1);";
    // One row of 4000 random bytes fills one 4096-byte page.
    const std::uint64_t rows = bench_megabytes() * 1024 * 1024 / 4096 + 1;
    sql += "CREATE TABLE bench_filler(body BLOB);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(rows) + ") INSERT INTO bench_filler SELECT randomblob(4000) FROM n;COMMIT;";
    if (auto filled = (*conn)->exec(sql); !filled) return std::unexpected("cannot fill the database");
    return {};
  }
};

BenchStorage& storage() {
  static BenchStorage s;
  return s;
}

// One comparison per iteration: `reset` (not timed), the shell `baseline`,
// then `measured`, whose time is the iteration's. Counters: the mean seconds
// of both under their names and the multiple measured / baseline.
void time_beside_baseline(benchmark::State& state, const std::string& baseline, const std::function<void()>& reset,
                          const std::function<std::expected<void, std::string>()>& measured,
                          const std::string& measured_name, const std::string& baseline_name) {
  double measured_total = 0;
  double baseline_total = 0;
  for (auto _ : state) {
    reset();
    ::sync();
    auto started = std::chrono::steady_clock::now();
    if (std::system(baseline.c_str()) != 0) {
      state.SkipWithError("the shell baseline failed");
      break;
    }
    const double baseline_s = seconds_since(started);
    ::sync();
    started = std::chrono::steady_clock::now();
    auto done = measured();
    const double measured_s = seconds_since(started);
    if (!done) {
      state.SkipWithError(done.error().c_str());
      break;
    }
    state.SetIterationTime(measured_s);
    measured_total += measured_s;
    baseline_total += baseline_s;
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0 && baseline_total > 0) {
    state.counters[measured_name] = measured_total / n;
    state.counters[baseline_name] = baseline_total / n;
    state.counters["multiple"] = measured_total / baseline_total;
  }
}

void BM_RecoveryPointBesideSqliteBackupAndSha256sum(benchmark::State& state) {
  BenchStorage& s = storage();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const fs::path backups = s.root / "mail-migration-backups";
  const std::string baseline = "sqlite3 " + quoted(s.database) + " \".backup " + quoted(s.baseline_copy) +
                               "\" && sha256sum " + quoted(s.baseline_copy) + " >/dev/null";
  std::unique_ptr<db::Connection> live;
  time_beside_baseline(
      state, baseline,
      [&] {
        std::error_code ec;
        fs::remove_all(backups, ec);
        fs::remove(s.baseline_copy, ec);
        auto opened = db::Connection::open(s.database);
        live = opened ? std::move(*opened) : nullptr;
      },
      [&]() -> std::expected<void, std::string> {
        if (!live) return std::unexpected("cannot open the live database");
        return migration_backup::create_recovery_point(*live, s.database, kSourceVersion, 58);
      },
      "recovery_point_s", "sqlite_backup_sha256sum_s");
  std::error_code ec;
  const auto bytes = fs::file_size(s.database, ec);
  state.counters["database_mb"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_RecoveryPointBesideSqliteBackupAndSha256sum)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(bench_iterations());

// The package export of that recovery set beside "cp" of the set's database
// copy followed by "sha256sum" of the copy: one sequential copy and one
// digest pass each (counters "export_s", "cp_sha256sum_s", "multiple").
void BM_ExportBesideCpAndSha256sum(benchmark::State& state) {
  BenchStorage& s = storage();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const fs::path backups = s.root / "mail-migration-backups";
  auto set_id = [&]() -> std::string {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(backups, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(migration_backup::kSetPrefix)) return name;
    }
    return {};
  };
  if (set_id().empty()) {
    auto live = db::Connection::open(s.database);
    if (!live || !migration_backup::create_recovery_point(**live, s.database, kSourceVersion, 58)) {
      state.SkipWithError("cannot make the recovery set");
      return;
    }
  }
  const std::string id = set_id();
  const fs::path package = s.dir / "package.zip";
  const fs::path copy = s.dir / "copy.sqlite3";
  const std::string baseline = "cp " + quoted(backups / id / migration_backup::kDatabaseFileName) + " " +
                               quoted(copy) + " && sha256sum " + quoted(copy) + " >/dev/null";
  time_beside_baseline(
      state, baseline,
      [&] {
        std::error_code ec;
        fs::remove(package, ec);
        fs::remove(copy, ec);
      },
      [&]() -> std::expected<void, std::string> {
        auto exported = backup::export_recovery_package(s.root, id, package);
        if (!exported) return std::unexpected(exported.error());
        return {};
      },
      "export_s", "cp_sha256sum_s");
}
BENCHMARK(BM_ExportBesideCpAndSha256sum)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(bench_iterations());

}  // namespace
