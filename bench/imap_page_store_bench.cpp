// The IMAP page writer alone: the threaded corpus of the sync benchmarks
// (bench/thread_corpus.h) as the fetched messages a history page brings
// (the header fields the sync asks for, the attachment leaves of the
// BODYSTRUCTURE, flags, INTERNALDATE, size), projected and stored page by
// page, newest page first, each page in one IMMEDIATE transaction as the
// history sync does, with no server. The connection is one of the store's
// pool, set up as every pooled connection is. Beside it, in the same run,
// the store floor: the stored rows copied by INSERT ... SELECT into an empty
// store (bench/store_floor.h).
// Then, on the stored mailbox, one message arriving as IDLE brings one, A
// times over (--arrivals=A, default 30): the reconciliation of the delta of
// the stored generation that fetched it, and the stored-size refresh that
// ends every run (db_stored_size.h). Beside each arrival, on the same store:
// the same arrival with the account's stored size counted over all its rows
// again (forgotten, then refreshed), and the arrival floor: the new
// message's row alone, inserted by one statement in one transaction.
// --messages=N (default 100000), --page=P (default 50000), --by-statement
// (the time of each statement text the writer ran, summed over the run).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/db_cache_size.h"
#include "core/db_stored_size.h"
#include "core/imap_client/fetched_message.h"
#include "core/imap_client/remote_snapshot.h"
#include "core/sync_imap/mailbox_state.h"
#include "core/sync_imap/message_content.h"
#include "core/sync_imap/page_persistence.h"
#include "core/sync_imap/reconciliation.h"
#include "bench_stats.h"
#include "imap_corpus.h"
#include "store_floor.h"
#include "thread_corpus.h"

namespace fs = std::filesystem;
namespace ic = pimo::imap_client;

namespace {

std::size_t g_messages = 100000;
std::size_t g_page = 50000;
std::size_t g_arrivals = 30;
bool g_by_statement = false;
fs::path g_dir;
std::vector<ic::FetchedMessage> g_corpus;
std::map<std::string, double> g_seconds;

struct StatementTime {
  double seconds = 0;
  std::size_t runs = 0;
};
std::map<std::string, StatementTime> g_statements;

// The header fields the sync's FETCH names, as a server answers them: the
// message's own fields of those names, in its order, then the blank line.
std::string fetched_header_fields(std::string_view text) {
  static const std::vector<std::string_view> kNames = {
      "date", "from", "subject", "message-id", "references", "in-reply-to", "to", "cc",
      "delivered-to", "x-original-to", "envelope-to", "list-unsubscribe", "list-id"};
  const auto end = text.find("\r\n\r\n");
  std::string_view header = text.substr(0, end == std::string_view::npos ? text.size() : end + 2);
  std::string out;
  bool keep = false;
  while (!header.empty()) {
    const auto eol = header.find("\r\n");
    const std::string_view line = header.substr(0, eol == std::string_view::npos ? header.size() : eol + 2);
    header.remove_prefix(line.size());
    if (line[0] != ' ' && line[0] != '\t') {
      std::string name(line.substr(0, line.find(':')));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      keep = std::find(kNames.begin(), kNames.end(), name) != kNames.end();
    }
    if (keep) out += line;
  }
  return out + "\r\n";
}

// The corpus's PDF leaf as the BODYSTRUCTURE gives it.
std::vector<ic::FetchedAttachmentMetadata> fetched_attachments(std::string_view text) {
  constexpr std::string_view kStart = "Content-Transfer-Encoding: base64\r\n\r\n";
  const auto start = text.find(kStart);
  if (start == std::string_view::npos) return {};
  const auto body = start + kStart.size();
  const auto size = text.find("--mix--", body) - body;
  return {{"r.pdf", "application/pdf", "2", "base64", static_cast<std::uint32_t>(size)}};
}

void build_corpus() {
  g_corpus.reserve(g_messages);
  pimo::bench::for_each_thread_corpus_message(g_messages, [](std::size_t, std::size_t n, const std::string& text) {
    ic::FetchedMessage m;
    m.uid = static_cast<std::uint32_t>(n + 1);
    m.internal_date = (1796000000LL + static_cast<std::int64_t>(n)) * 1000;
    m.raw = fetched_header_fields(text);
    m.attachments = fetched_attachments(text);
    m.rfc822_size = static_cast<std::uint32_t>(text.size());
    m.seen = n % 10 != 0;
    g_corpus.push_back(std::move(m));
  });
}

int profile_statement(unsigned kind, void*, void* p, void* x) {
  if (kind != SQLITE_TRACE_PROFILE) return 0;
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
  auto& entry = g_statements[std::string(sql ? std::string_view(sql).substr(0, 110) : "?")];
  entry.seconds += static_cast<double>(*static_cast<sqlite3_int64*>(x)) / 1e9;
  ++entry.runs;
  return 0;
}

void BM_StoreCorpus(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path path = g_dir / "mail_cache.db";
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fs::path(path.string() + suffix));
    if (auto made = pimo::db::create_fresh_database(path); !made) throw std::runtime_error(made.error());
    pimo::db::PoolSettings settings;
    settings.max_size = 1;
    settings.maintenance_thread = false;
    auto pool = pimo::db::Pool::build(path, settings);
    if (!pool) throw std::runtime_error(pool.error());
    auto conn = (*pool)->get();
    if (!conn) throw std::runtime_error(conn.error());
    if (g_by_statement) sqlite3_trace_v2(conn->get().handle(), SQLITE_TRACE_PROFILE, profile_statement, nullptr);
    double projecting = 0;
    double writing = 0;
    std::size_t stored = 0;
    for (std::size_t end = g_corpus.size(); end > 0;) {
      const std::size_t begin = end > g_page ? end - g_page : 0;
      const std::vector<ic::FetchedMessage> page(g_corpus.begin() + static_cast<std::ptrdiff_t>(begin),
                                                 g_corpus.begin() + static_cast<std::ptrdiff_t>(end));
      end = begin;
      auto t = std::chrono::steady_clock::now();
      const auto projection = pimo::sync_imap::message_content::project_fetched_messages(
          "bench", "inbox", "INBOX", 1, page, pimo::environment::now_millis());
      auto projected = std::chrono::steady_clock::now();
      {
        pimo::db::CacheSizeScope cache(conn->get(), pimo::sync_imap::page_write_cache_kib(projection.rows.size()));
        auto tx = conn->get().begin(pimo::db::TxKind::Immediate);
        if (!tx) throw std::runtime_error(tx.error().text());
        auto outcome =
            pimo::sync_imap::store_projected_page(conn->get(), "bench", "inbox", "INBOX", 1, projection);
        if (!outcome) throw std::runtime_error(outcome.error().debug_message());
        stored += outcome->inserted;
        if (auto done = tx->commit(); !done) throw std::runtime_error(done.error().text());
      }
      projecting += std::chrono::duration<double>(projected - t).count();
      writing += std::chrono::duration<double>(std::chrono::steady_clock::now() - projected).count();
    }
    if (g_by_statement) sqlite3_trace_v2(conn->get().handle(), 0, nullptr, nullptr);
    g_seconds["projection"] = projecting;
    g_seconds["writer"] = writing;
    state.counters["stored"] = static_cast<double>(stored);
  }
}

// The arrivals' samples (ms): ours, with the stored size counted again,
// and the floor.
std::vector<double> g_arrival_ours;
std::vector<double> g_arrival_recount;
std::vector<double> g_arrival_floor;
bool g_size_kept_right = false;

// Message `uid` of the arrivals: a new thread, a few lines of text.
ic::FetchedMessage arrival(std::uint32_t uid) {
  const std::string n = std::to_string(uid);
  ic::FetchedMessage m;
  m.uid = uid;
  m.internal_date = (1797000000LL + uid) * 1000;
  m.raw = "From: Arrival " + n + " <arrival" + n + "@example.com>\r\nTo: Bench <bench@example.com>\r\n"
          "Subject: Arrival " + n + "\r\nDate: Tue, 8 Dec 2026 10:00:00 +0000\r\nMessage-ID: <arrival-" + n +
          "@example.com>\r\n\r\n";
  m.rfc822_size = 2'000;
  return m;
}

void BM_Arrivals(benchmark::State& state) {
  for (auto _ : state) {
    pimo::db::PoolSettings settings;
    settings.max_size = 1;
    settings.maintenance_thread = false;
    auto pool = pimo::db::Pool::build(g_dir / "mail_cache.db", settings);
    if (!pool) throw std::runtime_error(pool.error());
    auto lease = (*pool)->get();
    if (!lease) throw std::runtime_error(lease.error());
    auto& conn = lease->get();
    const auto uids = static_cast<std::uint32_t>(g_corpus.size());
    // The stored mailbox as a history sync that reached its first message
    // leaves it; the account's size counted once, as the first run does.
    if (auto placed = conn.execute(
            "INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, uidvalidity, last_uid, "
            "history_before_uid, history_complete, uid_next, highest_modseq, last_reconcile_ms, last_sync_ms, "
            "last_history_sync_ms) VALUES ('bench', 'INBOX', 'inbox', 1, ?1, 1, 1, ?2, 1000, 1, 1, 1)",
            uids, uids + 1);
        !placed)
      throw std::runtime_error(placed.error().text());
    const auto now = pimo::environment::now_millis();
    if (auto counted = pimo::db::refresh_storage_bytes(conn, "bench", now); !counted)
      throw std::runtime_error(counted.error().text());
    std::vector<std::uint32_t> present(uids);
    for (std::uint32_t i = 0; i < uids; ++i) present[i] = i + 1;
    auto arrive = [&](bool recount) {
      const std::uint32_t uid = static_cast<std::uint32_t>(present.size()) + 1;
      present.push_back(uid);
      pimo::imap_client::RemoteMailboxSnapshot delta;
      delta.uidvalidity = 1;
      delta.condstore_delta = true;
      delta.highest_modseq = 1000 + uid;
      delta.present_uids = present;
      delta.fetched = {arrival(uid)};
      delta.remote_flags = {{uid, false, false, 1000 + uid}};
      delta.uid_next = uid + 1;
      delta.exists = uid;
      auto stored = pimo::sync_imap::read_imap_mailbox_state(conn, "bench", "INBOX");
      if (!stored) throw std::runtime_error(stored.error().debug_message());
      const auto t = std::chrono::steady_clock::now();
      auto outcome = pimo::sync_imap::reconcile_into_store(conn, "bench", "inbox", "INBOX", *stored, delta, now);
      if (!outcome || outcome->inserted != 1)
        throw std::runtime_error(outcome ? "the arrival was not stored" : outcome.error().debug_message());
      if (recount) pimo::db::forget_storage_bytes(conn, "bench");
      if (auto bytes = pimo::db::refresh_storage_bytes(conn, "bench", now); !bytes)
        throw std::runtime_error(bytes.error().text());
      (recount ? g_arrival_recount : g_arrival_ours).push_back(pimo::bench::msSince(t));
    };
    auto floor = [&](std::size_t k) {
      const auto row = pimo::sync_imap::message_content::project_fetched_messages(
          "floor", "inbox", "INBOX", 1, {arrival(static_cast<std::uint32_t>(k + 1))}, now);
      const auto& r = row.rows.at(0);
      const auto t = std::chrono::steady_clock::now();
      auto tx = conn.begin(pimo::db::TxKind::Immediate);
      if (!tx) throw std::runtime_error(tx.error().text());
      auto inserted = conn.execute(
          "INSERT INTO mail_messages (account_id, message_id, thread_id, folder, imap_mailbox, sender, sender_email, "
          "subject, snippet, body_text, body_html, rfc_message_id, imap_uid, imap_uidvalidity, unread, internal_ts, "
          "label_ids, updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 1, 1, ?14, '', ?15)",
          r.account_id, r.message_id, r.thread_id, r.folder, r.imap_mailbox, r.sender, r.sender_email, r.subject,
          r.snippet, r.body_text, r.body_html, r.rfc_message_id, r.imap_uid, r.internal_ts, now);
      if (!inserted) throw std::runtime_error(inserted.error().text());
      if (auto done = tx->commit(); !done) throw std::runtime_error(done.error().text());
      g_arrival_floor.push_back(pimo::bench::msSince(t));
    };
    for (std::size_t k = 0; k < g_arrivals; ++k) {
      arrive(false);
      arrive(true);
      floor(k);
    }
    // The figure each arrival kept is the account's full count.
    auto kept = pimo::db::refresh_storage_bytes(conn, "bench", now);
    auto counted = conn.query_int64("SELECT " + pimo::db::message_bytes_sum() +
                                    " FROM mail_messages WHERE account_id = 'bench'");
    g_size_kept_right = kept && counted && *kept == *counted;
  }
}

void print_samples(const char* name, const std::vector<double>& ms) {
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  std::cout << "  " << std::left << std::setw(36) << name << std::right << std::fixed << std::setprecision(3)
            << " min " << std::setw(8) << sorted.front() << " ms, median " << std::setw(8)
            << pimo::bench::median(sorted) << " ms, max " << std::setw(8) << sorted.back() << " ms\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = pimo::bench::take_messages_option(argc, argv, g_messages);
  pimo::bench::take_page_option(args, g_page);
  std::erase_if(args, [](char* a) {
    if (std::strncmp(a, "--arrivals=", 11) != 0) return false;
    g_arrivals = std::max<std::size_t>(std::strtoull(a + 11, nullptr, 10), 1);
    return true;
  });
  std::erase_if(args, [](char* a) { return std::strcmp(a, "--by-statement") == 0 && (g_by_statement = true); });
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  g_dir = fs::temp_directory_path() / ("pimo-page-store-bench-" + std::to_string(::getpid()));
  fs::remove_all(g_dir);
  fs::create_directories(g_dir);
  fs::permissions(g_dir, fs::perms::owner_all, fs::perm_options::replace);
  build_corpus();
  auto reg = [](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->Iterations(1)->Unit(benchmark::kMillisecond);
  };
  reg("page_writer/store_corpus", BM_StoreCorpus);
  pimo::bench::register_store_floor(g_dir / "mail_cache.db", g_dir / "floor.db", g_seconds["floor"]);
  reg("arrival/one_new_message", BM_Arrivals);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double storing = g_seconds["projection"] + g_seconds["writer"];
  const double floor = g_seconds["floor"];
  std::cout << "messages " << g_messages << ", page " << g_page << ": storing " << storing << " s (projection "
            << g_seconds["projection"] << " s, writer " << g_seconds["writer"] << " s); store floor " << floor
            << " s; ratio " << (floor > 0 ? storing / floor : 0) << "\n";
  std::cout << "one new message in the stored mailbox, " << g_arrivals << " arrivals:\n";
  print_samples("ours (the stored size kept)", g_arrival_ours);
  print_samples("the stored size counted again", g_arrival_recount);
  print_samples("floor (the row alone)", g_arrival_floor);
  const double ours = pimo::bench::median(g_arrival_ours);
  std::cout << "  ratio ours/floor " << std::setprecision(2) << ours / pimo::bench::median(g_arrival_floor)
            << ", counted again/ours " << pimo::bench::median(g_arrival_recount) / ours << "; stored size kept right: "
            << (g_size_kept_right ? "yes" : "NO") << "\n";
  if (g_by_statement) {
    std::vector<std::pair<std::string, StatementTime>> rows(g_statements.begin(), g_statements.end());
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.seconds > b.second.seconds; });
    double total = 0;
    for (const auto& [sql, time] : rows) total += time.seconds;
    std::cout << "statements " << total << " s in all:\n";
    for (const auto& [sql, time] : rows)
      std::cout << std::fixed << std::setprecision(3) << std::setw(8) << time.seconds << " s " << std::setw(8)
                << time.runs << "  " << sql << "\n";
  }
  fs::remove_all(g_dir);
  return 0;
}
