// "mail.getThread" of a metadata-only Gmail message whose body is fetched on
// demand from the Google fake, for resources of about 100 KiB, 5 MiB and
// 16 MiB (Arg: the resource size in KiB), through dispatcher::invoke.
// Beside it, in the same run, its anchor: curl fetching the same resource
// from the fake plus one UPDATE storing the same body in the sqlite3 shell
// (".timer on") on the same database. Also the growth of the peak resident
// set during one fetch (VmHWM, reset through /proc/self/clear_refs).
//
// Targets: within 1.5x the anchor; peak RSS growth under 3x the resource.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "core/memory.h"
#include "google_bench_peers.h"

namespace {

using namespace pimo::bench;

Setup& setup() {
  // As core creation does.
  static const bool allocator_configured = (pimo::memory::configure_allocator(), true);
  (void)allocator_configured;
  return pimo::bench::setup("pimo-gmail-body-bench");
}

// The message of `kib` KiB of resource: its body, base64url-encoded by the
// fake, takes three quarters of that.
std::string prepare_message(std::int64_t kib) {
  auto& s = setup();
  const std::string id = "body-" + std::to_string(kib);
  static std::set<std::string> made;
  if (made.insert(id).second) {
    const std::size_t body_bytes = static_cast<std::size_t>(kib) * 1024 / 4 * 3 - 1024;
    std::string body(body_bytes, 'x');
    for (std::size_t i = 0; i < body.size(); i += 64) body[i] = '\n';
    s.peers->command({{"cmd", "gmail_add_messages"},
                      {"messages", {{{"id", id}, {"threadId", "t-" + id}, {"body", body}}}}});
    std::ofstream(s.dir / (id + ".txt"), std::ios::binary) << body;
    exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id, internal_ts) VALUES ('" +
         s.account_id + "', 'inbox', 't-" + id + "', '" + id + "', 1);"
         "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, label_ids, internal_ts) VALUES ('" +
         id + "', 't-" + id + "', '" + s.account_id + "', 'inbox', 'INBOX', 1);");
  }
  exec("UPDATE mail_messages SET body_materialized = 0, body_text = NULL, body_html = NULL WHERE message_id = '" +
       id + "'");
  return id;
}

// Seconds curl takes for the resource, and the sqlite3 shell for one UPDATE
// of the same body.
std::pair<double, double> anchor(const std::string& id) {
  auto& s = setup();
  const std::string url = s.origin + "/gmail/v1/users/me/messages/" + id + "?format=full";
  const std::string curl = "curl -s -o /dev/null -w '%{time_total}' --cacert '" + s.ca_bundle +
                           "' -H 'Authorization: Bearer " + s.token + "' '" + url + "'";
  double fetch = 0;
  if (FILE* pipe = ::popen(curl.c_str(), "r")) {
    std::array<char, 64> out{};
    if (std::fgets(out.data(), out.size(), pipe)) fetch = std::atof(out.data());
    ::pclose(pipe);
  }
  const auto script = s.dir / "anchor.sql";
  std::ofstream(script) << "PRAGMA journal_mode=WAL;\nCREATE TABLE IF NOT EXISTS bench_anchor (k INTEGER PRIMARY KEY, "
                           "v TEXT);\nINSERT OR IGNORE INTO bench_anchor VALUES (1, '');\n.timer on\n"
                        << "UPDATE bench_anchor SET v = CAST(readfile('" << (s.dir / (id + ".txt")).string()
                        << "') AS TEXT) WHERE k = 1;\n";
  const std::string shell = "sqlite3 '" + (s.dir / "mail_cache.db").string() + "' < '" + script.string() + "' 2>&1";
  double update = 0;
  if (FILE* pipe = ::popen(shell.c_str(), "r")) {
    std::array<char, 512> line{};
    const std::regex real(R"(Run Time: real ([0-9.]+))");
    while (std::fgets(line.data(), line.size(), pipe)) {
      std::cmatch m;
      if (std::regex_search(line.data(), m, real)) update += std::stod(m[1]);
    }
    ::pclose(pipe);
  }
  return {fetch, update};
}

void BM_GetThreadFetchesGmailBody(benchmark::State& state) {
  auto& s = setup();
  const std::int64_t kib = state.range(0);
  long growth_kib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = prepare_message(kib);
    const long before = status_kib("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";
    state.ResumeTiming();
    std::string text = invoke("mail.getThread", {{"accountId", s.account_id}, {"threadId", "t-" + id},
                                                 {"messageId", id}});
    state.PauseTiming();
    // The reply text is still held here; reading it back is the caller's
    // work, outside the timed call and the peak.
    growth_kib = std::max(growth_kib, status_kib("VmHWM:") - before);
    auto reply = json::parse(text);
    if (reply["data"]["thread"]["messages"][0]["bodyState"] != "available") {
      state.SkipWithError(reply.dump().substr(0, 300).c_str());
    }
    state.ResumeTiming();
  }
  const auto [fetch, update] = anchor("body-" + std::to_string(kib));
  state.counters["anchor_ms"] = (fetch + update) * 1000;
  state.counters["anchor_curl_ms"] = fetch * 1000;
  state.counters["anchor_update_ms"] = update * 1000;
  state.counters["peak_rss_growth_x_resource"] = static_cast<double>(growth_kib) / static_cast<double>(kib);
}
BENCHMARK(BM_GetThreadFetchesGmailBody)
    ->Arg(100)
    ->Arg(5 * 1024)
    ->Arg(16 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
