/*
 * Builds a temporary blob store: a folder, a catalog database and a store context whose
 * connections and clock lead back to the fixture. Tests prepare and inspect the catalog through
 * the fixture's own connection, while the store opens others through the context. The context's
 * callbacks capture the fixture, so it must outlive whatever uses them.
 */
#include "support/blob_fixture.h"

#include "core/db.h"

#include "core/db_schema.h"
#include "support/schema_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

namespace pimo::test {
namespace fs = std::filesystem;

BlobFixture::BlobFixture(bool full_schema) {
  std::random_device device;
  // The random number separates several fixtures within one process, where the process id is the
  // same.
  dir_ = fs::temp_directory_path() / ("pimo-blob-" + std::to_string(::getpid()) + "-" + std::to_string(device()));
  fs::create_directories(dir_);
  db_path_ = dir_ / "mail_cache.db";
  if (full_schema) {
    // Runs before open_connection, which would otherwise create the database file itself.
    auto created = db::create_fresh_database(db_path_);
    EXPECT_TRUE(created) << created.error();
    db_ = open_connection();
  } else {
    db_ = open_connection();
    exec("BEGIN;" + std::string(kBlobTestSchema) + "COMMIT;");
  }
  now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  ctx_.root = dir_ / "blobs";
  ctx_.connect = [this]() -> std::expected<blob_store::Connection, std::string> {
    auto conn = db::Connection::open(db_path_);
    if (!conn || !(*conn)->exec("PRAGMA busy_timeout=5000;PRAGMA journal_mode=WAL;PRAGMA foreign_keys=ON;")) {
      return std::unexpected(std::string("db pool get: cannot open"));
    }
    return blob_store::Connection(std::move(*conn));
  };
  // now_ms is read at each call, so a test moves the store's time by assigning to it.
  environment.set_wall_clock(
      [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms.load())); });
  ctx_.environment = environment.current();
}

BlobFixture::~BlobFixture() {
  // Closed before its folder goes. A null handle, left by a failed open, is a harmless no-op for
  // SQLite.
  sqlite3_close(db_);
  std::error_code ec;
  // Gives the owner's rights back in case a test took them from the folder, as its entries could
  // not be removed without them. The error code form keeps the destructor from throwing.
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir_, ec);
}

sqlite3* BlobFixture::open_connection(int busy_timeout_ms) const {
  sqlite3* db = nullptr;
  // NOMUTEX means that two threads must not use one such connection at the same time.
  if (sqlite3_open_v2(db_path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be closed.
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_exec(db, "PRAGMA journal_mode=WAL;PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(db, busy_timeout_ms);
  return db;
}

void BlobFixture::exec(std::string_view sql) const {
  char* message = nullptr;
  // The copy supplies the terminating null that a string_view does not promise.
  const std::string text(sql);
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  ASSERT_EQ(rc, SQLITE_OK) << (message != nullptr ? message : "") << " in " << text;
  sqlite3_free(message);
}

std::int64_t BlobFixture::query_int(std::string_view sql) const {
  sqlite3_stmt* st = nullptr;
  const std::string text(sql);
  EXPECT_EQ(sqlite3_prepare_v2(db_, text.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  // Stays -1 when the query yields no row; a NULL column reads as 0.
  std::int64_t value = -1;
  if (sqlite3_step(st) == SQLITE_ROW) value = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return value;
}

std::string BlobFixture::query_text(std::string_view sql) const {
  sqlite3_stmt* st = nullptr;
  const std::string text(sql);
  EXPECT_EQ(sqlite3_prepare_v2(db_, text.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  std::string value;
  // No row and a NULL column both give an empty string.
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) != nullptr) {
    value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  return value;
}

std::size_t BlobFixture::entry_count(const fs::path& folder) {
  std::error_code ec;
  std::size_t n = 0;
  // Opening a missing folder sets ec, so the loop ends at once with 0.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

void BlobFixture::age(const fs::path& path, std::int64_t age_ms) {
  // Counts back from the file's present time, not from now_ms: two calls with 1000 make it 2000 ms
  // older.
  const auto when = fs::last_write_time(path) - std::chrono::milliseconds(age_ms);
  fs::last_write_time(path, when);
}

}  // namespace pimo::test
