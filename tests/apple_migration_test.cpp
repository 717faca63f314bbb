// The legacy data folder: inspection, staged import with its marker,
// account recovery and the replacement of a failed import, through the
// bridge's file-operation results.
#include "core/apple_migration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "core/account.h"
#include "core/account_health.h"
#include "core/apple_bridge.h"
#include "core/credential_store.h"
#include "core/db.h"
#include "core/db_schema.h"
#include "core/storage_paths.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pimo::apple_migration {
namespace {

namespace fs = std::filesystem;
using pimo::test::write_file;
using pimo::test::read_file;
using pimo::test::mode_of;
using pimo::test::entries_in;
using nlohmann::json;

// Builds one member of the account store object, keyed by its id. The caller adds the outer braces
// and the commas between entries. The extra text goes in just before the closing brace, so it has
// to start with a comma of its own.
std::string account_entry(std::string_view id, std::string_view extra = "") {
  return "\"" + std::string(id) + "\":{\"account_id\":\"" + std::string(id) +
         "\",\"provider\":\"gmail\",\"identity\":\"" + std::string(id) +
         "@example.com\",\"auth_type\":\"oauth\",\"created_at_ms\":1,\"updated_at_ms\":2" + std::string(extra) + "}";
}

// An unmarked database of an older version with an outbox.
void write_old_database(const fs::path& path, int version) {
  auto conn = db::Connection::open(path);
  // A failed assertion returns from this helper only; the calling test carries on with the failure
  // recorded.
  ASSERT_TRUE(conn);
  // Four queue rows give an outbox count of 2 and the one draft gives a draft count of 1. No
  // application id is set, so SQLite reports its default of 0.
  ASSERT_TRUE((*conn)->exec("CREATE TABLE send_queue(id INTEGER PRIMARY KEY, status TEXT);"
                            "INSERT INTO send_queue(status) VALUES ('sent'),('completed'),('queued'),('failed');"
                            "CREATE TABLE composer_drafts(id INTEGER PRIMARY KEY);"
                            "INSERT INTO composer_drafts DEFAULT VALUES;"
                            "PRAGMA user_version=" +
                            std::to_string(version) + ";"));
}

json reply(const std::string& text) { return json::parse(text); }

// Expects a refusal and returns its message. If the call succeeded after all, error is null and
// the result is an empty string, so the caller's comparison fails as well instead of throwing.
std::string message_of(const std::string& text) {
  auto r = reply(text);
  EXPECT_FALSE(r["ok"].get<bool>()) << text;
  return r["error"].is_object() ? r["error"]["message"].get<std::string>() : std::string();
}

// Gives each test an existing source folder, old, and a target path, app/pimo, that is not created
// here. Tests that need something at the target make it themselves. Tokens go to an in-memory
// store that a test can make fail or read back.
class LegacyStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The namespace becomes the front part of the service name for stored tokens, which is why a
    // later test looks one up under test.pimo.refresh_tokens.
    storage_paths::configure({.keychain_namespace = std::string("test.pimo")});
    credential_store::set_for_tests(credentials);
    fs::create_directories(legacy);
  }
  // Removes the override installed by SetUp, which would otherwise outlast the fixture and reach
  // later tests.
  void TearDown() override { credential_store::set_for_tests(nullptr); }

  // Has to stay ahead of the two paths: members are initialised in declaration order and both
  // paths are built from this one.
  test::TempDir dir;
  fs::path legacy = dir.path() / "old";
  fs::path native = dir.path() / "app" / "pimo";
  std::shared_ptr<credential_store::MemoryStore> credentials = std::make_shared<credential_store::MemoryStore>();
};

TEST_F(LegacyStorage, InspectionOfAFolderWithOnlyAnAccountStore) {
  write_file(legacy / "account_store.json", "{" + account_entry("a") + "," + account_entry("b") + "}");
  const std::string text = apple_bridge::inspect_legacy_storage(legacy.string());
  // Compared as raw text, so the key order and the explicit nulls are fixed too. Without a
  // database the schema version and application id are null rather than 0, while the counts are 0.
  EXPECT_EQ(text,
            R"({"data":{"accountCount":2,"applicationId":null,"hasDatabase":false,"isFailedImport":false,)"
            R"("localDraftCount":0,"outboxItemCount":0,"pendingChangeCount":0,"schemaVersion":null,)"
            R"("strategy":"accountsOnly"},"error":null,"ok":true})");
}

TEST_F(LegacyStorage, InspectionRefusals) {
  // Refusals name files by their resolved path, so the expected messages are built from the
  // canonical folder. The folder must exist for this call; the path stays valid when the loop
  // below recreates it.
  const fs::path resolved = fs::canonical(legacy);
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string message;
  };
  const fs::path db_elsewhere = dir.path() / "elsewhere.db";
  // The link will point to a valid database, so its refusal is about the link and not about the
  // contents behind it.
  ASSERT_TRUE(db::create_fresh_database(db_elsewhere));
  std::vector<Case> cases = {
      {"empty folder", [] {}, "No mail_cache.db or account_store.json was found in the selected directory."},
      {"database link", [&] { fs::create_symlink(db_elsewhere, legacy / "mail_cache.db"); },
       "Refusing to import symbolic link " + (resolved / "mail_cache.db").string() + "."},
      {"database folder", [&] { fs::create_directory(legacy / "mail_cache.db"); },
       "Expected a regular file at " + (resolved / "mail_cache.db").string() + "."},
      {"old database without accounts", [&] { write_old_database(legacy / "mail_cache.db", 30); },
       "This older Pimo database can rebuild its mail cache only after account metadata is available."},
      {"newer database", [&] { write_old_database(legacy / "mail_cache.db", db::kLatestSchemaVersion + 1); },
       "Legacy database schema version " + std::to_string(db::kLatestSchemaVersion + 1) +
           " is newer than supported version " + std::to_string(db::kLatestSchemaVersion) + "."},
      {"bad marker",
       [&] {
         // The account store rules out the empty-folder refusal, which leaves the unparsable
         // marker as the reason.
         write_file(legacy / "account_store.json", "{}");
         write_file(legacy / "legacy-import.json", "{");
       },
       "Previous import manifest is invalid: "},
      {"account without identity",
       [&] { write_file(legacy / "account_store.json", R"({"x":{"account_id":"x"}})"); },
       "Legacy account 'x' is missing required identity fields."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder. remove_all deletes a link itself and not its target,
    // so the database elsewhere survives.
    fs::remove_all(legacy);
    fs::create_directories(legacy);
    c.make();
    const std::string message = message_of(apple_bridge::inspect_legacy_storage(legacy.string()));
    // Just the start is compared, because the bad marker message goes on after its colon with
    // details that are not fixed here.
    EXPECT_TRUE(message.starts_with(c.message)) << message;
  }
  // Relies on the last case of the loop having left account_store.json in place: the path exists
  // but is a file, not a folder.
  EXPECT_EQ(message_of(apple_bridge::inspect_legacy_storage((legacy / "account_store.json").string())),
            "The selected legacy data location is not a directory.");
  // A path that does not exist is reported as an access error with the system's own text, and the
  // whole reply is checked, including the null data.
  EXPECT_EQ(reply(apple_bridge::inspect_legacy_storage((dir.path() / "none").string())).dump(),
            R"({"data":null,"error":{"message":"Cannot access selected legacy data directory: No such file or directory"},"ok":false})");
}

TEST_F(LegacyStorage, InspectionCountsAndMarkers) {
  // The accounts and the database stay the same throughout and the marker alone changes, so
  // isFailedImport is the one value that may differ between cases.
  write_file(legacy / "account_store.json", "{" + account_entry("a") + "}");
  write_old_database(legacy / "mail_cache.db", 30);
  struct Case {
    std::string marker;
    bool failed_import;
  };
  // In these cases a marker counts as a failed import when it has a non-negative integer
  // importedAccounts and a boolean importedDatabase but is not a complete, valid report. A count
  // of -1, a count given as a string, or an array is not recognised as a marker at all and gives
  // false. The unknown strategy "everything" spoils an otherwise complete report and gives true.
  for (const auto& c : std::vector<Case>{{R"({"importedAccounts": 0, "importedDatabase": false})", true},
                                         {R"({"importedAccounts": -1, "importedDatabase": false})", false},
                                         {R"({"importedAccounts": "1", "importedDatabase": true})", false},
                                         {"[]", false},
                                         // The whole report, as a finished import (or a fresh
                                         // storage replacing a failed one) writes it.
                                         {R"({"importedAccounts": 1, "importedDatabase": false, "importedBlobs": false,
                                              "strategy": "accountsOnly", "rebuiltMailCache": true,
                                              "sourceSchemaVersion": 30, "localDraftCount": 1,
                                              "outboxItemCount": 2, "pendingChangeCount": 0,
                                              "preservedLegacyCopy": false})",
                                          false},
                                         {R"({"importedAccounts": 0, "importedDatabase": false, "importedBlobs": false,
                                              "strategy": "accountsOnly", "rebuiltMailCache": true,
                                              "sourceSchemaVersion": null, "localDraftCount": 0,
                                              "outboxItemCount": 0, "pendingChangeCount": 0,
                                              "preservedLegacyCopy": true})",
                                          false},
                                         // Cut short: members missing or of the wrong type.
                                         {R"({"importedAccounts": 1, "importedDatabase": true, "importedBlobs": true,
                                              "strategy": "fullDatabase"})",
                                          true},
                                         {R"({"importedAccounts": 1, "importedDatabase": true, "importedBlobs": true,
                                              "strategy": "everything", "rebuiltMailCache": false,
                                              "sourceSchemaVersion": 30, "localDraftCount": 0,
                                              "outboxItemCount": 0, "pendingChangeCount": 0,
                                              "preservedLegacyCopy": false})",
                                          true}}) {
    SCOPED_TRACE(c.marker);
    write_file(legacy / "legacy-import.json", c.marker);
    auto r = reply(apple_bridge::inspect_legacy_storage(legacy.string()));
    // A marker of the wrong shape does not stop inspection, unlike one that is not JSON, which
    // InspectionRefusals expects to be refused.
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    const auto& d = r["data"];
    // The database is present but its version, 30, is an older one, so accounts alone can be taken
    // over.
    EXPECT_EQ(d["strategy"], "accountsOnly");
    EXPECT_EQ(d["hasDatabase"], true);
    EXPECT_EQ(d["schemaVersion"], 30);
    // Zero and not null: the file exists and its id was never set. Null is for a folder without a
    // database.
    EXPECT_EQ(d["applicationId"], 0);
    EXPECT_EQ(d["outboxItemCount"], 2);  // 'sent' and 'completed' are not counted
    EXPECT_EQ(d["localDraftCount"], 1);
    EXPECT_EQ(d["pendingChangeCount"], 0);  // no such table
    EXPECT_EQ(d["isFailedImport"], c.failed_import);
  }
}

TEST_F(LegacyStorage, FullImportWritesAPrivateMarkerAndRefusesToRunTwice) {
  // A database with the current schema selects the full import, which brings the database, blobs
  // and accounts across in one run.
  ASSERT_TRUE(db::create_fresh_database(legacy / "mail_cache.db"));
  write_file(legacy / "account_store.json", "{" + account_entry("a", R"(,"refresh_token":"rt")") + "}");
  // The blob lies one folder down, so the copy has to descend into the tree and not just take the
  // top level.
  fs::create_directories(legacy / "blobs" / "ab");
  write_file(legacy / "blobs" / "ab" / "abcdef", "blob bytes");
  // A crashed earlier run left a staging folder; a file with the prefix stays.
  fs::create_directories(dir.path() / "app" / ".pimo.importing-1-2" / "x");
  write_file(dir.path() / "app" / ".pimo.importing-file", "keep");

  auto r = reply(apple_bridge::migrate_legacy_storage(legacy.string(), native.string()));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["data"]["importedDatabase"], true);
  EXPECT_EQ(r["data"]["importedBlobs"], true);
  EXPECT_EQ(r["data"]["importedAccounts"], 1);
  EXPECT_EQ(r["data"]["strategy"], "fullDatabase");
  EXPECT_EQ(r["data"]["sourceSchemaVersion"], db::SCHEMA_VERSION);

  const fs::path marker = native / "legacy-import.json";
  // The modes give access to the owner alone: 0600 for files and 0700 for the storage folder.
  EXPECT_EQ(mode_of(marker), 0600u);
  EXPECT_EQ(mode_of(native), 0700u);
  auto stored = json::parse(read_file(marker));
  EXPECT_EQ(stored, r["data"]);
  // The file is indented and keeps its own member order: sorted keys would put importedBlobs
  // before importedDatabase. That is why the check above compares parsed values and not text.
  EXPECT_TRUE(read_file(marker).starts_with("{\n  \"importedAccounts\": 1,\n  \"importedDatabase\": true,"));
  EXPECT_EQ(read_file(native / "blobs" / "ab" / "abcdef"), "blob bytes");
  EXPECT_EQ(mode_of(native / "blobs" / "ab" / "abcdef"), 0600u);
  // The store is copied as it is; the core's loader moves its token later.
  EXPECT_EQ(read_file(native / "account_store.json"), read_file(legacy / "account_store.json"));
  // The stale staging folder is gone, and so is the one this run used, leaving just the finished
  // target and the unrelated file.
  EXPECT_EQ(entries_in(dir.path() / "app"), (std::vector<std::string>{".pimo.importing-file", "pimo"}));
  {
    // The inner scope closes this connection before the second import is tried on the same folder.
    auto conn = db::Connection::open(native / "mail_cache.db");
    ASSERT_TRUE(conn);
    EXPECT_EQ(db::read_application_id(**conn), db::APPLICATION_ID);
  }

  // The target now has content, so a second run must stop before it writes anything; the marker
  // has to stay the same byte for byte.
  const std::string before = read_file(marker);
  EXPECT_EQ(message_of(apple_bridge::migrate_legacy_storage(legacy.string(), native.string())),
            "Native storage already exists; refusing to overwrite it.");
  EXPECT_EQ(read_file(marker), before);
}

TEST_F(LegacyStorage, AccountsOnlyImportMovesTokensAndBuildsAFreshDatabase) {
  write_file(legacy / "account_store.json",
             "{" + account_entry("a", R"(,"refresh_token":"rt-a")") + "," + account_entry("b") + "}");
  write_old_database(legacy / "mail_cache.db", 30);
  fs::create_directories(legacy / "blobs");

  // The first attempt fails at the keyring. It must leave neither a target nor a staging folder,
  // so that the retry below starts from the same state.
  credentials->fail_with("no Secret Service");
  const std::string refused = message_of(apple_bridge::migrate_legacy_storage(legacy.string(), native.string()));
  EXPECT_EQ(refused, "Failed to write refresh token to keyring: no Secret Service");
  EXPECT_FALSE(fs::exists(native));
  EXPECT_TRUE(entries_in(dir.path() / "app").empty());

  // Clearing the failure is the one change before the retry; the source folder is untouched by the
  // test in between.
  credentials->fail_with(std::nullopt);
  auto r = reply(apple_bridge::migrate_legacy_storage(legacy.string(), native.string()));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  // The draft and outbox counts describe what the old database held, not what was carried over:
  // importedDatabase is false and the cache is built anew. Both accounts count as imported
  // although just one has a token.
  EXPECT_EQ(r["data"], json::parse(R"({"importedAccounts":2,"importedBlobs":false,"importedDatabase":false,
    "localDraftCount":1,"outboxItemCount":2,"pendingChangeCount":0,"preservedLegacyCopy":false,
    "rebuiltMailCache":true,"sourceSchemaVersion":30,"strategy":"accountsOnly"})"));
  // The source does have a blobs folder, so its absence here shows that an accounts-only import
  // leaves blobs out.
  EXPECT_FALSE(fs::exists(native / "blobs"));
  auto store = account::read_account_store(read_file(native / "account_store.json"));
  ASSERT_TRUE(store);
  EXPECT_EQ(store->size(), 2u);
  // The store records that a token exists, while the token itself is found in the credential store
  // under the service name and the account id.
  EXPECT_TRUE(store->at("a").refresh_token_present);
  EXPECT_EQ(credentials->items().at({"test.pimo.refresh_tokens", "a"}), "rt-a");
  auto conn = db::Connection::open(native / "mail_cache.db");
  ASSERT_TRUE(conn);
  // The new database has the current schema version, not the 30 of its source.
  EXPECT_EQ((*conn)->query_int64("PRAGMA user_version"), db::SCHEMA_VERSION);
}

// An empty storage folder (a fresh install's, or one an earlier attempt
// left) takes the import; one with anything in it is still refused.
TEST_F(LegacyStorage, AnEmptyStorageFolderTakesTheImport) {
  write_file(legacy / "account_store.json", "{" + account_entry("a") + "}");
  fs::create_directories(native);
  auto r = reply(apple_bridge::migrate_legacy_storage(legacy.string(), native.string()));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_TRUE(fs::exists(native / "legacy-import.json"));
  // The source has no database here, so this one was created by the import.
  EXPECT_TRUE(fs::exists(native / "mail_cache.db"));

  const fs::path other = dir.path() / "app" / "other";
  // A single file with a name unknown to the import is enough to make the folder count as used.
  write_file(other / "notes.txt", "kept");
  EXPECT_EQ(message_of(apple_bridge::migrate_legacy_storage(legacy.string(), other.string())),
            "Native storage already exists; refusing to overwrite it.");
  EXPECT_EQ(read_file(other / "notes.txt"), "kept");
}

TEST_F(LegacyStorage, FailedFillRemovesTheStagingFolder) {
  ASSERT_TRUE(db::create_fresh_database(legacy / "mail_cache.db"));
  fs::create_directories(legacy / "blobs" / "ab");
  // The link sits deep in the blob tree, so the run gets as far as filling its staging folder
  // before it fails. Creating a link does not require its target to exist.
  fs::create_symlink("/etc/hostname", legacy / "blobs" / "ab" / "link");
  const std::string message = message_of(apple_bridge::migrate_legacy_storage(legacy.string(), native.string()));
  // Just the folder is made canonical. Resolving the whole path would follow the link and name its
  // target instead.
  EXPECT_EQ(message, "Refusing to follow symlink " + (fs::canonical(legacy) / "blobs" / "ab" / "link").string() + ".");
  EXPECT_FALSE(fs::exists(native));
  EXPECT_TRUE(entries_in(dir.path() / "app").empty());
}

TEST_F(LegacyStorage, ReplacingAFailedAccountsOnlyImportPreservesItBeside) {
  // Here the storage in use is itself the old data: accounts, a version 30 database and, at first,
  // no marker.
  fs::create_directories(native);
  write_file(native / "account_store.json", "{" + account_entry("a") + "}");
  write_old_database(native / "mail_cache.db", 30);

  // Without a marker it is no failed import and nothing changes.
  EXPECT_EQ(message_of(apple_bridge::replace_failed_legacy_import_with_fresh_storage(native.string())),
            "The active storage is not a recoverable failed legacy import; refusing to replace it.");
  EXPECT_EQ(entries_in(dir.path() / "app"), std::vector<std::string>{"pimo"});

  // Two members are too few for a finished report, so this marker turns the folder into a failed
  // import.
  write_file(native / "legacy-import.json", R"({"importedAccounts":1,"importedDatabase":false})");
  auto r = reply(apple_bridge::replace_failed_legacy_import_with_fresh_storage(native.string()));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["data"]["preservedLegacyCopy"], true);
  // Fresh storage starts without accounts, so this is 0 although the old store held one. The
  // schema version and outbox count below still describe the data that was replaced.
  EXPECT_EQ(r["data"]["importedAccounts"], 0);
  EXPECT_EQ(r["data"]["sourceSchemaVersion"], 30);
  EXPECT_EQ(r["data"]["outboxItemCount"], 2);

  EXPECT_EQ(read_file(native / "account_store.json"), "{}");
  EXPECT_EQ(mode_of(native / "account_store.json"), 0600u);
  auto marker = json::parse(read_file(native / "legacy-import.json"));
  // The new marker is a complete report, so by the rule in InspectionCountsAndMarkers the fresh
  // storage does not count as a failed import again.
  EXPECT_EQ(marker, r["data"]);
  auto conn = db::Connection::open(native / "mail_cache.db");
  ASSERT_TRUE(conn);
  // The table exists as part of the new schema, and the next query shows that none of the four old
  // rows were copied into it.
  EXPECT_EQ((*conn)->query_int64("SELECT count(*) FROM sqlite_schema WHERE name = 'send_queue'"), 1);
  EXPECT_EQ((*conn)->query_int64("SELECT count(*) FROM send_queue"), 0);

  auto names = entries_in(dir.path() / "app");
  ASSERT_EQ(names.size(), 2u);
  // The old folder is kept next to the new one. Its leading dot puts it ahead of pimo in byte
  // order, hence index 0. The name holds the process id and then a part that is not fixed here.
  EXPECT_TRUE(names[0].starts_with(".pimo.legacy-preserved-" + std::to_string(::getpid()) + "-")) << names[0];
  const fs::path preserved = dir.path() / "app" / names[0];
  EXPECT_EQ(read_file(preserved / "account_store.json"), "{" + account_entry("a") + "}");
  // The old marker moves along with the data it describes.
  EXPECT_TRUE(fs::exists(preserved / "legacy-import.json"));
}

TEST_F(LegacyStorage, InPlaceRebuildOfAFailedImport) {
  fs::create_directories(native);
  write_file(native / "account_store.json", "{" + account_entry("a") + "}");
  write_file(native / "legacy-import.json", R"({"importedAccounts":1,"importedDatabase":false})");
  // Source and target are the same folder. It is not empty, yet it is accepted, because its marker
  // says that the earlier import failed.
  auto r = reply(apple_bridge::migrate_legacy_storage(native.string(), native.string()));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["data"]["preservedLegacyCopy"], true);
  // Unlike a replacement with fresh storage, which reports 0, a rebuild in place carries the
  // account over.
  EXPECT_EQ(r["data"]["importedAccounts"], 1);
  // The two entries are the rebuilt storage and the preserved copy of the failed one.
  EXPECT_EQ(entries_in(dir.path() / "app").size(), 2u);
  EXPECT_TRUE(fs::exists(native / "mail_cache.db"));
}

TEST_F(LegacyStorage, CommitPutsThePreviousFolderBackWhenTheSecondRenameFails) {
  fs::create_directories(native);
  write_file(native / "keep", "old");
  const fs::path parent = native.parent_path();
  // Calls the commit step directly, without the bridge, so the error is plain text. The staging
  // folder was never created: the existing target can be moved aside, but the rename that should
  // put staging in its place finds nothing.
  auto failed = commit_import(parent / "missing-staging", native, parent, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Cannot atomically commit rebuilt native storage; the previous import was restored: No such file or "
            "directory");
  EXPECT_EQ(read_file(native / "keep"), "old");
  // With pimo as the one entry left, the old folder was moved back and no set-aside copy remains.
  EXPECT_EQ(entries_in(parent), std::vector<std::string>{"pimo"});
}

TEST_F(LegacyStorage, AccountRecoveryMergesIntoTheLiveStore) {
  const fs::path live = dir.path() / "live" / "account_store.json";
  fs::create_directories(live.parent_path());
  write_file(live, "{" + account_entry("a") + "}");
  // The path has to be configured before the account store is initialised, so that recovery works
  // on this file with its one account, a.
  storage_paths::configure({.account_store_path = live});
  ASSERT_TRUE(account::init_account_store());

  // The legacy folder exists but is still empty, so the missing file itself is reported.
  EXPECT_EQ(message_of(apple_bridge::recover_legacy_accounts(legacy.string())),
            "Cannot inspect legacy account store: No such file or directory");
  // Even a link to a valid store is refused, since recovery accepts regular files only.
  fs::create_symlink(live, legacy / "account_store.json");
  EXPECT_EQ(message_of(apple_bridge::recover_legacy_accounts(legacy.string())),
            "The selected directory has no regular account_store.json file.");
  // The link must go before the next write, which could otherwise pass through it and overwrite
  // the live store.
  fs::remove(legacy / "account_store.json");

  write_file(legacy / "account_store.json", "{" + account_entry("a") + "," +
                                                account_entry("b", R"(,"refresh_token":"rt-b")") + "," +
                                                account_entry("c") + "}");
  auto r = reply(apple_bridge::recover_legacy_accounts(legacy.string()));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  // Of the three entries, a is already present and skipped, while b and c are recovered. Just c
  // comes without a token, so one account may need to reconnect.
  EXPECT_EQ(r["data"], json::parse(R"({"reconnectMayBeRequired":1,"recoveredAccounts":2,"skippedExistingAccounts":1})"));
  EXPECT_EQ(account::all_stored_account_ids(), (std::vector<std::string>{"a", "b", "c"}));
  // The recovered accounts, and only they, enter the health state.
  EXPECT_TRUE(account_health::snapshot_one("b"));
  EXPECT_TRUE(account_health::snapshot_one("c"));
  EXPECT_FALSE(account_health::snapshot_one("a"));
  // The ids above come from the account module; this reads the file, so the merge must have
  // reached the disk as well.
  auto stored = account::read_account_store(read_file(live));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 3u);
  // Searches the raw text, so the token of b would be found under whatever key it had been
  // written.
  EXPECT_EQ(read_file(live).find("rt-b"), std::string::npos);
  EXPECT_EQ(mode_of(live), 0600u);
}

}  // namespace
}  // namespace pimo::apple_migration
