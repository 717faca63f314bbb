/*
 * Signs a Gmail account in to a core over the bridge, against the peers' Google fake. One core and
 * one storage root serve the whole suite, while each SetUp runs the sign-in again and stores the
 * new account_id_. Commands go through call(); the SQL helpers bypass the core and open the root's
 * database file themselves.
 */
#include "support/gmail_account.h"

#include <sqlite3.h>

#include <cstdlib>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/background_sync.h"
#include "core/account_oauth.h"
#include "core/credential_store.h"
#include "core/errors.h"
#include "core/runtime.h"
#include "core/storage_paths.h"

namespace pimo::test {

void GmailAccountTest::SetUpTestSuite() {
  auto* shared = Peers::shared();
  ASSERT_NE(shared, nullptr);
  dir_ = new TempDir();
  // The process id keeps test processes that run at the same time out of each other's keyring
  // entries.
  const std::string keyring_namespace = "test.pimo.gmailsync" + std::to_string(::getpid());
  ::setenv("PIMO_KEYCHAIN_NAMESPACE", keyring_namespace.c_str(), 1);
  ::setenv("PIMO_GMAIL_CLIENT_ID", shared->google_client_id().c_str(), 1);
  ::setenv("PIMO_TEST_GOOGLE_ORIGIN", shared->google_origin().c_str(), 1);
  // These resets come after the environment variables are set and before the core is created, so
  // that it starts with this suite's settings.
  storage_paths::reset_for_tests();
  credential_store::set_for_tests(nullptr);
  core_ = new CoreOnRoot((dir_->path() / "root").string());
  // These tests drive every Gmail request themselves: no background receive.
  background_sync::set_worker_body(nullptr);
}

SqlitePtr GmailAccountTest::open_db() { return open_file_db(dir_->path() / "root" / "mail_cache.db"); }

void GmailAccountTest::sql(const std::string& text) {
  // The temporary connection lives until the end of this statement, so it is closed again before
  // the result is checked.
  auto done = exec_sql(open_db().get(), text);
  ASSERT_TRUE(done) << done.error();
}

std::vector<Row> GmailAccountTest::rows(const std::string& text) { return query_rows(open_db().get(), text); }

std::string GmailAccountTest::value(const std::string& text) { return query_value(open_db().get(), text); }

void GmailAccountTest::TearDownTestSuite() {
  // The core goes first: its database lies inside the folder that is deleted next.
  delete core_;
  core_ = nullptr;
  delete dir_;
  dir_ = nullptr;
  ::unsetenv("PIMO_TEST_GOOGLE_ORIGIN");
  ::unsetenv("PIMO_GMAIL_CLIENT_ID");
}

void GmailAccountTest::SetUp() {
  PeersTest::SetUp();
  ASSERT_NE(core_, nullptr);
  ASSERT_EQ(core_->init_failure(), "");
  ::setenv("PIMO_TEST_GOOGLE_ORIGIN", peers().google_origin().c_str(), 1);
  auto started = call("account.oauthStart",
                      {{"identity", peers().google_email()}, {"redirectUri", "http://127.0.0.1:53682/callback"}});
  ASSERT_EQ(started["ok"], true) << started.dump();
  // The state comes from the oauthStart reply, so the two calls must run in this order.
  auto added = call("account.add", {{"provider", "gmail"},
                                    {"authCode", peers().google_auth_code()},
                                    {"oauthState", started["data"]["state"]}});
  ASSERT_EQ(added["ok"], true) << added.dump();
  account_id_ = added["data"]["accountId"];
}

nlohmann::json GmailAccountTest::call(const std::string& method, const nlohmann::json& params) {
  return nlohmann::json::parse(invoke(core_->core, method, params.dump()));
}

std::string GmailAccountTest::access_token() const {
  // A coroutine lambda reads its captures from the closure object, so that object must outlive the
  // coroutine.
  auto body = [id = account_id_]() -> boost::asio::awaitable<account::OAuthResult<std::string>> {
    co_return co_await account::ensure_gmail_access_token(id);
  };
  auto token = runtime::run_blocking_future<account::OAuthResult<std::string>>(body);
  if (!token) {
    ADD_FAILURE() << "no access token: " << errors::debug_string(token.error());
    return {};
  }
  return *token;
}

std::size_t GmailAccountTest::token_requests() {
  std::size_t n = 0;
  for (const auto& r : peers().google_requests()) n += r.method == "POST" && r.path == "/token" ? 1 : 0;
  return n;
}

}  // namespace pimo::test
