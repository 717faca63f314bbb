#include "core/storage_security.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
namespace ss = pimo::storage_security;

namespace {

class StorageSecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = ::umask(022);
    root_ = fs::temp_directory_path() / ("pimo-ss-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    fs::remove_all(root_);
    ::umask(old_umask_);
  }

  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  static void write(const fs::path& p, const std::string& text, unsigned mode = 0644) {
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(root_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root_;
  mode_t old_umask_ = 0;
};

TEST_F(StorageSecurityTest, DirectoryCreatedPrivateAndExistingTightened) {
  auto nested = root_ / "a" / "b" / "c";
  ASSERT_TRUE(ss::ensure_private_directory(nested));
  EXPECT_EQ(mode_of(root_ / "a"), 0700u);
  EXPECT_EQ(mode_of(root_ / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(nested), 0700u);

  // An existing 0755 folder becomes 0700; its existing parent keeps 0755.
  auto parent = root_ / "open";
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
  EXPECT_EQ(mode_of(root_ / "d"), 0700u);
}

TEST_F(StorageSecurityTest, DirectoryLinkAndOtherObjectsRefused) {
  auto target = root_ / "real";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0755);
  auto link = root_ / "link";
  fs::create_directory_symlink(target, link);

  for (const fs::path& p : {link, fs::path(link.string() + "/")}) {
    auto r = ss::ensure_private_directory(p);
    ASSERT_FALSE(r) << p;
    EXPECT_TRUE(r.error().refusal);
    EXPECT_EQ(r.error().code, std::errc::invalid_argument);
    EXPECT_EQ(r.error().text(), "private storage path " + p.string() + " is not a regular directory");
  }
  EXPECT_EQ(mode_of(target), 0755u) << "the link's target must not be touched";

  // A regular file at the path: the system's "exists" error.
  auto file = root_ / "file";
  write(file, "x");
  auto r = ss::ensure_private_directory(file);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().refusal);
  EXPECT_EQ(r.error().code, std::errc::file_exists);
  EXPECT_EQ(mode_of(file), 0644u);
}

TEST_F(StorageSecurityTest, SecurePrivateFileCases) {
  auto file = root_ / "f";
  write(file, "content", 0644);
  ASSERT_TRUE(ss::secure_private_file(file));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(read(file), "content");

  // Missing: accepted, nothing created.
  ASSERT_TRUE(ss::secure_private_file(root_ / "missing"));
  EXPECT_FALSE(fs::exists(root_ / "missing"));

  // A link (to a regular file, or dangling) and a folder are refused.
  auto target = root_ / "target";
  write(target, "t", 0644);
  fs::create_symlink(target, root_ / "link");
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  fs::create_directory(root_ / "dir");
  for (const char* name : {"link", "dangling", "dir"}) {
    auto r = ss::secure_private_file(root_ / name);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().refusal);
    EXPECT_EQ(r.error().text(), "private storage path " + (root_ / name).string() + " is not a regular file");
  }
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
}

TEST_F(StorageSecurityTest, CreatePrivateFileIsExclusive) {
  ::umask(0);
  auto file = root_ / "new";
  auto created = ss::create_private_file(file);
  ASSERT_TRUE(created);
  ASSERT_TRUE(ss::write_all(created->get(), "hello"));
  ASSERT_TRUE(created->close());
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(read(file), "hello");

  auto again = ss::create_private_file(file);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, std::errc::file_exists);
  EXPECT_EQ(read(file), "hello");

  // A dangling link is "something at the path": nothing is created behind it.
  fs::create_symlink(root_ / "behind", root_ / "dangling");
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
  EXPECT_EQ(fs::file_size(db), 0u);

  // An existing parent keeps its mode; an existing file is tightened, not
  // truncated.
  auto open_dir = root_ / "shared";
  fs::create_directory(open_dir);
  ::chmod(open_dir.c_str(), 0755);
  write(open_dir / "mail_cache.db", "data", 0644);
  ASSERT_TRUE(ss::ensure_private_database_file(open_dir / "mail_cache.db"));
  EXPECT_EQ(mode_of(open_dir), 0755u);
  EXPECT_EQ(mode_of(open_dir / "mail_cache.db"), 0600u);
  EXPECT_EQ(read(open_dir / "mail_cache.db"), "data");
}

TEST_F(StorageSecurityTest, DatabaseFileRefusals) {
  auto empty = ss::ensure_private_database_file("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "private storage path  is not a regular database path with a parent");

  // The database file as a link: refused, the target untouched.
  auto target = root_ / "elsewhere.db";
  write(target, "theirs", 0644);
  fs::create_symlink(target, root_ / "mail_cache.db");
  auto linked = ss::ensure_private_database_file(root_ / "mail_cache.db");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(), "private storage path " + (root_ / "mail_cache.db").string() + " is not a regular file");
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_EQ(read(target), "theirs");

  // The parent folder as a link: refused naming the parent; nothing created.
  fs::create_directory(root_ / "real");
  fs::create_directory_symlink(root_ / "real", root_ / "linkdir");
  auto parent = ss::ensure_private_database_file(root_ / "linkdir" / "mail_cache.db");
  ASSERT_FALSE(parent);
  EXPECT_EQ(parent.error().text(), "private storage path " + (root_ / "linkdir").string() + " is not a regular directory");
  EXPECT_FALSE(fs::exists(root_ / "real" / "mail_cache.db"));
}

TEST_F(StorageSecurityTest, DatabaseFamilyStopsAtLinkedCompanion) {
  auto db = root_ / "mail_cache.db";
  write(db, "", 0644);
  write(root_ / "mail_cache.db-shm", "", 0644);
  auto target = root_ / "victim";
  write(target, "", 0644);
  fs::create_symlink(target, root_ / "mail_cache.db-wal");

  auto r = ss::secure_database_family(db);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "private storage path " + (root_ / "mail_cache.db-wal").string() + " is not a regular file");
  EXPECT_EQ(mode_of(db), 0600u);
  EXPECT_EQ(mode_of(root_ / "mail_cache.db-shm"), 0644u) << "stops at the first failure";
  EXPECT_EQ(mode_of(target), 0644u);

  fs::remove(root_ / "mail_cache.db-wal");
  ASSERT_TRUE(ss::secure_database_family(db));
  EXPECT_EQ(mode_of(root_ / "mail_cache.db-shm"), 0600u);
}

TEST_F(StorageSecurityTest, AtomicWriteReplacesAndLeavesNoStagingFile) {
  auto file = root_ / "state.json";
  ASSERT_TRUE(ss::write_private_file_atomic(file, "one"));
  EXPECT_EQ(read(file), "one");
  EXPECT_EQ(mode_of(file), 0600u);
  ASSERT_TRUE(ss::write_private_file_atomic(file, "two"));
  EXPECT_EQ(read(file), "two");
  EXPECT_EQ(names(), std::vector<std::string>{"state.json"});

  // A link at the final name is refused; its target and the link stay.
  auto target = root_ / "target";
  write(target, "keep", 0644);
  fs::create_symlink(target, root_ / "linked.json");
  auto r = ss::write_private_file_atomic(root_ / "linked.json", "evil");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().refusal);
  EXPECT_EQ(read(target), "keep");
  EXPECT_TRUE(fs::is_symlink(root_ / "linked.json"));
  EXPECT_EQ(names(), (std::vector<std::string>{"linked.json", "state.json", "target"}));
}

TEST_F(StorageSecurityTest, StagedFileNoReplaceAndAbandon) {
  auto file = root_ / "blob";
  {
    auto staged = ss::StagedFile::begin(file);
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->write("first"));
    EXPECT_TRUE(fs::exists(root_ / staged->staging_name()));
    // Dropped without commit: the staging file goes away.
  }
  EXPECT_TRUE(names().empty());

  auto first = ss::StagedFile::begin(file);
  ASSERT_TRUE(first && first->write("first"));
  ASSERT_TRUE(first->commit(ss::StagedFile::Replace::No));
  auto second = ss::StagedFile::begin(file);
  ASSERT_TRUE(second && second->write("second"));
  auto r = second->commit(ss::StagedFile::Replace::No);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::errc::file_exists);
  EXPECT_EQ(read(file), "first");
  EXPECT_EQ(names(), std::vector<std::string>{"blob"});

  // A missing folder is the system's error, not created.
  auto missing = ss::StagedFile::begin(root_ / "nope" / "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
}

}  // namespace
