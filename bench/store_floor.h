// The store floor of the IMAP storing benchmarks: the rows a writer stored
// (messages, threads, attachment lists, full-text rows) copied by INSERT ...
// SELECT into an empty store of the same schema in one transaction, which
// no client that keeps these rows in this schema can undercut.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/db.h"

namespace pimo::bench {

// Seconds the copy of `source`'s rows into a fresh `floor` database takes.
inline double store_floor_seconds(const std::filesystem::path& source, const std::filesystem::path& floor) {
  namespace fs = std::filesystem;
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fs::path(floor.string() + suffix));
  if (auto made = db::create_fresh_database(floor); !made) throw std::runtime_error(made.error());
  auto opened = db::Connection::open(floor);
  if (!opened) throw std::runtime_error(opened.error().text());
  auto& c = **opened;
  if (auto r = c.exec("PRAGMA journal_mode=WAL; ATTACH '" + source.string() + "' AS src;"); !r)
    throw std::runtime_error(r.error().text());
  auto t = std::chrono::steady_clock::now();
  auto copied = c.exec(
      "BEGIN; INSERT INTO main.mail_messages SELECT * FROM src.mail_messages;"
      "INSERT INTO main.mail_threads SELECT * FROM src.mail_threads;"
      "INSERT INTO main.mail_attachments SELECT * FROM src.mail_attachments;"
      "INSERT INTO main.mail_threads_fts SELECT * FROM src.mail_threads_fts; COMMIT;");
  if (!copied) throw std::runtime_error(copied.error().text());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Registers "store_floor/same_rows_insert_select", run once, its seconds
// into `seconds`.
inline void register_store_floor(std::filesystem::path source, std::filesystem::path floor, double& seconds) {
  auto run = [source, floor, &seconds](benchmark::State& state) {
    for (auto _ : state) seconds = store_floor_seconds(source, floor);
  };
  benchmark::RegisterBenchmark("store_floor/same_rows_insert_select", run)->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace pimo::bench
