// The mailbox model's first page at start-up over a large local mailbox,
// beside its floor and the sqlite3 shell's time for the page's statements.
//
// The storage root: three accounts (acct-0..2) and PIMO_MAILBOX_BENCH_THREADS
// threads (default 100,000) over them, one message each, most in the inbox;
// built once per run and read warm.
//
//   Floor:    through the same core service and command client, "account.list"
//             {}, then one "mail.listFolderStats" load started and
//             "mail.listThreads" {"accountId":null,"folder":"inbox","limit":20}
//             sent while it runs, until the page is decoded.
//   Model:    a fresh model's loadAccounts(false) until `threads` notifies
//             with 20 rows.
//   Peer:     the sqlite3 shell (".timer on") running the page statement and
//             the inbox counts on the same file.
// Target: the model's median at most 1.3 times the floor's (printed).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/MailboxModel.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/support/Clock.h"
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

// Runs the event loop until `done` holds.
void runUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

template <class T>
T finish(ui::Task<T> task) {
  runUntil([&] { return task.isFinished(); });
  return task.takeResult();
}

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error ? error : "sqlite error";
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
}

struct Rig {
  fs::path dir;
  fs::path root;
  std::shared_ptr<client::PimoCoreService> service;
  std::unique_ptr<client::CoreAPIClient> client;
  ui::QtClock clock;
  std::vector<double> floorMs, modelMs;
};

void release(std::shared_ptr<client::PimoCoreService>& service) {
  finish(service->prepareForTermination());
  finish(service->releaseAfterTermination());
  service.reset();
}

// The three accounts, in the account store's own form.
void writeAccounts(const fs::path& root) {
  nlohmann::json store = nlohmann::json::object();
  for (const char* id : kAccounts) {
    store[id] = {{"account_id", id},         {"provider", "custom"},
                 {"identity", std::string(id) + "@bench.test"}, {"auth_type", "auth_code"},
                 {"refresh_token", nullptr}, {"refresh_token_present", false},
                 {"created_at_ms", 1},       {"updated_at_ms", 1},
                 {"imap_host", "127.0.0.1"}, {"imap_port", 9},
                 {"imap_security", "ssl"},   {"smtp_host", "127.0.0.1"},
                 {"smtp_port", 9},           {"smtp_security", "ssl"}};
  }
  const fs::path path = root / "account_store.json";
  std::ofstream(path) << store.dump(2);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

void seedThreads(const fs::path& database) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open the mailbox");
  exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; BEGIN");
  sqlite3_stmt* thread = nullptr;
  sqlite3_stmt* message = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO mail_threads (account_id, folder, thread_id, message_id, sender, sender_email, "
                     "subject, snippet, time_label, unread, starred, has_attachment, body, internal_ts) "
                     "VALUES (?1, ?2, ?3, ?4, 'Sender', ?5, ?6, ?7, 'Mon', ?8, 0, 0, '', ?9)",
                     -1, &thread, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO mail_messages (message_id, thread_id, account_id, folder, sender, sender_email, "
                     "subject, snippet, body_text, label_ids, unread, has_attachment, internal_ts) "
                     "VALUES (?1, ?2, ?3, ?4, 'Sender', ?5, ?6, ?7, '', ?8, ?9, 0, ?10)",
                     -1, &message, nullptr);
  if (!thread || !message) throw std::runtime_error(sqlite3_errmsg(db));
  const char* folders[] = {"inbox", "inbox", "inbox", "inbox", "inbox", "inbox", "archive", "archive", "sent", "trash"};
  const std::int64_t n = threadCount();
  for (std::int64_t t = 0; t < n; ++t) {
    const std::string account = kAccounts[t % 3];
    const std::string id = "t" + std::to_string(t);
    const std::string messageID = account + "-" + id;
    const char* folder = folders[(t * 7) % 10];
    const std::string sender = "user" + std::to_string(t % 5000) + "@host.example";
    const std::string subject = "Subject of thread " + std::to_string(t);
    const std::string snippet = "The snippet of thread " + std::to_string(t) + " for the list";
    const int unread = t % 4 == 0 ? 1 : 0;
    const std::int64_t ts = 1'700'000'000'000 - t * 1000;
    sqlite3_bind_text(thread, 1, account.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(thread, 2, folder, -1, SQLITE_STATIC);
    sqlite3_bind_text(thread, 3, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(thread, 4, messageID.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(thread, 5, sender.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(thread, 6, subject.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(thread, 7, snippet.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(thread, 8, unread);
    sqlite3_bind_int64(thread, 9, ts);
    if (sqlite3_step(thread) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(thread);
    sqlite3_bind_text(message, 1, messageID.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(message, 2, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(message, 3, account.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(message, 4, folder, -1, SQLITE_STATIC);
    sqlite3_bind_text(message, 5, sender.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(message, 6, subject.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(message, 7, snippet.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(message, 8, std::string(folder) == "inbox" ? "INBOX" : "", -1, SQLITE_STATIC);
    sqlite3_bind_int(message, 9, unread);
    sqlite3_bind_int64(message, 10, ts);
    if (sqlite3_step(message) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(message);
    if (t % 50'000 == 49'999) exec(db, "COMMIT; BEGIN");
  }
  sqlite3_finalize(thread);
  sqlite3_finalize(message);
  exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE); ANALYZE;");
  sqlite3_close(db);
}

Rig& rig() {
  static Rig* made = [] {
    application();
    auto* r = new Rig;
    r->dir = fs::temp_directory_path() / ("pimo-mailbox-bench-" + std::to_string(::getpid()));
    fs::remove_all(r->dir);
    r->root = r->dir / "io.tesmor.pimo";
    fs::create_directories(r->root);
    fs::permissions(r->dir, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(r->root, fs::perms::owner_all, fs::perm_options::replace);
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("pimo-mailbox-bench-" + std::to_string(::getpid()))); });
    ::setenv("PIMO_KEYCHAIN_NAMESPACE", ("bench.pimo.mailbox" + std::to_string(::getpid())).c_str(), 1);
    writeAccounts(r->root);
    // The core makes the database with its own schema; the rows go in after.
    auto service = client::PimoCoreService::create(QString::fromStdString(r->root.string()));
    finish(service->send("account.list", "{}"));
    finish(service->send("mail.listFolderStats", R"({"accountId":"acct-0"})"));
    release(service);
    seedThreads(r->root / "mail_cache.db");
    r->service = client::PimoCoreService::create(QString::fromStdString(r->root.string()));
    r->client = std::make_unique<client::CoreAPIClient>(r->service);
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

// The sqlite3 shell's real time of the first page's statements on the same
// file: the page (LIMIT 21: one more than shown) and the inbox counts.
std::vector<double> shellTimes(const fs::path& database, int runs) {
  const std::string shown =
      "COALESCE((SELECT p.show_in_all_inboxes FROM account_profile p WHERE p.account_id = t.account_id), 1) = 1";
  const std::string inbox =
      "(EXISTS (SELECT 1 FROM mail_messages m WHERE m.account_id = t.account_id AND m.thread_id = t.thread_id AND "
      "(lower(m.folder) = lower(?1) OR instr(',' || COALESCE(m.label_ids, '') || ',', ',INBOX,') > 0)) OR "
      "(lower(t.folder) = lower(?1) AND NOT EXISTS (SELECT 1 FROM mail_messages legacy WHERE legacy.account_id = "
      "t.account_id AND legacy.thread_id = t.thread_id)))";
  const std::string page =
      "SELECT t.account_id, t.thread_id, t.sender, t.sender_email, t.subject, t.snippet, t.time_label, t.unread, "
      "t.starred, t.has_attachment, COALESCE((SELECT m.label_ids FROM mail_messages m WHERE m.account_id = "
      "t.account_id AND m.thread_id = t.thread_id ORDER BY m.internal_ts DESC LIMIT 1), ''), t.is_newsletter, "
      "t.internal_ts FROM mail_threads t WHERE " + shown + " AND " + inbox +
      " ORDER BY t.internal_ts DESC, t.account_id ASC, t.thread_id ASC LIMIT 21 OFFSET 0;\n";
  const std::string counts = "SELECT CAST(COALESCE(SUM(CASE WHEN t.unread = 1 THEN 1 ELSE 0 END), 0) AS INTEGER), "
                             "CAST(COUNT(*) AS INTEGER) FROM mail_threads t WHERE " + inbox + " AND " + shown + ";\n";
  const fs::path script = database.parent_path() / "anchor.sql";
  {
    std::ofstream out(script);
    out << ".timer on\n.output /dev/null\n.parameter set ?1 \"'inbox'\"\n";
    for (int i = 0; i < runs; ++i) out << page << counts;
  }
  const std::string command = "sqlite3 '" + database.string() + "' < '" + script.string() + "' 2>&1";
  std::vector<double> pairs;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return pairs;
  std::array<char, 512> line{};
  const std::regex timer(R"(Run Time: real ([0-9.]+))");
  std::vector<double> each;
  while (std::fgets(line.data(), line.size(), pipe)) {
    std::cmatch m;
    if (std::regex_search(line.data(), m, timer)) each.push_back(std::stod(m[1]) * 1000);
  }
  ::pclose(pipe);
  for (std::size_t i = 0; i + 1 < each.size(); i += 2) pairs.push_back(each[i] + each[i + 1]);
  return pairs;
}

void Peer_sqlite3_shell(benchmark::State& state) {
  Rig& r = rig();
  std::vector<double> times;
  for (auto _ : state) {
    times = shellTimes(r.root / "mail_cache.db", 21);
    if (times.empty()) state.SkipWithError("the sqlite3 shell printed no timings");
    state.SetIterationTime(median(times) / 1000);
  }
  const double floor = median(r.floorMs), model = median(r.modelMs), shell = median(times);
  state.counters["median_ms"] = shell;
  std::fprintf(stderr,
               "mailbox first page, %lld threads: model %.2f ms, floor %.2f ms (ratio %.2f, target <= 1.30), "
               "sqlite3 shell %.2f ms\n",
               static_cast<long long>(threadCount()), model, floor, floor > 0 ? model / floor : 0.0, shell);
}

}  // namespace

BENCHMARK(Floor)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Model)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Peer_sqlite3_shell)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
