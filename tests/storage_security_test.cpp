/*
 * Exercises the private-storage functions against real files, folders, links and hard links, and
 * reads permission bits, contents and folder listings back from disk. The fixture gives a test its
 * own scratch folder and a known umask. Objects under test mostly start at 0644 or 0755, so both
 * tightening (to 0600 or 0700) and its absence show. Failures come in two kinds, told apart by the
 * error's refusal flag: a refusal of the object found at the path, and a plain system error. After
 * a refusal the tests also look at the object behind the path, since a correct error alone would
 * not prove that it was left alone.
 */
#include "core/storage_security.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/files.h"

namespace fs = std::filesystem;
namespace ss = pimo::storage_security;
using pimo::test::entries_in;
using pimo::test::mode_of;
using pimo::test::read_file;
using pimo::test::write_file;

namespace {

class StorageSecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under 022 a plain mkdir gives 0777 & ~022 = 0755, so a 0700 found later must come from the
    // code under test, not from the developer's own umask.
    old_umask_ = ::umask(022);
    // The process id keeps parallel test processes apart, and the test name keeps tests of one
    // process apart.
    root_ = fs::temp_directory_path() / ("pimo-ss-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a crashed earlier run may have left a folder of this very name.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // The umask belongs to the whole process, so the saved value goes back afterwards; one test
    // sets it to 0.
    fs::remove_all(root_);
    ::umask(old_umask_);
  }

  fs::path root_;
  mode_t old_umask_ = 0;
};

TEST_F(StorageSecurityTest, DirectoryCreatedPrivateAndExistingTightened) {
  // None of the three levels exists yet. Each must come out 0700, not just the last one.
  auto nested = root_ / "a" / "b" / "c";
  ASSERT_TRUE(ss::ensure_private_directory(nested));
  EXPECT_EQ(mode_of(root_ / "a"), 0700u);
  EXPECT_EQ(mode_of(root_ / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(nested), 0700u);

  // An existing 0755 folder becomes 0700; its existing parent keeps 0755.
  auto parent = root_ / "open";
  // The explicit chmod after each create fixes the starting mode whatever the umask is.
  fs::create_directory(parent);
  ::chmod(parent.c_str(), 0755);
  auto child = parent / "child";
  fs::create_directory(child);
  ::chmod(child.c_str(), 0755);
  ASSERT_TRUE(ss::ensure_private_directory(child));
  EXPECT_EQ(mode_of(child), 0700u);
  EXPECT_EQ(mode_of(parent), 0755u);

  // A trailing separator changes nothing.
  ASSERT_TRUE(ss::ensure_private_directory(root_ / "d/"));
  // The mode is read without the separator, which shows that the folder made is "d" itself.
  EXPECT_EQ(mode_of(root_ / "d"), 0700u);
}

TEST_F(StorageSecurityTest, DirectoryLinkAndOtherObjectsRefused) {
  auto target = root_ / "real";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0755);
  auto link = root_ / "link";
  fs::create_directory_symlink(target, link);

  // With a trailing slash the system resolves the link and reports the real folder behind it, so
  // this spelling would pass a check that merely looks at the path as given.
  for (const fs::path& p : {link, fs::path(link.string() + "/")}) {
    auto r = ss::ensure_private_directory(p);
    ASSERT_FALSE(r) << p;
    EXPECT_TRUE(r.error().refusal);
    EXPECT_EQ(r.error().code, std::errc::invalid_argument);
    // The text quotes the path as the caller wrote it, trailing slash included.
    EXPECT_EQ(r.error().text(), "private storage path " + p.string() + " is not a regular directory");
  }
  EXPECT_EQ(mode_of(target), 0755u) << "the link's target must not be touched";

  // A regular file at the path: the system's "exists" error.
  auto file = root_ / "file";
  write_file(file, "x", 0644);
  auto r = ss::ensure_private_directory(file);
  ASSERT_FALSE(r);
  // Not a refusal: the caller gets the system's own error code, unlike for the link above.
  EXPECT_FALSE(r.error().refusal);
  EXPECT_EQ(r.error().code, std::errc::file_exists);
  EXPECT_EQ(mode_of(file), 0644u);
}

TEST_F(StorageSecurityTest, SecurePrivateFileCases) {
  auto file = root_ / "f";
  write_file(file, "content", 0644);
  ASSERT_TRUE(ss::secure_private_file(file));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(read_file(file), "content");

  // Missing: accepted, nothing created.
  ASSERT_TRUE(ss::secure_private_file(root_ / "missing"));
  EXPECT_FALSE(fs::exists(root_ / "missing"));

  // A link (to a regular file, or dangling) and a folder are refused.
  auto target = root_ / "target";
  write_file(target, "t", 0644);
  fs::create_symlink(target, root_ / "link");
  // Followed, this link leads to nothing and would look like the accepted "missing" case. It has
  // to be refused for being a link.
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  fs::create_directory(root_ / "dir");
  for (const char* name : {"link", "dangling", "dir"}) {
    auto r = ss::secure_private_file(root_ / name);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().refusal);
    EXPECT_EQ(r.error().text(), "private storage path " + (root_ / name).string() + " is not a regular file");
  }
  // A chmod that went through the link would have made the target 0600.
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
}

TEST_F(StorageSecurityTest, CreatePrivateFileIsExclusive) {
  ::umask(0);
  // With the umask at 0 nothing is masked off, so a file opened with 0666 would stay 0666. The
  // 0600 below therefore has to come from the creating call itself.
  auto file = root_ / "new";
  auto created = ss::create_private_file(file);
  ASSERT_TRUE(created);
  ASSERT_TRUE(ss::write_all(created->get(), "hello"));
  ASSERT_TRUE(created->close());
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(read_file(file), "hello");

  // The second attempt must fail without truncating, so the content is read once more.
  auto again = ss::create_private_file(file);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, std::errc::file_exists);
  EXPECT_EQ(read_file(file), "hello");

  // A dangling link is "something at the path": nothing is created behind it.
  fs::create_symlink(root_ / "behind", root_ / "dangling");
  // Exclusive creation (O_CREAT with O_EXCL) does not follow a link in the last path component,
  // dangling or not.
  auto through = ss::create_private_file(root_ / "dangling");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().code, std::errc::file_exists);
  EXPECT_FALSE(fs::exists(root_ / "behind"));
}

TEST_F(StorageSecurityTest, DatabaseFileCreatedWithPrivateParents) {
  auto db = root_ / "x" / "y" / "mail_cache.db";
  ASSERT_TRUE(ss::ensure_private_database_file(db));
  EXPECT_EQ(mode_of(root_ / "x"), 0700u);
  EXPECT_EQ(mode_of(root_ / "x" / "y"), 0700u);
  EXPECT_EQ(mode_of(db), 0600u);
  // SQLite accepts a zero-length file as a new, empty database, so creating the file ahead with
  // the right mode is enough.
  EXPECT_EQ(fs::file_size(db), 0u);

  // An existing parent keeps its mode; an existing file is tightened, not
  // truncated.
  auto open_dir = root_ / "shared";
  fs::create_directory(open_dir);
  ::chmod(open_dir.c_str(), 0755);
  write_file(open_dir / "mail_cache.db", "data", 0644);
  ASSERT_TRUE(ss::ensure_private_database_file(open_dir / "mail_cache.db"));
  // Differs from ensure_private_directory, which sets an existing folder given to it to 0700. Here
  // the folder is merely the parent and may be shared with others.
  EXPECT_EQ(mode_of(open_dir), 0755u);
  EXPECT_EQ(mode_of(open_dir / "mail_cache.db"), 0600u);
  EXPECT_EQ(read_file(open_dir / "mail_cache.db"), "data");
}

TEST_F(StorageSecurityTest, DatabaseFileRefusals) {
  auto empty = ss::ensure_private_database_file("");
  ASSERT_FALSE(empty);
  // The two spaces are right: the empty path stands between them.
  EXPECT_EQ(empty.error().text(), "private storage path  is not a regular database path with a parent");

  // The database file as a link: refused, the target untouched.
  auto target = root_ / "elsewhere.db";
  write_file(target, "theirs", 0644);
  fs::create_symlink(target, root_ / "mail_cache.db");
  auto linked = ss::ensure_private_database_file(root_ / "mail_cache.db");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(), "private storage path " + (root_ / "mail_cache.db").string() + " is not a regular file");
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_EQ(read_file(target), "theirs");

  // The parent folder as a link: refused naming the parent; nothing created.
  fs::create_directory(root_ / "real");
  fs::create_directory_symlink(root_ / "real", root_ / "linkdir");
  auto parent = ss::ensure_private_database_file(root_ / "linkdir" / "mail_cache.db");
  ASSERT_FALSE(parent);
  EXPECT_EQ(parent.error().text(), "private storage path " + (root_ / "linkdir").string() + " is not a regular directory");
  // Looked up under the real folder, because a file created through the link would land there.
  EXPECT_FALSE(fs::exists(root_ / "real" / "mail_cache.db"));
}

TEST_F(StorageSecurityTest, HardLinkedFilesAreRefusedAndLeftUnchanged) {
  // The outside name of the file (another folder of the same file system).
  const fs::path outside = root_ / "outside";
  fs::create_directory(outside);
  // One way of checking a file, with the name that SCOPED_TRACE prints on failure. The lambdas
  // bring calls with different arguments to one signature.
  struct Case {
    const char* name;
    std::function<ss::Result<>(const fs::path&)> check;
  };
  const Case cases[] = {
      {"secure_private_file", [](const fs::path& p) { return ss::secure_private_file(p); }},
      {"ensure_private_database_file", [](const fs::path& p) { return ss::ensure_private_database_file(p); }},
      {"secure_database_family", [](const fs::path& p) { return ss::secure_database_family(p); }},
      {"shared links, not yet private",
       [](const fs::path& p) { return ss::secure_private_file(p, ss::Links::Shared); }},
  };
  // Each round makes both names afresh and removes them at the end, so the next case again starts
  // from a 0644 file with two links.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path theirs = outside / "theirs";
    const fs::path ours = root_ / "mail_cache.db";
    write_file(theirs, "theirs", 0644);
    // Both names now lead to one inode, which holds the mode. Tightening "ours" to 0600 would
    // change "theirs" as well, hence the checks on the other name below.
    fs::create_hard_link(theirs, ours);
    auto refused = c.check(ours);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().refusal);
    EXPECT_EQ(refused.error().text(), "private storage path " + ours.string() + " is not a regular file with a single link");
    EXPECT_EQ(mode_of(theirs), 0644u);
    EXPECT_EQ(read_file(theirs), "theirs");
    fs::remove(ours);
    fs::remove(theirs);
  }

  // A companion of the database family hard-linked elsewhere.
  write_file(root_ / "mail_cache.db", "", 0644);
  write_file(outside / "wal", "", 0644);
  fs::create_hard_link(outside / "wal", root_ / "mail_cache.db-wal");
  auto family = ss::secure_database_family(root_ / "mail_cache.db");
  ASSERT_FALSE(family);
  EXPECT_EQ(family.error().text(),
            "private storage path " + (root_ / "mail_cache.db-wal").string() + " is not a regular file with a single link");
  EXPECT_EQ(mode_of(outside / "wal"), 0644u);

  // Content-addressed files may share their name while installed, when
  // they are already private; they are never changed.
  write_file(outside / "blob", "b", 0600);
  fs::create_hard_link(outside / "blob", root_ / "blob");
  // Same file, two links, mode 0600: accepted with Links::Shared, refused without it. The 0644
  // file in the cases above was refused even with Links::Shared.
  EXPECT_TRUE(ss::secure_private_file(root_ / "blob", ss::Links::Shared));
  EXPECT_FALSE(ss::secure_private_file(root_ / "blob"));
}

TEST_F(StorageSecurityTest, DatabaseFamilyStopsAtLinkedCompanion) {
  auto db = root_ / "mail_cache.db";
  write_file(db, "", 0644);
  write_file(root_ / "mail_cache.db-shm", "", 0644);
  auto target = root_ / "victim";
  write_file(target, "", 0644);
  fs::create_symlink(target, root_ / "mail_cache.db-wal");

  auto r = ss::secure_database_family(db);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "private storage path " + (root_ / "mail_cache.db-wal").string() + " is not a regular file");
  // The three modes show the order of the walk: the database is tightened to 0600, -wal is
  // refused, and -shm, which comes after it, still has 0644.
  EXPECT_EQ(mode_of(db), 0600u);
  EXPECT_EQ(mode_of(root_ / "mail_cache.db-shm"), 0644u) << "stops at the first failure";
  EXPECT_EQ(mode_of(target), 0644u);

  fs::remove(root_ / "mail_cache.db-wal");
  // A missing -wal is no error, so the walk now gets through to -shm.
  ASSERT_TRUE(ss::secure_database_family(db));
  EXPECT_EQ(mode_of(root_ / "mail_cache.db-shm"), 0600u);
}

TEST_F(StorageSecurityTest, AtomicWriteReplacesAndLeavesNoStagingFile) {
  auto file = root_ / "state.json";
  ASSERT_TRUE(ss::write_private_file_atomic(file, "one"));
  EXPECT_EQ(read_file(file), "one");
  EXPECT_EQ(mode_of(file), 0600u);
  ASSERT_TRUE(ss::write_private_file_atomic(file, "two"));
  EXPECT_EQ(read_file(file), "two");
  // Comparing the whole listing catches a leftover staging file whatever its name.
  EXPECT_EQ(entries_in(root_), std::vector<std::string>{"state.json"});

  // A link at the final name is refused; its target and the link stay.
  auto target = root_ / "target";
  write_file(target, "keep", 0644);
  fs::create_symlink(target, root_ / "linked.json");
  auto r = ss::write_private_file_atomic(root_ / "linked.json", "evil");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().refusal);
  EXPECT_EQ(read_file(target), "keep");
  // A rename onto this name would replace the link and leave the target alone, so the target's
  // content is not proof enough; the link must still be there too.
  EXPECT_TRUE(fs::is_symlink(root_ / "linked.json"));
  EXPECT_EQ(entries_in(root_), (std::vector<std::string>{"linked.json", "state.json", "target"}));
}

TEST_F(StorageSecurityTest, StagedFileNoReplaceAndAbandon) {
  auto file = root_ / "blob";
  {
    auto staged = ss::StagedFile::begin(file);
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->write("first"));
    // The staging file lies beside the final name. A rename or hard link cannot cross file
    // systems, so staging elsewhere could make the commit fail.
    EXPECT_TRUE(fs::exists(root_ / staged->staging_name()));
    // Dropped without commit: the staging file goes away.
  }
  EXPECT_TRUE(entries_in(root_).empty());

  auto first = ss::StagedFile::begin(file);
  ASSERT_TRUE(first && first->write("first"));
  ASSERT_TRUE(first->commit(ss::StagedFile::Replace::No));
  // Beginning succeeds although "blob" exists by now; the clash is reported at commit.
  auto second = ss::StagedFile::begin(file);
  ASSERT_TRUE(second && second->write("second"));
  auto r = second->commit(ss::StagedFile::Replace::No);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::errc::file_exists);
  EXPECT_EQ(read_file(file), "first");
  // "second" is still in scope here, so the failed commit itself has removed the staging file, not
  // the destructor.
  EXPECT_EQ(entries_in(root_), std::vector<std::string>{"blob"});

  // A missing folder is the system's error, not created.
  auto missing = ss::StagedFile::begin(root_ / "nope" / "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
}

}  // namespace
