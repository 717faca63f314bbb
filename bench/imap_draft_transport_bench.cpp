// The IMAP draft transport against the Dovecot of the test peers over
// loopback TLS, each figure beside its floor measured in the same run:
//   - append of a 64 KiB and of a 40 MiB draft blob beside the least any
//     implementation must do: the blob opened and its SHA-256 verified, the
//     "pimo-draft-raw-v1" hash and the header block read (one pass each),
//     then on one new TLS connection LOGIN, SELECT, CAPABILITY, the APPEND
//     with its literal and LOGOUT, driven by a raw client on the session
//     engine, the two in turns (goal: at most 1.2x; the peak RSS growth of
//     the 40 MiB append is reported). Dovecot's own figures for the same file are printed for
//     orientation: `doveadm save -m Drafts` (local delivery, no network) and
//     `curl --upload-file` (one connection APPEND);
//   - the Drafts walk with scan_window over 1,000 drafts at UIDs up to
//     50,000: the connections of one walk (Dovecot's logins, expected
//     ceil(1000/16) = 63) and its wall time beside as many connections each
//     with one UID SEARCH and one FETCH of the proven bodies.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_paths.h"
#include "core/blob_store.h"
#include "core/imap_client/draft_source.h"
#include "core/imap_client/opening.h"
#include "core/imap_client/step_commands.h"
#include "core/imap_draft_sync/transport.h"
#include "core/runtime.h"
#include "imap_bench_peers.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ic = pimo::imap_client;
namespace ids = pimo::imap_draft_sync;
using pimo::bench::BenchPeers;
using pimo::bench::peak_rss_kb;
using pimo::bench::reset_peak_rss;

namespace {

constexpr std::size_t kSmall = 64 * 1024;
constexpr std::size_t kLarge = 40ull * 1024 * 1024;
constexpr std::uint32_t kWalkDrafts = 1000;
// Divides evenly by kWalkDrafts, so the drafts sit 50 UIDs apart and the last one lands exactly on
// this UID. Both walks also use it as the upper end of their range.
constexpr std::uint32_t kWalkLastUid = 50'000;

// What one append needs on either side: the digest and size that name the blob in the store, the
// Message-ID the header check expects, and the tagged raw hash. The path serves only Dovecot's
// tools, which read the file directly.
struct Draft {
  pimo::blob_store::StoredBlob blob;
  std::string message_id;
  std::string raw_hash;
  fs::path path;
};

BenchPeers* g_peers = nullptr;
pimo::blob_store::StoreContext g_store;
Draft g_small, g_large;
fs::path g_conf;
// Stays -1 until a large append has run, then holds the largest growth seen over the iterations.
long g_rss_growth_kb = -1;
// Overwritten by each iteration of the walk benchmarks, so the summary shows the count of the last
// one.
std::uint32_t g_walk_connections = 0, g_floor_connections = 0;
// Mean seconds per iteration of each figure.
std::map<std::string, double> g_seconds;
// Adds this run's share of the mean: with 6 iterations of 0.3 s each, six additions of 0.05 give
// 0.3. This holds only while each benchmark has a fixed Iterations() count and runs once; trial
// runs or repetitions would add further means under the same key.
void record(const char* key, std::chrono::steady_clock::time_point start, const benchmark::State& state) {
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto n = static_cast<double>(state.max_iterations);
  g_seconds[key] += s / n;
}

// Gives a message of exactly `size` bytes. The 64 KiB draft has 108 bytes of headers, then 838
// lines of 78 bytes (65,364), which leaves 64 bytes for the closing line.
std::string draft_of(std::size_t size, const std::string& id) {
  std::string m = "Message-ID: <" + id + ">\r\nSubject: bench " + id + "\r\nFrom: a@bench.example\r\n\r\n";
  std::string line(76, 'b');
  line += "\r\n";
  while (m.size() + line.size() <= size) m += line;
  // Fills the remainder: 62 times 'c' and a CRLF in the 64 KiB case. The count is unsigned, so at
  // least two bytes must be left for the CRLF.
  m += std::string(size - m.size() - 2, 'c') + "\r\n";
  return m;
}


// Reads g_peers at each call, so it can be used only after setup() has started the peers. The raw
// floor client takes the `connection` member of the same value, so both sides log in alike.
ids::ImapDraftAccess access() {
  return {{"127.0.0.1", static_cast<std::uint16_t>(g_peers->port), false, false, g_peers->user, g_peers->password}};
}

// Counts the logins of the bench user in the whole log so far. Callers take the difference of two
// counts, and call it outside the span they time because it rereads the file from the start.
int logins() {
  std::ifstream in(g_peers->imap_log);
  std::string line;
  int n = 0;
  const std::string needle = "Login: user=<" + g_peers->user + ">";
  while (std::getline(in, line))
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

// Puts the blob where the store looks for it, at the fan-out path of its own SHA-256, without
// going through a store write call. g_store.root must be set before.
Draft stored_draft(std::size_t size, const std::string& id) {
  auto bytes = draft_of(size, id);
  auto digest = pimo::blob_store::sha256_hex(bytes);
  auto path = pimo::blob_store::fanout_path(g_store.root, digest);
  fs::create_directories(path.parent_path());
  // Climbs from the blob's directory up to and including the store root, making each level
  // owner-only whatever the umask gave. It ends only because the path lies beneath the root.
  for (auto p = path.parent_path(); p != g_store.root.parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0700);
  { std::ofstream(path, std::ios::binary) << bytes; }
  ::chmod(path.c_str(), 0600);
  // The raw hash covers the same bytes as the digest but under its own tag, so the two values
  // differ and each is proven by a separate pass.
  return {{digest, bytes.size()}, id, pimo::blob_store::tagged_digest_hex(ic::kDraftRawHashTag, {bytes}), path};
}

// 1,000 drafts in the Drafts maildir at UIDs 50, 100, ... 50,000, written
// with their UID list before the first login.
void write_walk_drafts() {
  // Maildir++ layout: a subfolder is a directory with a leading dot inside the user's Maildir,
  // marked by a `maildirfolder` file.
  fs::path box = g_peers->mail_dir / g_peers->user / "Maildir" / ".Drafts";
  for (auto sub : {"cur", "new", "tmp"}) fs::create_directories(box / sub);
  std::ofstream list(box / "dovecot-uidlist", std::ios::binary);
  // Header of the UID list: format 3, the UID validity and the next free UID, 50,001. Drafts the
  // append benchmarks add to this mailbox therefore get UIDs above the walk's range and do not
  // change its count of 1,000.
  list << "3 V1700000000 N" << kWalkLastUid + 1 << "\n";
  for (std::uint32_t i = 1; i <= kWalkDrafts; ++i) {
    const auto uid = i * (kWalkLastUid / kWalkDrafts);
    auto text = draft_of(1024, "walk-" + std::to_string(i) + "@bench.example");
    // Maildir keeps LF line ends; Dovecot serves them as CRLF.
    std::string lf;
    for (char c : text)
      if (c != '\r') lf += c;
    // The name in the list must match the file name without its flag suffix; a file Dovecot does
    // not find in the list would get a new UID. The suffix ":2,D" sets the draft flag.
    auto base = std::to_string(1796000000 + i) + ".M" + std::to_string(i) + "P2.bench";
    std::ofstream(box / "cur" / (base + ":2,D"), std::ios::binary) << lf;
    list << uid << " :" << base << "\n";
  }
  // Flushes the list to disk now, as the stream itself lives until the function returns.
  list.close();
  std::ofstream(box / "maildirfolder");
  struct stat st {};
  ::stat(g_peers->mail_dir.c_str(), &st);
  // The bench process created these files, so they are handed to the owner of the mail directory,
  // under whom Dovecot must be able to read and update them.
  pimo::bench::chown_tree(g_peers->mail_dir / g_peers->user, st.st_uid, st.st_gid);
}

template <class T>
T run(std::function<asio::awaitable<T>()> body) {
  // Blocks the calling thread until the coroutine has given its result, which is why the lambdas
  // passed in may capture the caller's locals by reference.
  return pimo::runtime::run_blocking_future<T>(std::move(body));
}

// ---- The floor, on the session engine alone ----

asio::awaitable<bool> floor_append(const Draft& d) {
  // Local proof: integrity, raw hash, headers: one pass each.
  auto file = pimo::blob_store::open_validated(g_store, d.blob.sha256, d.blob.size_bytes, ic::kDraftMessageLimit);
  if (!file) co_return false;
  if (!ic::validate_draft_file_raw_hash(file->fd, d.raw_hash)) co_return false;
  if (!ic::validate_draft_file_headers(file->fd, d.message_id)) co_return false;
  auto session = co_await ic::open_session(access().connection);
  if (!session) co_return false;
  auto& s = **session;
  if (!co_await s.run(ic::CommandLine("SELECT").string("Drafts"))) co_return false;
  if (!co_await s.run(ic::CommandLine("CAPABILITY"))) co_return false;
  ic::CommandLine append("APPEND");
  // The literal's size goes out with the command and is binding: the server takes exactly that
  // many bytes as the message.
  append.raw("\"Drafts\"").raw("(\\Draft)").raw("{" + std::to_string(d.blob.size_bytes) + "}");
  auto tag = co_await s.send(append);
  if (!tag) co_return false;
  // The message may follow only once the server has sent its continuation; other responses that
  // arrive before it are passed over.
  while (true) {
    auto r = co_await s.read_response({});
    if (!r || !*r) co_return false;
    if (std::holds_alternative<ic::Continuation>(**r)) break;
  }
  // A fixed 64 KiB buffer keeps the memory use independent of the draft's size; with full reads
  // the 40 MiB draft takes 640 rounds.
  std::vector<char> buffer(65'536);
  for (std::uint64_t left = d.blob.size_bytes; left > 0;) {
    // Reads from the descriptor's current offset, so the checks above must leave it at the start
    // of the file. A file that ends early fails here, since the server would go on waiting for the
    // announced bytes.
    auto n = ::read(file->fd, buffer.data(), std::min<std::uint64_t>(left, buffer.size()));
    if (n <= 0) co_return false;
    if (!co_await s.write_buffer(asio::buffer(buffer.data(), static_cast<std::size_t>(n)))) co_return false;
    left -= static_cast<std::uint64_t>(n);
  }
  // Ends the APPEND command line; these two bytes are not part of the literal's size.
  if (!co_await s.write_raw("\r\n")) co_return false;
  if (!co_await s.complete(*tag, {}, {})) co_return false;
  co_return static_cast<bool>(co_await ic::send_logout(s));
}

// One window of the floor's walk: the UIDs found from `first`, the first 16
// of them fetched whole; gives the next first UID (0 at the end).
asio::awaitable<std::uint32_t> floor_window(std::uint32_t first) {
  // One connection per window, so the number of windows can be read from Dovecot's log as logins.
  auto session = co_await ic::open_session(access().connection);
  if (!session) co_return 0;
  auto& s = **session;
  if (!co_await s.run(ic::CommandLine("EXAMINE").string("Drafts"))) co_return 0;
  std::vector<std::uint32_t> found;
  // Returning true claims a response as data of this command. The numbers are appended because
  // they may come in more than one SEARCH response.
  const ic::Session::DataReader search = [&found](ic::Response& r) {
    if (auto* d = std::get_if<ic::SearchData>(&r)) {
      found.insert(found.end(), d->numbers.begin(), d->numbers.end());
      return true;
    }
    return false;
  };
  ic::CommandLine line("UID");
  // The range always runs to the last UID, so the first window is told of all 1,000 drafts and the
  // later ones of 16 fewer each time, though only 16 are fetched.
  line.atom("SEARCH").raw("UID " + std::to_string(first) + ":" + std::to_string(kWalkLastUid));
  if (!co_await s.run(line, search, ic::CommandLimits::with_literal(64 * 1024, ic::kSearchLineCap))) co_return 0;
  // The cut below must keep the lowest UIDs, as the next window starts after the highest one kept;
  // a server need not give them in order.
  std::sort(found.begin(), found.end());
  // Strictly more: when exactly 16 or fewer remain, this is the last window. 1,000 drafts make 62
  // full windows and a 63rd with 8.
  const bool more = found.size() > ids::kScanWindowProofs;
  if (more) found.resize(ids::kScanWindowProofs);
  if (!found.empty()) {
    const ic::Session::DataReader bodies = [](ic::Response& r) { return std::holds_alternative<ic::FetchData>(r); };
    ic::CommandLine fetch("UID");
    fetch.atom("FETCH").raw(ic::uid_set_text(found)).raw("(UID RFC822.SIZE BODY.PEEK[])");
    if (!co_await s.run(fetch, bodies, ic::CommandLimits::with_literal(ic::kDraftMessageLimit))) co_return 0;
  }
  (void)co_await ic::send_logout(s);
  // The first window keeps UIDs 50 to 800 and gives 801. With nothing found `more` is false, so
  // back() is not reached on an empty list.
  co_return more ? found.back() + 1 : 0;
}

// ---- Benchmarks ----

// Ours and the floor in turns within one benchmark (the order swapped every
// iteration), so that the machine's drift falls on both alike.
void append_pair(benchmark::State& state, const Draft* d, const char* ours_key, const char* floor_key) {
  ids::ProductionImapDraftTransport transport(g_store);
  std::uint32_t validity = 0;
  {
    // The append call needs the mailbox's UID validity. It is learned once here, ahead of the
    // loop, so its connection is in none of the timings.
    auto info = run<ids::DraftResult<std::optional<ids::DraftsMailboxInfo>>>(
        [&]() { return transport.inspect(access(), true); });
    if (!info || !*info) return state.SkipWithError("Drafts discovery failed");
    validity = (*info)->uid_validity;
  }
  auto ours = [&]() {
    // Without the reset, the peak of an earlier iteration or of setup would hide the growth of
    // this append. It comes before the clock starts.
    reset_peak_rss();
    const auto before = peak_rss_kb();
    auto t = std::chrono::steady_clock::now();
    auto r = run<ids::DraftWriteResult>([&]() {
      return transport.append(access(), "Drafts", validity, d->blob, d->message_id, d->raw_hash);
    });
    record(ours_key, t, state);
    if (d == &g_large) g_rss_growth_kb = std::max(g_rss_growth_kb, peak_rss_kb() - before);
    if (!r) state.SkipWithError(r.error().error.display().c_str());
  };
  auto floor = [&]() {
    auto t = std::chrono::steady_clock::now();
    auto ok = run<bool>([d]() { return floor_append(*d); });
    record(floor_key, t, state);
    if (!ok) state.SkipWithError("floor APPEND failed");
  };
  // The first iteration runs floor then ours, the second ours then floor. The registered counts of
  // 30 and 6 are even, so each side goes first equally often.
  bool floor_first = true;
  for (auto _ : state) {
    if (floor_first) floor();
    ours();
    if (!floor_first) floor();
    floor_first = !floor_first;
  }
  // Each iteration uploads the draft twice, once per side. The library's own time covers both
  // together, so the separate figures come from record().
  state.SetBytesProcessed(static_cast<std::int64_t>(2 * d->blob.size_bytes * state.iterations()));
  state.counters["ours_ms"] = g_seconds[ours_key] * 1e3;
  state.counters["floor_ms"] = g_seconds[floor_key] * 1e3;
  if (d == &g_large) state.counters["peak_rss_growth_kb"] = static_cast<double>(g_rss_growth_kb);
}

// Dovecot's own tools, for orientation.
void append_dovecot(benchmark::State& state, const Draft* d, bool local, const char* key) {
  // Built once outside the timed loop. The figures still include starting a shell and the tool.
  // Only the curl form reads SSL_CERT_FILE, which must then be set.
  std::string command =
      local ? "doveadm -c '" + g_conf.string() + "' save -u '" + g_peers->user + "' -m Drafts < '" + d->path.string() + "'"
            : "curl -s --cacert '" + std::string(std::getenv("SSL_CERT_FILE")) + "' --upload-file '" + d->path.string() + "' --user '" + g_peers->user + ":" + g_peers->password +
                  "' 'imaps://127.0.0.1:" + std::to_string(g_peers->port) + "/Drafts' > /dev/null";
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("Dovecot's tool failed");
    record(key, t, state);
  }
}

void BM_Walk(benchmark::State& state) {
  ids::ProductionImapDraftTransport transport(g_store);
  auto info = run<ids::DraftResult<std::optional<ids::DraftsMailboxInfo>>>(
      [&]() { return transport.inspect(access(), false); });
  if (!info || !*info) return state.SkipWithError("Drafts discovery failed");
  const auto validity = (*info)->uid_validity;
  for (auto _ : state) {
    const int before = logins();
    std::size_t proofs = 0;
    auto t = std::chrono::steady_clock::now();
    // Each window says how far it has covered, and the next starts one UID later. Once 50,000 is
    // covered, `first` becomes 50,001 and the walk ends.
    for (std::uint32_t first = 1; first <= kWalkLastUid;) {
      auto w = run<ids::DraftResult<ids::DraftScanWindow>>(
          [&]() { return transport.scan_window(access(), "Drafts", validity, first, kWalkLastUid); });
      if (!w) return state.SkipWithError(w.error().display().c_str());
      proofs += w->proofs.size();
      first = w->covered_through + 1;
    }
    record("walk", t, state);
    g_walk_connections = static_cast<std::uint32_t>(logins() - before);
    // A walk that skips drafts would look fast, so the figure counts only if all 1,000 were
    // proven.
    if (proofs != kWalkDrafts) state.SkipWithError("the walk missed drafts");
  }
  state.counters["connections"] = g_walk_connections;
}

void BM_WalkFloor(benchmark::State& state) {
  for (auto _ : state) {
    const int before = logins();
    auto t = std::chrono::steady_clock::now();
    for (std::uint32_t first = 1; first != 0;) {
      first = run<std::uint32_t>([first]() { return floor_window(first); });
    }
    record("walk_floor", t, state);
    g_floor_connections = static_cast<std::uint32_t>(logins() - before);
  }
  state.counters["connections"] = g_floor_connections;
}

// The order matters: the peers give the directories, the maildir has to be in place before the
// first login, and the store root before the blobs are written.
bool setup() {
  g_peers = pimo::bench::start_bench_peers("pimo-draft-transport-bench", 0);
  if (!g_peers) return false;
  g_conf = g_peers->mail_dir.parent_path() / "dovecot.conf";
  write_walk_drafts();
  g_store.root = g_peers->dir / "blobs";
  g_small = stored_draft(kSmall, "small-draft@bench.example");
  g_large = stored_draft(kLarge, "large-draft@bench.example");
  return true;
}

// Looking up a key that was never recorded gives 0, so a benchmark left out by a filter prints a
// ratio of 0 instead of dividing by zero.
double ratio(const char* a, const char* b) { return g_seconds[b] > 0 ? g_seconds[a] / g_seconds[b] : 0; }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!setup()) {
    std::cerr << "imap_draft_transport_bench: the test peers did not come up\n";
    return 1;
  }
  auto ms = benchmark::kMillisecond;
  // The drafts are passed by address and append_pair compares that address with &g_large, so the
  // globals themselves must be registered, not copies.
  benchmark::RegisterBenchmark("draft_append/ours_and_floor_64KiB", append_pair, &g_small, "ours_small", "floor_small")
      ->Iterations(30)->Unit(ms);
  benchmark::RegisterBenchmark("draft_append/ours_and_floor_40MiB", append_pair, &g_large, "ours_large", "floor_large")
      ->Iterations(6)->Unit(ms);
  benchmark::RegisterBenchmark("draft_append/doveadm_save_40MiB", append_dovecot, &g_large, true, "doveadm_large")->Iterations(3)->Unit(ms);
  benchmark::RegisterBenchmark("draft_append/curl_upload_40MiB", append_dovecot, &g_large, false, "curl_large")->Iterations(3)->Unit(ms);
  benchmark::RegisterBenchmark("draft_append/doveadm_save_64KiB", append_dovecot, &g_small, true, "doveadm_small")->Iterations(5)->Unit(ms);
  benchmark::RegisterBenchmark("draft_append/curl_upload_64KiB", append_dovecot, &g_small, false, "curl_small")->Iterations(5)->Unit(ms);
  benchmark::RegisterBenchmark("draft_walk/floor_1000_drafts_to_uid_50000", BM_WalkFloor)->Iterations(2)->Unit(ms);
  benchmark::RegisterBenchmark("draft_walk/scan_window_1000_drafts_to_uid_50000", BM_Walk)->Iterations(2)->Unit(ms);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("append 64 KiB: ours %.1f ms, floor %.1f ms = %.2fx (doveadm save %.1f ms, curl %.1f ms)\n",
              g_seconds["ours_small"] * 1e3, g_seconds["floor_small"] * 1e3, ratio("ours_small", "floor_small"),
              g_seconds["doveadm_small"] * 1e3, g_seconds["curl_small"] * 1e3);
  std::printf("append 40 MiB: ours %.1f ms, floor %.1f ms = %.2fx, peak RSS growth %ld KiB (doveadm save %.1f ms, "
              "curl %.1f ms)\n",
              g_seconds["ours_large"] * 1e3, g_seconds["floor_large"] * 1e3, ratio("ours_large", "floor_large"),
              g_rss_growth_kb, g_seconds["doveadm_large"] * 1e3, g_seconds["curl_large"] * 1e3);
  // The expected count is the division rounded up: (1000 + 16 - 1) / 16 = 63.
  std::printf("walk of %u drafts to UID %u: ours %.1f ms over %u connections, floor %.1f ms over %u = %.2fx "
              "(expected connections: %u)\n",
              kWalkDrafts, kWalkLastUid, g_seconds["walk"] * 1e3, g_walk_connections, g_seconds["walk_floor"] * 1e3,
              g_floor_connections, ratio("walk", "walk_floor"),
              (kWalkDrafts + static_cast<std::uint32_t>(ids::kScanWindowProofs) - 1) /
                  static_cast<std::uint32_t>(ids::kScanWindowProofs));
  std::fflush(stdout);
  benchmark::Shutdown();
  delete g_peers;
  return 0;
}
