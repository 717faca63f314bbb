// The Gmail account add and the provision and refresh of its access tokens.
#include "core/account_oauth.h"

#include "core/account.h"
#include "core/account_lifecycle.h"
#include "core/config.h"
#include "core/handler_support.h"
#include "core/text.h"

namespace pimo::account {

using errors::build_error;
using errors::DomainCode;

namespace {

using PreviousAccess = std::optional<std::pair<std::string, std::optional<std::int64_t>>>;

nlohmann::json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

const char* kClientIdMissing =
    "Gmail client_id is not configured. Set [gmail].client_id in config.toml (or PIMO_GMAIL_CLIENT_ID).";

ErrorEnvelope removal_in_progress() {
  return build_error(DomainCode::ValidationFailed, "ACCOUNT_REMOVAL_IN_PROGRESS", 409,
                     "This account is being removed. Wait for removal to finish before reconnecting it.");
}

ErrorEnvelope internal(const char* code, std::optional<std::int32_t> http, std::optional<std::string> text) {
  return build_error(DomainCode::Internal, code, http, std::move(text));
}

// The token form fields common to both grants, with the secret last.
void add_client(FormFields& fields, const config::NativeConfig& gmail) {
  fields.emplace_back("client_id", *gmail.client_id);
}
void add_secret(FormFields& fields, const config::NativeConfig& gmail) {
  if (gmail.client_secret && !gmail.client_secret->empty()) fields.emplace_back("client_secret", *gmail.client_secret);
}

// The blocking tail of an add: previous credentials, token writes and the
// store write, with the previous credentials put back when a write fails.
struct AddCommit {
  std::optional<AccountRecord> target;
  bool reauthorisation = false;
  std::string google_email;
  std::string scope;
  GmailTokenResponse tokens;
  GoogleProfileResponse profile;
  std::int64_t started_at_ms = 0;
};

OAuthResult<AccountRecord> commit_add(const AddCommit& in) {
  PreviousAccess previous_access;
  std::optional<std::string> previous_refresh;
  if (in.target) {
    auto refresh = resolve_refresh_token(*in.target);
    if (!refresh) return std::unexpected(internal("REFRESH_TOKEN_READ_FAILED", 500, refresh.error()));
    previous_refresh = *refresh;
    auto access = load_access_token(in.target->account_id);
    if (!access) return std::unexpected(internal("ACCESS_TOKEN_READ_FAILED", 500, access.error()));
    if (*access) previous_access.emplace(**access, in.target->expires_at_ms);
  }
  if (!in.tokens.refresh_token && (!previous_refresh || in.reauthorisation)) {
    return std::unexpected(
        build_error(DomainCode::AuthProviderDenied, "GMAIL_REFRESH_TOKEN_MISSING", 403,
                    "Google did not issue a new offline refresh token. Restart authorization and grant offline access."));
  }

  AccountRecord record;
  record.account_id = in.target ? in.target->account_id : "acc_gmail_" + std::to_string(in.started_at_ms);
  record.provider = "gmail";
  record.identity = in.google_email;
  record.auth_type = "oauth2";
  record.display_name = in.profile.name;
  record.avatar_url = in.profile.picture;
  record.email_verified = true;
  record.access_token_preview = mask_token(in.tokens.access_token);
  record.refresh_token = std::nullopt;
  record.refresh_token_present = true;
  record.scope = in.scope;
  record.token_type = in.tokens.token_type;
  record.expires_at_ms = oauth_now_ms() + in.tokens.expires_in * 1000;
  record.created_at_ms = in.target ? in.target->created_at_ms : in.started_at_ms;
  record.updated_at_ms = in.started_at_ms;
  record.duplicate_owner_selected_at_ms = in.target ? in.target->duplicate_owner_selected_at_ms : std::nullopt;

  if (auto stored = store_access_token(record.account_id, in.tokens.access_token, record.expires_at_ms); !stored) {
    return std::unexpected(internal("ACCESS_TOKEN_PERSIST_FAILED", 500, stored.error()));
  }
  if (in.tokens.refresh_token) {
    if (auto stored = store_refresh_token(record.account_id, *in.tokens.refresh_token); !stored) {
      restore_oauth_credentials(record.account_id, previous_access, previous_refresh);
      return std::unexpected(internal("REFRESH_TOKEN_PERSIST_FAILED", 500, stored.error()));
    }
  }
  if (auto written = upsert_account(record); !written) {
    restore_oauth_credentials(record.account_id, previous_access, previous_refresh);
    return std::unexpected(internal("ACCOUNT_PERSIST_FAILED", 500, written.error()));
  }
  return record;
}

}  // namespace

void restore_oauth_credentials(std::string_view account_id, const PreviousAccess& access_token,
                               const std::optional<std::string>& refresh_token) {
  if (access_token) {
    (void)store_access_token(account_id, access_token->first, access_token->second);
  } else {
    (void)delete_access_token(account_id);
  }
  if (refresh_token) {
    (void)store_refresh_token(account_id, *refresh_token);
  } else {
    (void)delete_refresh_token(account_id);
  }
}

boost::asio::awaitable<OAuthResult<nlohmann::json>> add_gmail_account(nlohmann::json params) {
  // 1. generation and start time
  const std::uint64_t generation = account_lifecycle::current_generation();
  const std::int64_t started_at_ms = oauth_now_ms();
  // 2. code
  auto code = handler_support::read_raw_string(params, "authCode");
  if (!code) {
    co_return std::unexpected(build_error(DomainCode::ValidationFailed, "AUTH_CODE_REQUIRED", 400,
                                          "Gmail requires OAuth authorization code."));
  }
  if (code->empty()) {
    co_return std::unexpected(build_error(DomainCode::ValidationFailed, "GMAIL_AUTH_CODE_MISSING", 400,
                                          "authCode is required for Gmail OAuth exchange."));
  }
  // 3-4. state and configuration
  const std::string state = handler_support::read_raw_string(params, "oauthState").value_or("");
  const auto gmail = config::get();
  if (!gmail.client_id) {
    co_return std::unexpected(internal("GMAIL_CLIENT_ID_MISSING", 400, kClientIdMissing));
  }
  // 5. The session binds the browser's answer to the sign-in begun here; an
  // add without a live session is refused whatever else the request holds.
  auto session = get_oauth_session(state);
  if (!session) {
    co_return std::unexpected(build_error(DomainCode::AuthProviderDenied, "GMAIL_OAUTH_SESSION_MISSING", 400,
                                          "OAuth session missing or expired. Please restart Gmail OAuth."));
  }
  // 6. identity activity
  auto key = account_lifecycle::identity_key("gmail", session->identity);
  std::optional<account_lifecycle::ActivityGuard> activity;
  if (key) activity = account_lifecycle::begin_account_activity(*key, generation);
  if (!activity) co_return std::unexpected(removal_in_progress());

  // 7. code exchange
  FormFields fields{{"grant_type", "authorization_code"}, {"code", *code}};
  add_client(fields, gmail);
  fields.emplace_back("redirect_uri", session->redirect_uri);
  fields.emplace_back("code_verifier", session->code_verifier);
  add_secret(fields, gmail);
  auto exchanged = co_await post_token_request(std::move(fields));
  if (!exchanged) {
    co_return std::unexpected(build_error(DomainCode::NetworkTimeout, "GMAIL_TOKEN_HTTP_ERROR", std::nullopt,
                                          "Failed to call Gmail token endpoint: " + exchanged.error()));
  }
  auto tokens = read_gmail_token_response(*exchanged);
  if (!tokens) co_return std::unexpected(std::move(tokens.error()));
  // 8. granted scopes
  auto scope = validate_gmail_granted_scope(tokens->scope ? std::optional<std::string_view>(*tokens->scope)
                                                          : std::nullopt);
  if (!scope) co_return std::unexpected(std::move(scope.error()));
  // 9-10. who signed in
  auto profile = co_await fetch_google_profile(tokens->access_token);
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  const std::string google_email = profile->email ? std::string(text::trim_unicode(*profile->email)) : std::string();
  if (google_email.empty()) {
    co_return std::unexpected(build_error(DomainCode::AuthProviderDenied, "GOOGLE_PROFILE_EMAIL_MISSING", 403,
                                          "Google did not return a verified account email for this authorization."));
  }
  if (profile->email_verified != true) {
    co_return std::unexpected(build_error(DomainCode::AuthProviderDenied, "GOOGLE_PROFILE_EMAIL_UNVERIFIED", 403,
                                          "Google did not confirm the authorized account email."));
  }
  // 11. Gmail really serves this account
  auto capable = co_await check_gmail_capabilities(tokens->access_token);
  if (!capable) co_return std::unexpected(std::move(capable.error()));
  // 12. second identity activity for the address Google reported
  const auto same_address = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
  };
  std::optional<account_lifecycle::ActivityGuard> google_activity;
  if (!same_address(text::trim_unicode(session->identity), google_email)) {
    auto google_key = account_lifecycle::identity_key("gmail", google_email);
    if (google_key) google_activity = account_lifecycle::begin_account_activity(*google_key, generation);
    if (!google_activity) co_return std::unexpected(removal_in_progress());
  }
  // 13. target account
  AddCommit commit;
  commit.reauthorisation = session->account_id.has_value();
  if (session->account_id) {
    auto existing = get_account(*session->account_id);
    if (!existing) co_return std::unexpected(removal_in_progress());
    if (!same_address(existing->provider, "gmail") ||
        !same_address(text::trim_unicode(existing->identity), google_email)) {
      co_return std::unexpected(
          build_error(DomainCode::AuthProviderDenied, "GMAIL_REAUTH_ACCOUNT_MISMATCH", 409,
                      "Google authorized a different account. Sign in with the Gmail address selected in Pimo."));
    }
    commit.target = std::move(existing);
  } else {
    commit.target = find_account_by_provider_identity("gmail", google_email);
  }
  // 14-19. credentials and the record
  commit.google_email = google_email;
  commit.scope = std::move(*scope);
  commit.tokens = std::move(*tokens);
  commit.profile = std::move(*profile);
  commit.started_at_ms = started_at_ms;
  const std::int64_t expires_in = commit.tokens.expires_in;
  auto work = [commit = std::move(commit)] { return commit_add(commit); };
  auto written = co_await runtime::spawn_blocking(work);
  if (!written) co_return std::unexpected(std::move(written.error()));
  // 20. reply
  const AccountRecord& record = *written;
  nlohmann::json oauth = nlohmann::json::object();
  oauth["accessTokenPreview"] = optional_text(record.access_token_preview);
  oauth["refreshTokenPresent"] = true;
  oauth["expiresIn"] = expires_in;
  oauth["scope"] = optional_text(record.scope);
  oauth["tokenType"] = optional_text(record.token_type);
  nlohmann::json reply = nlohmann::json::object();
  reply["accountId"] = record.account_id;
  reply["provider"] = "gmail";
  reply["identity"] = record.identity;
  reply["displayName"] = optional_text(record.display_name);
  reply["avatarUrl"] = optional_text(record.avatar_url);
  reply["emailVerified"] = true;
  reply["authType"] = "oauth2";
  reply["oauth"] = std::move(oauth);
  reply["eventHint"] = "account.added";
  co_return reply;
}

// ---- Refresh and provision -------------------------------------------------------

namespace {

ErrorEnvelope commit_failed() {
  return build_error(DomainCode::Internal, "CREDENTIAL_COMMIT_FAILED", std::nullopt, std::nullopt);
}

struct RefreshStart {
  AccountRecord record;
  std::string refresh_token;
  std::optional<std::string> previous_access;
};

// Steps that read the keyring before the token request.
OAuthResult<RefreshStart> refresh_start(const std::string& account_id) {
  auto record = get_account(account_id);
  if (!record) {
    return std::unexpected(
        build_error(DomainCode::NotFound, "ACCOUNT_NOT_FOUND", 404, "Requested account does not exist."));
  }
  if (text::ascii_lower(record->provider) != "gmail") {
    return std::unexpected(build_error(DomainCode::ValidationFailed, "UNSUPPORTED_PROVIDER", 400,
                                       "account.refresh currently supports Gmail only."));
  }
  if (!config::get().client_id) {
    return std::unexpected(internal("GMAIL_CLIENT_ID_MISSING", 400, kClientIdMissing));
  }
  auto refresh = resolve_refresh_token(*record);
  if (!refresh) return std::unexpected(internal("KEYCHAIN_READ_FAILED", 500, refresh.error()));
  if (!*refresh) {
    return std::unexpected(build_error(DomainCode::AuthProviderDenied, "REFRESH_TOKEN_MISSING", 400,
                                       "No refresh token available. Reconnect Gmail account."));
  }
  auto access = load_access_token(account_id);
  if (!access) return std::unexpected(internal("ACCESS_TOKEN_READ_FAILED", std::nullopt, std::nullopt));
  return RefreshStart{std::move(*record), std::move(**refresh), std::move(*access)};
}

// A token that may be served without a refresh: the account is Gmail, its
// record is fresh and its stored token can be read. Blocking.
struct FreshLookup {
  std::optional<ErrorEnvelope> failure;
  std::optional<std::string> token;
};

FreshLookup fresh_token(const std::string& account_id, bool check_account) {
  auto record = get_account(account_id);
  if (check_account) {
    if (!record) {
      return {build_error(DomainCode::NotFound, "ACCOUNT_NOT_FOUND", 404, "Requested account does not exist."), {}};
    }
    if (text::ascii_lower(record->provider) != "gmail") {
      return {build_error(DomainCode::ValidationFailed, "UNSUPPORTED_PROVIDER", 400,
                          "Only Gmail provider is supported in current stage."),
              {}};
    }
  }
  if (!record || !gmail_token_is_fresh(record->expires_at_ms, oauth_now_ms())) return {};
  auto token = load_access_token(account_id);
  if (!token) return {internal("ACCESS_TOKEN_READ_FAILED", 500, token.error()), {}};
  return {std::nullopt, *token};
}

}  // namespace

boost::asio::awaitable<OAuthResult<nlohmann::json>> request_gmail_token(nlohmann::json params) {
  // 1. account id
  auto raw = handler_support::read_raw_string(params, "accountId");
  const std::string account_id = raw ? std::string(text::trim_unicode(*raw)) : std::string();
  if (account_id.empty()) {
    co_return std::unexpected(build_error(DomainCode::ValidationFailed, "ACCOUNT_ID_REQUIRED", 400,
                                          "accountId is required for account.refresh."));
  }
  // 2. account activity
  std::optional<account_lifecycle::ActivityGuard> activity;
  if (auto key = account_lifecycle::account_key(account_id)) {
    activity = account_lifecycle::begin_account_activity(*key, std::nullopt);
  }
  if (!activity) {
    co_return std::unexpected(build_error(DomainCode::NotFound, "ACCOUNT_RETIRING", std::nullopt, std::nullopt));
  }
  // 3-6. account, configuration, refresh token and current access token
  auto read = [account_id] { return refresh_start(account_id); };
  auto start = co_await runtime::spawn_blocking(read);
  if (!start) co_return std::unexpected(std::move(start.error()));
  const auto gmail = config::get();
  if (!gmail.client_id) co_return std::unexpected(internal("GMAIL_CLIENT_ID_MISSING", 400, kClientIdMissing));
  // 7. refresh grant
  FormFields fields{{"grant_type", "refresh_token"}, {"refresh_token", start->refresh_token}};
  add_client(fields, gmail);
  add_secret(fields, gmail);
  auto answered = co_await post_token_request(std::move(fields));
  if (!answered) {
    co_return std::unexpected(build_error(DomainCode::NetworkTimeout, "GMAIL_REFRESH_HTTP_ERROR", std::nullopt,
                                          "Failed to refresh Gmail token: " + answered.error()));
  }
  auto tokens = read_gmail_token_response(*answered);
  if (!tokens) co_return std::unexpected(std::move(tokens.error()));
  // 8. the record in memory
  AccountRecord record = std::move(start->record);
  const std::int64_t now = oauth_now_ms();
  record.access_token_preview = mask_token(tokens->access_token);
  if (tokens->scope) record.scope = tokens->scope;
  record.token_type = tokens->token_type;
  record.expires_at_ms = now + tokens->expires_in * 1000;
  record.updated_at_ms = now;
  // 9. refresh token written again (the new one when Google sent one)
  std::string refresh_token = tokens->refresh_token.value_or(start->refresh_token);
  auto keep_refresh = [account_id, refresh_token] { return store_refresh_token(account_id, refresh_token); };
  if (auto stored = co_await runtime::spawn_blocking(keep_refresh); !stored) {
    co_return std::unexpected(commit_failed());
  }
  record.refresh_token_present = true;
  // 10. profile; a failure keeps what the record had
  if (auto profile = co_await fetch_google_profile(tokens->access_token)) {
    if (profile->email) record.identity = *profile->email;
    if (profile->name) record.display_name = profile->name;
    if (profile->picture) record.avatar_url = profile->picture;
    if (profile->email_verified) record.email_verified = profile->email_verified;
  }
  // 11-12. access token, then the record; a failed record write puts the
  // previous access token back
  auto commit = [account_id, record, token = tokens->access_token,
                 previous = start->previous_access]() -> std::expected<void, ErrorEnvelope> {
    if (auto stored = store_access_token(account_id, token, record.expires_at_ms); !stored) {
      return std::unexpected(commit_failed());
    }
    if (auto written = upsert_account(record); !written) {
      if (previous) {
        (void)store_access_token(account_id, *previous, std::nullopt);
      } else {
        (void)delete_access_token(account_id);
      }
      return std::unexpected(commit_failed());
    }
    return {};
  };
  if (auto done = co_await runtime::spawn_blocking(commit); !done) co_return std::unexpected(std::move(done.error()));
  // 13. reply
  nlohmann::json reply = nlohmann::json::object();
  reply["accountId"] = record.account_id;
  reply["provider"] = record.provider;
  reply["identity"] = record.identity;
  reply["displayName"] = optional_text(record.display_name);
  reply["avatarUrl"] = optional_text(record.avatar_url);
  reply["refreshed"] = true;
  reply["expiresIn"] = tokens->expires_in;
  reply["accessTokenPreview"] = optional_text(record.access_token_preview);
  reply["eventHint"] = "account.authRefreshed";
  co_return reply;
}

OAuthResult<std::string> gmail_access_token_after_refresh(std::string_view account_id) {
  auto token = load_access_token(account_id);
  if (!token) return std::unexpected(internal("ACCESS_TOKEN_READ_FAILED", 500, token.error()));
  if (!*token) return std::unexpected(internal("ACCESS_TOKEN_MISSING", 500, "Access token missing after refresh."));
  return std::move(**token);
}

namespace {

// Refreshes under the lock the caller holds and reads the new token.
boost::asio::awaitable<OAuthResult<std::string>> refresh_and_read(std::string account_id) {
  nlohmann::json request = nlohmann::json::object();
  request["accountId"] = account_id;
  auto refreshed = co_await request_gmail_token(std::move(request));
  if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
  auto read = [account_id] { return gmail_access_token_after_refresh(account_id); };
  co_return co_await runtime::spawn_blocking(read);
}

}  // namespace

boost::asio::awaitable<OAuthResult<std::string>> ensure_gmail_access_token(std::string account_id) {
  // 1-2. fast path, no lock
  auto first = [account_id] { return fresh_token(account_id, true); };
  auto fast = co_await runtime::spawn_blocking(first);
  if (fast.failure) co_return std::unexpected(std::move(*fast.failure));
  if (fast.token) co_return std::move(*fast.token);
  // 3. the account's refresh lock
  auto lock = gmail_token_refresh_lock(account_id);
  auto guard = co_await lock->lock();
  // 4. refreshed by another task meanwhile?
  auto again = [account_id] { return fresh_token(account_id, false); };
  auto second = co_await runtime::spawn_blocking(again);
  if (second.failure) co_return std::unexpected(std::move(*second.failure));
  if (second.token) co_return std::move(*second.token);
  // 5. refresh
  co_return co_await refresh_and_read(account_id);
}

boost::asio::awaitable<OAuthResult<std::string>> refresh_gmail_access_token(std::string account_id,
                                                                            std::string rejected_token) {
  auto lock = gmail_token_refresh_lock(account_id);
  auto guard = co_await lock->lock();
  auto look = [account_id] { return fresh_token(account_id, false); };
  auto current = co_await runtime::spawn_blocking(look);
  if (!current.failure && current.token && *current.token != rejected_token) co_return std::move(*current.token);
  co_return co_await refresh_and_read(account_id);
}

// ---- Command handlers ----------------------------------------------------------

namespace {

handler_support::CoreResponseEnvelope reply_of(OAuthResult<nlohmann::json> result) {
  if (!result) return handler_support::failure(std::move(result.error()));
  return handler_support::success(std::move(*result));
}

}  // namespace

boost::asio::awaitable<handler_support::CoreResponseEnvelope> handle_refresh(const nlohmann::json& params) {
  nlohmann::json request = params;
  // The lock is keyed by the id as sent (empty when missing).
  const std::string key = handler_support::read_raw_string(request, "accountId").value_or("");
  auto lock = gmail_token_refresh_lock(key);
  auto guard = co_await lock->lock();
  co_return reply_of(co_await request_gmail_token(std::move(request)));
}

}  // namespace pimo::account
