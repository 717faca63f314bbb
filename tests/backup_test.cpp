// The recovery package export on real recovery sets: the ZIP read back entry
// by entry and byte by byte, the refusals of ids and destinations before any
// file is written, replacement of an existing file, the lock, and the
// temporary file that never outlives an export.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>

#include "core/apple_bridge.h"
#include "core/backup.h"
#include "core/blob_store.h"
#include "core/migration_backup.h"
#include "core/pimo_core.h"
#include "support/fake_environment.h"
#include "support/recovery_core_fixture.h"
#include "support/recovery_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace mb = pimo::migration_backup;
namespace backup = pimo::backup;
using json = nlohmann::json;
using pimo::test::entries_in;
using pimo::test::mode_of;
using pimo::test::read_file;
using pimo::test::write_file;

namespace {

// The README of every package, as a user reads it.
constexpr std::string_view kReadme =
    "Pimo Mail Recovery Package\n\nThis package is an immutable, validated recovery copy. It may contain private "
    "mail, drafts, Outbox evidence and attachments. Keep it private. Pimo never restores it automatically.\n";

// Copies the reply into a std::string and then frees the C buffer, so the caller holds nothing
// that needs releasing. A null pointer becomes an empty string, and free on null does nothing.
std::string take(char* text) {
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

// Reads two bytes, low byte first, as ZIP stores its numbers. The casts to unsigned char matter: a
// byte of 0x80 or more in a signed char would widen to a negative int and spoil the high bits.
// There is no bounds check, so the caller must know that at + 1 lies inside the string.
std::uint16_t u16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
// Low word first: the bytes 50 4b 05 06 give 0x4b50 and 0x0605, together 0x06054b50. The second
// word is widened to unsigned before the shift, so a set top bit cannot overflow an int.
std::uint32_t u32(const std::string& b, std::size_t at) { return u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16; }

// One central directory record of a package, read from the raw bytes.
struct CentralEntry {
  std::string name;
  unsigned made_by_system = 0;  // high byte of "version made by"
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  // With a Unix "made by" byte, the upper 16 bits hold the file's st_mode.
  std::uint32_t external = 0;
  std::uint16_t extra_length = 0;
  std::uint16_t comment_length = 0;
};

// Two independent views of one package: header fields taken from the raw bytes, and entry contents
// as libzip delivers them. Both lists follow the order of the central directory, so the same index
// means the same entry.
struct Package {
  std::vector<CentralEntry> central;
  // Starts at a value no test expects, so a file too short to hold an end record cannot pass for a
  // package without a comment.
  std::uint16_t comment_length = 0xFFFF;
  std::vector<std::pair<std::string, std::string>> contents;  // name, bytes (through libzip)
};

// Walks the central directory by hand first, because the tests check exact header fields, then
// lets libzip judge and read the archive. The checks are EXPECTs with explicit returns, since
// ASSERT needs a function that returns void; after a failure the caller gets a partly filled
// Package and its own size checks must catch that.
Package read_package(const fs::path& path) {
  Package p;
  const std::string bytes = read_file(path);
  // Without a comment the end record is the last 22 bytes.
  EXPECT_GE(bytes.size(), 22u);
  // Without this return the subtraction below would wrap around to a huge offset, as size_t is
  // unsigned.
  if (bytes.size() < 22) return p;
  const std::size_t end = bytes.size() - 22;
  EXPECT_EQ(u32(bytes, end), 0x06054b50u) << "end of central directory record";
  // Offsets inside the end record: 10 is the total number of entries, 16 the start of the central
  // directory, 20 the length of the archive comment.
  p.comment_length = u16(bytes, end + 20);
  const std::uint16_t count = u16(bytes, end + 10);
  std::size_t at = u32(bytes, end + 16);
  // The count comes from the file itself, so the second condition stops the walk before a fixed
  // 46-byte record would run past the end.
  for (std::uint16_t i = 0; i < count && at + 46 <= bytes.size(); ++i) {
    EXPECT_EQ(u32(bytes, at), 0x02014b50u);
    CentralEntry e;
    e.made_by_system = static_cast<unsigned char>(bytes[at + 5]);
    e.flags = u16(bytes, at + 8);
    e.method = u16(bytes, at + 10);
    e.dos_time = u16(bytes, at + 12);
    e.dos_date = u16(bytes, at + 14);
    const std::uint16_t name_length = u16(bytes, at + 28);
    e.extra_length = u16(bytes, at + 30);
    e.comment_length = u16(bytes, at + 32);
    e.external = u32(bytes, at + 38);
    e.name = bytes.substr(at + 46, name_length);
    p.central.push_back(e);
    // A record is 46 fixed bytes followed by name, extra field and comment. For "manifest.json"
    // (13 bytes) with neither extra field nor comment, the next record starts 59 bytes on. Leaving
    // out one of the lengths would make the next signature check fail.
    at += 46 + name_length + e.extra_length + e.comment_length;
  }

  int error = 0;
  // ZIP_CHECKCONS makes libzip compare the local headers with the central directory and refuse the
  // archive when they disagree, which the raw walk above does not look at.
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(zip, nullptr) << "libzip error " << error;
  if (zip == nullptr) return p;
  const zip_int64_t n = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    EXPECT_EQ(zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st), 0);
    std::string content(st.size, '\0');
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
      // The buffer has the size the entry claims, so a short read or an error (-1) shows up as a
      // mismatch here.
      EXPECT_EQ(zip_fread(file, content.data(), content.size()), static_cast<zip_int64_t>(content.size()));
      zip_fclose(file);
    }
    // The name belongs to the open archive, so it is copied into the pair before zip_discard
    // invalidates it.
    p.contents.emplace_back(st.name, std::move(content));
  }
  // Closes the archive without writing anything back, so the file under test keeps its bytes.
  zip_discard(zip);
  return p;
}

// The tests build a real recovery set on disk and mostly go through the C entry point, as an app
// would. make_set must run before export_to or code_of, because it fills storage_ and backup_,
// which they and the tests build their paths from.
class RecoveryExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A sibling of the storage folder "root", not a child of it: a destination inside the storage
    // root is refused, so the ordinary exports need a place outside.
    out_ = tmp_.path() / "out";
    fs::create_directories(out_);
    ::chmod(out_.c_str(), 0700);
  }
  pimo::test::FakeEnvironment env_;

  // A storage root at version 57 with `blob_count` referenced blobs and its
  // recovery point; answers the set's id.
  std::string make_set(int blob_count = 3) {
    storage_ = pimo::test::make_older_storage_root(tmp_.path() / "root", 57, blob_count, 300);
    auto conn = pimo::db::Connection::open(storage_.database);
    EXPECT_TRUE(conn);
    EXPECT_TRUE(mb::create_recovery_point(**conn, storage_.database, 57, 58));
    backup_ = storage_.root / "mail-migration-backups";
    const auto sets = pimo::test::recovery_sets_in(backup_);
    // ASSERT cannot be used in a function that returns a string. The failure is recorded and the
    // empty id returned, which a later export refuses as an invalid selection.
    if (sets.empty()) ADD_FAILURE() << "no recovery set was made";
    return sets.empty() ? std::string() : sets.front().filename().string();
  }

  // A reply that is not JSON makes parse throw, which gtest reports as a failed test.
  json export_to(const std::string& id, const fs::path& destination) {
    return json::parse(take(pimo_export_mail_recovery_set(storage_.root.c_str(), id.c_str(), destination.c_str())));
  }
  // Runs a real export that is expected to be refused, checks the shape of the refusal and answers
  // its code. If the export succeeds after all, the first check fails and the answer is an empty
  // string, so the caller's comparison fails as well.
  std::string code_of(const std::string& id, const fs::path& destination) {
    auto reply = export_to(id, destination);
    EXPECT_EQ(reply["ok"], false) << reply.dump();
    EXPECT_TRUE(reply["data"].is_null());
    return reply["error"].is_object() ? reply["error"].value("message", "") : "";
  }

  pimo::test::TempDir tmp_;
  pimo::test::OlderStorageRoot storage_;
  fs::path backup_;
  fs::path out_;
};

// ---- The package ---------------------------------------------------------------------

TEST_F(RecoveryExportTest, PackageHoldsTheSetStoredPrivateAndDatedInOrder) {
  const std::string id = make_set(3);
  const fs::path set = backup_ / id;
  const fs::path destination = out_ / "mail.pimo-recovery.zip";
  // Taken before the export, to show at the end that reading the set added and removed nothing in
  // it.
  const auto set_before = entries_in(set);
  const std::string reply = take(pimo_export_mail_recovery_set(storage_.root.c_str(), id.c_str(), destination.c_str()));

  // The reply: compact, keys in byte order, the published file's size and
  // digest with the manifest's numbers.
  const std::string digest = pimo::test::file_sha256(destination);
  EXPECT_EQ(reply, R"({"data":{"archiveBytes":)" + std::to_string(fs::file_size(destination)) +
                       R"(,"archiveSha256":")" + digest + R"(","criticalBlobCount":3,"recoverySetId":")" + id +
                       R"(","sourceSchemaVersion":57},"error":null,"ok":true})");
  EXPECT_EQ(mode_of(destination), 0600u);
  EXPECT_EQ(entries_in(out_), std::vector<std::string>{"mail.pimo-recovery.zip"}) << "no temporary file is left";

  // The package lists blobs in the order of their digests, whatever order the storage fixture made
  // them in.
  std::vector<std::string> blobs = storage_.blobs;
  std::sort(blobs.begin(), blobs.end());
  std::vector<std::string> names = {"manifest.json", "database.sqlite3"};
  // Two levels of folders from the digest's first four characters: a digest starting "abcd" is
  // expected at blobs/ab/cd/ followed by the whole digest.
  for (const auto& d : blobs) names.push_back("blobs/" + d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d);
  names.push_back("README.txt");

  const Package package = read_package(destination);
  EXPECT_EQ(package.comment_length, 0u);
  ASSERT_EQ(package.central.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const CentralEntry& e = package.central[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.name, names[i]);
    EXPECT_EQ(e.method, ZIP_CM_STORE);
    EXPECT_EQ(e.made_by_system, ZIP_OPSYS_UNIX);
    // Octal 0100600 is a regular file (0100000) that its owner alone may read and write (0600).
    EXPECT_EQ(e.external >> 16, 0100600u);
    EXPECT_EQ(e.dos_time, 0u);
    // A DOS date packs the years since 1980 from bit 9, the month from bit 5 and the day from bit
    // 0: 0x21 is year 0, month 1, day 1. A fixed date is one condition for two exports of a set
    // having the same bytes, as checked at the end.
    EXPECT_EQ(e.dos_date, 0x21u) << "1980-01-01";
    EXPECT_EQ(e.flags & 1u, 0u) << "not encrypted";
    EXPECT_EQ(e.comment_length, 0u);
  }
  // Contents follow the same order as the names: 0 is the manifest, 1 the database, blobs start at
  // 2 and the README closes the list. With three blobs they sit at 2 to 4 and the README at 5.
  ASSERT_EQ(package.contents.size(), names.size());
  EXPECT_EQ(package.contents[0].second, read_file(set / "manifest.json"));
  EXPECT_EQ(package.contents[1].second, read_file(set / "database.sqlite3"));
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    // A blob is named by the SHA-256 of its bytes, so hashing the content proves both that it is
    // intact and that it stands under the right name.
    EXPECT_EQ(pimo::blob_store::sha256_hex(package.contents[2 + i].second), blobs[i]);
  }
  EXPECT_EQ(package.contents.back().second, kReadme);
  EXPECT_EQ(kReadme.size(), 208u);

  // The set is only read, and a second export gives the same bytes.
  EXPECT_EQ(entries_in(set), set_before);
  EXPECT_TRUE(mb::inspect_recovery_set(set));
  const fs::path again = out_ / "again.zip";
  EXPECT_EQ(export_to(id, again)["ok"], true);
  EXPECT_EQ(pimo::test::file_sha256(again), digest);
}

TEST_F(RecoveryExportTest, SetWithoutBlobsGivesThreeEntries) {
  const std::string id = make_set(0);
  const fs::path destination = out_ / "empty.zip";
  auto reply = export_to(id, destination);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["data"]["criticalBlobCount"], 0);
  EXPECT_EQ(reply["data"]["archiveBytes"], fs::file_size(destination));
  std::vector<std::string> names;
  // The loop binds to a member of the returned Package, which keeps the whole temporary alive
  // until the loop ends. An accessor returning a reference would not give that guarantee before
  // C++23.
  for (const auto& e : read_package(destination).central) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"manifest.json", "database.sqlite3", "README.txt"}));
}

// ---- Refusals ----------------------------------------------------------------------------

TEST_F(RecoveryExportTest, MalformedIdsAreRefusedBeforeAnyFileIsTouched) {
  // A real set exists next to the malformed ids, so a refusal cannot be put down to an empty
  // backup folder.
  const std::string id = make_set(1);
  const auto backup_before = entries_in(backup_);
  // The list covers path separators and "..", a character outside the accepted ones (dot, space, a
  // two-byte UTF-8 letter), a wrong or incomplete prefix, and the empty id. The last one is 8 +
  // 185 = 193 bytes, one more than the longest accepted id.
  for (const std::string& bad : {std::string("backup-v../x"), std::string("backup-v/../../etc"),
                                std::string("backup-v.x"), id + "/manifest.json", std::string("backup-"),
                                std::string("Backup-v000057"), std::string("backup-v 1"), std::string("backup-v\xc3\xa9"),
                                std::string(""), std::string("backup-v") + std::string(185, 'a')}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(code_of(bad, out_ / "p.zip"), "MIGRATION_BACKUP_SELECTION_INVALID");
  }
  // Even where there is no storage at all.
  EXPECT_EQ(take(pimo_export_mail_recovery_set("/nonexistent-root", "backup-v../x", "/nonexistent/p.zip")),
            R"({"data":null,"error":{"message":"MIGRATION_BACKUP_SELECTION_INVALID"},"ok":false})");
  EXPECT_EQ(entries_in(backup_), backup_before);
  EXPECT_TRUE(entries_in(out_).empty());

  // 8 and 192 bytes pass the id check; no such set fails in the inspection.
  EXPECT_EQ(code_of("backup-v", out_ / "p.zip"), "MIGRATION_BACKUP_SET_INSPECTION_FAILED");
  // 8 + 184 = 192 bytes, the longest id that gets past the check.
  EXPECT_EQ(code_of("backup-v" + std::string(184, 'a'), out_ / "p.zip"), "MIGRATION_BACKUP_SET_INSPECTION_FAILED");
  EXPECT_TRUE(entries_in(out_).empty());
}

// The cases share one folder tree, prepared once. They run one after another and none may leave a
// trace, so comparing the listings once after the loop is enough.
TEST_F(RecoveryExportTest, DestinationsThatAreNoSafeNewFileAreRefused) {
  const std::string id = make_set(1);
  fs::create_directories(out_ / "folder");
  write_file(out_ / "plain", "not a folder", 0600);
  write_file(out_ / "kept", "someone else's file", 0600);
  fs::create_symlink(out_ / "kept", out_ / "link.zip");
  fs::create_directory_symlink(backup_, out_ / "to-backups");
  fs::create_directory_symlink(backup_ / id, out_ / "to-set");
  const auto out_before = entries_in(out_);
  const auto backup_before = entries_in(backup_);
  const auto set_before = entries_in(backup_ / id);

  // The code tells which rule refused the path. The links "to-backups" and "to-set" and the path
  // through ".." reach the backup folder under another spelling, so the check has to work on the
  // resolved folder; comparing the text of the paths would let them through.
  const struct {
    fs::path destination;
    std::string code;
  } cases[] = {
      {"", "MIGRATION_BACKUP_EXPORT_DESTINATION_INVALID"},
      {out_.string() + "/", "MIGRATION_BACKUP_EXPORT_DESTINATION_INVALID"},
      {out_ / "missing" / "p.zip", "MIGRATION_BACKUP_EXPORT_PARENT_INVALID"},
      {out_ / "plain" / "p.zip", "MIGRATION_BACKUP_EXPORT_PARENT_INVALID"},
      {backup_ / "p.zip", "MIGRATION_BACKUP_EXPORT_DESTINATION_UNSAFE"},
      {backup_ / id / "p.zip", "MIGRATION_BACKUP_EXPORT_DESTINATION_UNSAFE"},
      {backup_ / id / "blobs" / "p.zip", "MIGRATION_BACKUP_EXPORT_DESTINATION_UNSAFE"},
      {out_ / "to-backups" / "p.zip", "MIGRATION_BACKUP_EXPORT_DESTINATION_UNSAFE"},
      {out_ / "to-set" / "p.zip", "MIGRATION_BACKUP_EXPORT_DESTINATION_UNSAFE"},
      {backup_ / ".." / "mail-migration-backups" / "p.zip", "MIGRATION_BACKUP_EXPORT_DESTINATION_UNSAFE"},
      {out_ / "folder", "MIGRATION_BACKUP_EXPORT_TARGET_INVALID"},
      {out_ / "link.zip", "MIGRATION_BACKUP_EXPORT_TARGET_INVALID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    EXPECT_EQ(code_of(id, c.destination), c.code);
  }
  EXPECT_EQ(entries_in(out_), out_before);
  EXPECT_EQ(entries_in(backup_), backup_before);
  EXPECT_EQ(entries_in(backup_ / id), set_before);
  EXPECT_EQ(read_file(out_ / "kept"), "someone else's file");
  EXPECT_TRUE(fs::is_symlink(out_ / "link.zip"));

  // A sibling whose name merely begins like the storage root is not inside it.
  const fs::path sibling = storage_.root.string() + "-elsewhere";
  // "root-elsewhere" starts with the text "root", so a plain string prefix test would wrongly
  // refuse it. The comparison must go by whole path components.
  fs::create_directories(sibling);
  EXPECT_EQ(export_to(id, sibling / "p.zip")["ok"], true);
}

TEST_F(RecoveryExportTest, LiveDatabaseIsNeverReplacedByAPackage) {
  const std::string id = make_set(1);
  const std::string before = pimo::test::file_sha256(storage_.database);
  // The link gives the live database a second name in a folder that is otherwise allowed, so the
  // path alone reveals nothing; the file's identity has to be compared. Having several links is no
  // reason in itself: ExistingRegularFileIsReplacedAsAWhole replaces a file that has two.
  fs::create_hard_link(storage_.database, out_ / "same-file.zip");
  for (const fs::path& destination : {storage_.database, out_ / "same-file.zip"}) {
    SCOPED_TRACE(destination);
    EXPECT_EQ(code_of(id, destination), "MIGRATION_BACKUP_EXPORT_DESTINATION_UNSAFE");
  }
  EXPECT_EQ(pimo::test::file_sha256(storage_.database), before);
  EXPECT_EQ(entries_in(out_), std::vector<std::string>{"same-file.zip"});
}

// The storage root's other files are the core's too: the account store and
// the blob store must never be replaced by a package either, nor may a new
// file appear in the root.
TEST_F(RecoveryExportTest, NoFileOfTheStorageRootIsReplacedByAPackage) {
  const std::string id = make_set(2);
  const fs::path accounts = storage_.root / "account_store.json";
  write_file(accounts, "{}", 0600);
  const fs::path blob = pimo::blob_store::fanout_path(storage_.root / "blobs", storage_.blobs[0]);
  const std::string blob_before = read_file(blob);
  fs::create_hard_link(accounts, out_ / "accounts-link.zip");
  // Taken after the account store and the link are in place, so a difference later can come from
  // the exports alone.
  const auto root_before = entries_in(storage_.root);

  // Two existing files of the root, two new names inside it, and an outside name that leads to a
  // file of the root.
  for (const fs::path& destination : {accounts, blob, storage_.root / "p.zip", storage_.root / "blobs" / "p.zip",
                                      out_ / "accounts-link.zip"}) {
    SCOPED_TRACE(destination);
    EXPECT_EQ(code_of(id, destination), "MIGRATION_BACKUP_EXPORT_DESTINATION_UNSAFE");
  }
  EXPECT_EQ(read_file(accounts), "{}");
  EXPECT_EQ(read_file(blob), blob_before);
  EXPECT_EQ(entries_in(storage_.root), root_before);
  EXPECT_EQ(entries_in(out_), std::vector<std::string>{"accounts-link.zip"});
}

// Temporaries left by a killed export go with the next export into the same
// folder, but only those of a process that is gone and that nobody has
// touched for a while; never one a live process may still be writing.
TEST_F(RecoveryExportTest, LeftoversOfGoneExportersAreRemovedBeforeTheNextExport) {
  const std::string id = make_set(1);
  // Yields a process id that no longer belongs to a running process. The child leaves through
  // _exit, so it runs none of the test program's exit handlers and flushes no copied buffers. The
  // waitpid below is needed because an unreaped child still counts as existing.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  // Writes the file, moves its modification time back by an hour if it should look old, and
  // returns the name so that the list below can be built from the calls.
  auto leftover = [&](const std::string& name, bool old) {
    write_file(out_ / name, "half a package", 0600);
    if (old) fs::last_write_time(out_ / name, fs::last_write_time(out_ / name) - std::chrono::hours(1));
    return name;
  };
  // Must match the form export_temporary_name gives: prefix, process id, 16 hex digits, ".tmp". If
  // that form changes, the cleanup would no longer recognise these files.
  auto named = [](pid_t pid, const std::string& rest) {
    return ".pimo-recovery-export-" + std::to_string(pid) + "-" + rest + ".tmp";
  };
  // The one file that meets both conditions, a dead writer and an old time, and so the one missing
  // from the expected listing.
  leftover(named(gone, "0000000000000001"), true);
  const std::vector<std::string> kept = {
      leftover(named(gone, "0000000000000002"), false),        // recent: its writer may be a moment away
      leftover(named(::getppid(), "0000000000000003"), true),  // a live process
      leftover(named(::getpid(), "0000000000000004"), true),   // this process
      leftover(".pimo-recovery-export-someone-1.tmp", true),   // not our naming
      leftover("notes-" + std::to_string(gone) + "-1.tmp", true),
  };

  ASSERT_EQ(export_to(id, out_ / "p.zip")["ok"], true);
  std::vector<std::string> expected = kept;
  expected.push_back("p.zip");
  std::sort(expected.begin(), expected.end());
  auto present = entries_in(out_);
  std::sort(present.begin(), present.end());
  // The exact listing also shows that the new export left no temporary of its own.
  EXPECT_EQ(present, expected);
}

TEST_F(RecoveryExportTest, BackupFolderMustExistAndBePrivate) {
  const std::string id = make_set(1);
  ::chmod(backup_.c_str(), 0755);
  // The folder is readable by others at this point. Its mode is put back right after, so the next
  // refusal has a different cause.
  EXPECT_EQ(code_of(id, out_ / "p.zip"), "MIGRATION_BACKUP_SET_NOT_PRIVATE");
  ::chmod(backup_.c_str(), 0700);
  // A root without a backup folder: the export must report that, not answer with an empty package.
  const fs::path other = tmp_.path() / "other-root";
  fs::create_directories(other);
  EXPECT_EQ(take(pimo_export_mail_recovery_set(other.c_str(), id.c_str(), (out_ / "p.zip").c_str())),
            R"({"data":null,"error":{"message":"MIGRATION_BACKUP_SET_INSPECTION_FAILED"},"ok":false})");
  EXPECT_TRUE(entries_in(out_).empty());
}

TEST_F(RecoveryExportTest, SetThatFailsInspectionIsNotExported) {
  const std::string id = make_set(2);
  std::vector<std::string> blobs = storage_.blobs;
  // The manifest still names this blob, so the inspection notices the gap, and its own code
  // reaches the caller unchanged.
  fs::remove(pimo::blob_store::fanout_path(backup_ / id / "blobs", blobs[1]));
  EXPECT_EQ(code_of(id, out_ / "p.zip"), "MIGRATION_BACKUP_BLOB_MISSING");
  EXPECT_TRUE(entries_in(out_).empty());
}

// ---- Publishing -------------------------------------------------------------------------------

TEST_F(RecoveryExportTest, ExistingRegularFileIsReplacedAsAWhole) {
  const std::string id = make_set(1);
  const fs::path destination = out_ / "p.zip";
  write_file(destination, "an older package", 0644);
  fs::create_hard_link(destination, out_ / "older-name");
  auto reply = export_to(id, destination);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["data"]["archiveSha256"], pimo::test::file_sha256(destination));
  // The old file had 0644. The mode comes from the new file that takes over the name, not from the
  // one it replaces.
  EXPECT_EQ(mode_of(destination), 0600u);
  // A rename, not a rewrite: the old file lives on under its other name.
  EXPECT_EQ(read_file(out_ / "older-name"), "an older package");
  EXPECT_EQ(entries_in(out_), (std::vector<std::string>{"older-name", "p.zip"}));
}

TEST_F(RecoveryExportTest, RelativeDestinationLandsInTheWorkingFolder) {
  const std::string id = make_set(1);
  const fs::path cwd = fs::current_path();
  fs::current_path(out_);
  auto reply = export_to(id, "relative.zip");
  // The working folder belongs to the whole process. It is restored before the ASSERT, because a
  // failing ASSERT leaves the test at once and later tests would then run inside out_.
  fs::current_path(cwd);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(entries_in(out_), std::vector<std::string>{"relative.zip"});
}

TEST_F(RecoveryExportTest, TakenTemporaryNameIsNeitherUsedNorRemoved) {
  const std::string id = make_set(1);
  // With a constant draw the export arrives at exactly the name that is computed and occupied
  // below.
  env_.set_random([] { return std::uint64_t{0x0123456789abcdef}; });
  const std::string name = backup::export_temporary_name();
  // The draw is written as 16 hex digits, keeping the leading zero.
  EXPECT_EQ(name, ".pimo-recovery-export-" + std::to_string(::getpid()) + "-0123456789abcdef.tmp");
  write_file(out_ / name, "not ours", 0600);
  EXPECT_EQ(code_of(id, out_ / "p.zip"), "MIGRATION_BACKUP_EXPORT_CREATE_FAILED");
  EXPECT_EQ(read_file(out_ / name), "not ours");
  // The file survives twice over: the cleanup of leftovers passes by names with this process's id,
  // and the failed export must not delete a file it did not create.
  EXPECT_EQ(entries_in(out_), std::vector<std::string>{name});
}

TEST_F(RecoveryExportTest, FailureAfterTheTemporaryFileRemovesIt) {
  // A name one byte past the system's limit: the package is written in full
  // under the temporary name and cannot be renamed onto it.
  const std::string id = make_set(1);
  EXPECT_EQ(code_of(id, out_ / std::string(256, 'p')), "MIGRATION_BACKUP_EXPORT_PUBLISH_FAILED");
  EXPECT_TRUE(entries_in(out_).empty());
}

TEST_F(RecoveryExportTest, FailedPackageNeverReachesTheDestination) {
  // Past the inspection a file of the set that is no longer private stops the
  // package before the rename: the existing destination stays as it was.
  const std::string id = make_set(2);
  const fs::path set = backup_ / id;
  // Inspected while the set is still sound. The manifest is then handed straight to
  // export_recovery_set, so the change of mode below meets the packaging step and not the
  // inspection.
  auto manifest = mb::inspect_recovery_set(set);
  ASSERT_TRUE(manifest);
  const fs::path destination = out_ / "p.zip";
  write_file(destination, "previous", 0600);
  const fs::path temporary = out_ / backup::export_temporary_name();
  // Sorted as in the package, so blobs[1] comes after the manifest, the database and the first
  // blob.
  const std::vector<std::string> blobs = [&] {
    auto b = storage_.blobs;
    std::sort(b.begin(), b.end());
    return b;
  }();
  ::chmod(pimo::blob_store::fanout_path(set / "blobs", blobs[1]).c_str(), 0640);
  auto report = backup::export_recovery_set(temporary, set, destination, out_, id, *manifest);
  EXPECT_EQ(report.error(), "MIGRATION_BACKUP_FILE_NOT_PRIVATE");
  EXPECT_EQ(read_file(destination), "previous");
  EXPECT_EQ(mode_of(temporary), 0600u) << "the caller removes the temporary file";

  // A file that changes after it was added fails the copy, not the package's
  // bytes.
  ::chmod(pimo::blob_store::fanout_path(set / "blobs", blobs[1]).c_str(), 0600);
  // The failed export left this file behind, and O_EXCL below refuses a name that exists.
  fs::remove(temporary);
  const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  {
    // Both blocks write through the same descriptor in turn. The braces end the first archive
    // before the second one opens on it, and the descriptor is closed once at the end.
    auto archive = backup::RecoveryArchive::open(fd);
    ASSERT_TRUE(archive);
    const fs::path growing = tmp_.path() / "growing";
    write_file(growing, "0123456789", 0600);
    ASSERT_TRUE(backup::add_archive_file(*archive, growing, "growing"));
    write_file(growing, "0123456789 and more", 0600);
    // Adding succeeded because the bytes are copied when the archive is finished. The file had 10
    // bytes when it was added and has 19 now, so the copy no longer fits what was recorded.
    EXPECT_EQ(backup::finish_archive(*archive).error(), "MIGRATION_BACKUP_EXPORT_WRITE_FAILED");
  }
  {
    auto archive = backup::RecoveryArchive::open(fd);
    ASSERT_TRUE(archive);
    const fs::path vanishing = tmp_.path() / "vanishing";
    write_file(vanishing, "soon gone", 0600);
    ASSERT_TRUE(backup::add_archive_file(*archive, vanishing, "vanishing"));
    fs::remove(vanishing);
    // The source is opened by its path at finish time, so one that has disappeared since it was
    // added fails there with a code of its own.
    EXPECT_EQ(backup::finish_archive(*archive).error(), "MIGRATION_BACKUP_EXPORT_SOURCE_OPEN_FAILED");
  }
  ::close(fd);
}

// The package is hashed as it is written. A file entry whose CRC-32 is known
// up front gets its final header at once; without it, or with a CRC-32 that
// does not match the bytes, libzip's second header differs from the hashed
// one, so no digest is claimed (the export then reads the file again), and
// the package itself stays sound either way.
TEST_F(RecoveryExportTest, PackageIsHashedAsItIsWrittenOnlyWhenEveryHeaderWasFinal) {
  const fs::path source = tmp_.path() / "source";
  const std::string bytes = "entry bytes " + std::string(100000, 'x');
  write_file(source, bytes, 0600);
  const std::uint32_t crc = mb::text_crc32(bytes);
  struct Case {
    std::string name;
    std::optional<std::uint32_t> crc;
    bool hashed_while_written;
  };
  // Flipping the lowest bit guarantees a CRC-32 that differs from the right one.
  const std::vector<Case> cases = {
      {"known CRC-32", crc, true},
      {"no CRC-32", std::nullopt, false},
      {"wrong CRC-32", crc ^ 1u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path package_path = out_ / (c.name + ".zip");
    const int fd = ::open(package_path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // Declared outside the block because it is compared with the file after the archive is gone
    // and the descriptor closed.
    std::optional<mb::FileDigest> digest;
    {
      auto archive = backup::RecoveryArchive::open(fd);
      ASSERT_TRUE(archive);
      ASSERT_TRUE(backup::add_archive_file(*archive, source, "first", c.crc));
      // The second entry has the right CRC-32 in each case, so a missing digest comes from the
      // first entry: one header that was not final is enough to withhold the digest of the whole
      // package.
      ASSERT_TRUE(backup::add_archive_file(*archive, source, "second", crc));
      ASSERT_TRUE(backup::add_archive_text(*archive, "constant text", "README.txt"));
      EXPECT_FALSE(backup::written_digest(*archive)) << "not before the archive is finished";
      ASSERT_TRUE(backup::finish_archive(*archive));
      digest = backup::written_digest(*archive);
    }
    ::close(fd);
    EXPECT_EQ(digest.has_value(), c.hashed_while_written);
    if (digest) {
      EXPECT_EQ(digest->sha256, pimo::test::file_sha256(package_path));
      EXPECT_EQ(digest->size, fs::file_size(package_path));
    }
    // Read back in each case, because a withheld digest must not mean a damaged package.
    const Package package = read_package(package_path);
    ASSERT_EQ(package.contents.size(), 3u);
    EXPECT_EQ(package.contents[0].second, bytes);
    EXPECT_EQ(package.contents[1].second, bytes);
    EXPECT_EQ(package.contents[2].second, "constant text");
  }
}

// The exported package's reported digest and size are those of the file, for
// a set with many blobs too (each entry hashed in turn).
TEST_F(RecoveryExportTest, ReportedDigestIsTheDigestOfThePublishedFile) {
  const std::string id = make_set(12);
  const fs::path destination = out_ / "many.zip";
  auto reply = export_to(id, destination);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["data"]["archiveSha256"], pimo::test::file_sha256(destination));
  EXPECT_EQ(reply["data"]["archiveBytes"], fs::file_size(destination));
  // 12 blobs plus manifest, database and README.
  EXPECT_EQ(read_package(destination).contents.size(), 15u);
}

TEST_F(RecoveryExportTest, ExportWaitsForTheBackupLock) {
  const std::string id = make_set(1);
  auto lock = mb::acquire_backup_lock(backup_);
  ASSERT_TRUE(lock);
  // The export runs on a thread of its own, since it blocks until the lock is released. From here
  // to lock->close() the checks must not be ASSERTs: leaving early would destroy the future first,
  // which waits for the export, while the export waits for a lock not yet released.
  auto running = std::async(std::launch::async, [&] { return export_to(id, out_ / "p.zip"); });
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_TRUE(entries_in(out_).empty()) << "nothing is written while a recovery point holds the lock";
  // Has to come before get(), which would otherwise wait forever.
  lock->close();
  EXPECT_EQ(running.get()["ok"], true);
}

TEST_F(RecoveryExportTest, MissingArgumentsAnswerInsideTheEnvelope) {
  for (const std::string& reply : {take(pimo_export_mail_recovery_set(nullptr, nullptr, nullptr)),
                                  take(pimo_export_mail_recovery_set("/r", "backup-v1", nullptr))}) {
    auto j = json::parse(reply);
    EXPECT_EQ(j["ok"], false);
    // Pins the prefix and not one particular code; what matters is that null arguments get an
    // ordinary error reply.
    EXPECT_TRUE(j["error"]["message"].get<std::string>().starts_with("MIGRATION_BACKUP_")) << reply;
  }
}

}  // namespace
