// The invoice worker's pages under kill -9: a process extracting queued
// receipt jobs page by page is killed at a point spread over the time the
// whole queue takes; after the leases of the jobs it held run out, a second
// process finishes the queue. Every message becomes exactly one invoice: no
// job reported done is lost (its invoice and its job's delete are one
// commit), no job is extracted again once it was written (the second
// process answers no duplicate), and the database passes its integrity
// check after the kill.
//
// The workers run in forked children that open the store themselves; the
// parent reads the database file directly.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "core/environment.h"
#include "core/invoice/worker.h"
#include "core/runtime.h"
#include "support/blob_fixture.h"

namespace pimo::invoice::worker {
namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 240;

// The child's work on the database at `db`: the outbox into the queue, or
// the queue's pages until nothing is due, with the number of answers that
// found their invoice already stored written to `report`. Never returns.
[[noreturn]] void child(const fs::path& db, const blob_store::StoreContext& blobs, bool drain_only,
                        const fs::path& report) {
  ::setenv("PIMO_MAIL_DB_PATH", db.c_str(), 1);
  blob_store::set_default_context(blobs);
  const auto ctx = standard_context();
  int code = 0;
  if (drain_only) {
    std::function<boost::asio::awaitable<std::expected<std::int64_t, WorkerError>>()> body = [&] {
      return scan_recent_and_enqueue(ctx, environment::now_millis());
    };
    auto queued = runtime::run_blocking_future<std::expected<std::int64_t, WorkerError>>(body);
    code = queued && *queued == kMessages ? 0 : 2;
  } else {
    std::function<boost::asio::awaitable<int>()> body = [&]() -> boost::asio::awaitable<int> {
      int duplicates = 0;
      for (;;) {
        auto page = co_await process_next_page(ctx, environment::now_millis());
        if (page.empty()) break;
        for (const auto& answer : page) {
          if (!answer) co_return -1;
          if (answer->outcome == ProcessOutcome::Duplicate) ++duplicates;
        }
      }
      co_return duplicates;
    };
    const int duplicates = runtime::run_blocking_future<int>(body);
    std::ofstream(report) << duplicates;
    code = duplicates < 0 ? 3 : 0;
  }
  std::fflush(nullptr);
  ::_exit(code);
}

pid_t start_child(const fs::path& db, const blob_store::StoreContext& blobs, bool drain_only,
                  const fs::path& report = "/dev/null") {
  const pid_t pid = ::fork();
  if (pid == 0) child(db, blobs, drain_only, report);
  return pid;
}

bool exited_cleanly(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One query's first column as text, on a connection of its own.
std::string query(const fs::path& db, const std::string& sql) {
  sqlite3* c = nullptr;
  EXPECT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
  sqlite3_busy_timeout(c, 5000);
  sqlite3_stmt* stmt = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(c, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(stmt, 0);
    out = text ? reinterpret_cast<const char*>(text) : "";
  } else {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(c);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(c);
  return out;
}

int count(const fs::path& db, const std::string& table) { return std::stoi(query(db, "SELECT count(*) FROM " + table)); }

TEST(InvoiceWorkerKill, KilledPagesLoseNoJobAndExtractNoneTwice) {
  test::BlobFixture blobs(true);
  const fs::path seeded = blobs.dir() / "mail_cache.db";
  for (int n = 0; n < kMessages; ++n) {
    char order[19];
    std::snprintf(order, sizeof order, "1%017d", n);
    const std::string id = "r" + std::to_string(n);
    blobs.exec("INSERT INTO mail_threads (account_id, folder, thread_id, message_id) VALUES ('acc', 'INBOX', 't-" + id +
               "', '" + id + "')");
    blobs.exec("INSERT INTO mail_messages (message_id, thread_id, account_id, sender_email, subject, body_text, "
               "updated_at_ms) VALUES ('" + id + "', 't-" + id + "', 'acc', 'billing@example.com', '滴滴出行 receipt "
               "行程单', '订单号 " + order + " 行程 合计 ¥" + std::to_string(10 + n % 90) + ".50', 1)");
  }
  ASSERT_TRUE(exited_cleanly(start_child(seeded, blobs.ctx(), true)));
  const fs::path pristine = blobs.dir() / "pristine.db";
  blobs.exec("VACUUM INTO '" + pristine.string() + "'");
  ASSERT_EQ(count(pristine, "invoice_jobs"), kMessages);

  // How long the whole queue takes without a kill.
  const fs::path whole_db = blobs.dir() / "whole.db";
  fs::copy_file(pristine, whole_db);
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(exited_cleanly(start_child(whole_db, blobs.ctx(), false)));
  const auto whole = std::chrono::steady_clock::now() - begin;
  ASSERT_EQ(count(whole_db, "invoices"), kMessages);

  std::mt19937 random(20261231);
  std::uniform_int_distribution<std::int64_t> at(0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count());
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const fs::path db = blobs.dir() / ("round-" + std::to_string(round) + ".db");
    fs::copy_file(pristine, db);
    const pid_t killed = start_child(db, blobs.ctx(), false);
    std::this_thread::sleep_for(std::chrono::microseconds(at(random)));
    ::kill(killed, SIGKILL);
    exited_cleanly(killed);

    EXPECT_EQ(query(db, "PRAGMA integrity_check"), "ok");
    // Each message has its invoice or its job, never both and never neither.
    const int stored = count(db, "invoices");
    EXPECT_EQ(stored + count(db, "invoice_jobs"), kMessages);
    EXPECT_EQ(query(db, "SELECT count(*) FROM invoice_sources s JOIN invoice_jobs j ON json_extract(j.payload, "
                        "'$.message_id') = s.provider_message_key"),
              "0");

    // The killed process's leases run out; a second one finishes.
    if (count(db, "invoice_jobs") > 0) query(db, "UPDATE invoice_jobs SET next_attempt_at_ms = 0 RETURNING 'due'");
    const fs::path report = blobs.dir() / ("round-" + std::to_string(round) + ".txt");
    ASSERT_TRUE(exited_cleanly(start_child(db, blobs.ctx(), false, report)));
    std::ifstream in(report);
    int duplicates = -1;
    in >> duplicates;
    EXPECT_EQ(duplicates, 0) << "jobs written before the kill were extracted again";
    EXPECT_EQ(count(db, "invoices"), kMessages);
    EXPECT_EQ(query(db, "SELECT count(DISTINCT provider_message_key) FROM invoice_sources"), std::to_string(kMessages));
    EXPECT_EQ(count(db, "invoice_jobs"), 0);
    EXPECT_EQ(query(db, "PRAGMA integrity_check"), "ok");
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
  }
}

}  // namespace
}  // namespace pimo::invoice::worker
