/*
 * Adds a custom IMAP and SMTP account to a suite-wide core over the bridge, with a new user on the
 * test peers for each test. A test can then act through the core with call(), look into its
 * database file with the SQL helpers, or go to the mail server directly with uid_validity(),
 * message_count() and doveadm(), which do not pass through the core.
 */
#include "support/imap_bridge_account.h"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/background_sync.h"
#include "core/credential_store.h"
#include "core/storage_paths.h"
#include "support/imap_cli.h"

namespace pimo::test {

using nlohmann::json;

void ImapBridgeAccountTest::SetUpTestSuite() {
  ASSERT_NE(Peers::shared(), nullptr);
  dir_ = new TempDir();
  const std::string keyring = "test.pimo.imapbridge" + std::to_string(::getpid());
  ::setenv("PIMO_KEYCHAIN_NAMESPACE", keyring.c_str(), 1);
  // The namespace is already set and the core does not exist yet, so it starts with this suite's
  // keyring and paths.
  storage_paths::reset_for_tests();
  credential_store::set_for_tests(nullptr);
  core_ = new CoreOnRoot((dir_->path() / "root").string());
  background_sync::set_worker_body(nullptr);
}

void ImapBridgeAccountTest::TearDownTestSuite() {
  // The core must be gone before the folder holding its storage root is deleted.
  delete core_;
  core_ = nullptr;
  delete dir_;
  dir_ = nullptr;
}

void ImapBridgeAccountTest::SetUp() {
  PeersTest::SetUp();
  if (HasFatalFailure()) return;
  ASSERT_EQ(core_->init_failure(), "");
  // The counter lasts for the process and the process id tells processes apart, so names do not
  // repeat between tests: process 4321 gets bridge4321x0, then bridge4321x1.
  static std::atomic<int> n{0};
  user_ = peers().add_user("bridge" + std::to_string(::getpid()) + "x" + std::to_string(n++));
  // smtp_starttls() picks both the SMTP port and the security word, and the two must agree: the
  // STARTTLS port goes with "starttls", the TLS port with "ssl".
  auto added = call("account.add", {{"provider", "custom"},
                                    {"identity", user_.email},
                                    {"password", user_.password},
                                    {"imapHost", "127.0.0.1"},
                                    {"imapPort", account_imap_port()},
                                    {"imapSecurity", "SSL"},
                                    {"smtpHost", "127.0.0.1"},
                                    {"smtpPort", smtp_starttls() ? peers().smtp_starttls_port()
                                                                 : peers().smtp_tls_port()},
                                    {"smtpSecurity", smtp_starttls() ? "starttls" : "ssl"}});
  ASSERT_EQ(added["ok"], true) << added.dump();
  account_ = added["data"]["accountId"];
}

// Used only for the account the core gets. connection() names the TLS port itself, so direct
// checks do not follow a change made here.
int ImapBridgeAccountTest::account_imap_port() { return peers().imap_tls_port(); }

json ImapBridgeAccountTest::call(const std::string& method, const json& params) {
  return json::parse(invoke(core_->core, method, params.dump()));
}

SqlitePtr ImapBridgeAccountTest::open_db() { return open_file_db(dir_->path() / "root" / "mail_cache.db"); }

void ImapBridgeAccountTest::sql(const std::string& text) {
  auto done = exec_sql(open_db().get(), text);
  ASSERT_TRUE(done) << done.error();
}

std::vector<Row> ImapBridgeAccountTest::rows(const std::string& text) { return query_rows(open_db().get(), text); }
std::string ImapBridgeAccountTest::value(const std::string& text) { return query_value(open_db().get(), text); }

json ImapBridgeAccountTest::connection() {
  // The direct login uses the user's name, while account.add was given the email address as
  // identity.
  return {{"host", "127.0.0.1"}, {"port", peers().imap_tls_port()}, {"security", "ssl"},
          {"login", user_.name},  {"secret", user_.password}};
}

std::uint32_t ImapBridgeAccountTest::uid_validity(const std::string& mailbox) {
  auto r = run_imap_cli("status", {{"connection", connection()}, {"mailbox", mailbox}});
  // A failed status is recorded with its whole reply before the read below, where a missing number
  // makes get() throw.
  EXPECT_EQ(r["ok"], true) << r.dump();
  return r["result"]["uidValidity"].get<std::uint32_t>();
}

// Counts what the server holds now, which can differ from the core's database until a sync has
// run.
std::uint64_t ImapBridgeAccountTest::message_count(const std::string& mailbox) {
  auto r = run_imap_cli("status", {{"connection", connection()}, {"mailbox", mailbox}});
  EXPECT_EQ(r["ok"], true) << r.dump();
  return r["result"]["messages"].get<std::uint64_t>();
}

void ImapBridgeAccountTest::doveadm(const std::vector<std::string>& args) {
  auto r = peers().command({{"cmd", "imap_sync_doveadm"}, {"args", args}});
  // A failed assertion returns only from this helper; a caller that must stop has to check
  // HasFatalFailure().
  ASSERT_TRUE(r) << r.error();
}

}  // namespace pimo::test
