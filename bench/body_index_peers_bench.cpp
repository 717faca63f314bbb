// Bodies made searchable, beside mbsync and notmuch: one date range of an
// IMAP account on the peers' Dovecot holding the 500 messages one
// "search.indexBodyRange" pass may fetch (the threaded corpus of the sync
// benchmarks, bench/thread_corpus.h, about 6 KB a message), all of INBOX.
//   - ours: a fresh store with the account added, the pass run page by page
//     (limit 5, as the mailbox model asks) until "hasMore" is false: every
//     hit's headers and body downloaded, stored and in the full-text rows.
//     It runs in a child process of its own (this program started again
//     with --pimo-side), timed from the first command to the last reply,
//     its peak resident set counted from the pass's start.
//   - the peers: mbsync pulling the same account into an empty Maildir over
//     one connection (a generated mbsyncrc: implicit TLS verified against
//     the test CA), then `notmuch new` over that Maildir; timed from
//     mbsync's start to notmuch's end, the peak the larger of the two
//     programs' (they run one after the other).
//   - like for like: the same steps of ours (the search of the range, the
//     hits' headers stored, each body's display parts read, prepared and
//     stored in a transaction of its own, durably, with its thread's
//     full-text row) on one session, as the peers work, where the pass
//     opens a session of its own for every page and every download (601
//     logins for the 500 messages) and asks for the range five messages at
//     a time (101 commands, each listing the mailboxes and searching
//     again), as the command and every IMAP operation are built to; in a
//     child of its own too (--pimo-one-session). Each side's logins are
//     counted in Dovecot's log.
//   - the floor: one raw connection reading "UID FETCH 1:* BODY.PEEK[]" of
//     INBOX to its tagged OK without parsing, the download no client of
//     these bodies can undercut.
// The three sides take turns in first place from run to run; each side's
// answer is checked: 500 bodies in our stores, 500 files and 500 messages
// in notmuch.
// --runs=N (default 3) sets the runs; the lines quote the median with the
// min and max.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_stats.h"
#include "core/background_sync.h"
#include "core/db.h"
#include "core/imap_client/display_body.h"
#include "core/imap_client/held_session.h"
#include "core/imap_client/mailbox_search.h"
#include "core/imap_client/selection.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "core/search_compile.h"
#include "core/search_query.h"
#include "core/sync_imap/body_address.h"
#include "core/sync_imap/body_preparation.h"
#include "core/sync_imap/credentials.h"
#include "core/sync_imap/remote_search.h"
#include "dispatcher_invoke.h"
#include "imap_bench_peers.h"
#include "peer_process.h"
#include "private_store.h"
#include "thread_corpus.h"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::size_t kMessages = 500;  // the pass's candidate limit
constexpr const char* kAfter = "2026-12-01";
constexpr const char* kBefore = "2026-12-31";
constexpr std::time_t kFirstInternalDate = 1796637600;  // 2026-12-07 10:00:00 UTC

std::int64_t count(pimo::db::Connection& c, const std::string& sql) {
  auto n = c.query_int64(sql);
  if (!n) throw std::runtime_error(n.error().text());
  return *n;
}

// Our sides' setup in this process: the allocator as core creation sets
// it, a fresh store under `store` and the account added (its receive
// worker paused: it would sync the same headers beside the pass); gives
// the account id.
std::string add_account(const fs::path& described, const fs::path& store,
                        std::optional<pimo::background_sync::WorkerPauseGuard>& paused) {
  pimo::memory::configure_allocator();
  std::ifstream in(described);
  const auto d = json::parse(in);
  ::setenv("SSL_CERT_FILE", d["ca_bundle"].get<std::string>().c_str(), 1);
  pimo::bench::use_private_store(store);
  const auto& user = d["users"][0];
  auto added = pimo::bench::add_custom_account(user["email"], user["password"], d["imap"]["tls_port"],
                                               d["smtp"]["tls_port"]);
  if (!added.is_object() || added["ok"] != true) throw std::runtime_error("account.add failed: " + added.dump());
  std::string account = added["data"]["accountId"];
  paused.emplace(pimo::background_sync::pause_worker(account, false));
  return account;
}

// Dovecot's log and the user, from the peers' description.
struct LoginLog {
  fs::path log;
  std::string user;
  int count() const { return pimo::bench::login_count(log, user); }
};
LoginLog login_log(const fs::path& described) {
  std::ifstream in(described);
  const auto d = json::parse(in);
  return {d["imap"]["log"].get<std::string>(), d["users"][0]["name"].get<std::string>()};
}

// The store's counts after a side, with its time, peak and logins.
json side_figures(double ms, double start_mb, std::size_t pages, std::uint64_t fetched, std::uint64_t failed,
                  int logins) {
  auto c = pimo::db::conn();
  if (!c) throw std::runtime_error(c.error());
  return json{{"ms", ms},
              {"peak_mb", static_cast<double>(pimo::bench::peak_rss_kb()) / 1024.0},
              {"start_mb", start_mb},
              {"pages", pages},
              {"fetched", fetched},
              {"failed", failed},
              {"bodies", count(c->get(), "SELECT COUNT(*) FROM mail_messages WHERE imap_body_materialized = 1")},
              {"fts_rows", count(c->get(), "SELECT COUNT(*) FROM mail_threads_fts")},
              {"threads", count(c->get(), "SELECT COUNT(DISTINCT thread_id) FROM mail_messages")},
              {"logins", logins}};
}

// Our side: the pass, page by page; prints one JSON line of its figures.
int pimo_side(const fs::path& described, const fs::path& store) {
  std::optional<pimo::background_sync::WorkerPauseGuard> paused;
  const std::string account = add_account(described, store, paused);
  json params{{"accountId", account}, {"afterDate", kAfter}, {"beforeDate", kBefore}, {"limit", 5}};
  std::size_t pages = 0;
  std::uint64_t fetched = 0, failed = 0;
  const LoginLog log = login_log(described);
  const int logins_before = log.count();
  pimo::bench::reset_peak_rss();
  const double start_mb = static_cast<double>(pimo::bench::peak_rss_kb()) / 1024.0;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto reply = json::parse(pimo::bench::invoke("search.indexBodyRange", params), nullptr, false);
    ++pages;
    if (!reply.is_object() || reply["ok"] != true) {
      std::cerr << "body_index_peers_bench: page " << pages << " failed: " << reply.dump() << "\n";
      return 1;
    }
    const auto& data = reply["data"];
    fetched += data["fetched"].get<std::uint64_t>();
    failed += data["failed"].get<std::uint64_t>();
    if (data["hasMore"] != true) break;
    params["cursor"] = data["nextCursor"];
  }
  const double ms = pimo::bench::msSince(start);
  std::cout << side_figures(ms, start_mb, pages, fetched, failed, log.count() - logins_before).dump() << std::endl;
  return 0;
}

namespace ic = pimo::imap_client;
namespace si = pimo::sync_imap;

// The like-for-like side: the pass's own steps on one session.
asio::awaitable<std::expected<std::pair<std::size_t, std::uint64_t>, std::string>> one_session_pass(
    std::string account, ic::ImapConnectionRequest connection, std::string criteria) {
  using Out = std::expected<std::pair<std::size_t, std::uint64_t>, std::string>;
  auto c = pimo::db::conn();
  if (!c) co_return std::unexpected(c.error());
  pimo::db::Connection& conn = c->get();
  ic::HeldSession held;
  std::vector<std::string> ids;
  std::size_t pages = 0;
  std::optional<std::uint32_t> max_uid;
  for (;;) {
    ic::MailboxSearchRequest search;
    search.connection = connection;
    search.mailbox = "INBOX";
    search.criteria = criteria;
    search.max_uid = max_uid;
    search.fetch_items = std::string(si::kRemoteSearchFetchItems);
    search.limit = ic::kSearchPageMax;
    auto page = co_await ic::fetch_mailbox_search_page(held, std::move(search));
    if (!page) co_return Out(std::unexpected("search: " + page.error().message));
    ++pages;
    auto stored = si::persist_search_messages_with_connection(conn, account, "inbox", "INBOX", page->uid_validity,
                                                              page->messages);
    if (!stored) co_return Out(std::unexpected("store hits: " + stored.error().debug_message()));
    ids.insert(ids.end(), stored->begin(), stored->end());
    if (!page->next_max_uid) break;
    max_uid = page->next_max_uid;
  }
  auto selected = co_await ic::select_mailbox(*held.connection.session, "INBOX", false);
  if (!selected) co_return Out(std::unexpected("select: " + selected.error().message));
  std::uint64_t fetched = 0;
  for (const auto& id : ids) {
    auto address = si::lookup_imap_body_address(conn, account, id);
    if (!address || !*address) co_return Out(std::unexpected("no address for " + id));
    const auto uid = static_cast<std::uint32_t>((*address)->uid);
    auto parts = co_await ic::read_display_parts(*held.connection.session, uid);
    if (!parts || !*parts) co_return Out(std::unexpected("display parts of " + id));
    const ic::FetchedImapBody body{std::move(**parts)};
    auto prepared = si::prepare_materialized_imap_body(body);
    if (!prepared) co_return Out(std::unexpected("prepare: " + prepared.error()));
    const si::ImapBodyAddress target{account, id, (*address)->mailbox, uid,
                                     static_cast<std::uint32_t>((*address)->uid_validity)};
    auto done = si::persist_materialized_imap_content(conn, target, *prepared);
    if (!done || !*done) co_return Out(std::unexpected("store body of " + id));
    ++fetched;
  }
  co_await ic::end_held_session(held);
  co_return Out(std::pair{pages, fetched});
}

int pimo_one_session_side(const fs::path& described, const fs::path& store) {
  std::optional<pimo::background_sync::WorkerPauseGuard> paused;
  const std::string account = add_account(described, store, paused);
  auto credentials = si::resolve_credentials(account);
  if (!credentials) throw std::runtime_error("credentials: " + credentials.error().debug_message());
  auto filters = pimo::search::parse_search_filters(std::string("after:") + kAfter + " before:" + kBefore);
  auto criteria = filters ? pimo::search::compile_imap_query(*filters) : std::unexpected(filters.error());
  if (!criteria) throw std::runtime_error("criteria: " + criteria.error());
  const auto connection = si::connection_request(*credentials);
  using Out = std::expected<std::pair<std::size_t, std::uint64_t>, std::string>;
  std::function<asio::awaitable<Out>()> pass = [&] { return one_session_pass(account, connection, *criteria); };
  const LoginLog log = login_log(described);
  const int logins_before = log.count();
  pimo::bench::reset_peak_rss();
  const double start_mb = static_cast<double>(pimo::bench::peak_rss_kb()) / 1024.0;
  const auto start = std::chrono::steady_clock::now();
  auto done = pimo::runtime::run_blocking_future<Out>(pass);
  const double ms = pimo::bench::msSince(start);
  if (!done) {
    std::cerr << "body_index_peers_bench: one session: " << done.error() << "\n";
    return 1;
  }
  std::cout << side_figures(ms, start_mb, done->first, done->second, 0, log.count() - logins_before).dump()
            << std::endl;
  return 0;
}

struct Side {
  double ms = 0, peak_mb = 0, start_mb = 0;
};

struct Sample {
  Side ours, like;  // the pass; its steps on one session
  double mbsync_ms = 0, mbsync_mb = 0, notmuch_ms = 0, notmuch_mb = 0;
  int mbsync_logins = 0;
  double floor_ms = 0;
  double peer_ms() const { return mbsync_ms + notmuch_ms; }
  double peer_mb() const { return std::max(mbsync_mb, notmuch_mb); }
};

std::size_t files_under(const fs::path& root) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto parent = e.path().parent_path().filename();
    if (e.is_regular_file() && (parent == "cur" || parent == "new")) ++n;
  }
  return n;
}

// The peers' run into `dir` (made empty): mbsync, then notmuch new.
bool peers_side(const pimo::bench::BenchPeers& peers, const fs::path& ca, const fs::path& dir, Sample& s) {
  fs::remove_all(dir);
  const fs::path mail = dir / "mail";
  fs::create_directories(mail);
  const fs::path rc = dir / "mbsyncrc";
  // mbsync checks the certificate against its DNS names only: the host is
  // the name the test certificate carries, which means 127.0.0.1 here.
  std::ofstream(rc) << "IMAPAccount bench\nHost localhost\nPort " << peers.port << "\nUser " << peers.user
                    << "\nPass " << peers.password << "\nSSLType IMAPS\nCertificateFile " << ca.string()
                    << "\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\nPath " << mail.string()
                    << "/\nInbox " << (mail / "INBOX").string()
                    << "\nSubFolders Verbatim\n\nChannel bench\nFar :remote:\nNear :local:\nPatterns *\n"
                       "Create Near\nSync Pull\nSyncState *\n";
  const fs::path config = dir / "notmuch-config";
  std::ofstream(config) << "[database]\npath=" << mail.string()
                        << "\n[user]\nname=Bench\nprimary_email=bench@example.com\n[new]\ntags=unread;inbox;\n"
                           "ignore=.mbsyncstate;.mbsyncstate.journal;.mbsyncstate.new;.uidvalidity;.isyncuidmap.db\n"
                           "[maildir]\nsynchronize_flags=true\n";
  const std::vector<std::string> env{"NOTMUCH_CONFIG=" + config.string()};
  const int logins_before = pimo::bench::login_count(peers.imap_log, peers.user);
  auto mbsync = pimo::bench::run_peer_program({"mbsync", "-q", "-c", rc.string(), "-a"});
  s.mbsync_logins = pimo::bench::login_count(peers.imap_log, peers.user) - logins_before;
  if (!mbsync.ok) {
    std::cerr << "body_index_peers_bench: mbsync failed\n";
    return false;
  }
  auto indexed = pimo::bench::run_peer_program({"notmuch", "new", "--quiet"}, env);
  if (!indexed.ok) {
    std::cerr << "body_index_peers_bench: notmuch new failed\n";
    return false;
  }
  s.mbsync_ms = mbsync.ms;
  s.mbsync_mb = mbsync.peak_mb;
  s.notmuch_ms = indexed.ms;
  s.notmuch_mb = indexed.peak_mb;
  const auto counted = pimo::bench::run_peer_program({"notmuch", "count", "--output=messages", "*"}, env, true);
  const std::size_t files = files_under(mail);
  const long messages = counted.ok ? std::atol(counted.out.c_str()) : -1;
  if (files != kMessages || messages != static_cast<long>(kMessages)) {
    std::cerr << "body_index_peers_bench: the peers hold " << files << " files and " << messages
              << " indexed messages, not " << kMessages << "\n";
    return false;
  }
  return true;
}

// One of our sides (`mode` --pimo-side or --pimo-one-session) in a child.
bool our_side(const fs::path& self, const char* mode, const pimo::bench::BenchPeers& peers, const fs::path& store,
              Side& side) {
  fs::remove_all(store);
  auto run = pimo::bench::run_peer_program({self.string(), mode, (peers.dir / "peers.json").string(), store.string()},
                                           {}, true);
  fs::remove_all(store);
  auto figures = json::parse(run.out, nullptr, false);
  if (!run.ok || !figures.is_object()) {
    std::cerr << "body_index_peers_bench: " << mode << " failed\n";
    return false;
  }
  if (figures["bodies"] != kMessages || figures["failed"] != 0) {
    std::cerr << "body_index_peers_bench: " << mode << " stored " << figures.dump() << "\n";
    return false;
  }
  side.ms = figures["ms"];
  side.peak_mb = figures["peak_mb"];
  side.start_mb = figures["start_mb"];
  std::printf("  %s: %.1f ms, %.1f MB peak (%.1f at the start); %d logins, %zu pages, %llu fetched, %lld bodies, "
              "%lld threads, %lld full-text rows\n",
              mode + 2, side.ms, side.peak_mb, side.start_mb, figures["logins"].get<int>(),
              figures["pages"].get<std::size_t>(),
              figures["fetched"].get<unsigned long long>(), figures["bodies"].get<long long>(),
              figures["threads"].get<long long>(), figures["fts_rows"].get<long long>());
  return true;
}

double floor_fetch(const pimo::bench::BenchPeers& peers) {
  const auto start = std::chrono::steady_clock::now();
  pimo::bench::RawImap raw(peers);
  raw.command("a1", "LOGIN \"" + peers.user + "\" \"" + peers.password + "\"");
  raw.command("a2", "EXAMINE INBOX");
  auto answer = raw.command("a3", "UID FETCH 1:* BODY.PEEK[]");
  if (answer.size() < kMessages * 1000) throw std::runtime_error("the floor's fetch came back short");
  return pimo::bench::msSince(start);
}

// A figure of every run: its median, min and max.
struct Spread {
  double median = 0, min = 0, max = 0;
  explicit Spread(std::vector<double> v)
      : median(pimo::bench::median(v)), min(*std::ranges::min_element(v)), max(*std::ranges::max_element(v)) {}
};
template <class F>
Spread over(const std::vector<Sample>& runs, F figure) {
  std::vector<double> v;
  for (const auto& s : runs) v.push_back(figure(s));
  return Spread(std::move(v));
}

// The peer line and its spread.
void print_line(const char* what, const char* unit, const Spread& ours, const Spread& peer, const Spread& ratio) {
  std::printf("peer %s ours %.1f mbsync+notmuch-new %.1f ratio %.2f\n", what, ours.median, peer.median, ratio.median);
  std::printf("  ours [%.1f, %.1f] %s, peers [%.1f, %.1f] %s, ratio [%.2f, %.2f] (target <= 1.00)\n", ours.min,
              ours.max, unit, peer.min, peer.max, unit, ratio.min, ratio.max);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--pimo-side") == 0) return pimo_side(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--pimo-one-session") == 0) return pimo_one_session_side(argv[2], argv[3]);
  int runs = 3;
  bool hold = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
    if (std::strcmp(argv[i], "--hold") == 0) hold = true;
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");

  std::unique_ptr<pimo::bench::BenchPeers> peers(
      pimo::bench::start_bench_peers("pimo-body-index-peers-bench", 0, "imap,smtp"));
  if (!peers) {
    std::cerr << "body_index_peers_bench: the test peers did not start\n";
    return 1;
  }
  std::ifstream described(peers->dir / "peers.json");
  const auto d = json::parse(described);
  const fs::path ca = d["ca_file"].get<std::string>();
  {
    // The range's messages, dated (INTERNALDATE: the file's time) a minute
    // apart from 2026-12-07 on.
    const fs::path inbox = peers->mail_dir / peers->user / "Maildir";
    pimo::bench::write_thread_corpus(kMessages, [&](std::size_t) { return inbox; });
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(inbox / "cur")) names.push_back(e.path());
    std::ranges::sort(names);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::time_t t = kFirstInternalDate + static_cast<std::time_t>(i) * 60;
      const struct timespec times[2] = {{t, 0}, {t, 0}};
      ::utimensat(AT_FDCWD, names[i].c_str(), times, 0);
    }
    struct stat st {};
    ::stat(peers->mail_dir.c_str(), &st);
    pimo::bench::chown_tree(peers->mail_dir / peers->user, st.st_uid, st.st_gid);
  }
  // Dovecot indexes the Maildir on the first SELECT, and the files come
  // into the page cache: one whole read warms both for every side.
  (void)floor_fetch(*peers);
  // What the peer programs hold resident doing nothing.
  const double idle_mb = std::max(pimo::bench::run_peer_program({"mbsync", "--version"}).peak_mb,
                                  pimo::bench::run_peer_program({"notmuch", "--version"}).peak_mb);

  const fs::path work = peers->dir / "sides";
  std::vector<Sample> samples;
  for (int r = 0; r < runs; ++r) {
    Sample s;
    // The sides take turns in first place.
    const std::function<bool()> sides[] = {
        [&] { return our_side(self, "--pimo-side", *peers, work / "pimo", s.ours); },
        [&] { return our_side(self, "--pimo-one-session", *peers, work / "pimo", s.like); },
        [&] { return peers_side(*peers, ca, work / "peers", s); },
    };
    std::printf("run %d\n", r + 1);
    for (int k = 0; k < 3; ++k)
      if (!sides[(r + k) % 3]()) return 1;
    s.floor_ms = floor_fetch(*peers);
    std::printf("  mbsync %.1f ms %.1f MB (%d logins), notmuch new %.1f ms %.1f MB; floor %.1f ms\n", s.mbsync_ms,
                s.mbsync_mb, s.mbsync_logins, s.notmuch_ms, s.notmuch_mb, s.floor_ms);
    samples.push_back(s);
  }

  const auto peer_ms = over(samples, [](const Sample& s) { return s.peer_ms(); });
  const auto peer_mb = over(samples, [](const Sample& s) { return s.peer_mb(); });
  std::printf("%zu messages, %d runs (median [min, max]):\n", kMessages, runs);
  print_line("bodies-searchable", "ms", over(samples, [](const Sample& s) { return s.ours.ms; }), peer_ms,
             over(samples, [](const Sample& s) { return s.ours.ms / s.peer_ms(); }));
  print_line("bodies-searchable-one-session", "ms", over(samples, [](const Sample& s) { return s.like.ms; }), peer_ms,
             over(samples, [](const Sample& s) { return s.like.ms / s.peer_ms(); }));
  print_line("bodies-searchable memory", "MB", over(samples, [](const Sample& s) { return s.ours.peak_mb; }), peer_mb,
             over(samples, [](const Sample& s) { return s.ours.peak_mb / s.peer_mb(); }));
  print_line("bodies-searchable-one-session memory", "MB",
             over(samples, [](const Sample& s) { return s.like.peak_mb; }), peer_mb,
             over(samples, [](const Sample& s) { return s.like.peak_mb / s.peer_mb(); }));
  // Beside the peaks: what each side added to what it held before its work
  // (ours: resident at the pass's start; the peers: the larger of the two
  // programs doing nothing, `--version`).
  print_line("bodies-searchable memory-over-start", "MB",
             over(samples, [](const Sample& s) { return s.ours.peak_mb - s.ours.start_mb; }),
             over(samples, [&](const Sample& s) { return s.peer_mb() - idle_mb; }),
             over(samples, [&](const Sample& s) { return (s.ours.peak_mb - s.ours.start_mb) / (s.peer_mb() - idle_mb); }));
  const auto mbsync = over(samples, [](const Sample& s) { return s.mbsync_ms; });
  const auto notmuch = over(samples, [](const Sample& s) { return s.notmuch_ms; });
  const auto floor = over(samples, [](const Sample& s) { return s.floor_ms; });
  std::printf("  mbsync %.1f [%.1f, %.1f] ms, notmuch new %.1f [%.1f, %.1f] ms; the peers idle at %.1f MB\n",
              mbsync.median, mbsync.min, mbsync.max, notmuch.median, notmuch.min, notmuch.max, idle_mb);
  std::printf("  floor (one UID FETCH 1:* BODY.PEEK[]) %.1f [%.1f, %.1f] ms: ours / floor %.1f, one session / floor "
              "%.1f\n",
              floor.median, floor.min, floor.max,
              over(samples, [](const Sample& s) { return s.ours.ms; }).median / floor.median,
              over(samples, [](const Sample& s) { return s.like.ms; }).median / floor.median);
  if (hold) {
    // For profiling one side by hand: the peers stay up until a line comes
    // on standard input.
    std::printf("peers held: %s --pimo-side|--pimo-one-session %s STORE_DIR\n", self.c_str(),
                (peers->dir / "peers.json").c_str());
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
  }
  std::fflush(stdout);
  return 0;
}
