// Starting the core on an older database that holds data makes a recovery
// point before the migration runs, and a recovery point that cannot be made
// leaves a failed core and the database as it was.
//
// The database path is fixed at its first read, so every case runs in its
// own process (CTest runs each test separately).
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <regex>

#include "core/blob_store.h"
#include "core/db.h"
#include "core/db_schema.h"
#include "core/migration_backup.h"
#include "core/pimo_core.h"
#include "support/fake_environment.h"
#include "support/bridge_client.h"
#include "support/recovery_core_fixture.h"
#include "support/recovery_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace mb = pimo::migration_backup;
using json = nlohmann::json;

namespace {

// A database of the version before the latest, which a start migrates.
constexpr int kLatestVersion = pimo::db::kLatestSchemaVersion;
// Derived from the latest version, so these cases stay exactly one migration behind when the
// schema moves on.
constexpr int kOlderVersion = kLatestVersion - 1;

// Goes through the C entry point, so the reply has passed the same JSON text that a foreign caller
// would read.
json listing(const fs::path& root) {
  char* text = pimo_list_mail_recovery_sets(root.c_str());
  json reply = json::parse(text);
  // The parsed reply is a tree of its own, so the text can be given back before the return.
  pimo_string_free(text);
  return reply;
}

TEST(MigrationBackupCoreTest, OlderDatabaseGetsARecoveryPointAndIsMigrated) {
  pimo::test::TempDir tmp;
  auto older = pimo::test::make_older_storage_root(tmp.path() / "root", kOlderVersion, 3);
  // The start itself runs the recovery point and the migration; an empty init_failure is how the
  // fixture tells that the core came up.
  pimo::test::CoreOnRoot core(older.root);
  ASSERT_EQ(core.init_failure(), "");
  EXPECT_EQ(pimo::test::user_version_of(older.database), kLatestVersion);

  const fs::path backups = older.root / "mail-migration-backups";
  EXPECT_EQ(pimo::test::mode_of(backups), 0700u);
  auto names = pimo::test::entries_in(backups);
  // One entry is the lock file, the other the new set. The indexes below rely on sorted names: '.'
  // sorts before 'b'.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], ".backup.lock");
  const std::string id = names[1];
  std::smatch match;
  char prefix[32];
  // Versions are padded to six digits, so 57 and 58 give "backup-v000057-to-v000058-": 26
  // characters and the terminator, which fit the 32 bytes.
  std::snprintf(prefix, sizeof prefix, "backup-v%06d-to-v%06d-", kOlderVersion, kLatestVersion);
  // The group captures the creation time, which must equal the manifest's own created_at_ms
  // further down; the 16 hex digits are the random tail.
  const std::regex name(std::string(prefix) + "([0-9]+)-[0-9a-f]{16}");
  ASSERT_TRUE(std::regex_match(id, match, name)) << id;
  const fs::path set = backups / id;
  EXPECT_EQ(pimo::test::mode_of(set), 0700u);
  EXPECT_EQ(pimo::test::mode_of(set / "database.sqlite3"), 0600u);
  auto manifest = mb::inspect_recovery_set(set).value();
  EXPECT_EQ(manifest.database_sha256, pimo::test::file_sha256(set / "database.sqlite3"));
  EXPECT_EQ(std::to_string(manifest.created_at_ms), match[1].str());
  EXPECT_EQ(manifest.critical_blob_count, 3u);
  EXPECT_EQ(manifest.critical_blob_bytes, older.blob_bytes);
  // The copy still carries the older version while the live database is at the latest, which shows
  // it was taken before the migration.
  EXPECT_EQ(pimo::test::user_version_of(set / "database.sqlite3"), kOlderVersion);
  for (const auto& digest : older.blobs) {
    EXPECT_EQ(pimo::test::read_file(pimo::blob_store::fanout_path(set / "blobs", digest)),
              pimo::test::read_file(pimo::blob_store::fanout_path(older.root / "blobs", digest)));
  }

  auto reply = listing(older.root);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_TRUE(reply["error"].is_null());
  ASSERT_EQ(reply["data"]["recoverySets"].size(), 1u);
  const auto& summary = reply["data"]["recoverySets"][0];
  EXPECT_EQ(summary["id"], id);
  EXPECT_EQ(summary["isValid"], true);
  EXPECT_TRUE(summary["validationErrorCode"].is_null());
  EXPECT_EQ(summary["sourceSchemaVersion"], kOlderVersion);
  EXPECT_EQ(summary["databaseBytes"], manifest.database_bytes);

  // Inspection reads the copy without leaving journal files beside it.
  EXPECT_EQ(pimo::test::entries_in(set), (std::vector<std::string>{"blobs", "database.sqlite3", "manifest.json"}));

  ::chmod(set.c_str(), 0750);
  // The folder mode alone turns the set invalid, yet the creation time is still answered, because
  // the manifest inside stays readable.
  reply = listing(older.root);
  EXPECT_EQ(reply["data"]["recoverySets"][0]["isValid"], false);
  EXPECT_EQ(reply["data"]["recoverySets"][0]["validationErrorCode"], "MIGRATION_BACKUP_SET_NOT_PRIVATE");
  EXPECT_EQ(reply["data"]["recoverySets"][0]["createdAtMs"], manifest.created_at_ms);
}

TEST(MigrationBackupCoreTest, MissingBlobGivesAFailedCoreAndNoStaging) {
  pimo::test::TempDir tmp;
  auto older = pimo::test::make_older_storage_root(tmp.path() / "root", kOlderVersion, 2);
  // Only the file goes. The row that names the digest stays, so the recovery point meets a
  // reference it cannot satisfy.
  fs::remove(pimo::blob_store::fanout_path(older.root / "blobs", older.blobs[1]));
  pimo::test::CoreOnRoot core(older.root);
  const std::string failure = core.init_failure();
  // The message names the stage first and ends with the bare code; the text between the two is
  // left open.
  EXPECT_TRUE(failure.starts_with("apply migrations: Pre-migration recovery point failed: ")) << failure;
  EXPECT_TRUE(failure.ends_with("MIGRATION_BACKUP_BLOB_MISSING")) << failure;
  // The lock file outlives the failure, but neither a staging folder nor a set may remain.
  EXPECT_EQ(pimo::test::entries_in(older.root / "mail-migration-backups"), std::vector<std::string>{".backup.lock"});
  EXPECT_EQ(pimo::test::user_version_of(older.database), kOlderVersion);
}

TEST(MigrationBackupCoreTest, OneByteShortOfTheSpaceNeedGivesAFailedCore) {
  pimo::test::TempDir tmp;
  auto older = pimo::test::make_older_storage_root(tmp.path() / "root", kOlderVersion, 2);
  const std::uint64_t e = pimo::test::database_estimate(older.database);
  // The database estimate counts twice, then come the blobs and 32768 bytes, the largest manifest
  // that is accepted.
  const std::uint64_t need = e + e + older.blob_bytes + 32768;
  // Adds a tenth, rounded up, and the fixed reserve. With e = 1000000 and no blobs, need is
  // 2032768, the tenth 203277 and the total 270671501.
  const std::uint64_t required = need + (10 * need + 99) / 100 + 268435456;
  // Declared before the core, so it is destroyed after it and the faked volume covers the whole
  // start.
  pimo::test::FakeEnvironment env;
  auto facts = pimo::environment::system_volume_facts();
  facts.available_bytes = [required](const fs::path&) { return std::optional<std::uint64_t>(required - 1); };
  env.set_volume(facts);
  pimo::test::CoreOnRoot core(older.root);
  const std::string failure = core.init_failure();
  EXPECT_TRUE(failure.ends_with("MIGRATION_BACKUP_INSUFFICIENT_SPACE")) << failure;
  EXPECT_EQ(pimo::test::entries_in(older.root / "mail-migration-backups"), std::vector<std::string>{".backup.lock"});
  EXPECT_EQ(pimo::test::user_version_of(older.database), kOlderVersion);
}

TEST(MigrationBackupCoreTest, RetentionKeepsTheNewSetWhenOlderOnesAreDatedInTheFuture) {
  pimo::test::TempDir tmp;
  auto older = pimo::test::make_older_storage_root(tmp.path() / "root", kOlderVersion, 2);
  // Three valid sets made while the clock stood far ahead (year 2100).
  std::int64_t future = 4102444800000;
  pimo::test::FakeEnvironment env;
  // Each reading moves the clock on by 1 ms, which gives the three sets the times ending in 000,
  // 001 and 002.
  env.set_wall_clock([&future] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(future++)); });
  {
    // The inner scope closes this connection before the core opens the same database.
    auto conn = pimo::db::Connection::open(older.database);
    ASSERT_TRUE(conn);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(mb::create_recovery_point(**conn, older.database, kOlderVersion, kLatestVersion));
  }
  env.set_wall_clock({});  // the real clock again, now in the past of those sets

  // This start adds a fourth set whose time lies before the other three. Going by time alone,
  // retention would delete the very set that protects this migration.
  pimo::test::CoreOnRoot core(older.root);
  ASSERT_EQ(core.init_failure(), "");
  EXPECT_EQ(pimo::test::user_version_of(older.database), kLatestVersion);
  // Copied by value, since the parsed reply is a temporary that ends with this statement.
  auto sets = listing(older.root)["data"]["recoverySets"];
  ASSERT_EQ(sets.size(), 3u);
  // Newest first: the two latest future sets, then the one this start made.
  EXPECT_EQ(sets[0]["createdAtMs"], 4102444800002);
  EXPECT_EQ(sets[1]["createdAtMs"], 4102444800001);
  // The future set ending in 000 made room, although it is dated later than the set kept here.
  EXPECT_LT(sets[2]["createdAtMs"].get<std::int64_t>(), 4102444800000);
  for (const auto& set : sets) EXPECT_EQ(set["isValid"], true) << set.dump();
}

}  // namespace
