/*
 * Turns the JSON parameters of identity commands into store calls and the results into response
 * envelopes. A handler refuses missing required parameters before it touches the database, then
 * copies what it needs into a closure that db::spawn_db runs on the blocking pool. For listing and
 * the hand-made changes the closure returns a nested result: the outer error means the store could
 * not be reached, the inner one is a domain refusal, and answer unpacks both before it runs the
 * success callback. The send-as sync first fetches Gmail's list over HTTP, then reconciles it with
 * the stored rows.
 */
#include "core/account_identity_commands.h"

#include "core/account_identity.h"
#include "core/account_oauth.h"
#include "core/db.h"
#include "core/db_spawn.h"
#include "core/endpoints.h"
#include "core/events.h"
#include "core/gmail_read.h"
#include "core/handler_support.h"
#include "core/http_client.h"
#include "core/identity_discovery.h"
#include "core/sync_gmail/api.h"
#include "core/text.h"

namespace pimo::account_identity {

namespace {

using nlohmann::json;
using handler_support::CoreResponseEnvelope;
namespace asio = boost::asio;

// A required text key: a JSON string of at least one character.
std::optional<std::string> required_text(const json& params, std::string_view key) {
  // An empty string ends up as the same nullopt as a missing key, so a handler answers both with
  // one error.
  auto value = handler_support::read_raw_string(params, key);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// An optional text of create: any string, also an empty one.
std::optional<std::string> optional_text(const json& params, std::string_view key) {
  return handler_support::read_raw_string(params, key);
}

// A text patch of update: absent or neither null nor text keeps, null
// clears, text sets.
TextPatch text_patch(const json& params, std::string_view key) {
  const json* value = handler_support::field(params, key);
  if (!value) return std::nullopt;
  // The outer optional says whether to write, the inner one what to write. {"displayName": null}
  // gives an engaged outer and an empty inner optional, which update binds as SQL NULL;
  // {"displayName": "Ann"} sets the text; {"displayName": 5} falls through to nullopt and leaves
  // the column alone.
  if (value->is_null()) return std::optional<std::string>{};
  if (value->is_string()) return std::optional<std::string>(value->get<std::string>());
  return std::nullopt;
}

// Used for the outer error, which comes from spawn_db and not from the closures in this namespace:
// a failed query travels as an inner IdentityErrorKind::db instead.
CoreResponseEnvelope store_unavailable(std::string text) {
  return handler_support::store_failed(errors::DomainCode::LocalDbLocked, "DB_UNAVAILABLE", std::move(text));
}

// The reply of an identity operation that ran on the blocking pool.
template <class T, class OnSuccess>
CoreResponseEnvelope answer(const std::expected<IdentityResult<T>, std::string>& outcome, OnSuccess on_success) {
  // The outer result must be tested first, because *outcome may only be read when it holds a
  // value. The double dereference at the end then reaches the identity data itself.
  if (!outcome) return store_unavailable(outcome.error());
  if (!*outcome) return handler_support::failure(identity_err_to_envelope(outcome->error()));
  return on_success(**outcome);
}

// Closures capture the returned handle by value and so take the environment along to the pool
// thread, where the store reads the clock and draws new identity ids from it.
environment::Shared env() { return environment::process_default(); }

// The fields of an identity that a message header carries: From (address
// and display name) and Reply-To.
const std::initializer_list<std::string_view> kHeaderFields = {"email", "displayName", "replyTo"};

}  // namespace

// As in the other handlers, params is a reference held by a coroutine that starts when it is
// awaited. It is read before the first suspension, so the caller must keep the object alive at
// least until then; later steps use local copies.
asio::awaitable<CoreResponseEnvelope> handle_list(const json& params) {
  auto account_id = required_text(params, "accountId");
  if (!account_id) co_return handler_support::field_required("accountId");
  auto work = [id = *account_id](db::Connection& conn) -> std::expected<IdentityResult<std::vector<Identity>>, std::string> {
    return list_for_account(conn, id);
  };
  auto outcome = co_await db::spawn_db(work);
  co_return answer(outcome, [](const std::vector<Identity>& rows) {
    json list = json::array();
    for (const auto& row : rows) list.push_back(row.to_json());
    return handler_support::success(json{{"identities", std::move(list)}});
  });
}

asio::awaitable<CoreResponseEnvelope> handle_create(const json& params) {
  auto account_id = required_text(params, "accountId");
  if (!account_id) co_return handler_support::field_required("accountId");
  auto email = required_text(params, "email");
  if (!email) co_return handler_support::field_required("email");
  // The check has to happen here because create stores the display name as given; the two
  // addresses are the texts it normalises.
  if (auto refused = handler_support::refuse_header_line_breaks(params, kHeaderFields)) co_return std::move(*refused);
  auto display_name = optional_text(params, "displayName");
  auto reply_to = optional_text(params, "replyTo");
  auto signature = optional_text(params, "signatureHtml");
  // Malformed capabilities are refused before any write. The store's update checks the values
  // again, since the rules for a primary identity depend on the stored row.
  auto capabilities = capability_patch(params);
  if (!capabilities) co_return handler_support::failure(identity_err_to_envelope(capabilities.error()));
  auto work = [id = *account_id, email = *email, display_name, reply_to, signature, caps = *capabilities,
               environment = env()](db::Connection& conn) -> std::expected<IdentityResult<Identity>, std::string> {
    // The insert and the capability patch share this scope. Any early return below leaves commit
    // uncalled, so a refused capability returns before the new row is committed.
    auto scope = db::WriteScope::begin(conn);
    if (!scope) return IdentityResult<Identity>(std::unexpected(IdentityError{IdentityErrorKind::db, scope.error().text()}));
    auto created = create(conn, id, email, display_name, reply_to, signature, IdentitySource::manual, *environment);
    if (!created) return created;
    // create has no parameters for capabilities, so they go in through update as a second step.
    // Its result replaces created, which makes the reply show the row with the capabilities
    // applied.
    if (caps.address_kind || caps.send_enabled) {
      IdentityPatch patch;
      patch.address_kind = caps.address_kind;
      patch.send_enabled = caps.send_enabled;
      created = update(conn, created->identity_id, patch, *environment);
      if (!created) return created;
    }
    if (auto committed = scope->commit(); !committed) {
      return IdentityResult<Identity>(
          std::unexpected(IdentityError{IdentityErrorKind::db, db::commit_error_text(committed.error())}));
    }
    return created;
  };
  auto outcome = co_await db::spawn_db(work);
  // answer runs the callback before it returns, so capturing the coroutine's locals by reference
  // holds here.
  co_return answer(outcome, [&](const Identity& identity) {
    events::emit_identities_changed(*account_id);
    return handler_support::success(json{{"identity", identity.to_json()}});
  });
}

asio::awaitable<CoreResponseEnvelope> handle_update(const json& params) {
  auto identity_id = required_text(params, "identityId");
  if (!identity_id) co_return handler_support::field_required("identityId");
  if (auto refused = handler_support::refuse_header_line_breaks(params, kHeaderFields)) co_return std::move(*refused);
  auto capabilities = capability_patch(params);
  if (!capabilities) co_return handler_support::failure(identity_err_to_envelope(capabilities.error()));
  // No email goes into the patch: the store's update leaves the address alone, and an email key
  // sent here is merely checked for line breaks.
  IdentityPatch patch;
  patch.address_kind = capabilities->address_kind;
  patch.send_enabled = capabilities->send_enabled;
  patch.display_name = text_patch(params, "displayName");
  patch.reply_to = text_patch(params, "replyTo");
  patch.signature_html = text_patch(params, "signatureHtml");
  auto work = [id = *identity_id, patch, environment = env()](
                  db::Connection& conn) -> std::expected<IdentityResult<Identity>, std::string> {
    return update(conn, id, patch, *environment);
  };
  auto outcome = co_await db::spawn_db(work);
  co_return answer(outcome, [](const Identity& identity) {
    // The request names just the identity, so the account for the event is taken from the row that
    // update returned.
    events::emit_identities_changed(identity.account_id);
    return handler_support::success(json{{"identity", identity.to_json()}});
  });
}

asio::awaitable<CoreResponseEnvelope> handle_remove(const json& params) {
  auto identity_id = required_text(params, "identityId");
  if (!identity_id) co_return handler_support::field_required("identityId");
  // The row is looked up first to learn its account. Should it vanish before the second trip to
  // the pool, remove reads it again itself and answers not_found.
  auto lookup = [id = *identity_id](db::Connection& conn) -> std::expected<IdentityResult<std::optional<Identity>>, std::string> {
    return get(conn, id);
  };
  auto found = co_await db::spawn_db(lookup);
  if (!found) co_return store_unavailable(found.error());
  if (!*found) co_return handler_support::failure(identity_err_to_envelope(found->error()));
  if (!**found) co_return handler_support::failure(identity_err_to_envelope({IdentityErrorKind::not_found, {}}));
  // Copied now because the row is gone once the removal has run, while the event still needs its
  // account.
  const std::string account_id = (**found)->account_id;
  auto work = [id = *identity_id](db::Connection& conn) -> std::expected<IdentityResult<bool>, std::string> {
    auto removed = remove(conn, id);
    // remove yields no value, but answer hands a value to its callback, so success is turned into
    // a bool.
    if (!removed) return IdentityResult<bool>(std::unexpected(removed.error()));
    return IdentityResult<bool>(true);
  };
  auto outcome = co_await db::spawn_db(work);
  co_return answer(outcome, [&](bool) {
    events::emit_identities_changed(account_id);
    return handler_support::success(json{{"ok", true}, {"identityId", *identity_id}});
  });
}

asio::awaitable<CoreResponseEnvelope> handle_set_default_compose(const json& params) {
  auto identity_id = required_text(params, "identityId");
  if (!identity_id) co_return handler_support::field_required("identityId");
  auto work = [id = *identity_id, environment = env()](
                  db::Connection& conn) -> std::expected<IdentityResult<Identity>, std::string> {
    return set_default_compose(conn, id, *environment);
  };
  auto outcome = co_await db::spawn_db(work);
  // The reply holds the new default alone, although the flag is also cleared on the account's
  // other rows; the event names the whole account and so covers them.
  co_return answer(outcome, [](const Identity& identity) {
    events::emit_identities_changed(identity.account_id);
    return handler_support::success(json{{"identity", identity.to_json()}});
  });
}

asio::awaitable<CoreResponseEnvelope> handle_discover(const json& params) {
  auto account_id = required_text(params, "accountId");
  if (!account_id) {
    co_return handler_support::validation_failed("IDENTITY_OPERATION_FAILED", "accountId is required");
  }
  // discover returns a single-layer result, so answer does not fit. A pool failure and a discovery
  // failure both end in the same IDENTITY_OPERATION_FAILED reply, and no change event is sent.
  auto work = [id = *account_id](db::Connection& conn) { return identity_discovery::discover(conn, id); };
  auto outcome = co_await db::spawn_db(work);
  if (!outcome) co_return handler_support::validation_failed("IDENTITY_OPERATION_FAILED", outcome.error());
  co_return handler_support::success(std::move(*outcome));
}

// ---- Gmail send-as sync ------------------------------------------------------------

errors::ErrorEnvelope send_as_failure_envelope(const SendAsSyncFailure& failure) {
  using errors::DomainCode;
  // The scope flag comes first because its cause is itself a 403, which would otherwise end in the
  // general 502. A failure without a status compares unequal to 401 and takes that last branch
  // too.
  if (failure.insufficient_scope) {
    return errors::build_error(DomainCode::AuthScopeInsufficient, "GMAIL_SEND_AS_SCOPE_MISSING", 403, failure.text);
  }
  if (failure.status == 401) {
    return errors::build_error(DomainCode::AuthTokenExpired, "GMAIL_SEND_AS_UNAUTH", 401, failure.text);
  }
  return errors::build_error(DomainCode::AuthProviderDenied, "GMAIL_SEND_AS_SYNC_FAILED", 502, failure.text);
}

namespace {

constexpr std::size_t kBodyExcerptChars = 500;

// The first 500 characters of a body that is valid UTF-8, control
// characters replaced by spaces; nothing for a body that is not text.
std::optional<std::string> body_excerpt(std::string_view body) {
  // The length step below trusts the lead byte, so the whole body has to be valid UTF-8 before the
  // walk starts.
  if (!text::is_valid_utf8(body)) return std::nullopt;
  std::string out;
  std::size_t chars = 0;
  // The index moves by bytes and the counter by characters, so the cut falls between characters.
  // With 4-byte characters the excerpt can reach 2000 bytes.
  for (std::size_t i = 0; i < body.size() && chars < kBodyExcerptChars; ++chars) {
    const auto lead = static_cast<unsigned char>(body[i]);
    // The lead byte gives the length: 0xC3 shifted right by 5 is 0x6, so 2 bytes; 0xE2 shifted by
    // 4 is 0xE, so 3; 0xF0 matches neither and takes 4.
    const std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
    if (lead < 0x20 || lead == 0x7F) {
      out.push_back(' ');
    } else {
      out.append(body.substr(i, len));
    }
    i += len;
  }
  return out;
}

// A readable form of a failure envelope that keeps its codes.
std::string render(const errors::ErrorEnvelope& error) { return errors::to_json_declared(error); }

// Carries a token failure's code into SendAsSyncFailure, so that a 401 from there is reported as
// GMAIL_SEND_AS_UNAUTH like a 401 from the list request.
std::optional<long> envelope_status(const errors::ErrorEnvelope& error) {
  if (!error.http_or_proto_code) return std::nullopt;
  return *error.http_or_proto_code;
}

// The account id is taken by value so that the coroutine frame owns it across the suspensions.
// Failures come back as a SendAsSyncFailure, with a status just where an HTTP reply or an envelope
// supplied one.
asio::awaitable<std::expected<std::vector<GmailSendAsEntry>, SendAsSyncFailure>> fetch_send_as(std::string account_id) {
  auto token = co_await account::ensure_gmail_access_token(account_id);
  if (!token) {
    co_return std::unexpected(
        SendAsSyncFailure{"access token unavailable: " + render(token.error()), envelope_status(token.error())});
  }
  http_client::Request request;
  request.url = endpoints::gmail_api_origin() + "/gmail/v1/users/me/settings/sendAs";
  request.max_body_bytes = gmail_read::kListingBodyLimit;
  auto got = co_await gmail_read::authorized_get(std::move(request), account_id, std::move(*token));
  if (!got) {
    co_return std::unexpected(
        SendAsSyncFailure{"Gmail sendAs request failed: " + render(got.error()), envelope_status(got.error())});
  }
  // The status is judged before the size limit, so a failed request is reported with its status
  // and an excerpt even when its body was too long.
  if (!got->success()) {
    const auto excerpt = body_excerpt(got->body);
    SendAsSyncFailure failure{"Gmail sendAs " + sync_gmail::http_status_text(got->status) + ": " +
                                  excerpt.value_or("<unreadable>"),
                              got->status};
    // The search is case-sensitive. A 403 without the word stays an ordinary sync failure and is
    // answered with 502.
    failure.insufficient_scope = got->status == 403 && got->body.find("insufficient") != std::string::npos;
    co_return std::unexpected(std::move(failure));
  }
  // Tested ahead of the decoder so that the caller learns of the size limit and not of a parse
  // error.
  if (got->body_over_limit) {
    co_return std::unexpected(SendAsSyncFailure{"parse sendAs body: answer exceeds the size limit", std::nullopt});
  }
  auto parsed = decode_send_as_response_json(got->body);
  if (!parsed) co_return std::unexpected(SendAsSyncFailure{"parse sendAs body: " + parsed.error().message(), std::nullopt});
  co_return std::move(parsed->send_as);
}

}  // namespace

asio::awaitable<CoreResponseEnvelope> handle_sync_gmail_send_as(const json& params) {
  auto account_id = required_text(params, "accountId");
  if (!account_id) co_return handler_support::field_required("accountId");
  // The list is complete before the store work is queued, so no pool connection is held during the
  // HTTP requests, and a failed fetch leaves the stored identities untouched.
  auto entries = co_await fetch_send_as(*account_id);
  if (!entries) co_return handler_support::failure(send_as_failure_envelope(entries.error()));
  auto work = [id = *account_id, list = std::move(*entries), environment = env()](db::Connection& conn) {
    return reconcile_gmail_send_as(conn, id, list, *environment);
  };
  auto report = co_await db::spawn_db(work);
  // A store failure has no HTTP status, so it is reported as GMAIL_SEND_AS_SYNC_FAILED with the
  // store's text.
  if (!report) co_return handler_support::failure(send_as_failure_envelope({report.error(), std::nullopt}));
  events::emit_identities_changed(*account_id);
  co_return handler_support::success(json{{"accountId", *account_id}, {"report", report->to_json()}});
}

}  // namespace pimo::account_identity
