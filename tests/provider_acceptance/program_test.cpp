// The headless audit as an operator runs it: `pimo-core-cli ROOT
// provider-acceptance -` with the request on standard input, on a store with
// a custom account on the peers' Dovecot, added and synced through the
// bridge. Each audit is a process of its own (a process makes one snapshot).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/credential_store.h"
#include "core/storage_paths.h"
#include "support/audit_process.h"
#include "support/bridge_client.h"
#include "support/files.h"
#include "support/imap_criteria_proxy.h"
#include "support/peers.h"
#include "support/schema_support.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace pimo::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Builds a soak health request that carries no account selector, since this operation covers the
// whole store: the refusal test adds a blank accountId to this same request and gets
// SOAK_ACCOUNT_SELECTOR_INVALID. The expected account count is what the verdict is judged against,
// so on the fixture's one-account store 1 gives "equal" and 2 gives "mismatch".
json soak_request(std::uint64_t expected, bool require_diagnostics = false) {
  return {{"schemaVersion", 1},
          {"operation", "soakHealth"},
          {"soakPolicy", {{"expectedAccountCount", expected}, {"requireRuntimeDiagnostics", require_diagnostics}}}};
}

using Finished = AuditRun;

// Gives each test a new server user and a live store in root_ that holds one custom account. The
// store is synced while the mailbox is still empty, so mail that a test appends later is on the
// server but not in root_ until sync_live_store runs. Tests that need a damaged or altered store
// usually change a copy from copy_of_store and audit that instead of root_.
class AuditProgramTest : public PeersTest {
 protected:
  void SetUp() override {
    PeersTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so the failure has to
    // be looked for here. Without this check the code below would go on to use peers that did not
    // start.
    if (HasFatalFailure()) return;
    // The process id in the keyring name and in the user name keeps test processes that run at the
    // same time from sharing keychain items or mailboxes. The name is put in the environment
    // before the storage paths are reset and before the core starts, so that neither works with an
    // earlier value.
    const std::string keyring = "test.pimo.audit" + std::to_string(::getpid());
    ::setenv("PIMO_KEYCHAIN_NAMESPACE", keyring.c_str(), 1);
    storage_paths::reset_for_tests();
    credential_store::set_for_tests(nullptr);
    root_ = tmp_.path() / "root";
    // The core lives only as long as this function. By the time a test body starts it has been
    // destroyed, which is what lets copy_of_store copy the files of a store at rest.
    CoreOnRoot core(root_.string());
    ASSERT_EQ(core.init_failure(), "");
    user_ = peers().add_user("audit" + std::to_string(::getpid()));
    auto added = call(core.core, "account.add", peers().custom_account(user_));
    ASSERT_EQ(added["ok"], true) << added.dump();
    account_ = added["data"]["accountId"];
    auto refreshed = call(core.core, "mail.refresh", {{"accountId", account_}});
    ASSERT_EQ(refreshed["ok"], true) << refreshed.dump();
    // The application installs the runtime configuration before the core
    // first runs.
    write_file(root_ / "config.toml", "", 0600);
  }

  // start and finish are separate for the test that has to act on the audit while it runs, since
  // it needs the process id to send a signal. The other tests go through audit, which waits for
  // the result.
  pid_t start(const std::string& request, const fs::path& root) { return process_.start(request, root); }
  Finished finish(pid_t pid) { return process_.finish(pid); }
  Finished audit(const json& request, const fs::path& root) { return process_.run(request, root); }
  Finished audit(const json& request) { return audit(request, root_); }

  // One sync pass of the live store, through a core of its own.
  void sync_live_store() {
    // The function returns void because the ASSERT macros leave with a plain return. A failure
    // here ends only this helper: it is recorded against the test, but the caller goes on with a
    // store that was not synced.
    CoreOnRoot core(root_.string());
    ASSERT_EQ(core.init_failure(), "");
    auto refreshed = call(core.core, "mail.refresh", {{"accountId", account_}});
    ASSERT_EQ(refreshed["ok"], true) << refreshed.dump();
  }

  // A copy of the live store (the core is gone, so it is quiet).
  fs::path copy_of_store(const std::string& name) {
    // The name must be new within the test, because fs::copy without an overwrite option fails on
    // files that already exist. Two tests may use the same name, as with "relayed", since each
    // fixture object has a temporary directory of its own.
    const fs::path copy = tmp_.path() / name;
    fs::copy(root_, copy, fs::copy_options::recursive);
    return copy;
  }

  void expect_no_snapshot_left() { process_.expect_no_snapshot_left(); }

  // A document that names no account, store or secret.
  void expect_private(const Finished& f) {
    // Searches standard output for the account id, the live store's path and the directory of the
    // audit's temporary files. Standard error is not looked at here, so tests with a claim about
    // it search f.err themselves.
    EXPECT_EQ(f.out.find(account_), std::string::npos);
    EXPECT_EQ(f.out.find(root_.string()), std::string::npos);
    EXPECT_EQ(f.out.find(process_.temp().string()), std::string::npos);
  }

  TempDir tmp_;
  fs::path root_;
  // The initializer reads tmp_, so this member must stay declared after it: members are built in
  // the order of declaration. They are destroyed in reverse, so the process helper goes before the
  // directory it works in.
  AuditProcess process_{tmp_.path() / "runs"};
  std::string account_;
  PeerUser user_;
};

// Merges the operation's fields over the selector, which is either an accountId or an
// accountProvider. update replaces a key that is already there, so a field given in extra wins
// over the same field in selector.
json account_request(const std::string& operation, const json& selector, const json& extra = json::object()) {
  json request = {{"schemaVersion", 1}, {"operation", operation}};
  request.update(selector);
  request.update(extra);
  return request;
}

std::string message_with_subject(const std::string& subject, int n) {
  return "From: sender" + std::to_string(n) + "@example.com\r\nTo: audit@example.com\r\nSubject: " + subject +
         " " + std::to_string(n) + "\r\nMessage-ID: <audit-" + subject + std::to_string(n) +
         "@example.com>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nbody " + std::to_string(n) + "\r\n";
}

TEST_F(AuditProgramTest, SoakHealthOfTheSyncedStoreAndItsExpectations) {
  const std::vector<std::string> live_files = {"mail_cache.db", "account_store.json", "config.toml"};
  std::vector<std::string> before;
  // The contents are kept so that the end of the test can compare them byte for byte. The audit
  // works on a snapshot, so neither the equal run nor the mismatch run may change these three
  // files.
  for (const auto& f : live_files) before.push_back(read_file(root_ / f));

  Finished equal = audit(soak_request(1));
  ASSERT_EQ(equal.status, 0) << equal.out;
  ASSERT_TRUE(equal.document.is_object()) << equal.out;
  EXPECT_EQ(equal.out.back(), '\n');
  // rfind with position 0 matches only at the start, so this pins the layout: indented by two
  // spaces, with the keys in sorted order and the capture time first.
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

  // Status 2 means that the run succeeded but the verdict is negative, so "ok" stays true. The
  // account expectation fails while the thresholds still match, which shows that the two are
  // judged apart and that one of them is enough for a mismatch.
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
  // Each broken store is its own copy with one fault, so an error code can be traced to that
  // fault. In the linked copy the configuration is still present and readable through the link; it
  // is refused because the entry itself is not a regular file.
  const fs::path no_accounts = copy_of_store("no-accounts");
  fs::remove(no_accounts / "account_store.json");
  const fs::path linked = copy_of_store("linked");
  fs::rename(linked / "config.toml", linked / "real.toml");
  fs::create_symlink(linked / "real.toml", linked / "config.toml");
  write_file(tmp_.path() / "plain-file", "x");
  json blank_id = soak_request(1);
  blank_id["accountId"] = "";
  // The cases form two groups. Status 64 is for a request refused for its own content, with the
  // good live root behind it; status 1 is for a valid request whose storage root cannot be used.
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
    // Looking up a key in a json value that is neither an object nor null throws, so the shape is
    // asserted before the members are read. A failed ASSERT leaves the whole test, and the cases
    // after it do not run.
    ASSERT_TRUE(f.document.is_object()) << f.out;
    EXPECT_EQ(f.document["errorCode"], c.code);
    EXPECT_EQ(f.document["ok"], false);
    EXPECT_EQ(f.document["retryable"], false);
    EXPECT_EQ(f.document["schemaVersion"], 1);
    // A refused request carries no capture; a failed run carries its own.
    EXPECT_EQ(f.document.size(), c.status == 64 ? 5u : 6u);
    if (c.status == 1) {
      EXPECT_EQ(f.document["diagnostics"]["scope"], "currentInvocation");
    }
    expect_no_snapshot_left();
  }
}

TEST_F(AuditProgramTest, PlantedFaultsFailTheVerdictNotTheRun) {
  const fs::path violated = copy_of_store("violated");
  {
    // SQLite enforces foreign keys per connection, so switching them off here lets in a row that
    // names a message which does not exist. The connection is closed at the end of this block,
    // before the audit copies the database. The run then reports one violation while the
    // thresholds and the account count still match, so the violation alone turns the verdict.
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
  // Removing a file that is not there is no error, so the copy lacks the diagnostics whether or
  // not the sync wrote them. The two runs on this copy differ only in requireRuntimeDiagnostics:
  // with it the missing file fails the thresholds and gives status 2, without it the same store
  // gives status 0.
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
  // The recursive query yields 1 to 200, and hex doubles the 100,000 random bytes of each row to
  // 200,000 characters, so the table grows by about 40 MB. The two tests that use this need the
  // copy to last long enough for another thread to write, or for a signal to arrive.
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
  // The writer opens its own connection inside the thread and replaces a single row up to 30
  // times, pausing 10 ms after each try, so it is busy for about 300 ms without making the
  // database grow. A write that fails, for example on a lock, is not an error here; only the
  // successful ones are counted.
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
  // The thread is stopped and joined before the ASSERT on the status, because a failed ASSERT
  // returns from the test and destroying a thread that is still joinable ends the program. The
  // commit count then shows that the writer did get writes in, without which the test would prove
  // nothing.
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
  // Polls each millisecond, for at most 20 seconds, until a snapshot directory holds a database
  // file. A signal sent earlier could arrive before there is a copy to remove, and one sent after
  // the audit had finished would test nothing, which is why the store was padded.
  for (auto until = std::chrono::steady_clock::now() + 20s; !copying && std::chrono::steady_clock::now() < until;) {
    for (const auto& entry : fs::directory_iterator(process_.temp()))
      if (entry.path().filename().string().starts_with("pimo-provider-audit-") &&
          fs::exists(entry.path() / "mail_cache.db"))
        copying = true;
    if (!copying) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(copying);
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  Finished f = finish(pid);
  // 130 follows the shell convention of 128 plus the signal number, with SIGINT being 2. finish
  // must come before the check for leftovers, since the clean-up is done only when the process has
  // ended.
  EXPECT_EQ(f.status, 130) << f.out;
  expect_no_snapshot_left();
}

TEST_F(AuditProgramTest, CapabilitiesOfTheServerAndTheFingerprintOfEachRun) {
  const json request = account_request("imapSyncCapabilities", {{"accountId", account_}});
  Finished first = audit(request);
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(first.document["scope"], "imap_sync_capabilities");
  EXPECT_EQ(first.document["result"], "observed");
  EXPECT_EQ(first.document["provider"], "custom");
  EXPECT_EQ(first.document["snapshotMode"], "sqlite_online_backup");
  const json& flags = first.document["capabilities"];
  // The exact size goes with the list of names below: together they catch a flag that was dropped
  // as well as one that was added without being listed here.
  ASSERT_EQ(flags.size(), 9u) << flags.dump();
  for (const char* name : {"imap4rev1", "idle", "uidplus", "moveExtension", "condstore", "enable", "qresync",
                           "qresyncEnableConfirmed", "qresyncUsable"})
    EXPECT_EQ(flags[name], true) << name;
  const std::string fingerprint = first.document["accountFingerprint"];
  EXPECT_EQ(fingerprint.size(), 16u);
  EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos) << fingerprint;
  expect_private(first);
  expect_no_snapshot_left();

  // The provider selector finds the same account, as the store has only one of that kind. Its
  // fingerprint still differs from the first run's, so a fingerprint identifies the account within
  // one document and cannot be used to link two runs.
  Finished second = audit(account_request("imapSyncCapabilities", {{"accountProvider", "custom"}}));
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.document["accountFingerprint"], fingerprint);

  // Taken away last, because the first run expects the full set. Losing QRESYNC must clear both
  // the advertised flag and the usable one, yet leave CONDSTORE, which is an extension of its own,
  // as it was.
  peers().imap_without_capabilities({"QRESYNC"});
  Finished without = audit(request);
  ASSERT_EQ(without.status, 0) << without.out;
  EXPECT_EQ(without.document["capabilities"]["qresync"], false);
  EXPECT_EQ(without.document["capabilities"]["qresyncUsable"], false);
  EXPECT_EQ(without.document["capabilities"]["condstore"], true);
}

TEST_F(AuditProgramTest, CensusCountsEveryFolderByRole) {
  peers().command({{"cmd", "imap_sync_doveadm"}, {"args", {"mailbox", "create", "-u", user_.name, "Projects"}}});
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(peers().imap_append(user_.name, "INBOX", message_with_subject("census", i)));
  ASSERT_TRUE(peers().imap_append(user_.name, "Projects", message_with_subject("project", 1)));

  // The four messages were appended after the fixture's sync, so a sum of 3 for the inbox can only
  // come from the server and not from the local store. Of the seven selectable mailboxes one is
  // the inbox and one, Projects, has the role "other"; the remaining five fall under other roles.
  Finished plain = audit(account_request("mailboxCensus", {{"accountId", account_}}));
  ASSERT_EQ(plain.status, 0) << plain.out;
  EXPECT_EQ(plain.document["scope"], "imap_mailbox_census");
  EXPECT_EQ(plain.document["result"], "observed");
  EXPECT_FALSE(plain.document.contains("refresh"));
  const json& census = plain.document["census"];
  EXPECT_EQ(census["selectableMailboxCount"], 7) << census.dump();
  EXPECT_EQ(census["roles"]["inbox"]["statusMessageSum"], 3) << census.dump();
  EXPECT_EQ(census["roles"]["inbox"]["mailboxCount"], 1);
  EXPECT_EQ(census["roles"]["other"]["mailboxCount"], 1);
  EXPECT_EQ(census["roles"]["other"]["statusMessageSum"], 1);
  EXPECT_EQ(census["statusMismatchOperationalMailboxCount"], 0);
  expect_private(plain);
  expect_no_snapshot_left();

  // The plain census did not bring the live store up to date, so this refresh still finds the
  // three inbox messages to add. It takes one incremental round and no page of history.
  Finished refreshed = audit(account_request("mailboxCensus", {{"accountId", account_}}, {{"refreshFirst", true}}));
  ASSERT_EQ(refreshed.status, 0) << refreshed.out;
  EXPECT_EQ(refreshed.document["refresh"]["incrementalRounds"], 1) << refreshed.out;
  EXPECT_EQ(refreshed.document["refresh"]["historicalPages"], 0);
  EXPECT_GE(refreshed.document["refresh"]["added"], 3);

  // Two tracked rows of one name, in different letter case: one mailbox.
  {
    // This changes the live store itself and not a copy, so it has to stay at the end of the test.
    // IMAP treats the name INBOX without regard to letter case, so the extra row must leave the
    // count at 7 and not raise it to 8.
    auto db = open_file_db(root_ / "mail_cache.db");
    auto inserted = exec_sql(db.get(),
             "INSERT INTO imap_mailbox_state (account_id, mailbox, logical_folder, uidvalidity, last_sync_ms)"
             " SELECT account_id, 'Inbox', logical_folder, uidvalidity, last_sync_ms - 1 FROM imap_mailbox_state"
             " WHERE mailbox = 'INBOX'");
    ASSERT_TRUE(inserted) << inserted.error();
  }
  Finished doubled = audit(account_request("mailboxCensus", {{"accountId", account_}}));
  ASSERT_EQ(doubled.status, 0) << doubled.out;
  EXPECT_EQ(doubled.document["census"]["selectableMailboxCount"], 7) << doubled.out;
}

TEST_F(AuditProgramTest, ProviderSearchPagesToTheExpectedThreads) {
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(peers().imap_append(user_.name, "INBOX", message_with_subject("pages", i)));
  const json selector = {{"accountId", account_}};
  struct Case {
    std::string name;
    json extra;
    int status;
    std::string result_or_code;
  };
  // Five hits at two to a page need three pages (2 + 2 + 1), which is what the "minimum" case
  // checks. With maxPages at 2 the search stops after four hits, and the run then fails with
  // status 1 and an error code: an incomplete search gives no verdict, not even a mismatch.
  const std::vector<Case> cases = {
      {"exact", {{"expectedVisibleThreadCount", 5}}, 0, "equal"},
      {"wrong count", {{"expectedVisibleThreadCount", 4}}, 2, "mismatch"},
      {"minimum", {{"minimumVisibleThreadCount", 5}, {"pageLimit", 2}}, 0, "equal"},
      {"page limit", {{"expectedVisibleThreadCount", 5}, {"pageLimit", 2}, {"maxPages", 2}}, 1,
       "SEARCH_PAGE_LIMIT_REACHED"},
      // The hits are not in the store yet: the search adds them to the copy.
      {"new projection required", {{"expectedVisibleThreadCount", 5}, {"requireNewProjection", true}}, 0, "equal"},
  };
  // Each case searches a fresh snapshot of the live store. What one search adds to its copy is
  // gone with that copy, so the last case still finds its hits to be new although four searches
  // for them ran before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json extra = c.extra;
    extra["searchQuery"] = "subject:pages";
    // Logins are compared as a difference, because the fixture's own sync and the earlier cases
    // have already logged in as this user.
    const int logins_before = peers().imap_logins(user_.name);
    Finished f = audit(account_request("search", selector, extra));
    ASSERT_EQ(f.status, c.status) << f.out;
    // One login for the run: all its pages share one session.
    if (c.status != 1) {
      EXPECT_EQ(peers().imap_logins(user_.name) - logins_before, 1);
    }
    // The check is tied to the case by its name, so renaming the case in the table would silently
    // drop it.
    if (c.name == "minimum") {
      EXPECT_GE(f.document["search"]["pages"], 3);
    }
    if (c.status == 1) {
      EXPECT_EQ(f.document["errorCode"], c.result_or_code);
      EXPECT_EQ(f.document["retryable"], false);
    } else {
      EXPECT_EQ(f.document["result"], c.result_or_code);
      EXPECT_EQ(f.document["search"]["visibleThreadCount"], 5);
      EXPECT_EQ(f.document["search"]["providerComplete"], true);
    }
    expect_private(f);
    EXPECT_EQ(f.out.find("subject:pages"), std::string::npos);
    EXPECT_EQ(f.err.find("subject:pages"), std::string::npos);
    expect_no_snapshot_left();
  }

  // Once the store holds every hit, a search that must add one does not pass.
  sync_live_store();
  const json required = {{"searchQuery", "subject:pages"}, {"expectedVisibleThreadCount", 5}, {"requireNewProjection", true}};
  // All five threads are found and the count matches, but they were already in the store, so no
  // new projection is made and that alone gives status 2. The same request without
  // requireNewProjection passes, and it reports newProjectionMatched as true because nothing was
  // asked of it.
  Finished synced = audit(account_request("search", selector, required));
  ASSERT_EQ(synced.status, 2) << synced.out;
  EXPECT_EQ(synced.document["result"], "mismatch");
  EXPECT_EQ(synced.document["search"]["visibleThreadCount"], 5);
  EXPECT_EQ(synced.document["search"]["expectationMatched"], true);
  EXPECT_EQ(synced.document["search"]["newMessageProjections"], 0);
  EXPECT_EQ(synced.document["search"]["newProjectionMatched"], false);
  json not_required = required;
  not_required.erase("requireNewProjection");
  Finished plain = audit(account_request("search", selector, not_required));
  ASSERT_EQ(plain.status, 0) << plain.out;
  EXPECT_EQ(plain.document["search"]["newProjectionMatched"], true);
}

// Gives the date in UTC as YYYY-MM-DD, the form that the after: term of the search takes. The ten
// characters and the closing zero fit in the buffer, and gmtime_r writes to the caller's tm
// instead of shared static storage.
std::string days_ago(int days) {
  const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::days(days));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &tm);
  return out;
}

// Every member named `key` of the stored accounts set to `value`.
void set_stored(json& node, const std::string& key, const json& value) {
  // Walks the tree and writes through references, so the document passed in is changed in place.
  // Only a plain value is replaced: an object or array that has the name is searched further
  // instead. A name that does not occur changes nothing, which lets the callers try both spellings
  // of the port.
  if (node.is_object()) {
    for (auto& [name, member] : node.items()) {
      if (name == key && !member.is_object() && !member.is_array()) member = value;
      else set_stored(member, key, value);
    }
  } else if (node.is_array()) {
    for (auto& member : node) set_stored(member, key, value);
  }
}

TEST_F(AuditProgramTest, AServerThatIgnoresTextualCriteriaIsSearchedByHeadersOnTheFirstPage) {
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(peers().imap_append(user_.name, "INBOX", message_with_subject("pages", i)));
  // This message does not match the query. A server that ignores the subject returns it along with
  // the other five, so the expected count of 5 is met only if the audit filters by the headers
  // itself.
  ASSERT_TRUE(peers().imap_append(user_.name, "INBOX", message_with_subject("other", 1)));
  const auto certs = fs::path(peers().ca_file()).parent_path().string();
  ImapCriteriaProxy proxy(certs, peers().imap_tls_port());
  const fs::path relayed = copy_of_store("relayed");
  json store = json::parse(read_file(relayed / "account_store.json"));
  const std::string before = store.dump();
  set_stored(store, "imap_port", proxy.port());
  set_stored(store, "imapPort", proxy.port());
  // Guards against a test that passes for the wrong reason: if neither spelling of the port were
  // in the file, the audit would connect to the server directly and bypass the proxy.
  ASSERT_NE(store.dump(), before) << "no IMAP port in the account store";
  write_file(relayed / "account_store.json", store.dump(), 0600);

  // The header matching needs a date bound; two to a page, so later pages
  // carry a header-mode cursor.
  const json extra = {{"searchQuery", "subject:pages after:" + days_ago(30)},
                      {"expectedVisibleThreadCount", 5},
                      {"pageLimit", 2}};
  // The messages carry an old Date header and yet fall within the last 30 days, because IMAP's
  // SINCE compares the date on which the server received a message, not its header.
  Finished f = audit(account_request("search", {{"accountId", account_}}, extra), relayed);
  ASSERT_EQ(f.status, 0) << f.out << f.err;
  EXPECT_EQ(f.document["result"], "equal");
  EXPECT_EQ(f.document["search"]["visibleThreadCount"], 5);
  EXPECT_GE(f.document["search"]["pages"], 3);
  // The first page asked the server for the subject (ignored), then again
  // for the date alone; every later page for the date alone.
  const auto searches = proxy.searches();
  std::size_t textual = 0, dated = 0;
  for (const auto& line : searches) {
    if (line.find("SUBJECT") != std::string::npos) ++textual;
    // The text matched has SINCE directly after SEARCH, so a search that opens with the subject is
    // counted only as textual. The expected minimum of three dated searches goes with the three
    // pages that five hits at two to a page need.
    if (line.find("UID SEARCH SINCE ") != std::string::npos) ++dated;
  }
  EXPECT_GE(textual, 1u);
  EXPECT_GE(dated, 3u);
  // The list's size stands for "not found", and the second condition in the loop keeps the first
  // match from being overwritten. If there were no dated search the check below would have nothing
  // to look at; the count of dated searches above covers that case.
  std::size_t first_dated = searches.size();
  for (std::size_t i = 0; i < searches.size(); ++i)
    if (searches[i].find("UID SEARCH SINCE ") != std::string::npos && first_dated == searches.size()) first_dated = i;
  for (std::size_t i = first_dated; i < searches.size(); ++i)
    EXPECT_EQ(searches[i].find("SUBJECT"), std::string::npos) << "a later page left header mode: " << searches[i];
  expect_no_snapshot_left();
}

// A server that drops the run's session between two pages: the next page
// logs in again and the run ends as it would have.
TEST_F(AuditProgramTest, ASessionTheServerDropsMidRunIsOpenedAgain) {
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(peers().imap_append(user_.name, "INBOX", message_with_subject("pages", i)));
  const auto certs = fs::path(peers().ca_file()).parent_path().string();
  ImapCriteriaProxy proxy(certs, peers().imap_tls_port(), false);
  const fs::path relayed = copy_of_store("relayed");
  json store = json::parse(read_file(relayed / "account_store.json"));
  set_stored(store, "imap_port", proxy.port());
  set_stored(store, "imapPort", proxy.port());
  write_file(relayed / "account_store.json", store.dump(), 0600);

  // The drop is set up before the audit starts, and ended_sessions confirms afterwards that it
  // took place. Two logins are then expected, one for the first session and one for its
  // replacement, where the undisturbed search test expects a single one.
  proxy.end_next_session_after_a_page();
  const int logins_before = peers().imap_logins(user_.name);
  const json extra = {{"searchQuery", "subject:pages"}, {"expectedVisibleThreadCount", 5}, {"pageLimit", 2}};
  Finished f = audit(account_request("search", {{"accountId", account_}}, extra), relayed);
  ASSERT_EQ(f.status, 0) << f.out << f.err;
  EXPECT_EQ(f.document["result"], "equal");
  EXPECT_EQ(f.document["search"]["visibleThreadCount"], 5);
  EXPECT_GE(f.document["search"]["pages"], 3);
  EXPECT_EQ(proxy.ended_sessions(), 1);
  EXPECT_EQ(peers().imap_logins(user_.name) - logins_before, 2);
  expect_no_snapshot_left();
}

TEST_F(AuditProgramTest, AccountSelectionAndProviderGates) {
  const fs::path two = copy_of_store("two-accounts");
  {
    // The second account is added to the copy only, and the core is closed at the end of the block
    // before the audit reads the store. The selector "custom" thus matches two accounts there and
    // is ambiguous, while in root_ it would match one.
    CoreOnRoot core(two.string());
    ASSERT_EQ(core.init_failure(), "");
    auto added = call(core.core, "account.add", peers().custom_account(peers().add_user("second" + std::to_string(::getpid()))));
    ASSERT_EQ(added["ok"], true) << added.dump();
  }
  struct Case {
    std::string name;
    json request;
    fs::path root;
    std::string code;
  };
  const json missing = {{"accountId", "no-such-account"}};
  // The missing id is tried with three operations, which must agree on one code. The search asks
  // for 0 threads, a count that an empty result would meet, so a run that went on without an
  // account could not pass for a mismatch here.
  const std::vector<Case> cases = {
      {"two custom", account_request("imapSyncCapabilities", {{"accountProvider", "custom"}}), two,
       "ACCOUNT_SELECTOR_AMBIGUOUS"},
      {"no qq", account_request("mailboxCensus", {{"accountProvider", "qq"}}), root_, "ACCOUNT_NOT_FOUND"},
      {"missing id, search", account_request("search", missing, {{"searchQuery", "x"}, {"expectedVisibleThreadCount", 0}}), root_, "ACCOUNT_NOT_FOUND"},
      {"missing id, census", account_request("mailboxCensus", missing), root_, "ACCOUNT_NOT_FOUND"},
      {"missing id, capabilities", account_request("imapSyncCapabilities", missing), root_, "ACCOUNT_NOT_FOUND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Finished f = audit(c.request, c.root);
    EXPECT_EQ(f.status, 1) << f.out;
    EXPECT_EQ(f.document["errorCode"], c.code) << f.out;
    EXPECT_EQ(f.document["retryable"], false);
    expect_no_snapshot_left();
  }
}

// Every "provider" member of the stored accounts set to `provider`.
void set_stored_provider(json& node, const std::string& provider) {
  // Unlike set_stored, this replaces only strings: a "provider" member of another type is searched
  // further, and one that is a number or null stays as it is.
  if (node.is_object()) {
    for (auto& [key, value] : node.items()) {
      if (key == "provider" && value.is_string()) value = provider;
      else set_stored_provider(value, provider);
    }
  } else if (node.is_array()) {
    for (auto& value : node) set_stored_provider(value, provider);
  }
}

TEST_F(AuditProgramTest, ProviderGatesOfTheStoredKind) {
  // Only the stored kind changes; the account id and the rest of the account stay the same, so a
  // difference in outcome comes from the kind. The kind is part of the directory name, which keeps
  // the copies apart.
  auto store_with = [&](const std::string& provider) {
    const fs::path copy = copy_of_store("provider-" + provider);
    json store = json::parse(read_file(copy / "account_store.json"));
    set_stored_provider(store, provider);
    write_file(copy / "account_store.json", store.dump(), 0600);
    return copy;
  };
  const fs::path gmail = store_with("gmail"), microsoft = store_with("microsoft"), unknown = store_with("pigeon");
  const json id = {{"accountId", account_}};
  const json search_extra = {{"searchQuery", "subject:pages"}, {"minimumVisibleThreadCount", 1}};
  struct Case {
    std::string name;
    json request;
    fs::path root;
    std::string code;
  };
  // An account of unknown kind gives two different errors. Selected by its id it is found and then
  // refused as unsupported; selected by the kind "custom" it is passed over, so the result is that
  // no account was found.
  const std::vector<Case> cases = {
      {"gmail census", account_request("mailboxCensus", id), gmail, "MAILBOX_CENSUS_IMAP_REQUIRED"},
      {"gmail capabilities", account_request("imapSyncCapabilities", id), gmail, "IMAP_SYNC_CAPABILITIES_IMAP_REQUIRED"},
      {"microsoft search", account_request("search", id, search_extra), microsoft, "PROVIDER_NOT_CERTIFIABLE"},
      {"unknown kind", account_request("imapSyncCapabilities", id), unknown, "PROVIDER_UNSUPPORTED"},
      {"unknown kind, search", account_request("search", id, search_extra), unknown, "PROVIDER_UNSUPPORTED"},
      {"unknown kind never matches a scan", account_request("mailboxCensus", {{"accountProvider", "custom"}}), unknown,
       "ACCOUNT_NOT_FOUND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Finished f = audit(c.request, c.root);
    EXPECT_EQ(f.status, 1) << f.out;
    EXPECT_EQ(f.document["errorCode"], c.code) << f.out;
    EXPECT_EQ(f.document["retryable"], false);
    expect_no_snapshot_left();
  }
  // A census of a Microsoft account passes its gate and reaches the keychain
  // preflight: the peers' keyring holds no item under that kind's account.
  Finished census = audit(account_request("mailboxCensus", id), microsoft);
  EXPECT_NE(census.document["errorCode"], "MAILBOX_CENSUS_IMAP_REQUIRED") << census.out;
  EXPECT_NE(census.document["errorCode"], "PROVIDER_NOT_CERTIFIABLE") << census.out;
}

TEST_F(AuditProgramTest, ThePeersPasswordIsInNoOutputNorLeftFile) {
  for (const json& request :
       {account_request("imapSyncCapabilities", {{"accountId", account_}}),
        account_request("mailboxCensus", {{"accountId", account_}}, {{"refreshFirst", true}}),
        account_request("search", {{"accountId", account_}}, {{"searchQuery", "anything"}, {"minimumVisibleThreadCount", 1}})}) {
    Finished f = audit(request);
    // A request refused with 64 would make the searches below pass without the password having
    // been in use, so the test first makes sure that each request was accepted.
    EXPECT_NE(f.status, 64) << f.out;
    EXPECT_EQ(f.out.find(user_.password), std::string::npos) << f.out;
    EXPECT_EQ(f.err.find(user_.password), std::string::npos) << f.err;
  }
  // The walk covers the live store and the audit's working directory, as both lie under tmp_.
  // Directories and other entries that are not regular files are skipped because they have no
  // contents to read.
  for (const auto& entry : fs::recursive_directory_iterator(tmp_.path())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(read_file(entry.path()).find(user_.password), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace pimo::test

namespace pimo::test {
namespace {

// Extends the fixture with 30 inbox messages that are already synced, so the server and the live
// store agree when a test begins. A mismatch then comes from the one change that the test makes.
class AuditManifestTest : public AuditProgramTest {
 protected:
  void SetUp() override {
    AuditProgramTest::SetUp();
    if (HasFatalFailure()) return;
    for (int i = 1; i <= 30; ++i)
      ASSERT_TRUE(peers().imap_append(user_.name, "INBOX", message_with_subject("manifest", i)));
    sync_live_store();
  }
  // A copy of the live store changed by `sql` first.
  fs::path changed_copy(const std::string& name, const std::string& sql) {
    // A changed copy leaves root_ as it was, so changes made for separate audits do not add up.
    // EXPECT is used because ASSERT cannot be used in a function that returns a value. The
    // database is closed on return, before the caller audits the path.
    const fs::path copy = copy_of_store(name);
    auto db = open_file_db(copy / "mail_cache.db");
    auto done = exec_sql(db.get(), sql);
    EXPECT_TRUE(done) << done.error();
    return copy;
  }
  std::string inbox_count() {
    auto db = open_file_db(root_ / "mail_cache.db");
    return query_value(db.get(), "SELECT COUNT(*) FROM mail_messages WHERE folder = 'inbox'");
  }
};

bool is_fingerprint(const json& value) {
  // The type is checked first because get throws on a value that is not a string. The length check
  // matters too: an empty string has no character outside the set and would pass the last test on
  // its own.
  return value.is_string() && value.get<std::string>().size() == 16 &&
         value.get<std::string>().find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(AuditManifestTest, TheSyncedInboxIsEqualAndLocalChangesAreMismatches) {
  // No folder is named, and the inbox is what gets certified. No refresh is asked for either, so
  // the document has no "refresh" member and standard error has no progress lines.
  const json request = {{"schemaVersion", 1}, {"accountProvider", "custom"}};
  Finished equal = audit(request);
  ASSERT_EQ(equal.status, 0) << equal.out << equal.err;
  EXPECT_EQ(equal.document["ok"], true);
  EXPECT_EQ(equal.document["result"], "equal");
  EXPECT_EQ(equal.document["scope"], "inbox");
  EXPECT_EQ(equal.document["provider"], "custom");
  EXPECT_EQ(equal.document["snapshotMode"], "sqlite_online_backup");
  EXPECT_EQ(equal.document["diff"]["remoteCount"], 30);
  EXPECT_EQ(equal.document["diff"]["localCount"], 30);
  EXPECT_EQ(equal.document["diff"]["totalMismatches"], 0);
  EXPECT_FALSE(equal.document.contains("refresh"));
  EXPECT_TRUE(is_fingerprint(equal.document["accountFingerprint"])) << equal.document["accountFingerprint"];
  EXPECT_EQ(equal.err.find("refreshProgress"), std::string::npos);
  expect_private(equal);
  expect_no_snapshot_left();
  Finished second = audit(request);
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.document["accountFingerprint"], equal.document["accountFingerprint"]);

  // Ordering by rowid makes both changes hit the same message, each in its own copy. The flag is
  // changed with 1 - starred, so it differs from the server's value whether it was 0 or 1 before.
  const std::string one_row = "(SELECT rowid FROM mail_messages WHERE folder = 'inbox' ORDER BY rowid LIMIT 1)";
  Finished missing = audit(request, changed_copy("missing", "DELETE FROM mail_messages WHERE rowid IN " + one_row));
  ASSERT_EQ(missing.status, 2) << missing.out;
  EXPECT_EQ(missing.document["ok"], true);
  EXPECT_EQ(missing.document["result"], "mismatch");
  EXPECT_EQ(missing.document["diff"]["totalMismatches"], 1);
  ASSERT_EQ(missing.document["diff"]["missingLocalFingerprints"].size(), 1u) << missing.out;
  EXPECT_TRUE(is_fingerprint(missing.document["diff"]["missingLocalFingerprints"][0]));

  Finished starred = audit(request, changed_copy("starred", "UPDATE mail_messages SET starred = 1 - starred WHERE rowid IN " + one_row));
  ASSERT_EQ(starred.status, 2) << starred.out;
  ASSERT_EQ(starred.document["diff"]["fieldMismatches"].size(), 1u) << starred.out;
  EXPECT_EQ(starred.document["diff"]["fieldMismatches"][0]["fields"], json::array({"starred"}));
  EXPECT_TRUE(is_fingerprint(starred.document["diff"]["fieldMismatches"][0]["messageFingerprint"]));

  // The limit cuts the samples, not the count: of three deleted rows one fingerprint is listed,
  // two are reported as omitted (3 - 1), and the total stays 3.
  json sampled = request;
  sampled["sampleLimit"] = 1;
  Finished three = audit(sampled, changed_copy("three", "DELETE FROM mail_messages WHERE rowid IN (SELECT rowid FROM "
                                                        "mail_messages WHERE folder = 'inbox' ORDER BY rowid LIMIT 3)"));
  ASSERT_EQ(three.status, 2) << three.out;
  EXPECT_EQ(three.document["diff"]["totalMismatches"], 3);
  EXPECT_EQ(three.document["diff"]["missingLocalFingerprints"].size(), 1u);
  EXPECT_EQ(three.document["diff"]["omittedSamples"], 2);
  expect_no_snapshot_left();
}

TEST_F(AuditManifestTest, AnExpungeBehindTheClientsBackIsCaughtUpOnlyWithRefreshFirst) {
  auto expunged = peers().command({{"cmd", "imap_sync_doveadm"},
                                   {"args", {"expunge", "-u", user_.name, "mailbox", "INBOX", "uid", "3"}}});
  ASSERT_TRUE(expunged) << expunged.error();
  const json request = {{"schemaVersion", 1}, {"accountId", account_}};
  Finished stale = audit(request);
  // The stale copy ends the run with an error instead of a mismatch, because its checkpoint is
  // behind the server and a comparison would not be of the same state. The error is retryable,
  // unlike the provider and account refusals, since a refresh can cure it, as the next run shows.
  ASSERT_EQ(stale.status, 1) << stale.out;
  EXPECT_EQ(stale.document["errorCode"], "LOCAL_MODSEQ_NOT_CURRENT");
  EXPECT_EQ(stale.document["retryable"], true);
  EXPECT_TRUE(stale.document.contains("diagnostics"));

  json refreshing = request;
  refreshing["refreshFirst"] = true;
  Finished caught_up = audit(refreshing);
  ASSERT_EQ(caught_up.status, 0) << caught_up.out << caught_up.err;
  EXPECT_EQ(caught_up.document["result"], "equal");
  EXPECT_GE(caught_up.document["refresh"]["incrementalRounds"], 1);
  EXPECT_EQ(caught_up.document["refresh"]["deleted"], 1);
  EXPECT_EQ(caught_up.document["diff"]["remoteCount"], 29);
  // The progress lines on standard error, in their phases' order; none
  // names the account or a mailbox.
  std::vector<json> lines;
  std::istringstream err(caught_up.err);
  for (std::string line; std::getline(err, line);) {
    // With exceptions turned off, a line that is not JSON gives a discarded value, which is not an
    // object, so other output on standard error is passed over. For the progress lines, dumping
    // the parsed value again must give the same text, which holds only for compact output with
    // sorted keys.
    auto parsed = json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.value("event", "") == "refreshProgress") {
      EXPECT_EQ(parsed.dump(), line) << "not compact and sorted";
      lines.push_back(parsed);
    }
  }
  // Three phases, each with a started and a completed line, make at least six. The fixed indexes
  // below rely on this check.
  ASSERT_GE(lines.size(), 6u) << caught_up.err;
  EXPECT_EQ(lines[0]["phase"], "incrementalBeforeHistory");
  EXPECT_EQ(lines[0]["status"], "started");
  EXPECT_EQ(lines[0]["ordinal"], 1);
  EXPECT_EQ(lines[0]["schemaVersion"], 1);
  EXPECT_EQ(lines[1]["status"], "completed");
  std::vector<std::string> phases;
  // Collapses neighbouring lines of one phase, so that several rounds or pages count once. A phase
  // that came back after another one would be listed again and fail the comparison with the
  // expected order.
  for (const auto& l : lines)
    if (phases.empty() || phases.back() != l["phase"]) phases.push_back(l["phase"]);
  EXPECT_EQ(phases, (std::vector<std::string>{"incrementalBeforeHistory", "history", "incrementalAfterHistory"}));
  EXPECT_EQ(caught_up.err.find(account_), std::string::npos);
  EXPECT_EQ(caught_up.err.find("INBOX"), std::string::npos);
  // The refresh went to the copy.
  EXPECT_EQ(inbox_count(), "30");
  expect_no_snapshot_left();
}

TEST_F(AuditManifestTest, GatesOfTheStoredProviderAndAMissingAccount) {
  auto store_with = [&](const std::string& provider) {
    const fs::path copy = copy_of_store("manifest-" + provider);
    json store = json::parse(read_file(copy / "account_store.json"));
    set_stored_provider(store, provider);
    write_file(copy / "account_store.json", store.dump(), 0600);
    return copy;
  };
  // The blanks and capitals are deliberate: the cases below expect the Gmail errors for this
  // store, so the kind has to be recognised without regard to either.
  const fs::path microsoft = store_with("microsoft"), gmail = store_with(" GMAIL ");
  const json id = {{"schemaVersion", 1}, {"accountId", account_}};
  json sent_refresh = id;
  sent_refresh["folder"] = "sent";
  sent_refresh["refreshFirst"] = true;
  json inbox_refresh = id;
  inbox_refresh["refreshFirst"] = true;
  struct Case {
    std::string name;
    json request;
    fs::path root;
    std::string code;
  };
  // The two Gmail requests show the order of the checks. The first has both a folder and a refresh
  // that Gmail does not allow, and the scope error wins; the second names no folder and so reaches
  // the refresh error.
  const std::vector<Case> cases = {
      {"microsoft", id, microsoft, "PROVIDER_NOT_CERTIFIABLE"},
      {"gmail sent with refresh", sent_refresh, gmail, "GMAIL_SCOPE_IS_ALWAYS_ALL_MAIL"},
      {"gmail inbox with refresh", inbox_refresh, gmail, "GMAIL_REFRESH_FIRST_UNSUPPORTED"},
      {"missing account", {{"schemaVersion", 1}, {"accountId", "no-such-account"}}, root_, "ACCOUNT_NOT_FOUND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Finished f = audit(c.request, c.root);
    EXPECT_EQ(f.status, 1) << f.out;
    EXPECT_EQ(f.document["errorCode"], c.code) << f.out;
    EXPECT_EQ(f.document["retryable"], false);
    EXPECT_TRUE(f.document.contains("diagnostics"));
    expect_no_snapshot_left();
  }
}

}  // namespace
}  // namespace pimo::test
