/*
 * Checks how storage locations and keychain service names are chosen from environment values,
 * configured overrides and defaults, and how an older database is carried over to the home
 * location. The resolve functions take an environment lookup as an argument, so those tests need
 * no real environment variables. The configured accessors share process-wide state in which some
 * values are fixed at first read, so tests that use them reset it before and after.
 */
#include "core/storage_paths.h"

#include <sqlite3.h>

#include <fstream>
#include <map>

#include "support/temp_dir.h"

namespace sp = pimo::storage_paths;
namespace fs = std::filesystem;

namespace {

// The lambda keeps its own copy of the map, so the lookup stays valid after the argument is gone.
// A name not in the map gives nullopt, which keeps "unset" distinct from "set to empty".
sp::EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace

TEST(StoragePathsTest, DefaultsFollowHomeAndEnvironment) {
  pimo::test::TempDir tmp;
  struct Case {
    std::map<std::string, std::string> env;
    fs::path db, blobs, account_store, diagnostics;
  };
  // In the "/" row the two derived paths part ways: diagnostics go into "/", while the blobs fall
  // back to the default folder, here the relative ".pimo" because HOME is unset too. The last row
  // shows that an explicit variable for a path wins over the place beside the database.
  const std::vector<Case> cases = {
      {{{"HOME", "/home/u"}},
       "/home/u/.pimo/mail_cache.db",
       "/home/u/.pimo/blobs",
       "/home/u/.pimo/account_store.json",
       "/home/u/.pimo/sync_runtime_diagnostics.json"},
      // No HOME: the current folder stands in.
      {{}, ".pimo/mail_cache.db", ".pimo/blobs", ".pimo/account_store.json", ".pimo/sync_runtime_diagnostics.json"},
      // A database path set: blobs and diagnostics go beside it.
      {{{"HOME", "/home/u"}, {"PIMO_MAIL_DB_PATH", "/data/x/mail.db"}},
       "/data/x/mail.db",
       "/data/x/blobs",
       "/home/u/.pimo/account_store.json",
       "/data/x/sync_runtime_diagnostics.json"},
      // A bare file name has the empty parent.
      {{{"PIMO_MAIL_DB_PATH", "mail.db"}}, "mail.db", "blobs", ".pimo/account_store.json",
       "sync_runtime_diagnostics.json"},
      {{{"PIMO_MAIL_DB_PATH", "/"}}, "/", ".pimo/blobs", ".pimo/account_store.json", "/sync_runtime_diagnostics.json"},
      {{{"PIMO_MAIL_DB_PATH", "/d/m.db"},
        {"PIMO_BLOB_STORE_DIR", "/b"},
        {"PIMO_ACCOUNT_STORE_PATH", "/a.json"},
        {"PIMO_SYNC_RUNTIME_DIAGNOSTICS_PATH", "/diag.json"}},
       "/d/m.db",
       "/b",
       "/a.json",
       "/diag.json"},
  };
  // A legacy path that does not exist, so no carry-over happens.
  const fs::path no_legacy = tmp.path() / "absent" / "mail_cache.db";
  for (const auto& c : cases) {
    auto env = env_of(c.env);
    // The database path is resolved first because the blob root and diagnostics path take it as
    // input. The account store takes the environment alone, so moving the database does not move
    // it.
    auto db = sp::resolve_mail_db_path(env, no_legacy);
    EXPECT_EQ(db, c.db);
    EXPECT_EQ(sp::resolve_blob_root(env, db), c.blobs) << db;
    EXPECT_EQ(sp::resolve_account_store_path(env), c.account_store) << db;
    EXPECT_EQ(sp::resolve_sync_diagnostics_path(env, db), c.diagnostics) << db;
  }
}

TEST(StoragePathsTest, KeychainServicesShareOneNamespace) {
  EXPECT_EQ(sp::resolve_keychain_namespace(env_of({})), sp::kDefaultKeychainNamespace);
  EXPECT_EQ(sp::resolve_keychain_namespace(env_of({{"PIMO_KEYCHAIN_NAMESPACE", "org.example.test"}})),
            "org.example.test");

  // Clears values an earlier test may have fixed in this process; without it the configured
  // namespace below might not take effect.
  sp::reset_for_tests();
  sp::configure(sp::Overrides{.mail_db_path = {}, .account_store_path = {}, .sync_runtime_diagnostics_path = {}, .blob_root = {}, .keychain_namespace = "org.example.test"});
  EXPECT_EQ(sp::imap_password_service(), "org.example.test.imap_passwords");
  EXPECT_EQ(sp::access_token_service(), "org.example.test.access_tokens");
  EXPECT_EQ(sp::refresh_token_service(), "org.example.test.refresh_tokens");
  // Fixed at first read.
  sp::configure(sp::Overrides{.mail_db_path = {}, .account_store_path = {}, .sync_runtime_diagnostics_path = {}, .blob_root = {}, .keychain_namespace = "org.example.other"});
  // The namespace was fixed by the reads above, so the second configure no longer changes it.
  EXPECT_EQ(sp::imap_password_service(), "org.example.test.imap_passwords");
  sp::reset_for_tests();
}

TEST(StoragePathsTest, OlderDatabaseIsCopiedOnceToTheHomeLocation) {
  pimo::test::TempDir tmp;
  const fs::path legacy = tmp.path() / "cwd" / ".pimo" / "mail_cache.db";
  fs::create_directories(legacy.parent_path());
  // An older database whose last rows are still in its write-ahead log (the
  // open connection keeps them from being checkpointed into the file).
  sqlite3* old = nullptr;
  ASSERT_EQ(sqlite3_open(legacy.c_str(), &old), SQLITE_OK);
  // With automatic checkpoints off, the table and its row stay in the "-wal" file. A copy of the
  // main file alone would then lack them.
  ASSERT_EQ(sqlite3_exec(old,
                         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE m(x);"
                         "INSERT INTO m VALUES('kept in the log');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Guards the premise of the test: with an empty log, a plain file copy would pass too.
  ASSERT_GT(fs::file_size(legacy.string() + "-wal"), 0u);
  // The home folder has not been created yet, so the carry-over has to create the target folder
  // itself.
  auto env = env_of({{"HOME", (tmp.path() / "home").string()}});

  auto db = sp::resolve_mail_db_path(env, legacy);
  // Closed only after the copy is made. Closing the last connection checkpoints the log into the
  // main file, which would hide a copy that ignores the log.
  sqlite3_close(old);
  EXPECT_EQ(db, tmp.path() / "home" / ".pimo" / "mail_cache.db");
  ASSERT_TRUE(fs::exists(db));
  EXPECT_TRUE(fs::exists(legacy));  // the older file stays
  {
    sqlite3* copy = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &copy), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(copy, "SELECT x FROM m", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // The text belongs to the statement and is valid only until it is finalized, so it is compared
    // before that.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "kept in the log");
    sqlite3_finalize(stmt);
    sqlite3_close(copy);
  }
  for (auto& entry : fs::directory_iterator(db.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".mail_cache.db.carry")) << "no staging file left";
  }
  // A database already at home is never overwritten.
  std::ofstream(db, std::ios::trunc) << "new";
  sp::resolve_mail_db_path(env, legacy);
  std::ifstream in(db);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "new");
}

TEST(StoragePathsTest, CreationValuesWinAndTheDatabasePathIsFixedAtFirstRead) {
  pimo::test::TempDir tmp;
  sp::reset_for_tests();
  sp::configure_for_storage_root(tmp.path() / "one");
  // This read fixes the database path for the rest of the test, which the second half relies on.
  EXPECT_EQ(sp::mail_db_path(), tmp.path() / "one" / "mail_cache.db");
  EXPECT_EQ(sp::blob_root(), tmp.path() / "one" / "blobs");
  EXPECT_EQ(sp::account_store_path(), tmp.path() / "one" / "account_store.json");
  EXPECT_EQ(sp::sync_runtime_diagnostics_path(), tmp.path() / "one" / "sync_runtime_diagnostics.json");

  // After the second configure the database path stays under "one", and the blob root stays beside
  // it, so blobs are not separated from their database. The account store and diagnostics paths
  // follow the new root although they were read before.
  sp::configure_for_storage_root(tmp.path() / "two");
  EXPECT_EQ(sp::mail_db_path(), tmp.path() / "one" / "mail_cache.db");
  EXPECT_EQ(sp::blob_root(), tmp.path() / "one" / "blobs");
  EXPECT_EQ(sp::account_store_path(), tmp.path() / "two" / "account_store.json");
  EXPECT_EQ(sp::sync_runtime_diagnostics_path(), tmp.path() / "two" / "sync_runtime_diagnostics.json");
  // Leaves no fixed path behind for other tests in the same process.
  sp::reset_for_tests();
}
