// The headless audit's private copy of the store and its soak health check.
//
// DatabaseSnapshot::create runs in a child process per sample (a process
// makes one snapshot): on a store of 10k messages and on one of about 1 GB.
// Its floor, in the same run, is the sqlite3 shell's ".backup" of the live
// database plus "PRAGMA integrity_check" on the copy, taken right after ours
// in each sample. Target: at most 1.5x.
//
// The soak health evaluation on 100 accounts and 10k send_queue rows; its
// floor is the integrity and foreign key checks alone on the same
// connection. Target: at most 1.3x.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_stats.h"
#include "core/account.h"
#include "core/db.h"
#include "core/provider_acceptance/snapshot.h"
#include "core/provider_acceptance/soak.h"
#include "core/storage_paths.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A private folder for the run, removed at exit (the path is never
// destroyed, so the clean-up still has it when it runs).
const fs::path& work_root() {
  static const fs::path* const root = [] {
    std::string tmpl = (fs::temp_directory_path() / "pimo-audit-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return new fs::path(tmpl);
  }();
  static const bool cleanup_registered = std::atexit([] {
    std::error_code ignored;
    fs::remove_all(*root, ignored);
  }) == 0;
  (void)cleanup_registered;
  return *root;
}

void exec_or_die(pimo::db::Connection& c, const std::string& sql) {
  if (!c.exec(sql)) std::abort();
}

// A live store: the current schema, `messages` messages of ~2 KB and
// `padding_mb` megabytes in an unrelated table.
fs::path make_store(const std::string& name, int messages, int padding_mb) {
  const fs::path root = work_root() / name;
  if (fs::exists(root / "mail_cache.db")) return root;
  fs::create_directories(root);
  {
    auto pool = pimo::db::open_database(root / "mail_cache.db");
    if (!pool) std::abort();
    auto conn = (*pool)->get();
    if (!conn) std::abort();
    exec_or_die(**conn, "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                            std::to_string(messages) +
                            ") INSERT INTO mail_messages (message_id, thread_id, account_id, subject, body_text,"
                            " internal_ts) SELECT 'm' || i, 't' || (i / 3), 'acct', 'Subject ' || i,"
                            " hex(randomblob(1000)), i FROM n; COMMIT;");
    // One transaction: a commit per megabyte would take minutes.
    if (padding_mb > 0)
      exec_or_die(**conn, "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                              std::to_string(padding_mb * 10) +
                              ") INSERT INTO invoice_system_kv (k, v, updated_at_ms) SELECT 'pad-' || i,"
                              " hex(randomblob(52428)), 0 FROM n; COMMIT;");
    exec_or_die(**conn, "PRAGMA wal_checkpoint(TRUNCATE);");
  }
  std::ofstream(root / "account_store.json") << "{}";
  std::ofstream(root / "config.toml") << "";
  return root;
}

void snapshot_in_child(benchmark::State& state, const fs::path& live) {
  std::vector<double> ours, floor;
  for (auto _ : state) {
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
      int status = 1;
      {
        auto snapshot = pimo::provider_acceptance::DatabaseSnapshot::create(live);
        status = snapshot ? 0 : 3;
      }
      ::_exit(status);
    }
    int raw = 0;
    ::waitpid(child, &raw, 0);
    if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) state.SkipWithError("the snapshot failed");
    const double t = ms_since(start);
    ours.push_back(t);
    state.SetIterationTime(t / 1000);

    const fs::path copy = work_root() / "floor.db";
    fs::remove(copy);
    const auto floor_start = Clock::now();
    const std::string command = "sqlite3 '" + (live / "mail_cache.db").string() + "' \".backup '" + copy.string() +
                                "'\" && sqlite3 '" + copy.string() + "' 'PRAGMA integrity_check' >/dev/null";
    if (std::system(command.c_str()) != 0) state.SkipWithError("the sqlite3 shell failed");
    floor.push_back(ms_since(floor_start));
  }
  const double m = pimo::bench::median(ours), f = pimo::bench::median(floor);
  state.counters["ours_ms"] = m;
  state.counters["floor_ms"] = f;
  state.counters["ratio"] = f > 0 ? m / f : 0;
  std::printf("snapshot %s: ours %.1f ms, floor %.1f ms, %.2fx (target <= 1.5x)\n", live.filename().c_str(), m, f,
              f > 0 ? m / f : 0);
}

void BM_SnapshotTenThousandMessages(benchmark::State& state) {
  snapshot_in_child(state, make_store("store-10k", 10'000, 0));
}
BENCHMARK(BM_SnapshotTenThousandMessages)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

void BM_SnapshotOneGigabyte(benchmark::State& state) {
  snapshot_in_child(state, make_store("store-1g", 10'000, 1000));
}
BENCHMARK(BM_SnapshotOneGigabyte)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// 100 accounts in the registry and the database, 10k send_queue rows.
void BM_SoakHealth(benchmark::State& state) {
  const fs::path root = work_root() / "soak";
  fs::create_directories(root);
  nlohmann::json accounts = nlohmann::json::object();
  for (int i = 0; i < 100; ++i) {
    const std::string id = "acct-" + std::to_string(i);
    accounts[id] = {{"account_id", id},          {"provider", "qq"},
                    {"identity", "user" + std::to_string(i) + "@example.com"},
                    {"auth_type", "auth_code"},   {"created_at_ms", 0},
                    {"updated_at_ms", 0}};
  }
  std::ofstream(root / "account_store.json") << accounts.dump();
  pimo::storage_paths::configure({.mail_db_path = root / "mail_cache.db",
                                  .account_store_path = root / "account_store.json",
                                  .sync_runtime_diagnostics_path = root / "sync_runtime_diagnostics.json",
                                  .blob_root = root / "blobs",
                                  .keychain_namespace = std::nullopt});
  if (!pimo::account::init_account_store() || !pimo::db::try_pool()) {
    state.SkipWithError("the store did not open");
    return;
  }
  {
    auto conn = pimo::db::conn();
    if (!conn) std::abort();
    exec_or_die(**conn,
                "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
                "INSERT INTO send_queue (queue_id, account_id, recipient, subject, body, status, created_at_ms,"
                " updated_at_ms, delivery_stage) SELECT 'q' || i, 'acct-' || (i % 100), 'r@example.com', 's', 'b',"
                " 'sent', 0, 0, 'reconciled' FROM n; COMMIT;");
  }
  pimo::provider_acceptance::SoakPolicyRequest policy;
  policy.minimum_account_count = 1;
  std::vector<double> ours, floor;
  for (auto _ : state) {
    auto start = Clock::now();
    auto report = pimo::provider_acceptance::evaluate_soak_health(policy);
    if (!report) state.SkipWithError(report.error().code.c_str());
    const double t = ms_since(start);
    ours.push_back(t);
    state.SetIterationTime(t / 1000);
    start = Clock::now();
    {
      auto conn = pimo::db::conn();
      if (!conn || !pimo::db::integrity_verdict(**conn) || !pimo::db::foreign_key_violation_count(**conn)) std::abort();
    }
    floor.push_back(ms_since(start));
  }
  const double m = pimo::bench::median(ours), f = pimo::bench::median(floor);
  state.counters["ours_ms"] = m;
  state.counters["floor_ms"] = f;
  std::printf("soak health: ours %.2f ms, floor %.2f ms, %.2fx (target <= 1.3x)\n", m, f, f > 0 ? m / f : 0);
}
// Registered last: it points this process's store at its own root.
BENCHMARK(BM_SoakHealth)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
