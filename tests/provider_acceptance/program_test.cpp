// The headless audit as an operator runs it: `pimo-core-cli ROOT
// provider-acceptance -` with the request on standard input, on a store with
// a custom account on the peers' Dovecot, added and synced through the
// bridge. Each audit is a process of its own (a process makes one snapshot).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/credential_store.h"
#include "core/storage_paths.h"
#include "support/bridge_client.h"
#include "support/files.h"
#include "support/peers.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"
#include "test_paths.h"

extern char** environ;

namespace pimo::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

json soak_request(std::uint64_t expected, bool require_diagnostics = false) {
  return {{"schemaVersion", 1},
          {"operation", "soakHealth"},
          {"soakPolicy", {{"expectedAccountCount", expected}, {"requireRuntimeDiagnostics", require_diagnostics}}}};
}

struct Finished {
  int status = -1;  // the exit code, or 128 + the signal
  std::string out;
  json document;
};

class AuditProgramTest : public PeersTest {
 protected:
  void SetUp() override {
    PeersTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string keyring = "test.pimo.audit" + std::to_string(::getpid());
    ::setenv("PIMO_KEYCHAIN_NAMESPACE", keyring.c_str(), 1);
    storage_paths::reset_for_tests();
    credential_store::set_for_tests(nullptr);
    root_ = tmp_.path() / "root";
    temp_ = tmp_.path() / "tmp";
    fs::create_directories(temp_);
    CoreOnRoot core(root_.string());
    ASSERT_EQ(core.init_failure(), "");
    const PeerUser user = peers().add_user("audit" + std::to_string(::getpid()));
    auto added = call(core.core, "account.add", peers().custom_account(user));
    ASSERT_EQ(added["ok"], true) << added.dump();
    account_ = added["data"]["accountId"];
    auto refreshed = call(core.core, "mail.refresh", {{"accountId", account_}});
    ASSERT_EQ(refreshed["ok"], true) << refreshed.dump();
    // The application installs the runtime configuration before the core
    // first runs.
    write_file(root_ / "config.toml", "", 0600);
  }

  // Starts the audit on `root` with `request` on standard input and the
  // test's own TMPDIR.
  pid_t start(const std::string& request, const fs::path& root) {
    const fs::path in = tmp_.path() / ("request" + std::to_string(runs_));
    out_ = tmp_.path() / ("out" + std::to_string(runs_++));
    write_file(in, request);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env_text = {"TMPDIR=" + temp_.string()};
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("TMPDIR=")) env_text.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string cli = PIMO_CLI_PATH, root_text = root.string(), op = "provider-acceptance", dash = "-";
    char* argv[] = {cli.data(), root_text.data(), op.data(), dash.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  Finished finish(pid_t pid) {
    int raw = 0;
    EXPECT_EQ(::waitpid(pid, &raw, 0), pid);
    Finished f;
    f.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    f.out = read_file(out_);
    f.document = json::parse(f.out, nullptr, false);
    return f;
  }

  Finished audit(const json& request, const fs::path& root) {
    return finish(start(request.is_string() ? request.get<std::string>() : request.dump(), root));
  }
  Finished audit(const json& request) { return audit(request, root_); }

  // A copy of the live store (the core is gone, so it is quiet).
  fs::path copy_of_store(const std::string& name) {
    const fs::path copy = tmp_.path() / name;
    fs::copy(root_, copy, fs::copy_options::recursive);
    return copy;
  }

  void expect_no_snapshot_left() {
    for (const auto& entry : fs::directory_iterator(temp_))
      EXPECT_FALSE(entry.path().filename().string().starts_with("pimo-provider-audit-")) << entry.path();
  }

  // A document that names no account, store or secret.
  void expect_private(const Finished& f) {
    EXPECT_EQ(f.out.find(account_), std::string::npos);
    EXPECT_EQ(f.out.find(root_.string()), std::string::npos);
    EXPECT_EQ(f.out.find(temp_.string()), std::string::npos);
  }

  TempDir tmp_;
  fs::path root_;
  fs::path temp_;
  fs::path out_;
  int runs_ = 0;
  std::string account_;
};

TEST_F(AuditProgramTest, SoakHealthOfTheSyncedStoreAndItsExpectations) {
  const std::vector<std::string> live_files = {"mail_cache.db", "account_store.json", "config.toml"};
  std::vector<std::string> before;
  for (const auto& f : live_files) before.push_back(read_file(root_ / f));

  Finished equal = audit(soak_request(1));
  ASSERT_EQ(equal.status, 0) << equal.out;
  ASSERT_TRUE(equal.document.is_object()) << equal.out;
  EXPECT_EQ(equal.out.back(), '\n');
  EXPECT_EQ(equal.out.rfind("{\n  \"capturedAtUnixMs\": ", 0), 0u);
  EXPECT_EQ(equal.document["ok"], true);
  EXPECT_EQ(equal.document["result"], "equal");
  EXPECT_EQ(equal.document["scope"], "all_accounts_soak_health");
  EXPECT_EQ(equal.document["snapshotMode"], "sqlite_online_backup");
  EXPECT_EQ(equal.document["health"]["accountCount"], 1);
  EXPECT_EQ(equal.document["health"]["imapAccountCount"], 1);
  EXPECT_EQ(equal.document["health"]["staleSyncAccountCount"], 0);
  EXPECT_EQ(equal.document["health"]["databaseIntegrityOk"], true);
  EXPECT_EQ(equal.document["diagnostics"]["scope"], "currentInvocation");
  expect_private(equal);
  expect_no_snapshot_left();

  Finished mismatch = audit(soak_request(2));
  ASSERT_EQ(mismatch.status, 2) << mismatch.out;
  EXPECT_EQ(mismatch.document["ok"], true);
  EXPECT_EQ(mismatch.document["result"], "mismatch");
  EXPECT_EQ(mismatch.document["health"]["accountExpectationMatched"], false);
  EXPECT_EQ(mismatch.document["health"]["thresholdsMatched"], true);
  expect_no_snapshot_left();

  for (std::size_t i = 0; i < live_files.size(); ++i) EXPECT_EQ(read_file(root_ / live_files[i]), before[i]) << live_files[i];
}

TEST_F(AuditProgramTest, RefusalsAndRunFailures) {
  struct Case {
    std::string name;
    json request;
    fs::path root;
    int status;
    std::string code;
  };
  const fs::path no_accounts = copy_of_store("no-accounts");
  fs::remove(no_accounts / "account_store.json");
  const fs::path linked = copy_of_store("linked");
  fs::rename(linked / "config.toml", linked / "real.toml");
  fs::create_symlink(linked / "real.toml", linked / "config.toml");
  write_file(tmp_.path() / "plain-file", "x");
  json blank_id = soak_request(1);
  blank_id["accountId"] = "";
  const std::vector<Case> cases = {
      {"empty", json(""), root_, 64, "REQUEST_JSON_INVALID"},
      {"array", json("[1]"), root_, 64, "REQUEST_JSON_INVALID"},
      {"blank id", blank_id, root_, 64, "SOAK_ACCOUNT_SELECTOR_INVALID"},
      {"root is a file", soak_request(1), tmp_.path() / "plain-file", 1, "STORAGE_ROOT_INVALID"},
      {"no account store", soak_request(1), no_accounts, 1, "STORAGE_FILE_MISSING"},
      {"linked config", soak_request(1), linked, 1, "STORAGE_FILE_NOT_REGULAR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Finished f = audit(c.request, c.root);
    EXPECT_EQ(f.status, c.status) << f.out;
    ASSERT_TRUE(f.document.is_object()) << f.out;
    EXPECT_EQ(f.document["errorCode"], c.code);
    EXPECT_EQ(f.document["ok"], false);
    EXPECT_EQ(f.document["retryable"], false);
    EXPECT_EQ(f.document["schemaVersion"], 1);
    // A refused request carries no capture; a failed run carries its own.
    EXPECT_EQ(f.document.size(), c.status == 64 ? 5u : 6u);
    if (c.status == 1) EXPECT_EQ(f.document["diagnostics"]["scope"], "currentInvocation");
    expect_no_snapshot_left();
  }
}

TEST_F(AuditProgramTest, PlantedFaultsFailTheVerdictNotTheRun) {
  const fs::path violated = copy_of_store("violated");
  {
    auto db = open_file_db(violated / "mail_cache.db");
    ASSERT_TRUE(exec_sql(db.get(),
                         "PRAGMA foreign_keys=OFF; INSERT INTO mail_attachments (attachment_id, message_id, thread_id,"
                         " account_id, filename) VALUES ('att', 'no-such-message', 't', 'a', 'f');"));
  }
  Finished fk = audit(soak_request(1), violated);
  ASSERT_EQ(fk.status, 2) << fk.out;
  EXPECT_EQ(fk.document["result"], "mismatch");
  EXPECT_EQ(fk.document["health"]["foreignKeyViolationCount"], 1);
  EXPECT_EQ(fk.document["health"]["thresholdsMatched"], true);
  EXPECT_EQ(fk.document["health"]["accountExpectationMatched"], true);

  const fs::path bare = copy_of_store("bare");
  fs::remove(bare / "sync_runtime_diagnostics.json");
  Finished required = audit(soak_request(1, true), bare);
  ASSERT_EQ(required.status, 2) << required.out;
  EXPECT_EQ(required.document["health"]["runtimeDiagnosticsAvailable"], false);
  EXPECT_EQ(required.document["health"]["thresholdsMatched"], false);
  Finished not_required = audit(soak_request(1, false), bare);
  EXPECT_EQ(not_required.status, 0) << not_required.out;
  expect_no_snapshot_left();
}

// A live database large enough that copying it takes a while.
void pad(const fs::path& database) {
  auto db = open_file_db(database);
  ASSERT_TRUE(exec_sql(db.get(),
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                       "INSERT INTO invoice_system_kv (k, v, updated_at_ms) "
                       "SELECT 'pad-' || i, hex(randomblob(100000)), 0 FROM n;"));
}

TEST_F(AuditProgramTest, AWriterDuringTheCopyStillGivesASoundSnapshot) {
  const fs::path busy = copy_of_store("busy");
  pad(busy / "mail_cache.db");
  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::thread writer([&] {
    auto db = open_file_db(busy / "mail_cache.db");
    for (int i = 0; i < 30 && !stop; ++i) {
      if (exec_sql(db.get(), "INSERT OR REPLACE INTO invoice_system_kv (k, v, updated_at_ms) VALUES ('w', '" +
                                 std::to_string(i) + "', 0);"))
        ++commits;
      std::this_thread::sleep_for(10ms);
    }
  });
  Finished f = audit(soak_request(1), busy);
  stop = true;
  writer.join();
  EXPECT_GT(commits.load(), 0);
  ASSERT_EQ(f.status, 0) << f.out;
  EXPECT_EQ(f.document["health"]["databaseIntegrityOk"], true);
  expect_no_snapshot_left();
}

TEST_F(AuditProgramTest, AnInterruptRemovesTheCopyAndEndsWith130) {
  const fs::path big = copy_of_store("big");
  pad(big / "mail_cache.db");
  const pid_t pid = start(soak_request(1).dump(), big);
  // The copy's database appears after the clean-up is armed.
  bool copying = false;
  for (auto until = std::chrono::steady_clock::now() + 20s; !copying && std::chrono::steady_clock::now() < until;) {
    for (const auto& entry : fs::directory_iterator(temp_))
      if (entry.path().filename().string().starts_with("pimo-provider-audit-") &&
          fs::exists(entry.path() / "mail_cache.db"))
        copying = true;
    if (!copying) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(copying);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  Finished f = finish(pid);
  EXPECT_EQ(f.status, 130) << f.out;
  expect_no_snapshot_left();
}

}  // namespace
}  // namespace pimo::test
