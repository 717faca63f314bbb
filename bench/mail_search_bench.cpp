// "search.query" answered from a large local mailbox (the corpus of
// bench/mail_corpus.h with its full-text rows; the three accounts are
// Microsoft accounts, so every search takes the local route), through
// dispatcher::invoke, beside the floor: the sqlite3 shell (".timer on")
// running the page's two statements (the COUNT and the page, with their
// values bound as shell parameters) on the same file, once beside each of
// our calls. The shell is also the peer: the real program doing the same
// job. Printed beside our time: the floor, the ratio, the COUNT's share of
// the floor, and run_local_search run directly on a connection (what the
// command adds). Target: each page within 1.2x of its floor.
//
// PIMO_MAIL_BENCH_MESSAGES sets the size (100000 and 1000000 are the
// measured ones); run with --benchmark_repetitions=3
// --benchmark_report_aggregates_only=true for the medians.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "core/account.h"
#include "core/dispatcher.h"
#include "core/search_local.h"
#include "core/storage_paths.h"
#include "bench_stats.h"
#include "mail_corpus.h"
#include "dispatcher_invoke.h"

namespace fs = std::filesystem;
using nlohmann::json;
namespace search = pimo::search;

namespace {

// The corpus with its full-text rows, and its accounts as Microsoft ones.
const fs::path& search_mailbox() {
  static const fs::path path = [] {
    const fs::path& p = pimo::bench::corpus_mailbox(true);
    pimo::storage_paths::Overrides paths;
    paths.account_store_path = pimo::bench::corpus_root() / "account_store.json";
    pimo::storage_paths::configure(paths);
    auto lock = pimo::account::write_account_store();
    auto& accounts = pimo::account::registry().accounts;
    for (const char* id : pimo::bench::kCorpusAccounts) {
      pimo::account::AccountRecord r;
      r.account_id = id;
      r.provider = "microsoft";
      r.identity = std::string(id) + "@example.com";
      r.auth_type = "oauth";
      accounts[r.account_id] = r;
    }
    return p;
  }();
  return path;
}

using pimo::bench::invoke;

// The shell's "Run Time: real X" seconds for each statement of `script`.
std::vector<double> shell_times(const std::string& script) {
  const auto file = pimo::bench::corpus_root() / "floor.sql";
  std::ofstream(file) << ".timer on\n.output /dev/null\n" << script;
  const std::string cmd = "sqlite3 '" + search_mailbox().string() + "' < '" + file.string() + "' 2>&1";
  std::vector<double> out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 512> line{};
  const std::regex timer(R"(Run Time: real ([0-9.]+))");
  while (std::fgets(line.data(), line.size(), pipe)) {
    std::cmatch m;
    if (std::regex_search(line.data(), m, timer)) out.push_back(std::stod(m[1]));
  }
  ::pclose(pipe);
  return out;
}

std::string quoted_for_shell(const std::string& text) {
  std::string out = "\"'";
  for (char c : text) {
    if (c == '\'') out += "''";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out + "'\"";
}

std::string bound(const std::string& sql, const std::vector<pimo::mail::SqlValue>& values) {
  // Numbered placeholders, so the shell binds them by number.
  std::string numbered;
  int n = 0;
  for (char c : sql) {
    if (c == '?') {
      numbered += "?" + std::to_string(++n);
    } else {
      numbered += c;
    }
  }
  std::string script = ".parameter clear\n";
  for (std::size_t i = 0; i < values.size(); ++i) {
    script += ".parameter set ?" + std::to_string(i + 1) + " ";
    if (auto* s = std::get_if<std::string>(&values[i])) {
      script += quoted_for_shell(*s) + "\n";
    } else {
      script += std::to_string(std::get<std::int64_t>(values[i])) + "\n";
    }
  }
  return script + numbered + ";\n";
}

search::SearchRequest request_of(const json& params) {
  auto parsed = search::parse_request(params);
  if (!parsed) throw std::runtime_error(parsed.error().message);
  return *parsed;
}

using pimo::bench::median;

// Our call, then (untimed, sides taking turns) the floor script and the
// direct run.
void run_case(benchmark::State& state, const json& params) {
  search_mailbox();
  static const bool warmed = [] { return !invoke("mail.listThreads", json::object()).empty(); }();
  benchmark::DoNotOptimize(warmed);
  const auto request = request_of(params);
  auto statements = search::local_search_statements(request);
  if (!statements) {
    state.SkipWithError(statements.error().c_str());
    return;
  }
  // The page first, the COUNT second (their order in our call is the
  // other way round; the shell reports each). A floor under 20 ms is timed
  // over ten copies of the pair: the shell's timer counts whole
  // milliseconds.
  const std::string pair =
      bound(statements->page_sql, statements->page_values) + bound(statements->count_sql, statements->count_values);
  double probe = 0;
  for (double t : shell_times(pair)) probe += t;
  const int copies = probe < 0.020 ? 10 : 1;
  std::string script;
  for (int i = 0; i < copies; ++i) script += pair;
  static auto conn = std::move(*pimo::db::Connection::open(search_mailbox()));
  std::vector<double> floors, count_shares, ratios, direct_times;
  bool ours_first = true;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<double> times;
    double direct = 0;
    auto others = [&] {
      times = shell_times(script);
      const auto start = std::chrono::steady_clock::now();
      auto page = search::run_local_search(*conn, request);
      direct = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      benchmark::DoNotOptimize(page);
    };
    if (!ours_first) others();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto reply = invoke("search.query", params);
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(reply);
    state.PauseTiming();
    if (ours_first) others();
    ours_first = !ours_first;
    double floor = 0;
    double count = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
      floor += times[i];
      if (i % 2 == 1) count += times[i];
    }
    count_shares.push_back(floor > 0 ? count / floor : 0);
    floor /= copies;
    floors.push_back(floor * 1000);
    ratios.push_back(floor > 0 ? ours / floor : 0);
    direct_times.push_back(direct * 1000);
    state.ResumeTiming();
  }
  state.counters["floor_ms"] = median(floors);
  state.counters["ratio"] = median(ratios);
  state.counters["floor_count_share"] = median(count_shares);
  state.counters["direct_ms"] = median(direct_times);
}

json page_params(const std::string& query) { return json{{"accountId", "acct-0"}, {"query", query}, {"limit", 50}}; }

void BM_SearchFirstPage(benchmark::State& state) {
  static const char* names[] = {"rare word", "common word", "three words", "from: + in:", "label:"};
  const std::string queries[] = {
      pimo::bench::corpus_word(15'000),
      pimo::bench::corpus_word(0),
      pimo::bench::corpus_word(1) + " " + pimo::bench::corpus_word(7) + " " + pimo::bench::corpus_word(40),
      "from:user17@ in:inbox",
      "label:Travel",
  };
  const auto which = static_cast<std::size_t>(state.range(0));
  state.SetLabel(names[which]);
  run_case(state, page_params(queries[which]));
}
BENCHMARK(BM_SearchFirstPage)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The page 50 pages deep of the common word, through the cursors.
void BM_SearchDeepPage(benchmark::State& state) {
  search_mailbox();
  static const json deep = [] {
    json params = page_params(pimo::bench::corpus_word(0));
    for (int page = 0; page < 50; ++page) {
      auto reply = json::parse(invoke("search.query", params));
      const std::string next = reply["data"]["nextCursor"];
      if (next.empty()) break;
      params["cursor"] = next;
    }
    return params;
  }();
  state.SetLabel("page 51");
  run_case(state, deep);
}
BENCHMARK(BM_SearchDeepPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
