// Storing and proving whole messages against the Dovecot of the test peers
// over loopback TLS, each beside a raw anchor on one connection in the same
// run:
//   - append_sent_message of a 40 MiB blob (integrity check of the blob file,
//     Sent lookup, APPEND streamed from the proven file) beside a raw
//     APPEND of the same file's bytes (goal: at most 1.2x the anchor; memory
//     bounded by the 65,536-byte literal buffer: the peak RSS growth of the
//     call is reported);
//   - fetch_draft_source of 16 Drafts of 4 MiB (size proof, 1 MiB ranges,
//     spooled and mapped) beside a raw UID FETCH <set> (BODY.PEEK[]) read to
//     its tagged OK (goal: at most 1.5x the anchor).
#include <benchmark/benchmark.h>
#include <fcntl.h>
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
#include "core/blob_store.h"
#include "core/imap_client/draft_sent.h"
#include "core/imap_client/draft_source.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/selection.h"
#include "core/runtime.h"
#include "imap_bench_peers.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ic = pimo::imap_client;
using tcp = asio::ip::tcp;

namespace {

using pimo::bench::peak_rss_kb;
using pimo::bench::reset_peak_rss;

constexpr std::size_t kSentSize = 40ull * 1024 * 1024;
constexpr std::size_t kDraftSize = 4ull * 1024 * 1024;
// The fetch benchmark checks its total against kDraftSize * kDrafts, 16 * 4,194,304 = 67,108,864
// bytes. The benchmark names in main spell the sizes and the count out as text, so a change here
// has to be made there too.
constexpr int kDrafts = 16;

// Owns the running peers and their folder. The stop command finds the peers through the folder, so
// it runs before the folder is removed.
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

// Set by setup() before the first connection, since Raw and request() read the port and login from
// it.
Peers* g_peers = nullptr;
pimo::blob_store::StoreContext g_store;
pimo::blob_store::StoredBlob g_blob;
std::vector<std::uint32_t> g_draft_uids;
std::uint32_t g_drafts_validity = 0;
// Seconds of the latest iteration: each pass overwrites its value, so the closing summary compares
// last iterations, not the means the benchmark library reports.
double g_raw_append_s = 0, g_append_s = 0, g_raw_fetch_s = 0, g_drafts_s = 0;
// The largest growth over the iterations; it stays at -1 when append_sent_message was not run.
long g_rss_growth_kb = -1;

// A message of exactly `size` bytes: a header block and 76-column lines.
std::string message_of(std::size_t size, const std::string& id) {
  // The header must fit in `size`, because the padding below is an unsigned subtraction. For
  // "sent" the header takes 80 bytes; 537,730 lines of 78 bytes follow, and 20 bytes of 'c' bring
  // the total to 41,943,040.
  std::string m = "Message-ID: <" + id + "@bench.example>\r\nSubject: bench " + id + "\r\nFrom: a@bench.example\r\n\r\n";
  std::string line(76, 'b');
  line += "\r\n";
  while (m.size() + line.size() <= size) m += line;
  m += std::string(size - m.size(), 'c');
  return m;
}


// A blocking IMAP client on one TLS connection, logged in once constructed. `io` and `ctx` stand
// before `s` because the stream is built from them. `buf` carries bytes received but not yet
// consumed from one call to the next.
struct Raw {
  asio::io_context io;
  asio::ssl::context ctx{asio::ssl::context::tls_client};
  asio::ssl::stream<tcp::socket> s{io, ctx};
  std::string buf;
  Raw() {
    // OpenSSL's default paths honour SSL_CERT_FILE, which setup() points at the peers' CA bundle;
    // without it the handshake would fail verification.
    ctx.set_default_verify_paths();
    s.set_verify_mode(asio::ssl::verify_peer);
    s.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), g_peers->port));
    // The expected host has to be set before the handshake, as the certificate is checked during
    // it.
    SSL_set1_host(s.native_handle(), "127.0.0.1");
    s.handshake(asio::ssl::stream_base::client);
    until("* OK ");
    send("a1 LOGIN \"" + g_peers->user + "\" \"" + g_peers->password + "\"\r\n");
    until("a1 OK");
  }
  void send(const std::string& text) { asio::write(s, asio::buffer(text)); }
  // Reads until a line that starts with `prefix`; gives the bytes read.
  std::size_t until(const std::string& prefix) {
    // Offset of the line being examined. With "* 1 EXISTS\r\na2 OK done\r\n" and the prefix "a2
    // OK", the first line moves it to 12, the second matches, and 24 bytes are erased and
    // returned. An unfinished line stays in `buf` and is searched again after the next read, so a
    // CRLF split between two reads is still found.
    std::size_t line = 0;
    char chunk[64 * 1024];
    while (true) {
      auto nl = buf.find("\r\n", line);
      if (nl != std::string::npos) {
        if (buf.compare(line, prefix.size(), prefix) == 0) {
          auto total = nl + 2;
          buf.erase(0, total);
          return total;
        }
        line = nl + 2;
        continue;
      }
      boost::system::error_code ec;
      auto n = s.read_some(asio::buffer(chunk), ec);
      if (ec) throw std::runtime_error("raw reader: " + ec.message());
      buf.append(chunk, n);
    }
  }
  // Counts bytes to the line that starts with `prefix`, keeping nothing but
  // the unfinished tail (literals are skipped by their announced size).
  std::size_t drain_until(const std::string& prefix) {
    std::size_t total = 0;
    char chunk[64 * 1024];
    std::uint64_t skip = 0;
    while (true) {
      // While a literal is outstanding its bytes are dropped unread, so message text cannot be
      // taken for a response line. One literal usually spans many reads, and `skip` carries the
      // remainder over.
      if (skip) {
        auto take = std::min<std::uint64_t>(skip, buf.size());
        buf.erase(0, take);
        skip -= take;
        total += take;
      }
      if (!skip) {
        auto nl = buf.find("\r\n");
        if (nl != std::string::npos) {
          std::string line = buf.substr(0, nl);
          buf.erase(0, nl + 2);
          total += nl + 2;
          if (line.compare(0, prefix.size(), prefix) == 0) return total;
          // A line ending in "{4194304}" announces that many literal bytes right after its CRLF;
          // strtoull stops at the brace. What follows the literal, such as the closing parenthesis
          // of the FETCH, is then read as an ordinary line.
          if (!line.empty() && line.back() == '}') skip = std::strtoull(line.c_str() + line.rfind('{') + 1, nullptr, 10);
          continue;
        }
      }
      // Reached when the literal is not yet complete or no whole line is buffered; either way more
      // bytes are needed.
      boost::system::error_code ec;
      auto n = s.read_some(asio::buffer(chunk), ec);
      if (ec) throw std::runtime_error("raw reader: " + ec.message());
      buf.append(chunk, n);
    }
  }
  ~Raw() {
    // The error code overload keeps a connection that is already gone from throwing out of the
    // destructor. The answer to LOGOUT is not awaited.
    boost::system::error_code ec;
    asio::write(s, asio::buffer(std::string("z LOGOUT\r\n")), ec);
  }
};

ic::ImapConnectionRequest request() {
  return {"127.0.0.1", static_cast<std::uint16_t>(g_peers->port), false, false, g_peers->user, g_peers->password};
}

// Opens a connection of its own, so connect, handshake and login count in the anchor's time. The
// descriptor stays the caller's and is rewound before reading, which lets the iterations share
// one.
void raw_append(const std::string& mailbox, int fd, std::size_t size, const std::string& flags) {
  Raw r;
  r.send("a2 APPEND \"" + mailbox + "\" (" + flags + ") {" + std::to_string(size) + "}\r\n");
  // The literal is a synchronizing one: the server has to answer with "+" before the message bytes
  // may be sent.
  r.until("+");
  std::vector<char> chunk(65'536);
  ::lseek(fd, 0, SEEK_SET);
  std::size_t left = size;
  while (left) {
    auto n = ::read(fd, chunk.data(), std::min(left, chunk.size()));
    // The server was promised exactly `size` bytes, so a source that ends early cannot complete
    // the command.
    if (n <= 0) throw std::runtime_error("raw append: short source");
    asio::write(r.s, asio::buffer(chunk.data(), static_cast<std::size_t>(n)));
    left -= static_cast<std::size_t>(n);
  }
  // This CRLF ends the APPEND command; it is not part of the message.
  r.send("\r\n");
  r.until("a2 OK");
}

bool setup() {
  auto dir = fs::temp_directory_path() / ("pimo-append-bench-" + std::to_string(::getpid()));
  std::string start = "python3 '" + std::string(PIMO_PEERS_SCRIPT) + "' start --dir '" + dir.string() +
                      "' --peers imap > /dev/null";
  if (std::system(start.c_str()) != 0) return false;
  // Created after the start command succeeded, so that its destructor has peers to stop.
  g_peers = new Peers;
  g_peers->dir = dir;
  std::ifstream in(dir / "peers.json");
  auto d = nlohmann::json::parse(in);
  g_peers->port = d["imap"]["tls_port"];
  g_peers->user = d["users"][0]["name"];
  g_peers->password = d["users"][0]["password"];
  ::setenv("SSL_CERT_FILE", d["ca_bundle"].get<std::string>().c_str(), 1);

  // The Sent source as a blob file in a private store.
  g_store.root = dir / "blobs";
  // The blob is put by hand at the path derived from its digest, where the benchmarks look it up
  // again.
  auto bytes = message_of(kSentSize, "sent");
  auto digest = pimo::blob_store::sha256_hex(bytes);
  auto path = pimo::blob_store::fanout_path(g_store.root, digest);
  fs::create_directories(path.parent_path());
  // Walks up from the blob's folder and stops at the parent of the store root, so the root itself
  // also gets mode 0700.
  for (auto p = path.parent_path(); p != g_store.root.parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0700);
  { std::ofstream(path, std::ios::binary) << bytes; }
  ::chmod(path.c_str(), 0600);
  g_blob = {digest, bytes.size()};

  // Sixteen Drafts of 4 MiB, stored with the raw APPEND.
  auto tmp = dir / "draft.eml";
  for (int i = 0; i < kDrafts; ++i) {
    { std::ofstream(tmp, std::ios::binary) << message_of(kDraftSize, "draft-" + std::to_string(i)); }
    int fd = ::open(tmp.c_str(), O_RDONLY);
    raw_append("Drafts", fd, kDraftSize, "\\Draft");
    ::close(fd);
    // The UIDs are assumed, not read from the server: Drafts starts empty in a fresh folder, and
    // sixteen appends in a row get 1 to 16.
    g_draft_uids.push_back(static_cast<std::uint32_t>(i + 1));
  }
  // UIDs hold only under the mailbox's UIDVALIDITY, so it is read once here and handed to the
  // later selection. IMAP allows no zero value, which leaves 0 free to mean failure.
  g_drafts_validity = pimo::runtime::run_blocking_future<std::uint32_t>([]() -> asio::awaitable<std::uint32_t> {
    auto c = co_await ic::acquire_connection(request());
    if (!c) co_return 0;
    const ic::StepTexts texts{"EXAMINE", "EXAMINE timed out", std::nullopt};
    auto a = co_await ic::select_for_step(*c->session, "Drafts", true, texts);
    co_await ic::logout_best_effort(std::move(*c));
    co_return a ? a->uid_validity.value_or(0) : 0;
  });
  return g_drafts_validity != 0;
}

void BM_RawAppend(benchmark::State& state) {
  auto path = pimo::blob_store::fanout_path(g_store.root, g_blob.sha256);
  int fd = ::open(path.c_str(), O_RDONLY);
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    raw_append("Sent", fd, g_blob.size_bytes, "\\Seen");
    g_raw_append_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(g_blob.size_bytes * state.iterations()));
}

void BM_AppendSent(benchmark::State& state) {
  for (auto _ : state) {
    reset_peak_rss();
    // Taken after the reset, so the difference below covers the peak of this call and not that of
    // building the 40 MiB message in setup().
    auto before = peak_rss_kb();
    auto t = std::chrono::steady_clock::now();
    auto r = pimo::runtime::run_blocking_future<ic::ImapResult<void>>(
        []() { return ic::append_sent_message(request(), g_blob, g_store); });
    g_append_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    g_rss_growth_kb = std::max(g_rss_growth_kb, peak_rss_kb() - before);
    if (!r) state.SkipWithError(r.error().display().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(g_blob.size_bytes * state.iterations()));
  state.counters["peak_rss_growth_kb"] = static_cast<double>(g_rss_growth_kb);
}

void BM_RawDraftFetch(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    Raw r;
    r.send("a2 EXAMINE \"Drafts\"\r\n");
    r.until("a2 OK");
    std::string set;
    for (auto uid : g_draft_uids) set += (set.empty() ? "" : ",") + std::to_string(uid);
    r.send("a3 UID FETCH " + set + " (BODY.PEEK[])\r\n");
    // The count includes the response lines around the literals, so it is slightly above the 64
    // MiB of message data.
    bytes = r.drain_until("a3 OK");
    g_raw_fetch_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

void BM_FetchDraftSource(benchmark::State& state) {
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    auto r = pimo::runtime::run_blocking_future<ic::ImapResult<std::size_t>>(
        []() -> asio::awaitable<ic::ImapResult<std::size_t>> {
          auto c = co_await ic::acquire_connection(request());
          if (!c) co_return std::unexpected(c.error());
          // Selecting with the recorded UIDVALIDITY ties the UIDs to the mailbox state they were
          // stored under.
          auto selected = co_await ic::select_draft_mailbox(*c->session, "Drafts", "Draft proof", g_drafts_validity, true);
          if (!selected) co_return std::unexpected(selected.error());
          auto remotes = co_await ic::fetch_draft_source(*c->session, g_draft_uids, g_store);
          if (!remotes) co_return std::unexpected(remotes.error());
          // Sizes are summed while the sources are alive; just the total leaves the coroutine.
          std::size_t total = 0;
          for (const auto& d : *remotes) total += d.source.size();
          co_await ic::logout_best_effort(std::move(*c));
          co_return total;
        });
    g_drafts_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    // The error is tested first, as the total exists only on success. A short total also fails the
    // benchmark, since a partial fetch would look fast.
    if (!r) state.SkipWithError(r.error().display().c_str());
    else if (*r != kDraftSize * kDrafts) state.SkipWithError("not every source was fetched");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(kDraftSize * kDrafts * state.iterations()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!setup()) {
    std::cerr << "imap_append_bench: the test peers or the corpus did not come up\n";
    return 1;
  }
  // Three fixed iterations keep the library from choosing a count of its own for transfers this
  // large. Each anchor is registered just before the call it is compared with.
  benchmark::RegisterBenchmark("imap_append/raw_append_40MiB", BM_RawAppend)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("imap_append/append_sent_message_40MiB", BM_AppendSent)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("imap_append/raw_fetch_16x4MiB", BM_RawDraftFetch)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("imap_append/fetch_draft_source_16x4MiB", BM_FetchDraftSource)->Iterations(3)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  // A ratio has meaning only if both of its benchmarks ran; one left out by a filter leaves its
  // seconds at 0.
  std::printf("append: raw %.3f s, append_sent_message %.3f s = %.2fx (peak RSS growth %ld KiB); "
              "drafts: raw %.3f s, fetch_draft_source %.3f s = %.2fx\n",
              g_raw_append_s, g_append_s, g_append_s / g_raw_append_s, g_rss_growth_kb, g_raw_fetch_s, g_drafts_s,
              g_drafts_s / g_raw_fetch_s);
  std::fflush(stdout);
  benchmark::Shutdown();
  // A plain pointer gets no cleanup at exit, so this delete is what stops the peers and removes
  // their folder, after the last benchmark has used them.
  delete g_peers;
  return 0;
}
