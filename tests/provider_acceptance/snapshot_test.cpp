// The audit's private copy of the store: refusals of unusable roots, the
// owner-only folder the process-wide paths point into, one snapshot a
// process, and the send queue counts taken on a copy.
#include "core/provider_acceptance/snapshot.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "core/storage_paths.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace pimo::provider_acceptance {
namespace {

namespace fs = std::filesystem;

using test::mode_of;
using test::read_file;
using test::write_file;

// A live store: a database with the current schema and the two text files.
void make_live_store(const fs::path& root) {
  fs::create_directories(root);
  // A failing ASSERT ends only this helper and not the test that called it. The opened pool is not
  // kept here, so the helper hands no open handle on to the test.
  ASSERT_TRUE(db::open_database(root / "mail_cache.db").has_value());
  write_file(root / "account_store.json", "{}");
  write_file(root / "config.toml", "");
}

// Finds the audit's folders by their name prefix. Directory order is unspecified, so comparing the
// result with a list is reliable only for at most one folder.
std::vector<fs::path> audit_folders(const fs::path& temp) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(temp))
    if (entry.path().filename().string().starts_with("pimo-provider-audit-")) found.push_back(entry.path());
  return found;
}

TEST(AuditSnapshot, UnusableStorageRootsAreRefusedBeforeAnythingIsMade) {
  test::TempDir tmp;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> prepare;
    std::string code;
  };
  // Makes the three required files, empty. Each case then spoils one thing, so the expected code
  // can come only from that. The database need not be a real one, because the refusals rest on
  // what kind of file is there.
  auto whole = [](const fs::path& root) {
    fs::create_directories(root);
    for (const char* f : {"mail_cache.db", "account_store.json", "config.toml"}) write_file(root / f, "");
  };
  // A required file that is absent gives STORAGE_FILE_MISSING, and one that is a folder or a link
  // gives STORAGE_FILE_NOT_REGULAR. The diagnostics file is optional, since a store without one is
  // accepted in the next test, but if something has that name it must be a regular file.
  const std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}, "STORAGE_ROOT_INVALID"},
      {"a file", [](const fs::path& root) { write_file(root, "x"); }, "STORAGE_ROOT_INVALID"},
      {"config link",
       [&](const fs::path& root) {
         whole(root);
         fs::remove(root / "config.toml");
         write_file(root / "real.toml", "");
         // The link leads to a regular file in the same root and is refused all the same, so the
         // check has to look at the link itself and not at its target.
         fs::create_symlink(root / "real.toml", root / "config.toml");
       },
       "STORAGE_FILE_NOT_REGULAR"},
      {"no account store",
       [&](const fs::path& root) {
         whole(root);
         fs::remove(root / "account_store.json");
       },
       "STORAGE_FILE_MISSING"},
      {"database folder",
       [&](const fs::path& root) {
         whole(root);
         // The file has to go first, because a folder cannot be created under a name that is
         // taken.
         fs::remove(root / "mail_cache.db");
         fs::create_directory(root / "mail_cache.db");
       },
       "STORAGE_FILE_NOT_REGULAR"},
      {"diagnostics folder",
       [&](const fs::path& root) {
         whole(root);
         fs::create_directory(root / "sync_runtime_diagnostics.json");
       },
       "STORAGE_FILE_NOT_REGULAR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the folder name, which gives each case a root of its own, and lets
    // "missing" name a path that was never created.
    const fs::path root = tmp.path() / c.name;
    c.prepare(root);
    auto made = DatabaseSnapshot::create(root);
    ASSERT_FALSE(made.has_value());
    // The retry flag is compared too: trying again does not help with an unusable root.
    EXPECT_EQ(made.error(), (AuditFailure{c.code, false}));
  }
}

TEST(AuditSnapshot, OneOwnerOnlyCopyAProcessThatThePathsPointInto) {
  test::TempDir tmp;
  // A temporary folder of this test's own, so that audit_folders counts only what is made here.
  const fs::path temp = tmp.path() / "tmp";
  fs::create_directories(temp);
  ::setenv("TMPDIR", temp.c_str(), 1);
  // The storage paths are shared by the whole process, so they are reset before this test looks at
  // where they point.
  storage_paths::reset_for_tests();
  const fs::path live = tmp.path() / "live";
  make_live_store(live);
  // The bytes are kept to show at the end that taking the snapshot did not write to the live
  // database.
  const std::string live_db = read_file(live / "mail_cache.db");
  {
    // The snapshot lives only in this inner block; leaving it runs the clean-up that the check
    // after the block depends on.
    auto snapshot = DatabaseSnapshot::create(live);
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().code;
    const fs::path root = snapshot->root();
    EXPECT_TRUE(std::regex_match(root.filename().string(), std::regex("pimo-provider-audit-[0-9a-f]{32}")));
    EXPECT_EQ(root.parent_path(), temp);
    // Only the owner may enter the folder (0700) or read and write the copied files (0600), as
    // they hold mail and account data.
    EXPECT_EQ(mode_of(root), 0700u);
    for (const char* f : {"mail_cache.db", "account_store.json", "config.toml"}) EXPECT_EQ(mode_of(root / f), 0600u) << f;
    EXPECT_FALSE(snapshot->diagnostics_present());
    // The live store has no diagnostics, and the copy must not invent an empty file. The
    // process-wide path still points into the copy, so a lookup finds nothing there and does not
    // reach the live store.
    EXPECT_FALSE(fs::exists(root / "sync_runtime_diagnostics.json"));
    EXPECT_EQ(storage_paths::mail_db_path(), root / "mail_cache.db");
    EXPECT_EQ(storage_paths::account_store_path(), root / "account_store.json");
    EXPECT_EQ(storage_paths::sync_runtime_diagnostics_path(), root / "sync_runtime_diagnostics.json");
    EXPECT_EQ(storage_paths::blob_root(), root / "blobs");

    // The clean-up is armed once: a second snapshot leaves nothing behind.
    const fs::path other = tmp.path() / "other";
    // The second store is complete, so its refusal comes from the first snapshot still being in
    // place and not from its files.
    make_live_store(other);
    auto second = DatabaseSnapshot::create(other);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().code, "INTERRUPT_HANDLER_INSTALL_FAILED");
    // The first folder is still there and the failed attempt has left none of its own.
    EXPECT_EQ(audit_folders(temp), std::vector<fs::path>{root});
  }
  EXPECT_TRUE(audit_folders(temp).empty());
  EXPECT_EQ(read_file(live / "mail_cache.db"), live_db);
}

TEST(AuditSnapshot, CopyPrivateFileMakesANewOwnerOnlyFile) {
  test::TempDir tmp;
  write_file(tmp.path() / "source", "content");
  // The third argument is the code the caller wants reported if the copy fails; the refusals below
  // return it unchanged.
  ASSERT_TRUE(copy_private_file(tmp.path() / "source", tmp.path() / "copy", "X_FAILED"));
  EXPECT_EQ(read_file(tmp.path() / "copy"), "content");
  EXPECT_EQ(mode_of(tmp.path() / "copy"), 0600u);
  // Never onto an existing file, never from a link or a missing file.
  EXPECT_EQ(copy_private_file(tmp.path() / "source", tmp.path() / "copy", "X_FAILED").error().code, "X_FAILED");
  fs::create_symlink(tmp.path() / "source", tmp.path() / "link");
  EXPECT_EQ(copy_private_file(tmp.path() / "link", tmp.path() / "c2", "X_FAILED").error().code, "X_FAILED");
  EXPECT_EQ(copy_private_file(tmp.path() / "none", tmp.path() / "c3", "X_FAILED").error().code, "X_FAILED");
  // The refused link must not leave an empty or partial target behind.
  EXPECT_FALSE(fs::exists(tmp.path() / "c2"));
}

TEST(AuditSnapshot, SendQueueCountsAtTheirCutoffs) {
  test::TempDir tmp;
  auto pool = db::open_database(tmp.path() / "mail_cache.db");
  ASSERT_TRUE(pool.has_value());
  auto conn = (*pool)->get();
  ASSERT_TRUE(conn.has_value());
  constexpr std::int64_t now = 1'000'000'000;
  // Queries again on each call, so the same lambda serves for the empty and the filled table. The
  // second time is the cutoff for stale submissions, and the first decides which queued rows are
  // due.
  auto counts = [&] { return send_queue_counts(**conn, now, now - kStaleSubmissionMs); };
  // An empty queue has to give four zeros and not an error.
  EXPECT_EQ(counts().value(), (SendQueueCounts{0, 0, 0, 0}));
  struct Row {
    const char* status;
    const char* stage;
    std::int64_t updated_at;
    std::optional<std::int64_t> next_attempt;
  };
  // Both cutoffs include their own value. With now at 1,000,000,000 the stale cutoff is
  // 999,880,000: the first row sits exactly on it and counts, the second is one millisecond later
  // and does not. A queued row is due at now but not at now + 1, and having no time also makes it
  // due, which gives two due rows and one stale row.
  const std::vector<Row> rows = {
      {"sending", "provider_submitting", now - 120'000, std::nullopt},  // stale
      {"sending", "provider_submitting", now - 119'999, std::nullopt},  // not yet
      {"queued", "queued", now, now},                                   // due now
      {"queued", "queued", now, now + 1},                               // not due
      {"queued", "queued", now, std::nullopt},                          // no time: due
      {"deliveryUnknown", "provider_accepted", now, std::nullopt},
      {"failed", "outcome_unknown", now, std::nullopt},
      {"sent", "sent_copy_pending", now, std::nullopt},
  };
  int n = 0;
  for (const auto& r : rows) {
    // Row numbers make the queue ids distinct (q0, q1 and so on). A row without a next attempt
    // stores NULL, which is the case the "no time" row needs.
    auto inserted = (*conn)->execute(
        "INSERT INTO send_queue (queue_id, account_id, recipient, subject, body, status, created_at_ms, "
        "updated_at_ms, next_attempt_at_ms, delivery_stage) VALUES (?1, 'a', 'r', 's', 'b', ?2, 0, ?3, ?4, ?5)",
        "q" + std::to_string(n++), std::string(r.status), r.updated_at, r.next_attempt, std::string(r.stage));
    ASSERT_TRUE(inserted.has_value()) << inserted.error().message;
  }
  // The due rows account for one 2 and the stale row for one 1; the last three rows make up the
  // other two counts.
  EXPECT_EQ(counts().value(), (SendQueueCounts{2, 2, 1, 1}));
}

}  // namespace
}  // namespace pimo::provider_acceptance
