// Gmail OAuth start, the session store and the readers and mappings of the
// Google token, userinfo and capability replies.
#include "core/account_oauth.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/base64url.h"
#include "support/accounts.h"
#include "support/fake_environment.h"
#include "support/temp_dir.h"

namespace pimo {
namespace {

using errors::DomainCode;
using errors::ErrorEnvelope;

// Builds the expected error with the same errors::build_error, so a comparison of whole envelopes
// also covers what that function derives from the code. The arguments are the domain code, the
// provider code, the HTTP status and the debug text.
ErrorEnvelope envelope(DomainCode code, std::optional<std::string> provider, std::optional<std::int32_t> http,
                       std::optional<std::string> debug) {
  return errors::build_error(code, std::move(provider), http, std::move(debug));
}

// With over set, the reply stands for one whose body passed the size limit. The tests pair it with
// an empty body, so a reader has to look at the flag to tell it from a reply that was simply
// empty.
http_client::Response response(long status, std::string body, bool over = false) {
  http_client::Response r;
  r.status = status;
  r.body = std::move(body);
  r.body_over_limit = over;
  return r;
}

// A clock the test moves and secure bytes that count up, so states and
// verifiers differ from one draw to the next.
class OAuthStartTest : public ::testing::Test {
 protected:
  // Environment variables belong to the whole process, so they are set again before each test.
  // Clearing the redirect and origin variables keeps values inherited from the shell out of the
  // expected results.
  void SetUp() override {
    ::setenv("PIMO_GMAIL_CLIENT_ID", "client-1.apps.test", 1);
    ::unsetenv("PIMO_GMAIL_REDIRECT_URI");
    ::unsetenv("PIMO_TEST_GOOGLE_ORIGIN");
    // The lambda reads now_ms_ at each call, so assigning to the field moves the clock at once,
    // without installing it again.
    env_.set_wall_clock([this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms_)); });
    // The cast keeps the low eight bits, so byte values repeat after 256. A 32-byte draw that
    // starts at 0 gives 0 to 31, and the next draw starts at 32.
    env_.set_secure_bytes([this](std::span<std::uint8_t> out) {
      for (auto& b : out) b = static_cast<std::uint8_t>(counter_++);
      return true;
    });
    // The tests start from an empty account list; ValidatesInOrder calls this again with its own
    // two records.
    test::use_accounts(dir_.path(), {});
  }
  // Removes the client id again, so that tests run later in the same process do not inherit it.
  void TearDown() override { ::unsetenv("PIMO_GMAIL_CLIENT_ID"); }

  // A refused start is recorded as a non-fatal failure, since the ASSERT macros cannot be used in
  // a function that returns a value. The caller then gets null JSON, and converting a member of
  // that to a string throws and ends the test.
  nlohmann::json start_ok(const nlohmann::json& params) {
    auto started = account::oauth_start(params);
    EXPECT_TRUE(started.has_value()) << (started ? "" : errors::debug_string(started.error()));
    return started ? *started : nlohmann::json();
  }

  test::FakeEnvironment env_;
  test::TempDir dir_;
  // Milliseconds since the Unix epoch. The tests depend on differences from this value, not on the
  // date it gives.
  std::int64_t now_ms_ = 1'700'000'000'000;
  unsigned counter_ = 0;
};

// Follows one start from the reply through the URL to the stored session. The same state must
// appear in the reply and in the URL and must find the session, because it is the only link
// between the browser's return and the stored verifier.
TEST_F(OAuthStartTest, AnswersTheAuthorisationUrlAndRemembersTheSession) {
  auto reply = start_ok({{"identity", " alice@gmail.test "}, {"redirectUri", "http://127.0.0.1:53682/callback"}});
  EXPECT_EQ(reply["provider"], "gmail");
  EXPECT_EQ(reply["identity"], "alice@gmail.test");
  EXPECT_EQ(reply["redirectUri"], "http://127.0.0.1:53682/callback");
  EXPECT_EQ(reply["expiresInMs"], 600000);
  EXPECT_EQ(reply["eventHint"], "account.oauthStarted");
  const std::string state = reply["state"];
  // 43 is the length of 32 bytes in base64url without padding: 256 bits at 6 bits a character,
  // rounded up.
  EXPECT_EQ(state.size(), 43u);
  // Keys come out in byte order.
  EXPECT_EQ(reply.dump().find("{\"authUrl\""), 0u);

  const std::string url = reply["authUrl"];
  // The URL is compared in three pieces because the challenge in the middle comes from a verifier
  // that is not known yet. The head is fixed once the state is put in, and its percent-encoding is
  // part of what is checked.
  const std::string head = "https://accounts.google.com/o/oauth2/v2/auth?client_id=client-1.apps.test"
                           "&redirect_uri=http%3A%2F%2F127.0.0.1%3A53682%2Fcallback&response_type=code&scope="
                           "openid%20email%20profile%20https%3A%2F%2Fmail.google.com%2F%20https%3A%2F%2F"
                           "www.googleapis.com%2Fauth%2Fgmail.settings.basic&state=" +
                           state + "&code_challenge=";
  EXPECT_EQ(url.substr(0, head.size()), head);
  const std::string tail =
      "&code_challenge_method=S256&login_hint=alice%40gmail.test&access_type=offline&prompt=consent"
      "&include_granted_scopes=true";
  // Needed before the lengths are subtracted: they are unsigned, so a URL that is too short would
  // wrap round to a huge offset and make substr throw.
  ASSERT_GT(url.size(), head.size() + tail.size());
  EXPECT_EQ(url.substr(url.size() - tail.size()), tail);
  const std::string challenge = url.substr(head.size(), url.size() - head.size() - tail.size());
  EXPECT_EQ(challenge.size(), 43u);

  auto session = account::get_oauth_session(state);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->identity, "alice@gmail.test");
  EXPECT_EQ(session->redirect_uri, "http://127.0.0.1:53682/callback");
  EXPECT_EQ(session->code_verifier.size(), 43u);
  // State and verifier must come from separate draws. The state travels in the URL, so using it as
  // the verifier as well would give away the secret that PKCE keeps back.
  EXPECT_NE(session->code_verifier, state);
  // Ties the stored verifier to the challenge that was sent. At the token exchange the server
  // hashes the verifier and compares, so a mismatch here would make every sign-in fail there.
  EXPECT_EQ(account::pkce_challenge(session->code_verifier), challenge);
  EXPECT_FALSE(session->account_id.has_value());
  EXPECT_EQ(session->created_at_ms, now_ms_);
  // Taken once.
  EXPECT_FALSE(account::get_oauth_session(state).has_value());
  EXPECT_FALSE(account::get_oauth_session("").has_value());
}

TEST_F(OAuthStartTest, TheRequestedScopeIsTheFiveScopesIn98Characters) {
  // The five scopes have 6 + 5 + 7 + 24 + 52 = 94 characters, and the four single spaces between
  // them make 98. A doubled or missing space would show here.
  EXPECT_EQ(account::kGmailRequestedScope.size(), 98u);
  EXPECT_TRUE(account::kGmailRequestedScope.ends_with("auth/gmail.settings.basic"));
}

// The expected text has a hyphen where standard base64 would have a plus sign, and no padding at
// the end, so the vector checks the alphabet as well as the hash.
TEST_F(OAuthStartTest, PkceChallengeIsBase64urlOfSha256) {
  // RFC 7636, appendix B.
  EXPECT_EQ(account::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Two sessions are started at the same instant because a successful read removes the session, so
// one session could not be tried on both sides of the limit. An age of 599999 ms is accepted and
// 600000 ms is refused, which agrees with the expiresInMs of the reply.
TEST_F(OAuthStartTest, ASessionLivesJustUnderTenMinutes) {
  const std::int64_t t0 = now_ms_;
  const std::string kept = start_ok({{"identity", "a@gmail.test"}, {"redirectUri", "r"}})["state"];
  const std::string lost = start_ok({{"identity", "a@gmail.test"}, {"redirectUri", "r"}})["state"];
  now_ms_ = t0 + 599'999;
  EXPECT_TRUE(account::get_oauth_session(kept).has_value());
  now_ms_ = t0 + 600'000;
  EXPECT_FALSE(account::get_oauth_session(lost).has_value());
}

// Runs oauth_start against a store with one Gmail and one IMAP account, so that each
// reauthorization refusal can be reached. The Gmail identity is stored in mixed case for the
// comparison that ignores case.
TEST_F(OAuthStartTest, ValidatesInOrder) {
  const auto account = test::account_record("acc_gmail_1", "gmail", "Bob@Gmail.test");
  const auto imap = test::account_record("acc_qq_1", "qq", "bob@qq.test");
  test::use_accounts(dir_.path(), {account, imap});

  struct Case {
    const char* name;
    nlohmann::json params;
    // Empty means that the start must succeed; otherwise the whole envelope must match.
    std::optional<ErrorEnvelope> failure;
  };
  const std::string wrong_provider = "OAuth start currently supports Gmail only.";
  // Several rows carry more than one fault to pin the order: a blank identity is reported before
  // the provider nope, and an unknown account before the absent redirect. The provider ignores
  // case but is not trimmed, so GMAIL passes and " gmail" does not, and a provider that is not a
  // string is treated as absent. A blank account id means no reauthorization. An empty redirect is
  // accepted, while a missing one is refused.
  const Case cases[] = {
      {"identity missing", {{"redirectUri", "r"}},
       envelope(DomainCode::ValidationFailed, "IDENTITY_REQUIRED", 400,
                "identity (email) is required to start Gmail OAuth.")},
      {"identity blank", {{"identity", "  "}, {"provider", "nope"}},
       envelope(DomainCode::ValidationFailed, "IDENTITY_REQUIRED", 400,
                "identity (email) is required to start Gmail OAuth.")},
      {"identity not a string", {{"identity", 5}},
       envelope(DomainCode::ValidationFailed, "IDENTITY_REQUIRED", 400,
                "identity (email) is required to start Gmail OAuth.")},
      {"provider upper case", {{"identity", "a@b"}, {"provider", "GMAIL"}, {"redirectUri", "r"}}, std::nullopt},
      {"provider not a string", {{"identity", "a@b"}, {"provider", 5}, {"redirectUri", "r"}}, std::nullopt},
      {"provider with a space", {{"identity", "a@b"}, {"provider", " gmail"}},
       envelope(DomainCode::ValidationFailed, "UNSUPPORTED_PROVIDER", 400, wrong_provider)},
      {"reauth unknown", {{"identity", "a@b"}, {"accountId", "acc_missing"}},
       envelope(DomainCode::ValidationFailed, "GMAIL_REAUTH_ACCOUNT_NOT_FOUND", 404,
                "The Gmail account selected for reauthorization no longer exists.")},
      {"reauth of an IMAP account", {{"identity", "bob@qq.test"}, {"accountId", "acc_qq_1"}},
       envelope(DomainCode::ValidationFailed, "GMAIL_REAUTH_PROVIDER_MISMATCH", 409,
                "Only an existing Gmail account can be reauthorized with Gmail OAuth.")},
      {"reauth other identity", {{"identity", "carol@gmail.test"}, {"accountId", " acc_gmail_1 "}},
       envelope(DomainCode::ValidationFailed, "GMAIL_REAUTH_IDENTITY_MISMATCH", 409,
                "The reauthorization identity does not match the selected Gmail account.")},
      {"reauth identity in other case", {{"identity", "bob@gmail.TEST"}, {"accountId", "acc_gmail_1"}, {"redirectUri", "r"}},
       std::nullopt},
      {"blank account id", {{"identity", "a@b"}, {"accountId", " "}, {"redirectUri", "r"}}, std::nullopt},
      {"empty redirect", {{"identity", "a@b"}, {"redirectUri", ""}}, std::nullopt},
      {"no redirect", {{"identity", "a@b"}},
       envelope(DomainCode::Internal, "OAUTH_LOOPBACK_REQUIRED", 500,
                "Loopback OAuth server failed to start; cannot proceed without a valid redirect URI.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = account::oauth_start(c.params);
    if (c.failure) {
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error(), *c.failure);
    } else {
      ASSERT_TRUE(started.has_value()) << errors::debug_string(started.error());
    }
  }

  // Shows what a reauthorization leaves in the session: the account id without its blanks, by
  // which the sign-in can be matched to the existing account.
  auto reauth = start_ok({{"identity", "bob@gmail.test"}, {"accountId", " acc_gmail_1 "}, {"redirectUri", ""}});
  auto session = account::get_oauth_session(reauth["state"].get<std::string>());
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->account_id, std::optional<std::string>("acc_gmail_1"));
  EXPECT_EQ(session->redirect_uri, "");
  // The next parameter follows the equals sign at once, so an empty redirect is sent as an empty
  // parameter and not left out.
  EXPECT_NE(reauth["authUrl"].get<std::string>().find("&redirect_uri=&"), std::string::npos);
}

TEST_F(OAuthStartTest, WithoutAClientIdNothingIsStarted) {
  ::unsetenv("PIMO_GMAIL_CLIENT_ID");
  auto started = account::oauth_start({{"identity", "a@b"}, {"redirectUri", "r"}});
  ASSERT_FALSE(started.has_value());
  // Status 400 goes with the Internal code here, whereas OAUTH_LOOPBACK_REQUIRED pairs the same
  // code with 500, so the status cannot be worked out from the domain code.
  EXPECT_EQ(started.error(),
            envelope(DomainCode::Internal, "GMAIL_CLIENT_ID_MISSING", 400,
                     "Gmail client_id is not configured. Set [gmail].client_id in config.toml (or "
                     "PIMO_GMAIL_CLIENT_ID)."));
}

TEST_F(OAuthStartTest, NoSecureRandomnessNoSession) {
  // Replaces the counting source from SetUp with one that reports failure. State and verifier have
  // to be unpredictable, so a failed draw must stop the start and not lead to a session built from
  // unfilled bytes.
  env_.set_secure_bytes([](std::span<std::uint8_t>) { return false; });
  auto started = account::oauth_start({{"identity", "a@b"}, {"redirectUri", "r"}});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().provider_code, std::optional<std::string>("OAUTH_RANDOM_UNAVAILABLE"));
}

TEST(GoogleErrorMapping, StatusFirstThenTheOAuthError) {
  struct Case {
    long status;
    std::optional<std::string_view> error;
    DomainCode code;
  };
  // The rows with 429, 500, 503 and 401 are decided by the status even when an OAuth error is
  // present: 500 with insufficient_scope is a timeout, not a scope problem. For 400 and 403 the
  // error text decides, and its case counts, so Invalid_Grant falls through to AuthProviderDenied.
  const Case cases[] = {
      {429, "invalid_grant", DomainCode::RateLimited},
      {500, "insufficient_scope", DomainCode::NetworkTimeout},
      {503, std::nullopt, DomainCode::NetworkTimeout},
      {401, "insufficient_scope", DomainCode::AuthTokenExpired},
      {400, "invalid_grant", DomainCode::AuthTokenExpired},
      {400, "invalid_token", DomainCode::AuthTokenExpired},
      {403, "insufficient_scope", DomainCode::AuthScopeInsufficient},
      {400, "Invalid_Grant", DomainCode::AuthProviderDenied},
      {400, std::nullopt, DomainCode::AuthProviderDenied},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(account::map_google_error_to_domain(c.status, c.error), c.code) << c.status << " " << c.error.value_or("");
  }
}

TEST(GmailTokenResponse, ReadsSuccessAndMapsRefusals) {
  // Blanks around the object and the unknown member extra are accepted. The refresh token and the
  // scope are optional and stay empty when absent, so a caller must not expect a new refresh token
  // in each reply.
  auto ok = account::read_gmail_token_response(
      response(200, R"( {"access_token":"ya29.x","expires_in":3599,"token_type":"Bearer","extra":1} )"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->access_token, "ya29.x");
  EXPECT_EQ(ok->expires_in, 3599);
  EXPECT_FALSE(ok->refresh_token.has_value());
  EXPECT_FALSE(ok->scope.has_value());

  struct Case {
    const char* name;
    http_client::Response response;
    ErrorEnvelope failure;
  };
  // The provider code is Google's own error if the body parses, and GMAIL_TOKEN_EXCHANGE_FAILED if
  // not. A description is used as the debug text even when empty; without one the raw body follows
  // a fixed prefix. Trailing text makes the JSON invalid, so the invalid_grant inside it is
  // ignored and 400 gives AuthProviderDenied, not AuthTokenExpired.
  const Case cases[] = {
      {"invalid grant", response(400, R"({"error":"invalid_grant","error_description":"Bad Request"})"),
       envelope(DomainCode::AuthTokenExpired, "invalid_grant", 400, "Bad Request")},
      {"insufficient scope", response(403, R"({"error":"insufficient_scope"})"),
       envelope(DomainCode::AuthScopeInsufficient, "insufficient_scope", 403,
                R"(Gmail token exchange failed: {"error":"insufficient_scope"})")},
      {"status wins", response(500, R"({"error":"insufficient_scope"})"),
       envelope(DomainCode::NetworkTimeout, "insufficient_scope", 500,
                R"(Gmail token exchange failed: {"error":"insufficient_scope"})")},
      {"not JSON", response(401, "<html>nope</html>"),
       envelope(DomainCode::AuthTokenExpired, "GMAIL_TOKEN_EXCHANGE_FAILED", 401,
                "Gmail token exchange failed: <html>nope</html>")},
      {"empty description", response(400, R"({"error":"invalid_request","error_description":""})"),
       envelope(DomainCode::AuthProviderDenied, "invalid_request", 400, "")},
      {"trailing text", response(400, R"({"error":"invalid_grant"} x)"),
       envelope(DomainCode::AuthProviderDenied, "GMAIL_TOKEN_EXCHANGE_FAILED", 400,
                R"(Gmail token exchange failed: {"error":"invalid_grant"} x)")},
      {"error body past the cap", response(400, "", true),
       envelope(DomainCode::AuthProviderDenied, "GMAIL_TOKEN_EXCHANGE_FAILED", 400,
                "Gmail token exchange failed: unreadable error body")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = account::read_gmail_token_response(c.response);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.failure);
  }

  struct ParseCase {
    const char* name;
    http_client::Response response;
    // Only the start of the message is compared, which leaves room for details the parser adds
    // after it.
    std::string_view debug_start;
  };
  // Each reply has status 200 but cannot be used. A repeated access_token is refused, so neither
  // of the two values is silently picked.
  const ParseCase parse_cases[] = {
      {"no token_type", response(200, R"({"access_token":"a","expires_in":1})"),
       "Unable to parse Gmail token response: missing field `token_type`"},
      {"duplicate key", response(200, R"({"access_token":"a","access_token":"b","expires_in":1,"token_type":"B"})"),
       "Unable to parse Gmail token response: duplicate field `access_token`"},
      {"body past the cap", response(200, "", true),
       "Unable to parse Gmail token response: response body exceeds 65536 bytes"},
  };
  for (const auto& c : parse_cases) {
    SCOPED_TRACE(c.name);
    auto read = account::read_gmail_token_response(c.response);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().domain_code, "PROTOCOL_SMTP_REJECTED");
    EXPECT_EQ(read.error().provider_code, std::optional<std::string>("GMAIL_TOKEN_PARSE_FAILED"));
    // No status is recorded, because the 200 of the reply would not describe the failure.
    EXPECT_FALSE(read.error().http_or_proto_code.has_value());
    EXPECT_TRUE(read.error().debug_message.value_or("").starts_with(c.debug_start)) << *read.error().debug_message;
  }
}

TEST(GoogleProfileResponse, ReadsTheProfileAndMapsFailures) {
  // A null email_verified reads the same as an absent one, so a caller can tell unknown from
  // false. The members name and sub are passed over.
  auto ok = account::read_google_profile_response(
      response(200, R"({"email":"a@gmail.test","email_verified":null,"name":"A","sub":"1"})"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->email, std::optional<std::string>("a@gmail.test"));
  EXPECT_FALSE(ok->email_verified.has_value());

  struct Case {
    const char* name;
    // Holds either a response or the text of a transport error, so one reader maps both kinds of
    // failure.
    http_client::Result result;
    DomainCode code;
    const char* provider;
    std::optional<std::int32_t> http;
    std::string_view debug_start;
  };
  // There are three groups. A transport error has no HTTP status, a refusal keeps its own status,
  // and a 200 with an unusable body is a parse failure without a status. The array [1] is valid
  // JSON but still fails, since a profile has to be an object.
  const Case cases[] = {
      {"transport", std::unexpected(std::string("Connection refused")), DomainCode::NetworkTimeout,
       "GOOGLE_PROFILE_HTTP_ERROR", std::nullopt, "Failed to call Google profile endpoint: Connection refused"},
      {"401", response(401, "no"), DomainCode::AuthTokenExpired, "GOOGLE_PROFILE_FETCH_FAILED", 401,
       "Google profile fetch failed: no"},
      {"429", response(429, "slow"), DomainCode::RateLimited, "GOOGLE_PROFILE_FETCH_FAILED", 429,
       "Google profile fetch failed: slow"},
      {"502", response(502, ""), DomainCode::NetworkTimeout, "GOOGLE_PROFILE_FETCH_FAILED", 502,
       "Google profile fetch failed: "},
      {"403 past the cap", response(403, "", true), DomainCode::AuthProviderDenied, "GOOGLE_PROFILE_FETCH_FAILED", 403,
       "Google profile fetch failed: unreadable error body"},
      {"not an object", response(200, "[1]"), DomainCode::ProtocolSmtpRejected, "GOOGLE_PROFILE_PARSE_FAILED",
       std::nullopt, "Failed to parse Google profile response: "},
      {"200 past the cap", response(200, "", true), DomainCode::ProtocolSmtpRejected, "GOOGLE_PROFILE_PARSE_FAILED",
       std::nullopt, "Failed to parse Google profile response: response body exceeds 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = account::read_google_profile_response(c.result);
    ASSERT_FALSE(read.has_value());
    // The envelope holds the domain code as text, so the enum value of the row is converted before
    // the comparison.
    EXPECT_EQ(read.error().domain_code, errors::domain_code_text(c.code));
    EXPECT_EQ(read.error().provider_code, std::optional<std::string>(c.provider));
    EXPECT_EQ(read.error().http_or_proto_code, c.http);
    EXPECT_TRUE(read.error().debug_message.value_or("").starts_with(c.debug_start)) << *read.error().debug_message;
  }
}

TEST(GrantedScope, RecordsWhatWasGrantedOrNamesWhatIsMissing) {
  const std::string full(account::kGmailFullMailboxScope);
  const std::string settings(account::kGmailSettingsBasicScope);
  // Each row sets exactly one of recorded and missing. The loop relies on this when it
  // dereferences missing in the branch where recorded is empty.
  struct Case {
    const char* name;
    std::optional<std::string> granted;
    std::optional<std::string> recorded;
    std::optional<std::string> missing;
  };
  // OAuth lets a server omit the scope when it equals the one requested, so an absent or blank
  // value is recorded as the requested scope. Otherwise the granted text is kept with only its
  // outer blanks removed; the inner tab and newlines stay. Whole tokens are compared, so the
  // mailbox scope with an x appended does not count, and two missing scopes are joined by a comma
  // and a space.
  const Case cases[] = {
      {"absent", std::nullopt, std::string(account::kGmailRequestedScope), std::nullopt},
      {"blank", "  ", std::string(account::kGmailRequestedScope), std::nullopt},
      {"both, odd separators", " openid\t" + full + "\n\n" + settings + " ", "openid\t" + full + "\n\n" + settings,
       std::nullopt},
      {"settings only", settings, std::nullopt, full},
      {"neither", "openid email", std::nullopt, full + ", " + settings},
      {"a prefix is not the scope", full + "x " + settings, std::nullopt, full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = account::validate_gmail_granted_scope(c.granted);
    if (c.recorded) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, *c.recorded);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), envelope(DomainCode::AuthScopeInsufficient, "GMAIL_REQUIRED_SCOPE_MISSING", 403,
                                         "Google authorization omitted required Gmail permission(s): " + *c.missing));
    }
  }
}

// The first entry has no reason, so the code under test must look past it to the second. The code
// inside the body is 403 whatever the HTTP status, which shows that the mapping goes by the status
// of the response. The reason is inserted without escaping and must be plain text.
std::string error_body(std::string_view reason) {
  return R"({"error":{"code":403,"errors":[{"message":"x"},{"reason":")" + std::string(reason) + R"("}]}})";
}

TEST(GmailCapabilityCheck, EveryRowOfTheFailureTable) {
  struct Case {
    long status;
    const char* reason;
    DomainCode code;
    const char* provider;
    const char* text;
  };
  // The 401 and 408 rows carry domainPolicy, which would give GMAIL_DOMAIN_POLICY_DENIED under
  // 403, so the status is judged first there. Under 403 the reason decides and its case counts:
  // DomainPolicy is not recognised and ends as GMAIL_MAILBOX_ACCESS_DENIED.
  const Case cases[] = {
      {401, "domainPolicy", DomainCode::AuthTokenExpired, "GMAIL_PREFLIGHT_AUTHENTICATION",
       "Google rejected the new access token during Gmail verification."},
      {403, "domainPolicy", DomainCode::AuthProviderDenied, "GMAIL_DOMAIN_POLICY_DENIED",
       "The Google Workspace administrator policy blocks Gmail access for this app."},
      {403, "quotaExceeded", DomainCode::ResourceQuotaExceeded, "GMAIL_PREFLIGHT_QUOTA_EXCEEDED",
       "Gmail quota prevented the account capability check."},
      {403, "storageQuotaExceeded", DomainCode::ResourceQuotaExceeded, "GMAIL_PREFLIGHT_QUOTA_EXCEEDED",
       "Gmail quota prevented the account capability check."},
      {403, "serviceDisabled", DomainCode::AuthProviderDenied, "GMAIL_API_UNAVAILABLE",
       "The Gmail API is unavailable for the configured Google OAuth project."},
      {403, "accessNotConfigured", DomainCode::AuthProviderDenied, "GMAIL_API_UNAVAILABLE",
       "The Gmail API is unavailable for the configured Google OAuth project."},
      {403, "rateLimitExceeded", DomainCode::RateLimited, "GMAIL_PREFLIGHT_RATE_LIMITED",
       "Gmail temporarily rate-limited the account capability check."},
      {403, "dailyLimitExceeded", DomainCode::RateLimited, "GMAIL_PREFLIGHT_RATE_LIMITED",
       "Gmail temporarily rate-limited the account capability check."},
      {403, "userRateLimitExceeded", DomainCode::RateLimited, "GMAIL_PREFLIGHT_RATE_LIMITED",
       "Gmail temporarily rate-limited the account capability check."},
      {403, "insufficientPermissions", DomainCode::AuthScopeInsufficient, "GMAIL_REQUIRED_SCOPE_MISSING",
       "Google authorization did not grant every Gmail permission Pimo requires."},
      {403, "DomainPolicy", DomainCode::AuthProviderDenied, "GMAIL_MAILBOX_ACCESS_DENIED",
       "Google denied Gmail access after authorization."},
      {408, "domainPolicy", DomainCode::NetworkTimeout, "GMAIL_PREFLIGHT_PROVIDER_TRANSIENT",
       "Gmail could not complete the account capability check."},
      {503, "", DomainCode::NetworkTimeout, "GMAIL_PREFLIGHT_PROVIDER_TRANSIENT",
       "Gmail could not complete the account capability check."},
      {429, "", DomainCode::RateLimited, "GMAIL_PREFLIGHT_RATE_LIMITED",
       "Gmail temporarily rate-limited the account capability check."},
      {404, "notFound", DomainCode::ProtocolSmtpRejected, "GMAIL_PREFLIGHT_REJECTED",
       "Gmail rejected the account capability check."},
  };
  for (const auto& c : cases) {
    // The label must change nothing but the end of the debug text, for example "Gmail rejected the
    // account capability check. Capability: mail."
    for (std::string_view label : {"mail", "settings"}) {
      SCOPED_TRACE(std::to_string(c.status) + " " + c.reason + " " + std::string(label));
      auto outcome = account::preflight_outcome(response(c.status, error_body(c.reason)), label);
      // The optional holds the failure, so a value here means that the check did not pass.
      ASSERT_TRUE(outcome.has_value());
      EXPECT_EQ(*outcome, envelope(c.code, c.provider, static_cast<std::int32_t>(c.status),
                                   std::string(c.text) + " Capability: " + std::string(label) + "."));
    }
  }
}

TEST(GmailCapabilityCheck, BodiesThatGiveNoReason) {
  // The padding takes the body past 65536 bytes while body_over_limit stays false. The reason in
  // it is a known one, so the result would be GMAIL_DOMAIN_POLICY_DENIED if the body were read in
  // spite of its size.
  const std::string big = R"({"error":{"errors":[{"reason":"domainPolicy"}]},"pad":")" + std::string(70'000, 'x') +
                          R"("})";
  struct Case {
    const char* name;
    http_client::Response response;
  };
  const Case cases[] = {
      {"past the cap", response(403, "", true)},
      {"whole but larger than the cap", response(403, big)},
      {"not JSON", response(403, "denied")},
      {"no error", response(403, R"({"other":1})")},
      {"no reasons", response(403, R"({"error":{"errors":[{"message":"x"}]}})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = account::preflight_outcome(c.response, "mail");
    ASSERT_TRUE(outcome.has_value());
    // This is the fallback for a 403 without a usable reason; an unreadable body must still count
    // as a refusal and not as a pass.
    EXPECT_EQ(outcome->provider_code, std::optional<std::string>("GMAIL_MAILBOX_ACCESS_DENIED"));
  }
  // An empty optional means the capability is there. The 204 has no body, so success does not
  // depend on any JSON.
  EXPECT_FALSE(account::preflight_outcome(response(204, ""), "mail").has_value());
  // Without a response there is no status to record, and the text of the transport error is kept
  // after the prefix. The label settings does not appear in this message.
  auto transport = account::preflight_outcome(std::unexpected(std::string("timed out")), "settings");
  ASSERT_TRUE(transport.has_value());
  EXPECT_EQ(*transport, envelope(DomainCode::NetworkTimeout, "GMAIL_PREFLIGHT_HTTP_ERROR", std::nullopt,
                                 "Gmail capability check failed: timed out"));
  EXPECT_TRUE(transport->retryable);
}

// The margin is 60000 ms and the limit itself is too late: with now at 1000000, an expiry of
// 1060001 is fresh and 1060000 is not. A token with no known expiry counts as stale, so it gets
// refreshed.
TEST(GmailTokenFreshness, NeedsMoreThanTheMargin) {
  const std::int64_t now = 1'000'000;
  EXPECT_TRUE(account::gmail_token_is_fresh(now + 60'001, now));
  EXPECT_FALSE(account::gmail_token_is_fresh(now + 60'000, now));
  EXPECT_FALSE(account::gmail_token_is_fresh(std::nullopt, now));
}

// While anyone holds an account's lock, every request for that account must return the same mutex;
// two mutexes would let two refreshes of one account run side by side. Other accounts get their
// own, so they do not wait for each other.
TEST(GmailRefreshLocks, OneLiveLockPerAccountForgottenWhenUnused) {
  auto a = account::gmail_token_refresh_lock("acc_lock_a");
  auto again = account::gmail_token_refresh_lock("acc_lock_a");
  auto b = account::gmail_token_refresh_lock("acc_lock_b");
  EXPECT_EQ(a, again);
  EXPECT_NE(a, b);
  // Later counts are compared with this one and not with fixed numbers, so locks held elsewhere in
  // the process do not upset the test.
  const auto live = account::gmail_token_refresh_lock_count();
  // A weak pointer watches the mutex without keeping it alive. That it expires once both holders
  // let go proves that the registry itself owns no reference.
  std::weak_ptr<runtime::AsyncMutex> watch = a;
  a.reset();
  again.reset();
  EXPECT_TRUE(watch.expired());
  auto fresh = account::gmail_token_refresh_lock("acc_lock_a");
  // The new lock takes the place of the dead one for the same account, so the count is back at its
  // earlier value, with b still held.
  EXPECT_EQ(account::gmail_token_refresh_lock_count(), live);
  b.reset();
  fresh.reset();
  (void)account::gmail_token_refresh_lock("acc_lock_c");  // the call drops dead entries
  // The locks for a and b are gone, which accounts for the two. The lock for c was a temporary
  // that died with its statement, so it must not be counted either.
  EXPECT_EQ(account::gmail_token_refresh_lock_count(), live - 2);
}

}  // namespace
}  // namespace pimo
