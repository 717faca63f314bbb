// Core creation opens the mail database: a database the core must not open
// gives a failed core whose commands answer with the database's own text.
//
// The database path is fixed at its first read, so every case runs in its
// own process (CTest runs each test separately).
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "core/pimo_core.h"
#include "support/bridge_client.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using pimo::test::take;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void make_db(const fs::path& p, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}

std::int64_t pragma(const fs::path& p, const std::string& name) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, ("PRAGMA " + name).c_str(), -1, &stmt, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  std::int64_t v = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return v;
}

TEST(DbCoreCreationTest, NewStorageRootGetsAPrivateMigratedDatabase) {
  pimo::test::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  pimo::test::CoreOnRoot core(root);
  EXPECT_EQ(core.init_failure(), "");
  const fs::path db = root / "mail_cache.db";
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(db), 0600u);
  EXPECT_EQ(pragma(db, "user_version"), 58);
  EXPECT_EQ(pragma(db, "application_id"), 1346981199);
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(handle, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  sqlite3_finalize(stmt);
  sqlite3_close(handle);
}

TEST(DbCoreCreationTest, NewerDatabaseGivesAFailedCoreAndStaysUnchanged) {
  pimo::test::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  fs::create_directories(root);
  make_db(root / "mail_cache.db", "CREATE TABLE x(a); INSERT INTO x VALUES(1); PRAGMA user_version=59;");
  const std::string bytes = read_file(root / "mail_cache.db");
  pimo::test::CoreOnRoot core(root);
  EXPECT_EQ(core.init_failure(),
            "apply migrations: Database schema version 59 is newer than supported version 58; refusing to open it "
            "with an older Pimo build");
  EXPECT_EQ(read_file(root / "mail_cache.db"), bytes);
}

TEST(DbCoreCreationTest, ForeignApplicationIdGivesAFailedCore) {
  pimo::test::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  fs::create_directories(root);
  make_db(root / "mail_cache.db", "CREATE TABLE x(a); PRAGMA application_id=1; PRAGMA user_version=58;");
  pimo::test::CoreOnRoot core(root);
  EXPECT_EQ(core.init_failure(),
            "apply migrations: DATABASE_APPLICATION_ID_MISMATCH: expected 1346981199, found 1; refusing to modify "
            "this database");
}

TEST(DbCoreCreationTest, UnmarkedOldDatabaseGivesAFailedCore) {
  pimo::test::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  fs::create_directories(root);
  make_db(root / "mail_cache.db", "CREATE TABLE x(a); PRAGMA user_version=5;");
  pimo::test::CoreOnRoot core(root);
  EXPECT_EQ(core.init_failure(),
            "apply migrations: DATABASE_LEGACY_SCHEMA_UNRECOGNIZED: schema version 5 has no Pimo application id and "
            "does not match the supported public v23 format; refusing to modify this database");
}

TEST(DbCoreCreationTest, DatabaseThatIsASymbolicLinkIsRefused) {
  pimo::test::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  fs::create_directories(root);
  const fs::path target = tmp.path() / "theirs.db";
  make_db(target, "CREATE TABLE keep(a);");
  ::chmod(target.c_str(), 0644);
  const std::string bytes = read_file(target);
  fs::create_symlink(target, root / "mail_cache.db");
  pimo::test::CoreOnRoot core(root);
  const fs::path db = root / "mail_cache.db";
  EXPECT_EQ(core.init_failure(), "secure sqlite storage " + db.string() + ": private storage path " + db.string() +
                                     " is not a regular file");
  EXPECT_EQ(read_file(target), bytes);
  EXPECT_EQ(mode_of(target), 0644u);
}

}  // namespace
