// The Outbox store on a store of 10,000 settled and 200 active items over
// four accounts, each item with its ledger row.
//
// BM_OutboxList: "send.list" through the C bridge (the recovery UPDATE, then
// the 200 rows of the list), beside the floor: the same UPDATE and SELECT run
// by the sqlite3 shell on a copy of the same file, with the pool's connection
// settings. The shell's figure is the wall time of a script of N rounds less
// that of the same script without rounds (the shell's start), over N.
//
// BM_OutboxAdmission: one admission (`persist_new_send_record_in_connection`:
// BEGIN IMMEDIATE, the ledger lookup, the two INSERTs, COMMIT) on a pooled
// connection of a copy, beside the sqlite3 shell running the same statements
// with the same synchronous setting on another copy, measured the same way.
//
// Both alternate ours and the shell's round by round and report medians.
// Counters: ours_ms, floor_ms, ratio, and for admission the commits per
// second of both.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/pimo_core.h"
#include "core/send/send_persistence.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Items 0 to 9,999 are settled and items 10,000 to 10,199 are active; the seeding loop tells them
// apart by index alone.
constexpr int kSettled = 10'000;
// Equal to the LIMIT 200 in kListSelect. The active items sort first there, so on the seeded store
// the list is exactly these rows; a change here changes which rows the floor reads.
constexpr int kActive = 200;
constexpr int kRounds = 30;
// One sample is the mean of this many calls, so 30 rounds give 30 samples a side for the median.
constexpr int kListsPerRound = 10;
constexpr int kAdmissionsPerRound = 200;
// busy_timeout and foreign_keys belong to a connection and not to the file, so each shell process
// has to set them again.
constexpr const char* kPoolPragmas = "PRAGMA busy_timeout=5000;\nPRAGMA journal_mode=WAL;\nPRAGMA foreign_keys=ON;\n";

// Hand-over between the thread that runs the callback and the one waiting in invoke. The mutex
// guards done and text; done also records a reply that came before the wait began.
struct Reply {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::string text;
};

void on_reply(void* context, char* text) {
  // The context is the Reply on the stack of invoke, which stays alive until done is seen.
  auto* reply = static_cast<Reply*>(context);
  std::lock_guard lock(reply->mutex);
  reply->text = text;
  reply->done = true;
  // The callback has to release the text, and only after the copy above has been taken.
  pimo_string_free(text);
  // Notified under the lock: the waiter cannot destroy the reply meanwhile.
  reply->cv.notify_one();
}

// Makes the asynchronous bridge call blocking. It must not return before the callback has run,
// since the callback writes into this frame; without a callback it waits for good.
std::string invoke(PimoCore* core, const char* method, const std::string& params) {
  Reply reply;
  pimo_core_invoke(&reply, on_reply, core, method, params.c_str());
  std::unique_lock lock(reply.mutex);
  // The predicate covers a reply that arrives before the wait as well as a spurious wake-up.
  reply.cv.wait(lock, [&] { return reply.done; });
  return reply.text;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's samples keep their order. With an even count it takes the
// upper of the middle two: for 30 samples index 15, the 16th smallest. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs one or more statements; any error ends the process, so a half-prepared store is never
// measured.
void run_sql(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", error ? error : "sqlite3_exec failed");
    std::abort();
  }
}

// State shared by both benchmarks. synchronous starts at 2, SQLite's FULL, and is replaced by the
// value read from the pool.
struct Setup {
  fs::path dir;
  fs::path db_path;
  PimoCore* core = nullptr;
  std::int64_t synchronous = 2;
};

// Builds the store on the first call and hands out the same one afterwards. The core comes first
// and must answer a request, because the INSERTs below need its tables; the rows then go in over a
// separate connection.
Setup& setup() {
  static Setup& s = []() -> Setup& {
    auto* out = new Setup;
    std::string tmpl = (fs::temp_directory_path() / "pimo-outbox-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so tmpl holds the real folder name only after
    // this call.
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    out->dir = tmpl;
    const fs::path root = out->dir / "root";
    fs::create_directories(root);
    out->core = pimo_core_new(root.c_str());
    if (json::parse(invoke(out->core, "send.list", "{}"))["ok"] != true) std::abort();
    out->db_path = root / "mail_cache.db";

    sqlite3* db = nullptr;
    sqlite3_open(out->db_path.c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    // One transaction for all 20,400 INSERTs (10,200 items and as many ledger rows), which would
    // otherwise commit one by one.
    run_sql(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* item = nullptr;
    // Parameter 5 is used twice, so each item starts with equal creation and update times.
    sqlite3_prepare_v2(db,
                       "INSERT INTO send_queue (queue_id, account_id, recipient, subject, body, status, "
                       "delivery_stage, created_at_ms, updated_at_ms, payload_json, idempotency_key, payload_hash, "
                       "attempt_count, last_reconciled_at_ms) VALUES (?1, ?2, 'ann@x.test', 'Quarterly figures', "
                       "'The figures are attached.', ?3, ?4, ?5, ?5, ?6, ?7, ?8, 1, ?9)",
                       -1, &item, nullptr);
    sqlite3_stmt* key = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO send_idempotency_keys (account_id, idempotency_key, queue_id, payload_hash, "
                       "created_at_ms) VALUES (?1, ?2, ?3, ?4, ?5)",
                       -1, &key, nullptr);
    // Pairs of status and delivery stage. The first three reach the front of the list by status,
    // the last by its sent_copy_pending stage. None is 'sending', so the recovery UPDATE finds no
    // seeded row to change.
    const char* active[][2] = {{"queued", "queued"},
                               {"failed", "rejected"},
                               {"deliveryUnknown", "outcome_unknown"},
                               {"sent", "sent_copy_pending"}};
    const std::string hash(64, 'a');
    for (int i = 0; i < kSettled + kActive; ++i) {
      const bool settled = i < kSettled;
      const std::string id = "sq_bench_" + std::to_string(i);
      // Each account gets 2,550 items. The active state is chosen by i % 4 too, so an account's 50
      // active items share one state: item 10,001 belongs to acc-1 and is failed/rejected.
      const std::string account = "acc-" + std::to_string(i % 4);
      const std::string idem = "key-" + std::to_string(i);
      // Every tenth settled item is cancelled: 1,000 cancelled and 9,000 sent. The stage below
      // repeats the same test so that the two columns agree.
      const std::string status = settled ? (i % 10 == 0 ? "cancelled" : "sent") : active[i % 4][0];
      const std::string stage = settled ? (i % 10 == 0 ? "cancelled" : "reconciled") : active[i % 4][1];
      const std::string payload =
          settled ? "" : R"({"accountId":")" + account + R"(","to":"ann@x.test","subject":"Quarterly figures"})";
      // Items are one second apart, which makes the active ones the newest. All of them lie before
      // the cutoff in kRecovery, so there it is the status that rules them out, not the age.
      const std::int64_t at = 1'700'000'000'000 + i * 1'000;
      sqlite3_bind_text(item, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(item, 2, account.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(item, 3, status.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(item, 4, stage.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(item, 5, at);
      if (settled) {
        // Both branches must bind parameter 6: sqlite3_reset keeps old bindings, and a payload
        // could otherwise carry over to the next row.
        sqlite3_bind_null(item, 6);
      } else {
        sqlite3_bind_text(item, 6, payload.c_str(), -1, SQLITE_TRANSIENT);
      }
      sqlite3_bind_text(item, 7, idem.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(item, 8, hash.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(item, 9, at);
      if (sqlite3_step(item) != SQLITE_DONE) std::abort();
      sqlite3_reset(item);
      sqlite3_bind_text(key, 1, account.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(key, 2, idem.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(key, 3, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(key, 4, hash.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(key, 5, at);
      if (sqlite3_step(key) != SQLITE_DONE) std::abort();
      sqlite3_reset(key);
    }
    // Statements are finalized before the close, since sqlite3_close refuses a connection that
    // still has some.
    sqlite3_finalize(item);
    sqlite3_finalize(key);
    run_sql(db, "COMMIT");
    sqlite3_close(db);

    // The pool's synchronous setting, which the shell takes over.
    auto conn = pimo::db::conn();
    if (!conn) std::abort();
    // Read over a pooled connection, because this setting is not stored in the file and another
    // connection may have a different one.
    out->synchronous = (*conn)->query_int64("PRAGMA synchronous").value_or(2);
    return *out;
  }();
  return s;
}

// A consistent copy of the live database.
fs::path copy_database(const Setup& s, const std::string& name) {
  const fs::path to = s.dir / name;
  sqlite3* db = nullptr;
  sqlite3_open(s.db_path.c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  // VACUUM INTO copies a single snapshot, including what is still in the WAL. It fails if the
  // target already holds data, so a name serves once per folder.
  run_sql(db, "VACUUM INTO '" + to.string() + "'");
  sqlite3_close(db);
  return to;
}

// Wall milliseconds of the sqlite3 shell running `script` on `db`.
double shell_run_ms(const fs::path& db, const fs::path& script) {
  // The time includes starting the shell and opening the file; shell_ms_per subtracts that share.
  const std::string cmd = "sqlite3 '" + db.string() + "' < '" + script.string() + "' > /dev/null 2>&1";
  const auto started = Clock::now();
  if (std::system(cmd.c_str()) != 0) std::abort();
  return ms_since(started);
}

// The shell's milliseconds per repetition of `body`: a script with the
// settings and `repeat` copies of it, less the same script without them.
double shell_ms_per(const Setup& s, const fs::path& db, const std::string& header,
                    const std::vector<std::string>& bodies) {
  // Both script names are fixed and rewritten on each call, so calls must not overlap.
  const fs::path full = s.dir / "full.sql";
  const fs::path empty = s.dir / "empty.sql";
  // persist_wal keeps the WAL file in place when the shell closes the database. As a dot command
  // it needs a line of its own.
  const std::string settings = std::string(kPoolPragmas) + "PRAGMA synchronous=" + std::to_string(s.synchronous) +
                               ";\n.filectrl persist_wal 1\n" + header;
  {
    // The inner scope closes the stream, so the script is fully written before the shell reads it.
    std::ofstream out(full);
    out << settings;
    for (const auto& body : bodies) out << body;
  }
  std::ofstream(empty) << settings;
  const double with = shell_run_ms(db, full);
  const double without = shell_run_ms(db, empty);
  // With 200 bodies, 220 ms against 20 ms gives 1 ms each. Noise can make the difference negative,
  // hence the clamp at zero; bodies must not be empty.
  return std::max(0.0, with - without) / static_cast<double>(bodies.size());
}

// The cutoff is 120,000 ms, two minutes, before the new update time. The empty JSON array excludes
// no item, and COALESCE keeps an error that is already recorded.
constexpr const char* kRecovery =
    "UPDATE send_queue SET status = 'deliveryUnknown', delivery_stage = 'outcome_unknown', "
    "last_error = COALESCE(last_error, 'The app stopped before delivery was confirmed.'), "
    "updated_at_ms = 1800000000000 WHERE status = 'sending' AND updated_at_ms < 1799999880000 "
    "AND queue_id NOT IN (SELECT value FROM json_each('[]'));\n";
constexpr const char* kListSelect =
    "SELECT queue_id, account_id, recipient, subject, status, provider_message_id, provider_thread_id, "
    "attempt_count, last_error, failure_domain_code, created_at_ms, updated_at_ms, idempotency_key, "
    "next_attempt_at_ms, delivery_stage, last_reconciled_at_ms, unknown_resolution, replacement_draft_id "
    "FROM send_queue WHERE 1 = 1 ORDER BY CASE WHEN status IN ('queued', 'sending', 'failed', 'deliveryUnknown') "
    "OR delivery_stage = 'sent_copy_pending' THEN 0 ELSE 1 END, updated_at_ms DESC LIMIT 200;\n";

void BM_OutboxList(benchmark::State& state) {
  Setup& s = setup();
  // The shell works on a copy while ours uses the live store, so neither waits on the other's
  // locks.
  const fs::path copy = copy_database(s, "list-copy.db");
  std::vector<double> ours, floor;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const auto started = Clock::now();
      for (int i = 0; i < kListsPerRound; ++i) {
        const std::string reply = invoke(s.core, "send.list", "{}");
        // This check is inside the timed span; a text search costs less there than parsing the
        // reply.
        if (reply.find("\"ok\":true") == std::string::npos) {
          state.SkipWithError(reply.substr(0, 300).c_str());
          return;
        }
      }
      ours.push_back(ms_since(started) / kListsPerRound);
      floor.push_back(
          shell_ms_per(s, copy, "", std::vector<std::string>(kListsPerRound, std::string(kRecovery) + kListSelect)));
    }
  }
  const double ours_ms = median(ours);
  const double floor_ms = median(floor);
  state.counters["ours_ms"] = ours_ms;
  state.counters["floor_ms"] = floor_ms;
  state.counters["ratio"] = ours_ms / floor_ms;
}
// A single iteration, as the rounds are looped inside. The library's own time covers the shell
// runs as well, so the counters are the result.
BENCHMARK(BM_OutboxList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// One admission as shell text. The suffix makes both the queue ID and the key unique, so the
// lookup finds no owner and both INSERTs succeed: "3_17" gives 'sq_shell_3_17'. It is inserted
// unescaped and must contain no quote.
std::string admission_sql(const std::string& suffix, std::int64_t now) {
  const std::string id = "'sq_shell_" + suffix + "'";
  const std::string key = "'shell-key-" + suffix + "'";
  const std::string when = std::to_string(now);
  return "BEGIN IMMEDIATE;\n"
         "SELECT q.queue_id, q.status, k.payload_hash, q.provider_message_id, q.provider_thread_id, "
         "q.next_attempt_at_ms, q.failure_domain_code, q.last_error, q.attempt_count "
         "FROM send_idempotency_keys k JOIN send_queue q ON q.queue_id = k.queue_id "
         "WHERE k.account_id = 'acc-1' AND k.idempotency_key = " +
         key +
         ";\n"
         "INSERT INTO send_queue (queue_id, account_id, recipient, subject, body, status, provider_message_id, "
         "created_at_ms, updated_at_ms, payload_json, idempotency_key, payload_hash, attempt_count, "
         "next_attempt_at_ms, delivery_stage) VALUES (" +
         id + ", 'acc-1', 'ann@x.test', 'Quarterly figures', 'The figures are attached.', 'queued', NULL, " + when +
         ", " + when + R"(, '{"accountId":"acc-1","to":"ann@x.test","subject":"Quarterly figures"}', )" + key + ", '" +
         std::string(64, 'b') + "', 0, NULL, 'queued');\n" +
         "INSERT INTO send_idempotency_keys (account_id, idempotency_key, queue_id, payload_hash, created_at_ms) "
         "VALUES ('acc-1', " +
         key + ", " + id + ", '" + std::string(64, 'b') + "', " + when + ");\nCOMMIT;\n";
}

void BM_OutboxAdmission(benchmark::State& state) {
  Setup& s = setup();
  // A copy for each side: both start with the same rows and grow by 200 admissions a round, so
  // they stay equal in size.
  const fs::path ours_copy = copy_database(s, "admission-ours.db");
  const fs::path shell_copy = copy_database(s, "admission-shell.db");
  auto pool = pimo::db::open_database(ours_copy);
  if (!pool) std::abort();
  // One connection is held for the whole run, so taking it from the pool is not part of the
  // timing.
  auto conn = (*pool)->get();
  if (!conn) std::abort();
  std::vector<double> ours, floor;
  // Runs on across rounds, so no queue ID or key repeats within the copy.
  int serial = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const auto started = Clock::now();
      for (int i = 0; i < kAdmissionsPerRound; ++i, ++serial) {
        const std::string n = std::to_string(serial);
        pimo::send::NewSendRecord record{"sq_ours_" + n,
                                         "acc-1",
                                         "ann@x.test",
                                         "Quarterly figures",
                                         "The figures are attached.",
                                         1'800'000'000'000 + serial,
                                         R"({"accountId":"acc-1","to":"ann@x.test","subject":"Quarterly figures"})",
                                         "ours-key-" + n,
                                         std::string(64, 'b'),
                                         std::nullopt};
        auto admitted = pimo::send::persist_new_send_record_in_connection(conn->get(), record);
        // Two outcomes stop the run: no result at all is an error, while a result that holds a
        // value means the key already had an owner.
        if (!admitted || admitted->has_value()) {
          state.SkipWithError(admitted ? "key already owned" : admitted.error().c_str());
          return;
        }
      }
      ours.push_back(ms_since(started) / kAdmissionsPerRound);
      std::vector<std::string> bodies;
      for (int i = 0; i < kAdmissionsPerRound; ++i) {
        // The round number keeps IDs apart between rounds; the timestamps do repeat. The text is
        // built outside both timings.
        bodies.push_back(admission_sql(std::to_string(round) + "_" + std::to_string(i), 1'800'000'000'000 + i));
      }
      floor.push_back(shell_ms_per(s, shell_copy, "", bodies));
    }
  }
  const double ours_ms = median(ours);
  const double floor_ms = median(floor);
  state.counters["ours_ms"] = ours_ms;
  state.counters["floor_ms"] = floor_ms;
  state.counters["ratio"] = ours_ms / floor_ms;
  // Each admission is one commit, so 0.5 ms each means 2,000 commits per second.
  state.counters["ours_commits_per_s"] = 1000.0 / ours_ms;
  state.counters["floor_commits_per_s"] = 1000.0 / floor_ms;
  // Reported because the cost of a commit depends on this setting; figures compare only at the
  // same value.
  state.counters["synchronous"] = static_cast<double>(s.synchronous);
}
BENCHMARK(BM_OutboxAdmission)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
