// Storing a 100 MiB file in the blob store, beside the shell's
// "sha256sum + cp + sync" of the same file in the same run. Target: the store
// within 1.3x of the shell baseline.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/blob_store.h"
#include "core/db.h"

namespace {

namespace fs = std::filesystem;
using namespace pimo;

// 104,857,600 bytes, a whole number of the 1 MiB chunks written below, so the source file comes
// out at exactly this size.
constexpr std::size_t kFileSize = 100u << 20;

struct BenchDir {
  fs::path dir;
  fs::path source;
  fs::path db_path;
  blob_store::StoreContext ctx;

  BenchDir() {
    // Lets the caller choose the file system to measure; without it the system's temporary folder
    // is used.
    const char* base = std::getenv("PIMO_BENCH_DIR");
    dir = fs::path(base != nullptr ? base : fs::temp_directory_path().c_str()) /
          ("pimo-blob-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    source = dir / "source.bin";
    // The fixed seed gives the same content in each run.
    std::mt19937_64 rng(42);
    std::string chunk(1 << 20, '\0');
    std::ofstream out(source, std::ios::binary);
    for (std::size_t written = 0; written < kFileSize; written += chunk.size()) {
      for (std::size_t i = 0; i < chunk.size(); i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(chunk.data() + i, &v, 8);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    out.close();
    db_path = dir / "mail_cache.db";
    // open() reads db_path, so the path is set first; the table must exist before the first
    // store_file call.
    sqlite3* db = open();
    sqlite3_exec(db,
                 "CREATE TABLE attachment_blobs (sha256 TEXT PRIMARY KEY, size_bytes INTEGER NOT NULL, "
                 "fetched_at_ms INTEGER NOT NULL)",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ctx.root = dir / "blobs";
    // The lambda captures this, so the object must stay where it was built; the static in
    // bench_dir() sees to that.
    ctx.connect = [this]() -> std::expected<blob_store::Connection, std::string> {
      auto conn = db::Connection::open(db_path);
      if (!conn || !(*conn)->exec("PRAGMA journal_mode=WAL;PRAGMA busy_timeout=5000;")) {
        return std::unexpected(std::string("cannot open the catalog"));
      }
      return blob_store::Connection(std::move(*conn));
    };
  }
  ~BenchDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The caller owns the handle and closes it.
  sqlite3* open() const {
    sqlite3* db = nullptr;
    sqlite3_open(db_path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL;PRAGMA busy_timeout=5000;", nullptr, nullptr, nullptr);
    return db;
  }
};

// Built on first use, so both benchmarks read the same source file; removed at program exit.
BenchDir& bench_dir() {
  static BenchDir dir;
  return dir;
}

void BM_StoreFile100MiB(benchmark::State& state) {
  BenchDir& b = bench_dir();
  for (auto _ : state) {
    // Untimed: the blobs of the previous round are removed so the file has to be written again,
    // and sync flushes pending writes that would otherwise be charged to this round.
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(b.ctx.root, ec);
    ::sync();
    state.ResumeTiming();
    auto stored = blob_store::store_file(b.ctx, b.source, kFileSize);
    if (!stored) state.SkipWithError(stored.error().c_str());
    benchmark::DoNotOptimize(stored);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_StoreFile100MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Sha256sumCpSync100MiB(benchmark::State& state) {
  BenchDir& b = bench_dir();
  const std::string copy = (b.dir / "copy.bin").string();
  // The && chain stops at the first failing step and returns its status, so std::system gives 0
  // only if all three succeeded. The quotes keep paths with spaces whole.
  const std::string command = "sha256sum '" + b.source.string() + "' >/dev/null && cp '" + b.source.string() + "' '" + copy +
                              "' && sync";
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    // Removed so that cp creates a new file each round, as the store does.
    fs::remove(copy, ec);
    ::sync();
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("shell baseline failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Sha256sumCpSync100MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
