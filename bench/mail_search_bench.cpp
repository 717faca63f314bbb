// "search.query" answered from a large local mailbox (the corpus of
// bench/mail_corpus.h with its full-text rows; the three accounts are
// Microsoft accounts, so every search takes the local route), through
// dispatcher::invoke, beside the floor: the sqlite3 shell (".timer on")
// running the page's statements (with free text the one that finds the
// threads passing the other filters, then the COUNT and the page, with
// their values bound as shell parameters) on the same file, once beside
// each of our calls. The shell is also the peer: the real program doing the same
// job. Printed beside our time: the floor, the ratio, the COUNT's share of
// the floor, and run_local_search run directly on a connection (what the
// command adds). Target: each page within 1.2x of its floor.
//
// Beside notmuch (BM_SearchBesideNotmuch, BM_IndexBesideNotmuch): the same
// messages written once as a Maildir (<account>/<folder>/cur/, each message
// its thread's subject, its sender, its date, and as two text parts the
// thread's snippet and its own body; threaded by References), indexed by
// `notmuch new`. For each query of a fixed set (a common word, a rare word,
// a two-word phrase, a sender, a date range, a word and a sender), ours and
// the floor as above against notmuch's count of the query's threads and its
// first 50 threads newest first (`notmuch count --output=threads` and
// `notmuch search --limit=50`) through its library in one process
// (bench/notmuch_search_peer.py over python3-notmuch2), the sides taking
// turns, every figure a median over the iterations with the page cache
// warm; a query whose thread counts differ between the sides is an error.
// The store answers with threads, so threads are what both sides count.
// notmuch's query carries the scope ours has by default (the account's
// folders but trash and spam). Beside them: `notmuch new` over the Maildir
// into an empty database against the store's writer filling an empty
// full-text table with the same rows (db::refresh_thread_fts_targets in
// batches of 2,000 threads, one transaction). After the run, one line per
// comparison: "peer <what> ours <ms> notmuch <ms> ratio <ours/notmuch>",
// the median of the repetitions with their min and max.
//
// PIMO_MAIL_BENCH_MESSAGES sets the size (100000 and 1000000 are the
// measured ones; the notmuch lines are measured at 100000); run with
// --benchmark_repetitions=3 --benchmark_report_aggregates_only=true for
// the medians.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "bench_paths.h"
#include "core/account.h"
#include "core/db_thread_fts.h"
#include "core/dispatcher.h"
#include "core/search_local.h"
#include "core/storage_paths.h"
#include "bench_stats.h"
#include "mail_corpus.h"
#include "dispatcher_invoke.h"
#include "peer_process.h"

namespace fs = std::filesystem;
using nlohmann::json;
namespace search = pimo::search;

namespace {

// The corpus with its full-text rows, and its accounts as Microsoft ones.
const fs::path& search_mailbox() {
  static const fs::path path = [] {
    const fs::path& p = pimo::bench::corpus_mailbox(true);
    pimo::storage_paths::Overrides paths;
    paths.account_store_path = pimo::bench::corpus_root() / "account_store.json";
    pimo::storage_paths::configure(paths);
    auto lock = pimo::account::write_account_store();
    auto& accounts = pimo::account::registry().accounts;
    for (const char* id : pimo::bench::kCorpusAccounts) {
      pimo::account::AccountRecord r;
      r.account_id = id;
      r.provider = "microsoft";
      r.identity = std::string(id) + "@example.com";
      r.auth_type = "oauth";
      accounts[r.account_id] = r;
    }
    return p;
  }();
  return path;
}

using pimo::bench::invoke;

// The shell's "Run Time: real X" seconds for each statement of `script`.
std::vector<double> shell_times(const std::string& script) {
  const auto file = pimo::bench::corpus_root() / "floor.sql";
  std::ofstream(file) << ".timer on\n.output /dev/null\n" << script;
  const std::string cmd = "sqlite3 '" + search_mailbox().string() + "' < '" + file.string() + "' 2>&1";
  std::vector<double> out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 512> line{};
  const std::regex timer(R"(Run Time: real ([0-9.]+))");
  while (std::fgets(line.data(), line.size(), pipe)) {
    std::cmatch m;
    if (std::regex_search(line.data(), m, timer)) out.push_back(std::stod(m[1]));
  }
  ::pclose(pipe);
  return out;
}

std::string quoted_for_shell(const std::string& text) {
  std::string out = "\"'";
  for (char c : text) {
    if (c == '\'') out += "''";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out + "'\"";
}

std::string bound(const std::string& sql, const std::vector<pimo::mail::SqlValue>& values) {
  // Numbered placeholders, so the shell binds them by number.
  std::string numbered;
  int n = 0;
  for (char c : sql) {
    if (c == '?') {
      numbered += "?" + std::to_string(++n);
    } else {
      numbered += c;
    }
  }
  std::string script = ".parameter clear\n";
  for (std::size_t i = 0; i < values.size(); ++i) {
    script += ".parameter set ?" + std::to_string(i + 1) + " ";
    if (auto* s = std::get_if<std::string>(&values[i])) {
      script += quoted_for_shell(*s) + "\n";
    } else {
      script += std::to_string(std::get<std::int64_t>(values[i])) + "\n";
    }
  }
  return script + numbered + ";\n";
}

search::SearchRequest request_of(const json& params) {
  auto parsed = search::parse_request(params);
  if (!parsed) throw std::runtime_error(parsed.error().message);
  return *parsed;
}

using pimo::bench::median;

// A peer's answer to one query: its time and its thread count.
struct PeerAnswer {
  double ms = -1;
  long long threads = -1;
};
// A peer's side of a case: its name in the peer lines and its answer.
struct Peer {
  std::string key;
  std::function<PeerAnswer()> ask;
};

// The medians of one repetition of a case measured beside a peer.
struct BesidePeer {
  double ours_ms = 0, peer_ms = 0, floor_ms = 0;
  long long threads = 0;
};
std::map<std::string, std::vector<BesidePeer>>& peer_results() {
  static std::map<std::string, std::vector<BesidePeer>> results;
  return results;
}

// Our call, then (untimed, sides taking turns) the floor script, the
// direct run and, when given, the peer.
void run_case(benchmark::State& state, const json& params, const Peer* peer = nullptr) {
  search_mailbox();
  static const bool warmed = [] { return !invoke("mail.listThreads", json::object()).empty(); }();
  benchmark::DoNotOptimize(warmed);
  const auto request = request_of(params);
  static auto conn = std::move(*pimo::db::Connection::open(search_mailbox()));
  auto statements = search::local_search_statements(request);
  auto planned = search::planned_local_search_statements(*conn, request);
  if (!statements || !planned) {
    state.SkipWithError((statements ? planned.error() : statements.error()).c_str());
    return;
  }
  // The statements our call runs: the candidates' with free text, then the
  // page first, the COUNT last (their order in our call is the other way
  // round; the shell reports each). A floor under 20 ms is timed over ten
  // copies of the group: the shell's timer counts whole milliseconds.
  std::string group;
  std::size_t in_group = 0;
  if (!statements->candidates_sql.empty()) {
    group += bound(statements->candidates_sql, statements->candidates_values);
    ++in_group;
  }
  if (*planned) {
    group += bound((*planned)->page_sql, (*planned)->page_values) +
             bound((*planned)->count_sql, (*planned)->count_values);
    in_group += 2;
  }
  double probe = 0;
  for (double t : shell_times(group)) probe += t;
  const int copies = probe < 0.020 ? 10 : 1;
  std::string script;
  for (int i = 0; i < copies; ++i) script += group;
  long long our_threads = -1;
  if (peer) {
    // Warm both sides, and prove they give the same answer.
    const auto reply = json::parse(invoke("search.query", params));
    our_threads = reply["data"]["stats"]["total"].get<long long>();
    const PeerAnswer theirs = peer->ask();
    if (theirs.threads != our_threads) {
      const std::string why = "the sides disagree: ours " + std::to_string(our_threads) + " threads, notmuch " +
                              std::to_string(theirs.threads);
      state.SkipWithError(why.c_str());
      return;
    }
  }
  std::vector<double> floors, count_shares, ratios, direct_times, ours_times, peer_times;
  bool ours_first = true;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<double> times;
    double direct = 0;
    auto others = [&] {
      times = shell_times(script);
      const auto start = std::chrono::steady_clock::now();
      auto page = search::run_local_search(*conn, request);
      direct = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      benchmark::DoNotOptimize(page);
      if (peer) peer_times.push_back(peer->ask().ms);
    };
    if (!ours_first) others();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto reply = invoke("search.query", params);
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(reply);
    state.PauseTiming();
    if (ours_first) others();
    ours_first = !ours_first;
    double floor = 0;
    double count = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
      floor += times[i];
      if (*planned && i % in_group == in_group - 1) count += times[i];
    }
    count_shares.push_back(floor > 0 ? count / floor : 0);
    floor /= copies;
    floors.push_back(floor * 1000);
    ratios.push_back(floor > 0 ? ours / floor : 0);
    direct_times.push_back(direct * 1000);
    ours_times.push_back(ours * 1000);
    state.ResumeTiming();
  }
  state.counters["floor_ms"] = median(floors);
  state.counters["ratio"] = median(ratios);
  state.counters["floor_count_share"] = median(count_shares);
  state.counters["direct_ms"] = median(direct_times);
  if (peer) {
    state.counters["notmuch_ms"] = median(peer_times);
    state.counters["x_notmuch"] = median(ours_times) / median(peer_times);
    state.counters["threads"] = static_cast<double>(our_threads);
    peer_results()[peer->key].push_back({median(ours_times), median(peer_times), median(floors), our_threads});
  }
}

json page_params(const std::string& query) { return json{{"accountId", "acct-0"}, {"query", query}, {"limit", 50}}; }

void BM_SearchFirstPage(benchmark::State& state) {
  static const char* names[] = {"rare word", "common word", "three words", "from: + in:", "label:"};
  const std::string queries[] = {
      pimo::bench::corpus_word(15'000),
      pimo::bench::corpus_word(0),
      pimo::bench::corpus_word(1) + " " + pimo::bench::corpus_word(7) + " " + pimo::bench::corpus_word(40),
      "from:user17@ in:inbox",
      "label:Travel",
  };
  const auto which = static_cast<std::size_t>(state.range(0));
  state.SetLabel(names[which]);
  run_case(state, page_params(queries[which]));
}
BENCHMARK(BM_SearchFirstPage)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The page 50 pages deep of the common word, through the cursors.
void BM_SearchDeepPage(benchmark::State& state) {
  search_mailbox();
  static const json deep = [] {
    json params = page_params(pimo::bench::corpus_word(0));
    for (int page = 0; page < 50; ++page) {
      auto reply = json::parse(invoke("search.query", params));
      const std::string next = reply["data"]["nextCursor"];
      if (next.empty()) break;
      params["cursor"] = next;
    }
    return params;
  }();
  state.SetLabel("page 51");
  run_case(state, deep);
}
BENCHMARK(BM_SearchDeepPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Beside notmuch ----------------------------------------------------

const fs::path& maildir_root() {
  static const fs::path root = pimo::bench::corpus_root() / "maildir";
  return root;
}

// The RFC 5322 date of epoch milliseconds, in UTC.
std::string mail_date(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&seconds, &tm);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// The store's messages written once as a Maildir (folder "imap:projects"
// as the directory imap-projects).
void write_maildir() {
  const auto c = pimo::db::Connection::open(search_mailbox());
  if (!c) throw std::runtime_error(c.error().text());
  auto rows = (*c)->prepare(
      "SELECT m.account_id, m.message_id, m.thread_id, m.folder, m.sender_email, m.subject, m.snippet, m.body_text, "
      "m.internal_ts FROM mail_messages m ORDER BY m.rowid");
  if (!rows) throw std::runtime_error(rows.error().text());
  std::size_t n = 0;
  std::map<std::string, fs::path> folders;
  while (true) {
    auto row = rows->step();
    if (!row) throw std::runtime_error(row.error().text());
    if (!*row) break;
    const std::string account = rows->text_at(0), id = rows->text_at(1), thread = rows->text_at(2);
    std::string folder = rows->text_at(3);
    std::replace(folder.begin(), folder.end(), ':', '-');
    const fs::path dir = maildir_root() / account / folder;
    if (folders.emplace(dir.string(), dir).second)
      for (auto sub : {"cur", "new", "tmp"}) fs::create_directories(dir / sub);
    // The first message of the thread roots it: <account>-<thread>-0.
    const std::string root = account + "-" + thread + "-0@bench.pimo.test";
    std::string text = "From: Sender <" + rows->text_at(4) + ">\r\nTo: Bench <bench@example.com>\r\nSubject: " +
                       rows->text_at(5) + "\r\nDate: " + mail_date(rows->int64_at(8)) + "\r\nMessage-ID: <" + id +
                       "@bench.pimo.test>\r\n";
    if (id + "@bench.pimo.test" != root) text += "In-Reply-To: <" + root + ">\r\nReferences: <" + root + ">\r\n";
    text += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=part\r\n\r\n--part\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
            rows->text_at(6) + "\r\n--part\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + rows->text_at(7) +
            "\r\n--part--\r\n";
    std::ofstream(dir / "cur" / (std::to_string(++n) + ".bench:2,S"), std::ios::binary) << text;
  }
}

// A notmuch configuration for a database at `database` over the Maildir;
// gives NOTMUCH_CONFIG's setting.
std::string notmuch_config(const fs::path& database) {
  fs::create_directories(database);
  const fs::path file = database / "config";
  std::ofstream(file) << "[database]\npath=" << database.string() << "\nmail_root=" << maildir_root().string()
                      << "\n[user]\nname=Bench\nprimary_email=bench@example.com\n[new]\ntags=\n"
                         "[search]\nexclude_tags=\n[maildir]\nsynchronize_flags=false\n";
  return "NOTMUCH_CONFIG=" + file.string();
}

// `notmuch new` into an empty database at `database`: its milliseconds.
double notmuch_new(const fs::path& database) {
  fs::remove_all(database);
  auto run = pimo::bench::run_peer_program({"notmuch", "new", "--quiet"}, {notmuch_config(database), "TZ=UTC"});
  if (!run.ok) throw std::runtime_error("notmuch new failed");
  return run.ms;
}

// notmuch's search process over a database of the Maildir, made on first use.
pimo::bench::LinePeer& notmuch_search() {
  static const auto peer = [] {
    write_maildir();
    const fs::path database = pimo::bench::corpus_root() / "notmuch-search";
    (void)notmuch_new(database);
    auto p = std::make_unique<pimo::bench::LinePeer>(
        std::vector<std::string>{"/usr/bin/python3", PIMO_NOTMUCH_PEER_SCRIPT, database.string()},
        std::vector<std::string>{"TZ=UTC"});
    if (p->first_line() != "READY") throw std::runtime_error("the notmuch search peer did not start");
    return p;
  }();
  return *peer;
}

// The sender with the most threads in acct-0's default scope.
const std::string& busy_sender() {
  static const std::string sender = [] {
    const auto c = pimo::db::Connection::open(search_mailbox());
    if (!c) throw std::runtime_error(c.error().text());
    auto s = (*c)->query_optional_text(
        "SELECT sender_email FROM mail_threads WHERE account_id = 'acct-0' AND folder NOT IN ('trash', 'spam') "
        "GROUP BY sender_email ORDER BY COUNT(*) DESC, sender_email LIMIT 1");
    if (!s || !*s) throw std::runtime_error("no sender");
    return **s;
  }();
  return sender;
}

// The UTC date of epoch seconds.
std::string utc_date(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

struct PeerQuery {
  const char* name;
  std::string ours;     // search.query's query
  std::string notmuch;  // the same, in notmuch's query language, without the scope
};

// notmuch's query with the scope ours has by default: the account's
// folders but trash and spam.
std::string notmuch_scoped(const std::string& query) {
  return "(" + query + ") and path:acct-0/** and not folder:acct-0/trash and not folder:acct-0/spam";
}

PeerAnswer notmuch_answer(const std::string& query) {
  std::istringstream answer(notmuch_search().ask(notmuch_scoped(query)));
  PeerAnswer a;
  long long rows = 0;
  answer >> a.ms >> a.threads >> rows;
  return a;
}

// A two-word phrase that both sides answer alike: the first of the pairs
// of words of ranks 2 and 30, 3 and 31, ... that is. The store keeps a
// thread's bodies in one full-text row, joined with a space, so a phrase
// whose first word ends one message and whose second begins the next
// matches there, and not in notmuch, which keeps messages apart: about
// one thread in twenty more for a phrase of these words, and such phrases
// are passed over (each is printed).
std::string agreeing_phrase() {
  for (int a = 2; a < 40; ++a) {
    const std::string phrase =
        "\"" + pimo::bench::corpus_word(a) + " " + pimo::bench::corpus_word(a + 28) + "\"";
    const auto reply = json::parse(invoke("search.query", page_params(phrase)));
    const long long ours = reply["data"]["stats"]["total"].get<long long>();
    const long long theirs = notmuch_answer(phrase).threads;
    if (ours == theirs && ours >= 5) return phrase;
    std::printf("  phrase %s passed over: ours %lld threads, notmuch %lld\n", phrase.c_str(), ours, theirs);
    std::fflush(stdout);
  }
  throw std::runtime_error("no phrase both sides answer alike");
}

std::vector<PeerQuery> peer_queries() {
  const std::string common = pimo::bench::corpus_word(0), rare = pimo::bench::corpus_word(15'000);
  const std::string phrase = agreeing_phrase();
  const std::string& sender = busy_sender();
  // The day of the newest mail (at 100,000 messages all of it lies within
  // that afternoon).
  const std::int64_t day = 1'700'000'000 / 86'400 * 86'400, next = day + 86'400;
  return {
      {"common-word", common, common},
      {"rare-word", rare, rare},
      {"phrase", phrase, phrase},
      {"sender", "from:" + sender, "from:" + sender},
      {"date-range", "after:" + utc_date(day) + " before:" + utc_date(next),
       "date:@" + std::to_string(day) + "..@" + std::to_string(next - 1)},
      {"word-and-sender", common + " from:" + sender, common + " and from:" + sender},
  };
}

void BM_SearchBesideNotmuch(benchmark::State& state) {
  search_mailbox();
  static const std::vector<PeerQuery> queries = peer_queries();
  const PeerQuery& q = queries[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(q.name);
  const std::string query = q.notmuch;
  const Peer peer{std::string("search ") + q.name, [query] { return notmuch_answer(query); }};
  run_case(state, page_params(q.ours), &peer);
}
BENCHMARK(BM_SearchBesideNotmuch)->DenseRange(0, 5)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

// notmuch new over the Maildir into an empty database, and the store's
// writer filling the empty full-text table of a copy of the store (its
// threads and messages) with the same rows; the sides take turns from one
// repetition to the next.
void BM_IndexBesideNotmuch(benchmark::State& state) {
  search_mailbox();
  notmuch_search();  // the Maildir
  static int round = 0;
  const bool ours_first = round++ % 2 == 0;
  const fs::path copy = pimo::bench::corpus_root() / "index-copy.db";
  double ours = 0, theirs = 0;
  std::int64_t rows = 0;
  for (auto _ : state) {
    auto our_side = [&] {
      fs::remove(copy);
      if (auto made = pimo::db::create_fresh_database(copy); !made) throw std::runtime_error(made.error());
      auto opened = pimo::db::Connection::open(copy);
      if (!opened) throw std::runtime_error(opened.error().text());
      auto& c = **opened;
      (void)c.exec("PRAGMA journal_mode=WAL");
      const std::string attach = "ATTACH DATABASE '" + search_mailbox().string() + "' AS source";
      if (auto copied = c.exec(attach + "; INSERT INTO main.mail_threads SELECT * FROM source.mail_threads; "
                                        "INSERT INTO main.mail_messages SELECT * FROM source.mail_messages; "
                                        "DETACH DATABASE source;");
          !copied)
        throw std::runtime_error(copied.error().text());
      std::vector<std::set<std::string>> threads(3);
      for (int a = 0; a < 3; ++a) {
        auto ids = c.prepare("SELECT thread_id FROM mail_threads WHERE account_id = ?1 ORDER BY rowid");
        ids->bind(1, pimo::bench::kCorpusAccounts[a]);
        while (true) {
          auto row = ids->step();
          if (!row || !*row) break;
          threads[a].insert(ids->text_at(0));
        }
      }
      const auto start = std::chrono::steady_clock::now();
      (void)c.exec("BEGIN IMMEDIATE");
      for (int a = 0; a < 3; ++a) {
        std::set<std::string> batch;
        auto flush = [&] {
          if (auto done = pimo::db::refresh_thread_fts_targets(c, pimo::bench::kCorpusAccounts[a], batch); !done)
            throw std::runtime_error(done.error());
          batch.clear();
        };
        for (const auto& id : threads[a]) {
          batch.insert(id);
          if (batch.size() == 2'000) flush();
        }
        flush();
      }
      (void)c.exec("COMMIT");
      ours = pimo::bench::msSince(start);
      rows = c.query_int64("SELECT COUNT(*) FROM mail_threads_fts").value_or(-1);
    };
    auto their_side = [&] { theirs = notmuch_new(pimo::bench::corpus_root() / "notmuch-index"); };
    if (ours_first) {
      our_side();
      their_side();
    } else {
      their_side();
      our_side();
    }
  }
  fs::remove(copy);
  const auto opened = pimo::db::Connection::open(search_mailbox());
  if (!opened || rows != (*opened)->query_int64("SELECT COUNT(*) FROM mail_threads_fts").value_or(-2)) {
    state.SkipWithError("the copy's full-text rows differ in number from the store's");
    return;
  }
  state.counters["ours_ms"] = ours;
  state.counters["notmuch_ms"] = theirs;
  state.counters["x_notmuch"] = ours / theirs;
  peer_results()["index"].push_back({ours, theirs, 0, rows});
}
BENCHMARK(BM_IndexBesideNotmuch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The peer lines: the median of the repetitions, with their min and max.
  for (const auto& [name, runs] : peer_results()) {
    std::vector<double> ours, peer, ratio, floor;
    for (const auto& r : runs) {
      ours.push_back(r.ours_ms);
      peer.push_back(r.peer_ms);
      ratio.push_back(r.ours_ms / r.peer_ms);
      floor.push_back(r.floor_ms);
    }
    const auto [lo, hi] = std::ranges::minmax(ratio);
    std::printf("peer %s ours %.3f notmuch %.3f ratio %.2f\n", name.c_str(), median(ours), median(peer),
                median(ratio));
    std::printf("  %zu runs: ours [%.3f, %.3f] ms, notmuch [%.3f, %.3f] ms, ratio [%.2f, %.2f]", runs.size(),
                std::ranges::min(ours), std::ranges::max(ours), std::ranges::min(peer), std::ranges::max(peer), lo, hi);
    if (name == "index") {
      std::printf("; %lld full-text rows\n", runs.front().threads);
    } else {
      std::printf("; floor %.3f ms; %lld threads on both sides\n", median(floor), runs.front().threads);
    }
  }
  return 0;
}
