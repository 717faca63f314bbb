// The sync operations against the peers' Dovecot over a 100k-message INBOX,
// each beside a raw anchor measured in the same run (bytes read to the
// tagged line, never parsed):
//   1. the newest window of 100,000 with the sync item list, 25 UIDs per
//      command, beside one raw "UID FETCH 1:* <items>" (goal: at most 1.4x),
//      and the same 25-UID commands sent raw with 1 to 64 on their way;
//   2. a no-change QRESYNC reconciliation, one session per call and on a
//      held session, beside raw LOGIN + ENABLE QRESYNC + STATUS + QRESYNC
//      SELECT + UID SEARCH on one connection; the session set-up alone is
//      measured too;
//   3. the full snapshot (UID SEARCH ALL and the flag snapshot), per call
//      and on a held session, beside the two raw commands (goal: at most
//      1.3x, far below the 300 s step cap).
// --messages=N (default 100000).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/imap_client/complete_snapshot.h"
#include "core/imap_client/endings.h"
#include "core/imap_client/lanes.h"
#include "core/imap_client/mailbox_pages.h"
#include "core/imap_client/metadata_fetch.h"
#include "core/imap_client/reconciliation.h"
#include "core/imap_client/snapshot.h"
#include "core/runtime.h"
#include "imap_bench_peers.h"

namespace asio = boost::asio;
namespace ic = pimo::imap_client;
using pimo::bench::RawImap;

namespace {

std::size_t g_messages = 100000;
pimo::bench::BenchPeers* g_peers = nullptr;
std::map<std::string, double> g_seconds;  // the last run of each benchmark
ic::RemoteMailboxSnapshot g_checkpoint;

ic::ImapConnectionRequest connection() {
  return {"127.0.0.1", static_cast<std::uint16_t>(g_peers->port), false, false, g_peers->user, g_peers->password};
}

std::string login() { return "LOGIN \"" + g_peers->user + "\" \"" + g_peers->password + "\""; }

template <class T>
T run(std::function<asio::awaitable<T>()> body) {
  return pimo::runtime::run_blocking_future<T>(std::move(body));
}

void timed(benchmark::State& state, const std::string& name, const std::function<void()>& body) {
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    body();
    g_seconds[name] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }
}

ic::ReconcileMailboxRequest reconcile_request(bool qresync) {
  ic::ReconcileMailboxRequest r;
  if (qresync) r.condstore_base = g_checkpoint.highest_modseq;
  r.account_id = "bench";
  r.connection = connection();
  r.mailbox = "INBOX";
  r.uid_validity = g_checkpoint.uidvalidity;
  r.last_uid = g_checkpoint.present_uids.empty() ? 0 : g_checkpoint.present_uids.back();
  r.known_uids = g_checkpoint.present_uids;
  r.items = std::string(ic::kSyncMetadataItems);
  return r;
}

void BM_WindowRaw(benchmark::State& state) {
  timed(state, "window_raw", []() {
    RawImap raw(*g_peers);
    raw.command("a1", login());
    raw.command("a2", "SELECT INBOX");
    benchmark::DoNotOptimize(raw.command("a3", "UID FETCH 1:* " + std::string(ic::kSyncMetadataItems)));
  });
}

// The window's own commands without parsing: UID SEARCH, then the UIDs
// newest first in 25-UID commands with up to `depth` of them on their way at
// once. What this costs beyond the one-command anchor is the price of the
// chunked form on this server, whatever the client does with the answers.
const std::vector<std::int64_t> kRawDepths{1, 2, 4, 8, 16, 64};

void BM_WindowRawChunked(benchmark::State& state) {
  const auto depth = static_cast<std::size_t>(state.range(0));
  timed(state, "window_raw_chunked_" + std::to_string(depth), [depth]() {
    RawImap raw(*g_peers);
    raw.command("a1", login());
    raw.command("a2", "SELECT INBOX");
    std::vector<std::uint32_t> uids;
    const std::string found = raw.command("a3", "UID SEARCH ALL");
    const std::size_t at = found.find("* SEARCH");
    if (at != std::string::npos) {
      const char* p = found.c_str() + at + 8;
      char* end = nullptr;
      for (unsigned long v = std::strtoul(p, &end, 10); end != p; v = std::strtoul(p, &end, 10)) {
        uids.push_back(static_cast<std::uint32_t>(v));
        p = end;
      }
    }
    std::reverse(uids.begin(), uids.end());
    std::vector<std::string> commands;
    for (std::size_t from = 0; from < uids.size(); from += ic::kMetadataChunkUids) {
      std::string set;
      for (std::size_t i = from; i < std::min(uids.size(), from + ic::kMetadataChunkUids); ++i) {
        if (!set.empty()) set.push_back(',');
        set += std::to_string(uids[i]);
      }
      commands.push_back("UID FETCH " + set + " " + std::string(ic::kSyncMetadataItems));
    }
    auto tag = [](std::size_t i) { return "c" + std::to_string(i); };
    std::size_t sent = 0;
    for (std::size_t done = 0; done < commands.size(); ++done) {
      for (; sent < commands.size() && sent < done + depth; ++sent) raw.send(tag(sent), commands[sent]);
      raw.finish(tag(done));
    }
  });
}

void BM_Window(benchmark::State& state) {
  std::size_t fetched = 0;
  timed(state, "window", [&fetched]() {
    ic::MailboxWindowRequest r{"bench", connection(), "INBOX", "ALL", 100'000, std::string(ic::kSyncMetadataItems)};
    auto w = run<ic::ImapResult<ic::MailboxWindow>>([&r]() { return ic::fetch_newest_mailbox_window(r); });
    if (!w) throw std::runtime_error(w.error().display());
    fetched = w->messages.size();
  });
  if (fetched != std::min<std::size_t>(g_messages, 100'000)) state.SkipWithError("the window is incomplete");
}

void BM_QresyncRaw(benchmark::State& state) {
  timed(state, "qresync_raw", []() {
    RawImap raw(*g_peers);
    raw.command("a1", login());
    raw.command("a2", "ENABLE QRESYNC");
    raw.command("a3", "STATUS INBOX (MESSAGES UNSEEN UIDNEXT UIDVALIDITY HIGHESTMODSEQ)");
    raw.command("a4", "SELECT INBOX (QRESYNC (" + std::to_string(g_checkpoint.uidvalidity) + " " +
                          std::to_string(*g_checkpoint.highest_modseq) + " 1:" + std::to_string(g_messages) + "))");
    raw.command("a5", "UID SEARCH UID " + std::to_string(g_messages + 1) + ":*");
  });
}

void BM_SessionSetup(benchmark::State& state) {
  timed(state, "session_setup", []() {
    auto done = run<bool>([]() -> asio::awaitable<bool> {
      auto c = co_await ic::acquire_connection(connection());
      if (!c) co_return false;
      co_await ic::logout_best_effort(std::move(*c));
      co_return true;
    });
    if (!done) throw std::runtime_error("no session");
  });
}

void BM_QresyncPerCall(benchmark::State& state) {
  bool delta = false;
  timed(state, "qresync", [&delta]() {
    auto r = reconcile_request(true);
    auto s = run<ic::ImapResult<ic::RemoteMailboxSnapshot>>([&r]() { return ic::reconcile_mailbox(r); });
    if (!s) throw std::runtime_error(s.error().display());
    delta = s->condstore_delta && !s->presence_complete;
  });
  if (!delta) state.SkipWithError("the QRESYNC path was not taken");
}

// The session is opened and closed in the same run as the timed call (a
// session belongs to the runtime that opened it); only the call is timed.
void BM_QresyncHeld(benchmark::State& state) {
  auto request = reconcile_request(true);
  auto known = ic::format_qresync_known_uid_set(request.known_uids, ic::kQresyncKnownSetMax).value_or("");
  for (auto _ : state) {
    auto seconds = run<double>([&request, &known]() -> asio::awaitable<double> {
      auto session = co_await ic::acquire_connection(connection());
      if (!session) throw std::runtime_error(session.error().display());
      auto t = std::chrono::steady_clock::now();
      auto outcome = co_await ic::try_qresync_reconciliation(*session->session, request, known);
      double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
      co_await ic::logout_best_effort(std::move(*session));
      if (outcome.kind != ic::QresyncOutcome::Kind::Complete) throw std::runtime_error("QRESYNC did not complete");
      co_return elapsed;
    });
    state.SetIterationTime(seconds);
    g_seconds["qresync_held"] = seconds;
  }
}

void BM_SnapshotRaw(benchmark::State& state) {
  timed(state, "snapshot_raw", []() {
    RawImap raw(*g_peers);
    raw.command("a1", login());
    raw.command("a2", "SELECT INBOX");
    raw.command("a3", "UID SEARCH ALL");
    benchmark::DoNotOptimize(raw.command("a4", "UID FETCH 1:* (UID FLAGS)"));
  });
}

void BM_SnapshotPerCall(benchmark::State& state) {
  bool complete = false;
  timed(state, "snapshot", [&complete]() {
    auto r = reconcile_request(false);
    auto s = run<ic::ImapResult<ic::RemoteMailboxSnapshot>>([&r]() { return ic::reconcile_mailbox(r); });
    if (!s) throw std::runtime_error(s.error().display());
    complete = s->presence_complete && !s->condstore_delta && s->remote_flags.size() == g_messages;
  });
  if (!complete) state.SkipWithError("no complete snapshot");
}

void BM_SnapshotHeld(benchmark::State& state) {
  auto base = reconcile_request(false);
  for (auto _ : state) {
    auto seconds = run<double>([&base]() -> asio::awaitable<double> {
      auto session = co_await ic::acquire_connection(connection());
      if (!session) throw std::runtime_error(session.error().display());
      ic::CompleteSnapshotRequest r;
      r.connection = std::move(*session);
      r.reconnect = connection();
      r.account_id = "bench";
      r.mailbox = "INBOX";
      r.condstore = true;
      r.known_uid_validity = base.uid_validity;
      r.known_highest_uid = base.last_uid;
      r.known_uids = base.known_uids;
      r.items = base.items;
      auto t = std::chrono::steady_clock::now();
      auto s = co_await ic::reconcile_from_complete_snapshot(std::move(r));
      double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
      if (!s) throw std::runtime_error(s.error().display());
      co_return elapsed;
    });
    state.SetIterationTime(seconds);
    g_seconds["snapshot_held"] = seconds;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = pimo::bench::take_messages_option(argc, argv, g_messages);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  g_peers = pimo::bench::start_bench_peers("pimo-imap-sync-bench", g_messages);
  if (!g_peers) {
    std::cerr << "imap_sync_bench: the test peers did not start\n";
    return 1;
  }
  // Warm-up: Dovecot indexes the new Maildir on the first SELECT, and the
  // checkpoint of the QRESYNC runs comes from a first full snapshot.
  {
    RawImap raw(*g_peers);
    raw.command("a1", login());
    raw.command("a2", "SELECT INBOX");
    raw.command("a3", "UID FETCH 1:* " + std::string(ic::kSyncMetadataItems));
  }
  auto first = reconcile_request(false);
  first.uid_validity = 0;
  auto checkpoint = run<ic::ImapResult<ic::RemoteMailboxSnapshot>>([&first]() { return ic::reconcile_mailbox(first); });
  if (!checkpoint || !checkpoint->highest_modseq) {
    std::cerr << "imap_sync_bench: no checkpoint\n";
    return 1;
  }
  g_checkpoint = *checkpoint;
  auto reg = [](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->Iterations(3)->Unit(benchmark::kMillisecond);
  };
  reg("imap_sync/window_raw_anchor", BM_WindowRaw);
  reg("imap_sync/window_100k", BM_Window);
  benchmark::RegisterBenchmark("imap_sync/window_raw_chunked", BM_WindowRawChunked)
      ->ArgsProduct({kRawDepths})->Iterations(3)->Unit(benchmark::kMillisecond);
  reg("imap_sync/session_setup", BM_SessionSetup);
  reg("imap_sync/qresync_raw_anchor", BM_QresyncRaw);
  reg("imap_sync/qresync_per_call", BM_QresyncPerCall);
  benchmark::RegisterBenchmark("imap_sync/qresync_held_session", BM_QresyncHeld)
      ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
  reg("imap_sync/snapshot_raw_anchor", BM_SnapshotRaw);
  reg("imap_sync/snapshot_per_call", BM_SnapshotPerCall);
  benchmark::RegisterBenchmark("imap_sync/snapshot_held_session", BM_SnapshotHeld)
      ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  auto s = [](const char* k) { return g_seconds.count(k) ? g_seconds[k] : 0.0; };
  auto x = [&](const char* a, const char* b) { return s(b) > 0 ? s(a) / s(b) : 0.0; };
  std::printf("messages %zu\nwindow %.3f s = %.2fx raw %.3f s (goal 1.4x)\n", g_messages, s("window"),
              x("window", "window_raw"), s("window_raw"));
  for (auto depth : kRawDepths) {
    const std::string key = "window_raw_chunked_" + std::to_string(depth);
    std::printf("raw 25-UID commands, %lld on their way: %.3f s = %.2fx raw\n", static_cast<long long>(depth),
                s(key.c_str()), x(key.c_str(), "window_raw"));
  }
  std::printf("qresync per call %.3f s = %.2fx raw %.3f s; held session %.3f s = %.2fx; session set-up %.3f s\n",
              s("qresync"), x("qresync", "qresync_raw"), s("qresync_raw"), s("qresync_held"),
              x("qresync_held", "qresync_raw"), s("session_setup"));
  std::printf("snapshot per call %.3f s = %.2fx raw %.3f s (goal 1.3x, cap 300 s); held session %.3f s = %.2fx\n",
              s("snapshot"), x("snapshot", "snapshot_raw"), s("snapshot_raw"), s("snapshot_held"),
              x("snapshot_held", "snapshot_raw"));
  std::fflush(stdout);
  benchmark::Shutdown();
  delete g_peers;
  return 0;
}
