// New mail pushed by IDLE: from another client's APPEND to the test peers'
// Dovecot until the message is stored, for a custom IMAP account of a real
// core (pimo_core_new) whose receive worker holds IDLE on the Inbox. p50
// and p95 over 50 appends, in two runs of one process:
//   - ours, every worker on: before each APPEND a draft saved here (the
//     IMAP draft pass stores it on the server) and a send (the delivery and
//     its Sent copy), so the other workers take the account's connection
//     lane while mail arrives;
//   - the floor, the same core with the IMAP draft pass and the sends left
//     out: IDLE alone, the least any push must take (the notification, one
//     receive and its store).
// Each run has a process and a storage root of its own; the peers are
// shared.
// Target: p95 at most 2 s, and the p50 within 1.3x of the floor's.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/credential_store.h"
#include "core/imap_draft_sync.h"
#include "core/pimo_core.h"
#include "bench_stats.h"
#include "bridge_invoke.h"
#include "imap_bench_peers.h"

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using pimo::bench::BenchPeers;

namespace {

constexpr int kAppends = 50;

using pimo::bench::percentile;

std::string invoke(PimoCore* core, const char* method, const json& params) {
  return pimo::bench::bridge_invoke(core, method, params.dump());
}

struct Run {
  std::vector<double> ms;
  bool ok = true;
};

std::string message(const std::string& tag) {
  return "From: carol@bench.example\r\nTo: me@bench.example\r\nSubject: " + tag + "\r\nMessage-ID: <" + tag +
         "@bench.example>\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\nBody of " + tag + "\r\n";
}

// The stored count of a Message-ID, read on a connection of its own.
bool stored(sqlite3* db, const std::string& tag) {
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = "SELECT COUNT(*) FROM mail_messages WHERE rfc_message_id LIKE '%" + tag + "@bench.example%'";
  bool found = false;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
    found = sqlite3_column_int(stmt, 0) > 0;
  sqlite3_finalize(stmt);
  return found;
}

Run measure(const BenchPeers& peers, const std::string& name, bool workers_on) {
  Run run;
  const fs::path root = fs::temp_directory_path() / ("pimo-idle-push-bench-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  PimoCore* core = pimo_core_new(root.c_str());
  pimo::credential_store::set_for_tests(std::make_shared<pimo::credential_store::MemoryStore>());
  if (!workers_on) pimo::imap_draft_sync::imap_draft_workers().set_pass(nullptr);
  pimo::bench::drain_bridge_events(core);
  auto added = json::parse(
      invoke(core, "account.add", pimo::bench::custom_account_params(peers, peers.smtp_port, "ssl")), nullptr, false);
  if (!added.is_object() || added["ok"] != true) {
    std::cerr << "account.add: " << added.dump() << "\n";
    run.ok = false;
  }
  const std::string account = run.ok ? added["data"]["accountId"].get<std::string>() : "";
  (void)invoke(core, "sync.resumeAfterSystemRecovery", json::object());
  sqlite3* db = nullptr;
  const std::string db_path = (root / "mail_cache.db").string();
  // The first receive, then IDLE in force.
  for (int i = 0; run.ok && i < 300 && !db; ++i) {
    if (fs::exists(db_path) && sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      db = nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (db) sqlite3_busy_timeout(db, 5000);
  if (run.ok && !db) {
    std::cerr << name << ": no store at " << db_path << "\n";
    run.ok = false;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));

  pimo::bench::RawImap raw(peers);
  raw.command("a0", "LOGIN \"" + peers.user + "\" \"" + peers.password + "\"");
  for (int i = 0; run.ok && db && i < kAppends; ++i) {
    const std::string tag = name + "-" + std::to_string(i) + "-" + std::to_string(::getpid());
    if (workers_on) {
      (void)invoke(core, "drafts.upsert", {{"draftId", "d-" + tag}, {"accountId", account},
                                           {"to", {"bob@bench.example"}}, {"subject", "Draft " + tag},
                                           {"bodyText", "draft body"}});
      (void)invoke(core, "send.enqueue", {{"accountId", account}, {"to", json::array({"bob@bench.example"})},
                                          {"subject", "Sent " + tag}, {"body", "Hi"},
                                          {"idempotencyKey", "k-" + tag}});
    }
    const std::string text = message(tag);
    (void)raw.command("p" + std::to_string(i), "APPEND INBOX {" + std::to_string(text.size()) + "+}\r\n" + text);
    const auto appended = Clock::now();
    bool found = false;
    while (!found && Clock::now() - appended < std::chrono::seconds(90)) {
      found = stored(db, tag);
      if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!found) {
      std::cerr << name << ": message " << i << " never stored\n";
      run.ok = false;
      break;
    }
    run.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - appended).count());
    // Apart, like mail from people: the next one after the worker settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  if (db) sqlite3_close(db);
  pimo_core_free(core);
  fs::remove_all(root);
  return run;
}

// A run in a child process of its own: a core's storage root is the
// process's for its life, so each run gets a fresh process. The samples come
// back through a file.
Run measured_apart(const BenchPeers& peers, const std::string& name, bool workers_on) {
  const fs::path out = fs::temp_directory_path() / ("pimo-idle-push-bench-" + name + ".json");
  fs::remove(out);
  const pid_t child = ::fork();
  if (child == 0) {
    const Run run = measure(peers, name, workers_on);
    if (run.ok) std::ofstream(out) << json(run.ms).dump();
    std::fflush(nullptr);
    ::_exit(run.ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  Run run;
  std::ifstream in(out);
  const json samples = json::parse(in, nullptr, false);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && samples.is_array();
  if (run.ok) run.ms = samples.get<std::vector<double>>();
  fs::remove(out);
  return run;
}

}  // namespace

int main() {
  std::unique_ptr<BenchPeers> peers(pimo::bench::start_bench_peers("pimo-idle-push-bench", 0, "imap,smtp"));
  if (!peers) {
    std::cerr << "idle_push_bench: the test peers did not start\n";
    return 1;
  }
  ::setenv("PIMO_KEYCHAIN_NAMESPACE", ("bench.pimo.idle" + std::to_string(::getpid())).c_str(), 1);
  const Run floor = measured_apart(*peers, "floor", false);
  const Run ours = measured_apart(*peers, "ours", true);
  if (!floor.ok || !ours.ok || floor.ms.empty() || ours.ms.empty()) return 1;
  std::printf("IDLE push, APPEND to stored, %d appends        p50 ms    p95 ms\n", kAppends);
  std::printf("  ours (every worker on)                   %8.1f  %8.1f\n", percentile(ours.ms, 0.5),
              percentile(ours.ms, 0.95));
  std::printf("  floor (IDLE alone)                       %8.1f  %8.1f\n", percentile(floor.ms, 0.5),
              percentile(floor.ms, 0.95));
  std::printf("  p50 ours / floor                         %8.2fx\n",
              percentile(ours.ms, 0.5) / percentile(floor.ms, 0.5));
  return 0;
}
