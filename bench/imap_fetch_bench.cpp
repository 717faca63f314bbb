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

#include "bench_paths.h"
#include "imap_corpus.h"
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

struct Peers {
  fs::path dir;
  int port = 0;
  std::string user, password;
  ~Peers() {
    if (!dir.empty()) {
      std::string stop = "python3 '" + std::string(PIMO_PEERS_SCRIPT) + "' stop --dir '" + dir.string() + "'";
      (void)std::system(stop.c_str());
      fs::remove_all(dir);
    }
  }
};

std::size_t g_messages = 100000;
Peers* g_peers = nullptr;
std::string g_recorded;  // the FETCH answer as the anchor received it
double g_anchor_s = 0, g_engine_s = 0, g_parser_s = 0;

void chown_tree(const fs::path& root, uid_t uid, gid_t gid) {
  (void)::chown(root.c_str(), uid, gid);
  for (const auto& e : fs::recursive_directory_iterator(root)) (void)::chown(e.path().c_str(), uid, gid);
}

bool start_peers() {
  auto dir = fs::temp_directory_path() / ("pimo-imap-bench-" + std::to_string(::getpid()));
  std::string start = "python3 '" + std::string(PIMO_PEERS_SCRIPT) + "' start --dir '" + dir.string() +
                      "' --peers imap > /dev/null";
  if (std::system(start.c_str()) != 0) return false;
  g_peers = new Peers;
  g_peers->dir = dir;
  std::ifstream in(dir / "peers.json");
  auto d = nlohmann::json::parse(in);
  g_peers->port = d["imap"]["tls_port"];
  g_peers->user = d["users"][0]["name"];
  g_peers->password = d["users"][0]["password"];
  ::setenv("SSL_CERT_FILE", d["ca_bundle"].get<std::string>().c_str(), 1);
  // The corpus, before the user's first login.
  fs::path mail = fs::path(d["imap"]["mail_dir"].get<std::string>());
  fs::path maildir = mail / g_peers->user / "Maildir";
  for (auto sub : {"cur", "new", "tmp"}) fs::create_directories(maildir / sub);
  for (std::size_t i = 1; i <= g_messages; ++i) {
    auto text = pimo::bench::corpus_message(i);
    auto name = std::to_string(1796000000 + i) + ".M" + std::to_string(i) + "P1.bench,S=" + std::to_string(text.size()) + ":2,S";
    std::ofstream(maildir / "cur" / name, std::ios::binary) << text;
  }
  struct stat st {};
  ::stat(mail.c_str(), &st);
  chown_tree(mail / g_peers->user, st.st_uid, st.st_gid);
  return true;
}

// The anchor: raw bytes to the tagged OK.
std::size_t raw_fetch(std::string* keep) {
  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.set_default_verify_paths();
  ctx.set_verify_mode(asio::ssl::verify_peer);
  asio::ssl::stream<tcp::socket> s(io, ctx);
  s.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), g_peers->port));
  SSL_set1_host(s.native_handle(), "127.0.0.1");
  s.handshake(asio::ssl::stream_base::client);
  std::string buf;
  char chunk[64 * 1024];
  // Reads until a line that starts with `tag`; gives the end of that line.
  auto until = [&](const std::string& tag) {
    std::size_t line = 0;
    while (true) {
      auto nl = buf.find("\r\n", line);
      if (nl != std::string::npos) {
        if (buf.compare(line, tag.size(), tag) == 0) return nl + 2;
        line = nl + 2;
        continue;
      }
      boost::system::error_code ec;
      auto n = s.read_some(asio::buffer(chunk), ec);
      if (ec) throw std::runtime_error("raw reader: " + ec.message());
      buf.append(chunk, n);
    }
  };
  until("* OK ");
  buf.clear();
  std::string login = "a1 LOGIN \"" + g_peers->user + "\" \"" + g_peers->password + "\"\r\n";
  asio::write(s, asio::buffer(login));
  until("a1 ");
  buf.clear();
  asio::write(s, asio::buffer(std::string("a2 SELECT INBOX\r\n")));
  until("a2 ");
  buf.clear();
  asio::write(s, asio::buffer(std::string("a3 ") + kFetch + "\r\n"));
  auto end = until("a3 OK");
  std::size_t total = end;
  if (keep) *keep = buf.substr(0, end);
  boost::system::error_code ec;
  asio::write(s, asio::buffer(std::string("a4 LOGOUT\r\n")), ec);
  return total;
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
  if (!start_peers()) {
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
