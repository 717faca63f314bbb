// Account removal, cleanup retry and cache rebuild through the C bridge, on a
// core created over a storage root whose account store, cleanup ledger and
// database rows the test prepared. The keyring cases run against a real
// Secret Service (gnome-keyring) under a private namespace; the others use an
// in-memory credential store. The registry and the ledger are loaded once per
// process: each test stands alone (ctest runs each in its own process).
#include "core/account_removal.h"

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "core/account.h"
#include "core/account_cleanup.h"
#include "core/account_lifecycle.h"
#include "core/background_sync.h"
#include "core/credential_store.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/storage_paths.h"
#include "support/bridge_client.h"
#include "support/eventually.h"
#include "support/peers.h"
#include "support/temp_dir.h"

namespace pimo::account {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Two accounts of one provider. The tests act mostly on A, and B shows that another account's data
// and secrets stay as they were.
constexpr std::string_view kStore =
    R"({"A":{"account_id":"A","provider":"qq","identity":"a@qq.test","auth_type":"auth_code",)"
    R"("created_at_ms":1,"updated_at_ms":2},)"
    R"("B":{"account_id":"B","provider":"qq","identity":"b@qq.test","auth_type":"auth_code",)"
    R"("created_at_ms":1,"updated_at_ms":1}})";

// A credential store in memory whose deletes of one service can be made to
// fail, as a locked keyring would.
class SelectiveStore final : public credential_store::CredentialStore {
 public:
  credential_store::Result<> store(std::string_view service, std::string_view account,
                                   std::string_view secret) override {
    return inner.store(service, account, secret);
  }
  credential_store::Result<std::optional<std::string>> load(std::string_view service,
                                                             std::string_view account) override {
    return inner.load(service, account);
  }
  // Only the IMAP password can be made to fail. The other deletes still work, which leaves a
  // removal partly done, with exactly one step owed.
  credential_store::Result<> remove(std::string_view service, std::string_view account) override {
    // The check comes before the call is passed on, so a refused delete leaves the secret in the
    // inner store for a later retry to remove.
    if (failing_remove && service == storage_paths::imap_password_service()) {
      return std::unexpected(std::string("keyring is locked"));
    }
    return inner.remove(service, account);
  }
  // Public, so that tests can look at the remaining items without going through the core.
  credential_store::MemoryStore inner;
  // Atomic because a test flips it while a delayed recovery may be deleting on another thread.
  std::atomic<bool> failing_remove{false};
};

// Each test calls start itself, since some must place credentials, a ledger or a recovery delay
// before the core exists.
class AccountRemovalCommands : public ::testing::Test {
 protected:
  // The core goes first. Its workers and commands use the worker body and the credential store,
  // which are replaced only after it has gone.
  void TearDown() override {
    core.reset();
    background_sync::reset_for_tests();
    credential_store::set_for_tests(nullptr);
  }

  // Writes the store (and a ledger text when given) below the root and
  // starts the core over it.
  void start(std::string_view ledger = {}) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the core reads it.
    std::ofstream(root.path() / "account_store.json") << kStore;
    // Without a ledger text no file is written, which is the state of a root where nothing was
    // ever removed.
    if (!ledger.empty()) std::ofstream(ledger_file()) << ledger;
    core = std::make_unique<test::CoreOnRoot>(root.path().string());
    // A failed assertion returns from this helper only. That is why the tests check for a fatal
    // failure right after calling it.
    ASSERT_EQ(core->init_failure(), "");
    // The rebuild starts the account's worker again; a background receive
    // would write sync rows of its own while these tests seed and count them.
    background_sync::set_worker_body(nullptr);
  }
  // Call this before start, so that the core comes up with the memory store already in place. The
  // test keeps its own reference, to switch failures on and to inspect the contents.
  void use_memory_credentials() {
    credentials = std::make_shared<SelectiveStore>();
    credential_store::set_for_tests(credentials);
  }
  json call(const std::string& method, const json& params = json::object()) {
    return json::parse(test::invoke(core->core, method, params.dump()));
  }
  // Sends the text as it stands, for parameters such as null or an array.
  json call_raw(const std::string& method, const std::string& params) {
    return json::parse(test::invoke(core->core, method, params));
  }
  static void expect_error(const json& reply, std::string_view domain, std::string_view code, int http,
                           std::string_view message) {
    EXPECT_EQ(reply["ok"], false) << reply.dump();
    EXPECT_EQ(reply["error"]["domainCode"], domain) << reply.dump();
    EXPECT_EQ(reply["error"]["providerCode"], code) << reply.dump();
    EXPECT_EQ(reply["error"]["httpOrProtoCode"], http) << reply.dump();
    EXPECT_EQ(reply["error"]["debugMessage"], message) << reply.dump();
  }
  fs::path ledger_file() const { return root.path() / "account_store.cleanup.json"; }
  // A file that does not exist reads as empty text, which the ledger reader below turns into a
  // JSON null.
  static std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  json ledger() const {
    const std::string text = read_text(ledger_file());
    return text.empty() ? json(nullptr) : json::parse(text);
  }
  // Sorted, so that tests compare which accounts exist and do not depend on the registry's order
  // by update time.
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    // The reply is kept in a variable because the loop walks through references into it. Looping
    // over the call's result directly could leave them pointing into a destroyed temporary.
    const json listed = call("account.list");
    for (const auto& a : listed["data"]["accounts"]) ids.push_back(a["accountId"]);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Runs several statements in one string, which the seeding below needs. A failure ends only this
  // helper, but the test is still marked as failed.
  static void sql(const std::string& statements) {
    auto conn = db::conn();
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_EQ(sqlite3_exec(conn->get().handle(), statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(conn->get().handle());
  }
  static std::int64_t count(const std::string& table, std::string_view account_id) {
    auto conn = db::conn();
    // A failed query gives -1, so an error can never pass for an expected count of 0.
    if (!conn) return -1;
    // A table name cannot be bound as a parameter and is joined into the text. The account id is
    // bound.
    auto n = conn->get().query_int64("SELECT COUNT(*) FROM " + table + " WHERE account_id = ?1", account_id);
    return n ? *n : -1;
  }
  // Cached mail and a sync position of `id`; an identity row of it.
  static void seed_mail(const std::string& id) {
    // One row in each of four tables, with ids built from the account: for A these are m-A and
    // t-A. The deletion counts of 1 in the tests come from here.
    sql("INSERT INTO mail_messages (message_id, thread_id, account_id) VALUES ('m-" + id + "', 't-" + id + "', '" +
        id + "');"
        "INSERT INTO mail_threads (account_id, folder, thread_id, message_id) VALUES ('" + id + "', 'INBOX', 't-" +
        id + "', 'm-" + id + "');"
        "INSERT INTO mail_threads_fts (account_id, thread_id, subject) VALUES ('" + id + "', 't-" + id +
        "', 'hello');"
        "INSERT INTO account_state (account_id) VALUES ('" + id + "');");
  }
  // Kept apart from the mail because the two commands treat it differently: a removal with purge
  // deletes identities, a cache rebuild keeps them.
  static void seed_identity(const std::string& id) {
    sql("INSERT INTO account_identities (identity_id, account_id, email, created_at_ms, updated_at_ms) VALUES"
        " ('ident-" + id + "', '" + id + "', 'x@qq.test', 1, 1);");
  }
  // The next event named `name` within `limit`, skipping others.
  std::optional<json> next_event(std::string_view name, std::chrono::milliseconds limit = 10s) {
    // The deadline is set once for the whole search, so a stream of other events cannot stretch
    // the wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto pending = std::make_unique<test::PendingReply>();
      pimo_core_next_event(pending->context(), test::PendingReply::callback, core->core);
      auto text = pending->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now()));
      if (!text) return std::nullopt;
      auto event = json::parse(*text);
      // Events with other names are taken from the queue and dropped. A test that needs two events
      // must ask for them in the order they are sent.
      if (event["event"] == name) return event;
    }
    return std::nullopt;
  }

  // Declared before the core, so the directory is destroyed after it.
  test::TempDir root;
  std::unique_ptr<test::CoreOnRoot> core;
  // Stays null in the keyring tests, which use the real secret service.
  std::shared_ptr<SelectiveStore> credentials;
};

// secret-tool's exit status for (service, account): 0 found, 1 not found.
int secret_tool_status(const std::string& service, const std::string& account) {
  // The output is thrown away: only the exit status matters, and the secret stays out of the test
  // log.
  const std::string command =
      "secret-tool lookup service '" + service + "' account '" + account + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  // The call returns a wait status that has to be unpacked. If the command did not exit normally,
  // -1 matches neither "found" nor "not found".
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the same commands against a real keyring, so that the result can be checked by a separate
// program, independent of the core's own caches.
class AccountRemovalKeyring : public AccountRemovalCommands {
 protected:
  void SetUp() override {
    auto started = test::Peers::start({.imap = false, .smtp = false, .keyring = true, .google = false});
    ASSERT_TRUE(started) << started.error();
    peers = std::move(*started);
    // The environment must be exported before the core or secret-tool runs, since both have to
    // reach the same private keyring.
    peers->export_environment();
    // The process id keeps test processes running at the same time apart from each other.
    ns = "test.pimo.rm" + std::to_string(::getpid());
    ::setenv("PIMO_KEYCHAIN_NAMESPACE", ns.c_str(), 1);
    // Comes after the namespace is set, so that the service names are worked out with it.
    storage_paths::reset_for_tests();
    // With no test store installed, secrets go to the keyring. The caches are cleared as well, so
    // that no secret from before the switch is served.
    credential_store::set_for_tests(nullptr);
    clear_credential_caches();
  }
  void TearDown() override {
    // The base class stops the core first. Only then may the environment change, because other
    // threads could still be reading it.
    AccountRemovalCommands::TearDown();
    ::unsetenv("PIMO_KEYCHAIN_NAMESPACE");
  }
  std::string ns;
  std::unique_ptr<test::Peers> peers;
};

// Four refusals, each for its own reason, followed by proof that none of them left a trace.
TEST_F(AccountRemovalKeyring, RefusalsLeaveTheAccountItsSecretsAndAnEmptyLedger) {
  if (HasFatalFailure()) return;
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(store_imap_password("A", "auth-code"));
  // A single pending mailbox change is enough to refuse the removal, and it is the 1 in the
  // message expected below.
  sql("INSERT INTO pending_modify_ops (op_id, account_id, message_id, created_at_ms) VALUES ('op1', 'A', 'm1', 1);");

  expect_error(call("account.remove", {{"accountId", ""}}), "VALIDATION_FAILED", "ACCOUNT_ID_REQUIRED", 400,
               "accountId is required for account.remove.");
  expect_error(call("account.remove", {{"accountId", "nobody"}}), "NOT_FOUND", "ACCOUNT_NOT_FOUND", 404,
               "The account no longer exists.");
  // The id is taken as it is: blanks around it name no account.
  expect_error(call("account.remove", {{"accountId", " A"}}), "NOT_FOUND", "ACCOUNT_NOT_FOUND", 404,
               "The account no longer exists.");
  expect_error(call("account.remove", {{"accountId", "A"}}), "VALIDATION_FAILED", "ACCOUNT_HAS_PENDING_WORK", 409,
               "Resolve account work before removal: 0 draft(s), 0 Outbox item(s), 0 provider-draft "
               "operation(s), 1 pending mailbox change(s), 0 active invoice-scan task(s).");

  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"A", "B"}));
  // Status 0 means that the password is still in the keyring, so the pending-work check came
  // before the deletion of secrets.
  EXPECT_EQ(secret_tool_status(ns + ".imap_passwords", "A"), 0);
  // No ledger file and a ledger without tasks are both accepted: either way no cleanup is owed.
  const json tasks = ledger().is_null() ? json::object() : ledger()["tasks"];
  EXPECT_TRUE(tasks.empty()) << tasks.dump();
  // The retirement ended: new work for the account is admitted again.
  EXPECT_EQ(call("account.update", {{"accountId", "A"}, {"sortOrder", 3}})["ok"], true);
}

// Account A is removed with the default purge, then B with the purge turned off, so the two
// replies and their leftovers can be compared.
TEST_F(AccountRemovalKeyring, RemovalDeletesTheSecretsAndOnRequestTheMail) {
  if (HasFatalFailure()) return;
  start();
  if (HasFatalFailure()) return;
  // Both accounts get all three kinds of secret and the same rows. A delete that ignored the
  // account id would show up in B.
  for (const char* id : {"A", "B"}) {
    ASSERT_TRUE(store_imap_password(id, "auth-code"));
    // The expiry lies one hour ahead, 3,600,000 ms, so the token is a live one when it is removed.
    ASSERT_TRUE(store_access_token(id, "ya29.token", now_millis() + 3'600'000));
    ASSERT_TRUE(store_refresh_token(id, "1//refresh"));
    seed_mail(id);
    seed_identity(id);
  }

  // The request does not mention the mail data: leaving the option out means purge.
  auto reply = call("account.remove", {{"accountId", "A"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const json& data = reply["data"];
  EXPECT_EQ(data["accountId"], "A");
  EXPECT_EQ(data["removed"], true);
  EXPECT_EQ(data["purged"], true);
  EXPECT_EQ(data["cleanupPending"], false);
  EXPECT_EQ(data["cleanupPendingSteps"], json::array());
  EXPECT_EQ(data["keychainCleanupWarnings"], json::array());
  // The first attempt completed every step, so the count is 1 and no retry is scheduled.
  EXPECT_EQ(data["cleanupAttemptCount"], 1);
  EXPECT_EQ(data["cleanupRetryScheduled"], false);
  EXPECT_EQ(data["eventHint"], "account.removed");
  EXPECT_EQ(data["purgeSummary"]["ok"], true);
  const json& deleted = data["purgeSummary"]["deleted"];
  // The summary lists all 27 purged tables, those with 0 rows too. The three checked below had one
  // seeded row each.
  EXPECT_EQ(deleted.size(), 27u) << deleted.dump();
  EXPECT_EQ(deleted["mail_threads_fts"], 1);
  EXPECT_EQ(deleted["mail_messages"], 1);
  EXPECT_EQ(deleted["account_identities"], 1);

  // Reads the file itself, since a registry changed only in memory would bring the account back at
  // the next start.
  EXPECT_EQ(read_account_store(read_text(root.path() / "account_store.json"))->count("A"), 0u);
  for (const char* service : {".imap_passwords", ".access_tokens", ".refresh_tokens"}) {
    // Status 1 means not found, so all three secrets of A are gone. The next check wants status 0
    // for the same services of B.
    EXPECT_EQ(secret_tool_status(ns + service, "A"), 1) << service;
    EXPECT_EQ(secret_tool_status(ns + service, "B"), 0) << service;
  }
  // Events sent for other reasons are skipped. This one reports that no cleanup task is left,
  // neither waiting nor failed.
  auto event = next_event("account.cleanupChanged");
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["payload"], json({{"taskId", "account-cleanup"}, {"pendingTaskCount", 0}, {"failedTaskCount", 0}}));
  // A finished task is taken out of the ledger, but the file stays, with its version number.
  EXPECT_TRUE(ledger()["tasks"].empty()) << ledger().dump();
  EXPECT_EQ(ledger()["version"], 1);
  struct stat st {};
  ASSERT_EQ(::stat(ledger_file().c_str(), &st), 0);
  // The mask keeps only the permission bits: the owner may read and write, and no one else may do
  // either.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(count("mail_messages", "A"), 0);

  // Without the purge the mail rows stay; the secrets still go.
  auto kept = call("account.remove", {{"accountId", "B"}, {"purgeMailData", false}});
  ASSERT_EQ(kept["ok"], true) << kept.dump();
  EXPECT_EQ(kept["data"]["purged"], false);
  // A skipped purge gives an empty object, which differs from a purge that ran and found nothing.
  EXPECT_EQ(kept["data"]["purgeSummary"], json::object());
  EXPECT_EQ(kept["data"]["cleanupPending"], false);
  EXPECT_EQ(count("mail_messages", "B"), 1);
  EXPECT_EQ(count("mail_threads_fts", "B"), 1);
  EXPECT_EQ(secret_tool_status(ns + ".imap_passwords", "B"), 1);
  EXPECT_TRUE(listed_ids().empty());
  // Removing an account twice is an error, not a second success.
  expect_error(call("account.remove", {{"accountId", "B"}}), "NOT_FOUND", "ACCOUNT_NOT_FOUND", 404,
               "The account no longer exists.");
}

// A retry works on all recorded tasks at once, so even an account id is refused rather than
// ignored.
TEST_F(AccountRemovalCommands, RetryCleanupTakesOnlyAnEmptyObject) {
  use_memory_credentials();
  start();
  if (HasFatalFailure()) return;
  for (const char* params : {R"({"x":1})", "null", R"({"accountId":"A"})", "[]"}) {
    expect_error(call_raw("account.retryCleanup", params), "VALIDATION_FAILED", "ACCOUNT_CLEANUP_REQUEST_INVALID",
                 400, "account.retryCleanup accepts an empty object.");
  }
  // The helper sends an empty object by default, the one accepted form. With nothing owed the
  // retry succeeds and reports zeros.
  auto reply = call("account.retryCleanup");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["data"].dump(),
            R"({"cleanup":{"available":true,"failedTaskCount":0,"lastErrorCode":null,"pendingSteps":[],)"
            R"("pendingTaskCount":0},"completedTaskCount":0,"eventHint":"account.cleanupChanged",)"
            R"("remainingTaskCount":0})");
}

TEST_F(AccountRemovalCommands, AnUnreadableLedgerRefusesRemovalAndIsNeverRewritten) {
  use_memory_credentials();
  // Valid JSON with a version the core does not support. The core still has to start over it, as
  // start asserts.
  const std::string text = R"({"version": 2, "tasks": {}})";
  start(text);
  if (HasFatalFailure()) return;
  // The health command keeps working and reports the ledger as unavailable, so the user can learn
  // of it without attempting a removal.
  auto health = call("account.health");
  ASSERT_EQ(health["ok"], true) << health.dump();
  EXPECT_EQ(health["data"]["cleanup"]["available"], false);
  EXPECT_EQ(health["data"]["cleanup"]["lastErrorCode"], "ACCOUNT_CLEANUP_LEDGER_UNAVAILABLE");
  // Without a ledger the cleanup could not be recorded, so the removal is refused before the
  // account is touched. Both accounts are still listed below.
  expect_error(call("account.remove", {{"accountId", "A"}}), "INTERNAL", "ACCOUNT_CLEANUP_LEDGER_UNAVAILABLE", 500,
               "Unsupported account cleanup ledger version 2");
  expect_error(call("account.retryCleanup"), "INTERNAL", "ACCOUNT_CLEANUP_RETRY_FAILED", 500,
               "Unsupported account cleanup ledger version 2");
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"A", "B"}));
  // Compared as text, not as parsed JSON, so that even a rewrite with the same content but other
  // spacing is noticed.
  EXPECT_EQ(read_text(ledger_file()), text);
  // The refused removal ended its retirement.
  EXPECT_EQ(call("account.update", {{"accountId", "A"}, {"sortOrder", 1}})["ok"], true);
}

TEST_F(AccountRemovalCommands, AFailedPasswordDeleteStaysPendingUntilTheDelayedRecovery) {
  use_memory_credentials();
  // Three seconds leave time to inspect the pending state below before the recovery changes it,
  // and fit well within the 20 seconds waited for it later.
  account_cleanup::set_delayed_recovery_delay_for_tests(3s);
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(store_imap_password("A", "auth-code"));
  ASSERT_TRUE(store_refresh_token("A", "1//refresh"));
  // Switched on only after both secrets are stored. The refresh token can still be deleted, so the
  // password is the one step that fails.
  credentials->failing_remove = true;

  auto reply = call("account.remove", {{"accountId", "A"}, {"purgeMailData", "no"}});
  // The removal counts as successful although a secret remains: the account is gone, and the rest
  // is recorded as owed.
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const json& data = reply["data"];
  EXPECT_EQ(data["removed"], true);
  EXPECT_EQ(data["purged"], true);  // not a boolean: the default
  EXPECT_EQ(data["cleanupPending"], true);
  EXPECT_EQ(data["cleanupRetryScheduled"], true);
  EXPECT_EQ(data["cleanupAttemptCount"], 1);
  EXPECT_EQ(data["cleanupPendingSteps"], json::array({"imapPassword"}));
  // The warning joins the step's name, the description of the failure and the credential store's
  // own error text.
  EXPECT_EQ(data["keychainCleanupWarnings"],
            json::array({"imapPassword: Failed to delete IMAP password from keyring: keyring is locked"}));
  EXPECT_EQ(data["purgeSummary"]["ok"], true);

  // Each step has its own flag. Only the password is still pending, so the ledger shows that
  // tokens and mail data need no second pass.
  const json task = ledger()["tasks"]["A"];
  EXPECT_EQ(task["imap_password_pending"], true);
  EXPECT_EQ(task["refresh_token_pending"], false);
  EXPECT_EQ(task["access_token_pending"], false);
  EXPECT_EQ(task["tencent_admin_pending"], false);
  EXPECT_EQ(task["mail_data_pending"], false);
  EXPECT_EQ(task["attempts"], 1);
  EXPECT_EQ(task["last_failure_steps"], json::array({"imapPassword"}));
  auto cleanup = call("account.health")["data"]["cleanup"];
  EXPECT_EQ(cleanup["failedTaskCount"], 1);
  EXPECT_EQ(cleanup["pendingTaskCount"], 1);
  EXPECT_EQ(cleanup["pendingSteps"], json::array({"imapPassword"}));
  EXPECT_TRUE(account_cleanup::delayed_recovery_pending());
  // The password must still be there, or the later check for an empty store would prove nothing.
  EXPECT_FALSE(credentials->inner.items().empty());

  // From here on deletes work again. The test sends no retry command, so the scheduled recovery
  // has to finish the task alone.
  credentials->failing_remove = false;
  ASSERT_TRUE(test::eventually([&] { return !account_cleanup::delayed_recovery_pending(); }, 20s));
  EXPECT_TRUE(ledger()["tasks"].empty()) << ledger().dump();
  // Empty means that the password went in the recovery and the refresh token in the first attempt.
  EXPECT_TRUE(credentials->inner.items().empty());
  EXPECT_EQ(call("account.health")["data"]["cleanup"]["pendingTaskCount"], 0);
}

// The removal is held half way, so that the test can try other commands while it runs.
TEST_F(AccountRemovalCommands, ARemovalInProgressRefusesASecondRemovalAndNewWork) {
  use_memory_credentials();
  start();
  if (HasFatalFailure()) return;
  // A running command of the account keeps the removal at its barrier.
  auto running = account_lifecycle::begin_account_activity("account:A", std::nullopt);
  ASSERT_TRUE(running);
  // Started through the raw interface because the call helper would block until the reply, which
  // cannot come while the activity is held.
  test::PendingReply first;
  pimo_core_invoke(first.context(), test::PendingReply::callback, core->core, "account.remove",
                   R"({"accountId":"A"})");
  // Waits until the address is refused, the sign that the retirement has begun. An activity
  // granted by an earlier probe ends at once, so the probing itself does not hold up the removal.
  ASSERT_TRUE(test::eventually([] { return !account_lifecycle::begin_identity_activity("qq", "a@qq.test"); }));
  // No reply within 200 ms shows that the removal is waiting for the running activity.
  EXPECT_FALSE(first.wait_for(200ms));

  // A second removal and other commands share one error code but have different messages.
  expect_error(call("account.remove", {{"accountId", "A"}}), "VALIDATION_FAILED", "ACCOUNT_REMOVAL_IN_PROGRESS", 409,
               "This account is already being removed.");
  expect_error(call("account.update", {{"accountId", "A"}, {"sortOrder", 1}}), "VALIDATION_FAILED",
               "ACCOUNT_REMOVAL_IN_PROGRESS", 409, "This account is being removed; no new work can be accepted.");
  // The add flows see the address retiring (any case, any blanks).
  EXPECT_FALSE(account_lifecycle::begin_identity_activity(" QQ", "A@qq.test "));
  EXPECT_EQ(account_removal_in_progress().provider_code, "ACCOUNT_REMOVAL_IN_PROGRESS");
  // Other accounts are not held up.
  EXPECT_EQ(call("account.update", {{"accountId", "B"}, {"sortOrder", 1}})["ok"], true);

  // Ending the activity opens the barrier, and the removal can now run to its end.
  running.reset();
  auto done = json::parse(first.wait(30s));
  ASSERT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["data"]["removed"], true);
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"B"}));
  // The retirement ends with the removal, so the same address can be added again.
  EXPECT_TRUE(account_lifecycle::begin_identity_activity("qq", "a@qq.test"));
}

// A rebuild deletes only what can be fetched again. Drafts and identities exist nowhere else for
// certain, so they must survive.
TEST_F(AccountRemovalCommands, RebuildCacheClearsCachedMailOnly) {
  use_memory_credentials();
  start();
  if (HasFatalFailure()) return;
  seed_mail("A");
  seed_identity("A");
  seed_mail("B");
  sql("INSERT INTO composer_drafts (draft_id, account_id, created_at_ms, updated_at_ms) VALUES ('d1', 'A', 1, 1);");

  // Blanks alone count as no id. Below, " A " is accepted as A, unlike in a removal, where blanks
  // around an id make it unknown.
  expect_error(call("account.rebuildCache", {{"accountId", "   "}}), "VALIDATION_FAILED", "ACCOUNT_ID_REQUIRED", 400,
               "accountId is required for account.rebuildCache.");
  expect_error(call("account.rebuildCache", {{"accountId", "Z"}}), "NOT_FOUND", "ACCOUNT_NOT_FOUND", 404,
               "The account no longer exists.");

  auto reply = call("account.rebuildCache", {{"accountId", " A "}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["data"]["accountId"], "A");
  EXPECT_EQ(reply["data"]["status"], "rebuilding");
  const json& deleted = reply["data"]["deleted"];
  std::vector<std::string> keys;
  // The object yields its keys in sorted order, so the expected list is alphabetical. It names 15
  // tables, against the 27 of a full purge.
  for (const auto& [key, value] : deleted.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"account_state", "draft_provider_scan_seen", "draft_provider_scan_state",
                                            "gmail_folder_sync_state", "gmail_metadata_retry", "gmail_reconcile_seen",
                                            "gmail_reconcile_state", "imap_mailbox_state", "imap_message_failure",
                                            "invoice_scan_outbox", "mail_attachments", "mail_labels",
                                            "mail_messages", "mail_threads", "mail_threads_fts"}));
  EXPECT_EQ(deleted["mail_messages"], 1);
  EXPECT_EQ(deleted["mail_threads_fts"], 1);
  EXPECT_EQ(deleted["account_state"], 1);
  EXPECT_EQ(count("mail_messages", "A"), 0);
  EXPECT_EQ(count("mail_threads_fts", "A"), 0);
  // A draft neither blocks the rebuild nor is lost by it. A pending mailbox change, tried below,
  // does block it.
  EXPECT_EQ(count("composer_drafts", "A"), 1);
  EXPECT_EQ(count("account_identities", "A"), 1);
  EXPECT_EQ(count("mail_messages", "B"), 1);

  // A pending mailbox change refuses the rebuild and deletes nothing.
  seed_mail("A");
  sql("INSERT INTO pending_modify_ops (op_id, account_id, message_id, created_at_ms) VALUES ('op1', 'A', 'm-A', 1);");
  expect_error(call("account.rebuildCache", {{"accountId", "A"}}), "VALIDATION_FAILED", "PENDING_MAIL_CHANGES", 409,
               "Finish synchronizing pending mailbox changes before rebuilding the cache.");
  // The refusal came before the first delete, so the newly seeded rows are all there.
  EXPECT_EQ(count("mail_messages", "A"), 1);
  EXPECT_EQ(count("account_state", "A"), 1);
}

// If the rebuild deleted while a receive was still running, that receive could write an old sync
// position back afterwards. The test forces just that order.
TEST_F(AccountRemovalCommands, RebuildCacheWaitsForARunningReceiveBeforeDeleting) {
  use_memory_credentials();
  start();
  if (HasFatalFailure()) return;
  seed_mail("A");
  // A receive that holds the account's sync lock, ignores its cancellation
  // and writes a sync position just before it lets go. Only its first run
  // does so; the worker started again after the rebuild ends at once.
  static std::atomic<int> runs{0};
  // These flags are static so that the worker body needs no captures, which could be gone by the
  // time the coroutine resumes.
  static std::atomic<bool> holding{false};
  static std::atomic<bool> let_go{false};
  // Must come after start, which sets the worker body to null.
  background_sync::set_worker_body([](background_sync::WorkerContext context) -> boost::asio::awaitable<void> {
    // The counter goes up only for A, because the account is compared first. The first run sees 0
    // and goes on, the next sees 1 and ends.
    if (context.account_id != "A" || runs++ > 0) co_return;
    // The permit lives until the coroutine ends, so the lock is still held during the write below.
    auto permit = co_await background_sync::AccountSyncLock::acquire(background_sync::account_sync_lock("A"));
    holding = true;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (!let_go) {
      timer.expires_after(5ms);
      boost::system::error_code ignored;
      // A cancelled wait is reported as an error code, which is ignored, instead of an exception
      // that would end the loop. Only the flag lets the worker go on.
      co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    }
    auto write = [](db::Connection& conn) -> std::expected<int, std::string> {
      auto done = conn.execute("INSERT OR REPLACE INTO account_state (account_id, history_id) VALUES ('A', 'h9')");
      if (!done) return std::unexpected(done.error().text());
      return *done;
    };
    (void)co_await db::spawn_db(write);
  });
  background_sync::spawn_worker("A");
  // The rebuild may be requested only once the worker holds the lock, or it could finish before
  // there is anything to wait for.
  ASSERT_TRUE(test::eventually(holding));

  test::PendingReply rebuild;
  pimo_core_invoke(rebuild.context(), test::PendingReply::callback, core->core, "account.rebuildCache",
                   R"({"accountId":"A"})");
  // The rebuild neither answers nor deletes while the lock is held: the seeded message is still
  // counted.
  EXPECT_FALSE(rebuild.wait_for(300ms));
  EXPECT_EQ(count("mail_messages", "A"), 1);
  let_go = true;
  auto reply = json::parse(rebuild.wait(30s));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  // The worker wrote its row after being let go. A count of 0 proves that the delete ran after
  // that write; an earlier delete would leave 1.
  EXPECT_EQ(count("account_state", "A"), 0);
  EXPECT_EQ(count("mail_messages", "A"), 0);
}

// The journal is written before the account leaves the store. A crash in between leaves a task for
// an account that still exists, and carrying it out would destroy the secrets of a live account.
TEST_F(AccountRemovalCommands, ACrashBetweenJournalAndStoreWriteDropsTheTaskAndKeepsTheSecrets) {
  use_memory_credentials();
  std::ofstream(root.path() / "account_store.json") << kStore;
  // Placed directly in the store because no core is running yet.
  ASSERT_TRUE(credentials->store(storage_paths::imap_password_service(), "A", "auth-code"));
  ASSERT_TRUE(credentials->store(storage_paths::refresh_token_service(), "A", "1//refresh"));
  const fs::path store = root.path() / "account_store.json";
  // The block runs in a child process, so the kill spares the test, and the child's changes in
  // memory do not reach it. Only the files on disk remain. If preparing fails, the child exits
  // with 3 and the expected signal is missing.
  EXPECT_EXIT(
      {
        storage_paths::configure(storage_paths::Overrides{std::nullopt, store, std::nullopt, std::nullopt,
                                                          std::nullopt});
        if (!account_cleanup::prepare("A", true)) std::_Exit(3);
        ::raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  // The task outlived the kill, so it was already on disk when the preparation returned.
  ASSERT_TRUE(ledger()["tasks"].contains("A")) << ledger().dump();

  // Created directly, over the files just as the child left them.
  core = std::make_unique<test::CoreOnRoot>(root.path().string());
  ASSERT_EQ(core->init_failure(), "");
  // The start-up recovery may still be running when the core is ready, hence the wait. It finds A
  // in the account store and drops the task.
  ASSERT_TRUE(test::eventually([&] { return ledger()["tasks"].empty(); })) << ledger().dump();
  // Both secrets are still there, and the account is listed as before.
  EXPECT_EQ(credentials->inner.items().size(), 2u);
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace pimo::account
