// The first sync of a large IMAP mailbox against the peers' Dovecot: a fresh
// custom account whose INBOX holds the corpus, measured from the first sync
// (bootstrap_sync) through history pages of P messages (sync_folder) until
// no history remains, every message stored (rows, thread rows, attachment
// lists, full-text rows). The mailbox holds the threaded corpus of the sync
// pass benchmark (bench/thread_corpus.h), all of it in INBOX. Beside it, in
// the same run:
//   - the anchor: one connection sending "UID FETCH 1:* <the sync item
//     list>" read to the tagged OK without parsing, and the same with
//     "(UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE)";
//   - the same history pages fetched without storing them, which splits the
//     sync into waiting for the server and storing;
//   - the store floor: the rows the sync stored (messages, threads,
//     attachment lists, full-text rows) copied by INSERT ... SELECT into an
//     empty store of the same schema in one transaction, which no client
//     that writes these rows can undercut.
// Goal: the sync within 1.5x the same-items anchor.
// --messages=N (default 100000), --page=P (default 20).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/background_sync.h"
#include "core/db.h"
#include "core/dispatcher.h"
#include "core/imap_client/mailbox_pages.h"
#include "core/runtime.h"
#include "core/sync_imap/first_sync.h"
#include "core/sync_imap/history_runs.h"
#include "core/sync_imap/sync_pass.h"
#include "imap_bench_account.h"
#include "imap_bench_peers.h"
#include "private_store.h"
#include "store_floor.h"
#include "thread_corpus.h"

namespace asio = boost::asio;
namespace ic = pimo::imap_client;
namespace fs = std::filesystem;
using json = nlohmann::json;
using pimo::bench::RawImap;

namespace {

std::size_t g_messages = 100000;
std::size_t g_page = 20;
pimo::bench::BenchPeers* g_peers = nullptr;
std::string g_account;
fs::path g_dir;
std::map<std::string, double> g_seconds;

std::string login() { return "LOGIN \"" + g_peers->user + "\" \"" + g_peers->password + "\""; }

int logins() { return pimo::bench::login_count(g_peers->imap_log, g_peers->user); }

std::int64_t count(const std::string& sql) {
  auto c = pimo::db::conn();
  if (!c) throw std::runtime_error(c.error());
  auto n = c->get().query_int64(sql);
  if (!n) throw std::runtime_error(n.error().text());
  return *n;
}

void raw_anchor(benchmark::State& state, const std::string& name, const std::string& items) {
  for (auto _ : state) {
    RawImap raw(*g_peers);
    raw.command("a1", login());
    raw.command("a2", "EXAMINE INBOX");
    auto t = std::chrono::steady_clock::now();
    auto answer = raw.command("a3", "UID FETCH 1:* " + items);
    g_seconds[name] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    state.counters["MB"] = static_cast<double>(answer.size()) / 1e6;
  }
}

void BM_AnchorSyncItems(benchmark::State& state) {
  raw_anchor(state, "anchor", std::string(pimo::sync_imap::kMetadataFetchItems));
}

void BM_AnchorEnvelopeItems(benchmark::State& state) {
  raw_anchor(state, "envelope", "(UID FLAGS INTERNALDATE RFC822.SIZE ENVELOPE BODYSTRUCTURE)");
}

// The history pages of the sync, fetched and dropped.
void BM_PagesWithoutStoring(benchmark::State& state) {
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    std::optional<std::uint32_t> cursor;
    std::size_t fetched = 0;
    for (;;) {
      ic::HistoryPageRequest r;
      r.account_id = "bench-fetch-only";
      r.connection = {"127.0.0.1", static_cast<std::uint16_t>(g_peers->port), false, false, g_peers->email,
                      g_peers->password};
      r.mailbox = "INBOX";
      r.cursor = cursor;
      r.limit = g_page;
      r.items = std::string(pimo::sync_imap::kMetadataFetchItems);
      std::function<asio::awaitable<ic::ImapResult<ic::HistoryPage>>()> body = [r] {
        return ic::fetch_mailbox_before_uid(r);
      };
      auto page = pimo::runtime::run_blocking_future<ic::ImapResult<ic::HistoryPage>>(body);
      if (!page) throw std::runtime_error("history page: " + page.error().message);
      fetched += page->messages.size();
      if (!page->next_cursor) break;
      cursor = page->next_cursor;
    }
    g_seconds["fetch"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    state.counters["messages"] = static_cast<double>(fetched);
  }
}

void BM_FirstSyncThroughHistory(benchmark::State& state) {
  for (auto _ : state) {
    const int logins_before = logins();
    auto t = std::chrono::steady_clock::now();
    auto first = pimo::sync_imap::bootstrap_sync(g_account, 30);
    if (!first) throw std::runtime_error("bootstrap: " + first.error().debug_message());
    std::size_t pages = 0;
    for (;;) {
      auto page = pimo::sync_imap::sync_folder(g_account, "inbox", g_page, false);
      if (!page) throw std::runtime_error("history: " + page.error().debug_message());
      ++pages;
      if (!page->has_more) break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    g_seconds["sync"] = seconds;
    const auto stored = count("SELECT COUNT(*) FROM mail_messages WHERE imap_mailbox = 'INBOX'");
    state.counters["stored"] = static_cast<double>(stored);
    state.counters["threads"] = static_cast<double>(count("SELECT COUNT(*) FROM mail_threads"));
    state.counters["attachments"] = static_cast<double>(count("SELECT COUNT(*) FROM mail_attachments"));
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["logins"] = static_cast<double>(logins() - logins_before);
    state.counters["msgs_per_s"] = static_cast<double>(stored) / seconds;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = pimo::bench::take_messages_option(argc, argv, g_messages);
  pimo::bench::take_page_option(args, g_page);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  g_peers = pimo::bench::start_bench_peers("pimo-first-sync-bench", 0, "imap,smtp");
  if (!g_peers) {
    std::cerr << "first_sync_bench: the test peers did not start\n";
    return 1;
  }
  {
    const fs::path inbox = g_peers->mail_dir / g_peers->user / "Maildir";
    pimo::bench::write_thread_corpus(g_messages, [&](std::size_t) { return inbox; });
    struct stat st {};
    ::stat(g_peers->mail_dir.c_str(), &st);
    pimo::bench::chown_tree(g_peers->mail_dir / g_peers->user, st.st_uid, st.st_gid);
  }
  g_dir = fs::temp_directory_path() / ("pimo-first-sync-bench-store-" + std::to_string(::getpid()));
  g_account = pimo::bench::add_bench_imap_account(*g_peers, g_dir, "first_sync_bench");
  if (g_account.empty()) return 1;
  auto paused = pimo::background_sync::pause_worker(g_account, false);
  // Dovecot indexes the new Maildir on the first SELECT; one raw fetch warms
  // its cache.
  {
    RawImap raw(*g_peers);
    raw.command("a1", login());
    raw.command("a2", "SELECT INBOX");
    raw.command("a3", "UID FETCH 1:* " + std::string(pimo::sync_imap::kMetadataFetchItems));
  }
  auto reg = [](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->Iterations(1)->Unit(benchmark::kMillisecond);
  };
  reg("anchor/raw_uid_fetch_sync_items", BM_AnchorSyncItems);
  reg("anchor/raw_uid_fetch_envelope_items", BM_AnchorEnvelopeItems);
  reg("history_pages_without_storing", BM_PagesWithoutStoring);
  reg("first_sync_through_history", BM_FirstSyncThroughHistory);
  pimo::bench::register_store_floor(g_dir / "mail_cache.db", g_dir / "floor.db", g_seconds["floor"]);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double sync = g_seconds["sync"], anchor = g_seconds["anchor"], fetch = g_seconds["fetch"];
  std::cout << "messages " << g_messages << ", page " << g_page << ": sync " << sync << " s, anchor " << anchor
            << " s (envelope items " << g_seconds["envelope"] << " s), ratio " << (anchor > 0 ? sync / anchor : 0)
            << "; server share (pages without storing) " << fetch << " s, storing " << (sync - fetch)
            << " s; store floor " << g_seconds["floor"] << " s = " << (anchor > 0 ? g_seconds["floor"] / anchor : 0)
            << "x the anchor\n";
  fs::remove_all(g_dir);
  delete g_peers;
  return 0;
}
