// A storage root for the application's benchmarks: an account store in the
// core's own form, a mail cache the core made with its own schema and that
// the benchmark then fills with SQLite itself (one message a thread), and
// the core service and command client over it, read warm. Also the event
// loop helpers those benchmarks wait with.
//
//   auto root = bench::makeAppCoreRoot({.name = "mailbox", .accounts = {"acct-0", "acct-1", "acct-2"},
//                                       .threads = 100'000});
//   finish(root->client->request<...>(...));
//
// The corpus: thread t belongs to accounts[t % n], lies in
// inbox/archive/sent/trash (six in ten in the inbox), comes from
// user<t % 5000>@host.example, reads "Subject of thread <t>" and "The
// snippet of thread <t> for the list", a quarter unread, newest first.
// With fullText the threads' full-text rows are written too, so
// "search.query" finds them in the store.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QString>
#include <QtCore/QTimer>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PimoMac/client/CoreAPIClient.h"
#include "PimoMac/client/PimoCoreService.h"
#include "PimoMac/support/Task.h"

namespace pimo::bench {

// Runs the event loop until `done` holds, sleeping while nothing is posted
// (the GUI thread's CPU time then counts only the work it is given). A task
// that ends on another thread posts nothing here: a slow timer (every
// wakeMs) wakes the loop to look.
inline void runUntil(const std::function<bool()>& done, int wakeMs = 50) {
  QTimer wake;
  wake.start(wakeMs);
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

template <class T>
T finish(ui::Task<T> task) {
  runUntil([&] { return task.isFinished(); });
  return task.takeResult();
}

inline void execSql(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error ? error : "sqlite error";
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
}

inline void releaseService(std::shared_ptr<client::PimoCoreService>& service) {
  finish(service->prepareForTermination());
  finish(service->releaseAfterTermination());
  service.reset();
}

// The accounts, in the account store's own form: "custom" ones point at a
// closed loopback port; "microsoft" ones search the store alone.
inline void writeBenchAccounts(const std::filesystem::path& root, const std::vector<std::string>& ids,
                               const std::string& provider) {
  nlohmann::json store = nlohmann::json::object();
  for (const auto& id : ids) {
    nlohmann::json record = {{"account_id", id},         {"provider", provider},
                             {"identity", id + "@bench.test"},
                             {"refresh_token", nullptr}, {"refresh_token_present", false},
                             {"created_at_ms", 1},       {"updated_at_ms", 1}};
    if (provider == "custom") {
      record.update({{"auth_type", "auth_code"}, {"imap_host", "127.0.0.1"}, {"imap_port", 9},
                     {"imap_security", "ssl"},   {"smtp_host", "127.0.0.1"}, {"smtp_port", 9},
                     {"smtp_security", "ssl"}});
    } else {
      record["auth_type"] = "oauth";
    }
    store[id] = std::move(record);
  }
  const auto path = root / "account_store.json";
  std::ofstream(path) << store.dump(2);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
}

inline void writeCustomAccounts(const std::filesystem::path& root, const std::vector<std::string>& ids) {
  writeBenchAccounts(root, ids, "custom");
}

inline void seedBenchThreads(const std::filesystem::path& database, const std::vector<std::string>& accounts,
                             std::int64_t n, bool fullText) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open the mailbox");
  execSql(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; BEGIN");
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
  for (std::int64_t t = 0; t < n; ++t) {
    const std::string& account = accounts[static_cast<std::size_t>(t) % accounts.size()];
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
    if (t % 50'000 == 49'999) execSql(db, "COMMIT; BEGIN");
  }
  sqlite3_finalize(thread);
  sqlite3_finalize(message);
  if (fullText)
    execSql(db, "INSERT INTO mail_threads_fts(account_id, thread_id, sender, subject, snippet, body) "
                "SELECT account_id, thread_id, sender, subject, snippet, '' FROM mail_threads");
  execSql(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE); ANALYZE;");
  sqlite3_close(db);
}

struct AppCoreRootOptions {
  std::string name;  // the temporary folder's: pimo-<name>-bench-<pid>
  std::vector<std::string> accounts;
  std::string provider = "custom";
  std::int64_t threads = 100'000;
  bool fullText = false;
};

struct AppCoreRoot {
  std::filesystem::path dir;
  std::filesystem::path root;  // dir/io.tesmor.pimo
  std::shared_ptr<client::PimoCoreService> service;
  std::unique_ptr<client::CoreAPIClient> client;
};

// Builds the root (removed at exit; one a process) and starts the core over
// it. The application object must exist already.
inline AppCoreRoot* makeAppCoreRoot(const AppCoreRootOptions& options) {
  namespace fs = std::filesystem;
  auto* r = new AppCoreRoot;
  static fs::path made;
  made = fs::temp_directory_path() / ("pimo-" + options.name + "-bench-" + std::to_string(::getpid()));
  r->dir = made;
  fs::remove_all(r->dir);
  r->root = r->dir / "io.tesmor.pimo";
  fs::create_directories(r->root);
  fs::permissions(r->dir, fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(r->root, fs::perms::owner_all, fs::perm_options::replace);
  std::atexit([] { fs::remove_all(made); });
  ::setenv("PIMO_KEYCHAIN_NAMESPACE", ("bench.pimo." + options.name + std::to_string(::getpid())).c_str(), 1);
  writeBenchAccounts(r->root, options.accounts, options.provider);
  // The core makes the database with its own schema; the rows go in after.
  auto service = client::PimoCoreService::create(QString::fromStdString(r->root.string()));
  finish(service->send("account.list", "{}"));
  finish(service->send("mail.listFolderStats", QByteArray::fromStdString(
                                                   nlohmann::json{{"accountId", options.accounts.front()}}.dump())));
  releaseService(service);
  seedBenchThreads(r->root / "mail_cache.db", options.accounts, options.threads, options.fullText);
  r->service = client::PimoCoreService::create(QString::fromStdString(r->root.string()));
  r->client = std::make_unique<client::CoreAPIClient>(r->service);
  return r;
}

}  // namespace pimo::bench
