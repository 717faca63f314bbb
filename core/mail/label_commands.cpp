// The label commands: create and delete at Gmail with the local label table
// following, and applying a label to many threads through the batch change.
#include <boost/system/system_error.hpp>

#include "core/account_oauth.h"
#include "core/db_spawn.h"
#include "core/endpoints.h"
#include "core/gmail_read.h"
#include "core/gmail_status.h"
#include "core/handler_support.h"
#include "core/http_client.h"
#include "core/mail/batch.h"
#include "core/mail/commands.h"
#include "core/mail/labels.h"
#include "core/mail/mutations.h"
#include "core/mail/thread_item.h"
#include "core/sync_types.h"

namespace pimo::mail {

// Sits in the outer namespace; handle_create_label, one level further in, finds it by ordinary
// name lookup.
record::Result<labels::GmailLabel> decode_label_request_json(std::string_view body) {
  return labels::read_gmail_label(body);
}

namespace labels {

namespace {

using handler_support::CoreResponseEnvelope;
using nlohmann::json;

// Shared by create and delete. The token error's own text stays out of this reply, while
// refresh_provider_labels puts it into its failure text.
CoreResponseEnvelope token_unavailable() {
  return handler_support::failure(errors::DomainCode::AuthProviderDenied, "TOKEN_UNAVAILABLE", 401,
                                  "Unable to resolve Gmail access token.");
}

// A transport failure may pass: retryable, unlike a refusal by Gmail.
CoreResponseEnvelope network_error(const std::string& text) {
  // No HTTP answer exists at this point, so the status field is 0 instead of a real code.
  return handler_support::failure(errors::DomainCode::NetworkTimeout, "NETWORK_ERROR", 0, bounded_provider_text(text));
}

// The HTTP status is used twice: it selects the error domain and also travels on as a number, so a
// 404 still reads 404 in the reply. `provider_code` tells which command was refused.
CoreResponseEnvelope gmail_refused(std::string provider_code, const http_client::Response& response) {
  return handler_support::failure(gmail_http_status_domain(response.status), std::move(provider_code),
                                  static_cast<std::int32_t>(response.status), bounded_provider_text(response.body));
}

std::string labels_url() { return endpoints::gmail_api_origin() + "/gmail/v1/users/me/labels"; }

}  // namespace

// The result reads the other way round from an expected: nullopt is success, a string is the
// failure. Labels are upserted and no row is deleted here, so a stored label that is missing from
// the answer stays in place.
boost::asio::awaitable<std::optional<std::string>> refresh_provider_labels(std::string account_id) {
  auto token = co_await account::ensure_gmail_access_token(account_id);
  if (!token) co_return "Unable to resolve Gmail access token: " + errors::debug_string(token.error());

  http_client::Request request;
  request.url = labels_url();
  request.max_body_bytes = gmail_read::kListingBodyLimit;
  auto answer = co_await gmail_read::authorized_get(std::move(request), account_id, *token);
  if (!answer) co_return sync_types::SyncError::from_credential_envelope(answer.error()).debug_message();
  // Tested before size and syntax, so that a refusal is reported with its own status and body
  // rather than as a parse failure.
  if (!answer->success()) {
    co_return bounded_provider_text("Gmail labels API failed (" + std::to_string(answer->status) +
                                    "): " + answer->body);
  }
  // Tested before the parse, so an oversized answer is named as such and not as malformed JSON.
  if (answer->body_over_limit) co_return std::string("Failed to parse Gmail labels: answer exceeds the size limit");
  auto parsed = read_gmail_labels_response(answer->body);
  if (!parsed) co_return bounded_provider_text("Failed to parse Gmail labels: " + parsed.error().message());
  // An answer without a "labels" member leaves the optional empty: nothing is written and the
  // refresh still counts as a success.
  if (parsed->labels) co_await upsert_provider_labels(account_id, std::move(*parsed->labels));
  co_return std::nullopt;
}

void delete_label_in_connection(db::Connection& conn, const std::string& account_id, const std::string& label_id) {
  (void)conn.execute("DELETE FROM mail_labels WHERE account_id = ?1 AND label_id = ?2", account_id, label_id);
}

boost::asio::awaitable<void> delete_label_row(std::string account_id, std::string label_id) {
  // Both strings are copied into the task, so it holds no reference into this coroutine's frame.
  auto work = [account_id, label_id](db::Connection& conn) -> std::expected<bool, std::string> {
    delete_label_in_connection(conn, account_id, label_id);
    return true;
  };
  // Without the catch, a store task that ends in an exception would turn the delete command's
  // success into a failure after Gmail has removed the label.
  try {
    (void)co_await db::spawn_db(work);
  } catch (const boost::system::system_error&) {
    // The provider already deleted it; the next label list shows what is stored.
  }
}

// Translates the request into the batch form and the batch reply back into two lists; the label
// change itself is the work of batch_modify.
boost::asio::awaitable<CoreResponseEnvelope> handle_apply_label(const json& params) {
  const std::string account_id = resolve_account_id(params);
  const std::string label_id = handler_support::read_raw_string(params, "labelId").value_or("");
  const auto action = handler_support::read_raw_string(params, "action");
  const std::vector<std::string> thread_ids = handler_support::read_raw_string_list(params, "threadIds");
  if (account_id.empty() || label_id.empty() || thread_ids.empty()) {
    co_return handler_support::validation_failed("INVALID_ARGS", "accountId, labelId, and threadIds are required.");
  }
  // Just the exact text "remove" removes the label. A missing action or another text, "Remove"
  // included, applies it.
  json request{{"accountId", account_id},
               {"threadIds", thread_ids},
               {"action", action && *action == "remove" ? "removeLabel" : "applyLabel"},
               {"labelId", label_id}};
  auto reply = co_await batch::batch_modify(request);
  // A failed batch goes back unchanged with its own error; the renaming below is for successful
  // replies.
  if (!reply.ok) co_return reply;
  // Absent data or an absent key becomes an empty array, so both lists are present in the reply.
  // Data of {"succeededThreadIds": ["t1"]} gives succeeded ["t1"] and failed [].
  auto copy = [&](const char* key) {
    if (!reply.data || !reply.data->is_object()) return json::array();
    auto it = reply.data->find(key);
    return it == reply.data->end() ? json::array() : *it;
  };
  co_return handler_support::success(json{{"succeeded", copy("succeededThreadIds")}, {"failed", copy("failedThreadIds")}});
}

// Gmail comes first and the local row second, because the row's key is the id that Gmail's answer
// assigns.
boost::asio::awaitable<CoreResponseEnvelope> handle_create_label(const json& params) {
  const std::string account_id = resolve_account_id(params);
  // The name is trimmed before the empty test, so a name of blanks is refused. The colour is taken
  // untrimmed.
  const std::string name = handler_support::read_trimmed_string(params, "name").value_or("");
  const std::string color = handler_support::read_raw_string(params, "color").value_or("");
  if (account_id.empty() || name.empty()) {
    co_return handler_support::validation_failed("INVALID_ARGS", "accountId and name are required.");
  }
  auto token = co_await account::ensure_gmail_access_token(account_id);
  if (!token) co_return token_unavailable();

  // An ordered object keeps insertion order, so "name" precedes "color" in the dumped body.
  nlohmann::ordered_json body{{"name", name}};
  // The caller chooses the background alone; the text colour is fixed. Without a colour the member
  // is left out of the request.
  if (!color.empty()) body["color"] = {{"backgroundColor", color}, {"textColor", "#ffffff"}};
  http_client::Request request;
  request.method = "POST";
  request.url = labels_url();
  request.headers.push_back({"Authorization", "Bearer " + *token});
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = body.dump();
  auto result = co_await http_client::google().perform(std::move(request));
  if (!result) co_return network_error(result.error());
  if (!result->success()) co_return gmail_refused("GMAIL_CREATE_FAILED", *result);
  auto label = decode_label_request_json(result->body);
  // Gmail has already answered with success here, so this failure means an unreadable answer, not
  // a refused label. The 502 is set here and is not Gmail's status.
  if (!label) {
    co_return handler_support::failure(errors::DomainCode::Internal, "PARSE_FAILED", 502,
                                       "Gmail create-label response could not be parsed.");
  }

  // The colour comes from Gmail's answer, not from the request. An absent one stays an empty
  // optional, whereas to_upserts turns it into ""; label_row_to_json shows a NULL colour as ""
  // too.
  std::optional<std::string> stored_color;
  if (label->color && label->color->background_color) stored_color = label->color->background_color;
  const std::int64_t now = mutations::now_ms();
  // The conflict clause makes this safe to repeat: if a label refresh has stored the same account
  // and label id first, that row is rewritten instead of a second one being added.
  auto store = [account_id, id = label->id, label_name = label->name, stored_color,
                type = label->type.value_or("user"), now](db::Connection& conn) -> std::expected<bool, std::string> {
    (void)conn.execute(
        "INSERT INTO mail_labels (account_id, label_id, name, color, label_type, updated_at_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(account_id, label_id) DO UPDATE SET "
        "name=excluded.name, color=excluded.color, label_type=excluded.label_type, "
        "updated_at_ms=excluded.updated_at_ms",
        account_id, id, label_name, stored_color, type, now);
    return true;
  };
  try {
    (void)co_await db::spawn_db(store);
  } catch (const boost::system::system_error&) {
    // The label exists at the provider; the next label list stores it.
  }
  co_return handler_support::success(json{{"accountId", account_id},
                                          {"id", label->id},
                                          {"name", label->name},
                                          {"color", stored_color.value_or("")}});
}

// A missing token, a transport failure or a refusal returns before the local delete, so the label
// stays listed when Gmail did not confirm its removal.
boost::asio::awaitable<CoreResponseEnvelope> handle_delete_label(const json& params) {
  const std::string account_id = resolve_account_id(params);
  const std::string label_id = handler_support::read_raw_string(params, "labelId").value_or("");
  if (account_id.empty() || label_id.empty()) {
    co_return handler_support::validation_failed("INVALID_ARGS", "accountId and labelId are required.");
  }
  auto token = co_await account::ensure_gmail_access_token(account_id);
  if (!token) co_return token_unavailable();

  http_client::Request request;
  request.method = "DELETE";
  // The id becomes part of the URL path, hence the pass through path_segment.
  request.url = labels_url() + "/" + http_client::path_segment(label_id);
  request.headers.push_back({"Authorization", "Bearer " + *token});
  auto result = co_await http_client::google().perform(std::move(request));
  if (!result) co_return network_error(result.error());
  if (!result->success()) co_return gmail_refused("GMAIL_DELETE_FAILED", *result);
  co_await delete_label_row(account_id, label_id);
  co_return handler_support::success(json{{"status", "deleted"}, {"labelId", label_id}});
}

}  // namespace labels

}  // namespace pimo::mail
