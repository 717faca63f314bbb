// "send.enqueue" of fresh items through SMTP against the peers' aiosmtpd
// (STARTTLS, AUTH PLAIN): 200 sends of a 100 KB message and 20 of a 10 MB
// one, each beside, in the same run:
//   - the floor: one Python smtplib client doing exactly the same dialogue
//     (connect, EHLO, STARTTLS, EHLO, EHLO for SIZE, AUTH, MAIL, RCPT, DATA,
//     QUIT) plus the durable writes of a send (three commits on a WAL
//     database, the message file written and fsynced), bench/smtp_send_floor.py;
//   - swaks submitting the same message to the same port, when installed.
// Every send also stores its Sent copy in Dovecot, which the floor does not:
// the Sent APPEND of the same bytes is measured apart (beside doveadm save)
// and taken out of the ratio. Prints sends per second and p50/p95 of each.
// Goal: send.enqueue without the APPEND within 1.3x the floor.
// --small=N (default 200), --large=N (default 20).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "bench_paths.h"
#include "core/background_sync.h"
#include "core/blob_store.h"
#include "core/dispatcher.h"
#include "core/imap_client/draft_sent.h"
#include "core/runtime.h"
#include "imap_bench_account.h"
#include "imap_bench_peers.h"
#include "private_store.h"
#include "dispatcher_invoke.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ic = pimo::imap_client;
using nlohmann::json;

namespace {

// Both counts are set once by main, before the benchmarks run; BM_Small and BM_Large only read
// them.
int g_small = 200;
int g_large = 20;
// Owned by main, which deletes it after the figures are printed. The helpers below dereference it
// unchecked, so they may run only once main has started the peers.
pimo::bench::BenchPeers* g_peers = nullptr;
std::string g_account;
// One port serves the three ways of sending: the floor script, swaks and the account behind
// send.enqueue all get this value, so their figures meet the same server.
int g_starttls_port = 0;
std::string g_ca_bundle;
fs::path g_conf;
fs::path g_work;
// Milliseconds of each send, by figure name.
std::map<std::string, std::vector<double>> g_ms;
// Shared by both sizes and never reset, so no two sends of a run carry the same idempotencyKey:
// with the default counts the small ones take bench-1 to bench-200 and the large ones bench-201 to
// bench-220.
int g_sequence = 0;

constexpr std::size_t kSmall = 100 * 1000;
constexpr std::size_t kLarge = 10 * 1000 * 1000;

using pimo::bench::invoke;

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// A body of ASCII lines that makes the message about `size` bytes.
std::string body_of(std::size_t size) {
  // Each line is 77 bytes with its newline. The loop stops before the line that would reach
  // `size`, so the body is always a little shorter: for 100,000 it holds 1,298 lines, 99,946
  // bytes. A size of 77 or less gives an empty body.
  std::string line(76, 'x');
  line += "\n";
  std::string out;
  out.reserve(size);
  while (out.size() + line.size() < size) out += line;
  return out;
}

// Wraps the text in single quotes, where the shell expands nothing. A single quote inside closes
// the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The request is built before the clock starts; the timed part is the call and the parsing of its
// reply. The first reply that is not ok throws, so a run never mixes failed sends into its
// figures.
void enqueue(const std::string& name, std::size_t size, int count) {
  const std::string body = body_of(size);
  for (int i = 0; i < count; ++i) {
    const json request = {{"accountId", g_account},
                          {"to", json::array({"bob@pimo.test"})},
                          {"subject", "bench " + std::to_string(i)},
                          {"body", body},
                          {"idempotencyKey", "bench-" + std::to_string(++g_sequence)}};
    const auto t = std::chrono::steady_clock::now();
    const auto reply = json::parse(invoke("send.enqueue", request));
    g_ms[name].push_back(ms_since(t));
    if (reply["ok"] != true) throw std::runtime_error("send.enqueue: " + reply.dump().substr(0, 400));
  }
}

// One script process makes all `count` sends and reports its own milliseconds as the JSON array
// "ms". Nothing is timed here, so the wait on the pipe is not a figure.
void floor(const std::string& name, std::size_t size, int count) {
  const std::string command = "python3 " + shell_quote(PIMO_SMTP_FLOOR_SCRIPT) + " 127.0.0.1 " +
                              std::to_string(g_starttls_port) + " " + shell_quote(g_peers->email) + " " +
                              shell_quote(g_peers->password) + " " + shell_quote(g_ca_bundle) + " " +
                              shell_quote(g_work.string()) + " " + std::to_string(size) + " " + std::to_string(count);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("floor: popen");
  std::string out;
  // The output is read to its end before pclose, which waits for the script to exit: a script
  // blocked on a full pipe would never get there. Only stdout arrives here; stderr goes to the
  // terminal.
  std::array<char, 4096> chunk{};
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  if (::pclose(pipe) != 0) throw std::runtime_error("floor script failed: " + out);
  const json figures = json::parse(out);
  for (const json& ms : figures.at("ms")) g_ms[name].push_back(ms.get<double>());
}

bool swaks_installed() { return std::system("command -v swaks > /dev/null 2>&1") == 0; }

// Each sample covers a whole shell command, so the start of the shell and of swaks is part of it,
// unlike in the other two ways of sending.
void swaks(const std::string& name, std::size_t size, int count) {
  const fs::path message = g_work / ("swaks-" + std::to_string(size) + ".eml");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before swaks reads it.
  std::ofstream(message, std::ios::binary) << "Subject: swaks\r\n\r\n" << body_of(size);
  const std::string command = "swaks --silent 2 --server 127.0.0.1 --port " + std::to_string(g_starttls_port) +
                              " --tls --auth PLAIN --auth-user " + shell_quote(g_peers->email) +
                              " --auth-password " + shell_quote(g_peers->password) + " --from " +
                              shell_quote(g_peers->email) + " --to bob@pimo.test --data @" +
                              shell_quote(message.string()) + " > /dev/null 2>&1";
  for (int i = 0; i < count; ++i) {
    const auto t = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("swaks failed");
    g_ms[name].push_back(ms_since(t));
  }
}

// The Sent copy alone: the client's APPEND of a stored message of that size,
// and doveadm save of the same bytes.
void sent_append(const std::string& name, std::size_t size, int count) {
  const std::string bytes = "From: " + g_peers->email + "\r\nSubject: append\r\n\r\n" + body_of(size);
  // The message is stored once, outside the timing, and the same blob is appended `count` times.
  auto stored = pimo::blob_store::store(bytes);
  if (!stored) throw std::runtime_error("blob: " + stored.error());
  const pimo::blob_store::StoredBlob blob{*stored, bytes.size()};
  ic::ImapConnectionRequest request;
  request.host = "127.0.0.1";
  request.port = static_cast<std::uint16_t>(g_peers->port);
  request.login = g_peers->email;
  request.secret = g_peers->password;
  for (int i = 0; i < count; ++i) {
    const auto t = std::chrono::steady_clock::now();
    // The lambda holds its own copies of the request and the blob, and `body` stays alive until
    // the blocking call below has returned.
    std::function<asio::awaitable<ic::ImapResult<void>>()> body = [request, blob] {
      return ic::append_sent_message(request, blob);
    };
    auto appended = pimo::runtime::run_blocking_future<ic::ImapResult<void>>(body);
    g_ms[name].push_back(ms_since(t));
    if (!appended) throw std::runtime_error("append: " + appended.error().message);
  }
  // The same bytes again, fed to doveadm on its standard input. These samples include the start of
  // a process, which the APPEND samples above do not. They go under a name of their own, which
  // main's list of figures must match.
  const fs::path file = g_work / ("save-" + std::to_string(size) + ".eml");
  std::ofstream(file, std::ios::binary) << bytes;
  const std::string command = "doveadm -c " + shell_quote(g_conf.string()) + " save -u " + shell_quote(g_peers->user) +
                              " -m Sent < " + shell_quote(file.string());
  for (int i = 0; i < count; ++i) {
    const auto t = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("doveadm save failed");
    g_ms[name + "_doveadm_save"].push_back(ms_since(t));
  }
}

// Takes a copy because it sorts. The index is p times the last index, rounded to the nearest: for
// 20 samples p95 gives 0.95 * 19 + 0.5 = 18.55, so index 18, the 19th smallest, and p50 gives
// index 10. No samples give 0, which main relies on for figures that were not measured.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

// Sums the samples alone, so the sends per second derived from it leave out the work between
// sends, such as building requests.
double total_s(const std::vector<double>& v) {
  double sum = 0;
  for (double ms : v) sum += ms;
  return sum / 1000.0;
}

void print_figure(const std::string& name) {
  // Looks the name up without inserting it. An absent name and an empty list both count as not
  // measured, as for swaks when it is not installed.
  const auto it = g_ms.find(name);
  if (it == g_ms.end() || it->second.empty()) {
    std::printf("  %-34s not measured\n", name.c_str());
    return;
  }
  const auto& v = it->second;
  std::printf("  %-34s %5zu sends  %8.2f sends/s  p50 %9.2f ms  p95 %9.2f ms\n", name.c_str(), v.size(),
              static_cast<double>(v.size()) / total_s(v), percentile(v, 0.5), percentile(v, 0.95));
}

// The library's own time for this benchmark is the whole batch, floor and peers together; the
// useful figures are the samples in g_ms. A second iteration would add its samples to the same
// lists.
void BM_Small(benchmark::State& state) {
  for (auto _ : state) {
    floor("100KB_floor", kSmall, g_small);
    enqueue("100KB_send_enqueue", kSmall, g_small);
    if (swaks_installed()) swaks("100KB_swaks", kSmall, g_small);
    // At most 50 appends here, by the client and by doveadm each, however many sends were asked
    // for; the large size has no such cap.
    sent_append("100KB_sent_append", kSmall, std::min(g_small, 50));
  }
}

void BM_Large(benchmark::State& state) {
  for (auto _ : state) {
    floor("10MB_floor", kLarge, g_large);
    enqueue("10MB_send_enqueue", kLarge, g_large);
    if (swaks_installed()) swaks("10MB_swaks", kLarge, g_large);
    sent_append("10MB_sent_append", kLarge, g_large);
  }
}

// Returns the first match of a recursive walk, or an empty path when there is none.
fs::path find_conf(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename() == "dovecot.conf") return e.path();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  // The two count options are taken out here and everything else, the program name included, is
  // passed on to the library. A count that is zero, negative or not a number becomes 1.
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--small=", 8) == 0) {
      g_small = std::max(std::atoi(argv[i] + 8), 1);
    } else if (std::strncmp(argv[i], "--large=", 8) == 0) {
      g_large = std::max(std::atoi(argv[i] + 8), 1);
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  g_peers = pimo::bench::start_bench_peers("pimo-smtp-send-bench", 0, "imap,smtp");
  if (!g_peers) {
    std::cerr << "smtp_send_bench: the test peers did not start\n";
    return 1;
  }
  {
    std::ifstream in(g_peers->dir / "peers.json");
    const auto d = json::parse(in);
    g_starttls_port = d["smtp"]["starttls_port"];
    g_ca_bundle = d["ca_bundle"];
  }
  g_conf = find_conf(g_peers->dir);
  // The process id keeps the stores of runs going on at the same time apart.
  g_work = fs::temp_directory_path() / ("pimo-smtp-send-bench-store-" + std::to_string(::getpid()));
  g_account = pimo::bench::add_bench_imap_account(*g_peers, g_work, "smtp_send_bench", g_starttls_port, "starttls");
  if (g_account.empty()) return 1;
  // Done before any benchmark runs; the result stays in a local until main returns.
  auto paused = pimo::background_sync::pause_worker(g_account, false);
  auto reg = [](const char* name, void (*fn)(benchmark::State&)) {
    // A fixed single iteration stops the library from repeating the batch to reach its minimum
    // time.
    benchmark::RegisterBenchmark(name, fn)->Iterations(1)->Unit(benchmark::kSecond);
  };
  reg("sends_100KB", BM_Small);
  reg("sends_10MB", BM_Large);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* size : {"100KB", "10MB"}) {
    const std::string s(size);
    std::printf("%s:\n", size);
    for (const char* figure : {"_send_enqueue", "_floor", "_swaks", "_sent_append", "_sent_append_doveadm_save"})
      print_figure(s + figure);
    if (!swaks_installed()) std::printf("  swaks is not installed: no swaks figure\n");
    // A size left out by a benchmark filter has no samples: these lookups then add empty lists,
    // the medians are 0 and both ratios print as 0.00.
    const double send = percentile(g_ms[s + "_send_enqueue"], 0.5);
    const double append = percentile(g_ms[s + "_sent_append"], 0.5);
    const double floor_ms = percentile(g_ms[s + "_floor"], 0.5);
    // The second ratio subtracts one median from another, as sends and appends are separate runs
    // with no pairs to subtract. With a send of 30 ms, an append of 10 ms and a floor of 16 ms, it
    // prints 1.88 and 1.25.
    std::printf("  p50 ratio to the floor: %.2f with the Sent APPEND, %.2f without it (goal <= 1.3)\n",
                floor_ms > 0 ? send / floor_ms : 0.0, floor_ms > 0 ? (send - append) / floor_ms : 0.0);
  }
  delete g_peers;
  fs::remove_all(g_work);
  return 0;
}
