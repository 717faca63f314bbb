// Fetching the metadata of a whole mailbox from the Dovecot of the test
// peers over loopback TLS:
//   - the anchor: a raw reader that logs in, selects INBOX, sends
//     UID FETCH 1:* (UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE)
//     and reads to the tagged OK without parsing (connect to tagged OK);
//   - the same fetch through the session engine, every FETCH parsed into
//     records (goal: at most 1.15x the anchor);
//   - the parser alone over the recorded answer in memory (goal: at most
//     0.25x the anchor).
// The corpus is written as Maildir files before the first login:
// --messages=N (default 100000).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <nlohmann/json.hpp>

#include "imap_bench_peers.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/parser.h"
#include "core/runtime.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ic = pimo::imap_client;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kFetch = "UID FETCH 1:* (UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE)";

std::size_t g_messages = 100000;
pimo::bench::BenchPeers* g_peers = nullptr;
std::string g_recorded;  // the FETCH answer as the anchor received it
double g_anchor_s = 0, g_engine_s = 0, g_parser_s = 0;

// The anchor: raw bytes to the tagged OK.
std::size_t raw_fetch(std::string* keep) {
  pimo::bench::RawImap raw(*g_peers);
  raw.command("a1", "LOGIN \"" + g_peers->user + "\" \"" + g_peers->password + "\"");
  raw.command("a2", "SELECT INBOX");
  auto answer = raw.command("a3", kFetch);
  if (keep) *keep = answer;
  return answer.size();
}

void BM_RawAnchor(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    bytes = raw_fetch(g_recorded.empty() ? &g_recorded : nullptr);
    g_anchor_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

asio::awaitable<std::size_t> engine_fetch() {
  ic::ImapConnectionRequest req{"127.0.0.1", static_cast<std::uint16_t>(g_peers->port), false, false, g_peers->user,
                                g_peers->password};
  auto c = co_await ic::acquire_connection(req);
  if (!c) throw std::runtime_error(c.error().display());
  auto selected = co_await c->session->run(ic::CommandLine("SELECT").string("INBOX"));
  if (!selected) throw std::runtime_error("SELECT: " + selected.error().cause());
  std::size_t fetched = 0;
  auto reader = [&fetched](ic::Response& r) {
    if (!std::holds_alternative<ic::FetchData>(r)) return false;
    ++fetched;
    return true;
  };
  auto done = co_await c->session->run(ic::CommandLine("UID").raw(std::string(kFetch).substr(4)), reader);
  if (!done) throw std::runtime_error("FETCH: " + done.error().cause());
  co_await ic::logout_best_effort(std::move(*c));
  co_return fetched;
}

void BM_EngineFetch(benchmark::State& state) {
  std::size_t fetched = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    fetched = pimo::runtime::run_blocking_future<std::size_t>([]() { return engine_fetch(); });
    g_engine_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }
  if (fetched != g_messages) state.SkipWithError("not every message was fetched");
  state.SetBytesProcessed(static_cast<std::int64_t>(g_recorded.size() * state.iterations()));
  state.counters["messages"] = static_cast<double>(fetched);
}

void BM_ParserOnly(benchmark::State& state) {
  std::size_t fetched = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    fetched = 0;
    pimo::bench::parse_each_response(g_recorded, [&](auto& r) {
      if (r && std::holds_alternative<ic::FetchData>(*r)) ++fetched;
      benchmark::DoNotOptimize(r);
    });
    g_parser_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(g_recorded.size() * state.iterations()));
  state.counters["messages"] = static_cast<double>(fetched);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = pimo::bench::take_messages_option(argc, argv, g_messages);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  g_peers = pimo::bench::start_bench_peers("pimo-imap-bench", g_messages);
  if (!g_peers) {
    std::cerr << "imap_fetch_bench: the test peers did not start\n";
    return 1;
  }
  // Warm-up: Dovecot indexes the new Maildir on the first SELECT.
  raw_fetch(&g_recorded);
  benchmark::RegisterBenchmark("imap_fetch/raw_anchor", BM_RawAnchor)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("imap_fetch/engine_parsed", BM_EngineFetch)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("imap_fetch/parser_in_memory", BM_ParserOnly)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  if (g_anchor_s > 0) {
    double mb = static_cast<double>(g_recorded.size()) / 1e6;
    std::printf("messages %zu, answer %.1f MB; anchor %.3f s (%.1f MB/s); engine %.3f s = %.2fx anchor (%.1f MB/s); "
                "parser %.3f s = %.2fx anchor (%.1f MB/s)\n",
                g_messages, mb, g_anchor_s, mb / g_anchor_s, g_engine_s, g_engine_s / g_anchor_s, mb / g_engine_s,
                g_parser_s, g_parser_s / g_anchor_s, mb / g_parser_s);
    std::fflush(stdout);
  }
  benchmark::Shutdown();
  delete g_peers;
  return 0;
}
