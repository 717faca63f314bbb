// The proof of an interrupted IMAP move over its largest window: 5,000
// destination UIDs at or above the recorded UIDNEXT, identity headers
// fetched 250 at a time, against the anchor of one raw UID FETCH of the same
// headers for the same range on one connection (measured, no goal). The
// 5,000 corpus messages are written as Maildir files before the first login.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <regex>
#include <string>

#include "imap_bench_peers.h"
#include "core/imap_client/moves.h"
#include "core/runtime.h"

namespace ic = pimo::imap_client;

namespace {

constexpr std::size_t kWindow = ic::kMoveProofWindow;
pimo::bench::BenchPeers* g_peers = nullptr;
std::uint32_t g_uidvalidity = 0;
double g_anchor_s = 0, g_proof_s = 0;

std::string login_command() { return "LOGIN \"" + g_peers->user + "\" \"" + g_peers->password + "\""; }

// The anchor: the identity headers of the whole window in one command.
std::size_t raw_fetch() {
  pimo::bench::RawImap raw(*g_peers);
  raw.command("a1", login_command());
  raw.command("a2", "SELECT INBOX");
  return raw.command("a3", "UID FETCH 1:* " + std::string(ic::kIdentityFetchItems)).size();
}

void BM_RawAnchor(benchmark::State& state) {
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(raw_fetch());
    g_anchor_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }
}

void BM_Proof(benchmark::State& state) {
  ic::MoveProofRequest request{{"127.0.0.1", static_cast<std::uint16_t>(g_peers->port), false, false, g_peers->user,
                                g_peers->password},
                               "INBOX",
                               "no-such-identity",
                               {"no-such-identity", "INBOX", g_uidvalidity, 1},
                               g_uidvalidity,
                               1};
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    auto proof = pimo::runtime::run_blocking_future<ic::ImapResult<ic::MoveProof>>(
        [&request]() { return ic::prove_move(request); });
    g_proof_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    if (!proof) {
      state.SkipWithError(proof.error().display().c_str());
      return;
    }
    if (!proof->destination_uidvalidity_matches) state.SkipWithError("destination UIDVALIDITY did not match");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_peers = pimo::bench::start_bench_peers("pimo-move-proof-bench", kWindow);
  if (!g_peers) {
    std::cerr << "imap_move_proof_bench: the test peers did not start\n";
    return 1;
  }
  {
    // Warm-up (Dovecot indexes the new Maildir) and the UIDVALIDITY.
    pimo::bench::RawImap raw(*g_peers);
    raw.command("a1", login_command());
    std::smatch m;
    const std::string selected = raw.command("a2", "SELECT INBOX");
    if (std::regex_search(selected, m, std::regex("UIDVALIDITY ([0-9]+)"))) g_uidvalidity = std::stoul(m[1]);
  }
  raw_fetch();
  benchmark::RegisterBenchmark("imap_move_proof/raw_anchor", BM_RawAnchor)->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("imap_move_proof/proof_5000", BM_Proof)->Iterations(5)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  if (g_anchor_s > 0 && g_proof_s > 0) {
    std::printf("window %zu UIDs: anchor %.3f s, proof %.3f s = %.2fx anchor\n", kWindow, g_anchor_s, g_proof_s,
                g_proof_s / g_anchor_s);
    std::fflush(stdout);
  }
  benchmark::Shutdown();
  delete g_peers;
  return 0;
}
