// Durable mailbox changes against the Google fake of the test peers:
//   - "mail.batchModify" archiving 1,000 Gmail threads (8 modify calls in
//     flight), through dispatcher::invoke;
//   - one worker pass over 50 due rows (one modify call at a time).
// Beside each, in the same run, its anchor: the fake's modify latency
// (measured with the same HTTPS client) times the calls over the calls in
// flight, plus the cost of 4 small WAL commits per change in the sqlite3
// shell (".timer on") on the same database. Goal: within 1.5x the anchor.
// The fake's own record is reported too: requests per change and its mean
// time per request.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "core/http_client.h"
#include "core/mail/mutations.h"
#include "google_bench_peers.h"

using nlohmann::json;
using pimo::bench::exec;
using pimo::bench::invoke;
using pimo::bench::Setup;

namespace {

constexpr int kBatchThreads = 1000;
constexpr int kPassRows = 50;

// The Google fake, a signed-in Gmail account and its mailbox of 1,000
// threads of 3 messages each.
Setup& setup() {
  static Setup& s = []() -> Setup& {
    Setup& out = pimo::bench::setup("pimo-mutations-bench");
    std::string sql = "BEGIN;";
    for (int t = 0; t < kBatchThreads; ++t) {
      const std::string id = "bench-" + std::to_string(t);
      sql += "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, unread, internal_ts) VALUES ('" +
             out.account_id + "', 'inbox', '" + id + "', '" + id + "-0', 1, " + std::to_string(t) + ");";
      for (int m = 0; m < 3; ++m) {
        sql += "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, internal_ts) VALUES ('" +
               id + "-" + std::to_string(m) + "', '" + id + "', '" + out.account_id + "', 'inbox', 'INBOX,UNREAD', " +
               std::to_string(t) + ");";
      }
    }
    exec(sql + "COMMIT;");
    return out;
  }();
  return s;
}

// The requests the fake has recorded so far.
json recorded_requests() { return setup().peers->command({{"cmd", "google_requests"}})["requests"]; }

// What the fake recorded of the requests from index `from` on: requests
// per change and its mean time per request (from reading the request to
// its answer, in its whole milliseconds).
void report_fake(benchmark::State& state, std::size_t from, int changes) {
  const json requests = recorded_requests();
  double served_ms = 0;
  std::size_t n = 0;
  for (std::size_t i = from; i < requests.size(); ++i, ++n) {
    const std::int64_t begin = requests[i]["t_ms"];
    served_ms += static_cast<double>(requests[i].value("end_ms", begin) - begin);
  }
  state.counters["fake_requests_per_change"] =
      static_cast<double>(n) / (static_cast<double>(changes) * static_cast<double>(state.iterations()));
  state.counters["fake_ms_per_request"] = n ? served_ms / static_cast<double>(n) : 0;
}

// Mean seconds of one modify call to the fake, sequential, same client.
double modify_latency_s() {
  static const double latency = [] {
    auto& s = setup();
    pimo::http_client::Request request;
    request.method = "POST";
    request.url = s.origin + "/gmail/v1/users/me/threads/bench-0/modify";
    request.headers.push_back({"Authorization", "Bearer " + s.token});
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = R"({"addLabelIds":[],"removeLabelIds":["INBOX"]})";
    (void)pimo::http_client::google().perform_blocking(request);
    constexpr int kCalls = 40;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) (void)pimo::http_client::google().perform_blocking(request);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count() / kCalls;
  }();
  return latency;
}

// Seconds the sqlite3 shell takes for `commits` small WAL commits on a
// scratch table of the same database.
double wal_commits_s(int commits) {
  auto& s = setup();
  const auto file = s.dir / "anchor.sql";
  {
    std::ofstream out(file);
    out << "PRAGMA journal_mode=WAL;\nCREATE TABLE IF NOT EXISTS bench_anchor (k INTEGER PRIMARY KEY, v INTEGER);\n"
        << "INSERT OR IGNORE INTO bench_anchor VALUES (1, 0);\n.timer on\n";
    for (int i = 0; i < commits; ++i) out << "BEGIN; UPDATE bench_anchor SET v = v + 1 WHERE k = 1; COMMIT;\n";
  }
  const std::string cmd = "sqlite3 '" + (s.dir / "mail_cache.db").string() + "' < '" + file.string() + "' 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return 0;
  std::array<char, 512> line{};
  const std::regex real(R"(Run Time: real ([0-9.]+))");
  double total = 0;
  while (std::fgets(line.data(), line.size(), pipe)) {
    std::cmatch m;
    if (std::regex_search(line.data(), m, real)) total += std::stod(m[1]);
  }
  ::pclose(pipe);
  return total;
}

void report(benchmark::State& state, int changes, int in_flight) {
  const double network = modify_latency_s() * changes / in_flight;
  const double commits = wal_commits_s(4 * changes);
  state.counters["anchor_ms"] = (network + commits) * 1000;
  state.counters["anchor_network_ms"] = network * 1000;
  state.counters["anchor_commits_ms"] = commits * 1000;
}

void BM_BatchModify1000(benchmark::State& state) {
  auto& s = setup();
  json ids = json::array();
  for (int t = 0; t < kBatchThreads; ++t) ids.push_back("bench-" + std::to_string(t));
  const json request{{"accountId", s.account_id}, {"threadIds", ids}, {"action", "archive"}};
  const std::size_t recorded = recorded_requests().size();
  for (auto _ : state) {
    auto reply = json::parse(invoke("mail.batchModify", request));
    if (reply["data"]["modified"] != kBatchThreads) state.SkipWithError(reply.dump().substr(0, 300).c_str());
  }
  report_fake(state, recorded, kBatchThreads);
  report(state, kBatchThreads, 8);
}
BENCHMARK(BM_BatchModify1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_WorkerPass50(benchmark::State& state) {
  auto& s = setup();
  const std::size_t recorded = recorded_requests().size();
  for (auto _ : state) {
    state.PauseTiming();
    std::string sql = "BEGIN; DELETE FROM pending_modify_ops;";
    for (int i = 0; i < kPassRows; ++i) {
      const std::string id = "bench-" + std::to_string(i);
      sql += "INSERT INTO pending_modify_ops (op_id, account_id, message_id, target_kind, add_label_ids, "
             "remove_label_ids, created_at_ms, thread_id) VALUES ('op-" + id + "', '" + s.account_id + "', '" + id +
             "', 'thread', 'STARRED', '', " + std::to_string(i) + ", '" + id + "');";
    }
    exec(sql + "COMMIT;");
    state.ResumeTiming();
    boost::asio::io_context ctx(1);
    std::uint64_t confirmed = 0;
    boost::asio::co_spawn(ctx, pimo::mail::mutations::process_due_mutations(s.account_id),
                          [&](std::exception_ptr, auto summary) { confirmed = summary ? summary->confirmed : 0; });
    ctx.run();
    if (confirmed != kPassRows) state.SkipWithError("the pass did not confirm every row");
  }
  report_fake(state, recorded, kPassRows);
  report(state, kPassRows, 1);
}
BENCHMARK(BM_WorkerPass50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
