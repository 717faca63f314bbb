// The mailbox model over a large local mailbox: its first page at start-up,
// its next pages deep in the list and the heap its rows take, each beside its
// floor, with the sqlite3 shell's time for the page statements.
//
// The storage root: three accounts (acct-0..2) and PIMO_MAILBOX_BENCH_THREADS
// threads (default 100,000) over them, one message each, most in the inbox;
// built once per run and read warm.
//
// First page.
//   Floor:    through the same core service and command client, "account.list"
//             {}, then one "mail.listFolderStats" load started and
//             "mail.listThreads" {"accountId":null,"folder":"inbox","limit":20}
//             sent while it runs, until the page is decoded.
//   Model:    a fresh model's loadAccounts(false) until `threads` notifies
//             with 20 rows.
//   Peer:     the sqlite3 shell (".timer on") running the page statement and
//             the inbox counts on the same file.
//
// Next pages, with 1,000, 10,000 and 100,000 threads held. The inbox is read
// once through the core (50 threads a reply, the core's largest page); a
// model that has loaded its accounts and first page takes the recorded rows
// through its own page append, then the keyset cursor recorded at that depth.
// Rows past the end of the inbox are copies under fresh thread ids, and their
// cursor is the deepest one that leaves room for the timed pages. Every timed
// page after that is a real page of the core.
//   Model:    loadMoreThreads, explicit (no row) or for the last row shown,
//             until it ends; beside it the GUI thread's CPU time during the
//             page (all it runs outside the awaits).
//   Floor:    before each model page, the same "mail.listThreads" with the
//             same cursor, then "mail.listFolderStats" once per account, one
//             after another, through the same client, decoded.
//   Peer:     the sqlite3 shell running the same keyset page statement at
//             each depth's first cursor.
//
// Heap for 10,000 threads: the in-use bytes of the allocator (mallinfo2
// uordblks + hblkhd, free memory handed back first) before and after, in this
// process.
//   Model:    a fresh model taking the recorded replies through its page
//             append.
//   Floor:    the same replies decoded into one QList of MailThreadSummary,
//             reply by reply.
// Targets: the model at most 1.3 times its floor (printed with each figure).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QList>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/mail/MailboxModel.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/support/Clock.h"
#include "app_core_root.h"
#include "sqlite_shell.h"
#include "bench_stats.h"

namespace fs = std::filesystem;
using namespace pimo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kAccounts[] = {"acct-0", "acct-1", "acct-2"};

std::int64_t threadCount() {
  const char* n = std::getenv("PIMO_MAILBOX_BENCH_THREADS");
  const std::int64_t v = n ? std::atoll(n) : 100'000;
  return v >= 100 ? v : 100'000;
}

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "mailbox_model_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

using pimo::bench::finish;
using pimo::bench::runUntil;

struct Rig {
  fs::path root;
  std::shared_ptr<client::PimoCoreService> service;
  std::unique_ptr<client::CoreAPIClient> client;
  ui::QtClock clock;
  std::vector<double> floorMs, modelMs;
};

Rig& rig() {
  static Rig* made = [] {
    application();
    bench::AppCoreRoot* core = bench::makeAppCoreRoot(
        {.name = "mailbox", .accounts = {std::begin(kAccounts), std::end(kAccounts)}, .threads = threadCount()});
    auto* r = new Rig;
    r->root = core->root;
    r->service = core->service;
    r->client = std::move(core->client);
    return r;
  }();
  return *made;
}

using pimo::bench::median;

ui::Task<wire::ListFolderStatsResponse> folderStatsOf(QObject* context, const client::CoreAPIClient* client,
                                                      std::vector<wire::MailAccount> accounts) {
  wire::ListFolderStatsResponse last;
  for (const auto& account : accounts) {
    wire::ListFolderStatsRequest request;
    request.accountId = account.accountId;
    last = co_await client->request<wire::ListFolderStatsResponse>("mail.listFolderStats", request);
  }
  co_return last;
}

// The floor: the same commands the model sends for its first page, in the
// same order, decoded, and nothing else. Ends the clock at the page.
ui::Task<bool> floorOnce(QObject* context, const client::CoreAPIClient* client, Clock::time_point* pageAt,
                         std::size_t* rows) {
  auto list = co_await client->request<wire::AccountListResponse>("account.list", wire::AccountListRequest{});
  auto stats = folderStatsOf(context, client, list.accounts);
  wire::ListThreadsRequest request;
  request.folder = "inbox";
  request.limit = 20;
  auto page = co_await client->request<wire::ListThreadsResponse>("mail.listThreads", request);
  *pageAt = Clock::now();
  *rows = page.items.size();
  (void)co_await std::move(stats);
  co_return true;
}

void Floor(benchmark::State& state) {
  Rig& r = rig();
  QObject context;
  for (auto _ : state) {
    Clock::time_point pageAt;
    std::size_t rows = 0;
    const auto start = Clock::now();
    finish(floorOnce(&context, r.client.get(), &pageAt, &rows));
    if (rows != 20) state.SkipWithError("the page does not hold 20 threads");
    const double seconds = std::chrono::duration<double>(pageAt - start).count();
    state.SetIterationTime(seconds);
    r.floorMs.push_back(seconds * 1000);
  }
  state.counters["median_ms"] = median(r.floorMs);
}

void Model(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    ui::MailboxModel model{ui::CoreMailRepository(*r.client), ui::CoreAccountRepository(*r.client), nullptr,
                           r.clock};
    std::optional<Clock::time_point> pageAt;
    QObject::connect(&model, &ui::MailboxModel::threadsChanged, [&] {
      if (!pageAt && model.threads().size() == 20) pageAt = Clock::now();
    });
    const auto start = Clock::now();
    auto load = model.loadAccounts(false);
    runUntil([&] { return pageAt.has_value(); });
    const double seconds = std::chrono::duration<double>(*pageAt - start).count();
    state.SetIterationTime(seconds);
    r.modelMs.push_back(seconds * 1000);
    // The statistics and the rest of the supplemental load end untimed.
    runUntil([&] { return load.isFinished() && !model.supplementalLoadTask.isRunning(); });
  }
  state.counters["median_ms"] = median(r.modelMs);
}

// ---- Next pages and the heap -------------------------------------------------

constexpr int kRecordLimit = 50;  // the core's largest page
constexpr int kTimedPages = 9;
constexpr std::size_t kPageRows = ui::MailboxModel::kPageSize;
constexpr std::size_t kHeapThreads = 10'000;
const std::int64_t kHeldThreads[] = {1'000, 10'000, 100'000};

// The inbox as the core lists it, read once: its first kHeapThreads rows from
// cursor to cursor, and one reply that ends as deep in the list as the timed
// pages leave room for (asked by row offset), for its cursor.
struct Recording {
  std::int64_t inboxThreads = 0;               // the inbox's total, as the replies give it
  std::vector<wire::MailThreadSummary> rows;   // the first rows, in list order
  std::map<std::size_t, QString> cursorAfter;  // rows listed before it -> a next cursor
  std::vector<QByteArray> heapReplies;         // the replies of those first rows
};

// Rows each depth's timed pages list: the timed ones, one untimed, one spare.
constexpr std::size_t kPageRoom = static_cast<std::size_t>(kTimedPages + 2) * kPageRows;

wire::ListThreadsResponse decodePage(const QByteArray& reply) {
  auto decoded = client::readReply<wire::ListThreadsResponse>(reply);
  if (auto* page = std::get_if<wire::ListThreadsResponse>(&decoded)) return std::move(*page);
  throw std::runtime_error("mail.listThreads failed: " + reply.left(300).toStdString());
}

ui::Task<bool> recordInbox(client::PimoCoreService* service, Recording* out) {
  std::optional<std::string> cursor;
  do {
    wire::ListThreadsRequest request;
    request.folder = "inbox";
    request.limit = kRecordLimit;
    request.cursor = cursor;
    QByteArray reply = co_await service->send("mail.listThreads", client::encodeCommandParams(request));
    auto page = decodePage(reply);
    if (page.items.empty()) break;
    out->inboxThreads = page.totalCount.value_or(0);
    out->heapReplies.push_back(reply);
    for (auto& row : page.items) out->rows.push_back(std::move(row));
    cursor = page.nextCursor;
    if (cursor) out->cursorAfter[out->rows.size()] = QString::fromStdString(*cursor);
  } while (cursor && out->rows.size() < kHeapThreads);

  const auto total = static_cast<std::size_t>(std::max<std::int64_t>(out->inboxThreads, 0));
  if (total < kPageRoom + kRecordLimit) co_return true;
  const std::size_t deep = (total - kPageRoom) / kRecordLimit * kRecordLimit;
  if (deep <= out->rows.size()) co_return true;
  const nlohmann::json request = {
      {"accountId", nullptr}, {"folder", "inbox"}, {"limit", kRecordLimit}, {"offset", deep - kRecordLimit}};
  auto page = decodePage(co_await service->send("mail.listThreads", QByteArray::fromStdString(request.dump())));
  if (page.items.size() == static_cast<std::size_t>(kRecordLimit) && page.nextCursor)
    out->cursorAfter[deep] = QString::fromStdString(*page.nextCursor);
  co_return true;
}

const Recording& recording() {
  static const Recording* made = [] {
    Rig& r = rig();
    auto* out = new Recording;
    const auto start = Clock::now();
    finish(recordInbox(r.service.get(), out));
    std::fprintf(stderr, "recorded the inbox (%lld threads): %zu rows in %zu replies, cursors at %zu depths, %.1f s\n",
                 static_cast<long long>(out->inboxThreads), out->rows.size(), out->heapReplies.size(),
                 out->cursorAfter.size(), std::chrono::duration<double>(Clock::now() - start).count());
    return out;
  }();
  return *made;
}

double threadCpuMs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The allocator's in-use bytes once its free memory is handed back.
std::size_t heapInUse() {
  ::malloc_trim(0);
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The floor of one next page: the model's commands with the same cursor, one
// after another, decoded.
ui::Task<wire::ListThreadsResponse> floorPage(const client::CoreAPIClient* client,
                                              std::vector<wire::MailAccount> accounts, QString cursor) {
  wire::ListThreadsRequest request;
  request.folder = "inbox";
  request.limit = ui::MailboxModel::kPageSize;
  request.cursor = cursor.toStdString();
  auto page = co_await client->request<wire::ListThreadsResponse>("mail.listThreads", request);
  (void)co_await folderStatsOf(nullptr, client, std::move(accounts));
  co_return page;
}

struct PageFigures {
  std::size_t depth = 0;  // rows listed before the first timed page
  QString firstCursor;
  std::vector<double> modelMs, floorMs, guiMs, floorGuiMs;
};
// By held threads, then explicit (false) or from the last row (true).
std::map<std::pair<std::int64_t, bool>, PageFigures> pageFigures;

// The deepest recorded cursor at most `held` rows down that leaves the timed
// pages room.
std::size_t startDepth(const Recording& rec, std::int64_t held) {
  std::size_t depth = 0;
  for (const auto& [rows, cursor] : rec.cursorAfter)
    if (rows <= static_cast<std::size_t>(held) && rows + kPageRoom <= static_cast<std::size_t>(rec.inboxThreads))
      depth = rows;
  return depth;
}

// The model holds `held` rows: the recorded ones up to `depth`, then copies of
// them under fresh thread ids, taken a page at a time as the list takes them.
void preload(ui::MailboxModel& model, const Recording& rec, std::size_t depth, std::int64_t held) {
  const std::size_t real = std::min(depth, rec.rows.size());
  std::vector<wire::MailThreadSummary> page;
  for (std::int64_t i = 0; i < held; ++i) {
    const auto n = static_cast<std::size_t>(i);
    page.push_back(rec.rows[n < real ? n : n % real]);
    if (n >= real) page.back().threadId = "held-" + std::to_string(i);
    if (page.size() == kPageRows || i + 1 == held) {
      model.appendThreadPage(page);
      page.clear();
    }
  }
}

void Page(benchmark::State& state) {
  Rig& r = rig();
  const Recording& rec = recording();
  const std::int64_t held = state.range(0);
  const bool fromLastRow = state.range(1) != 0;
  PageFigures& figures = pageFigures[{held, fromLastRow}];
  figures.depth = startDepth(rec, held);
  if (figures.depth == 0) {
    state.SkipWithError("the inbox is too small for the timed pages");
    for (auto _ : state) {
    }
    return;
  }

  ui::MailboxModel model{ui::CoreMailRepository(*r.client), ui::CoreAccountRepository(*r.client), nullptr, r.clock};
  auto load = model.loadAccounts(false);
  runUntil([&] { return load.isFinished() && !model.supplementalLoadTask.isRunning(); });
  model.setThreads({});
  preload(model, rec, figures.depth, held);
  const QString cursor = rec.cursorAfter.at(figures.depth);
  model.setNextThreadCursor(cursor);
  model.setThreadResumeCursor(cursor);
  model.setHasMoreThreads(true);
  figures.firstCursor = cursor;
  const auto accounts = model.accounts();
  std::optional<wire::MailThreadSummary> lastRow = model.threads().back();

  // One page of each, untimed, then the timed ones; the floor's page is the
  // one the model lists next.
  bool failed = false;
  auto onePage = [&](bool timed) {
    const QString at = *model.nextThreadCursor();
    const double floorGui0 = threadCpuMs();
    const auto floorStart = Clock::now();
    auto floor = finish(floorPage(r.client.get(), accounts, at));
    const double floorSeconds = std::chrono::duration<double>(Clock::now() - floorStart).count();
    const double floorGui = threadCpuMs() - floorGui0;

    const double gui0 = threadCpuMs();
    const auto start = Clock::now();
    finish(model.loadMoreThreads(fromLastRow ? lastRow : std::nullopt));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double gui = threadCpuMs() - gui0;

    if (floor.items.size() != kPageRows || model.loadMoreErrorMessage() ||
        model.nextThreadCursor().value_or(QString()).toStdString() != floor.nextCursor.value_or(std::string())) {
      failed = true;
      return 0.0;
    }
    lastRow = floor.items.back();
    if (timed) {
      figures.floorMs.push_back(floorSeconds * 1000);
      figures.floorGuiMs.push_back(floorGui);
      figures.modelMs.push_back(seconds * 1000);
      figures.guiMs.push_back(gui);
    }
    return seconds;
  };
  onePage(false);
  for (auto _ : state) {
    const double seconds = onePage(true);
    if (failed) {
      state.SkipWithError("the model did not list the floor's page");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["held"] = static_cast<double>(held);
  state.counters["model_ms"] = median(figures.modelMs);
  state.counters["floor_ms"] = median(figures.floorMs);
  state.counters["gui_ms"] = median(figures.guiMs);
}

struct HeapFigures {
  std::size_t threads = 0, modelBytes = 0, floorBytes = 0;
} heapFigures;

void Heap(benchmark::State& state) {
  Rig& r = rig();
  const Recording& rec = recording();
  for (auto _ : state) {
    std::size_t threads = 0;
    {
      const std::size_t before = heapInUse();
      QList<wire::MailThreadSummary> list;
      for (const auto& reply : rec.heapReplies) {
        auto page = decodePage(reply);
        for (auto& row : page.items) list.push_back(std::move(row));
      }
      heapFigures.floorBytes = heapInUse() - before;
      threads = static_cast<std::size_t>(list.size());
    }
    {
      ui::MailboxModel model{ui::CoreMailRepository(*r.client), ui::CoreAccountRepository(*r.client), nullptr,
                             r.clock};
      const std::size_t before = heapInUse();
      for (const auto& reply : rec.heapReplies) model.appendThreadPage(decodePage(reply).items);
      heapFigures.modelBytes = heapInUse() - before;
      if (model.threads().size() != threads) state.SkipWithError("the model holds another number of threads");
    }
    heapFigures.threads = threads;
    state.SetIterationTime(1e-3);
  }
  state.counters["threads"] = static_cast<double>(heapFigures.threads);
  state.counters["model_bytes"] = static_cast<double>(heapFigures.modelBytes);
  state.counters["floor_bytes"] = static_cast<double>(heapFigures.floorBytes);
}

// ---- The sqlite3 shell -------------------------------------------------------

const std::string kShownSql =
    "COALESCE((SELECT p.show_in_all_inboxes FROM account_profile p WHERE p.account_id = t.account_id), 1) = 1";
const std::string kInboxSql =
    "(EXISTS (SELECT 1 FROM mail_messages m WHERE m.account_id = t.account_id AND m.thread_id = t.thread_id AND "
    "(lower(m.folder) = lower(?1) OR instr(',' || COALESCE(m.label_ids, '') || ',', ',INBOX,') > 0)) OR "
    "(lower(t.folder) = lower(?1) AND NOT EXISTS (SELECT 1 FROM mail_messages legacy WHERE legacy.account_id = "
    "t.account_id AND legacy.thread_id = t.thread_id)))";
const std::string kPageColumnsSql =
    "SELECT t.account_id, t.thread_id, t.sender, t.sender_email, t.subject, t.snippet, t.time_label, t.unread, "
    "t.starred, t.has_attachment, COALESCE((SELECT m.label_ids FROM mail_messages m WHERE m.account_id = "
    "t.account_id AND m.thread_id = t.thread_id ORDER BY m.internal_ts DESC LIMIT 1), ''), t.is_newsletter, "
    "t.internal_ts FROM mail_threads t WHERE ";
const std::string kOrderSql = " ORDER BY t.internal_ts DESC, t.account_id ASC, t.thread_id ASC";

using pimo::bench::shellTimes;

// The first page's statements: the page (LIMIT 21: one more than shown) and
// the inbox counts.
std::vector<double> firstPageShellTimes(const fs::path& database, int runs) {
  const std::string page = kPageColumnsSql + kShownSql + " AND " + kInboxSql + kOrderSql + " LIMIT 21 OFFSET 0";
  const std::string counts = "SELECT CAST(COALESCE(SUM(CASE WHEN t.unread = 1 THEN 1 ELSE 0 END), 0) AS INTEGER), "
                             "CAST(COUNT(*) AS INTEGER) FROM mail_threads t WHERE " + kInboxSql + " AND " + kShownSql;
  return shellTimes(database, {"?1 \"'inbox'\""}, {page, counts}, runs);
}

// The keyset page statement the core runs for a "k2." cursor over all
// accounts, with the cursor's positions bound.
std::vector<double> keysetPageShellTimes(const fs::path& database, const QString& cursor, int runs) {
  if (!cursor.startsWith(QLatin1String("k2."))) return {};
  const QByteArray json = QByteArray::fromBase64(cursor.mid(3).toLatin1(), QByteArray::Base64UrlEncoding |
                                                                               QByteArray::OmitTrailingEquals);
  const auto positions = nlohmann::json::parse(json.toStdString()).at("positions");
  std::vector<std::string> parameters{"?1 \"'inbox'\""};
  std::string accounts, conditions;
  int n = 1;
  for (const auto& position : positions) {
    const int a = ++n, s = ++n, h = ++n;
    parameters.push_back("?" + std::to_string(a) + " \"'" + position.at("accountId").get<std::string>() + "'\"");
    parameters.push_back("?" + std::to_string(s) + " " + std::to_string(position.at("internalTs").get<std::int64_t>()));
    parameters.push_back("?" + std::to_string(h) + " \"'" + position.at("threadId").get<std::string>() + "'\"");
    if (a > 2) {
      accounts += ", ";
      conditions += " OR ";
    }
    accounts += "?" + std::to_string(a);
    conditions += "(t.account_id = ?" + std::to_string(a) + " AND (t.internal_ts < ?" + std::to_string(s) +
                  " OR (t.internal_ts = ?" + std::to_string(s) + " AND t.thread_id > ?" + std::to_string(h) + ")))";
  }
  parameters.push_back("?" + std::to_string(++n) + " " + std::to_string(ui::MailboxModel::kPageSize + 1));
  const std::string page = kPageColumnsSql + kShownSql + " AND " + kInboxSql + " AND (t.account_id NOT IN (" +
                           accounts + ") OR " + conditions + ")" + kOrderSql + " LIMIT ?" + std::to_string(n);
  return shellTimes(database, parameters, {page}, runs);
}

double ratio(double ours, double floor) { return floor > 0 ? ours / floor : 0.0; }

void Peer_sqlite3_shell(benchmark::State& state) {
  Rig& r = rig();
  const fs::path database = r.root / "mail_cache.db";
  std::vector<double> times;
  std::map<std::int64_t, double> keyset;
  for (auto _ : state) {
    times = firstPageShellTimes(database, 21);
    if (times.empty()) state.SkipWithError("the sqlite3 shell printed no timings");
    for (const auto& [key, figures] : pageFigures)
      if (!keyset.contains(key.first) && !figures.firstCursor.isEmpty())
        keyset[key.first] = median(keysetPageShellTimes(database, figures.firstCursor, 21));
    state.SetIterationTime(median(times) / 1000);
  }
  const double floor = median(r.floorMs), model = median(r.modelMs), shell = median(times);
  state.counters["median_ms"] = shell;
  if (!r.modelMs.empty())
    std::fprintf(stderr,
                 "mailbox first page, %lld threads: model %.2f ms, floor %.2f ms (ratio %.2f, target <= 1.30), "
                 "sqlite3 shell %.2f ms\n",
                 static_cast<long long>(threadCount()), model, floor, ratio(model, floor), shell);
  for (const auto& [key, f] : pageFigures) {
    if (f.modelMs.empty()) continue;
    const double m = median(f.modelMs), fl = median(f.floorMs);
    std::fprintf(stderr,
                 "mailbox next page, %lld held (cursor at %zu), %s: model %.2f ms, floor %.2f ms (ratio %.2f, "
                 "target <= 1.30); GUI thread: model %.2f ms, floor %.2f ms; sqlite3 shell %.2f ms\n",
                 static_cast<long long>(key.first), f.depth, key.second ? "from the last row" : "explicit", m, fl,
                 ratio(m, fl), median(f.guiMs), median(f.floorGuiMs), keyset[key.first]);
  }
  if (heapFigures.threads) {
    const auto t = static_cast<double>(heapFigures.threads);
    std::fprintf(stderr,
                 "mailbox heap, %zu threads: model %zu bytes (%.1f a thread), floor %zu bytes (%.1f a thread) "
                 "(ratio %.2f, target <= 1.30)\n",
                 heapFigures.threads, heapFigures.modelBytes, static_cast<double>(heapFigures.modelBytes) / t,
                 heapFigures.floorBytes, static_cast<double>(heapFigures.floorBytes) / t,
                 ratio(static_cast<double>(heapFigures.modelBytes), static_cast<double>(heapFigures.floorBytes)));
  }
}

void PageArguments(benchmark::internal::Benchmark* b) {
  for (const std::int64_t held : kHeldThreads)
    for (const int fromLastRow : {0, 1}) b->Args({held, fromLastRow});
}

}  // namespace

BENCHMARK(Floor)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Model)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Page)->Apply(PageArguments)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kTimedPages);
BENCHMARK(Heap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Peer_sqlite3_shell)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
