// The Sent-copy check of one "deliveryUnknown" item ("send.reconcile")
// against the peers' Dovecot whose Sent mailbox holds 50,000 messages,
// beside, in the same run:
//   - the floor: one raw connection doing exactly the proof's dialogue
//     (LOGIN, SELECT "Sent", UID SEARCH HEADER Message-ID, one UID FETCH of
//     the header field, LOGOUT) plus the one guarded UPDATE that settles the
//     item;
//   - Dovecot's own search: doveadm search -u USER mailbox Sent header
//     Message-ID <id>.
// Goal: the check within 1.3x the floor. --messages=N (default 50000),
// --checks=K (default 20) checks per figure.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/background_sync.h"
#include "core/db.h"
#include "core/dispatcher.h"
#include "imap_bench_account.h"
#include "imap_bench_peers.h"
#include "private_store.h"
#include "dispatcher_invoke.h"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using nlohmann::json;
using pimo::bench::RawImap;

namespace {

// Measures how long send.reconcile takes to find one message in a large Sent mailbox, against a
// hand-written IMAP dialogue and a doveadm search for the same Message-ID. main writes the mailbox
// to disk, adds an account and one queue row, warms the index, and then runs the three benchmarks.
// These take only a State, so the globals carry the setup to them and their timings back. Each
// check appends one figure to its own vector, and main prints the medians and the ratio once all
// have run.
std::size_t g_messages = 50'000;
int g_checks = 20;
// Created by main before any benchmark runs and deleted by it after the last; the benchmarks use
// it without a null check.
pimo::bench::BenchPeers* g_peers = nullptr;
std::string g_account;
fs::path g_conf;
// One entry per check, in milliseconds. A benchmark left out by a filter leaves its vector empty,
// which median() reports as 0.
std::vector<double> g_check_ms, g_floor_ms, g_doveadm_ms;

// The Message-ID of the i-th Sent message; the checks look for one in the
// middle of the mailbox.
std::string sent_id(std::size_t i) { return "<bench.sent." + std::to_string(i) + "@pimo.test>"; }
// With the default 50000 messages this is number 25000. Messages are numbered from 1, so main
// keeps the count at 2 or more: a count of 1 would give target 0, which no file carries.
std::size_t target() { return g_messages / 2; }

using pimo::bench::invoke;

// Throws when there is no connection or the statement fails, so a check is never timed over a
// queue row that could not be set up.
void exec(const std::string& sql) {
  auto c = pimo::db::conn();
  if (!c) throw std::runtime_error(c.error());
  if (auto done = c->get().exec(sql); !done) throw std::runtime_error(done.error().text());
}

// The item back to an unknown outcome, as a crash leaves it.
void reset_item() {
  // The attempt count and last check time are cleared too, so each check starts from the same row
  // and not from one with a growing history.
  exec("UPDATE send_queue SET status = 'deliveryUnknown', delivery_stage = 'outcome_unknown', "
       "reconciliation_attempt_count = 0, last_reconciled_at_ms = NULL WHERE queue_id = 'sq_bench'");
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void BM_Reconcile(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < g_checks; ++i) {
      // Reset before the clock starts, so its cost stays out of the figure.
      reset_item();
      const auto t = std::chrono::steady_clock::now();
      // The timed span covers the whole call and the parsing of its JSON reply.
      const auto reply = json::parse(invoke("send.reconcile", {{"queueId", "sq_bench"}}));
      g_check_ms.push_back(ms_since(t));
      // Both flags must hold: a reply that succeeded without finding the message would time a
      // different outcome from the one the floor measures.
      if (reply["ok"] != true || reply["data"]["found"] != true)
        throw std::runtime_error("send.reconcile: " + reply.dump());
    }
  }
}

void BM_Floor(benchmark::State& state) {
  const std::string criterion = "HEADER Message-ID \"" + sent_id(target()) + "\"";
  for (auto _ : state) {
    for (int i = 0; i < g_checks; ++i) {
      reset_item();
      const auto t = std::chrono::steady_clock::now();
      {
        // Connecting is part of the figure, as a new connection is made for each check. The block
        // ends its life before the UPDATE, while the clock is still running.
        RawImap raw(*g_peers);
        raw.command("a1", "LOGIN \"" + g_peers->user + "\" \"" + g_peers->password + "\"");
        raw.command("a2", "SELECT \"Sent\"");
        const std::string found = raw.command("a3", "UID SEARCH " + criterion);
        const auto at = found.find("* SEARCH ");
        if (at == std::string::npos) throw std::runtime_error("floor search: " + found);
        // Takes the first UID after the nine characters of "* SEARCH ". If the reply starts with
        // "* SEARCH 25000" and a carriage return, at is 0, the end is found at 14, and 14 - 0 - 9
        // = 5 characters give "25000". A SEARCH line with no UID has no space after the word, so
        // the check above throws first.
        const std::string uid = found.substr(at + 9, found.find_first_of(" \r", at + 9) - at - 9);
        // PEEK fetches the header without setting the Seen flag, so a check leaves the message as
        // it found it.
        raw.command("a4", "UID FETCH " + uid + " (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])");
        raw.command("a5", "LOGOUT");
      }
      // The status condition is the guard: the row changes only while it is still deliveryUnknown,
      // which reset_item has just made true.
      exec("UPDATE send_queue SET status = 'sent', delivery_stage = 'reconciled', "
           "reconciliation_attempt_count = reconciliation_attempt_count + 1 WHERE queue_id = 'sq_bench' AND "
           "status = 'deliveryUnknown'");
      g_floor_ms.push_back(ms_since(t));
    }
  }
}

void BM_Doveadm(benchmark::State& state) {
  // Built once, outside the timing. The single quotes keep the shell from interpreting the angle
  // brackets of the Message-ID as redirections.
  const std::string command = "doveadm -c '" + g_conf.string() + "' search -u '" + g_peers->user +
                              "' mailbox Sent header Message-ID '" + sent_id(target()) + "' > /dev/null";
  for (auto _ : state) {
    for (int i = 0; i < g_checks; ++i) {
      const auto t = std::chrono::steady_clock::now();
      // The figure includes starting a shell and the doveadm process, not just the search itself.
      if (std::system(command.c_str()) != 0) throw std::runtime_error("doveadm search failed");
      g_doveadm_ms.push_back(ms_since(t));
    }
  }
}

// Takes a copy, so sorting leaves the caller's order alone. For an even count it returns the upper
// of the two middle values: with 20 checks, the eleventh smallest.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Returns the first dovecot.conf met anywhere below dir, or an empty path when there is none.
fs::path find_conf(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename() == "dovecot.conf") return e.path();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--messages=", 11) == 0) {
      // Text that is not a number parses as 0 and is raised to 2, the least that target() can work
      // with.
      g_messages = std::max<std::size_t>(std::strtoull(argv[i] + 11, nullptr, 10), 2);
    } else if (std::strncmp(argv[i], "--checks=", 9) == 0) {
      g_checks = std::max(std::atoi(argv[i] + 9), 1);
    } else {
      // Everything else, the program name included, is passed on to the benchmark library.
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  g_peers = pimo::bench::start_bench_peers("pimo-sent-reconcile-bench", 0, "imap,smtp");
  if (!g_peers) {
    std::cerr << "sent_reconcile_bench: the test peers did not start\n";
    return 1;
  }
  g_conf = find_conf(g_peers->dir);
  {
    // Sent as Dovecot's Maildir++ folder, written before the first login.
    const fs::path sent = g_peers->mail_dir / g_peers->user / "Maildir" / ".Sent";
    // A Maildir folder needs all three directories; the messages themselves go into cur.
    for (auto sub : {"cur", "new", "tmp"}) fs::create_directories(sent / sub);
    for (std::size_t i = 1; i <= g_messages; ++i) {
      const std::string text = "From: " + g_peers->email + "\r\nTo: bob@pimo.test\r\nSubject: Sent " +
                               std::to_string(i) + "\r\nMessage-ID: " + sent_id(i) +
                               "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nBody of message " +
                               std::to_string(i) + "\r\n";
      // The number in front makes each name unique, S= gives the file's size in bytes, and the
      // final S marks the message as seen. Message 1 is named 1700000001.M1P1.bench,S=SIZE:2,S,
      // where SIZE is the length of text, so the file must be written in binary, byte for byte.
      const std::string name = std::to_string(1700000000 + i) + ".M" + std::to_string(i) + "P1.bench,S=" +
                               std::to_string(text.size()) + ":2,S";
      std::ofstream(sent / "cur" / name, std::ios::binary) << text;
    }
    // The files were created by this process, so the user's tree is given the owner and group that
    // mail_dir already has.
    struct stat st {};
    ::stat(g_peers->mail_dir.c_str(), &st);
    pimo::bench::chown_tree(g_peers->mail_dir / g_peers->user, st.st_uid, st.st_gid);
  }
  // The process id keeps the stores of two simultaneous runs apart.
  const fs::path store = fs::temp_directory_path() / ("pimo-sent-reconcile-bench-store-" + std::to_string(::getpid()));
  g_account = pimo::bench::add_bench_imap_account(*g_peers, store, "sent_reconcile_bench");
  if (g_account.empty()) return 1;
  auto paused = pimo::background_sync::pause_worker(g_account, false);
  // rfc_message_id is the Message-ID of the target message, which links this row to the copy in
  // Sent. The row must exist before any benchmark runs, since reset_item only updates it.
  exec("INSERT INTO send_queue (queue_id, account_id, recipient, subject, body, status, delivery_stage, "
       "created_at_ms, updated_at_ms, rfc_message_id) VALUES ('sq_bench', '" + g_account +
       "', 'bob@pimo.test', 'S', 'B', 'deliveryUnknown', 'outcome_unknown', 1, 1, '" + sent_id(target()) + "')");
  // Dovecot indexes the new folder on its first SELECT; one raw search
  // warms its cache for every contender.
  {
    RawImap raw(*g_peers);
    raw.command("a1", "LOGIN \"" + g_peers->user + "\" \"" + g_peers->password + "\"");
    raw.command("a2", "SELECT \"Sent\"");
    raw.command("a3", "UID SEARCH HEADER Message-ID \"" + sent_id(1) + "\"");
  }
  auto reg = [](const char* name, void (*fn)(benchmark::State&)) {
    // One iteration, because each benchmark already loops over g_checks itself. Letting the
    // library choose the count would repeat the whole batch and collect more figures than the
    // printed number of checks.
    benchmark::RegisterBenchmark(name, fn)->Iterations(1)->Unit(benchmark::kMillisecond);
  };
  reg("floor/raw_proof_and_guarded_update", BM_Floor);
  reg("send_reconcile", BM_Reconcile);
  reg("doveadm_search", BM_Doveadm);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Read only after the benchmarks have finished filling the vectors. If the floor was filtered
  // out its median is 0, and the ratio prints as 0.00 instead of dividing by zero.
  const double check = median(g_check_ms), floor = median(g_floor_ms), doveadm = median(g_doveadm_ms);
  std::printf("Sent of %zu messages, median of %d checks: send.reconcile %.2f ms, floor %.2f ms, doveadm search "
              "%.2f ms; ratio to the floor %.2f (goal <= 1.3)\n",
              g_messages, g_checks, check, floor, doveadm, floor > 0 ? check / floor : 0.0);
  delete g_peers;
  fs::remove_all(store);
  return 0;
}
