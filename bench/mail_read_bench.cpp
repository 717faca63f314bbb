// Thread lists and thread detail read from a large local mailbox, through
// dispatcher::invoke, beside the same statements run by the sqlite3 shell
// (".timer on") on the same file: the anchor of each case, run once beside
// each of our calls. Each page should stay within +2 ms of its anchor: the
// median anchor, the median of the pairs' differences (wall and CPU: the
// shell's user + sys beside this process's) and the anchor's share of count
// statements are printed beside our time; for the thread list, also the
// median of our time minus the same page read in this process without the
// command (what the command itself adds). The list's totals come from the
// count cache while nothing was written: each page also prints the shell's
// time of its page statement alone (anchor_page_only_ms, the floor of a
// repeated page) and our time over it; "first page after a write" changes a
// thread of the inbox through the core before each call, so it counts in
// full as the shell does; "next page, background writes" writes what the
// background workers write between two pages (an update of no send-queue
// row, a read-state change in another folder) before each call, which leaves
// the inbox's totals in the cache; "next page, another account's inbox
// written" changes the read state of a thread in another account's inbox
// before each call, which leaves this account's inbox totals in the cache.
//
// The spread between runs of the same statement on a shared machine is
// far wider than 2 ms: pin the program to one processor (taskset -c N; the
// shell inherits it) and give the long pages many pairs
// (--benchmark_min_time=45).
//
// The mailbox: the corpus of bench/mail_corpus.h (PIMO_MAIL_BENCH_MESSAGES
// messages, default 1,000,000), built once per run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "core/db.h"
#include "core/dispatcher.h"
#include "core/mail/thread_detail.h"
#include "core/mail/thread_list.h"
#include "bench_stats.h"
#include "mail_corpus.h"
#include "dispatcher_invoke.h"

namespace fs = std::filesystem;
namespace db = pimo::db;
using nlohmann::json;

namespace {

fs::path bench_root() { return pimo::bench::corpus_root(); }

// Builds the mailbox and points the core's database at it.
const fs::path& mailbox() { return pimo::bench::corpus_mailbox(); }

using pimo::bench::invoke;

// The request of the page `pages` pages into the list: the keyset cursor
// that the page before it answers as "resumeCursor" (read at its offset).
json page_request(json first, int pages) {
  if (pages == 0) return first;
  json before = first;
  before["offset"] = 50 * (pages - 1);
  auto data = json::parse(invoke("mail.listThreads", before))["data"];
  first["cursor"] = data["resumeCursor"];
  return first;
}

struct ShellTime {
  double real = 0;  // seconds
  double cpu = 0;   // user + sys seconds
};

// The "Run Time: real X user U sys S" lines the shell prints for `script`.
std::vector<ShellTime> shell_times(const std::string& script) {
  const auto file = bench_root() / "anchor.sql";
  std::ofstream(file) << ".timer on\n.output /dev/null\n" << script;
  const std::string cmd = "sqlite3 '" + mailbox().string() + "' < '" + file.string() + "' 2>&1";
  std::vector<ShellTime> out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 512> line{};
  const std::regex timer(R"(Run Time: real ([0-9.]+) user ([0-9.]+) sys ([0-9.]+))");
  while (std::fgets(line.data(), line.size(), pipe)) {
    std::cmatch m;
    if (std::regex_search(line.data(), m, timer)) {
      out.push_back({std::stod(m[1]), std::stod(m[2]) + std::stod(m[3])});
    }
  }
  ::pclose(pipe);
  return out;
}

// User + sys seconds of this process so far.
double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The statements of one listThreads page as the core builds them, with
// their values set as shell parameters: [page SQL, count SQL...].
std::string page_statements(const json& request, const std::optional<std::string>& account, bool unread) {
  auto position = pimo::mail::parse_thread_list_page_position(request);
  std::string sql =
      "SELECT t.account_id, t.thread_id, t.sender, t.sender_email, t.subject, t.snippet, t.time_label, "
      "t.unread, t.starred, t.has_attachment, "
      "COALESCE((SELECT m.label_ids FROM mail_messages m WHERE m.account_id = t.account_id "
      "AND m.thread_id = t.thread_id ORDER BY m.internal_ts DESC LIMIT 1), ''), "
      "t.is_newsletter, t.internal_ts FROM mail_threads t WHERE ";
  std::vector<pimo::mail::SqlValue> values;
  const std::string shown =
      "COALESCE((SELECT p.show_in_all_inboxes FROM account_profile p WHERE p.account_id = t.account_id), 1) = 1";
  if (account) {
    values.emplace_back(*account);
    sql += "t.account_id = ?1 AND ";
  } else {
    sql += shown + " AND ";
  }
  if (unread) {
    sql += "t.unread = 1";
  } else {
    values.emplace_back(std::string("inbox"));
    sql += pimo::mail::folder_membership_sql("t", "?" + std::to_string(values.size()), "inbox");
  }
  pimo::mail::append_account_position_bound(sql, values, *position, account);
  pimo::mail::append_thread_list_pagination(sql, values, *position, 51);
  std::string script = ".parameter clear\n";
  for (std::size_t i = 0; i < values.size(); ++i) {
    script += ".parameter set ?" + std::to_string(i + 1) + " ";
    if (auto* s = std::get_if<std::string>(&values[i])) {
      script += "\"'" + *s + "'\"\n";
    } else {
      script += std::to_string(std::get<std::int64_t>(values[i])) + "\n";
    }
  }
  script += sql + ";\n";
  // The counts bind their values as the core does (literals could let the
  // planner choose differently).
  std::string counts = ".parameter clear\n";
  if (account) counts += ".parameter set ?1 \"'" + *account + "'\"\n";
  if (unread) {
    const std::string base =
        "SELECT COUNT(*) FROM mail_threads t WHERE " + (account ? std::string("t.account_id = ?1") : shown) + " AND t.unread = 1";
    counts += base + ";\n" + base + " AND t.unread = 1;\n";
  } else {
    const std::string folder = account ? "?2" : "?1";
    counts += ".parameter set " + folder + " \"'inbox'\"\n";
    counts += "SELECT CAST(COALESCE(SUM(CASE WHEN t.unread = 1 THEN 1 ELSE 0 END), 0) AS INTEGER), "
              "CAST(COUNT(*) AS INTEGER) FROM mail_threads t WHERE " +
              (account ? "t.account_id = ?1 AND " + pimo::mail::folder_membership_sql("t", folder, "inbox")
                       : pimo::mail::folder_membership_sql("t", folder, "inbox") + " AND " + shown) +
              ";\n";
  }
  return script + counts;
}

using pimo::bench::median;

// Each iteration times our call and, untimed, runs the anchor script once:
// a load change on the shared machine meets both sides of a pair, and the
// pairs' differences are reported beside the anchor.
// `direct`, when given, runs the same store work in this process on a
// connection of its own, without the command around it: our time minus its
// time is what the command adds.
// `before_ours`, when given, runs untimed right before each of our calls
// (a write, so that the call finds the store changed).
void run_case(benchmark::State& state, const std::string& method, const json& request, const std::string& anchor_script,
              const std::function<void()>& direct = {}, const std::function<void()>& before_ours = {}) {
  mailbox();
  // The first command opens and checks the database; it is not timed.
  static const bool warmed = [] { return !invoke("mail.listThreads", json::object()).empty(); }();
  benchmark::DoNotOptimize(warmed);
  std::vector<double> anchors, counts, differences, anchor_cpu, cpu_differences, direct_differences;
  std::vector<double> ours_ms, anchor_page_only;
  // The sides take turns going first, so neither always finds the pages the
  // other just read.
  bool ours_first = true;
  for (auto _ : state) {
    state.PauseTiming();
    double direct_time = 0;
    std::vector<ShellTime> times;
    auto others = [&] {
      if (direct) {
        const auto direct_start = std::chrono::steady_clock::now();
        direct();
        direct_time = std::chrono::duration<double>(std::chrono::steady_clock::now() - direct_start).count();
      }
      times = shell_times(anchor_script);
    };
    if (!ours_first) others();
    if (before_ours) before_ours();
    state.ResumeTiming();
    const double cpu_start = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    auto reply = invoke(method, request);
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double ours_cpu = process_cpu_seconds() - cpu_start;
    benchmark::DoNotOptimize(reply);
    state.PauseTiming();
    if (ours_first) others();
    ours_first = !ours_first;
    double total = 0, count = 0, cpu = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
      total += times[i].real;
      cpu += times[i].cpu;
      if (i > 0) count += times[i].real;
    }
    anchors.push_back(total * 1000);
    ours_ms.push_back(ours * 1000);
    if (!times.empty()) anchor_page_only.push_back(times[0].real * 1000);
    counts.push_back(total > 0 ? count / total : 0);
    differences.push_back((ours - total) * 1000);
    anchor_cpu.push_back(cpu * 1000);
    cpu_differences.push_back((ours_cpu - cpu) * 1000);
    if (direct) direct_differences.push_back((ours - direct_time) * 1000);
    state.ResumeTiming();
  }
  state.counters["anchor_ms"] = median(anchors);
  state.counters["ours_ms"] = median(ours_ms);
  state.counters["anchor_page_only_ms"] = median(anchor_page_only);
  if (median(anchor_page_only) > 0) state.counters["ours_over_page_only"] = median(ours_ms) / median(anchor_page_only);
  state.counters["anchor_count_share"] = median(counts);
  state.counters["anchor_cpu_ms"] = median(anchor_cpu);
  state.counters["ours_minus_anchor_cpu_ms"] = median(cpu_differences);
  state.counters["ours_minus_anchor_ms"] = median(differences);
  if (direct) state.counters["ours_minus_direct_ms"] = median(direct_differences);
}

void BM_ListThreadsPage(benchmark::State& state) {
  mailbox();
  const int which = static_cast<int>(state.range(0));
  static std::map<int, json> requests;
  json base{{"accountId", "acct-0"}, {"limit", 50}};
  if (which == 3) base = json{{"accountId", nullptr}, {"limit", 50}};
  if (which == 4) base = json{{"accountId", "acct-0"}, {"limit", 50}, {"filter", "unread"}};
  if (!requests.contains(which)) {
    requests[which] = page_request(base, which == 1 || which == 6 || which == 7 ? 100 : which == 2 ? 1000 : 0);
  }
  const json& request = requests[which];
  std::optional<std::string> account;
  if (which != 3) account = "acct-0";
  static const char* names[] = {"first page",    "keyset page 100", "keyset page 1000",        "all accounts",
                                "unread filter", "first page after a write", "next page, background writes",
                                "next page, another account's inbox written"};
  state.SetLabel(names[which]);
  auto position = pimo::mail::parse_thread_list_page_position(request);
  std::optional<pimo::mail::ThreadListFilter> filter;
  if (which == 4) filter = pimo::mail::ThreadListFilter::Unread;
  static auto conn = std::move(*db::Connection::open(mailbox()));
  auto direct = [&] {
    auto page = pimo::mail::load_thread_list_page(*conn, "inbox", account, *position, filter, 50);
    benchmark::DoNotOptimize(page);
  };
  auto write_through_core = [](const char* sql) {
    auto c = db::conn();
    if (!c) throw std::runtime_error(c.error());
    auto done = c->get().exec(sql);
    if (!done) throw std::runtime_error(done.error().text());
  };
  // A read-state change of an inbox thread: the page after it counts the
  // inbox again.
  auto inbox_write = [write_through_core] {
    write_through_core(
        "UPDATE mail_threads SET unread = 1 - unread WHERE rowid = (SELECT rowid FROM mail_threads "
        "WHERE account_id = 'acct-0' AND folder = 'inbox' ORDER BY rowid LIMIT 1)");
  };
  auto background_writes = [write_through_core] {
    write_through_core("UPDATE send_queue SET status = status WHERE queue_id = 'none'");
    write_through_core(
        "UPDATE mail_threads SET unread = 1 - unread WHERE rowid = (SELECT t.rowid FROM mail_threads t "
        "WHERE t.account_id = 'acct-0' AND t.folder = 'trash' AND NOT EXISTS (SELECT 1 FROM mail_messages m "
        "WHERE m.account_id = t.account_id AND m.thread_id = t.thread_id AND (m.folder <> 'trash' "
        "OR instr(COALESCE(m.label_ids, ''), 'INBOX') > 0)) "
        "ORDER BY t.rowid LIMIT 1)");
  };
  // A read-state change of a thread in another account's inbox.
  auto other_account_write = [write_through_core] {
    write_through_core(
        "UPDATE mail_threads SET unread = 1 - unread WHERE rowid = (SELECT rowid FROM mail_threads "
        "WHERE account_id = 'acct-1' AND folder = 'inbox' ORDER BY rowid LIMIT 1)");
  };
  std::function<void()> before;
  if (which == 5) before = inbox_write;
  if (which == 6) before = background_writes;
  if (which == 7) before = other_account_write;
  run_case(state, "mail.listThreads", request, page_statements(request, account, which == 4), direct, before);
}
BENCHMARK(BM_ListThreadsPage)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetThread(benchmark::State& state) {
  mailbox();
  const json request{{"accountId", "acct-0"}, {"threadId", "t0"}};
  // The thread read's three statements, with literal values.
  const std::string script =
      "SELECT folder FROM mail_threads WHERE account_id = 'acct-0' AND thread_id = 't0';\n"
      ".parameter set ?1 \"'acct-0'\"\n.parameter set ?2 \"'t0'\"\n.parameter set ?3 20\n"
      ".parameter set ?4 0\n.parameter set ?5 NULL\n" +
      std::string(pimo::mail::thread_message_page_sql()) + ";\n"
      "SELECT attachment_id, message_id, filename, mime_type, size_bytes, gmail_attachment_id FROM mail_attachments "
      "WHERE account_id = 'acct-0' AND thread_id = 't0';\n";
  run_case(state, "mail.getThread", request, script);
}
BENCHMARK(BM_GetThread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
