// "drafts.upsert" of revision n+1 of one Gmail draft through the C bridge: a
// 2 KiB body, 3 recipients and one attachment reference, with 32 finished
// operations kept already, so that each save supersedes one operation and
// prunes one. p50 and p95 over 500 saves.
//
// Beside it, in the same run, the floor: the statements any save must run on
// this schema with the pool's connection settings, one BEGIN IMMEDIATE
// transaction per save (the row read, the in-flight read, the row UPDATE, the
// supersede, the operation INSERT, the prune, COMMIT), the health recount's
// draft-count read and one bridge round trip of an unknown method, run on a
// connection of the core's own pool against a twin draft with the same
// history, alternating with ours save by save. The same SQL through the
// sqlite3 shell (".timer on") on a copy of the database gives the shell's
// figure (mean per save).
//
// Counters: ours_p50_ms, ours_p95_ms, floor_p50_ms, floor_p95_ms,
// floor_sql_p50_ms, floor_bridge_p50_ms, shell_mean_ms, ratio_p50.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/pimo_core.h"
#include "bench_stats.h"
#include "bridge_invoke.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSaves = 500;
constexpr int kHistory = 32;

constexpr auto invoke = &pimo::bench::bridge_invoke;
constexpr auto drain_events = &pimo::bench::drain_bridge_events;
using pimo::bench::percentile;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Setup {
  fs::path dir;
  fs::path root;
  PimoCore* core = nullptr;
  json params;
  std::string blob_sha256;
};


Setup& setup() {
  static Setup& s = [] () -> Setup& {
    auto* out = new Setup;
    std::string tmpl = (fs::temp_directory_path() / "pimo-drafts-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    out->dir = tmpl;
    out->root = out->dir / "root";
    fs::create_directories(out->root);
    std::ofstream(out->root / "account_store.json")
        << R"({"g1":{"account_id":"g1","provider":"gmail","identity":"g1@x.test","auth_type":"oauth",)"
           R"("created_at_ms":1,"updated_at_ms":1}})";
    out->core = pimo_core_new(out->root.c_str());
    drain_events(out->core);
    std::ofstream(out->dir / "report.pdf") << std::string(1024, 'r');
    auto imported = json::parse(invoke(out->core, "drafts.importAttachment",
                                       json{{"sourcePath", (out->dir / "report.pdf").string()},
                                            {"filename", "report.pdf"},
                                            {"mimeType", "application/pdf"}}
                                           .dump()));
    if (imported["ok"] != true) {
      std::fprintf(stderr, "import failed: %s\n", imported.dump().c_str());
      std::abort();
    }
    out->blob_sha256 = imported["data"]["blobSha256"];
    std::string body;
    while (body.size() < 2048) body += "Dear team, the figures for the quarter are attached. ";
    body.resize(2048);
    out->params = json{{"draftId", "bench"},
                       {"accountId", "g1"},
                       {"to", {"ann@x.test", "bob@x.test", "cai@x.test"}},
                       {"subject", "Quarterly figures"},
                       {"bodyText", body},
                       {"attachments", json::array({imported["data"]})}};
    // Revisions 1..33 of the draft and of the floor's twin: 32 superseded
    // operations and the queued one each.
    for (const char* id : {"bench", "floor"}) {
      json params = out->params;
      params["draftId"] = id;
      for (int rev = 1; rev <= kHistory + 1; ++rev) {
        auto saved = json::parse(invoke(out->core, "drafts.upsert", params.dump()));
        if (saved["ok"] != true) std::abort();
      }
    }
    return *out;
  }();
  return s;
}

// A consistent copy of the live database.
void copy_database(const Setup& s, const fs::path& to) {
  sqlite3* db = nullptr;
  sqlite3_open((s.root / "mail_cache.db").c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  const std::string sql = "VACUUM INTO '" + to.string() + "'";
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  sqlite3_close(db);
}

constexpr const char* kReadRow =
    "SELECT local_revision, deleted_at_ms, provider_account_id, sync_state, conflict_role, provider_kind "
    "FROM composer_drafts WHERE draft_id = ?1";
constexpr const char* kReadInFlight =
    "SELECT account_id, provider_kind FROM draft_provider_ops WHERE draft_id = ?1 "
    "AND stage IN ('provider_submitting', 'outcome_unknown', 'reconciling') "
    "ORDER BY created_at_ms DESC, op_id DESC LIMIT 1";
constexpr const char* kWriteRow =
    "UPDATE composer_drafts SET account_id = ?2, recipients_to = ?3, subject = ?4, body_text = ?5, "
    "attachments_json = ?6, updated_at_ms = ?7, local_revision = ?8, sync_state = 'queued' WHERE draft_id = ?1";
constexpr const char* kSupersede =
    "UPDATE draft_provider_ops SET stage = 'superseded', updated_at_ms = ?2, completed_at_ms = ?2 "
    "WHERE draft_id = ?1 AND stage IN ('queued', 'preparing', 'prepared')";
constexpr const char* kInsert =
    "INSERT INTO draft_provider_ops (op_id, draft_id, account_id, action, desired_local_revision, content_hash, "
    "rfc_message_id, stage, created_at_ms, updated_at_ms, provider_kind) "
    "VALUES (?1, ?2, 'g1', 'upsert', ?3, ?4, '<m@drafts.pimo.invalid>', 'queued', ?5, ?5, 'gmail')";
constexpr const char* kPrune =
    "DELETE FROM draft_provider_ops WHERE draft_id = ?1 AND stage IN ('superseded', 'succeeded') "
    "AND op_id NOT IN (SELECT op_id FROM draft_provider_ops WHERE draft_id = ?1 "
    "AND stage IN ('superseded', 'succeeded') ORDER BY updated_at_ms DESC, op_id DESC LIMIT 32)";
constexpr const char* kCount =
    "SELECT COUNT(DISTINCT CASE WHEN sync_state IN ('queued', 'outcome_unknown', 'delete_queued') "
    "THEN COALESCE(conflict_group_id, draft_id) END), "
    "COUNT(DISTINCT CASE WHEN sync_state = 'conflicted' THEN COALESCE(conflict_group_id, draft_id) END), "
    "COUNT(DISTINCT CASE WHEN sync_state = 'permanent_failure' THEN COALESCE(conflict_group_id, draft_id) END) "
    "FROM composer_drafts WHERE COALESCE(provider_account_id, account_id) = ?1";

// The floor's statements of one save of the twin draft "floor" on a pooled
// connection of its own; milliseconds.
double floor_save(pimo::db::Connection& conn, const Setup& s, std::int64_t rev, std::int64_t now) {
  const auto started = Clock::now();
  auto tx = conn.begin(pimo::db::TxKind::Immediate);
  auto read = [&](const char* sql) {
    auto stmt = conn.prepare_cached(sql);
    stmt->bind(1, std::string_view("floor"));
    while (*stmt->step()) {
    }
  };
  read(kReadRow);
  read(kReadInFlight);
  const std::string attachments = s.params["attachments"].dump();
  bool ok = conn.execute(kWriteRow, std::string_view("floor"), std::string_view("g1"),
                         std::string_view("ann@x.test,bob@x.test,cai@x.test"), s.params["subject"].get<std::string>(),
                         s.params["bodyText"].get<std::string>(), attachments, now, rev)
                .has_value();
  ok = ok && conn.execute(kSupersede, std::string_view("floor"), now).has_value();
  ok = ok && conn.execute(kInsert, "floor-op-" + std::to_string(rev), std::string_view("floor"), rev,
                          std::string(64, 'c'), now)
                 .has_value();
  ok = ok && conn.execute(kPrune, std::string_view("floor")).has_value();
  ok = ok && tx->commit().has_value();
  if (!ok) std::abort();
  auto count = conn.prepare_cached(kCount);
  count->bind(1, std::string_view("g1"));
  (void)count->step();
  return ms_since(started);
}

std::string sql_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// The same statements with literal values, through the sqlite3 shell: the
// mean per save of the statements' own run times.
double shell_mean_ms(const Setup& s, const fs::path& copy, std::int64_t first_rev) {
  const fs::path script = s.dir / "shell.sql";
  {
    std::ofstream out(script);
    out << "PRAGMA busy_timeout=5000;\nPRAGMA journal_mode=WAL;\nPRAGMA foreign_keys=ON;\n.timer on\n";
    const std::string attachments = sql_text(s.params["attachments"].dump());
    const std::string body = sql_text(s.params["bodyText"].get<std::string>());
    auto bound = [](std::string sql, const std::vector<std::pair<std::string, std::string>>& values) {
      for (auto it = values.rbegin(); it != values.rend(); ++it) {
        for (std::size_t at; (at = sql.find(it->first)) != std::string::npos;) sql.replace(at, it->first.size(), it->second);
      }
      return sql + ";\n";
    };
    for (int i = 0; i < kSaves; ++i) {
      const std::string rev = std::to_string(first_rev + i);
      const std::string now = std::to_string(1'800'000'000'000 + i);
      out << "BEGIN IMMEDIATE;\n"
          << bound(kReadRow, {{"?1", "'bench'"}}) << bound(kReadInFlight, {{"?1", "'bench'"}})
          << bound(kWriteRow, {{"?1", "'bench'"},
                               {"?2", "'g1'"},
                               {"?3", "'ann@x.test,bob@x.test,cai@x.test'"},
                               {"?4", "'Quarterly figures'"},
                               {"?5", body},
                               {"?6", attachments},
                               {"?7", now},
                               {"?8", rev}})
          << bound(kSupersede, {{"?1", "'bench'"}, {"?2", now}})
          << bound(kInsert, {{"?1", "'shell-op-" + rev + "'"},
                             {"?2", "'bench'"},
                             {"?3", rev},
                             {"?4", "'" + std::string(64, 'c') + "'"},
                             {"?5", now}})
          << bound(kPrune, {{"?1", "'bench'"}}) << "COMMIT;\n"
          << bound(kCount, {{"?1", "'g1'"}});
    }
  }
  const std::string cmd = "sqlite3 '" + copy.string() + "' < '" + script.string() + "' 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return 0;
  std::array<char, 4096> line{};
  const std::regex real(R"(Run Time: real ([0-9.]+))");
  double total_s = 0;
  while (std::fgets(line.data(), line.size(), pipe)) {
    std::cmatch m;
    if (std::regex_search(line.data(), m, real)) total_s += std::stod(m[1]);
  }
  ::pclose(pipe);
  return total_s * 1000 / kSaves;
}

void BM_DraftSave(benchmark::State& state) {
  Setup& s = setup();
  // The floor's statements run on a connection of the core's own pool (its
  // connection settings, the same database file), on a twin draft with the
  // same history; the floor and ours alternate save by save, so that both
  // meet the same disk. The shell works on a copy.
  const fs::path shell_copy = s.dir / "shell.db";
  copy_database(s, shell_copy);
  auto floor_conn = pimo::db::conn();
  if (!floor_conn) std::abort();

  std::int64_t rev = kHistory + 1;
  std::vector<double> ours, floor_sql, bridge, floor;
  for (auto _ : state) {
    for (int i = 0; i < kSaves; ++i, ++rev) {
      const double sql = floor_save(floor_conn->get(), s, rev + 1, 1'800'000'000'000 + i);
      json params = s.params;
      params["baseRevision"] = rev;
      const std::string text = params.dump();
      auto started = Clock::now();
      const std::string reply = invoke(s.core, "drafts.upsert", text);
      ours.push_back(ms_since(started));
      auto parsed = json::parse(reply);
      if (parsed["ok"] != true || parsed["data"]["localRevision"] != rev + 1) {
        state.SkipWithError(reply.substr(0, 300).c_str());
        return;
      }
      started = Clock::now();
      (void)invoke(s.core, "bench.unknownMethod", "{}");
      const double rtt = ms_since(started);
      floor_sql.push_back(sql);
      bridge.push_back(rtt);
      floor.push_back(sql + rtt);
    }
  }
  const double ours_p50 = percentile(ours, 0.50);
  const double floor_p50 = percentile(floor, 0.50);
  state.counters["ours_p50_ms"] = ours_p50;
  state.counters["ours_p95_ms"] = percentile(ours, 0.95);
  state.counters["floor_p50_ms"] = floor_p50;
  state.counters["floor_p95_ms"] = percentile(floor, 0.95);
  state.counters["floor_sql_p50_ms"] = percentile(floor_sql, 0.50);
  state.counters["floor_bridge_p50_ms"] = percentile(bridge, 0.50);
  state.counters["shell_mean_ms"] = shell_mean_ms(s, shell_copy, kHistory + 2);
  state.counters["ratio_p50"] = ours_p50 / floor_p50;
  // The core keeps its files open until the process ends; the folder goes now.
  std::error_code ignored;
  fs::remove_all(s.dir, ignored);
}
BENCHMARK(BM_DraftSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
