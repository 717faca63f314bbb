/*
 * Lists a mail account's aliases through the provider's administration interface and imports the
 * chosen ones as receive-only identities. handle_command parses the parameters, handle_request
 * takes a process-wide lock, and run_command does the work: it checks the request, finds the
 * account, takes credentials from the request or the keyring, fetches a token and then the
 * member's record, and compares or imports in the database. run_command reports a Failure, which
 * failure_envelope turns into the error reply at the outer edge. The alias list travels
 * lower-cased and sorted, and the import lookup relies on that order.
 */
#include "core/tencent_admin_aliases.h"

#include <algorithm>
#include <set>

#include "core/account.h"
#include "core/account_identity.h"
#include "core/credential_store.h"
#include "core/db_spawn.h"
#include "core/endpoints.h"
#include "core/events.h"
#include "core/handler_support.h"
#include "core/http_client.h"
#include "core/runtime.h"
#include "core/storage_paths.h"
#include "core/text.h"

namespace pimo::tencent_admin_aliases {

namespace asio = boost::asio;
using nlohmann::json;

const record::Enumeration<Action>& record_enum(record::Tag<Action>) {
  // Allocated once and never freed, so the returned reference stays valid even while other statics
  // are destroyed at exit. The schemas below do the same.
  static const auto& e = *new record::Enumeration<Action>{"Action",
                                             {{Action::status, "status"},
                                              {Action::preview, "preview"},
                                              {Action::import, "import"},
                                              {Action::disconnect, "disconnect"}}};
  return e;
}

std::string_view to_string(Action action) { return record::enum_text(action); }

record::Result<Action> read_action(const nlohmann::json& value) { return record::from_value<Action>(value); }

bool supports(const std::optional<provider::ProviderEndpoints>& custom_endpoints) {
  return custom_endpoints && provider::hosts_match(custom_endpoints->imap_host, kEnterpriseImapHost) &&
         provider::hosts_match(custom_endpoints->smtp_host, kEnterpriseSmtpHost);
}

// The only schema here that asks for strict reading. emails is optional at this level because the
// need for it depends on the action, which run_command checks.
const record::Schema<Request>& record_schema(record::Tag<Request>) {
  static const auto& schema = *new record::Schema<Request>{"Request",
                                              {record::required("accountId", &Request::account_id),
                                               record::required("action", &Request::action),
                                               record::optional("corpId", &Request::corp_id),
                                               record::optional("corpSecret", &Request::corp_secret),
                                               record::optional("emails", &Request::emails)},
                                              record::strict};
  return schema;
}

record::Result<Request> read_request(const json& params) {
  // Anything but an object is read as an empty one, which lacks the required accountId and action,
  // so null or an array fails in the same way as {}.
  if (!params.is_object()) return record::from_value<Request>(json::object());
  return record::from_value<Request>(params);
}

const record::Schema<Credentials>& record_schema(record::Tag<Credentials>) {
  static const auto& schema = *new record::Schema<Credentials>{"Credentials",
                                                  {record::required("account_email", &Credentials::account_email),
                                                   record::required("corp_id", &Credentials::corp_id),
                                                   record::required("corp_secret", &Credentials::corp_secret)}};
  return schema;
}

// errcode may be missing here and then keeps its default of 0, so the token check in fetch_aliases
// decides. MemberResponse requires it, and a member reply without it fails to parse.
const record::Schema<TokenResponse>& record_schema(record::Tag<TokenResponse>) {
  static const auto& schema = *new record::Schema<TokenResponse>{
      "TokenResponse",
      {record::defaulted("errcode", &TokenResponse::errcode), record::optional("access_token", &TokenResponse::access_token)}};
  return schema;
}

const record::Schema<MemberResponse>& record_schema(record::Tag<MemberResponse>) {
  static const auto& schema = *new record::Schema<MemberResponse>{"MemberResponse",
                                                     {record::required("errcode", &MemberResponse::errcode),
                                                      record::optional("userid", &MemberResponse::userid),
                                                      record::optional("slaves", &MemberResponse::slaves)}};
  return schema;
}

std::string_view provider_code(Failure failure) {
  switch (failure) {
    case Failure::request_invalid: return "TENCENT_ADMIN_REQUEST_INVALID";
    case Failure::account_not_found: return "ACCOUNT_NOT_FOUND";
    case Failure::unsupported: return "TENCENT_ADMIN_UNSUPPORTED";
    case Failure::not_configured: return "TENCENT_ADMIN_NOT_CONFIGURED";
    case Failure::keychain_unavailable: return "TENCENT_ADMIN_KEYCHAIN_UNAVAILABLE";
    case Failure::connection_failed: return "TENCENT_ADMIN_CONNECTION_FAILED";
    case Failure::access_denied: return "TENCENT_ADMIN_ACCESS_DENIED";
    case Failure::rate_limited: return "TENCENT_ADMIN_RATE_LIMITED";
    case Failure::response_invalid: return "TENCENT_ADMIN_RESPONSE_INVALID";
    case Failure::import_failed: return "TENCENT_ADMIN_IMPORT_FAILED";
  }
  return "TENCENT_ADMIN_REQUEST_INVALID";
}

errors::ErrorEnvelope failure_envelope(Failure failure) {
  using errors::DomainCode;
  DomainCode domain = DomainCode::ValidationFailed;
  switch (failure) {
    case Failure::request_invalid:
      return errors::build_error(domain, std::string(provider_code(failure)), 400, std::nullopt);
    case Failure::account_not_found: domain = DomainCode::NotFound; break;
    case Failure::unsupported:
    case Failure::not_configured: domain = DomainCode::ValidationFailed; break;
    case Failure::keychain_unavailable: domain = DomainCode::Internal; break;
    case Failure::connection_failed: domain = DomainCode::NetworkTimeout; break;
    case Failure::access_denied: domain = DomainCode::AuthScopeInsufficient; break;
    case Failure::rate_limited: domain = DomainCode::RateLimited; break;
    case Failure::response_invalid: domain = DomainCode::AuthProviderDenied; break;
    case Failure::import_failed: domain = DomainCode::LocalDbLocked; break;
  }
  return errors::build_error(domain, std::string(provider_code(failure)), std::nullopt, std::nullopt);
}

std::string keychain_service() { return storage_paths::keychain_namespace() + ".tencent_admin_aliases"; }

// ---- Credentials -----------------------------------------------------------------

namespace {

bool valid_corp_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool valid_corp_secret(std::string_view secret) {
  if (secret.empty() || secret.size() > 512) return false;
  return std::all_of(secret.begin(), secret.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Visible ASCII only, without the space: '!' is 33 and '~' is 126. A UTF-8 byte such as 0xC3
    // reads as 195 after the cast and fails the upper bound.
    return b >= 33 && b <= 126;
  });
}

}  // namespace

Result<std::optional<Credentials>> new_credentials(const Request& request, std::string_view account_email) {
  if (!request.corp_id && !request.corp_secret) return std::optional<Credentials>{};
  // One half without the other is refused, and so is a full pair with any action but preview. New
  // credentials can therefore enter only through preview, which run_command relies on when it
  // stores them last.
  if (!request.corp_id || !request.corp_secret || request.action != Action::preview) {
    return std::unexpected(Failure::request_invalid);
  }
  // Only the id is trimmed. The secret is checked and kept as given, so a trailing space in it
  // fails the request.
  const std::string corp_id(text::trim_unicode(*request.corp_id));
  if (!valid_corp_id(corp_id) || !valid_corp_secret(*request.corp_secret)) {
    return std::unexpected(Failure::request_invalid);
  }
  return std::optional<Credentials>(Credentials{std::string(account_email), corp_id, *request.corp_secret});
}

Result<std::optional<Credentials>> load(std::string_view account_id, std::string_view account_email) {
  auto item = credential_store::current()->load(keychain_service(), account_id);
  if (!item) return std::unexpected(Failure::keychain_unavailable);
  if (!*item) return std::optional<Credentials>{};
  auto credentials = record::read<Credentials>(**item);
  // The address saved with the credentials must still be the account's, ignoring ASCII case, so
  // they are not used once the account id stands for another address. A preview that brings new
  // credentials skips this load, and disconnect does not need it.
  if (!credentials || !text::ascii_iequals(credentials->account_email, account_email)) {
    return std::unexpected(Failure::keychain_unavailable);
  }
  return std::optional<Credentials>(std::move(*credentials));
}

Result<void> store(std::string_view account_id, const Credentials& credentials) {
  auto stored = credential_store::current()->store(keychain_service(), account_id, record::to_text(credentials));
  if (!stored) return std::unexpected(Failure::keychain_unavailable);
  return {};
}

std::expected<void, std::string> delete_credentials(std::string_view account_id) {
  auto removed = credential_store::current()->remove(keychain_service(), account_id);
  if (!removed) return std::unexpected("Tencent administrator credential cleanup failed");
  return {};
}

// ---- The member's aliases and their import -------------------------------------------

Result<std::vector<std::string>> member_aliases(const MemberResponse& member, std::string_view account_email) {
  // The rate-limit code is tested before the general one, or 45009 would be reported as
  // access_denied.
  if (member.errcode == kRateLimitedErrcode) return std::unexpected(Failure::rate_limited);
  if (member.errcode != 0) return std::unexpected(Failure::access_denied);
  if (!member.userid || !text::ascii_iequals(*member.userid, account_email)) {
    return std::unexpected(Failure::response_invalid);
  }
  // A missing list is an error, but an empty one is valid and gives no aliases. The limit of 128
  // counts raw entries, before duplicates and the account's own address drop out.
  if (!member.slaves || member.slaves->size() > kMaxEmails) return std::unexpected(Failure::response_invalid);
  std::set<std::string> aliases;
  for (const auto& entry : *member.slaves) {
    auto address = account_identity::normalize_email(entry);
    // One bad entry fails the whole reply instead of being skipped. Line breaks, list separators
    // and angle brackets are refused because they have a meaning of their own in mail headers.
    if (!address || address->size() > kMaxEmailBytes || address->find_first_of("\r\n,;<>") != std::string::npos) {
      return std::unexpected(Failure::response_invalid);
    }
    if (text::ascii_iequals(*address, account_email)) continue;
    // The set removes duplicates, which after lower-casing include spellings that differ only in
    // case, and leaves the result in the order that std::binary_search in import_aliases needs.
    aliases.insert(text::ascii_lower(*address));
  }
  return std::vector<std::string>(aliases.begin(), aliases.end());
}

namespace {

// An import creates a row and writes its marker within moments.
constexpr std::int64_t kImportedRowSettleMs = 5'000;

// What an import writes into provider_meta. Imported aliases receive mail
// only: sending from one is set up and verified separately.
json imported_meta(bool send_enabled) {
  return json{{"pimoIdentity",
               {{"addressKind", "personalAlias"}, {"sendEnabled", send_enabled}, {"discoverySource", "tencentAdmin"}}}};
}

}  // namespace

Result<std::uint64_t> correct_imported_aliases(db::Connection& conn, std::string_view account_id,
                                               const environment::Environment& env) {
  auto identities = account_identity::list_for_account(conn, account_id);
  if (!identities) return std::unexpected(Failure::import_failed);
  // Compared as a JSON value, so key order in the stored text does not matter, but one extra or
  // different member is enough to leave the row alone.
  static const json sending = imported_meta(true);
  std::uint64_t corrected = 0;
  for (const auto& identity : *identities) {
    // The import's marker, untouched since: a user who switched sending on
    // later writes the same marker, but the row's change time moves on.
    const bool untouched = identity.updated_at_ms - identity.created_at_ms <= kImportedRowSettleMs;
    // With a row created at 10,000 ms, a change time of 15,000 still counts as untouched and
    // 15,001 does not. The primary identity is skipped whatever its marker says.
    if (identity.is_primary || !untouched || !identity.provider_meta || *identity.provider_meta != sending) continue;
    account_identity::IdentityPatch patch;
    patch.send_enabled = false;
    if (!account_identity::update(conn, identity.identity_id, patch, env)) return std::unexpected(Failure::import_failed);
    ++corrected;
  }
  return corrected;
}

Result<std::uint64_t> import_aliases(db::Connection& conn, std::string_view account_id,
                                     const std::vector<std::string>& chosen, const std::vector<std::string>& aliases,
                                     const environment::Environment& env) {
  // Lower-cased to match the alias list and collapsed into a set, so an address chosen twice is
  // created and counted once.
  std::set<std::string> wanted;
  for (const auto& address : chosen) wanted.insert(text::ascii_lower(address));
  if (wanted.empty() || wanted.size() > kMaxEmails) return std::unexpected(Failure::request_invalid);
  for (const auto& address : wanted) {
    // Needs aliases sorted and lower-cased, as member_aliases returns them; in an unsorted list
    // the search could miss a listed address. All choices are checked before the transaction
    // begins, so a bad one writes nothing.
    if (!std::binary_search(aliases.begin(), aliases.end(), address)) return std::unexpected(Failure::request_invalid);
  }
  // The identities are listed inside the write scope, so the presence check and the inserts belong
  // to the same transaction. The early returns below leave without the commit, so a failure midway
  // does not keep part of the import.
  auto scope = db::WriteScope::begin(conn);
  if (!scope) return std::unexpected(Failure::import_failed);
  auto identities = account_identity::list_for_account(conn, account_id);
  if (!identities) return std::unexpected(Failure::import_failed);
  static const std::string meta = imported_meta(false).dump();
  std::uint64_t added = 0;
  for (const auto& address : wanted) {
    const bool present = std::any_of(identities->begin(), identities->end(),
                                     [&](const auto& identity) { return text::ascii_iequals(identity.email, address); });
    // An existing identity is left as it is and not counted, so repeating an import adds nothing:
    // with two chosen aliases and one already present, the answer is 1.
    if (present) continue;
    auto created = account_identity::create(conn, account_id, address, std::nullopt, std::nullopt, std::nullopt,
                                            account_identity::IdentitySource::manual, env);
    if (!created) return std::unexpected(Failure::import_failed);
    account_identity::IdentityPatch patch;
    patch.address_kind = "personalAlias";
    if (!account_identity::update(conn, created->identity_id, patch, env)) return std::unexpected(Failure::import_failed);
    // Replaces the whole provider_meta column with the marker, so it runs after the update above
    // and sets the final value, with sendEnabled false.
    if (!conn.execute("UPDATE account_identities SET provider_meta = ?1 WHERE identity_id = ?2", meta,
                      created->identity_id)) {
      return std::unexpected(Failure::import_failed);
    }
    ++added;
  }
  if (!scope->commit()) return std::unexpected(Failure::import_failed);
  return added;
}

// ---- The administration interface ------------------------------------------------------

namespace {

// One GET of the interface: the body of a 2xx reply read as T.
template <class T>
asio::awaitable<Result<T>> admin_get(std::string url) {
  http_client::Request request;
  request.url = std::move(url);
  auto reply = co_await http_client::enterprise().perform(std::move(request));
  if (!reply) co_return std::unexpected(Failure::connection_failed);
  // 401, 403 and 429 are picked out before the success test, which would otherwise turn them into
  // connection_failed. Errors that the interface reports inside a 2xx body, through errcode, are
  // left to the callers.
  if (reply->status == 401 || reply->status == 403) co_return std::unexpected(Failure::access_denied);
  if (reply->status == 429) co_return std::unexpected(Failure::rate_limited);
  if (!reply->success()) co_return std::unexpected(Failure::connection_failed);
  if (reply->body_over_limit || reply->body.size() > http_client::kSmallBodyLimit) {
    co_return std::unexpected(Failure::response_invalid);
  }
  auto parsed = record::read<T>(reply->body);
  if (!parsed) co_return std::unexpected(Failure::response_invalid);
  co_return std::move(*parsed);
}

// Values go through form encoding, so a character such as '&' in a secret does not start another
// parameter. The path brings its own leading slash: "/user/get" becomes "/cgi-bin/user/get?"
// followed by the query.
std::string admin_url(std::string_view path, const std::vector<std::pair<std::string, std::string>>& query) {
  return endpoints::tencent_admin_origin() + "/cgi-bin" + std::string(path) + "?" + http_client::form_encode(query);
}

// Takes its arguments by value because they must survive the suspensions. The token is requested
// anew on each call and kept nowhere; it serves a single member lookup by the account's address.
asio::awaitable<Result<std::vector<std::string>>> fetch_aliases(Credentials credentials, std::string account_email) {
  // The URLs are built before the awaits: g++ 12 mishandles braced
  // temporaries inside a co_await expression.
  std::string token_url = admin_url("/gettoken", {{"corpid", credentials.corp_id}, {"corpsecret", credentials.corp_secret}});
  auto token = co_await admin_get<TokenResponse>(std::move(token_url));
  if (!token) co_return std::unexpected(token.error());
  if (token->errcode == kRateLimitedErrcode) co_return std::unexpected(Failure::rate_limited);
  if (token->errcode != 0) co_return std::unexpected(Failure::access_denied);
  if (!token->access_token || token->access_token->empty() || token->access_token->size() > kMaxAccessTokenBytes) {
    co_return std::unexpected(Failure::response_invalid);
  }
  std::string member_url = admin_url("/user/get", {{"access_token", *token->access_token}, {"userid", account_email}});
  auto member = co_await admin_get<MemberResponse>(std::move(member_url));
  if (!member) co_return std::unexpected(member.error());
  co_return member_aliases(*member, account_email);
}

json reply(bool supported, bool configured, json aliases = json::array(), std::uint64_t imported = 0) {
  return json{{"supported", supported}, {"configured", configured}, {"aliases", std::move(aliases)}, {"importedCount", imported}};
}

}  // namespace

asio::awaitable<Result<json>> run_command(Request request) {
  const std::string_view trimmed_id = text::trim_unicode(request.account_id);
  // The limit of 256 counts the bytes as sent, including blanks that the trim removes. The view
  // points into request, so an owned copy is made below for the work handed to other threads.
  if (trimmed_id.empty() || request.account_id.size() > 256) co_return std::unexpected(Failure::request_invalid);
  if (request.action == Action::import) {
    if (!request.emails || request.emails->empty() || request.emails->size() > kMaxEmails) {
      co_return std::unexpected(Failure::request_invalid);
    }
    for (const auto& email : *request.emails) {
      if (email.size() > kMaxEmailBytes) co_return std::unexpected(Failure::request_invalid);
    }
  } else if (request.emails) {
    co_return std::unexpected(Failure::request_invalid);
  }
  const std::string account_id(trimmed_id);
  auto find = [account_id] { return account::lookup_account(account_id); };
  auto account = co_await runtime::spawn_blocking(find);
  if (!account) co_return std::unexpected(Failure::account_not_found);
  // Must follow the lookup because the credentials are bound to the account's address. It precedes
  // the handling of each action, so corpId or corpSecret sent with status, import or disconnect is
  // refused before anything is changed.
  auto given = new_credentials(request, account->identity);
  if (!given) co_return std::unexpected(given.error());
  const bool supported = supports(account->custom_endpoints);

  // Handled before the support test and the keyring read, so stored credentials can still be
  // removed after the account's servers changed or when load would refuse them.
  if (request.action == Action::disconnect) {
    auto forget = [account_id] { return delete_credentials(account_id); };
    if (!co_await runtime::spawn_blocking(forget)) co_return std::unexpected(Failure::keychain_unavailable);
    co_return reply(supported, false);
  }
  if (!supported) {
    // For an unsupported account status is a normal answer, while preview and import fail. The
    // keyring is not read, so configured is false even if an item exists.
    if (request.action == Action::status) co_return reply(false, false);
    co_return std::unexpected(Failure::unsupported);
  }
  std::optional<Credentials> credentials = *given;
  // Credentials from the request win and the keyring is then not read, so a preview can replace an
  // item that load would refuse.
  if (!credentials) {
    auto read = [account_id, email = account->identity] { return load(account_id, email); };
    auto stored = co_await runtime::spawn_blocking(read);
    if (!stored) co_return std::unexpected(stored.error());
    credentials = std::move(*stored);
  }
  // Aliases an earlier import stored as sending identities become
  // receive-only before anything is shown or imported.
  auto correct = [account_id, env = environment::process_default()](db::Connection& conn)
      -> std::expected<std::uint64_t, std::string> {
    auto corrected = correct_imported_aliases(conn, account_id, *env);
    if (!corrected) return std::unexpected("Tencent alias correction failed");
    return *corrected;
  };
  // A correction that cannot be written now is tried again by the next
  // action; it never fails this one.
  if (auto corrected = co_await db::spawn_db(correct); corrected && *corrected > 0) {
    events::emit_identities_changed(account_id);
  }
  if (request.action == Action::status) co_return reply(true, credentials.has_value());
  if (!credentials) co_return std::unexpected(Failure::not_configured);

  // Import fetches the list again, so the chosen addresses are checked against the current aliases
  // and not against an earlier preview.
  auto aliases = co_await fetch_aliases(*credentials, account->identity);
  if (!aliases) co_return std::unexpected(aliases.error());

  const bool importing = request.action == Action::import;
  auto work = [account_id, importing, chosen = request.emails.value_or(std::vector<std::string>{}), list = *aliases,
               env = environment::process_default()](db::Connection& conn)
      -> std::expected<std::pair<std::uint64_t, json>, std::string> {
    std::uint64_t added = 0;
    if (importing) {
      auto imported = import_aliases(conn, account_id, chosen, list, *env);
      if (!imported) return std::unexpected("Tencent alias import failed");
      added = *imported;
    }
    // Read after the import, so new rows count as present. With three aliases, the first already
    // there and the third chosen, the reply marks the first and third as alreadyAdded, the second
    // as not, and importedCount is 1.
    auto identities = account_identity::list_for_account(conn, account_id);
    if (!identities) return std::unexpected(importing ? "Tencent alias import failed" : "Tencent alias preview failed");
    json rows = json::array();
    for (const auto& alias : list) {
      const bool present = std::any_of(identities->begin(), identities->end(),
                                       [&](const auto& identity) { return text::ascii_iequals(identity.email, alias); });
      rows.push_back(json{{"email", alias}, {"alreadyAdded", present}});
    }
    return std::pair{added, std::move(rows)};
  };
  auto outcome = co_await db::spawn_db(work);
  if (!outcome) co_return std::unexpected(Failure::import_failed);

  // Credentials typed by the user are kept only once the interface accepted
  // them and listed the aliases.
  if (*given) {
    // Only preview can arrive here with given credentials, so a failed store does not hide an
    // import that was already committed.
    auto keep = [account_id, c = **given] { return store(account_id, c); };
    if (!co_await runtime::spawn_blocking(keep)) co_return std::unexpected(Failure::keychain_unavailable);
  }
  if (outcome->first > 0) events::emit_identities_changed(account_id);
  co_return reply(true, true, std::move(outcome->second), outcome->first);
}

asio::awaitable<Result<json>> handle_request(Request request) {
  // One lock for all accounts, held across the keyring, network and database steps. Without it a
  // disconnect could finish while a preview waits for the network, and the preview would then
  // store the credentials again.
  static const auto lock = runtime::AsyncMutex::create();
  auto guard = co_await lock->lock();
  co_return co_await run_command(std::move(request));
}

// params is taken by reference and read when the coroutine first runs, not when it is called, so
// it must stay alive until then. After the parse only the owned Request is used.
asio::awaitable<handler_support::CoreResponseEnvelope> handle_command(const json& params) {
  auto request = read_request(params);
  if (!request) co_return handler_support::failure(failure_envelope(Failure::request_invalid));
  auto outcome = co_await handle_request(std::move(*request));
  if (!outcome) co_return handler_support::failure(failure_envelope(outcome.error()));
  co_return handler_support::success(std::move(*outcome));
}

}  // namespace pimo::tencent_admin_aliases
