// One full Drafts walk (scan calls back to back until no window is left)
// against the Dovecot of the test peers, over Drafts mailboxes of 20 and of
// 1,000 drafts at UIDs spread up to 50,000: the first walk, which imports
// every draft, and a repeat walk of the unchanged mailbox. Each beside its
// floor, measured in the same run and in turns with it:
//   - on the wire, by a raw client on the session engine: one read-only
//     inspection connection (CAPABILITY, LIST, EXAMINE) and ceil(N/16)
//     window connections, each one UID SEARCH UID n:m and the proof FETCH of
//     its (at most 16) drafts;
//   - in the store, as bare statements on one pooled connection: for the
//     first walk the parse of each source by the MIME reader alone and one
//     import transaction per draft (the draft row and its evidence row), for
//     the repeat walk one link-refresh transaction per draft (the link and
//     its evidence row).
// Target: at most 1.3x the floor. Connections per walk are printed (from
// Dovecot's log), with the floor recomputed for an inspection at every scan
// call as the walk makes them, and for orientation `doveadm fetch text` of
// the same mailbox.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "core/db.h"
#include "core/draft_mime.h"
#include "core/imap_client/draft_source.h"
#include "core/imap_client/opening.h"
#include "core/imap_client/step_commands.h"
#include "core/imap_draft_sync/scan.h"
#include "core/runtime.h"
#include "imap_bench_peers.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace ic = pimo::imap_client;
namespace ids = pimo::imap_draft_sync;
using pimo::bench::BenchPeers;

namespace {

constexpr std::uint32_t kLastUid = 50'000;

struct Mailbox {
  std::string user, password;
  std::uint32_t drafts = 0;
};

BenchPeers* g_peers = nullptr;
Mailbox g_small, g_large;
fs::path g_conf;
std::map<std::string, double> g_seconds;
std::map<std::string, int> g_connections;
int g_account_serial = 0;

void record(const std::string& key, std::chrono::steady_clock::time_point start, const benchmark::State& state) {
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  g_seconds[key] += s / static_cast<double>(state.max_iterations);
}

ids::ImapDraftAccess access(const Mailbox& m) {
  return {{"127.0.0.1", static_cast<std::uint16_t>(g_peers->port), false, false, m.user, m.password}};
}

int logins(const Mailbox& m) {
  std::ifstream in(g_peers->imap_log);
  std::string line;
  int n = 0;
  const std::string needle = "Login: user=<" + m.user + ">";
  while (std::getline(in, line))
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

std::string walk_draft(std::uint32_t i) {
  std::string m = "Message-ID: <walk-" + std::to_string(i) + "@bench.example>\nFrom: Bench <a@bench.example>\n"
                  "To: b@bench.example\nSubject: walk draft " + std::to_string(i) +
                  "\nContent-Type: text/plain; charset=utf-8\n\n";
  for (int l = 0; l < 12; ++l) m += std::string(70, static_cast<char>('a' + l)) + "\n";
  return m;
}

// The Drafts maildir of `m` with its drafts at UIDs spread evenly up to
// 50,000, written with their UID list before the first login.
void write_drafts(const Mailbox& m) {
  fs::path box = g_peers->mail_dir / m.user / "Maildir" / ".Drafts";
  for (auto sub : {"cur", "new", "tmp"}) fs::create_directories(box / sub);
  std::ofstream list(box / "dovecot-uidlist", std::ios::binary);
  list << "3 V1700000000 N" << kLastUid + 1 << "\n";
  for (std::uint32_t i = 1; i <= m.drafts; ++i) {
    const auto uid = i * (kLastUid / m.drafts);
    auto base = std::to_string(1796000000 + i) + ".M" + std::to_string(i) + "P3.bench";
    std::ofstream(box / "cur" / (base + ":2,D"), std::ios::binary) << walk_draft(i);
    list << uid << " :" << base << "\n";
  }
  list.close();
  std::ofstream(box / "maildirfolder");
  struct stat st {};
  ::stat(g_peers->mail_dir.c_str(), &st);
  pimo::bench::chown_tree(g_peers->mail_dir / m.user, st.st_uid, st.st_gid);
}

template <class T>
T run(std::function<asio::awaitable<T>()> body) {
  return pimo::runtime::run_blocking_future<T>(std::move(body));
}

// ---- Ours ----

// Scan calls until the walk has closed; false on a failure.
bool our_walk(const Mailbox& m, const std::string& account) {
  ids::ProductionImapDraftTransport transport;
  for (;;) {
    auto r = run<std::expected<ids::ImapDraftScanOutcome, std::string>>([&]() {
      return ids::scan_drafts_mailbox(transport, account, pimo::provider::ProviderKind::Custom, access(m));
    });
    if (!r) {
      std::cerr << "scan failed: " << r.error() << "\n";
      return false;
    }
    if (!r->more_windows) return true;
  }
}

// The walk of `account` completed a minute earlier.
void age_walk(const std::string& account) {
  auto c = pimo::db::conn();
  if (c) (void)(*c)->execute("UPDATE imap_draft_scan_state SET completed_at_ms = completed_at_ms - 60000 "
                             "WHERE account_id = ?1", account);
}

// ---- The floor ----

struct FloorDraft {
  std::uint32_t uid = 0;
  std::string raw_hash;
  ic::ImapDraftSource source;
};

asio::awaitable<bool> floor_inspect(const Mailbox& m) {
  auto session = co_await ic::open_session(access(m).connection);
  if (!session) co_return false;
  auto& s = **session;
  if (!co_await s.run(ic::CommandLine("CAPABILITY"))) co_return false;
  if (!co_await s.run(ic::CommandLine("LIST").raw("\"\" \"*\""))) co_return false;
  if (!co_await s.run(ic::CommandLine("EXAMINE").string("Drafts"))) co_return false;
  (void)co_await ic::send_logout(s);
  co_return true;
}

// One window from `first`: the proofs of the first 16 drafts found; the next
// first UID, 0 at the end.
asio::awaitable<std::uint32_t> floor_window(const Mailbox& m, std::uint32_t first, std::vector<FloorDraft>& out) {
  auto session = co_await ic::open_session(access(m).connection);
  if (!session) co_return 0;
  auto& s = **session;
  if (!co_await s.run(ic::CommandLine("EXAMINE").string("Drafts"))) co_return 0;
  std::vector<std::uint32_t> found;
  const ic::Session::DataReader search = [&found](ic::Response& r) {
    if (auto* d = std::get_if<ic::SearchData>(&r)) {
      found.insert(found.end(), d->numbers.begin(), d->numbers.end());
      return true;
    }
    return false;
  };
  ic::CommandLine line("UID");
  line.atom("SEARCH").raw("UID " + std::to_string(first) + ":" + std::to_string(kLastUid));
  if (!co_await s.run(line, search, ic::CommandLimits::with_literal(64 * 1024, ic::kSearchLineCap))) co_return 0;
  std::sort(found.begin(), found.end());
  const bool more = found.size() > ids::kScanWindowProofs;
  if (more) found.resize(ids::kScanWindowProofs);
  if (!found.empty()) {
    auto proofs = co_await ic::fetch_draft_source(s, found);
    if (!proofs) co_return 0;
    for (auto& p : *proofs) out.push_back({p.uid, std::move(p.raw_hash), std::move(p.source)});
  }
  (void)co_await ic::send_logout(s);
  co_return more ? found.back() + 1 : 0;
}

// Seconds of the floor's inspection connections, and how many were timed.
double g_inspect_seconds = 0;
int g_inspections = 0;

bool floor_wire(const Mailbox& m, std::vector<FloorDraft>& drafts) {
  const auto t = std::chrono::steady_clock::now();
  if (!run<bool>([&]() { return floor_inspect(m); })) return false;
  g_inspect_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  ++g_inspections;
  for (std::uint32_t first = 1; first != 0;) first = run<std::uint32_t>([&]() { return floor_window(m, first, drafts); });
  return drafts.size() == m.drafts;
}

bool floor_import(const std::string& account, const std::vector<FloorDraft>& drafts, bool first_walk) {
  auto pooled = pimo::db::conn();
  if (!pooled) return false;
  auto& c = pooled->get();
  const auto now = pimo::environment::now_millis();
  for (const auto& d : drafts) {
    const std::string id = "floor-" + account + "-" + std::to_string(d.uid);
    std::string message_id;
    if (first_walk) {
      auto fields = pimo::draft_mime::parse_remote_draft_fields(pimo::blob_store::default_context(), d.source.bytes(),
                                                                 "<fallback@bench.invalid>");
      if (!fields) return false;
      message_id = fields->message_id;
      auto tx = c.begin(pimo::db::TxKind::Immediate);
      if (!tx) return false;
      auto inserted = c.execute(
          "INSERT INTO composer_drafts (draft_id, account_id, recipients_to, recipients_cc, recipients_bcc, subject, "
          "body_text, body_html, attachments_json, created_at_ms, updated_at_ms, last_provider_checked_at_ms, "
          "local_revision, last_synced_local_revision, provider_account_id, remote_content_hash, "
          "provider_identity_hash, rfc_message_id, sync_state, provider_kind, provider_mailbox, "
          "provider_uid_validity, provider_uid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10, ?10, 1, 1, ?2, "
          "?11, ?11, ?12, 'synced', 'custom', 'Drafts', 1700000000, ?13)",
          id, account, fields->to, fields->cc, fields->bcc, fields->subject, fields->body_text, fields->body_html,
          fields->attachments_json, now, d.raw_hash, message_id, d.uid);
      if (!inserted) return false;
      auto seen = c.execute(
          "INSERT INTO imap_draft_scan_seen (account_id, generation, mailbox, uid_validity, uid, rfc_message_id, "
          "remote_content_hash, seen_at_ms) VALUES (?1, 1, 'Drafts', 1700000000, ?2, ?3, ?4, ?5)",
          account, d.uid, message_id, d.raw_hash, now);
      if (!seen || !tx->commit()) return false;
    } else {
      auto tx = c.begin(pimo::db::TxKind::Immediate);
      if (!tx) return false;
      auto refreshed = c.execute(
          "UPDATE composer_drafts SET provider_account_id = ?2, remote_content_hash = ?3, provider_identity_hash = ?3, "
          "provider_uid = ?4, last_provider_checked_at_ms = ?5 WHERE draft_id = ?1",
          id, account, d.raw_hash, d.uid, now);
      if (!refreshed) return false;
      auto seen = c.execute(
          "INSERT INTO imap_draft_scan_seen (account_id, generation, mailbox, uid_validity, uid, rfc_message_id, "
          "remote_content_hash, seen_at_ms) VALUES (?1, 2, 'Drafts', 1700000000, ?2, NULL, ?3, ?4) "
          "ON CONFLICT(account_id, generation, uid) DO UPDATE SET seen_at_ms = excluded.seen_at_ms",
          account, d.uid, d.raw_hash, now);
      if (!seen || !tx->commit()) return false;
    }
  }
  return true;
}

// ---- Benchmarks ----

// Ours and the floor in turns (the order swapped every iteration), each
// first walk on a fresh account and its repeat walk right after.
void BM_Walks(benchmark::State& state, const Mailbox* m) {
  const std::string n = std::to_string(m->drafts);
  bool floor_first = true;
  auto ours = [&]() {
    const std::string account = "ours-" + n + "-" + std::to_string(++g_account_serial);
    int before = logins(*m);
    auto t = std::chrono::steady_clock::now();
    if (!our_walk(*m, account)) return state.SkipWithError("our first walk failed");
    record("ours_first_" + n, t, state);
    g_connections["ours_first_" + n] = logins(*m) - before;
    age_walk(account);
    before = logins(*m);
    t = std::chrono::steady_clock::now();
    if (!our_walk(*m, account)) return state.SkipWithError("our repeat walk failed");
    record("ours_repeat_" + n, t, state);
    g_connections["ours_repeat_" + n] = logins(*m) - before;
  };
  auto floor = [&]() {
    const std::string account = "floor-" + n + "-" + std::to_string(++g_account_serial);
    for (const bool first_walk : {true, false}) {
      const std::string key = std::string(first_walk ? "floor_first_" : "floor_repeat_") + n;
      const int before = logins(*m);
      auto t = std::chrono::steady_clock::now();
      std::vector<FloorDraft> drafts;
      if (!floor_wire(*m, drafts) || !floor_import(account, drafts, first_walk))
        return state.SkipWithError("the floor walk failed");
      record(key, t, state);
      g_connections[key] = logins(*m) - before;
    }
  };
  for (auto _ : state) {
    if (floor_first) floor();
    ours();
    if (!floor_first) floor();
    floor_first = !floor_first;
  }
  for (const auto* kind : {"first_", "repeat_"}) {
    state.counters[std::string("ours_") + kind + "ms"] = g_seconds[std::string("ours_") + kind + n] * 1e3;
    state.counters[std::string("floor_") + kind + "ms"] = g_seconds[std::string("floor_") + kind + n] * 1e3;
  }
}

void BM_DoveadmFetch(benchmark::State& state, const Mailbox* m) {
  const std::string command = "doveadm -c '" + g_conf.string() + "' fetch -u '" + m->user +
                              "' text mailbox Drafts all > /dev/null";
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("doveadm fetch failed");
    record("doveadm_" + std::to_string(m->drafts), t, state);
  }
}

bool setup() {
  g_peers = pimo::bench::start_bench_peers("pimo-drafts-scan-bench", 0);
  if (!g_peers) return false;
  g_conf = g_peers->mail_dir.parent_path() / "dovecot.conf";
  std::ifstream in(g_peers->dir / "peers.json");
  const auto d = nlohmann::json::parse(in);
  if (d["users"].size() < 2) return false;
  g_small = {d["users"][0]["name"], d["users"][0]["password"], 20};
  g_large = {d["users"][1]["name"], d["users"][1]["password"], 1000};
  write_drafts(g_small);
  write_drafts(g_large);
  const auto db = g_peers->dir / "store" / "mail_cache.db";
  fs::create_directories(db.parent_path());
  ::setenv("PIMO_MAIL_DB_PATH", db.c_str(), 1);
  return static_cast<bool>(pimo::db::conn());
}

double ratio(const std::string& a, const std::string& b) {
  return g_seconds[b] > 0 ? g_seconds[a] / g_seconds[b] : 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!setup()) {
    std::cerr << "imap_drafts_scan_bench: the test peers did not come up\n";
    return 1;
  }
  auto ms = benchmark::kMillisecond;
  benchmark::RegisterBenchmark("drafts_scan/walks_20_drafts", BM_Walks, &g_small)->Iterations(10)->Unit(ms);
  benchmark::RegisterBenchmark("drafts_scan/walks_1000_drafts", BM_Walks, &g_large)->Iterations(2)->Unit(ms);
  benchmark::RegisterBenchmark("drafts_scan/doveadm_fetch_20_drafts", BM_DoveadmFetch, &g_small)->Iterations(5)->Unit(ms);
  benchmark::RegisterBenchmark("drafts_scan/doveadm_fetch_1000_drafts", BM_DoveadmFetch, &g_large)->Iterations(3)->Unit(ms);
  benchmark::RunSpecifiedBenchmarks();
  for (const auto* n : {"20", "1000"}) {
    for (const auto* kind : {"first", "repeat"}) {
      const std::string ours = std::string("ours_") + kind + "_" + n, floor = std::string("floor_") + kind + "_" + n;
      std::printf("%s walk of %s drafts: ours %.1f ms over %d connections, floor %.1f ms over %d = %.2fx\n", kind, n,
                  g_seconds[ours] * 1e3, g_connections[ours], g_seconds[floor] * 1e3, g_connections[floor],
                  ratio(ours, floor));
      // The scan inspects the Drafts mailbox at every call (one per window
      // and one for the closing step); the floor above inspects once per
      // walk. The same floor with an inspection per call:
      const double inspect = g_inspections ? g_inspect_seconds / g_inspections : 0;
      const double per_call = g_seconds[floor] + (g_connections[ours] - g_connections[floor]) * inspect;
      std::printf("  floor with an inspection per scan call: %.1f ms = %.2fx (one inspection %.1f ms)\n",
                  per_call * 1e3, per_call > 0 ? g_seconds[ours] / per_call : 0, inspect * 1e3);
    }
    std::printf("doveadm fetch text of %s drafts: %.1f ms\n", n, g_seconds[std::string("doveadm_") + n] * 1e3);
  }
  std::fflush(stdout);
  benchmark::Shutdown();
  delete g_peers;
  return 0;
}
