// The cut-over of a Gmail reconciliation on a store of 100,000 messages
// (50,000 threads, 1% of the messages not seen by the run): the whole
// cut-over step in its one transaction, beside the same DELETE and
// INSERT ... SELECT statements run alone by the sqlite3 command-line shell.
// During the step another connection (busy timeout 5,000 ms) updates one
// message row; its wait and whether it succeeded are reported as counters.
//
// Against the Google fake (10,000 generated Inbox messages, pacing 0), a
// whole reconciliation of the account: its start from the profile, the
// 100 list pages, the wait for retries, the history replay and the
// cut-over, one step after the other over a store already holding the
// mailbox, beside a plain Python http.client replay of the Gmail requests
// it sent over one keep-alive connection (counters: ours_ms, replay_ms,
// x_replay, requests, the fake's own time in fake_ms_ours /
// fake_ms_replay, and fresh_replay_ms, the replay with a new TLS context
// and connection per request).
//
// Beside them, the least any client must add to that replay (floor_*): the
// replay's answers parsed by nlohmann::json (each batch part's JSON found
// by a plain search), and for every list page one transaction on the
// store's own connection that marks the page's ids seen in one statement,
// writes each listed message's update time in one statement (the one
// column every metadata write sets; it fires the row's trigger and moves
// its update-time index entry), moves the run's checkpoint and commits;
// then the cut-over's statements as the shell runs them (the run's
// replay, retry wait and every read of its state are left out).
// floor_x_replay is that floor over the replay; ours_x_floor ours over it.
//
// Targets: the step <= 1.3x the statements alone; the write lock held under
// 5 s; the reconciliation <= 1.5x its replay.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/db_temp_store.h"
#include "core/runtime.h"
#include "core/sync_gmail/reconcile_run.h"
#include "core/sync_gmail/reconciliation.h"
#include "google_bench_peers.h"

namespace {

using namespace pimo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 100'000;

fs::path bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("pimo_reconcile_bench_" + std::to_string(::getpid()));
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(fs::temp_directory_path() / ("pimo_reconcile_bench_" + std::to_string(::getpid())), ignored);
    });
    return d;
  }();
  return dir;
}

std::unique_ptr<db::Connection> open(const fs::path& path) {
  auto opened = db::Connection::open(path);
  if (!opened) throw std::runtime_error(opened.error().text());
  auto conn = std::move(*opened);
  (void)conn->exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA busy_timeout=5000;");
  // Temporary storage as the store's pooled connections keep it.
  (void)conn->exec(db::kTemporaryStorageInMemory);
  return conn;
}

void must(db::Connection& conn, const std::string& sql) {
  if (auto done = conn.exec(sql); !done) throw std::runtime_error(done.error().text() + ": " + sql);
}

// The seeded store, made once; every iteration works on a copy.
const fs::path& template_store() {
  static const fs::path path = [] {
    fs::path p = bench_dir() / "template.db";
    if (auto made = db::create_fresh_database(p); !made) throw std::runtime_error(made.error());
    auto conn = open(p);
    must(*conn, "BEGIN");
    must(*conn,
         "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, sender, sender_email, subject, snippet, "
         "label_ids, unread, starred, internal_ts, updated_at_ms) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT "
         "i + 1 FROM n WHERE i < " + std::to_string(kMessages - 1) + ") SELECT 'm' || i, 't' || (i / 2), 'acc', "
         "'inbox', 'Sender ' || i, 's' || i || '@example.test', 'Subject ' || i, 'snippet of message ' || i, "
         "'INBOX', i % 2, 0, 1700000000000 + i, 1 FROM n");
    must(*conn,
         "INSERT INTO gmail_reconcile_state (account_id, run_id, phase, base_history_id, latest_history_id, "
         "started_at_ms, updated_at_ms) VALUES ('acc', 'run', 'cutover', '1', '999', 1, 1)");
    must(*conn,
         "INSERT INTO gmail_reconcile_seen (account_id, run_id, message_id) SELECT 'acc', 'run', message_id FROM "
         "mail_messages WHERE CAST(substr(message_id, 2) AS INTEGER) % 100 <> 0");
    must(*conn, "COMMIT");
    must(*conn, "PRAGMA wal_checkpoint(TRUNCATE)");
    return p;
  }();
  return path;
}

fs::path fresh_copy() {
  const fs::path work = bench_dir() / "work.db";
  fs::remove(work);
  fs::remove(work.string() + "-wal");
  fs::remove(work.string() + "-shm");
  fs::copy_file(template_store(), work);
  return work;
}

// One row update from another connection while `busy` is set.
struct ConcurrentUpdate {
  std::atomic<bool> started{false};
  double wait_ms = 0;
  bool ok = false;
  std::thread thread;

  void start(const fs::path& path) {
    thread = std::thread([this, path] {
      auto conn = open(path);
      while (!started.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const auto t0 = Clock::now();
      ok = conn->exec("UPDATE mail_messages SET starred = 1 WHERE account_id = 'acc' AND message_id = 'm1'")
               .has_value();
      wait_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    });
  }
  void join() { thread.join(); }
};

void BM_CutoverStep(benchmark::State& state) {
  double update_wait = 0;
  double update_failures = 0;
  double purged = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path work = fresh_copy();
    auto conn = open(work);
    ConcurrentUpdate update;
    update.start(work);
    state.ResumeTiming();
    update.started = true;
    auto done = sync_gmail::gmail_reconcile_cutover_step(*conn, "acc", "run", 1000, 500);
    state.PauseTiming();
    if (!done) throw std::runtime_error(done.error());
    purged = static_cast<double>(done->purged);
    update.join();
    update_wait += update.wait_ms;
    update_failures += update.ok ? 0 : 1;
    state.ResumeTiming();
  }
  state.counters["purged"] = purged;
  state.counters["update_wait_ms"] = benchmark::Counter(update_wait, benchmark::Counter::kAvgIterations);
  state.counters["update_failures"] = update_failures;
}

// The same statements with the values written in (`account` and `run`
// are plain names), as the shell runs them.
std::string statements_alone(const std::string& account = "acc", const std::string& run = "run") {
  const std::string a = "'" + account + "'";
  const std::string absent = "NOT EXISTS (SELECT 1 FROM gmail_reconcile_seen AS seen WHERE seen.account_id = " + a +
                             " AND seen.run_id = '" + run + "' AND seen.message_id = ";
  return "PRAGMA foreign_keys=ON;\nBEGIN;\n"
         "DELETE FROM mail_attachments WHERE account_id = " + a + " AND " + absent + "mail_attachments.message_id);\n"
         "DELETE FROM mail_messages WHERE account_id = " + a + " AND " + absent + "mail_messages.message_id);\n"
         "DELETE FROM mail_threads_fts WHERE account_id = " + a + ";\n"
         "DELETE FROM mail_threads WHERE account_id = " + a + ";\n"
         "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, subject, snippet, "
         "time_label, unread, starred, has_attachment, body, internal_ts, updated_at_ms, is_newsletter) "
         "SELECT newest.account_id, newest.folder, newest.thread_id, newest.message_id, newest.sender, "
         "newest.sender_email, newest.subject, newest.snippet, CAST(newest.internal_ts AS TEXT), thread.unread, "
         "thread.starred, thread.has_attachment, COALESCE(newest.body_text, ''), newest.internal_ts, "
         "newest.updated_at_ms, thread.is_newsletter FROM (SELECT thread_id, COALESCE(MAX(unread), 0) AS unread, "
         "COALESCE(MAX(starred), 0) AS starred, COALESCE(MAX(has_attachment), 0) AS has_attachment, "
         "MAX(CASE WHEN list_unsubscribe <> '' OR list_id <> '' THEN 1 ELSE 0 END) AS is_newsletter FROM mail_messages "
         "WHERE account_id = " + a + " GROUP BY thread_id) AS thread JOIN mail_messages AS newest ON newest.account_id = " +
         a + " AND newest.message_id = (SELECT message_id FROM mail_messages WHERE account_id = " + a + " AND thread_id = "
         "thread.thread_id ORDER BY internal_ts DESC, message_id DESC LIMIT 1);\n"
         "INSERT INTO mail_threads_fts (account_id, thread_id, sender, subject, snippet, body) SELECT account_id, "
         "thread_id, sender, subject, snippet, body FROM mail_threads WHERE account_id = " + a + ";\n"
         "INSERT INTO account_state (account_id, history_id, inbox_unread_count, inbox_total_count, last_sync_status, "
         "last_sync_error, updated_at_ms) VALUES (" + a + ", '999', 500, 1000, 'ok', NULL, 1) ON CONFLICT(account_id) DO "
         "UPDATE SET history_id = excluded.history_id, inbox_unread_count = excluded.inbox_unread_count, "
         "inbox_total_count = excluded.inbox_total_count, last_sync_status = excluded.last_sync_status, "
         "last_sync_error = NULL, updated_at_ms = excluded.updated_at_ms;\n"
         "DELETE FROM gmail_metadata_retry WHERE account_id = " + a + " AND " + absent + "gmail_metadata_retry.message_id);\n"
         "DELETE FROM gmail_reconcile_state WHERE account_id = " + a + " AND run_id = '" + run + "' AND phase = 'cutover';\n"
         "COMMIT;\n";
}

void BM_CutoverStatementsInShell(benchmark::State& state) {
  const fs::path script = bench_dir() / "cutover.sql";
  std::ofstream(script) << statements_alone();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path work = fresh_copy();
    const std::string command = "sqlite3 '" + work.string() + "' < '" + script.string() + "'";
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sqlite3 failed");
  }
}

BENCHMARK(BM_CutoverStep)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CutoverStatementsInShell)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kMailbox = 10'000;

// A new run of the account and every step until its state is gone; the
// calls made (the start included).
int reconcile_fully(const bench::Setup& s) {
  return runtime::run_blocking_future<int>([&s]() -> boost::asio::awaitable<int> {
    const auto api = sync_gmail::api::GmailApi::production(s.account_id);
    auto started = co_await sync_gmail::start_gmail_reconciliation(s.account_id, api, s.token);
    if (!started) throw std::runtime_error(started.error().debug_message());
    for (int calls = 1;; ++calls) {
      auto stored = co_await sync_gmail::load_gmail_reconcile_state(s.account_id);
      if (!stored) throw std::runtime_error(stored.error().debug_message());
      if (!*stored) co_return calls;
      if (calls > kMailbox) throw std::runtime_error("the reconciliation did not end");
      auto step = co_await sync_gmail::run_gmail_reconciliation_step(s.account_id, api, s.token);
      if (!step) throw std::runtime_error(step.error().debug_message());
    }
  });
}

struct Floor {
  double parse_ms = 0;
  double store_ms = 0;
};

// The floor of the comment at the top, over the answers the replay saved.
Floor reconciliation_floor(const bench::Setup& s, const fs::path& bodies_file) {
  std::ifstream in(bodies_file);
  const auto answers = nlohmann::json::parse(in);
  std::vector<std::string> bodies;
  std::vector<bool> is_list;
  for (const auto& a : answers) {
    bodies.push_back(a["body"].get<std::string>());
    const std::string target = a["target"].get<std::string>();
    is_list.push_back(target.find("/messages?") != std::string::npos && target.find("includeSpamTrash") != std::string::npos);
  }
  Floor floor;
  std::vector<std::vector<std::string>> pages;
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    std::string_view body = bodies[i];
    if (!body.empty() && body.front() == '{') {
      auto doc = nlohmann::json::parse(body);
      if (is_list[i]) {
        auto& ids = pages.emplace_back();
        for (const auto& m : doc.value("messages", nlohmann::json::array())) ids.push_back(m["id"].get<std::string>());
      }
      benchmark::DoNotOptimize(doc);
      continue;
    }
    // A multipart batch answer: each part's JSON runs from its first "{"
    // to the last "}" before the next part.
    for (std::size_t at = body.find("\r\n{"); at != std::string_view::npos; at = body.find("\r\n{", at)) {
      const std::size_t end = body.find("\r\n--", at + 2);
      auto doc = nlohmann::json::parse(body.substr(at + 2, end - at - 2));
      benchmark::DoNotOptimize(doc);
      at = end;
    }
  }
  floor.parse_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

  auto c = db::conn();
  if (!c) throw std::runtime_error(c.error());
  db::Connection& conn = c->get();
  must(conn,
       "INSERT INTO gmail_reconcile_state (account_id, run_id, phase, base_history_id, started_at_ms, updated_at_ms) "
       "VALUES ('" + s.account_id + "', 'floor', 'enumerating', '1', 1, 1)");
  std::int64_t now = 1'800'000'000'000;
  const auto t1 = Clock::now();
  for (const auto& ids : pages) {
    ++now;
    must(conn, "BEGIN IMMEDIATE");
    if (!ids.empty()) {
      auto seen = conn.prepare("INSERT OR IGNORE INTO gmail_reconcile_seen (account_id, run_id, message_id) VALUES " +
                               bench::value_rows(ids.size(), 3));
      std::string listed;
      for (std::size_t i = 0; i < ids.size(); ++i) listed += (i ? ",?" : "?") + std::to_string(i + 3);
      auto touch = conn.prepare("UPDATE mail_messages SET updated_at_ms = ?1 WHERE account_id = ?2 AND message_id IN (" +
                                listed + ")");
      if (!seen || !touch) throw std::runtime_error("floor: a statement did not prepare");
      int p = 1;
      for (const auto& id : ids) {
        seen->bind(p++, s.account_id);
        seen->bind(p++, std::string("floor"));
        seen->bind(p++, id);
      }
      touch->bind(1, now);
      touch->bind(2, s.account_id);
      for (std::size_t i = 0; i < ids.size(); ++i) touch->bind(static_cast<int>(i + 3), ids[i]);
      if (!seen->run() || !touch->run()) throw std::runtime_error("floor: a write failed");
    }
    auto checkpoint = conn.prepare_cached(
        "UPDATE gmail_reconcile_state SET base_next_page_token = ?3, processed_count = processed_count + ?4, "
        "updated_at_ms = ?5 WHERE account_id = ?1 AND run_id = ?2 AND phase = 'enumerating'");
    if (!checkpoint) throw std::runtime_error("floor: the checkpoint did not prepare");
    checkpoint->reset();
    checkpoint->bind_all(s.account_id, std::string("floor"), std::string("next"), static_cast<std::int64_t>(ids.size()), now);
    if (!checkpoint->run()) throw std::runtime_error("floor: the checkpoint failed");
    must(conn, "COMMIT");
  }
  must(conn, "UPDATE gmail_reconcile_state SET phase = 'cutover', latest_history_id = '999' WHERE account_id = '" +
                 s.account_id + "' AND run_id = 'floor'");
  must(conn, statements_alone(s.account_id, "floor"));
  floor.store_ms = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
  must(conn, "DELETE FROM gmail_reconcile_state WHERE account_id = '" + s.account_id + "' AND run_id = 'floor'");
  if (pages.size() < 100) throw std::runtime_error("floor: the replay's answers hold fewer list pages than the run");
  return floor;
}

void BM_GmailReconciliationBesideReplay(benchmark::State& state) {
  auto& s = bench::setup("pimo-gmail-reconcile-bench");
  bench::generate_inbox(s, kMailbox);
  bench::unpaced_metadata();
  // The first run fills the store; the timed ones find the mailbox in it.
  static const int first = reconcile_fully(s);
  (void)first;
  bench::ReplayComparison compared{.fresh = true, .bodies = s.dir / "replay-answers.json"};
  int calls = 0;
  for (auto _ : state) compared.run(state, s, [&] { calls = reconcile_fully(s); });
  const auto stored =
      bench::store_count("SELECT COUNT(*) FROM mail_messages WHERE account_id = '" + s.account_id + "'");
  if (stored != kMailbox) state.SkipWithError("the reconciliation left another number of messages");
  compared.set_counters(state);
  state.counters["calls"] = calls;
  // One iteration: the counters are that run's.
  const Floor floor = reconciliation_floor(s, compared.bodies);
  const double floor_ms = compared.replay_ms + floor.parse_ms + floor.store_ms;
  state.counters["floor_parse_ms"] = floor.parse_ms;
  state.counters["floor_store_ms"] = floor.store_ms;
  state.counters["floor_x_replay"] = floor_ms / compared.replay_ms;
  state.counters["ours_x_floor"] = compared.ours_ms / floor_ms;
}

BENCHMARK(BM_GmailReconciliationBesideReplay)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
