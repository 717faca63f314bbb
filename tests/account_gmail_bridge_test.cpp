// Gmail sign-in through the C bridge against the Google fake and the
// Secret Service of the test peers, under a private keyring namespace: the
// start, the add with its PKCE exchange, the refresh and the provision of
// access tokens.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "core/account.h"
#include "core/account_oauth.h"
#include "core/base64url.h"
#include "core/credential_store.h"
#include "core/storage_paths.h"
#include "support/accounts.h"
#include "support/bridge_client.h"
#include "support/fake_environment.h"
#include "support/peers.h"
#include "support/temp_dir.h"

namespace pimo {
namespace {

namespace asio = boost::asio;

// Tests Gmail sign-in from both ends: the bridge's replies on one side, and on the other the
// requests the Google fake recorded and the items in the keyring. The start call returns a URL and
// a state, the add call redeems that state together with a code, and refresh and provision then
// work on the stored account. The form and query helpers decode recorded bodies and URLs so that
// their fields can be compared. A derived fixture signs in before each test and then moves the
// clock around the token's expiry.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must be there. In "a%40" the sign is at 1 and 1 + 2 < 4, so "@" comes out; a
    // cut-off "%4" at the end is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      // In form encoding a plus sign stands for a space; a real plus arrives as %2B.
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

// The fields of a form or query text, with their names in order.
std::map<std::string, std::string> form_fields(std::string_view body, std::vector<std::string>* order = nullptr) {
  std::map<std::string, std::string> fields;
  while (!body.empty()) {
    const auto amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    // Without another "&" the rest becomes empty, which ends the loop after this last pair.
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    const auto eq = pair.find('=');
    std::string key = percent_decode(pair.substr(0, eq));
    if (order) order->push_back(key);
    // A name without "=" gets an empty value, so "a=1&b" gives a = "1" and b = "". A repeated name
    // keeps its last value here but appears twice in the order list.
    fields[key] = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
  }
  return fields;
}

// Answers the decoded value, or an empty string if the URL has no query or the name is not in it.
std::string query_param(const std::string& url, const std::string& name) {
  const auto q = url.find('?');
  if (q == std::string::npos) return {};
  auto fields = form_fields(std::string_view(url).substr(q + 1));
  return fields[name];
}

class GmailBridge : public test::PeersTest {
 protected:
  static void SetUpTestSuite() {
    auto* shared = test::Peers::shared();
    ASSERT_NE(shared, nullptr);
    dir_ = new test::TempDir();
    namespace_ = "test.pimo.gmail" + std::to_string(::getpid());
    ::setenv("PIMO_KEYCHAIN_NAMESPACE", namespace_.c_str(), 1);
    ::setenv("PIMO_GMAIL_CLIENT_ID", shared->google_client_id().c_str(), 1);
    ::setenv("PIMO_TEST_GOOGLE_ORIGIN", shared->google_origin().c_str(), 1);
    // Comes after the environment is filled and before the core is made, so that paths resolved
    // from here on use the private namespace.
    storage_paths::reset_for_tests();
    credential_store::set_for_tests(nullptr);
    core_ = new test::CoreOnRoot((dir_->path() / "root").string());
  }
  static void TearDownTestSuite() {
    // The core's root is inside the directory, so the core has to be gone before the directory is.
    delete core_;
    delete dir_;
    ::unsetenv("PIMO_TEST_GOOGLE_ORIGIN");
    ::unsetenv("PIMO_GMAIL_CLIENT_ID");
  }
  // The client id and origin are set again for every test because some tests unset the one or
  // redirect the other; without this their changes would reach the tests that follow.
  void SetUp() override {
    test::PeersTest::SetUp();
    ASSERT_EQ(core_->init_failure(), "");
    ::setenv("PIMO_GMAIL_CLIENT_ID", peers().google_client_id().c_str(), 1);
    ::setenv("PIMO_TEST_GOOGLE_ORIGIN", peers().google_origin().c_str(), 1);
  }

  static nlohmann::json call(const std::string& method, const nlohmann::json& params) {
    return nlohmann::json::parse(test::invoke(core_->core, method, params.dump()));
  }

  // Opens a sign-in session. Its redirect address is given here only; the add test later expects
  // the same address in the token request.
  nlohmann::json start(const std::string& identity = "alice@gmail.test") {
    auto reply = call("account.oauthStart", {{"identity", identity}, {"redirectUri", "http://127.0.0.1:53682/callback"}});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["data"];
  }

  // Sends neither identity nor redirect address, so both have to come from the session that the
  // state names.
  nlohmann::json add(const std::string& state) {
    return call("account.add", {{"provider", "gmail"}, {"authCode", peers().google_auth_code()}, {"oauthState", state}});
  }

  // Signs in the fake's address and answers the new account's id.
  std::string sign_in() {
    auto reply = add(start()["state"]);
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["data"]["accountId"];
  }

  static nlohmann::json stored_records() {
    std::ifstream in(account::account_store_path());
    std::stringstream text;
    text << in.rdbuf();
    // Covers a missing file as well as an empty one; parsing empty text would throw.
    if (text.str().empty()) return nlohmann::json::object();
    return nlohmann::json::parse(text.str());
  }

  // Counts code exchanges and refreshes alike, since both are POSTs to the same path. A sign-in
  // therefore adds one, which callers have to allow for.
  std::size_t token_requests() {
    std::size_t n = 0;
    for (const auto& r : peers().google_requests()) n += r.method == "POST" && r.path == "/token" ? 1 : 0;
    return n;
  }

  // The two optional arguments differ: without http the code must be null in the reply, while
  // without debug the message is not looked at. A given message must match in full.
  static void expect_error(const nlohmann::json& reply, const char* domain, const char* provider,
                           std::optional<int> http, std::optional<std::string> debug) {
    ASSERT_EQ(reply["ok"], false) << reply.dump();
    const auto& e = reply["error"];
    EXPECT_EQ(e["domainCode"], domain) << reply.dump();
    EXPECT_EQ(e["providerCode"], provider) << reply.dump();
    if (http) {
      EXPECT_EQ(e["httpOrProtoCode"], *http) << reply.dump();
    } else {
      EXPECT_TRUE(e["httpOrProtoCode"].is_null()) << reply.dump();
    }
    if (debug) {
      EXPECT_EQ(e["debugMessage"], *debug) << reply.dump();
    }
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline test::CoreOnRoot* core_ = nullptr;
  static inline std::string namespace_;
};

TEST_F(GmailBridge, OAuthStartAnswersTheUrlAndRefusesWhatItCannotStart) {
  // The surrounding spaces must be gone from both the reply and the login hint in the URL.
  auto data = start(" alice@gmail.test ");
  EXPECT_EQ(data["provider"], "gmail");
  EXPECT_EQ(data["identity"], "alice@gmail.test");
  EXPECT_EQ(data["state"].get<std::string>().size(), 43u);
  EXPECT_EQ(data["expiresInMs"], 600000);
  EXPECT_EQ(data["eventHint"], "account.oauthStarted");
  const std::string url = data["authUrl"];
  // The origin is the fake's, which shows that the address set in the environment has been taken
  // up.
  const std::string head = peers().google_origin() + "/o/oauth2/v2/auth?client_id=";
  EXPECT_EQ(url.substr(0, head.size()), head);
  EXPECT_TRUE(url.ends_with("&code_challenge_method=S256&login_hint=alice%40gmail.test&access_type=offline"
                            "&prompt=consent&include_granted_scopes=true"))
      << url;

  // An identity of blanks is treated like a missing one.
  expect_error(call("account.oauthStart", {{"identity", "  "}}), "VALIDATION_FAILED", "IDENTITY_REQUIRED", 400,
               "identity (email) is required to start Gmail OAuth.");
  ::unsetenv("PIMO_GMAIL_CLIENT_ID");
  // The client id was removed just above and is put back by the next SetUp, so this check belongs
  // at the end of the test.
  expect_error(call("account.oauthStart", {{"identity", "alice@gmail.test"}, {"redirectUri", "r"}}), "INTERNAL",
               "GMAIL_CLIENT_ID_MISSING", 400,
               "Gmail client_id is not configured. Set [gmail].client_id in config.toml (or PIMO_GMAIL_CLIENT_ID).");
}

TEST_F(GmailBridge, AddExchangesTheCodeWithPkceAndStoresTheAccountAndItsTokens) {
  // Kept whole, since the URL is needed later for its challenge and the state for the second
  // attempt.
  auto started = start();
  auto reply = add(started["state"]);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const auto& data = reply["data"];
  EXPECT_EQ(data["eventHint"], "account.added");
  EXPECT_EQ(data["authType"], "oauth2");
  EXPECT_EQ(data["identity"], "alice@gmail.test");
  EXPECT_EQ(data["emailVerified"], true);
  EXPECT_EQ(data["oauth"]["refreshTokenPresent"], true);
  const std::string preview = data["oauth"]["accessTokenPreview"];
  EXPECT_NE(preview.find("..."), std::string::npos);
  const std::string id = data["accountId"];
  EXPECT_TRUE(id.starts_with("acc_gmail_"));
  // The ten characters skipped are the prefix "acc_gmail_"; the rest has to be digits.
  EXPECT_TRUE(std::all_of(id.begin() + 10, id.end(), [](char c) { return c >= '0' && c <= '9'; })) << id;

  // One POST to the token endpoint, the grant's fields in order, and the
  // verifier matching the challenge of the URL.
  std::vector<std::string> order;
  std::map<std::string, std::string> fields;
  int posts = 0;
  // Scans the whole log instead of stopping at the first match, so a second exchange would raise
  // the count and add its field names to the order.
  for (const auto& r : peers().google_requests()) {
    if (r.method == "POST" && r.path == "/token") {
      ++posts;
      fields = form_fields(r.body, &order);
    }
  }
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(order, (std::vector<std::string>{"grant_type", "code", "client_id", "redirect_uri", "code_verifier"}));
  EXPECT_EQ(fields["grant_type"], "authorization_code");
  // The add request did not carry this address, so it was remembered from the start call.
  EXPECT_EQ(fields["redirect_uri"], "http://127.0.0.1:53682/callback");
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(fields["code_verifier"].data()), fields["code_verifier"].size(),
         digest.data());
  // PKCE with S256: the challenge is the base64url form of the SHA-256 of the verifier.
  // Recomputing it from the verifier sent with the code proves that both belong to the same
  // session.
  EXPECT_EQ(base64url::encode(std::span<const std::uint8_t>(digest)),
            query_param(started["authUrl"], "code_challenge"));

  // The store file and the keyring.
  auto records = stored_records();
  // Must come before the lookups below, as operator[] on a non-const JSON object would insert a
  // null for a missing id.
  ASSERT_TRUE(records.contains(id)) << records.dump();
  EXPECT_EQ(records[id]["account_id"], id);
  EXPECT_EQ(records[id]["auth_type"], "oauth2");
  // The file records just that a refresh token exists; the token itself is in the keyring.
  EXPECT_TRUE(records[id]["refresh_token"].is_null());
  EXPECT_EQ(records[id]["refresh_token_present"], true);
  auto refresh = test::secret_tool_lookup(namespace_ + ".refresh_tokens", id);
  auto access = test::secret_tool_lookup(namespace_ + ".access_tokens", id);
  // Stops the test if an item is missing, because the values are dereferenced below.
  ASSERT_TRUE(refresh.has_value());
  ASSERT_TRUE(access.has_value());
  EXPECT_TRUE(refresh->starts_with("1//test-refresh-"));
  EXPECT_TRUE(access->starts_with("ya29.test-"));
  // Neither token appears in the reply, only the preview.
  EXPECT_EQ(reply.dump().find(*access), std::string::npos);
  EXPECT_EQ(reply.dump().find(*refresh), std::string::npos);

  // The session was taken: the same state again is refused.
  expect_error(add(started["state"]), "AUTH_PROVIDER_DENIED", "GMAIL_OAUTH_SESSION_MISSING", 400,
               "OAuth session missing or expired. Please restart Gmail OAuth.");
}

// The request brings everything an exchange would need, verifier included, and yet an unknown
// state must end it: values from the caller do not stand in for a session.
TEST_F(GmailBridge, AnUnknownStateIsRefusedEvenWithAVerifierAndNothingIsExchanged) {
  auto reply = call("account.add", {{"provider", "gmail"},
                                    {"authCode", peers().google_auth_code()},
                                    {"oauthState", "not-a-live-state"},
                                    {"codeVerifier", "v3rifier-v3rifier-v3rifier-v3rifier-v3rifie"},
                                    {"identity", "alice@gmail.test"},
                                    {"redirectUri", "http://127.0.0.1:53682/callback"}});
  expect_error(reply, "AUTH_PROVIDER_DENIED", "GMAIL_OAUTH_SESSION_MISSING", 400,
               "OAuth session missing or expired. Please restart Gmail OAuth.");
  // The refusal has to happen before the network is used, so the code is not spent.
  EXPECT_EQ(token_requests(), 0u);
}

TEST_F(GmailBridge, AWorkspacePolicyRefusalStoresNothing) {
  // An address of its own, so that the search by identity below cannot hit an account signed in by
  // another test.
  const std::string email = "dora@gmail.test";
  // Makes the fake sign in this address, so the refusal comes from the profile request and not
  // from a mismatch with the identity given at the start.
  peers().google_state({{"email", email},
                        {"userinfo", {{"email", email}, {"email_verified", true}, {"name", "Dora"}}}});
  test::GoogleRule rule;
  rule.method = "GET";
  rule.path = "/gmail/v1/users/me/profile";
  rule.status = 403;
  // The reason is in the second entry while the first has only a message, so code that reads just
  // the first entry would miss the policy refusal.
  rule.body = nlohmann::json::parse(R"({"error":{"errors":[{"message":"x"},{"reason":"domainPolicy"}]}})");
  peers().google_rule(rule);
  const auto before = stored_records();

  auto reply = add(start(email)["state"]);
  expect_error(reply, "AUTH_PROVIDER_DENIED", "GMAIL_DOMAIN_POLICY_DENIED", 403,
               "The Google Workspace administrator policy blocks Gmail access for this app. Capability: mail.");
  EXPECT_EQ(stored_records(), before);
  // Looks up the account through the core as well, since an entry could exist in memory without
  // having reached the file.
  EXPECT_FALSE(account::find_account_by_provider_identity("gmail", email).has_value());
  // No token item under any id the add could have chosen.
  const std::string search = "secret-tool search --all service '" + namespace_ + ".access_tokens' 2>&1";
  // The command joins both output streams, so the attribute lines are found whichever stream they
  // are printed to.
  FILE* pipe = ::popen(search.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  std::size_t items = 0;
  for (std::size_t at = out.find("attribute.account = "); at != std::string::npos;
       at = out.find("attribute.account = ", at + 1)) {
    const auto end = out.find('\n', at);
    // The label is 20 characters long, so the id starts at at + 20 and runs to the line end. If no
    // newline follows, the length becomes huge and substr cuts it to what is left.
    const std::string account = out.substr(at + 20, end - at - 20);
    // Accounts from earlier tests may still have their tokens; an id that was not in the store
    // beforehand would belong to the refused add.
    EXPECT_TRUE(before.contains(account)) << account;
    ++items;
  }
  EXPECT_LE(items, before.size());
}

TEST_F(GmailBridge, RefreshAnswersTheNewTokenAndMapsRefusals) {
  const std::string id = sign_in();
  auto reply = call("account.refresh", {{"accountId", id}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["data"]["refreshed"], true);
  EXPECT_EQ(reply["data"]["eventHint"], "account.authRefreshed");
  EXPECT_EQ(reply["data"]["accountId"], id);

  // Installed after the successful refresh, so just the next one meets the refusal. Google's error
  // name is expected as the provider code and its description as the message.
  test::GoogleRule rule;
  rule.method = "POST";
  rule.path = "/token";
  rule.status = 400;
  rule.body = nlohmann::json{{"error", "invalid_grant"}, {"error_description", "Bad Request"}};
  peers().google_rule(rule);
  expect_error(call("account.refresh", {{"accountId", id}}), "AUTH_TOKEN_EXPIRED", "invalid_grant", 400,
               "Bad Request");

  {
    auto record = account::get_account(id);
    ASSERT_TRUE(record.has_value());
    // A copy of the Gmail record turned into a qq one, placed straight into the registry: this
    // gives refresh a non-Gmail account without a sign-in at another provider.
    account::AccountRecord imap = *record;
    imap.account_id = "acc_qq_refresh";
    imap.provider = "qq";
    imap.identity = "someone@qq.test";
    imap.auth_type = "auth_code";
    // Taken only after get_account has returned and released at the closing brace. If it were
    // still held, the refresh call below could wait for a lock that this very test owns.
    auto lock = account::write_account_store();
    account::registry().accounts[imap.account_id] = imap;
  }
  expect_error(call("account.refresh", {{"accountId", "acc_qq_refresh"}}), "VALIDATION_FAILED",
               "UNSUPPORTED_PROVIDER", 400, "account.refresh currently supports Gmail only.");
}

TEST_F(GmailBridge, ACertificateNoOneTrustsFailsTheExchange) {
  auto started = start();
  // The origin changes after the start call, so the session is sound and only the exchange meets
  // the untrusted certificate.
  const std::string untrusted = "https://127.0.0.1:" + std::to_string(peers().untrusted_port());
  ::setenv("PIMO_TEST_GOOGLE_ORIGIN", untrusted.c_str(), 1);
  auto reply = add(started["state"]);
  // The TLS handshake fails before any HTTP answer exists, so the code has to be null; the message
  // is checked by its beginning, as the cause follows it.
  expect_error(reply, "NETWORK_TIMEOUT", "GMAIL_TOKEN_HTTP_ERROR", std::nullopt, std::nullopt);
  EXPECT_TRUE(reply["error"]["debugMessage"].get<std::string>().starts_with("Failed to call Gmail token endpoint: "))
      << reply.dump();
}

// ---- Provision of access tokens, with the clock moved by the test ----------

class GmailTokenProvision : public GmailBridge {
 protected:
  void SetUp() override {
    GmailBridge::SetUp();
    // Signs in before any test moves the clock, so the stored expiry reflects a normal sign-in.
    id_ = sign_in();
    auto record = account::get_account(id_);
    // Both the record and its expiry are dereferenced next, so the setup stops here if either is
    // missing.
    ASSERT_TRUE(record && record->expires_at_ms);
    expires_at_ = *record->expires_at_ms;
    // Read after the sign-in, which has already made one token request; tests expect a difference
    // from this number.
    before_ = token_requests();
  }
  void at(std::int64_t ms) {
    // The clock stands still at the given time. The value is captured by copy because the function
    // is called long after this method has returned.
    env_.set_wall_clock([ms] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)); });
  }
  static account::OAuthResult<std::string> ensure(const std::string& id) {
    // The coroutine reads id from the lambda object, so body must live until the result is in; the
    // blocking call sees to that.
    auto body = [id]() -> asio::awaitable<account::OAuthResult<std::string>> {
      co_return co_await account::ensure_gmail_access_token(id);
    };
    return runtime::run_blocking_future<account::OAuthResult<std::string>>(body);
  }

  test::FakeEnvironment env_;
  std::string id_;
  std::int64_t expires_at_ = 0;
  std::size_t before_ = 0;
};

TEST_F(GmailTokenProvision, ServesAStoredTokenOnlyWhileItHasMoreThanAMinuteLeft) {
  const auto stored = test::secret_tool_lookup(namespace_ + ".access_tokens", id_);
  // One millisecond more than a minute is left, so the stored token is served without a request.
  at(expires_at_ - 60'001);
  auto fresh = ensure(id_);
  ASSERT_TRUE(fresh.has_value()) << errors::debug_string(fresh.error());
  EXPECT_EQ(*fresh, stored.value_or(""));
  EXPECT_EQ(token_requests(), before_);

  // With exactly 60'000 ms left the token already counts as used up: the limit itself belongs to
  // the renewal side.
  at(expires_at_ - 60'000);
  auto renewed = ensure(id_);
  ASSERT_TRUE(renewed.has_value()) << errors::debug_string(renewed.error());
  EXPECT_NE(*renewed, *fresh);
  EXPECT_EQ(token_requests(), before_ + 1);
  // The renewed token has replaced the old one in the keyring, so later callers do not get the
  // expired one.
  EXPECT_EQ(test::secret_tool_lookup(namespace_ + ".access_tokens", id_), *renewed);
}

TEST_F(GmailTokenProvision, TenConcurrentCallersShareOneRefresh) {
  // Past the expiry, so no caller can be served from what is stored and all ten need a new token.
  at(expires_at_ + 1);
  asio::thread_pool pool(4);
  std::mutex mutex;
  std::vector<std::string> tokens;
  // The coroutine gets what it uses as parameters (kept in its frame): the
  // lambda object itself is gone before the coroutine finishes.
  auto caller = [](std::string id, std::mutex* guard, std::vector<std::string>* out) -> asio::awaitable<void> {
    auto token = co_await account::ensure_gmail_access_token(id);
    std::lock_guard lock(*guard);
    // The vector is filled from several pool threads, hence the lock. A failure is stored as text,
    // so the comparison below would print its reason.
    out->push_back(token ? *token : "failed: " + errors::debug_string(token.error()));
  };
  for (int i = 0; i < 10; ++i) asio::co_spawn(pool, caller(id_, &mutex, &tokens), asio::detached);
  // Waits until the ten coroutines are done. This makes it valid to read the tokens without the
  // lock, and keeps the mutex and vector alive for as long as they are used.
  pool.join();
  ASSERT_EQ(tokens.size(), 10u);
  for (const auto& t : tokens) EXPECT_EQ(t, tokens.front());
  // One request for ten callers: those that arrive during the refresh receive its result and do
  // not start their own.
  EXPECT_EQ(token_requests(), before_ + 1);
}

TEST_F(GmailTokenProvision, ARejectedTokenIsReplacedEvenWhileTheRecordLooksFresh) {
  const auto stored = test::secret_tool_lookup(namespace_ + ".access_tokens", id_).value_or("");
  auto body = [this, stored]() -> asio::awaitable<account::OAuthResult<std::string>> {
    // Passing the rejected token tells the refresh which value is no good, so the unexpired record
    // cannot lead to the same token being handed back.
    co_return co_await account::refresh_gmail_access_token(id_, stored);
  };
  auto replaced = runtime::run_blocking_future<account::OAuthResult<std::string>>(body);
  ASSERT_TRUE(replaced.has_value()) << errors::debug_string(replaced.error());
  EXPECT_NE(*replaced, stored);
  EXPECT_EQ(token_requests(), before_ + 1);

  // An id that no account has is answered with an error value, not with an exception or an empty
  // token.
  auto other = ensure("acc_missing");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().provider_code, std::optional<std::string>("ACCOUNT_NOT_FOUND"));
}

}  // namespace
}  // namespace pimo
