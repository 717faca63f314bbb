// The projection of fetched IMAP header sections into store rows, in
// process, over the header blocks of the threaded corpus of the sync
// benchmarks (bench/thread_corpus.h: a third of the people's names RFC 2047
// encoded words, replies' In-Reply-To and References, newsletters' list
// fields):
// --messages=N (default 100000). Prints, median of three runs each:
//   - ours: message_content::project_fetched_messages over every message
//     (header fields, thread id, sender, identity);
//   - the MIME parser's full parse of every section alone (a whole message
//     built per section, as the projection once read its fields);
//   - the floor: every section's bytes read once (its line ends found) and
//     one SHA-256 over them, the hash the stored identity needs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/blob_store.h"
#include "core/imap_client/fetched_message.h"
#include "core/mime_headers.h"
#include "core/sync_imap/message_content.h"
#include "imap_corpus.h"
#include "thread_corpus.h"

namespace ic = pimo::imap_client;
namespace mc = pimo::sync_imap::message_content;

namespace {

std::size_t g_messages = 100000;
std::vector<ic::FetchedMessage> g_fetched;
std::vector<double> g_ours_s, g_full_s, g_floor_s;

// The top-level header block of a message, its empty line with it.
std::string header_section(const std::string& message) {
  const auto end = message.find("\r\n\r\n");
  return end == std::string::npos ? message : message.substr(0, end + 4);
}

void build_corpus() {
  pimo::bench::Rng rng;
  for (std::size_t t = 0; g_fetched.size() < g_messages; ++t) {
    const std::size_t size = 1 + rng.below(20);
    for (std::size_t k = 0; k < size && g_fetched.size() < g_messages; ++k) {
      ic::FetchedMessage m;
      m.raw = header_section(pimo::bench::thread_corpus_message(rng, t, k, t % 5 == 0));
      m.uid = static_cast<std::uint32_t>(g_fetched.size() + 1);
      m.rfc822_size = 6000;
      m.internal_date = 1'796'000'000'000;
      m.seen = true;
      g_fetched.push_back(std::move(m));
    }
  }
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void BM_Projection(benchmark::State& state) {
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    auto projection = mc::project_fetched_messages("bench", "inbox", "INBOX", 7, g_fetched, 0);
    g_ours_s.push_back(seconds_since(t));
    if (projection.rows.size() != g_fetched.size()) state.SkipWithError("a message did not project");
    benchmark::DoNotOptimize(projection);
  }
}

void BM_FullParse(benchmark::State& state) {
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    for (const auto& m : g_fetched) benchmark::DoNotOptimize(pimo::mime_headers::parse_header_fields(m.raw));
    g_full_s.push_back(seconds_since(t));
  }
}

void BM_Floor(benchmark::State& state) {
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    std::size_t lines = 0;
    for (const auto& m : g_fetched) {
      const char* p = m.raw.data();
      const char* end = p + m.raw.size();
      while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
        ++lines;
        ++p;
      }
      benchmark::DoNotOptimize(pimo::blob_store::sha256_hex(m.raw));
    }
    benchmark::DoNotOptimize(lines);
    g_floor_s.push_back(seconds_since(t));
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = pimo::bench::take_messages_option(argc, argv, g_messages);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  build_corpus();
  benchmark::RegisterBenchmark("imap_header_projection/ours", BM_Projection)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("imap_header_projection/full_parse", BM_FullParse)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("imap_header_projection/floor", BM_Floor)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  std::size_t bytes = 0;
  for (const auto& m : g_fetched) bytes += m.raw.size();
  const double ours = median(g_ours_s), full = median(g_full_s), floor = median(g_floor_s);
  if (ours > 0 && floor > 0)
    std::printf("messages %zu, header sections %.1f MB; projection (ours) %.3f s = %.2fx floor; full MIME parse alone "
                "%.3f s; floor (read once + SHA-256) %.3f s\n",
                g_fetched.size(), static_cast<double>(bytes) / 1e6, ours, ours / floor, full, floor);
  benchmark::Shutdown();
  return 0;
}
