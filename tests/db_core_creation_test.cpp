// Core creation opens the mail database: a database the core must not open
// gives a failed core whose commands answer with the database's own text. A
// private file of the root that has a second name (a hard link that may lie
// outside the root) is refused and never changed.
//
// The database path is fixed at its first read, so every case runs in its
// own process (CTest runs each test separately).
#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>
#include <ostream>

#include "core/db_schema.h"
#include "core/pimo_core.h"
#include "support/bridge_client.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using pimo::test::read_file;
using pimo::test::mode_of;
using json = nlohmann::json;
using pimo::test::take;

namespace {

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
  EXPECT_EQ(pragma(db, "user_version"), pimo::db::kLatestSchemaVersion);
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

// A database (or another private file of the root) the core must refuse.
struct RefusedCase {
  const char* name;
  const char* file;  // in the storage root
  // SQL of the database; nullptr for a plain file.
  const char* sql;
  enum class Placement { InRoot, SymbolicLink, HardLink } placement;
  // The init failure expected of the core ("" when it comes up) for the
  // file's path in the root.
  std::function<std::string(const fs::path&)> failure;
  // The refused file keeps its bytes (and, when placed outside the root,
  // its mode).
  bool unchanged;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name; }

std::string refusal_text(const fs::path& file, const char* kind) {
  return "private storage path " + file.string() + " is not a regular " + kind;
}

// A database one version past the latest.
const std::string kNewerDatabaseSql = "CREATE TABLE x(a); INSERT INTO x VALUES(1); PRAGMA user_version=" +
                                      std::to_string(pimo::db::kLatestSchemaVersion + 1) + ";";

const RefusedCase kRefusedCases[] = {
    {"NewerDatabase", "mail_cache.db", kNewerDatabaseSql.c_str(),
     RefusedCase::Placement::InRoot,
     [](const fs::path&) -> std::string {
       return "apply migrations: Database schema version " + std::to_string(pimo::db::kLatestSchemaVersion + 1) +
              " is newer than supported version " + std::to_string(pimo::db::kLatestSchemaVersion) +
              "; refusing to open it with an older Pimo build";
     },
     true},
    {"ForeignApplicationId", "mail_cache.db", "CREATE TABLE x(a); PRAGMA application_id=1; PRAGMA user_version=58;",
     RefusedCase::Placement::InRoot,
     [](const fs::path&) -> std::string {
       return "apply migrations: DATABASE_APPLICATION_ID_MISMATCH: expected 1346981199, found 1; refusing to modify "
              "this database";
     },
     false},
    {"UnmarkedOldDatabase", "mail_cache.db", "CREATE TABLE x(a); PRAGMA user_version=5;",
     RefusedCase::Placement::InRoot,
     [](const fs::path&) -> std::string {
       return "apply migrations: DATABASE_LEGACY_SCHEMA_UNRECOGNIZED: schema version 5 has no Pimo application id and "
              "does not match the supported public v23 format; refusing to modify this database";
     },
     false},
    {"DatabaseThatIsASymbolicLink", "mail_cache.db", "CREATE TABLE keep(a);", RefusedCase::Placement::SymbolicLink,
     [](const fs::path& db) { return "secure sqlite storage " + db.string() + ": " + refusal_text(db, "file"); },
     true},
    {"DatabaseWithASecondHardLink", "mail_cache.db", "CREATE TABLE keep(a);", RefusedCase::Placement::HardLink,
     [](const fs::path& db) {
       return "secure sqlite storage " + db.string() + ": " + refusal_text(db, "file with a single link");
     },
     true},
    {"ConfigWithASecondHardLink", "config.toml", nullptr, RefusedCase::Placement::HardLink,
     [](const fs::path& config) {
       return "secure native runtime config: " + refusal_text(config, "file with a single link");
     },
     true},
    // The account store and the diagnostics file fail on their own (the
    // store fails closed, diagnostics stay off); the core comes up.
    {"AccountStoreWithASecondHardLink", "account_store.json", nullptr, RefusedCase::Placement::HardLink,
     [](const fs::path&) { return std::string(); }, true},
    {"DiagnosticsWithASecondHardLink", "sync_runtime_diagnostics.json", nullptr, RefusedCase::Placement::HardLink,
     [](const fs::path&) { return std::string(); }, true},
};

class DbCoreCreationRefusalTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(DbCoreCreationRefusalTest, GivesTheFailureAndLeavesTheFileAsItWas) {
  const RefusedCase& c = GetParam();
  pimo::test::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  fs::create_directories(root);
  const fs::path in_root = root / c.file;
  // A file placed outside the root lies beside it, with the modes a user's
  // own files have.
  const fs::path made = c.placement == RefusedCase::Placement::InRoot ? in_root : tmp.path() / "theirs";
  if (c.sql) make_db(made, c.sql);
  else pimo::test::write_file(made, "{}");
  if (c.placement != RefusedCase::Placement::InRoot) ::chmod(made.c_str(), 0644);
  if (c.placement == RefusedCase::Placement::SymbolicLink) fs::create_symlink(made, in_root);
  if (c.placement == RefusedCase::Placement::HardLink) fs::create_hard_link(made, in_root);
  const std::string bytes = read_file(made);

  pimo::test::CoreOnRoot core(root);
  EXPECT_EQ(core.init_failure(), c.failure(in_root));
  if (c.unchanged) {
    EXPECT_EQ(read_file(made), bytes);
    if (c.placement != RefusedCase::Placement::InRoot) EXPECT_EQ(mode_of(made), 0644u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DbCoreCreationRefusalTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
