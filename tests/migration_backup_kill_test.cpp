// A process killed at any moment of a recovery point never leaves a set that
// counts as valid without being whole, and the next start migrates.
//
// Each round starts pimo-core-cli on a storage root whose database is at
// the version before the latest and kills it after a delay spread over the
// time a whole start takes; a start that is not killed must then migrate to
// the latest.
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "core/apple_bridge.h"
#include "core/db_schema.h"
#include "support/recovery_core_fixture.h"
#include "support/recovery_fixture.h"
#include "support/temp_dir.h"
#include "test_paths.h"

extern char** environ;

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Starts `pimo-core-cli ROOT health`; its output goes to `output`.
pid_t start_cli(const fs::path& root, const fs::path& output = "/dev/null") {
  std::vector<std::string> args = {PIMO_CLI_PATH, root.string(), "health"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for the child; true when it exited with 0.
bool wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Puts the older database back in place.
void restore(const fs::path& pristine, const fs::path& database) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(database.string() + suffix);
  fs::copy_file(pristine, database);
  ::chmod(database.c_str(), 0600);
}

// Whether a line of standard output is one of the core's operational log
// lines ("2026-12-30T08:00:00.000Z info target: text").
bool is_log_line(const std::string& line) {
  return line.size() > 25 && line[4] == '-' && line[7] == '-' && line[10] == 'T' && line[23] == 'Z' &&
         line[24] == ' ';
}

// Every listed set is valid; answers how many there are.
std::size_t valid_sets(const fs::path& root) {
  auto reply = json::parse(pimo::apple_bridge::list_mail_recovery_sets(root.string()));
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  for (const auto& set : reply["data"]["recoverySets"]) EXPECT_EQ(set["isValid"], true) << set.dump();
  return reply["data"]["recoverySets"].size();
}

TEST(MigrationBackupKillTest, KilledStartsLeaveNoHalfSetAndTheNextStartMigrates) {
  pimo::test::TempDir tmp;
  // Large enough that the copy takes a while: about 8 MB of rows and 24 blobs.
  auto older = pimo::test::make_older_storage_root(tmp.path() / "root", pimo::db::kLatestSchemaVersion - 1, 24,
                                                   64 * 1024, 8 * 1024 * 1024);
  const fs::path pristine = tmp.path() / "pristine.db";
  fs::copy_file(older.database, pristine);

  // How long a whole start takes.
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_child(start_cli(older.root)));
  const auto whole = std::chrono::steady_clock::now() - begin;
  ASSERT_EQ(pimo::test::user_version_of(older.database), pimo::db::kLatestSchemaVersion);
  ASSERT_EQ(valid_sets(older.root), 1u);

  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    restore(pristine, older.database);
    const pid_t pid = start_cli(older.root);
    std::this_thread::sleep_for(whole * round / kRounds);
    ::kill(pid, SIGKILL);
    wait_child(pid);
    valid_sets(older.root);

    // The next start cleans up and migrates.
    ASSERT_TRUE(wait_child(start_cli(older.root)));
    EXPECT_EQ(pimo::test::user_version_of(older.database), pimo::db::kLatestSchemaVersion);
    EXPECT_LE(valid_sets(older.root), 3u);
    for (const auto& entry : fs::directory_iterator(older.root / "mail-migration-backups")) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".pending-")) << entry.path();
    }
  }
}

// Two starts at once on one older database: one makes the recovery point and
// migrates, the other waits for it and then opens the migrated database.
TEST(MigrationBackupKillTest, TwoStartsAtOnceBothComeUp) {
  pimo::test::TempDir tmp;
  auto older = pimo::test::make_older_storage_root(tmp.path() / "root", pimo::db::kLatestSchemaVersion - 1, 8, 16 * 1024, 1024 * 1024);
  const fs::path pristine = tmp.path() / "pristine.db";
  fs::copy_file(older.database, pristine);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) restore(pristine, older.database);
    const fs::path outputs[] = {tmp.path() / "first.out", tmp.path() / "second.out"};
    const pid_t first = start_cli(older.root, outputs[0]);
    const pid_t second = start_cli(older.root, outputs[1]);
    ASSERT_TRUE(wait_child(first));
    ASSERT_TRUE(wait_child(second));
    for (const auto& output : outputs) {
      // The core version, then the reply to account.list: any reply but a
      // failed core's. The core's operational log (its workers, its
      // metrics) shares standard output and may come first under load, so
      // its lines are passed over.
      std::istringstream lines(pimo::test::read_file(output));
      std::vector<std::string> printed;
      for (std::string line; std::getline(lines, line);) {
        if (!is_log_line(line)) printed.push_back(line);
      }
      ASSERT_EQ(printed.size(), 2u) << pimo::test::read_file(output);
      const std::string& reply = printed[1];
      const json answer = json::parse(reply);
      EXPECT_FALSE(answer["error"].is_object() && answer["error"]["providerCode"] == "CORE_INIT_FAILED") << reply;
    }
    EXPECT_EQ(pimo::test::user_version_of(older.database), pimo::db::kLatestSchemaVersion);
    EXPECT_LE(valid_sets(older.root), 3u);
  }
}

}  // namespace
