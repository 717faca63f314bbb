/*
 * Carries the Gmail OAuth sign-in from building the authorization URL to checking that the granted
 * token works. Starting a sign-in stores a session under a random state, and looking that state up
 * later removes the session and hands back its PKCE verifier. Separate functions send the token
 * and profile requests and turn the replies into records or domain errors. Scope validation judges
 * what Google says it granted, while the capability check tries the API itself. A table of weak
 * pointers gives callers working on the same account one shared refresh lock.
 */
#include "core/account_oauth.h"

#include <array>
#include <map>
#include <mutex>
#include <set>

#include <openssl/sha.h>

#include "core/account.h"
#include "core/base64url.h"
#include "core/config.h"
#include "core/endpoints.h"
#include "core/environment.h"
#include "core/handler_support.h"
#include "core/text.h"

namespace pimo::account {

using errors::build_error;
using errors::DomainCode;

namespace {

// Pending sign-ins keyed by their state token. They live only in memory, so a restart of the
// process drops them.
struct SessionStore {
  std::mutex mutex;
  std::map<std::string, OAuthSession> sessions;
};

SessionStore& session_store() {
  static SessionStore store;
  return store;
}

// Caller holds the store's lock.
void purge_expired(std::map<std::string, OAuthSession>& sessions, std::int64_t now) {
  std::erase_if(sessions, [now](const auto& entry) {
    // A session whose age equals the lifetime is already expired. One stamped later than `now`,
    // after the clock was set back, has a negative age and stays.
    return now - entry.second.created_at_ms >= kOAuthSessionLifetimeMs;
  });
}

std::optional<std::string> random_token(const environment::Environment& env) {
  std::array<std::uint8_t, 32> bytes{};
  // A failed fill yields nothing, because the array would otherwise still hold its zero bytes and
  // give a predictable token.
  if (!env.fill_secure(bytes)) return std::nullopt;
  return base64url::encode(std::span<const std::uint8_t>(bytes));
}

const char* kClientIdMissing =
    "Gmail client_id is not configured. Set [gmail].client_id in config.toml (or PIMO_GMAIL_CLIENT_ID).";

std::string body_error_text(std::size_t limit) {
  return "response body exceeds " + std::to_string(limit) + " bytes";
}

}  // namespace

// Hashes the verifier's text as it stands, not the bytes it was encoded from, because the token
// endpoint repeats the same calculation on the text it receives. Only the challenge goes into the
// authorization URL.
std::string pkce_challenge(std::string_view verifier) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64url::encode(std::span<const std::uint8_t>(digest));
}

// Each caller-supplied value is percent-encoded, so an `&` or `=` inside it cannot start a new
// parameter.
std::string gmail_authorization_url(std::string_view client_id, std::string_view redirect_uri, std::string_view state,
                                    std::string_view code_challenge, std::string_view login_hint) {
  using http_client::percent_encode;
  std::string url = endpoints::google_authorization_endpoint();
  url += "?client_id=" + percent_encode(client_id);
  url += "&redirect_uri=" + percent_encode(redirect_uri);
  url += "&response_type=code&scope=" + percent_encode(kGmailRequestedScope);
  url += "&state=" + percent_encode(state);
  url += "&code_challenge=" + percent_encode(code_challenge);
  // S256 names the method used by pkce_challenge; the two must change together.
  url += "&code_challenge_method=S256&login_hint=" + percent_encode(login_hint);
  // Offline access asks Google for a refresh token, and the forced consent makes it issue one
  // again for a user who has already approved the app. Including earlier grants means the granted
  // scopes can be more than those requested, which validate_gmail_granted_scope allows.
  url += "&access_type=offline&prompt=consent&include_granted_scopes=true";
  return url;
}

// Checks the input, then the configuration, then draws the random values, and stores a session
// only when all of that has succeeded, so a refused start leaves nothing behind. The reply carries
// the state but not the verifier, which stays in the session.
OAuthResult<nlohmann::json> oauth_start(const nlohmann::json& params) {
  // 1. identity
  auto raw_identity = handler_support::read_raw_string(params, "identity");
  std::string identity = raw_identity ? std::string(text::trim_unicode(*raw_identity)) : std::string();
  if (identity.empty()) {
    return std::unexpected(build_error(DomainCode::ValidationFailed, "IDENTITY_REQUIRED", 400,
                                       "identity (email) is required to start Gmail OAuth."));
  }
  // 2. provider
  if (auto provider = handler_support::read_raw_string(params, "provider"); provider && !text::ascii_iequals(*provider, "gmail")) {
    // Reached only when a provider was given and is not Gmail; an absent provider is taken as
    // Gmail.
    return std::unexpected(build_error(DomainCode::ValidationFailed, "UNSUPPORTED_PROVIDER", 400,
                                       "OAuth start currently supports Gmail only."));
  }
  // 3. reauthorisation
  std::optional<std::string> account_id;
  if (auto raw = handler_support::read_raw_string(params, "accountId")) {
    std::string id(text::trim_unicode(*raw));
    // A blank account id counts as absent and starts a plain sign-in, with no account id in the
    // session.
    if (!id.empty()) {
      auto record = get_account(id);
      if (!record) {
        return std::unexpected(build_error(DomainCode::ValidationFailed, "GMAIL_REAUTH_ACCOUNT_NOT_FOUND", 404,
                                           "The Gmail account selected for reauthorization no longer exists."));
      }
      if (!text::ascii_iequals(record->provider, "gmail")) {
        return std::unexpected(build_error(DomainCode::ValidationFailed, "GMAIL_REAUTH_PROVIDER_MISMATCH", 409,
                                           "Only an existing Gmail account can be reauthorized with Gmail OAuth."));
      }
      // Ties the reauthorization to the mailbox the account already has, ignoring ASCII case and
      // outer white space. Without it, a sign-in for one address could be started against the
      // record of another.
      if (!text::ascii_iequals(text::trim_unicode(record->identity), identity)) {
        return std::unexpected(build_error(DomainCode::ValidationFailed, "GMAIL_REAUTH_IDENTITY_MISMATCH", 409,
                                           "The reauthorization identity does not match the selected Gmail account."));
      }
      account_id = id;
    }
  }
  // 4. client id
  const auto gmail = config::get();
  if (!gmail.client_id) {
    return std::unexpected(build_error(DomainCode::Internal, "GMAIL_CLIENT_ID_MISSING", 400, kClientIdMissing));
  }
  // 5. redirect URI
  std::optional<std::string> redirect_uri = handler_support::read_raw_string(params, "redirectUri");
  // A redirect URI in the request wins over the configured one.
  if (!redirect_uri) redirect_uri = gmail.redirect_uri;
  if (!redirect_uri) {
    return std::unexpected(
        build_error(DomainCode::Internal, "OAUTH_LOOPBACK_REQUIRED", 500,
                    "Loopback OAuth server failed to start; cannot proceed without a valid redirect URI."));
  }
  // 6-7. clock, state and PKCE pair
  auto env = environment::process_default();
  // A clock set before 1970 gives a negative time, which is raised to 0.
  const std::int64_t now = std::max<std::int64_t>(env->wall_ms(), 0);
  // State and verifier are drawn separately because the state is visible in the URL and must
  // reveal nothing about the verifier.
  auto state = random_token(*env);
  auto verifier = random_token(*env);
  if (!state || !verifier) {
    return std::unexpected(build_error(DomainCode::Internal, "OAUTH_RANDOM_UNAVAILABLE", 500,
                                       "No secure random bytes are available to start Gmail OAuth."));
  }
  const std::string challenge = pkce_challenge(*verifier);
  // 8. session
  {
    auto& store = session_store();
    std::lock_guard lock(store.mutex);
    // Each start also clears expired sessions, so abandoned sign-ins do not pile up.
    purge_expired(store.sessions, now);
    // The redirect URI is kept because the OAuth token exchange must repeat the one used in the
    // authorization request. The lock ends with this block, before the reply is built.
    store.sessions.insert_or_assign(*state, OAuthSession{identity, *verifier, *redirect_uri, account_id, now});
  }
  // 9-10. reply
  nlohmann::json reply = nlohmann::json::object();
  reply["provider"] = "gmail";
  reply["identity"] = identity;
  reply["authUrl"] = gmail_authorization_url(*gmail.client_id, *redirect_uri, *state, challenge, identity);
  reply["state"] = *state;
  reply["redirectUri"] = *redirect_uri;
  reply["expiresInMs"] = kOAuthSessionLifetimeMs;
  reply["eventHint"] = "account.oauthStarted";
  return reply;
}

// Takes the session rather than reading it: a state works once, and a second call with the same
// state finds nothing. An empty, unknown or expired state also gives nothing.
std::optional<OAuthSession> get_oauth_session(std::string_view state) {
  if (state.empty()) return std::nullopt;
  const std::int64_t now = oauth_now_ms();
  auto& store = session_store();
  std::lock_guard lock(store.mutex);
  // Purging before the search means an expired session cannot be returned, even when no other
  // sign-in has started since.
  purge_expired(store.sessions, now);
  auto it = store.sessions.find(std::string(state));
  if (it == store.sessions.end()) return std::nullopt;
  // Moved out before the erase, which destroys the stored entry.
  OAuthSession session = std::move(it->second);
  store.sessions.erase(it);
  return session;
}

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_oauth_start(const nlohmann::json& params) {
  auto started = oauth_start(params);
  if (!started) co_return handler_support::failure(std::move(started.error()));
  co_return handler_support::success(std::move(*started));
}

// ---- Records ----------------------------------------------------------------

const record::Schema<GmailTokenResponse>& record_schema(record::Tag<GmailTokenResponse>) {
  // The refresh token is optional because Google normally leaves it out when an access token is
  // refreshed, and the scope because a server may omit it when it equals the request. A reply that
  // lacks one of the required fields ends as GMAIL_TOKEN_PARSE_FAILED.
  static const record::Schema<GmailTokenResponse> schema{
      "GmailTokenResponse",
      {record::required("access_token", &GmailTokenResponse::access_token),
       record::required("expires_in", &GmailTokenResponse::expires_in),
       record::optional("refresh_token", &GmailTokenResponse::refresh_token),
       record::optional("scope", &GmailTokenResponse::scope),
       record::required("token_type", &GmailTokenResponse::token_type)}};
  return schema;
}

const record::Schema<GoogleTokenErrorBody>& record_schema(record::Tag<GoogleTokenErrorBody>) {
  // With both fields optional, an error body that lacks them still reads, and
  // read_gmail_token_response falls back to its own code and text.
  static const record::Schema<GoogleTokenErrorBody> schema{
      "GoogleTokenErrorBody",
      {record::optional("error", &GoogleTokenErrorBody::error),
       record::optional("error_description", &GoogleTokenErrorBody::error_description)}};
  return schema;
}

const record::Schema<GoogleProfileResponse>& record_schema(record::Tag<GoogleProfileResponse>) {
  // No field is required, so a successful read does not prove that an email is present; users of
  // the record must check for it.
  static const record::Schema<GoogleProfileResponse> schema{
      "GoogleProfileResponse",
      {record::optional("email", &GoogleProfileResponse::email),
       record::optional("email_verified", &GoogleProfileResponse::email_verified),
       record::optional("name", &GoogleProfileResponse::name),
       record::optional("picture", &GoogleProfileResponse::picture)}};
  return schema;
}

// ---- Token endpoint -----------------------------------------------------------

boost::asio::awaitable<http_client::Result> post_token_request(FormFields fields) {
  // The coroutine owns `fields` by value, so they outlive any suspension. The result is passed on
  // unread: a transport failure stays in its error side, and read_gmail_token_response handles
  // only an actual response.
  http_client::Request request;
  request.method = "POST";
  request.url = endpoints::google_token_endpoint();
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.headers.push_back({"Accept", "application/json"});
  request.body = http_client::form_encode(fields);
  request.max_body_bytes = kGoogleBodyLimit;
  co_return co_await http_client::google().perform(std::move(request));
}

// The status is judged before the error word, so a 429 is RateLimited whatever the body says. The
// word decides only for the remaining statuses: 400 with invalid_grant gives AuthTokenExpired,
// while 400 with invalid_client falls through to AuthProviderDenied.
errors::DomainCode map_google_error_to_domain(long status, std::optional<std::string_view> error) {
  if (status == 429) return DomainCode::RateLimited;
  if (status >= 500) return DomainCode::NetworkTimeout;
  if (status == 401) return DomainCode::AuthTokenExpired;
  if (error && (*error == "invalid_grant" || *error == "invalid_token")) return DomainCode::AuthTokenExpired;
  if (error && *error == "insufficient_scope") return DomainCode::AuthScopeInsufficient;
  return DomainCode::AuthProviderDenied;
}

OAuthResult<GmailTokenResponse> read_gmail_token_response(const http_client::Response& response) {
  if (response.success()) {
    // An over-limit body is reported as a parse failure and not parsed. Parse failures carry no
    // HTTP status, since the exchange itself succeeded.
    if (response.body_over_limit) {
      return std::unexpected(build_error(DomainCode::ProtocolSmtpRejected, "GMAIL_TOKEN_PARSE_FAILED", std::nullopt,
                                         "Unable to parse Gmail token response: " + body_error_text(kGoogleBodyLimit)));
    }
    auto parsed = record::read<GmailTokenResponse>(response.body);
    if (!parsed) {
      return std::unexpected(build_error(DomainCode::ProtocolSmtpRejected, "GMAIL_TOKEN_PARSE_FAILED", std::nullopt,
                                         "Unable to parse Gmail token response: " + parsed.error().message()));
    }
    return std::move(*parsed);
  }
  // The replacement text is not JSON, so an over-limit error body yields no error word and the
  // status alone picks the domain.
  const std::string body = response.body_over_limit ? std::string("unreadable error body") : response.body;
  std::optional<GoogleTokenErrorBody> error_body;
  if (auto parsed = record::read<GoogleTokenErrorBody>(body)) error_body = std::move(*parsed);
  std::optional<std::string> error = error_body ? error_body->error : std::nullopt;
  const auto domain = map_google_error_to_domain(response.status, error);
  std::string debug = error_body && error_body->error_description ? *error_body->error_description
                                                                   : "Gmail token exchange failed: " + body;
  // Google's own error word becomes the code when there is one. A 400 with error invalid_grant and
  // description "Bad Request" gives domain AuthTokenExpired, code invalid_grant, status 400 and
  // text "Bad Request".
  return std::unexpected(build_error(domain, error ? *error : std::string("GMAIL_TOKEN_EXCHANGE_FAILED"),
                                     static_cast<std::int32_t>(response.status), std::move(debug)));
}

// Sorts the outcome in order: no response, an error status, an over-limit body, an unreadable
// body, then the record. Unlike the token reader it judges errors by status alone, so a 403 is
// AuthProviderDenied, and the body only goes into the text.
OAuthResult<GoogleProfileResponse> read_google_profile_response(const http_client::Result& result) {
  if (!result) {
    return std::unexpected(build_error(DomainCode::NetworkTimeout, "GOOGLE_PROFILE_HTTP_ERROR", std::nullopt,
                                       "Failed to call Google profile endpoint: " + result.error()));
  }
  const auto& response = *result;
  if (!response.success()) {
    const std::string body = response.body_over_limit ? std::string("unreadable error body") : response.body;
    DomainCode domain = DomainCode::AuthProviderDenied;
    if (response.status == 429) {
      domain = DomainCode::RateLimited;
    } else if (response.status >= 500) {
      domain = DomainCode::NetworkTimeout;
    } else if (response.status == 401) {
      domain = DomainCode::AuthTokenExpired;
    }
    return std::unexpected(build_error(domain, "GOOGLE_PROFILE_FETCH_FAILED", static_cast<std::int32_t>(response.status),
                                       "Google profile fetch failed: " + body));
  }
  if (response.body_over_limit) {
    return std::unexpected(build_error(DomainCode::ProtocolSmtpRejected, "GOOGLE_PROFILE_PARSE_FAILED", std::nullopt,
                                       "Failed to parse Google profile response: " + body_error_text(kGoogleBodyLimit)));
  }
  auto parsed = record::read<GoogleProfileResponse>(response.body);
  if (!parsed) {
    return std::unexpected(build_error(DomainCode::ProtocolSmtpRejected, "GOOGLE_PROFILE_PARSE_FAILED", std::nullopt,
                                       "Failed to parse Google profile response: " + parsed.error().message()));
  }
  return std::move(*parsed);
}

// Takes the token by value so that the coroutine keeps its own copy across the wait, and leaves
// all judgement of the result to read_google_profile_response.
boost::asio::awaitable<OAuthResult<GoogleProfileResponse>> fetch_google_profile(std::string access_token) {
  http_client::Request request;
  request.url = endpoints::google_userinfo_endpoint();
  request.headers.push_back({"Authorization", "Bearer " + access_token});
  request.headers.push_back({"Accept", "application/json"});
  request.max_body_bytes = kGoogleBodyLimit;
  auto result = co_await http_client::google().perform(std::move(request));
  co_return read_google_profile_response(result);
}

OAuthResult<std::string> validate_gmail_granted_scope(std::optional<std::string_view> granted) {
  std::string_view trimmed = granted ? text::trim_unicode(*granted) : std::string_view();
  // OAuth lets a server leave the scope out when it granted exactly what was asked, so an absent
  // or blank scope counts as the full requested one.
  if (trimmed.empty()) return std::string(kGmailRequestedScope);
  // The views point into the caller's text, which outlives this local set. Matching whole words
  // matters: a search in the raw text would let "x.basic.readonly" pass for "x.basic".
  std::set<std::string_view> scopes;
  std::size_t i = 0;
  auto is_sep = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (i < trimmed.size()) {
    while (i < trimmed.size() && is_sep(trimmed[i])) ++i;
    std::size_t start = i;
    while (i < trimmed.size() && !is_sep(trimmed[i])) ++i;
    if (i > start) scopes.insert(trimmed.substr(start, i - start));
  }
  std::string missing;
  // Only these two scopes are demanded and extra ones are ignored. The loop collects every missing
  // scope instead of stopping at the first, so one error can name both.
  for (std::string_view required : {kGmailFullMailboxScope, kGmailSettingsBasicScope}) {
    if (scopes.contains(required)) continue;
    if (!missing.empty()) missing += ", ";
    missing += required;
  }
  if (!missing.empty()) {
    return std::unexpected(build_error(DomainCode::AuthScopeInsufficient, "GMAIL_REQUIRED_SCOPE_MISSING", 403,
                                       "Google authorization omitted required Gmail permission(s): " + missing));
  }
  // Returns the text as granted, including scopes beyond the required ones.
  return std::string(trimmed);
}

// ---- Capability check ---------------------------------------------------------

ErrorEnvelope gmail_preflight_failure(long status, std::optional<std::string_view> reason, std::string_view label) {
  // False whenever Google gave no reason, so a 403 without one reaches the general 403 branch.
  auto is = [&](std::initializer_list<std::string_view> words) {
    if (!reason) return false;
    for (auto w : words) {
      if (*reason == w) return true;
    }
    return false;
  };
  // Left unset here because each branch below, including the last, sets all three. The order
  // counts: the branches for a 403 with a known reason must stay ahead of the plain 403, which
  // would otherwise take them all. For example, 403 with userRateLimitExceeded becomes
  // RateLimited, the same as a 429, while 403 with an unknown reason becomes
  // GMAIL_MAILBOX_ACCESS_DENIED.
  DomainCode domain;
  const char* code;
  const char* text;
  if (status == 401) {
    domain = DomainCode::AuthTokenExpired, code = "GMAIL_PREFLIGHT_AUTHENTICATION",
    text = "Google rejected the new access token during Gmail verification.";
  } else if (status == 403 && is({"domainPolicy"})) {
    domain = DomainCode::AuthProviderDenied, code = "GMAIL_DOMAIN_POLICY_DENIED",
    text = "The Google Workspace administrator policy blocks Gmail access for this app.";
  } else if (status == 403 && is({"quotaExceeded", "storageQuotaExceeded"})) {
    domain = DomainCode::ResourceQuotaExceeded, code = "GMAIL_PREFLIGHT_QUOTA_EXCEEDED",
    text = "Gmail quota prevented the account capability check.";
  } else if (status == 403 && is({"serviceDisabled", "accessNotConfigured"})) {
    domain = DomainCode::AuthProviderDenied, code = "GMAIL_API_UNAVAILABLE",
    text = "The Gmail API is unavailable for the configured Google OAuth project.";
  } else if (status == 403 && is({"rateLimitExceeded", "dailyLimitExceeded", "userRateLimitExceeded"})) {
    domain = DomainCode::RateLimited, code = "GMAIL_PREFLIGHT_RATE_LIMITED",
    text = "Gmail temporarily rate-limited the account capability check.";
  } else if (status == 403 && is({"insufficientPermissions"})) {
    domain = DomainCode::AuthScopeInsufficient, code = "GMAIL_REQUIRED_SCOPE_MISSING",
    text = "Google authorization did not grant every Gmail permission Pimo requires.";
  } else if (status == 403) {
    domain = DomainCode::AuthProviderDenied, code = "GMAIL_MAILBOX_ACCESS_DENIED",
    text = "Google denied Gmail access after authorization.";
  } else if (status == 408 || (status >= 500 && status <= 599)) {
    domain = DomainCode::NetworkTimeout, code = "GMAIL_PREFLIGHT_PROVIDER_TRANSIENT",
    text = "Gmail could not complete the account capability check.";
  } else if (status == 429) {
    domain = DomainCode::RateLimited, code = "GMAIL_PREFLIGHT_RATE_LIMITED",
    text = "Gmail temporarily rate-limited the account capability check.";
  } else {
    // Takes whatever is left, such as a 400 or 404.
    domain = DomainCode::ProtocolSmtpRejected, code = "GMAIL_PREFLIGHT_REJECTED",
    text = "Gmail rejected the account capability check.";
  }
  // The label tells which probe failed, for example "... Capability: settings."
  return build_error(domain, code, static_cast<std::int32_t>(status),
                     std::string(text) + " Capability: " + std::string(label) + ".");
}

// The reason only refines a 403, so a body that is too large, unreadable or without an error
// object gives nothing and not a failure of its own.
std::optional<std::string> preflight_reason(const http_client::Response& response) {
  if (response.body_over_limit || response.body.size() > kGoogleBodyLimit) return std::nullopt;
  auto parsed = read_google_api_error(response.body);
  if (!parsed || !parsed->error) return std::nullopt;
  for (const auto& detail : parsed->error->errors) {
    // The first detail that has a reason wins; details without one are skipped.
    if (detail.reason) return detail.reason;
  }
  return std::nullopt;
}

// An empty result means the probe passed; a value is the failure to report. A transport failure
// has no HTTP status to pass on.
std::optional<ErrorEnvelope> preflight_outcome(const http_client::Result& result, std::string_view label) {
  if (!result) {
    return build_error(DomainCode::NetworkTimeout, "GMAIL_PREFLIGHT_HTTP_ERROR", std::nullopt,
                       "Gmail capability check failed: " + result.error());
  }
  if (result->success()) return std::nullopt;
  // Kept in a local because gmail_preflight_failure receives only a view of it.
  auto reason = preflight_reason(*result);
  return gmail_preflight_failure(result->status, reason, label);
}

// Makes one call for mail and one for settings, since a granted scope does not prove access: a
// domain policy or a disabled API can still refuse it. The probes run one after the other, and the
// first failure ends the check, so the settings probe is not sent when mail fails.
boost::asio::awaitable<std::expected<void, ErrorEnvelope>> check_gmail_capabilities(std::string access_token) {
  static constexpr std::pair<std::string_view, std::string_view> kProbes[] = {
      {"/gmail/v1/users/me/profile", "mail"},
      {"/gmail/v1/users/me/settings/sendAs", "settings"},
  };
  for (const auto& [path, label] : kProbes) {
    http_client::Request request;
    request.url = endpoints::gmail_api_origin() + std::string(path);
    request.headers.push_back({"Authorization", "Bearer " + access_token});
    request.max_body_bytes = kGoogleBodyLimit;
    auto result = co_await http_client::google().perform(std::move(request));
    if (auto failure = preflight_outcome(result, label)) co_return std::unexpected(std::move(*failure));
  }
  co_return std::expected<void, ErrorEnvelope>{};
}

// ---- Refresh locks --------------------------------------------------------------

namespace {

// Weak pointers leave ownership with the callers: a lock lives while someone holds its shared
// pointer, and the table alone does not keep it alive.
struct RefreshLocks {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<runtime::AsyncMutex>, std::less<>> locks;
};

RefreshLocks& refresh_locks() {
  static RefreshLocks locks;
  return locks;
}

}  // namespace

// Callers with the same account id get the same mutex for as long as one of them holds it. Search
// and creation happen under one table lock; otherwise two callers could each create a mutex and
// refresh the same account at once. The returned mutex is not yet locked.
std::shared_ptr<runtime::AsyncMutex> gmail_token_refresh_lock(std::string_view account_id) {
  auto& table = refresh_locks();
  std::lock_guard lock(table.mutex);
  // Dropping dead entries on each call keeps the table from growing with every account ever used.
  std::erase_if(table.locks, [](const auto& entry) { return entry.second.expired(); });
  if (auto it = table.locks.find(account_id); it != table.locks.end()) {
    // The pointer can still be dead after the purge, because the last holder may let go at any
    // moment without taking the table's lock. Only a successful lock() proves it alive.
    if (auto live = it->second.lock()) return live;
  }
  auto created = runtime::AsyncMutex::create();
  // Assigns as well as inserts, so that an entry which died since the purge is replaced; a plain
  // insert would leave the dead pointer in place.
  table.locks.insert_or_assign(std::string(account_id), created);
  return created;
}

std::size_t gmail_token_refresh_lock_count() {
  auto& table = refresh_locks();
  std::lock_guard lock(table.mutex);
  std::size_t live = 0;
  // Counts without purging, so dead entries may remain in the table and are left out of the sum.
  for (const auto& [id, weak] : table.locks) live += weak.expired() ? 0 : 1;
  return live;
}

bool gmail_token_is_fresh(std::optional<std::int64_t> expires_at_ms, std::int64_t now_ms) {
  // An unknown expiry counts as stale. The comparison is strict: with a margin of M milliseconds,
  // a token that expires exactly M from now is stale and one that expires at M + 1 is fresh.
  return expires_at_ms.has_value() && now_ms + kGmailTokenFreshnessMarginMs < *expires_at_ms;
}

}  // namespace pimo::account
