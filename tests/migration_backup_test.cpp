// Recovery sets on real files and real SQLite: the manifest, the critical
// blob references, the private-file checks and probes, the blob copy with its
// free-space rule, inspection and listing, and the recovery point with
// retention.
#include "core/migration_backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <thread>

#include "core/apple_bridge.h"
#include "core/blob_store.h"
#include "core/db_schema.h"
#include "core/pimo_core.h"
#include "support/fake_environment.h"
#include "support/blob_fixture.h"
#include "support/recovery_fixture.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace mb = pimo::migration_backup;
namespace steps = pimo::migration_backup::for_tests;
using json = nlohmann::json;
using pimo::test::entries_in;
using pimo::test::mode_of;
using pimo::test::read_file;
using pimo::test::write_file;

namespace {

// The 64-bit type carries over to products such as 1024 * kMiB, the 1 GiB used below as ample free
// space.
constexpr std::uint64_t kMiB = 1024 * 1024;

// The exact-bytes test spells these values out again, and the decoding cases search the encoded
// text for some of them, such as 40960. A change here has to be made there too.
mb::MigrationBackupManifest sample_manifest() {
  mb::MigrationBackupManifest m;
  m.kind = "pimo.sqlite.preMigration";
  m.format_version = 1;
  m.source_schema_version = 57;
  m.target_schema_version = 58;
  m.created_at_ms = 1765000000123;
  m.database_file = "database.sqlite3";
  m.database_sha256 = std::string(64, 'a');
  m.database_bytes = 40960;
  m.critical_blob_count = 2;
  m.critical_blob_bytes = 300;
  m.source_foreign_key_violation_count = 0;
  m.integrity_check = "ok";
  return m;
}

std::unique_ptr<pimo::db::Connection> open_db(const fs::path& path) {
  auto conn = pimo::db::Connection::open(path);
  EXPECT_TRUE(conn) << path;
  // The pointer sits inside the result object, so it has to be moved out explicitly. The caller
  // then owns the connection, and dropping the pointer closes it.
  return std::move(*conn);
}

// Gives each test its own temporary folder and a replaceable clock, volume and random source. A
// test usually builds a live database with make_live, fixes the environment, and then calls either
// recovery_point or one of the single steps; the environment must be set before the step that
// reads it.
class MigrationBackupTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so a fake set in one test is not carried
  // over through this member.
  pimo::test::FakeEnvironment env_;

  // Volume facts with a fixed amount of available space and type name; the
  // clone of the system facts.
  static pimo::environment::VolumeFacts facts_with(std::uint64_t available, std::string type = "ext4") {
    // Only the space and the type name are replaced. Cloning stays that of the real volume, so a
    // test that needs a certain outcome sets clone_file itself.
    auto facts = pimo::environment::system_volume_facts();
    facts.available_bytes = [available](const fs::path&) { return std::optional<std::uint64_t>(available); };
    facts.type_name = [type](const fs::path&) { return std::optional<std::string>(type); };
    return facts;
  }

  // The clock answers the values of `times` in turn (the last one again and
  // again).
  void clock_at(std::vector<std::int64_t> times) {
    // The list and the position are shared, so copies of the callable go on from the same place
    // instead of each starting over.
    auto state = std::make_shared<std::pair<std::vector<std::int64_t>, std::size_t>>(std::move(times), 0);
    env_.set_wall_clock([state] {
      auto& [list, i] = *state;
      // The index stops at the last entry: {1000} answers 1000 to any number of readings. The list
      // must hold at least one value, as size() - 1 wraps around for an empty one.
      const auto ms = list[std::min(i, list.size() - 1)];
      ++i;
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
    });
  }

  // A database folder with a reference database at version 5 and a blob
  // store beside it holding two referenced blobs.
  fs::path make_live(const std::string& name = "live") {
    // The name lets one test hold several databases, each with its own blob store and backup
    // folder, since both lie beside the database file.
    const fs::path folder = tmp_.path() / name;
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    const fs::path db = folder / "mail_cache.db";
    pimo::test::make_reference_database(db);
    for (const std::string bytes : {"first attachment", "second attachment bytes"}) {
      // The file is stored first, because its digest is what the row refers to. The two blobs are
      // 16 and 23 bytes long, numbers that the space test uses again.
      pimo::test::reference_blob(db, pimo::test::put_blob(folder / "blobs", bytes), bytes.size());
    }
    return db;
  }

  // A recovery point of the live database at `db`.
  static mb::Result<> recovery_point(const fs::path& db) {
    // The source version is read from the database and not assumed, so the helper serves databases
    // of different versions; the target is always 58. The connection closes on return, before a
    // test looks at the files.
    auto conn = open_db(db);
    auto version = pimo::db::schema_version(*conn);
    return mb::create_recovery_point(*conn, db, *version, 58);
  }

  pimo::test::TempDir tmp_;
};

// ---- Manifest -------------------------------------------------------------------------

TEST_F(MigrationBackupTest, ManifestFileHasExactBytesAndRoundTrips) {
  // Pins the key order, the two-space indent and the missing newline at the end, so a change of
  // the JSON writer's settings shows up here.
  const std::string expected =
      "{\n"
      "  \"kind\": \"pimo.sqlite.preMigration\",\n"
      "  \"formatVersion\": 1,\n"
      "  \"sourceSchemaVersion\": 57,\n"
      "  \"targetSchemaVersion\": 58,\n"
      "  \"createdAtMs\": 1765000000123,\n"
      "  \"databaseFile\": \"database.sqlite3\",\n"
      "  \"databaseSha256\": \"" +
      std::string(64, 'a') +
      "\",\n"
      "  \"databaseBytes\": 40960,\n"
      "  \"criticalBlobCount\": 2,\n"
      "  \"criticalBlobBytes\": 300,\n"
      "  \"sourceForeignKeyViolationCount\": 0,\n"
      "  \"integrityCheck\": \"ok\"\n"
      "}";
  const fs::path path = tmp_.path() / "manifest.json";
  ASSERT_TRUE(steps::write_manifest(path, sample_manifest()));
  EXPECT_EQ(read_file(path), expected);
  EXPECT_EQ(mode_of(path), 0600u);
  // Reading back gives equal fields, so no value is lost or changed on the way through the text.
  EXPECT_EQ(steps::read_manifest(path).value(), sample_manifest());
  // Never over an existing file.
  EXPECT_EQ(steps::write_manifest(path, sample_manifest()).error(), "MIGRATION_BACKUP_MANIFEST_CREATE_FAILED");

  auto huge = sample_manifest();
  // 40000 characters in one field push the text past the limit of 32768 bytes.
  huge.kind = std::string(40000, 'k');
  EXPECT_EQ(steps::write_manifest(tmp_.path() / "huge.json", huge).error(), "MIGRATION_BACKUP_MANIFEST_TOO_LARGE");
  // The size is refused before a file is created, so no partial manifest is left that would block
  // a later write.
  EXPECT_FALSE(fs::exists(tmp_.path() / "huge.json"));
  auto bad_text = sample_manifest();
  // The single byte 0xff is not valid UTF-8. The JSON library refuses to write it, and that has to
  // come back as an error code and not as an exception.
  bad_text.kind = "\xff";
  EXPECT_EQ(steps::encode_manifest(bad_text).error(), "MIGRATION_BACKUP_MANIFEST_ENCODE_FAILED");
}

TEST_F(MigrationBackupTest, ManifestReadingRefusesWhatIsNotTheManifest) {
  const std::string good = steps::encode_manifest(sample_manifest()).value();
  // Changes the first match only, so "{\n" means the opening brace. The searched text must occur,
  // since replace throws when find gave no position.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string name;
    std::string text;
    std::string code;  // "" when it decodes
  };
  // Trailing blanks are legal JSON, so the first two cases differ by one byte in size and nothing
  // else. An unknown key is passed over, and a "kind" nested inside it does not count as a second
  // one, whereas a repeated top-level key is refused. 4294967296 is 2 to the 32nd, one more than
  // 32 bits hold.
  const std::vector<Case> cases = {
      {"exactly 32768 bytes", good + std::string(32768 - good.size(), ' '), ""},
      {"32769 bytes", good + std::string(32769 - good.size(), ' '), "MIGRATION_BACKUP_MANIFEST_SIZE_INVALID"},
      {"empty", "", "MIGRATION_BACKUP_MANIFEST_SIZE_INVALID"},
      {"extra key", replace("{\n", "{\n  \"note\": {\"kind\": 1},\n"), ""},
      {"without kind", replace("  \"kind\": \"pimo.sqlite.preMigration\",\n", ""),
       "MIGRATION_BACKUP_MANIFEST_DECODE_FAILED"},
      {"kind twice", replace("{\n", "{\n  \"kind\": \"pimo.sqlite.preMigration\",\n"),
       "MIGRATION_BACKUP_MANIFEST_DECODE_FAILED"},
      {"text after the object", good + "\n{}", "MIGRATION_BACKUP_MANIFEST_DECODE_FAILED"},
      {"negative unsigned", replace("40960", "-1"), "MIGRATION_BACKUP_MANIFEST_DECODE_FAILED"},
      {"format version past 32 bits", replace("\"formatVersion\": 1", "\"formatVersion\": 4294967296"),
       "MIGRATION_BACKUP_MANIFEST_DECODE_FAILED"},
      {"fraction", replace("40960", "40960.5"), "MIGRATION_BACKUP_MANIFEST_DECODE_FAILED"},
      {"number as text", replace("40960", "\"40960\""), "MIGRATION_BACKUP_MANIFEST_DECODE_FAILED"},
      {"an array", "[1]", "MIGRATION_BACKUP_MANIFEST_DECODE_FAILED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The position in the list names the file. This works because c refers to the element itself;
    // a copy would have an unrelated address.
    const fs::path path = tmp_.path() / ("m-" + std::to_string(&c - cases.data()));
    // Written with 0600 so that the privacy check passes and the content alone decides the
    // outcome.
    write_file(path, c.text, 0600);
    auto read = steps::read_manifest(path);
    if (c.code.empty()) {
      EXPECT_EQ(read.value(), sample_manifest());
    } else {
      EXPECT_EQ(read.error(), c.code);
    }
  }

  // Only a private regular file is read.
  const fs::path shared = tmp_.path() / "shared.json";
  // Reading rights for the group are enough to refuse a file whose content is good.
  write_file(shared, good, 0640);
  EXPECT_EQ(steps::read_manifest(shared).error(), "MIGRATION_BACKUP_FILE_NOT_PRIVATE");
  const fs::path target = tmp_.path() / "target.json";
  write_file(target, good, 0600);
  // The target is private and holds a good manifest, so the refusal comes from the link itself,
  // which is not followed.
  fs::create_symlink(target, tmp_.path() / "link.json");
  EXPECT_EQ(steps::read_manifest(tmp_.path() / "link.json").error(), "MIGRATION_BACKUP_FILE_NOT_PRIVATE");
  // A file that does not exist gets a code of its own, distinct from one that exists but is not
  // private.
  EXPECT_EQ(steps::read_manifest(tmp_.path() / "missing.json").error(), "MIGRATION_BACKUP_FILE_INSPECTION_FAILED");
}

// ---- Critical blob references ------------------------------------------------------------

TEST_F(MigrationBackupTest, CriticalReferencesAreEveryNamedDigestOnceWithItsCatalogSize) {
  auto db = pimo::test::open_memory_db();
  ASSERT_TRUE(db.conn->exec(pimo::test::kBlobTestSchema));
  // The letters sort in this order, which is also the order of the expected references.
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd');
  // Digest a is named by an attachment, an invoice and the send queue but may come out only once.
  // NULL and blank values are skipped, in the digest columns and in the JSON columns alike.
  // Digests inside JSON count at any depth, as c and d show, while a blobSha256 that is a number
  // is ignored.
  ASSERT_TRUE(db.conn->exec(
      "INSERT INTO mail_attachments(blob_sha256) VALUES('" + a + "'), (NULL), ('   ');"
      "INSERT INTO invoices(blob_sha256) VALUES('" + a + "');"
      "INSERT INTO send_queue(raw_message_blob_sha256, payload_json) VALUES('" + a + "', '{\"parts\":[{\"blobSha256\":\"" + d + "\"}]}');"
      "INSERT INTO composer_drafts VALUES('d1', '[{\"deep\":{\"deeper\":[{\"blobSha256\":\"" + c + "\"}]}}]'),"
      "  ('d2', '[{\"blobSha256\": 42}]'), ('d3', '  '), ('d4', NULL);"
      "INSERT INTO draft_provider_ops(raw_message_blob_sha256) VALUES('" + b + "');"
      "INSERT INTO attachment_blobs VALUES('" + a + "', 10, 1), ('" + b + "', 20, 1), ('" + c + "', 30, 1), ('" + d +
      "', 0, 1);"));
  auto refs = mb::collect_critical_blobs(*db.conn);
  ASSERT_TRUE(refs) << refs.error();
  // The sizes come from the catalog table and not from files, as there is no blob folder here. A
  // size of 0, as for d, is allowed.
  const std::vector<mb::BlobReference> expected = {{a, 10}, {b, 20}, {c, 30}, {d, 0}};
  EXPECT_EQ(*refs, expected);

  struct Case {
    std::string name;
    std::string sql;
    std::string code;
  };
  // Digests are taken literally: an upper-case one, or one with a blank before it, is an error and
  // is not put right. The last case drops the catalog while references still exist, which is what
  // makes its absence matter.
  const std::vector<Case> cases = {
      {"upper-case digest", "INSERT INTO invoice_documents(blob_sha256) VALUES('" + std::string(64, 'E') + "');",
       "MIGRATION_BACKUP_BLOB_DIGEST_INVALID"},
      {"digest with blanks around it", "INSERT INTO invoice_documents(blob_sha256) VALUES(' " + std::string(64, 'e') + "');",
       "MIGRATION_BACKUP_BLOB_DIGEST_INVALID"},
      {"text that is not JSON", "INSERT INTO composer_drafts VALUES('bad', '{');", "MIGRATION_BACKUP_BLOB_JSON_INVALID"},
      {"no catalog row", "INSERT INTO invoice_documents(blob_sha256) VALUES('" + std::string(64, 'f') + "');",
       "MIGRATION_BACKUP_BLOB_CATALOG_ENTRY_MISSING"},
      {"negative size", "UPDATE attachment_blobs SET size_bytes = -1 WHERE sha256 = '" + b + "';",
       "MIGRATION_BACKUP_BLOB_SIZE_INVALID"},
      {"no catalog", "DROP TABLE attachment_blobs;", "MIGRATION_BACKUP_BLOB_CATALOG_MISSING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes the shared database inside a savepoint, so the next one starts from the
    // good rows again. SQLite undoes DROP TABLE this way as well.
    ASSERT_TRUE(db.conn->exec("SAVEPOINT s;"));
    ASSERT_TRUE(db.conn->exec(c.sql));
    auto failed = mb::collect_critical_blobs(*db.conn);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.code);
    // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE then ends it, so the
    // name can be used afresh.
    ASSERT_TRUE(db.conn->exec("ROLLBACK TO s; RELEASE s;"));
  }

  // None of the referencing columns: no references, and the missing catalog
  // is never asked for.
  auto bare = pimo::test::open_memory_db();
  // The attachments table is there without its digest column, and the other table is not among the
  // known places, so its 'x' is neither read nor refused.
  ASSERT_TRUE(bare.conn->exec("CREATE TABLE mail_attachments(id); CREATE TABLE other(blob_sha256);"
                              "INSERT INTO other VALUES('x');"));
  EXPECT_EQ(mb::collect_critical_blobs(*bare.conn).value(), std::vector<mb::BlobReference>{});

  // Garbage collection keeps reading references leniently (lower case,
  // blanks trimmed) from the same rule.
  auto gc = pimo::test::open_memory_db();
  ASSERT_TRUE(gc.conn->exec(pimo::test::kBlobTestSchema));
  // Upper case with blanks on both sides: the strict collection above would refuse this value.
  ASSERT_TRUE(gc.conn->exec("INSERT INTO invoices(blob_sha256) VALUES(' " + std::string(64, 'E') + " ');"));
  auto columns = pimo::blob_store::present_reference_columns(*gc.conn);
  // The query itself trims and lowers the digest. If it stopped doing so, garbage collection would
  // no longer match this reference to its blob.
  EXPECT_EQ(pimo::test::query_value(gc.get(), pimo::blob_store::critical_references_sql(*columns)), std::string(64, 'e'));
}

// ---- Files, folders and probes --------------------------------------------------------------

TEST_F(MigrationBackupTest, FileDigestAndPrivacyChecksRefuseLinksAndChangedFiles) {
  const fs::path file = tmp_.path() / "f";
  write_file(file, "some bytes", 0600);
  // The digest comes with the number of bytes, 10 for this text, so one reading yields both facts
  // that a manifest needs.
  EXPECT_EQ(mb::file_digest(file).value(), (mb::FileDigest{pimo::blob_store::sha256_hex("some bytes"), 10}));
  fs::create_symlink(file, tmp_.path() / "link");
  // The link leads to a good regular file and is refused all the same, so the path itself is
  // examined and not its target.
  EXPECT_EQ(mb::file_digest(tmp_.path() / "link").error(), "MIGRATION_BACKUP_FILE_NOT_REGULAR");
  EXPECT_EQ(mb::file_digest(tmp_.path()).error(), "MIGRATION_BACKUP_FILE_NOT_REGULAR");
  EXPECT_EQ(mb::file_digest(tmp_.path() / "missing").error(), "MIGRATION_BACKUP_FILE_INSPECTION_FAILED");
  // A file whose bytes are not the size its status gave (it grew).
  EXPECT_EQ(mb::file_digest("/proc/self/status").error(), "MIGRATION_BACKUP_FILE_CHANGED");

  EXPECT_TRUE(mb::require_private_file(file));
  EXPECT_EQ(mb::require_private_file(tmp_.path() / "link").error(), "MIGRATION_BACKUP_FILE_NOT_PRIVATE");
  const fs::path folder = tmp_.path() / "d";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0700);
  EXPECT_TRUE(mb::require_directory(folder));
  ::chmod(folder.c_str(), 0750);
  // The same folder passed with 0700 just before, so the added group rights alone cause the
  // refusal.
  EXPECT_EQ(mb::require_directory(folder).error(), "MIGRATION_BACKUP_SET_NOT_PRIVATE");
  ::chmod(folder.c_str(), 0700);
  fs::create_directory_symlink(folder, tmp_.path() / "dlink");
  // The target is a private folder again by now, which leaves the link as the only reason.
  EXPECT_EQ(mb::require_directory(tmp_.path() / "dlink").error(), "MIGRATION_BACKUP_SET_NOT_PRIVATE");
  EXPECT_EQ(mb::require_directory(file).error(), "MIGRATION_BACKUP_SET_NOT_PRIVATE");
  EXPECT_EQ(mb::require_directory(tmp_.path() / "missing").error(), "MIGRATION_BACKUP_SET_INSPECTION_FAILED");

  // The backup folder: created with 0700, or made 0700; never a file or link.
  const fs::path backups = tmp_.path() / "mail-migration-backups";
  // The first call creates the folder. The second, after the mode was loosened to 0755, finds it
  // there and tightens it instead of refusing it.
  ASSERT_TRUE(steps::ensure_backup_directory(backups));
  EXPECT_EQ(mode_of(backups), 0700u);
  ::chmod(backups.c_str(), 0755);
  ASSERT_TRUE(steps::ensure_backup_directory(backups));
  EXPECT_EQ(mode_of(backups), 0700u);
  EXPECT_EQ(steps::ensure_backup_directory(file).error(), "MIGRATION_BACKUP_DIRECTORY_NOT_PRIVATE");
  EXPECT_EQ(steps::ensure_backup_directory(tmp_.path() / "dlink").error(), "MIGRATION_BACKUP_DIRECTORY_NOT_PRIVATE");
  // Only the last part of the path is created; a missing parent is an error and is not filled in.
  EXPECT_EQ(steps::ensure_backup_directory(tmp_.path() / "no" / "parent").error(),
            "MIGRATION_BACKUP_DIRECTORY_CREATE_FAILED");
  // Changing the mode through a link would alter a file elsewhere, so a link fails here too.
  EXPECT_EQ(mb::set_private_file_mode(tmp_.path() / "link").error(), "MIGRATION_BACKUP_FILE_PERMISSIONS_FAILED");
  EXPECT_EQ(steps::sync_tree(file).error(), "MIGRATION_BACKUP_DIRECTORY_NOT_PRIVATE");
  EXPECT_TRUE(steps::sync_tree(tmp_.path()));

  steps::remove_path_best_effort(tmp_.path() / "dlink");  // the link only
  // Had the removal followed the link, this folder would be gone.
  EXPECT_TRUE(fs::exists(folder));
  // Clean-up also runs where nothing was made yet, so a missing path must pass quietly.
  steps::remove_path_best_effort(tmp_.path() / "missing");
}

TEST_F(MigrationBackupTest, DatabaseProbes) {
  const fs::path path = tmp_.path() / "p.db";
  // The rows 5 and 6 in c have no parent in p, which makes two foreign-key violations. Table t
  // gets 50 rows and u none, so their indexes differ, which the damage further down makes use of.
  pimo::test::exec_on(path,
                      "PRAGMA user_version=41; CREATE TABLE p(id INTEGER PRIMARY KEY);"
                      "CREATE TABLE c(p INTEGER REFERENCES p(id)); INSERT INTO c VALUES(5), (6);"
                      "CREATE TABLE t(a); CREATE INDEX ti ON t(a); CREATE TABLE u(a); CREATE INDEX ui ON u(a);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
                      "INSERT INTO t SELECT i FROM n;");
  {
    // The scope closes this connection before the schema is rewritten underneath it.
    auto conn = open_db(path);
    EXPECT_EQ(pimo::db::integrity_verdict(*conn).value(), "ok");
    EXPECT_EQ(pimo::db::schema_version(*conn).value(), 41);
    EXPECT_EQ(pimo::db::foreign_key_violation_count(*conn).value(), 2);
    EXPECT_TRUE(pimo::db::table_exists(*conn, "t").value());
    // An index of that name exists, but only tables count.
    EXPECT_FALSE(pimo::db::table_exists(*conn, "ti").value());
    EXPECT_TRUE(pimo::db::column_exists(*conn, "c", "p").value());
    EXPECT_FALSE(pimo::db::column_exists(*conn, "c", "q").value());
    // A missing table means that the column is missing too; it is not reported as a failure.
    EXPECT_FALSE(pimo::db::column_exists(*conn, "nope", "p").value());
  }
  // The index of t pointed at the empty index of u: integrity_check answers
  // a list of problems.
  pimo::test::exec_on(path,
                      "PRAGMA writable_schema=ON;"
                      "UPDATE sqlite_schema SET rootpage = (SELECT rootpage FROM sqlite_schema WHERE name = 'ui') "
                      "WHERE name = 'ti';");
  // Opened anew so that the altered schema is read. The index ti now leads to an empty tree
  // although t has 50 rows.
  auto conn = open_db(path);
  auto verdict = pimo::db::integrity_verdict(*conn);
  // Damage may show as a failed query or as a list of problems. Both are accepted, as long as the
  // verdict is not "ok".
  EXPECT_TRUE(!verdict || *verdict != "ok");
}

TEST_F(MigrationBackupTest, ClockAndRandomNames) {
  // One millisecond before the epoch: a negative time is refused and never reaches a set name or a
  // manifest.
  env_.set_wall_clock([] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(-1)); });
  EXPECT_EQ(mb::now_ms().error(), "MIGRATION_BACKUP_CLOCK_INVALID");
  env_.set_wall_clock([] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(1234)); });
  EXPECT_EQ(mb::now_ms().value(), 1234);
  env_.set_wall_clock(nullptr);
  // The bound is in milliseconds; a clock that answered seconds by mistake would be about a
  // thousand times too small and fail.
  EXPECT_GT(mb::now_ms().value(), 1'700'000'000'000);

  const std::string r = mb::random_hex16();
  EXPECT_EQ(r.size(), 16u);
  EXPECT_EQ(r.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Sixteen hex digits are 64 random bits, so two equal draws in a row are too unlikely to disturb
  // the test.
  EXPECT_NE(mb::random_hex16(), r);
  // Versions are padded to six digits so that names sort by version; the time is written as it is.
  EXPECT_EQ(steps::recovery_set_name(57, 58, 1765000000123, "0123456789abcdef"),
            "backup-v000057-to-v000058-1765000000123-0123456789abcdef");
  // Six digits are a minimum width: a seven-digit version is written whole and not cut, and the
  // time 0 is a single digit.
  EXPECT_EQ(steps::recovery_set_name(1234567, 58, 0, "ffffffffffffffff"),
            "backup-v1234567-to-v000058-0-ffffffffffffffff");
}

// ---- Free space and the blob copy ---------------------------------------------------------------

TEST_F(MigrationBackupTest, FreeSpaceNeedsTheNeedATenthAndTheReserve) {
  struct Case {
    std::uint64_t need;
    std::uint64_t available;
    std::string code;
  };
  // 256 MiB that must stay free on top of the need and its tenth, even when the need is 0.
  constexpr std::uint64_t kReserve = 268435456;
  // Each pair of cases stands on both sides of the limit, which itself passes. For a need of 1001
  // the tenth is (10010 + 99) / 100 = 101, so one byte less than 1001 + 101 + reserve fails. In
  // the overflow case ten times the need just fits 64 bits and adding 99 no longer does; the
  // available space is the maximum, so a shortage cannot be the reason.
  const std::vector<Case> cases = {
      {0, kReserve, ""},
      {0, kReserve - 1, "MIGRATION_BACKUP_INSUFFICIENT_SPACE"},
      {1000, 1000 + 100 + kReserve, ""},
      {1000, 1000 + 100 + kReserve - 1, "MIGRATION_BACKUP_INSUFFICIENT_SPACE"},
      {1001, 1001 + 101 + kReserve, ""},  // the tenth rounds up
      {1001, 1001 + 100 + kReserve, "MIGRATION_BACKUP_INSUFFICIENT_SPACE"},
      {std::numeric_limits<std::uint64_t>::max() / 10, std::numeric_limits<std::uint64_t>::max(),
       "MIGRATION_BACKUP_SPACE_ESTIMATE_OVERFLOW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.need);
    // Replaced for each case, since the check asks the volume at the time of the call.
    env_.set_volume(facts_with(c.available));
    auto result = steps::require_free_space(tmp_.path(), c.need);
    EXPECT_EQ(result ? "" : result.error(), c.code);
  }
  auto facts = facts_with(0);
  // No answer from the volume is an inspection failure, not zero free bytes, and it fails even
  // when nothing is needed.
  facts.available_bytes = [](const fs::path&) { return std::optional<std::uint64_t>(); };
  env_.set_volume(facts);
  EXPECT_EQ(steps::require_free_space(tmp_.path(), 0).error(), "MIGRATION_BACKUP_SPACE_INSPECTION_FAILED");

  EXPECT_EQ(steps::sum_space_estimate({1, 2, 3, 4}).value(), 10u);
  // Unchecked, this sum would wrap around to 0 and any volume would seem large enough.
  EXPECT_EQ(steps::sum_space_estimate({std::numeric_limits<std::uint64_t>::max(), 1}).error(),
            "MIGRATION_BACKUP_SPACE_ESTIMATE_OVERFLOW");

  // The real volume answers.
  env_.set_volume(std::nullopt);
  // The values depend on the machine, so only their presence is checked.
  EXPECT_TRUE(pimo::environment::system_volume_facts().available_bytes(tmp_.path()).has_value());
  EXPECT_TRUE(pimo::environment::system_volume_facts().type_name(tmp_.path()).has_value());
}

TEST_F(MigrationBackupTest, BlobCopyBytesCountWhatACopyWillTake) {
  const fs::path root = tmp_.path() / "blobs";
  const std::string one = pimo::test::put_blob(root, "0123456789");
  const std::string two = pimo::test::put_blob(root, "abcdefghijklmnopqrst");
  // The sizes match the stored files, 10 and 20 bytes; the failing cases further down each break
  // one such fact.
  const std::vector<mb::BlobReference> refs = {{one, 10}, {two, 20}};
  const fs::path target = tmp_.path() / "target";
  fs::create_directory(target);

  // No references: nothing is looked at.
  auto untouchable = facts_with(0);
  // Fails the test as soon as it is called, which proves that an empty list returns before the
  // volume is asked.
  untouchable.type_name = [](const fs::path&) -> std::optional<std::string> {
    ADD_FAILURE() << "volume statistics read";
    return std::nullopt;
  };
  env_.set_volume(untouchable);
  // Even the missing target folder goes unnoticed, because there is nothing to copy.
  EXPECT_EQ(steps::blob_copy_bytes({}, root, tmp_.path() / "missing").value(), 0u);

  env_.set_volume(facts_with(0, "ext4"));
  EXPECT_EQ(steps::blob_copy_bytes(refs, root, target).value(), 30u);
  // On a volume that clones, blobs of the same device count nothing.
  env_.set_volume(facts_with(0, "btrfs"));
  // Blobs and target lie in the same temporary folder and so on one device. A clone shares its
  // blocks with the source, so the 30 bytes fall to 0.
  EXPECT_EQ(steps::blob_copy_bytes(refs, root, target).value(), 0u);

  env_.set_volume(facts_with(0, "ext4"));
  write_file(tmp_.path() / "file", "x", 0600);
  EXPECT_EQ(steps::blob_copy_bytes(refs, root, tmp_.path() / "file").error(), "MIGRATION_BACKUP_DIRECTORY_NOT_PRIVATE");
  EXPECT_EQ(steps::blob_copy_bytes(refs, root, tmp_.path() / "missing").error(), "MIGRATION_BACKUP_SPACE_INSPECTION_FAILED");
  const std::vector<mb::BlobReference> missing = {{std::string(64, '0'), 1}};
  // Blobs lie two folders deep, named after the first two pairs of digest characters. With 00/00
  // in place only the file is missing; the digest of nines below lacks the folder itself and gets
  // a different code.
  fs::create_directories(root / "00" / "00");
  EXPECT_EQ(steps::blob_copy_bytes(missing, root, target).error(), "MIGRATION_BACKUP_BLOB_MISSING");
  const std::vector<mb::BlobReference> no_folder = {{std::string(64, '9'), 1}};
  EXPECT_EQ(steps::blob_copy_bytes(no_folder, root, target).error(), "MIGRATION_BACKUP_BLOB_SOURCE_DIRECTORY_INVALID");
  // The file holds 10 bytes, so a catalog that claims 11 is caught here by size, before any copy.
  const std::vector<mb::BlobReference> wrong_size = {{one, 11}};
  EXPECT_EQ(steps::blob_copy_bytes(wrong_size, root, target).error(), "MIGRATION_BACKUP_BLOB_FILE_INVALID");
}

TEST_F(MigrationBackupTest, CriticalBlobsAreCopiedPrivateAndVerified) {
  const fs::path root = tmp_.path() / "blobs";
  const std::string one = pimo::test::put_blob(root, "0123456789");
  const std::string two = pimo::test::put_blob(root, "abcdefghijklmnopqrst");
  const std::vector<mb::BlobReference> refs = {{one, 10}, {two, 20}};
  // 1 GiB is far above the reserve, so the space check stays out of the way until a later step
  // tightens it.
  env_.set_volume(facts_with(1024 * kMiB));

  const fs::path set = tmp_.path() / "set";
  fs::create_directory(set);
  // The blobs folder is made only when there is something to put in it.
  EXPECT_EQ(steps::copy_critical_blobs({}, root, set, 0).value(), 0u);
  EXPECT_FALSE(fs::exists(set / "blobs"));

  // Answers the bytes copied, 10 + 20. The 4096 is the database estimate, which adds to the space
  // asked for but not to this sum.
  ASSERT_EQ(steps::copy_critical_blobs(refs, root, set, 4096).value(), 30u);
  for (const auto& ref : refs) {
    const fs::path copy = pimo::blob_store::fanout_path(set / "blobs", ref.sha256);
    EXPECT_EQ(read_file(copy), read_file(pimo::blob_store::fanout_path(root, ref.sha256)));
    EXPECT_EQ(mode_of(copy), 0600u);
    // Both fan-out levels must be private as well as the file, because inspection later refuses a
    // set with an open folder on the way.
    EXPECT_EQ(mode_of(copy.parent_path()), 0700u);
    EXPECT_EQ(mode_of(copy.parent_path().parent_path()), 0700u);
  }
  EXPECT_EQ(mode_of(set / "blobs"), 0700u);
  // Reads the copies again from the set and gives the same total, so the copy and the later
  // inspection agree.
  EXPECT_EQ(steps::verify_set_blobs(refs, set).value(), 30u);

  // The byte copy checks its own space: the database estimate plus this blob.
  const fs::path tight = tmp_.path() / "tight";
  fs::create_directory(tight);
  // For the 10-byte blob the need is 4096 + 10 = 4106, its tenth 411, and with the reserve
  // 268439973 bytes are required. The volume offers one less; the 20-byte blob would need more
  // still.
  env_.set_volume(facts_with(4096 + 10 + (10 * 4106 + 99) / 100 + 268435456 - 1));
  EXPECT_EQ(steps::copy_critical_blobs(refs, root, tight, 4096).error(), "MIGRATION_BACKUP_INSUFFICIENT_SPACE");

  // A source that does not hash to its name is refused before any copy.
  env_.set_volume(facts_with(1024 * kMiB));
  const fs::path altered = tmp_.path() / "altered-root";
  const std::string digest = pimo::test::put_blob(altered, "original");
  // The same length as before, so the size agrees and only the digest can reveal the change.
  write_file(pimo::blob_store::fanout_path(altered, digest), "ORIGINAL", 0600);
  const fs::path set2 = tmp_.path() / "set2";
  fs::create_directory(set2);
  const std::vector<mb::BlobReference> altered_ref = {{digest, 8}};
  EXPECT_EQ(steps::copy_critical_blobs(altered_ref, altered, set2, 0).error(), "MIGRATION_BACKUP_BLOB_DIGEST_MISMATCH");
  // The source is checked before the destination is created, so no altered bytes ever get a place
  // in the set.
  EXPECT_FALSE(fs::exists(pimo::blob_store::fanout_path(set2 / "blobs", digest)));

  // A clone, when the volume makes one, takes the place of the byte copy (no
  // space check: no space is left).
  auto cloning = facts_with(0);
  int clones = 0;
  // Acts as the volume's clone call: it gets the open source, the destination folder and a name,
  // and must create the file itself. The free space is faked as 0, so falling back to the byte
  // copy would fail at once.
  cloning.clone_file = [&](int source_fd, int dir_fd, const std::string& name) {
    ++clones;
    // 64 bytes hold either blob whole, as they are 10 and 20 bytes long.
    std::string bytes(64, '\0');
    // Reads at offset 0 whatever the position of the descriptor, which may have moved if the
    // source was read before the clone.
    const auto n = ::pread(source_fd, bytes.data(), bytes.size(), 0);
    bytes.resize(static_cast<std::size_t>(n));
    // Created wider than private on purpose: the copy step has to bring a clone to 0600, as the
    // mode check below shows.
    int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), n);
    ::close(fd);
    return true;
  };
  env_.set_volume(cloning);
  const fs::path cloned = tmp_.path() / "cloned";
  fs::create_directory(cloned);
  ASSERT_EQ(steps::copy_critical_blobs(refs, root, cloned, 0).value(), 30u);
  // One clone for each blob.
  EXPECT_EQ(clones, 2);
  EXPECT_EQ(mode_of(pimo::blob_store::fanout_path(cloned / "blobs", one)), 0600u);

  // A clone that was made but cannot be opened stays; the byte copy then
  // cannot create its file.
  auto unopenable = facts_with(1024 * kMiB);
  // Reports success but leaves a link under the name, so the result cannot be opened as a regular
  // file of the set.
  unopenable.clone_file = [](int, int dir_fd, const std::string& name) {
    return ::symlinkat("/etc/hostname", dir_fd, name.c_str()) == 0;
  };
  env_.set_volume(unopenable);
  const fs::path set3 = tmp_.path() / "set3";
  fs::create_directory(set3);
  // The byte copy only ever creates new files, so it stops at the name that is taken and does not
  // write through the link. Space is ample here and cannot be the cause.
  EXPECT_EQ(steps::copy_critical_blobs(refs, root, set3, 0).error(), "MIGRATION_BACKUP_BLOB_COPY_CREATE_FAILED");
}

TEST_F(MigrationBackupTest, SnapshotBlobsArePreservedOnlyBelowTheCurrentVersion) {
  const fs::path db = make_live("snapshot");
  env_.set_volume(facts_with(1024 * kMiB));
  auto conn = open_db(db);
  const fs::path target = tmp_.path() / "audit";
  fs::create_directory(target);
  // 16 + 23 = 39 bytes, the two blobs that make_live refers to.
  const std::uint64_t bytes = std::string("first attachment").size() + std::string("second attachment bytes").size();
  // This database is at version 5, below the latest, so both of its blobs are preserved.
  EXPECT_EQ(steps::preserve_snapshot_blobs(*conn, db, target).value(), bytes);
  EXPECT_EQ(steps::verify_set_blobs(mb::collect_critical_blobs(*conn).value(), target).value(), bytes);

  // Only the number is raised; tables and references stay as they were. The decision rests on the
  // stored version alone.
  ASSERT_TRUE(conn->exec("PRAGMA user_version=" + std::to_string(pimo::db::kLatestSchemaVersion)));
  const fs::path current = tmp_.path() / "audit-current";
  fs::create_directory(current);
  EXPECT_EQ(steps::preserve_snapshot_blobs(*conn, db, current).value(), 0u);
  EXPECT_FALSE(fs::exists(current / "blobs"));
}

TEST_F(MigrationBackupTest, BackupLockIsExclusiveUntilItsFileCloses) {
  const fs::path backups = tmp_.path() / "mail-migration-backups";
  ASSERT_TRUE(steps::ensure_backup_directory(backups));
  // The lock lives as long as the descriptor held here; replacing it with an empty one further
  // down closes the file and lets the waiting thread in.
  auto first = mb::acquire_backup_lock(backups);
  ASSERT_TRUE(first);
  EXPECT_EQ(mode_of(backups / ".backup.lock"), 0600u);
  std::atomic<bool> taken{false};
  // Both holders are in one process, so the lock must belong to the open file. One owned by the
  // process would be granted twice and not wait.
  std::thread other([&] { taken = mb::acquire_backup_lock(backups).has_value(); });
  // Gives the thread time to reach the lock. One that starts late still leaves the flag false, so
  // a slow machine causes no false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(taken);
  *first = mb::UniqueFd();
  // Returns only when the second caller has its answer, which orders the read of the flag after
  // its write.
  other.join();
  EXPECT_TRUE(taken);
  EXPECT_TRUE(fs::exists(backups / ".backup.lock"));  // never deleted

  fs::remove(backups / ".backup.lock");
  // Points at an existing regular file, so following the link would have succeeded.
  fs::create_symlink("/etc/hostname", backups / ".backup.lock");
  EXPECT_EQ(mb::acquire_backup_lock(backups).error(), "MIGRATION_BACKUP_LOCK_NOT_REGULAR");

  // A lock file with a second name elsewhere is refused and left as it is.
  fs::remove(backups / ".backup.lock");
  write_file(tmp_.path() / "theirs", "", 0644);
  fs::create_hard_link(tmp_.path() / "theirs", backups / ".backup.lock");
  EXPECT_EQ(mb::acquire_backup_lock(backups).error(), "MIGRATION_BACKUP_LOCK_NOT_REGULAR");
  // The mode is still 0644, so the number of links was checked before the mode was set to 0600.
  // The other order would have changed a file outside the backup folder.
  EXPECT_EQ(mode_of(tmp_.path() / "theirs"), 0644u);
}

// ---- The recovery point, inspection and listing ------------------------------------------------

TEST_F(MigrationBackupTest, RecoveryPointHoldsAVerifiedCopyAndItsBlobs) {
  const fs::path db = make_live();
  const std::string before = read_file(db);
  // A fixed time makes the name predictable up to its random tail, and the manifest must carry the
  // same value.
  clock_at({1765000000123});
  ASSERT_TRUE(recovery_point(db));
  EXPECT_EQ(read_file(db), before);  // the live database is only read

  const fs::path backups = db.parent_path() / "mail-migration-backups";
  EXPECT_EQ(mode_of(backups), 0700u);
  EXPECT_EQ(entries_in(backups).size(), 2u);  // the lock file and the set
  EXPECT_EQ(mode_of(backups / ".backup.lock"), 0600u);
  auto sets = pimo::test::recovery_sets_in(backups);
  ASSERT_EQ(sets.size(), 1u);
  const fs::path set = sets[0];
  const std::string name = set.filename().string();
  EXPECT_TRUE(name.starts_with("backup-v000005-to-v000058-1765000000123-")) << name;
  // Nothing follows the 16 random digits, so the length is settled as well as the beginning.
  EXPECT_EQ(name.size(), std::string("backup-v000005-to-v000058-1765000000123-").size() + 16);
  EXPECT_EQ(mode_of(set), 0700u);
  EXPECT_EQ(mode_of(set / "database.sqlite3"), 0600u);
  EXPECT_EQ(mode_of(set / "manifest.json"), 0600u);
  // No journal, WAL or shared-memory file may stay beside the copy: the manifest's digest covers
  // the database file alone, so it must be complete by itself.
  EXPECT_EQ(entries_in(set), (std::vector<std::string>{"blobs", "database.sqlite3", "manifest.json"}));

  auto manifest = steps::read_manifest(set / "manifest.json").value();
  EXPECT_EQ(manifest.created_at_ms, 1765000000123);
  EXPECT_EQ(manifest.source_schema_version, 5);
  EXPECT_EQ(manifest.target_schema_version, 58);
  // Hashed here independently of the code under test, so a digest taken before the last write to
  // the copy would not match.
  EXPECT_EQ(manifest.database_sha256, pimo::test::file_sha256(set / "database.sqlite3"));
  EXPECT_EQ(manifest.database_bytes, fs::file_size(set / "database.sqlite3"));
  EXPECT_EQ(manifest.critical_blob_count, 2u);
  EXPECT_EQ(manifest.critical_blob_bytes, std::string("first attachment").size() + std::string("second attachment bytes").size());
  EXPECT_TRUE(read_file(set / "manifest.json").ends_with("  \"integrityCheck\": \"ok\"\n}"));
  // The versions are optional expectations. 5 and 58 agree with the manifest; the next call
  // expects source 6 and fails, while its empty target leaves that side unchecked.
  EXPECT_EQ(mb::inspect_recovery_set(set, 5, 58).value(), manifest);
  EXPECT_EQ(mb::inspect_recovery_set(set, 6, std::nullopt).error(), "MIGRATION_BACKUP_MANIFEST_VERSION_MISMATCH");
  // The copy is the database as it was.
  auto copy = open_db(set / "database.sqlite3");
  // Asked of the copy through SQLite, so the file opens as a database and holds both attachment
  // rows.
  EXPECT_EQ(copy->query_int64("SELECT count(*) FROM mail_attachments").value(), 2);

  // Without references there is no blobs folder.
  const fs::path plain = tmp_.path() / "plain" / "mail_cache.db";
  fs::create_directories(plain.parent_path());
  pimo::test::make_reference_database(plain, 12);
  ASSERT_TRUE(recovery_point(plain));
  auto plain_sets = pimo::test::recovery_sets_in(plain.parent_path() / "mail-migration-backups");
  ASSERT_EQ(plain_sets.size(), 1u);
  EXPECT_FALSE(fs::exists(plain_sets[0] / "blobs"));
  // Counts of zero agree with the absent folder, so a set without blobs passes inspection.
  auto plain_manifest = mb::inspect_recovery_set(plain_sets[0]).value();
  EXPECT_EQ(plain_manifest.critical_blob_count, 0u);
  EXPECT_EQ(plain_manifest.critical_blob_bytes, 0u);
}

TEST_F(MigrationBackupTest, RecoveryPointFailuresLeaveNoStagingBehind) {
  struct Case {
    std::string name;
    // Gets the path of the live database; the blob store and the backup folder are reached through
    // its parent.
    std::function<void(const fs::path& db)> damage;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"backup folder is a file",
       [](const fs::path& db) { write_file(db.parent_path() / "mail-migration-backups", "x", 0600); },
       "MIGRATION_BACKUP_DIRECTORY_NOT_PRIVATE"},
      {"lock file is a folder",
       [](const fs::path& db) { fs::create_directories(db.parent_path() / "mail-migration-backups" / ".backup.lock"); },
       "MIGRATION_BACKUP_LOCK_NOT_REGULAR"},
      {"referenced blob missing",
       [](const fs::path& db) {
         const std::string digest = pimo::test::put_blob(db.parent_path() / "blobs", "removed later");
         pimo::test::reference_blob(db, digest, 13);
         // Removing the file leaves its fan-out folders behind. That tells this case from the
         // next, where a digest is named whose folder never existed.
         fs::remove(pimo::blob_store::fanout_path(db.parent_path() / "blobs", digest));
       },
       "MIGRATION_BACKUP_BLOB_MISSING"},
      {"fan-out folder of a referenced blob missing",
       [](const fs::path& db) { pimo::test::reference_blob(db, std::string(64, '7'), 13); },
       "MIGRATION_BACKUP_BLOB_SOURCE_DIRECTORY_INVALID"},
      {"blob content altered",
       [](const fs::path& db) {
         const std::string digest = pimo::test::put_blob(db.parent_path() / "blobs", "will change");
         pimo::test::reference_blob(db, digest, 11);
         // Both texts are 11 bytes long, so the size check passes and the digest has to catch the
         // change.
         write_file(pimo::blob_store::fanout_path(db.parent_path() / "blobs", digest), "WILL CHANGE", 0600);
       },
       "MIGRATION_BACKUP_BLOB_DIGEST_MISMATCH"},
      {"invalid draft JSON",
       [](const fs::path& db) { pimo::test::exec_on(db, "INSERT INTO composer_drafts VALUES('x', '{');"); },
       "MIGRATION_BACKUP_BLOB_JSON_INVALID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A database of its own for each case, so damage and leftovers do not mix.
    const fs::path db = make_live("case-" + std::to_string(&c - cases.data()));
    c.damage(db);
    // Taken after the damage, so the comparison covers only what the failed recovery point did.
    const std::string before = read_file(db);
    auto result = recovery_point(db);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.code);
    EXPECT_EQ(read_file(db), before);
    // The lock file may stay, but no staging folder and no published set: a set is visible under
    // its final name only once it is complete.
    for (const auto& name : entries_in(db.parent_path() / "mail-migration-backups")) {
      EXPECT_FALSE(name.starts_with(".pending-")) << name;
      EXPECT_FALSE(name.starts_with("backup-v")) << name;
    }
  }
}

TEST_F(MigrationBackupTest, RecoveryPointSpaceNeedCountsTheDatabaseTwice) {
  const fs::path db = make_live();
  auto conn = open_db(db);
  // The estimate of a database's copy: its pages times the page size.
  const auto e = static_cast<std::uint64_t>(conn->query_int64("PRAGMA page_count").value() *
                                            conn->query_int64("PRAGMA page_size").value());
  // Two database estimates, the blobs of 16 and 23 bytes, and room for the largest manifest.
  const std::uint64_t need = e + e + 16 + 23 + 32768;
  // With an estimate of 122880, need is 278567, its tenth 27857 and the requirement 268741880
  // bytes.
  const std::uint64_t required = need + (10 * need + 99) / 100 + 268435456;
  // The faked type is ext4, so the blobs count in full; on a cloning volume they would count
  // nothing and the limit would lie lower.
  env_.set_volume(facts_with(required - 1));
  EXPECT_EQ(mb::create_recovery_point(*conn, db, 5, 58).error(), "MIGRATION_BACKUP_INSUFFICIENT_SPACE");
  // The lock file is there because the lock is taken before the space is checked; no staging
  // remains.
  EXPECT_EQ(entries_in(db.parent_path() / "mail-migration-backups"), std::vector<std::string>{".backup.lock"});
  // Exactly the required amount is enough, which together with the failure above fixes the limit
  // to the byte.
  env_.set_volume(facts_with(required));
  EXPECT_TRUE(mb::create_recovery_point(*conn, db, 5, 58));
  EXPECT_EQ(pimo::test::recovery_sets_in(db.parent_path() / "mail-migration-backups").size(), 1u);

  // Integrity of the live database first.
  conn.reset();
  // Table t has three rows, but its index is pointed at the empty one of u, so an integrity check
  // of the live database finds rows without index entries.
  pimo::test::exec_on(db,
                      "CREATE TABLE t(a); CREATE INDEX ti ON t(a); CREATE TABLE u(a); CREATE INDEX ui ON u(a);"
                      "INSERT INTO t VALUES(1), (2), (3); PRAGMA writable_schema=ON;"
                      "UPDATE sqlite_schema SET rootpage = (SELECT rootpage FROM sqlite_schema WHERE name = 'ui') "
                      "WHERE name = 'ti';");
  // A damaged source is refused and not copied, as a copy would only keep the damage.
  EXPECT_EQ(recovery_point(db).error(), "MIGRATION_BACKUP_SOURCE_INTEGRITY_FAILED");
}

TEST_F(MigrationBackupTest, StaleStagingIsRemovedAndStagingNamesAreFresh) {
  const fs::path db = make_live();
  const fs::path backups = db.parent_path() / "mail-migration-backups";
  // Left by another process, going by the number in its name, with a folder and a half-written
  // database inside, so the removal has to go down the whole tree.
  fs::create_directories(backups / ".pending-4242-0123456789abcdef" / "blobs");
  write_file(backups / ".pending-4242-0123456789abcdef" / "database.sqlite3", "half", 0600);
  // The prefix with its hyphen is enough to count as staging, even for an empty file. The next
  // name lacks the hyphen and must survive, as must the unrelated notes.
  write_file(backups / ".pending-", "", 0600);
  write_file(backups / ".pending", "", 0600);
  write_file(backups / "notes.txt", "kept", 0600);
  ASSERT_TRUE(recovery_point(db));
  auto names = entries_in(backups);
  // The lock, ".pending", the new set and the notes; both staging leftovers are gone.
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], ".backup.lock");
  EXPECT_EQ(names[1], ".pending");
  EXPECT_TRUE(names[2].starts_with("backup-v000005-to-v000058-"));
  EXPECT_EQ(names[3], "notes.txt");

  // Eight names in a row that already exist.
  env_.set_random([] { return std::uint64_t{0xfeedfacecafebeef}; });
  // A staging name holds the process number and 16 hex digits, here those of the fixed random
  // value.
  const fs::path taken = backups / (".pending-" + std::to_string(::getpid()) + "-feedfacecafebeef");
  auto first = steps::create_staging_directory(backups);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, taken);
  EXPECT_EQ(mode_of(taken), 0700u);
  // The folder made just before takes the only name on offer. After a limited number of attempts
  // this ends in an error instead of an endless loop.
  EXPECT_EQ(steps::create_staging_directory(backups).error(), "MIGRATION_BACKUP_STAGING_COLLISION");
}

TEST_F(MigrationBackupTest, RetentionKeepsTheThreeNewestValidSets) {
  const fs::path db = make_live();
  const fs::path backups = db.parent_path() / "mail-migration-backups";
  for (std::int64_t t : {1000, 2000, 3000}) {
    // Set anew before each recovery point, so every set gets a known time and the order does not
    // hang on the real clock.
    clock_at({t});
    ASSERT_TRUE(recovery_point(db));
  }
  ASSERT_EQ(pimo::test::recovery_sets_in(backups).size(), 3u);
  clock_at({4000});
  ASSERT_TRUE(recovery_point(db));
  auto sets = pimo::test::recovery_sets_in(backups);
  ASSERT_EQ(sets.size(), 3u);
  // The hyphens on both sides match the time field alone, since the versions carry a "v" and
  // leading zeros.
  for (const auto& set : sets) EXPECT_FALSE(set.filename().string().find("-1000-") != std::string::npos) << set;

  // Equal times: the smaller path goes first.
  clock_at({5000});
  // Leaves 3000, 4000 and 5000. The second set at 5000 then pushes out 3000, and the two equal
  // times differ only in their random tails.
  ASSERT_TRUE(recovery_point(db));
  clock_at({5000});
  ASSERT_TRUE(recovery_point(db));
  sets = pimo::test::recovery_sets_in(backups);
  ASSERT_EQ(sets.size(), 3u);
  // The times all have four digits and the versions are the same, so the sorted names are also in
  // order of time.
  EXPECT_NE(sets[0].filename().string().find("-4000-"), std::string::npos);
  EXPECT_NE(sets[1].filename().string().find("-5000-"), std::string::npos);
  EXPECT_NE(sets[2].filename().string().find("-5000-"), std::string::npos);
  // The older 4000 goes next, then the equal-time set with the smaller path.
  const fs::path kept = sets[2];
  // Goes from 4000, 5000, 5000 to 5000, 5000, 6000; the next one at 7000 then has to choose
  // between the equal times.
  clock_at({6000});
  ASSERT_TRUE(recovery_point(db));
  clock_at({7000});
  ASSERT_TRUE(recovery_point(db));
  sets = pimo::test::recovery_sets_in(backups);
  ASSERT_EQ(sets.size(), 3u);
  // The set with the larger path survived the tie, so which one goes does not depend on the order
  // in which the folder is read.
  EXPECT_EQ(sets[0], kept);
  EXPECT_NE(sets[1].filename().string().find("-6000-"), std::string::npos);
  EXPECT_NE(sets[2].filename().string().find("-7000-"), std::string::npos);
}

TEST_F(MigrationBackupTest, DamagedSetIsLeftAloneAndNeverStopsAMigration) {
  const fs::path db = make_live();
  const fs::path backups = db.parent_path() / "mail-migration-backups";
  clock_at({1000});
  ASSERT_TRUE(recovery_point(db));
  const fs::path damaged = pimo::test::recovery_sets_in(backups)[0];
  // Altered by hand after publication.
  {
    auto bytes = read_file(damaged / "database.sqlite3");
    // Flips one bit and keeps the length, so only the digest can tell that the file changed.
    bytes[bytes.size() - 1] ^= 0x01;
    write_file(damaged / "database.sqlite3", bytes, 0600);
  }
  const std::string damaged_bytes = read_file(damaged / "database.sqlite3");
  // A folder without a manifest and a file that looks like a set.
  fs::create_directory(backups / "backup-v000001-to-v000058-1-0000000000000000");
  ::chmod((backups / "backup-v000001-to-v000058-1-0000000000000000").c_str(), 0700);
  // The name begins like a set, which is enough for it to be listed, but it is not a folder.
  write_file(backups / "backup-vfile", "not a set", 0600);

  // The fourth of these has to drop a set and drops 2000. The damaged one from 1000 is older, yet
  // it neither counts towards the three nor is deleted.
  for (std::int64_t t : {2000, 3000, 4000, 5000}) {
    clock_at({t});
    ASSERT_TRUE(recovery_point(db)) << t;
  }
  // Three valid sets (3000, 4000, 5000) and the three damaged entries.
  auto listed = mb::list_recovery_sets(db.parent_path()).value();
  ASSERT_EQ(listed.size(), 6u);
  // Reduced to time and code, as the random tails make the names differ from run to run.
  std::vector<std::pair<std::optional<std::int64_t>, std::optional<std::string>>> seen;
  for (const auto& s : listed) seen.emplace_back(s.created_at_ms, s.validation_error_code);
  using P = std::pair<std::optional<std::int64_t>, std::optional<std::string>>;
  // The damaged set keeps its time because its manifest can still be read. Entries without a time
  // come last, by name in descending order: "backup-vfile" stands before "backup-v000001", as 'f'
  // sorts after '0'.
  const std::vector<P> expected = {
      {5000, std::nullopt},
      {4000, std::nullopt},
      {3000, std::nullopt},
      {1000, "MIGRATION_BACKUP_DATABASE_DIGEST_MISMATCH"},
      {std::nullopt, "MIGRATION_BACKUP_SET_NOT_PRIVATE"},          // backup-vfile
      {std::nullopt, "MIGRATION_BACKUP_FILE_INSPECTION_FAILED"},  // no manifest
  };
  EXPECT_EQ(seen, expected);
  // Four recovery points later the damaged file is untouched, so it is still there for somebody to
  // look at.
  EXPECT_EQ(read_file(damaged / "database.sqlite3"), damaged_bytes);
}

TEST_F(MigrationBackupTest, InspectionRederivesEveryClaimOfTheManifest) {
  const fs::path db = make_live();
  ASSERT_TRUE(recovery_point(db));
  const fs::path original = pimo::test::recovery_sets_in(db.parent_path() / "mail-migration-backups")[0];
  const auto manifest = steps::read_manifest(original / "manifest.json").value();
  // Worked out once from the copy itself. The lambda closes its connection on return, before the
  // set is duplicated for the cases.
  const auto refs = [&] {
    auto copy = open_db(original / "database.sqlite3");
    return mb::collect_critical_blobs(*copy).value();
  }();

  struct Case {
    std::string name;
    std::function<void(const fs::path& set)> change;
    std::string code;  // "" when the set stays valid
  };
  // Changes one claim and writes the manifest again in its proper form, so a case fails for that
  // claim and not for its formatting. The old file has to go first, because write_manifest does
  // not replace one.
  auto rewrite_manifest = [](const fs::path& set, const std::function<void(mb::MigrationBackupManifest&)>& edit) {
    auto m = steps::read_manifest(set / "manifest.json").value();
    edit(m);
    fs::remove(set / "manifest.json");
    ASSERT_TRUE(steps::write_manifest(set / "manifest.json", m));
  };
  // Most changes break a single fact, so each code can be traced to one check. Blobs that no row
  // names are passed over: an extra file leaves the set valid and the totals unchanged.
  const std::vector<Case> cases = {
      {"unchanged", [](const fs::path&) {}, ""},
      {"set folder 0750", [](const fs::path& set) { ::chmod(set.c_str(), 0750); }, "MIGRATION_BACKUP_SET_NOT_PRIVATE"},
      {"integrityCheck OK",
       [&](const fs::path& set) { rewrite_manifest(set, [](auto& m) { m.integrity_check = "OK"; }); },
       "MIGRATION_BACKUP_MANIFEST_CONTRACT_INVALID"},
      {"other kind", [&](const fs::path& set) { rewrite_manifest(set, [](auto& m) { m.kind = "other"; }); },
       "MIGRATION_BACKUP_MANIFEST_CONTRACT_INVALID"},
      {"upper-case digest",
       [&](const fs::path& set) {
         rewrite_manifest(set, [](auto& m) {
           // Still the same number in hex, but the digests are compared as text, so upper case
           // does not match.
           std::transform(m.database_sha256.begin(), m.database_sha256.end(), m.database_sha256.begin(), ::toupper);
         });
       },
       "MIGRATION_BACKUP_DATABASE_DIGEST_MISMATCH"},
      {"database 0644", [](const fs::path& set) { ::chmod((set / "database.sqlite3").c_str(), 0644); },
       "MIGRATION_BACKUP_FILE_NOT_PRIVATE"},
      {"foreign-key count", [&](const fs::path& set) {
         // The copy's own violations are counted again and compared, so the number in the manifest
         // is not simply believed.
         rewrite_manifest(set, [](auto& m) { m.source_foreign_key_violation_count = 3; });
       }, "MIGRATION_BACKUP_FOREIGN_KEY_COUNT_MISMATCH"},
      {"blob count", [&](const fs::path& set) { rewrite_manifest(set, [](auto& m) { m.critical_blob_bytes += 1; }); },
       "MIGRATION_BACKUP_BLOB_SUMMARY_MISMATCH"},
      {"blob removed", [&](const fs::path& set) { fs::remove(pimo::blob_store::fanout_path(set / "blobs", refs[0].sha256)); },
       "MIGRATION_BACKUP_BLOB_MISSING"},
      {"blob altered",
       [&](const fs::path& set) {
         const fs::path p = pimo::blob_store::fanout_path(set / "blobs", refs[1].sha256);
         auto bytes = read_file(p);
         // Flips one bit of the first byte; for a letter that only swaps its case. The size stays
         // the same, so the digest has to notice.
         bytes[0] ^= 0x20;
         write_file(p, bytes, 0600);
       },
       "MIGRATION_BACKUP_BLOB_DIGEST_MISMATCH"},
      {"blob shared", [&](const fs::path& set) { ::chmod(pimo::blob_store::fanout_path(set / "blobs", refs[0].sha256).c_str(), 0640); },
       "MIGRATION_BACKUP_BLOB_NOT_PRIVATE"},
      {"fan-out folder shared",
       [&](const fs::path& set) { ::chmod(pimo::blob_store::fanout_path(set / "blobs", refs[0].sha256).parent_path().c_str(), 0755); },
       "MIGRATION_BACKUP_SET_NOT_PRIVATE"},
      {"extra blob file", [&](const fs::path& set) { pimo::test::put_blob(set / "blobs", "unreferenced"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path set = tmp_.path() / ("copy-" + std::to_string(&c - cases.data()));
    // Each case works on its own duplicate. The mode is set again afterwards, so a case starts
    // from a private folder whatever the copy made of it.
    fs::copy(original, set, fs::copy_options::recursive);
    ::chmod(set.c_str(), 0700);
    c.change(set);
    auto inspected = mb::inspect_recovery_set(set);
    if (c.code.empty()) {
      // An accepted set answers the very manifest that was written, not merely a success.
      EXPECT_EQ(inspected.value(), manifest);
    } else {
      ASSERT_FALSE(inspected);
      EXPECT_EQ(inspected.error(), c.code);
    }
  }
}

TEST_F(MigrationBackupTest, ListingAnswersSortedSummariesThroughTheBridge) {
  const fs::path root = tmp_.path() / "root";
  fs::create_directories(root);
  // With no backup folder yet, the listing succeeds with an empty array. The keys come in
  // alphabetical order, which the JSON library's objects keep by default, so whole texts can be
  // compared.
  EXPECT_EQ(pimo::apple_bridge::list_mail_recovery_sets(root.string()), R"({"data":{"recoverySets":[]},"error":null,"ok":true})");

  const fs::path db = root / "mail_cache.db";
  pimo::test::make_reference_database(db);
  pimo::test::reference_blob(db, pimo::test::put_blob(root / "blobs", "attached"), 8);
  // Fixes the random tail to 00000000000000aa. The second set gets another value at the same time,
  // so the two names differ only there and the sorting has to fall back on them.
  env_.set_random([] { return std::uint64_t{0x00000000000000aa}; });
  clock_at({7000});
  ASSERT_TRUE(recovery_point(db));
  env_.set_random([] { return std::uint64_t{0x00000000000000bb}; });
  clock_at({7000});
  ASSERT_TRUE(recovery_point(db));
  env_.set_random(nullptr);
  const fs::path backups = root / "mail-migration-backups";
  const std::string low = "backup-v000005-to-v000058-7000-00000000000000aa";
  const std::string high = "backup-v000005-to-v000058-7000-00000000000000bb";
  ASSERT_TRUE(fs::is_directory(backups / low));
  // The size of the database copy is read from the manifest, because it is not a number the test
  // could fix beforehand.
  const auto manifest = steps::read_manifest(backups / low / "manifest.json").value();

  ::chmod((backups / low).c_str(), 0750);
  // The mode makes this set invalid, yet the summary still gives its times, versions and sizes;
  // only isValid and the code tell the difference.
  const std::string summary_low =
      R"({"createdAtMs":7000,"criticalBlobBytes":8,"criticalBlobCount":1,"databaseBytes":)" +
      std::to_string(manifest.database_bytes) + R"(,"id":")" + low +
      R"(","isValid":false,"sourceSchemaVersion":5,"targetSchemaVersion":58,"validationErrorCode":"MIGRATION_BACKUP_SET_NOT_PRIVATE"})";
  const std::string summary_high =
      R"({"createdAtMs":7000,"criticalBlobBytes":8,"criticalBlobCount":1,"databaseBytes":)" +
      std::to_string(steps::read_manifest(backups / high / "manifest.json")->database_bytes) + R"(,"id":")" + high +
      R"(","isValid":true,"sourceSchemaVersion":5,"targetSchemaVersion":58,"validationErrorCode":null})";
  // Both sets are from 7000, so the larger id, the one ending in bb, comes first.
  EXPECT_EQ(pimo::apple_bridge::list_mail_recovery_sets(root.string()),
            R"({"data":{"recoverySets":[)" + summary_high + "," + summary_low + R"(]},"error":null,"ok":true})");

  // A backup folder that is not private fails the whole listing.
  ::chmod(backups.c_str(), 0755);
  // One bad set is only marked in the list, but an open backup folder puts all of them in doubt:
  // there is no data, and the code is the message.
  EXPECT_EQ(pimo::apple_bridge::list_mail_recovery_sets(root.string()),
            R"({"data":null,"error":{"message":"MIGRATION_BACKUP_SET_NOT_PRIVATE"},"ok":false})");
  ::chmod(backups.c_str(), 0700);

  // The C entry point answers the same text.
  char* text = pimo_list_mail_recovery_sets(root.c_str());
  ASSERT_NE(text, nullptr);
  // Read before the text is freed; the parser keeps its own copy of what it needs.
  EXPECT_EQ(json::parse(text)["data"]["recoverySets"].size(), 2u);
  pimo_string_free(text);
}

TEST_F(MigrationBackupTest, SummariesSortNewestFirstThenByIdDescending) {
  // Sets only the two fields that the sorting looks at.
  auto summary = [](std::string id, std::optional<std::int64_t> created) {
    mb::RecoverySetSummary s;
    s.id = std::move(id);
    s.created_at_ms = created;
    return s;
  };
  // The input is in none of the expected orders, and it holds a tie at 10 and another between two
  // entries without a time.
  std::vector<mb::RecoverySetSummary> list = {summary("backup-va", std::nullopt), summary("backup-vb", 10),
                                              summary("backup-vc", 30), summary("backup-vz", std::nullopt),
                                              summary("backup-vd", 10)};
  steps::sort_summaries(list);
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s.id);
  // 30 comes first, then the tie at 10 by larger id, vd before vb. Entries without a time go last
  // and follow the same rule, vz before va.
  EXPECT_EQ(ids, (std::vector<std::string>{"backup-vc", "backup-vd", "backup-vb", "backup-vz", "backup-va"}));
}

}  // namespace
